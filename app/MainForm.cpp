#include "app/MainForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QWindowStateChangeEvent>

#include "Option/Help.h"
#include "Option/OptionSheet.h"
#include "Option/OptionSheetPrompter.h"
#include "Option/Settings.h"
#include "POP3SO/MainWindow.h"
#include "SvcMan2/SvcMan2.h"
#include "ZSocket/ZSocket.h"
#include "app/AboutDialog.h"
#include "app/ListenFailure.h"
#include "app/LogWindow.h"
#include "app/ServiceControl.h"

namespace {

// The menu bar. The tray menu holds "显示主窗口" and the items of the first
// submenu, the same actions; Start and Stop are enabled as the toolbar's.
struct MenuItem {
    int id;  // 0 = separator
    const char* text;
};
constexpr MenuItem kServiceMenu[] = {
    {kCmdStart, "启动服务(&S)"},
    {kCmdStop, "停止服务(&T)"},
    {kCmdOptions, "设置(&O)..."},
    {kCmdLog, "查看日志(&L)..."},
    {0, nullptr},
    {kCmdExit, "退出(&X)"},
};
constexpr MenuItem kHelpMenu[] = {
    {kCmdHelp, "帮助主题(&H)"},
    {0, nullptr},
    {kCmdAbout, "关于(&A)..."},
};

struct ToolButton {
    int id;
    const char* image;
    const char* tooltip;
};
constexpr ToolButton kToolButtons[] = {
    {kCmdStart, "start", "启动"},
    {kCmdStop, "stop", "停止"},
    {kCmdOptions, "options", "选项"},
};

struct Column {
    const char* title;
    int width;
};
constexpr Column kColumns[] = {{"客户IP", 120}, {"用户名", 100}, {"状态", 200}};

using CommandHandler = void (TMainForm::*)();
struct CommandEntry {
    int id;
    CommandHandler run;
};

using MessageHandler = plat::LResult (TMainForm::*)(plat::WParam, plat::LParam);
struct MessageEntry {
    uint32_t message;
    MessageHandler run;
};

constexpr int kSessionRole = Qt::UserRole;
constexpr int kFailedRole = Qt::UserRole + 1;

QIcon ToolbarIcon(const char* image) {
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/%1.png").arg(QLatin1String(image)), QSize(),
                 QIcon::Normal);
    icon.addFile(QStringLiteral(":/icons/%1-disabled.png").arg(QLatin1String(image)), QSize(),
                 QIcon::Disabled);
    return icon;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128}) {
        icon.addFile(QStringLiteral(":/icons/appicon-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QString TextOf(plat::LParam lParam) {
    const char* text = reinterpret_cast<const char*>(lParam);
    return text ? QString::fromUtf8(text) : QString();
}

}  // namespace

TMainForm::TMainForm(TServiceControl& service, TPrompter& prompter)
    : service_(service), prompter_(prompter) {
    setWindowTitle(QString::fromUtf8(kMainWindowTitle));
    appIcon_ = ProgramIcon();
    setWindowIcon(appIcon_);
    for (int i = 0; i < TTrayAnimation::kFrameCount; ++i) {
        trayIcons_[static_cast<size_t>(i)] = QIcon(QStringLiteral(":/icons/circle%1.png").arg(i));
    }
    trayIcons_[TTrayAnimation::kProgramIcon] = appIcon_;
    // With a tray, minimising and the close box send the window there; it has no
    // maximise box.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    createActions();
    createMenus();
    createToolbar();
    createConnectionList();
    createStatusBar();
    createTrayIcon();

    // F1 asks for the help, as the menu's help item does.
    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, [this] { Command(kCmdHelp); });

    ShowActivity();
    const auto s = CurrentSettings();
    move(s->WindowLeft, s->WindowTop);
    resize(s->WindowWidth, s->WindowHeight);
}

TMainForm::~TMainForm() = default;

void TMainForm::createActions() {
    for (const ToolButton& b : kToolButtons) {
        auto* action = new QAction(ToolbarIcon(b.image), QString::fromUtf8(b.tooltip), this);
        action->setToolTip(QString::fromUtf8(b.tooltip));
        action->setData(b.id);
        connect(action, &QAction::triggered, this, [this, id = b.id] { Command(id); });
        if (b.id == kCmdStart) startAction_ = action;
        if (b.id == kCmdStop) stopAction_ = action;
        if (b.id == kCmdOptions) optionsAction_ = action;
    }
}

