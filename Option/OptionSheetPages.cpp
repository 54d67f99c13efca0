#include "Option/OptionSheetPages.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Option/Help.h"
#include "Option/OptionSheetPrompter.h"

namespace {

// The edit for the HTTPMail URL holds at most this many characters.
constexpr int kMaxUrlChars = 511;
constexpr uint32_t kMaxPort = 65535;

// Controls carry object names that say what they hold ("portEdit"), which is
// how tests find them.
template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel* PlainLabel(const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// 1 to 65535, as read by ReadUnsigned; 0 when outside.
uint32_t ValidPort(const QString& text) {
    const uint32_t port = ReadUnsigned(text);
    return (port >= 1 && port <= kMaxPort) ? port : 0;
}

void RefusePort(QLineEdit* edit, TPrompter& prompter) {
    // The box has no owner window: it stands on its own above the sheet.
    prompter.Warn(nullptr, QString::fromUtf8(kPortWarningText),
                  QString::fromUtf8(kPortWarningCaption));
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

}  // namespace

uint32_t ReadUnsigned(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return 0;
    uint64_t value = 0;
    for (QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
        value = value * 10 + static_cast<uint64_t>(c.unicode() - '0');
        if (value > 0xFFFFFFFFull) return 0;
    }
    return static_cast<uint32_t>(value);
}

// ---------------------------------------------------------------------------

TPortPage::TPortPage(QWidget* parent) : TOptionPage(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        PlainLabel("注意: 如果本程序与其它程序发生端口冲突,请更改此处POP3端口设置. "
                   "同时,需要在 Larkpen 相应的帐号设置中将POP3端口更改为与此处相同的端口,"
                   "才能正确收取信件.",
                   this));
    layout->addSpacing(8);
    auto* group = new QGroupBox(QString::fromUtf8("&POP3 端口"), this);
    auto* inner = new QVBoxLayout(group);
    port_ = Named(new QLineEdit(group), "portEdit");
    port_->setMaximumWidth(110);
    inner->addWidget(port_);
    inner->addWidget(
        PlainLabel("( 默认设置: 110 )  如果需要更改,请选择 1 到 65535 之间的一个数字. "
                   "1024以下的端口需要管理员权限, 普通用户可以使用例如 1110.",
                   group));
    layout->addWidget(group);
    allowRemote_ =
        Named(new QCheckBox(QString::fromUtf8("允许其他计算机连接"), this), "allowRemoteCheck");
    allowRemote_->setToolTip(
        QString::fromUtf8("不选时只接受本机的连接. 选中后局域网中的其他计算机也可以使用本程序, "
                          "密码将以明文在网络上传送."));
    layout->addWidget(allowRemote_);
    layout->addStretch(1);
}

void TPortPage::InitFrom(const THttpServerSetting& s) {
    port_->setText(QString::number(static_cast<uint32_t>(s.POP3Port)));
    allowRemote_->setChecked(s.AllowRemote);
}

bool TPortPage::Apply(THttpServerSetting& s, TPrompter& prompter) {
    const uint32_t port = ValidPort(port_->text());
    if (port == 0) {
        RefusePort(port_, prompter);
        return false;
    }
    s.POP3Port = static_cast<int32_t>(port);
    s.AllowRemote = allowRemote_->isChecked();
    return true;
}

const char* TPortPage::HelpPage() const {
    return kPortHelpPage;
}

// ---------------------------------------------------------------------------

TServerPage::TServerPage(QWidget* parent) : TOptionPage(parent) {
    auto* layout = new QVBoxLayout(this);

    auto* serverGroup = new QGroupBox(QString::fromUtf8("&HTTP邮件服务器"), this);
    auto* serverRow = new QHBoxLayout(serverGroup);
    server_ = Named(new QLineEdit(serverGroup), "serverEdit");
    server_->setMaxLength(kMaxUrlChars);
    server_->setMinimumWidth(320);
    default_ =
        Named(new QPushButton(QString::fromUtf8("默认(&D)"), serverGroup), "defaultServerButton");
    default_->setAutoDefault(false);
    serverRow->addWidget(server_, 1);
    serverRow->addWidget(default_);
    layout->addWidget(serverGroup);

    // A private CA for an HTTPS service, trusted besides the system's store.
    auto* caRow = new QHBoxLayout();
    auto* caLabel = new QLabel(QString::fromUtf8("受信任的CA证书文件(&C):"), this);
    trustedCA_ = Named(new QLineEdit(this), "trustedCAFileEdit");
    caLabel->setBuddy(trustedCA_);
    caRow->addWidget(caLabel);
    caRow->addWidget(trustedCA_, 1);
    layout->addLayout(caRow);

    useProxy_ =
        Named(new QCheckBox(QString::fromUtf8("使用代理服务器(&X)"), this), "useProxyCheck");
    layout->addWidget(useProxy_);

    proxyGroup_ = Named(new QGroupBox(QString::fromUtf8("代理服务器设置"), this), "proxyGroup");
    auto* grid = new QGridLayout(proxyGroup_);
    proxyHostLabel_ =
        Named(new QLabel(QString::fromUtf8("服务器(&S):"), proxyGroup_), "proxyHostLabel");
    proxyHost_ = Named(new QLineEdit(proxyGroup_), "proxyHostEdit");
    proxyPortLabel_ =
        Named(new QLabel(QString::fromUtf8("端口(&P):"), proxyGroup_), "proxyPortLabel");
    proxyPort_ = Named(new QLineEdit(proxyGroup_), "proxyPortEdit");
    proxyUserLabel_ =
        Named(new QLabel(QString::fromUtf8("用户名(&U):"), proxyGroup_), "proxyUserLabel");
    proxyUser_ = Named(new QLineEdit(proxyGroup_), "proxyUserEdit");
    proxyPasswordLabel_ =
        Named(new QLabel(QString::fromUtf8("密码(&W):"), proxyGroup_), "proxyPasswordLabel");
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

    EnableProxyControls(false);
    connect(useProxy_, &QCheckBox::clicked, this,
            [this] { EnableProxyControls(useProxy_->isChecked()); });
    connect(default_, &QPushButton::clicked, this, [this] {
        server_->setText(QString::fromUtf8(kDefaultHttpServer));
        server_->setCursorPosition(0);
    });
}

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

void TServerPage::InitFrom(const THttpServerSetting& s) {
    server_->setText(QString::fromStdString(s.HttpServer));
    server_->setCursorPosition(0);  // the host shows first
    trustedCA_->setText(QString::fromStdString(s.TrustedCAFile));
    useProxy_->setChecked(s.UseProxy);
    EnableProxyControls(s.UseProxy);
    proxyHost_->setText(QString::fromStdString(s.ProxyServer));
    proxyPort_->setText(s.ProxyPort > 0 ? QString::number(s.ProxyPort) : QString());
    proxyUser_->setText(QString::fromStdString(s.ProxyUser));
    proxyPassword_->setText(QString::fromStdString(s.ProxyPassword));
    server_->setFocus(Qt::OtherFocusReason);
}

bool TServerPage::Apply(THttpServerSetting& s, TPrompter& prompter) {
    // In this order: the URL, the proxy switch and host are stored even when
    // the proxy port is then refused.
    const QString url = server_->text().left(kMaxUrlChars);
    s.HttpServer = url.isEmpty() ? std::string(kDefaultHttpServer) : url.toStdString();
    s.TrustedCAFile = trustedCA_->text().trimmed().toStdString();
    s.UseProxy = useProxy_->isChecked();
    if (!s.UseProxy) return true;
    if (!proxyHost_->text().isEmpty()) s.ProxyServer = proxyHost_->text().toStdString();
    const uint32_t port = ValidPort(proxyPort_->text());
    if (port == 0) {
        RefusePort(proxyPort_, prompter);
        return false;
    }
    s.ProxyPort = static_cast<int32_t>(port);
    s.ProxyUser = proxyUser_->text().trimmed().toStdString();
    const std::string password = proxyPassword_->text().toStdString();
    // Kept in the record (memory); a new one also in the secret store, where
    // there is one, so that the next start finds it.
    if (password != s.ProxyPassword && !password.empty() && !s.ProxyUser.empty())
        PutProxyPasswordInStore(s.ProxyServer, s.ProxyPort, s.ProxyUser, password);
    s.ProxyPassword = s.ProxyUser.empty() ? std::string() : password;
    return true;
}

const char* TServerPage::HelpPage() const {
    return kOtherHelpPage;
}

// ---------------------------------------------------------------------------

TOtherPage::TOtherPage(QWidget* parent) : TOptionPage(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QString::fromUtf8("其它"), this);
    auto* inner = new QVBoxLayout(group);
    unreadOnly_ =
        Named(new QCheckBox(QString::fromUtf8("不收取已读邮件(&N)"), group), "unreadOnlyCheck");
    autoStart_ =
        Named(new QCheckBox(QString::fromUtf8("系统启动时自动运行(&A)"), group), "autoStartCheck");
    inner->addWidget(unreadOnly_);
    inner->addWidget(autoStart_);
    layout->addWidget(group);
    layout->addStretch(1);
}

void TOtherPage::InitFrom(const THttpServerSetting& s) {
    unreadOnly_->setChecked(s.CheckUnreadOnly);
    autoStart_->setChecked(s.AutoStart);
}

bool TOtherPage::Apply(THttpServerSetting& s, TPrompter&) {
    s.CheckUnreadOnly = unreadOnly_->isChecked();
    s.AutoStart = autoStart_->isChecked();
    return true;
}

const char* TOtherPage::HelpPage() const {
    return kOtherHelpPage;
}
