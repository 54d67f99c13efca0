/*
 * Builds the three option pages and moves values between their widgets and the plain field
 * structs. A page's Show puts the fields into the widgets, Read copies the raw text and check
 * states back, and Edit turns a refused control into the edit to focus. The widgets do no
 * checking, so bad input travels as typed until the option logic judges it. The server page also
 * starts a connection test from what is typed, working on a copy of the settings record.
 */
#include "Option/OptionSheetPages.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Option/ConnectionTestDialog.h"
#include "Option/OptionSheetPrompter.h"
#include "Option/UiText.h"
#include "Option/UiTranslation.h"

namespace {

using namespace option_text;

QString U(const char* text) {
    return TrUi(text);
}

// Controls carry object names that say what they hold ("portEdit"), which is
// how tests find them.
template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Plain text format keeps Qt from guessing that a text with angle brackets is rich text, so each
// character shows as written. Wrapping lets the long notes fit the width of the sheet.
QLabel* PlainLabel(const char* text, QWidget* parent) {
    auto* label = new QLabel(U(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// Trims first, then uses the std::string overload, so \" 1110 \" gives 1110, while \"11a\" and an
// empty edit give 0. A result of 0 therefore does not tell a typed zero from unreadable text, and
// 70000 comes back unchanged because no port range is applied here.
uint32_t ReadUnsigned(const QString& text) {
    return ReadUnsigned(text.trimmed().toStdString());
}

// ---------------------------------------------------------------------------

TPortPage::TPortPage(QWidget* parent) : TOptionPage(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PlainLabel(kPortNote, this));
    layout->addSpacing(8);
    auto* group = new QGroupBox(U(kPortGroup), this);
    auto* inner = new QVBoxLayout(group);
    // The edit has no validator, so letters or an empty text can be typed and reach the check on
    // OK as they are.
    port_ = Named(new QLineEdit(group), "portEdit");
    port_->setMaximumWidth(110);
    inner->addWidget(port_);
    inner->addWidget(PlainLabel(kPortRange, group));
    layout->addWidget(group);
    auto* smtpGroup = new QGroupBox(U(kSmtpPortGroup), this);
    auto* smtpInner = new QVBoxLayout(smtpGroup);
    smtpPort_ = Named(new QLineEdit(smtpGroup), "smtpPortEdit");
    smtpPort_->setMaximumWidth(110);
    smtpInner->addWidget(smtpPort_);
    smtpInner->addWidget(PlainLabel(kSmtpPortRange, smtpGroup));
    layout->addWidget(smtpGroup);
    allowRemote_ = Named(new QCheckBox(U(kAllowRemote), this), "allowRemoteCheck");
    allowRemote_->setToolTip(U(kAllowRemoteTip));
    layout->addWidget(allowRemote_);
    layout->addStretch(1);
}

void TPortPage::Show(const TOptionFields& f) {
    port_->setText(QString::fromStdString(f.Port.Port));
    allowRemote_->setChecked(f.Port.AllowRemote);
    smtpPort_->setText(QString::fromStdString(f.Port.SMTPPort));
}

// Fills only the Port part of the fields, leaving the other parts as they were, so several pages
// can read into one TOptionFields in turn.
void TPortPage::Read(TOptionFields& f) const {
    f.Port.Port = port_->text().toStdString();
    f.Port.AllowRemote = allowRemote_->isChecked();
    f.Port.SMTPPort = smtpPort_->text().toStdString();
}

// Null means that the control is not an edit of this page, and the caller then leaves the focus
// alone.
QLineEdit* TPortPage::Edit(TOptionControl control) const {
    switch (control) {
        case TOptionControl::Port:
            return port_;
        case TOptionControl::SMTPPort:
            return smtpPort_;
        default:
            return nullptr;
    }
}

// ---------------------------------------------------------------------------

TServerPage::TServerPage(QWidget* parent) : TOptionPage(parent) {
    auto* layout = new QVBoxLayout(this);
    // The label is created empty and hidden, so it takes no room in the layout until ShowNote
    // gives it a text.
    note_ = Named(PlainLabel("", this), "serverNote");
    note_->setStyleSheet(QStringLiteral("font-weight: bold"));
    note_->hide();
    layout->addWidget(note_);

    auto* serverGroup = new QGroupBox(U(kServerGroup), this);
    auto* serverRow = new QHBoxLayout(serverGroup);
    server_ = Named(new QLineEdit(serverGroup), "serverEdit");
    // The limit also applies to setText, so a longer URL coming from the record would be cut to
    // 511 characters.
    server_->setMaxLength(static_cast<int>(kMaxUrlChars));
    server_->setMinimumWidth(320);
    default_ = Named(new QPushButton(U(kDefaultServer), serverGroup), "defaultServerButton");
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in an edit could
    // then press this one instead of OK. The test and browse buttons are set the same way.
    default_->setAutoDefault(false);
    test_ = Named(new QPushButton(U(kTestConnection), serverGroup), "testConnectionButton");
    test_->setAutoDefault(false);
    serverRow->addWidget(server_, 1);
    serverRow->addWidget(default_);
    serverRow->addWidget(test_);
    layout->addWidget(serverGroup);

    // A private CA for an HTTPS service, trusted besides the system's store.
    auto* caRow = new QHBoxLayout();
    auto* caLabel = new QLabel(U(kTrustedCAFile), this);
    trustedCA_ = Named(new QLineEdit(this), "trustedCAFileEdit");
    // The label's & shortcut works only through a buddy: it moves the focus to that edit. The
    // proxy labels below need theirs for the same reason.
    caLabel->setBuddy(trustedCA_);
    caRow->addWidget(caLabel);
    caRow->addWidget(trustedCA_, 1);
    browseCA_ = Named(new QPushButton(U(kBrowseCAFile), this), "browseCAFileButton");
    browseCA_->setAutoDefault(false);
    caRow->addWidget(browseCA_);
    layout->addLayout(caRow);

    useProxy_ = Named(new QCheckBox(U(kUseProxy), this), "useProxyCheck");
    layout->addWidget(useProxy_);

    proxyGroup_ = Named(new QGroupBox(U(kProxyGroup), this), "proxyGroup");
    auto* grid = new QGridLayout(proxyGroup_);
    proxyHostLabel_ = Named(new QLabel(U(kProxyHost), proxyGroup_), "proxyHostLabel");
    proxyHost_ = Named(new QLineEdit(proxyGroup_), "proxyHostEdit");
    proxyPortLabel_ = Named(new QLabel(U(kProxyPort), proxyGroup_), "proxyPortLabel");
    proxyPort_ = Named(new QLineEdit(proxyGroup_), "proxyPortEdit");
    proxyUserLabel_ = Named(new QLabel(U(kProxyUser), proxyGroup_), "proxyUserLabel");
    proxyUser_ = Named(new QLineEdit(proxyGroup_), "proxyUserEdit");
    proxyPasswordLabel_ = Named(new QLabel(U(kProxyPassword), proxyGroup_), "proxyPasswordLabel");
    proxyPassword_ = Named(new QLineEdit(proxyGroup_), "proxyPasswordEdit");
    proxyPassword_->setEchoMode(QLineEdit::Password);
    proxyHostLabel_->setBuddy(proxyHost_);
    proxyPortLabel_->setBuddy(proxyPort_);
    proxyUserLabel_->setBuddy(proxyUser_);
    proxyPasswordLabel_->setBuddy(proxyPassword_);
    grid->addWidget(proxyHostLabel_, 0, 0);
    grid->addWidget(proxyHost_, 0, 1);
    grid->addWidget(proxyPortLabel_, 1, 0);
    grid->addWidget(proxyPort_, 1, 1);
    grid->addWidget(proxyUserLabel_, 2, 0);
    grid->addWidget(proxyUser_, 2, 1);
    grid->addWidget(proxyPasswordLabel_, 3, 0);
    grid->addWidget(proxyPassword_, 3, 1);
    grid->setColumnStretch(2, 1);
    for (QLineEdit* edit : {proxyHost_, proxyPort_, proxyUser_, proxyPassword_})
        edit->setMinimumWidth(160);
    layout->addWidget(proxyGroup_);
    layout->addStretch(1);

    // Matches the check box, which starts unchecked; Show sets both again from the record.
    EnableProxyControls(false);
    // clicked fires for the user's action but not for setChecked, which is why Show has to call
    // EnableProxyControls itself.
    connect(useProxy_, &QCheckBox::clicked, this,
            [this] { EnableProxyControls(useProxy_->isChecked()); });
    connect(default_, &QPushButton::clicked, this, [this] {
        // Only the edit changes here; the record keeps its old URL until OK is pressed.
        server_->setText(QString::fromUtf8(kDefaultHttpServer));
        server_->setCursorPosition(0);
    });
    connect(test_, &QPushButton::clicked, this, &TServerPage::TestConnection);
    connect(browseCA_, &QPushButton::clicked, this, &TServerPage::BrowseCAFile);
}

void TServerPage::BrowseCAFile() {
    // The chooser starts where the file named now is.
    const QFileInfo current(trustedCA_->text().trimmed());
    // For \"/etc/ssl/ca.pem\" the folder is \"/etc/ssl\". An empty edit names no folder, and the
    // starting place is left to Qt.
    const QString folder = trustedCA_->text().trimmed().isEmpty() ? QString() : current.path();
    QFileDialog chooser(this, U(kChooseCAFile), folder, U(kCAFileFilter));
    chooser.setObjectName(QStringLiteral("caFileChooser"));
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    // Cancelling leaves the typed name as it was.
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
    // Qt returns paths with forward slashes, and on Windows this turns them into backslashes.
    // Whether the file holds a certificate is not looked at until OK or a connection test.
    trustedCA_->setText(QDir::toNativeSeparators(chooser.selectedFiles().first()));
    trustedCA_->setFocus(Qt::OtherFocusReason);
}

void TServerPage::ShowNote(const QString& note) {
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
    server_->setFocus(Qt::OtherFocusReason);
}

// Tests what is typed without saving it: the page is read into fresh fields, and these are laid
// over a copy of the current record. A refusal puts the focus on the edit at fault and no test
// dialog opens.
void TServerPage::TestConnection() {
    TOptionFields fields;
    Read(fields);
    // This must stay a copy, because SettingsForTest writes the typed fields into the record it is
    // given.
    THttpServerSetting settings = *CurrentSettings();
    // Stands in when no sheet has set Prompter. It is declared before the bridge, which may refer
    // to it, so that it outlives the bridge.
    TMessageBoxPrompter boxes;
    TPrompterBridge prompter(Prompter != nullptr ? *Prompter : boxes);
    const TPageVerdict verdict = SettingsForTest(fields.Server, settings, prompter);
    if (!verdict.Accepted) {
        if (QLineEdit* edit = Edit(verdict.Focus)) {
            edit->setFocus(Qt::OtherFocusReason);
            edit->selectAll();
        }
        return;
    }
    auto* dialog = new TConnectionTestDialog(this, settings);
    // open() returns at once while the dialog is still showing, so it has to live on the heap and
    // delete itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// Each control is switched as well as the group. A child disabled by its own setEnabled(false)
// stays disabled when only its parent is enabled again, so both directions must go through the
// whole list. The casts give the initializer list the single element type it needs.
void TServerPage::EnableProxyControls(bool enabled) {
    proxyGroup_->setEnabled(enabled);
    for (QWidget* w :
         {static_cast<QWidget*>(proxyHostLabel_), static_cast<QWidget*>(proxyHost_),
          static_cast<QWidget*>(proxyPortLabel_), static_cast<QWidget*>(proxyPort_),
          static_cast<QWidget*>(proxyUserLabel_), static_cast<QWidget*>(proxyUser_),
          static_cast<QWidget*>(proxyPasswordLabel_), static_cast<QWidget*>(proxyPassword_)}) {
        w->setEnabled(enabled);
    }
}

void TServerPage::Show(const TOptionFields& f) {
    server_->setText(QString::fromStdString(f.Server.Server));
    server_->setCursorPosition(0);  // the host shows first
    trustedCA_->setText(QString::fromStdString(f.Server.TrustedCAFile));
    useProxy_->setChecked(f.Server.UseProxy);
    EnableProxyControls(f.Server.UseProxy);
    proxyHost_->setText(QString::fromStdString(f.Server.ProxyHost));
    proxyPort_->setText(QString::fromStdString(f.Server.ProxyPort));
    proxyUser_->setText(QString::fromStdString(f.Server.ProxyUser));
    proxyPassword_->setText(QString::fromStdString(f.Server.ProxyPassword));
    server_->setFocus(Qt::OtherFocusReason);
}

// The proxy fields are read even when the proxy is switched off and their edits are disabled, so
// their text is kept rather than blanked.
void TServerPage::Read(TOptionFields& f) const {
    f.Server.Server = server_->text().toStdString();
    f.Server.TrustedCAFile = trustedCA_->text().toStdString();
    f.Server.UseProxy = useProxy_->isChecked();
    f.Server.ProxyHost = proxyHost_->text().toStdString();
    f.Server.ProxyPort = proxyPort_->text().toStdString();
    f.Server.ProxyUser = proxyUser_->text().toStdString();
    f.Server.ProxyPassword = proxyPassword_->text().toStdString();
}

// The URL, user and password edits have no TOptionControl value, so a refusal can point only to
// the CA file or the proxy port.
QLineEdit* TServerPage::Edit(TOptionControl control) const {
    if (control == TOptionControl::TrustedCAFile) return trustedCA_;
    return control == TOptionControl::ProxyPort ? proxyPort_ : nullptr;
}

// ---------------------------------------------------------------------------

TOtherPage::TOtherPage(QWidget* parent) : TOptionPage(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(U(kOtherGroup), this);
    auto* inner = new QVBoxLayout(group);
    unreadOnly_ = Named(new QCheckBox(U(kUnreadOnly), group), "unreadOnlyCheck");
    autoStart_ = Named(new QCheckBox(U(kAutoStart), group), "autoStartCheck");
    inner->addWidget(unreadOnly_);
    inner->addWidget(autoStart_);
    layout->addWidget(group);
    auto* languageRow = new QHBoxLayout();
    auto* languageLabel = new QLabel(U(kLanguageLabel), this);
    language_ = Named(new QComboBox(this), "languageCombo");
    // Each item shows a translated label but carries the choice's value as its data. Show and Read
    // go by that data, so the language of the interface does not affect what is stored. The first
    // choice must remain the one that follows the desktop, since Show falls back to index 0.
    for (const TLanguageChoice& choice : kLanguageChoices)
        language_->addItem(U(choice.Label), QString::fromLatin1(choice.Value));
    languageLabel->setBuddy(language_);
    languageRow->addWidget(languageLabel);
    languageRow->addWidget(language_);
    languageRow->addStretch(1);
    layout->addLayout(languageRow);
    layout->addStretch(1);
}

void TOtherPage::Show(const TOptionFields& f) {
    unreadOnly_->setChecked(f.Other.CheckUnreadOnly);
    autoStart_->setChecked(f.Other.AutoStart);
    // A value the program does not know reads as following the desktop.
    const int index = language_->findData(QString::fromStdString(f.Other.Language));
    // findData gives -1 for an unknown value. Once the page has been shown this way, Read returns
    // the first choice's value, not the unknown one.
    language_->setCurrentIndex(index < 0 ? 0 : index);
}

void TOtherPage::Read(TOptionFields& f) const {
    f.Other.CheckUnreadOnly = unreadOnly_->isChecked();
    f.Other.AutoStart = autoStart_->isChecked();
    f.Other.Language = language_->currentData().toString().toStdString();
}