void TMainForm::createMenus() {
    auto fill = [this](QMenu* menu, const auto& items) {
        for (const MenuItem& item : items) {
            if (item.id == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromUtf8(item.text));
            action->setData(item.id);
            action->setObjectName(QStringLiteral("menu%1").arg(item.id));
            connect(action, &QAction::triggered, this, [this, id = item.id] { Command(id); });
        }
    };
    serviceMenu_ = menuBar()->addMenu(QString::fromUtf8("服务(&S)"));
    fill(serviceMenu_, kServiceMenu);
    QMenu* help = menuBar()->addMenu(QString::fromUtf8("帮助(&H)"));
    fill(help, kHelpMenu);

    trayPopup_ = new QMenu(this);
    QAction* show = trayPopup_->addAction(QString::fromUtf8(kShowWindowText));
    show->setObjectName(QStringLiteral("menuShowWindow"));
    connect(show, &QAction::triggered, this, [this] { ShowMainWindow(true); });
    trayPopup_->setDefaultAction(show);
    trayPopup_->addSeparator();
    trayPopup_->addActions(serviceMenu_->actions());
}

void TMainForm::createToolbar() {
    toolbar_ = addToolBar(QString());
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(16, 16));
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar_->addAction(startAction_);
    toolbar_->addAction(stopAction_);
    toolbar_->addAction(optionsAction_);
}

void TMainForm::createConnectionList() {
    list_ = new QTreeWidget(this);
    list_->setColumnCount(static_cast<int>(std::size(kColumns)));
    QStringList titles;
    for (const Column& c : kColumns) titles << QString::fromUtf8(c.title);
    list_->setHeaderLabels(titles);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setIconSize(QSize(16, 16));
    list_->header()->setSectionsMovable(true);
    list_->header()->setStretchLastSection(false);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        list_->header()->resizeSection(i, kColumns[i].width);
        list_->headerItem()->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
    }
    setCentralWidget(list_);
}

void TMainForm::createStatusBar() {
    status_ = new QLabel(QString::fromUtf8(kStatusStopped), this);
    status_->setObjectName(QStringLiteral("serviceState"));
    statusBar()->addWidget(status_, 1);
    noTray_ = new QLabel(this);
    noTray_->setObjectName(QStringLiteral("noTray"));
    noTray_->hide();
    statusBar()->addWidget(noTray_);
    activity_ = new QLabel(this);
    activity_->setObjectName(QStringLiteral("portAndCount"));
    statusBar()->addPermanentWidget(activity_);
    statusBar()->setSizeGripEnabled(true);
}

void TMainForm::createTrayIcon() {
    tray_ = new QSystemTrayIcon(trayIcons_[TTrayAnimation::kProgramIcon], this);
    tray_->setToolTip(QString::fromUtf8(kMainWindowTitle));
    tray_->setContextMenu(trayPopup_);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick) ShowMainWindow(true);
            });
    timer_ = new QTimer(this);
    timer_->setInterval(kTrayTimerMs);
    connect(timer_, &QTimer::timeout, this, &TMainForm::UpdateTrayIcon);
}

void TMainForm::Start(bool autoStartService) {
    if (autoStartService) StartServiceUI();
    timer_->start();
}

void TMainForm::ShowTrayIcon() {
    tray_->show();
}

void TMainForm::SetWithoutTray() {
    withoutTray_ = true;
    tray_->hide();
    noTray_->setText(QString::fromUtf8(kNoTrayNote));
    noTray_->show();
}

QString TMainForm::NoTrayNote() const {
    return noTray_->isVisible() || withoutTray_ ? noTray_->text() : QString();
}

// ---------------------------------------------------------------------------
// Messages from other threads

plat::LResult TMainForm::HandleMessage(uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    static constexpr MessageEntry kMessages[] = {
        {kMsgSessionAdded, &TMainForm::OnSessionAdded},
        {kMsgSessionStatus, &TMainForm::OnSessionStatus},
        {kMsgSessionRemoved, &TMainForm::OnSessionRemoved},
        {kMsgSessionFailed, &TMainForm::OnSessionFailed},
        {kMsgListenFailed, &TMainForm::OnListenFailed},
        {kMsgSecondCopy, &TMainForm::OnSecondCopy},
    };
    for (const MessageEntry& m : kMessages) {
        if (m.message == message) return (this->*m.run)(wParam, lParam);
    }
    return plat::DefWindowProc(0, message, wParam, lParam);
}

