#include "app/LogWindow.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "Option/UiTranslation.h"

namespace {

constexpr int kFollowMs = 500;
// The window keeps the last lines only; the file's cap is larger.
constexpr int kMaxBlocks = 5000;

}  // namespace

TLogWindow::TLogWindow(const QString& path, QWidget* owner) : QDialog(owner), path_(path) {
    setWindowTitle(TrUi(kLogWindowTitle));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    where_ = new QLabel(path.isEmpty() ? TrUi(kNoLogFileText) : path, this);
    where_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(where_);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("logText"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setMaximumBlockCount(kMaxBlocks);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(text_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(TrUi("关闭"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
    resize(720, 420);

    // Whether the view stays at the end is the reader's choice, kept here:
    // the bar's range changes after the text does (the first line wider than
    // the window brings the horizontal bar, which takes height), and a test
    // of the bar at each new line would then take the end for a choice to
    // stay behind.
    QScrollBar* bar = text_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { following_ = value == bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (following_) bar->setValue(maximum);
    });

    timer_ = new QTimer(this);
    timer_->setInterval(kFollowMs);
    connect(timer_, &QTimer::timeout, this, &TLogWindow::Follow);
    Follow();
    if (!path_.isEmpty()) timer_->start();
}

void TLogWindow::Follow() {
    if (path_.isEmpty()) return;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return;
    // A shorter file is a new one (the old went aside at the cap).
    if (file.size() < offset_) offset_ = 0;
    if (file.size() == offset_) return;
    file.seek(offset_);
    QByteArray added = file.readAll();
    // Only whole lines; the rest comes with the next look.
    const qsizetype end = added.lastIndexOf('\n');
    if (end < 0) return;
    added.truncate(end);
    offset_ += end + 1;
    text_->appendPlainText(QString::fromUtf8(added));
    if (following_) ScrollToEnd();
}

void TLogWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The newest lines are what a reader opens the log for.
    ScrollToEnd();
}

void TLogWindow::ScrollToEnd() {
    text_->moveCursor(QTextCursor::End);
    text_->ensureCursorVisible();
    QScrollBar* bar = text_->verticalScrollBar();
    bar->setValue(bar->maximum());
}
