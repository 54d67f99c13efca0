#include "Option/HelpWindow.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "Option/Help.h"
#include "Option/UiTranslation.h"

namespace {

QPointer<THelpWindow>& Current() {
    static QPointer<THelpWindow> window;
    return window;
}

QPushButton* Button(const char* text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(TrUi(text), parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

THelpWindow::THelpWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(TrUi(kHelpWindowTitle));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);

    auto* bar = new QHBoxLayout;
    QPushButton* home = Button("目录(&I)", "helpHome", this);
    QPushButton* back = Button("后退(&B)", "helpBack", this);
    QPushButton* browser = Button("在浏览器中打开(&W)", "helpInBrowser", this);
    bar->addWidget(home);
    bar->addWidget(back);
    bar->addStretch(1);
    bar->addWidget(browser);
    layout->addLayout(bar);

    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("helpText"));
    // Links to other pages open here; links out of the help go to the
    // desktop's browser.
    browser_->setOpenLinks(true);
    browser_->setOpenExternalLinks(true);
    layout->addWidget(browser_, 1);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("helpNote"));
    layout->addWidget(note_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(TrUi("关闭"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);

    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    back->setEnabled(false);
    connect(home, &QPushButton::clicked, this, [this] {
        Open(QString::fromStdString(HelpFileForPage(HelpFolder(HelpExecutablePath()), "")));
    });
    connect(browser, &QPushButton::clicked, this, &THelpWindow::OpenInBrowser);
    connect(browser_, &QTextBrowser::sourceChanged, this, [this](const QUrl& url) {
        const QUrl full = url.isRelative() ? QUrl::fromLocalFile(file_).resolved(url) : url;
        if (full.isLocalFile()) file_ = full.toLocalFile();
    });
    resize(640, 520);
}

void THelpWindow::Open(const QString& file) {
    file_ = file;
    note_->clear();
    if (QFile::exists(file)) {
        browser_->setSource(QUrl::fromLocalFile(file));
        return;
    }
    browser_->setHtml(TrUi(kHelpMissingFormat).arg(file.toHtmlEscaped()));
}

QString THelpWindow::Note() const {
    return note_->text();
}

void THelpWindow::OpenInBrowser() {
    if (!StartHelpViewer(file_.toStdString())) note_->setText(TrUi(kBrowserFailedText));
}

bool THelpWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched == parentWidget()) {
        watched->removeEventFilter(this);
        const QRect where = geometry();
        setParent(nullptr, Qt::Window);
        setGeometry(where);
        show();
    }
    return QDialog::eventFilter(watched, event);
}

THelpWindow* CurrentHelpWindow() {
    return Current().data();
}

void ShowHelp(const std::string& page) {
    const QString file =
        QString::fromStdString(HelpFileForPage(HelpFolder(HelpExecutablePath()), page));
    // While a modal box or sheet is up, only its own windows take input:
    // the help window then belongs to it.
    QWidget* modal = QApplication::activeModalWidget();
    QPointer<THelpWindow>& window = Current();
    if (window != nullptr && window->parentWidget() != modal) {
        window->close();
        window = nullptr;
    }
    if (window == nullptr) {
        window = new THelpWindow(modal);
        if (modal != nullptr) {
            window->setWindowFlag(Qt::Window, true);
            modal->installEventFilter(window);
        }
    }
    window->Open(file);
    window->show();
    window->raise();
    window->activateWindow();
}