// The session waits in its send meanwhile, so its texts may be read now; they
// are copied, never kept.
plat::LResult TMainForm::OnSessionAdded(plat::WParam wParam, plat::LParam lParam) {
    AddConnectionRow(reinterpret_cast<const void*>(wParam), TextOf(lParam));
    return 0;
}

plat::LResult TMainForm::OnSessionStatus(plat::WParam wParam, plat::LParam lParam) {
    UpdateConnectionRow(reinterpret_cast<const void*>(wParam), TextOf(lParam));
    return 0;
}

plat::LResult TMainForm::OnSessionRemoved(plat::WParam wParam, plat::LParam) {
    DeleteConnectionRow(reinterpret_cast<const void*>(wParam));
    return 0;
}

plat::LResult TMainForm::OnSessionFailed(plat::WParam wParam, plat::LParam lParam) {
    FailConnectionRow(reinterpret_cast<const void*>(wParam), TextOf(lParam));
    return 0;
}

plat::LResult TMainForm::OnListenFailed(plat::WParam, plat::LParam) {
    // Posted; handled from Qt's own loop so that its message box does not
    // run inside the queue's pump.
    QMetaObject::invokeMethod(this, &TMainForm::ListenFailed, Qt::QueuedConnection);
    return 0;
}

plat::LResult TMainForm::OnSecondCopy(plat::WParam, plat::LParam) {
    return AnswerSecondCopy();
}

plat::LResult TMainForm::AnswerSecondCopy() {
    if (!serviceRunning_) StartServiceUI();
    // The wait handles nothing else: sessions that send meanwhile wait too.
    return service_.WaitReady(kSecondCopyWaitMs) ? -1 : 0;
}

void TMainForm::ListenFailed() {
    StopServiceUI();
    const int32_t error = service_.ListenError();
    const int32_t port = service_.ConfiguredPort();
    const QString text = QString::fromStdString(TrayListenFailureText(error, port));
    const QString caption = QString::fromUtf8(kListenFailedCaption);
    const auto help = [] { ShowHelp(kPortHelpPage); };
    if (ListenFailureKind(error) == TListenFailure::NeedsPrivilege &&
        port != kUnprivilegedPOP3Port) {
        const QString choice = QString::fromStdString(TraySwitchPortButtonText());
        if (prompter_.OfferWithHelp(this, text, caption, choice, help)) {
            SwitchPort(kUnprivilegedPOP3Port);
        }
    } else {
        prompter_.ErrorWithHelp(this, text, caption, help);
    }
    ShowMainWindow(true);
}

void TMainForm::SwitchPort(int32_t port) {
    THttpServerSetting s = *CurrentSettings();
    s.POP3Port = port;
    StoreSettings(s);
    SaveSettingsReporting();
    StartServiceUI();
}

// ---------------------------------------------------------------------------
// Rows

int TMainForm::FindConnectionRow(const void* session) const {
    const auto key = reinterpret_cast<quintptr>(session);
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        if (list_->topLevelItem(i)->data(0, kSessionRole).value<quintptr>() == key) return i;
    }
    return -1;
}

void TMainForm::AddConnectionRow(const void* session, const QString& peerAddress) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, peerAddress);
    item->setIcon(0, appIcon_);
    item->setData(0, kSessionRole, QVariant::fromValue(reinterpret_cast<quintptr>(session)));
    item->setText(1, QString::fromStdString(service_.SessionUserName(session)));
    item->setText(2, QString());
    list_->addTopLevelItem(item);
}

void TMainForm::UpdateConnectionRow(const void* session, const QString& status) {
    const int row = FindConnectionRow(session);
    if (row < 0) return;
    QTreeWidgetItem* item = list_->topLevelItem(row);
    item->setText(1, QString::fromStdString(service_.SessionUserName(session)));
    item->setText(2, status);
}

void TMainForm::FailConnectionRow(const void* session, const QString& reason) {
    const int row = FindConnectionRow(session);
    if (row < 0) return;
    QTreeWidgetItem* item = list_->topLevelItem(row);
    item->setText(1, QString::fromStdString(service_.SessionUserName(session)));
    item->setText(2, QString::fromUtf8(kFailedStatusFormat).arg(reason));
    item->setToolTip(2, reason);
    item->setData(0, kFailedRole, true);
    item->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxWarning));
    const QBrush red(QColor(0xB0, 0x00, 0x00));
    for (int column = 0; column < list_->columnCount(); ++column) item->setForeground(column, red);
}

