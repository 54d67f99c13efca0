#include "Option/ConnectionTestDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Option/OptionLogic.h"
#include "Option/UiTranslation.h"
#include "POP3SO/ConnectionTest.h"

namespace {

using namespace option_text;

// Often enough that the outcome shows at once, seldom enough to cost nothing.
constexpr int kPollPeriodMs = 50;

QString DialogText(const char* text) {
    return TrUi(text);
}

}  // namespace

TConnectionTestDialog::TConnectionTestDialog(QWidget* owner, const THttpServerSetting& settings)
    : QDialog(owner), settings_(settings) {
    setWindowTitle(DialogText(kTestCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(DialogText(kTestNote), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* form = new QFormLayout();
    user_ = new QLineEdit(this);
    user_->setObjectName(QStringLiteral("testUserEdit"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("testPasswordEdit"));
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(DialogText(kTestUser), user_);
    form->addRow(DialogText(kTestPassword), password_);
    layout->addLayout(form);

    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("testResultLabel"));
    result_->setTextFormat(Qt::PlainText);
    result_->setWordWrap(true);
    result_->setMinimumHeight(48);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(result_);

    auto* buttons = new QDialogButtonBox(this);
    start_ = buttons->addButton(DialogText(kTestStart), QDialogButtonBox::ActionRole);
    start_->setObjectName(QStringLiteral("startTestButton"));
    start_->setDefault(true);
    QPushButton* close = buttons->addButton(DialogText(kTestClose), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeTestButton"));
    close->setAutoDefault(false);
    connect(start_, &QPushButton::clicked, this, &TConnectionTestDialog::Start);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    poll_ = new QTimer(this);
    poll_->setInterval(kPollPeriodMs);
    connect(poll_, &QTimer::timeout, this, &TConnectionTestDialog::Poll);
    setMinimumWidth(440);
    user_->setFocus(Qt::OtherFocusReason);
}

TConnectionTestDialog::~TConnectionTestDialog() = default;

void TConnectionTestDialog::Start() {
    if (test_ != nullptr) return;
    result_->clear();
    start_->setEnabled(false);
    test_ = std::make_unique<TConnectionTest>(settings_, user_->text().trimmed().toStdString(),
                                              password_->text().toStdString());
    poll_->start();
}

void TConnectionTestDialog::Poll() {
    if (test_ == nullptr) return;
    if (!test_->Done()) {
        const std::string progress = test_->Progress();
        if (!progress.empty()) result_->setText(TrUi(progress));
        return;
    }
    poll_->stop();
    result_->setText(QString::fromStdString(test_->Result().Text));
    test_.reset();
    start_->setEnabled(true);
}

void TConnectionTestDialog::done(int result) {
    // A test still running is abandoned with its request.
    poll_->stop();
    test_.reset();
    QDialog::done(result);
}