bool TMainForm::IsFailedRow(int row) const {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    return item != nullptr && item->data(0, kFailedRole).toBool();
}

void TMainForm::DeleteConnectionRow(const void* session) {
    const int row = FindConnectionRow(session);
    if (row < 0) return;
    QTreeWidgetItem* item = list_->topLevelItem(row);
    if (!item->data(0, kFailedRole).toBool()) {
        delete list_->takeTopLevelItem(row);
        return;
    }
    // The session is gone (its address may come back for a new one): the row
    // no longer answers to it, and goes after the hold.
    item->setData(0, kSessionRole, QVariant::fromValue(quintptr(0)));
    QTimer::singleShot(failedRowHoldMs_, this, [this, item] {
        const int index = list_->indexOfTopLevelItem(item);
        if (index >= 0) delete list_->takeTopLevelItem(index);
    });
}

// ---------------------------------------------------------------------------
// Service

void TMainForm::ShowServiceState(bool running) {
    startAction_->setEnabled(!running);
    stopAction_->setEnabled(running);
    MenuAction(kCmdStart)->setEnabled(!running);
    MenuAction(kCmdStop)->setEnabled(running);
    status_->setText(QString::fromUtf8(running ? kStatusStarted : kStatusStopped));
    ShowActivity();
}

void TMainForm::ShowActivity() {
    // Before the listener is up (and while stopped) the configured port.
    const uint16_t listening = serviceRunning_ ? service_.ListeningPort() : 0;
    const QString port =
        listening != 0 ? QString::number(listening) : QString::number(service_.ConfiguredPort());
    const int32_t count = service_.ConnectionCount();
    const QString text = QString::fromUtf8(kPortAndCountFormat).arg(port).arg(count);
    if (activity_->text() != text) activity_->setText(text);
    const QString tip = QString::fromUtf8(kTrayTooltipFormat)
                            .arg(QString::fromUtf8(kMainWindowTitle), status_->text(), port)
                            .arg(count);
    if (tray_ != nullptr && tray_->toolTip() != tip) tray_->setToolTip(tip);
}

bool TMainForm::StartServiceUI() {
    if (serviceRunning_) return true;
    const bool ok = service_.Start();
    serviceRunning_ = ok;
    ShowServiceState(ok);
    return ok;
}

bool TMainForm::StopServiceUI() {
    const bool ok = service_.Stop();
    serviceRunning_ = !ok;
    ShowServiceState(!ok);
    return ok;
}

void TMainForm::UpdateTrayIcon() {
    const int icon = animation_.Tick(service_.ConnectionCount());
    if (icon >= 0) tray_->setIcon(trayIcons_[static_cast<size_t>(icon)]);
    ShowActivity();
}

// ---------------------------------------------------------------------------
// Commands

void TMainForm::Command(int id) {
    static constexpr CommandEntry kCommands[] = {
        {kCmdStart, &TMainForm::StartCommand},     {kCmdStop, &TMainForm::StopCommand},
        {kCmdOptions, &TMainForm::OptionsCommand}, {kCmdExit, &TMainForm::ExitCommand},
        {kCmdAbout, &TMainForm::AboutCommand},     {kCmdHelp, &TMainForm::HelpCommand},
        {kCmdLog, &TMainForm::LogCommand},
    };
    if (tornDown_) return;
    for (const CommandEntry& c : kCommands) {
        if (c.id == id) {
            (this->*c.run)();
            return;
        }
    }
}

void TMainForm::StartCommand() {
    if (!serviceRunning_) StartServiceUI();
}

void TMainForm::StopCommand() {
    if (serviceRunning_) StopServiceUI();
}

void TMainForm::OptionsCommand() {
    const THttpServerSetting before = *CurrentSettings();
    if (!ShowOptions(this, 0, prompter_)) return;
    SaveSettingsReporting();
    RestartOnNewPort(before);
}

void TMainForm::RestartOnNewPort(const THttpServerSetting& before) {
    const auto now = CurrentSettings();
    if (!serviceRunning_ ||
        (now->POP3Port == before.POP3Port && now->AllowRemote == before.AllowRemote))
        return;
    const int32_t count = service_.ConnectionCount();
    if (count != 0) {
        const QString text = QString::fromUtf8(kRestartQuestionFormat).arg(count);
        if (!prompter_.AskOkCancel(this, text, QString::fromUtf8(kExitQuestionCaption))) return;
    }
    StopServiceUI();
    StartServiceUI();
}

void TMainForm::AboutCommand() {
    TAboutDialog about(this);
    about.exec();
}

void TMainForm::HelpCommand() {
    ShowHelp("");
}

void TMainForm::LogCommand() {
    if (logWindow_ == nullptr)
        logWindow_ = new TLogWindow(QString::fromStdString(LogFilePath()), this);
    logWindow_->show();
    logWindow_->raise();
    logWindow_->activateWindow();
}

void TMainForm::ExitCommand() {
    const int32_t count = service_.ConnectionCount();
    if (count != 0) {
        const QString text = QString::fromUtf8(kExitQuestionFormat).arg(count);
        if (!prompter_.AskOkCancel(this, text, QString::fromUtf8(kExitQuestionCaption))) return;
    }
    TearDown();
}

void TMainForm::TearDown() {
    if (tornDown_) return;
    tornDown_ = true;
    if (serviceRunning_) StopServiceUI();
    // The stopped workers end on their own; give them a moment to release
    // their sessions (whose rows go meanwhile) before the process ends.
    service_.WaitWorkersReleased(kExitWorkerWaitMs);
    timer_->stop();
    tray_->hide();
    SaveSettingsReporting();
    hide();
    emit Finished();
}

void TMainForm::EndWithoutSaving() {
    if (tornDown_) return;
    tornDown_ = true;
    if (serviceRunning_) {
        service_.Stop();
        serviceRunning_ = false;
    }
    service_.WaitWorkersReleased(kExitWorkerWaitMs);
    timer_->stop();
    tray_->hide();
}

void TMainForm::SaveSettingsReporting() {
    try {
        SaveSettings();
    } catch (const EZError&) {
        // Logged by the settings; the user hears of it once, below.
    }
    const std::string failure = TakeSettingsFailure();
    if (!failure.empty()) {
        prompter_.Error(this, QString::fromStdString(failure), QString::fromUtf8(kMainWindowTitle),
                        false);
    }
}

// ---------------------------------------------------------------------------
// Window

void TMainForm::ShowMainWindow(bool toForeground) {
    // A window hidden by minimising comes back restored: shown minimised it
    // would not be seen on a desktop without a task bar.
    if (windowState() & Qt::WindowMinimized) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    if (toForeground) {
        raise();
        activateWindow();
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // With a tray, closing only hides the window (it is never deleted on
    // close) and the program keeps running there. Accepting it lets the
    // desktop session's end close the windows and so end the program.
    if (!withoutTray_ || tornDown_) {
        event->accept();
        return;
    }
    // Without a tray the window is the program: closing it is Exit, asked
    // for first.
    event->ignore();
    const int32_t count = service_.ConnectionCount();
    const QString text = count != 0 ? QString::fromUtf8(kExitQuestionFormat).arg(count)
                                    : QString::fromUtf8(kCloseQuitsQuestion);
    if (!prompter_.AskOkCancel(this, text, QString::fromUtf8(kExitQuestionCaption))) return;
    TearDown();
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        !withoutTray_) {
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
    }
}

void TMainForm::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    RecordPlacement();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    RecordPlacement();
}

void TMainForm::RecordPlacement() {
    // The last normal placement is kept: a minimised window's rectangle means
    // nothing to the next start.
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    THttpServerSetting s = *CurrentSettings();
    const QPoint p = pos();
    const QSize z = size();
    if (s.WindowLeft == p.x() && s.WindowTop == p.y() && s.WindowWidth == z.width() &&
        s.WindowHeight == z.height()) {
        return;
    }
    s.WindowLeft = p.x();
    s.WindowTop = p.y();
    s.WindowWidth = z.width();
    s.WindowHeight = z.height();
    StoreSettings(s);
}

QAction* TMainForm::ToolbarAction(int id) const {
    for (QAction* a : {startAction_, stopAction_, optionsAction_}) {
        if (a->data().toInt() == id) return a;
    }
    return nullptr;
}

QAction* TMainForm::MenuAction(int id) const {
    return findChild<QAction*>(QStringLiteral("menu%1").arg(id));
}

QString TMainForm::StatusText() const {
    return status_->text();
}

TLogWindow* TMainForm::LogWindow() const {
    return logWindow_.data();
}

QString TMainForm::PortAndCountText() const {
    return activity_->text();
}
