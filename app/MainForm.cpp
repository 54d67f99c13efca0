/*
 * Draws the service's state, its client sessions and the tray icon, and turns clicks into
 * commands, while logic_ keeps the rows and takes the decisions. Session messages enter through
 * HandleMessage and change logic_ first, then the list; both are addressed by one index, so their
 * order must stay the same. Toolbar and menu clicks go through Command by id. The constructor
 * builds the widgets but starts nothing: Start runs the tray timer and, if asked, the service, and
 * SetWithoutTray makes closing the window end the program instead of hiding it. TearDown finishes
 * with the Finished signal.
 */
#include "app/MainForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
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
#include "Option/UiTranslation.h"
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
// createActions keeps the action of each id in a member of its own, and ShowServiceState uses the
// start and stop ones unchecked, so these ids must stay in the table.
constexpr ToolButton kToolButtons[] = {
    {kCmdStart, "start", "启动"},
    {kCmdStop, "stop", "停止"},
    {kCmdOptions, "options", "选项"},
};

struct Column {
    const char* title;
    int width;
};
// The order is the one DrawRow writes in: 0 the address, 1 the user name, 2 the status. Widths are
// in pixels.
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

// The greyed picture is given explicitly; without it Qt would derive one from the normal picture
// when the action is disabled.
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

// lParam carries a pointer to zero-terminated UTF-8, or null for an empty text. fromUtf8 copies
// the bytes, so the result stays valid after the sender's buffer is gone.
QString TextOf(plat::LParam lParam) {
    const char* text = reinterpret_cast<const char*>(lParam);
    return text ? QString::fromUtf8(text) : QString();
}

}  // namespace

TMainForm::TMainForm(TServiceControl& service, TPrompter& prompter)
    : service_(service), prompter_(prompter), logic_(service) {
    setWindowTitle(TrUi(kMainWindowTitle));
    appIcon_ = ProgramIcon();
    setWindowIcon(appIcon_);
    // TrayTick answers with an index into trayIcons_: the animation frames from 0 to kFrameCount -
    // 1, then the slots for the program and error icons filled below.
    for (int i = 0; i < TTrayAnimation::kFrameCount; ++i) {
        trayIcons_[static_cast<size_t>(i)] = QIcon(QStringLiteral(":/icons/circle%1.png").arg(i));
    }
    trayIcons_[TTrayAnimation::kProgramIcon] = appIcon_;
    trayIcons_[TTrayAnimation::kErrorIcon] = QIcon(QStringLiteral(":/icons/error.png"));
    // With a tray, minimising and the close box send the window there; it has no
    // maximise box.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // The order matters: the menus and the toolbar take up what was made before them, the toolbar
    // needing the three actions of createActions and createTrayIcon the popup that createMenus
    // fills.
    createActions();
    createMenus();
    createToolbar();
    createConnectionList();
    createStatusBar();
    createTrayIcon();

    // F1 asks for the help, as the menu's help item does.
    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, [this] { Command(kCmdHelp); });

    // Needs the activity_ label, which createStatusBar has made by now; the call also replaces the
    // tray's first tooltip.
    ShowActivity();
    const auto s = CurrentSettings();
    move(s->WindowLeft, s->WindowTop);
    resize(s->WindowWidth, s->WindowHeight);
}

// The widgets, actions and timers were created with this form as their parent, so Qt deletes them
// along with it.
TMainForm::~TMainForm() = default;

void TMainForm::createActions() {
    for (const ToolButton& b : kToolButtons) {
        auto* action = new QAction(ToolbarIcon(b.image), TrUi(b.tooltip), this);
        action->setToolTip(TrUi(b.tooltip));
        // The id stored here is what ToolbarAction searches by.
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
            QAction* action = menu->addAction(TrUi(item.text));
            action->setData(item.id);
            // MenuAction finds the item again by this name: an item with id 7 would be called
            // "menu7". An id must therefore appear only once across the two menus.
            action->setObjectName(QStringLiteral("menu%1").arg(item.id));
            connect(action, &QAction::triggered, this, [this, id = item.id] { Command(id); });
        }
    };
    serviceMenu_ = menuBar()->addMenu(TrUi("服务(&S)"));
    fill(serviceMenu_, kServiceMenu);
    QMenu* help = menuBar()->addMenu(TrUi("帮助(&H)"));
    fill(help, kHelpMenu);

    trayPopup_ = new QMenu(this);
    QAction* show = trayPopup_->addAction(TrUi(kShowWindowText));
    show->setObjectName(QStringLiteral("menuShowWindow"));
    connect(show, &QAction::triggered, this, [this] { ShowMainWindow(true); });
    trayPopup_->setDefaultAction(show);
    trayPopup_->addSeparator();
    // actions() is a list of what the menu holds at this moment, so the service menu has to be
    // filled first. The QAction objects themselves are shared: enabling one changes the menu bar
    // and the tray menu together.
    trayPopup_->addActions(serviceMenu_->actions());
}

void TMainForm::createToolbar() {
    toolbar_ = addToolBar(QString());
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(16, 16));
    // Without this a right click on the toolbar would reach the main window's own popup, which
    // lets the user hide the toolbar.
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar_->addAction(startAction_);
    toolbar_->addAction(stopAction_);
    toolbar_->addAction(optionsAction_);
}

void TMainForm::createConnectionList() {
    // Sorting stays off: item i of the list must be row i of logic_.Rows(), and a sorted list
    // would draw and delete the wrong rows.
    list_ = new QTreeWidget(this);
    list_->setColumnCount(static_cast<int>(std::size(kColumns)));
    QStringList titles;
    for (const Column& c : kColumns) titles << TrUi(c.title);
    list_->setHeaderLabels(titles);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setIconSize(QSize(16, 16));
    list_->header()->setSectionsMovable(true);
    // The status (the reason of a failure, too) takes what width is free.
    list_->header()->setStretchLastSection(true);
    // The last column's width gives way to the stretch: in a view 500 pixels wide the first two
    // take 120 and 100, and the status gets 280 instead of 200.
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        list_->header()->resizeSection(i, kColumns[i].width);
        list_->headerItem()->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
    }
    setCentralWidget(list_);
    holdTimer_ = new QTimer(this);
    // Single shot because ExpireRows starts it anew with the wait until the next row is due.
    holdTimer_->setSingleShot(true);
    connect(holdTimer_, &QTimer::timeout, this, &TMainForm::ExpireRows);
}

void TMainForm::createStatusBar() {
    status_ = new QLabel(TrUi(kStatusStopped), this);
    status_->setObjectName(QStringLiteral("serviceState"));
    statusBar()->addWidget(status_, 1);
    noTray_ = new QLabel(this);
    noTray_->setObjectName(QStringLiteral("noTray"));
    // Hidden until SetWithoutTray gives it a text.
    noTray_->hide();
    statusBar()->addWidget(noTray_);
    activity_ = new QLabel(this);
    activity_->setObjectName(QStringLiteral("portAndCount"));
    statusBar()->addPermanentWidget(activity_);
    statusBar()->setSizeGripEnabled(true);
}

void TMainForm::createTrayIcon() {
    // Created but not shown: ShowTrayIcon does that, once the caller knows there is a tray to show
    // it in.
    tray_ = new QSystemTrayIcon(trayIcons_[TTrayAnimation::kProgramIcon], this);
    tray_->setToolTip(TrUi(kMainWindowTitle));
    tray_->setContextMenu(trayPopup_);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other kinds of activation are ignored here; the context menu is opened by Qt
                // through setContextMenu.
                if (reason == QSystemTrayIcon::DoubleClick) ShowMainWindow(true);
            });
    timer_ = new QTimer(this);
    timer_->setInterval(kTrayTimerMs);
    connect(timer_, &QTimer::timeout, this, &TMainForm::UpdateTrayIcon);
}

void TMainForm::Start(bool autoStartService) {
    if (autoStartService) StartServiceUI();
    // The timer runs whether or not the service was started, since it also keeps the port and
    // count text and the tooltip up to date.
    timer_->start();
}

void TMainForm::ShowTrayIcon() {
    tray_->show();
}

void TMainForm::SetWithoutTray() {
    // From here on closeEvent treats closing as Exit, and changeEvent leaves a minimised window
    // alone, as there would be no icon to bring it back with.
    withoutTray_ = true;
    tray_->hide();
    noTray_->setText(TrUi(kNoTrayNote));
    noTray_->show();
}

QString TMainForm::NoTrayNote() const {
    // A label in a hidden window is not visible to Qt, so the flag is tested as well; the note is
    // then answered even before the window is shown.
    return noTray_->isVisible() || withoutTray_ ? noTray_->text() : QString();
}

// ---------------------------------------------------------------------------
// Messages from other threads

plat::LResult TMainForm::HandleMessage(uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    // Each handler gets wParam and lParam unchanged. For the session messages wParam is the
    // session's pointer and lParam, where used, its text.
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
    // A message that is not in the table gets the platform's default answer; the 0 stands where a
    // window handle would go.
    return plat::DefWindowProc(0, message, wParam, lParam);
}

// The session waits in its send meanwhile, so its texts may be read now; they
// are copied, never kept.
plat::LResult TMainForm::OnSessionAdded(plat::WParam wParam, plat::LParam lParam) {
    // The pointer is only a key for finding the row again; nothing in this form reads through it,
    // so it does no harm that a row may outlast its session.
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
    // Returns before the box has been shown. Should the form be destroyed first, Qt drops the
    // queued call.
    return 0;
}

plat::LResult TMainForm::OnSecondCopy(plat::WParam, plat::LParam) {
    return AnswerSecondCopy();
}

plat::LResult TMainForm::AnswerSecondCopy() {
    const plat::LResult answer = logic_.AnswerSecondCopy();
    // Drawn again after logic_ has answered, so that a change in the service made by the answer
    // shows at once.
    ShowServiceState();
    return answer;
}

void TMainForm::ListenFailed() {
    const TListenFailurePrompt prompt = logic_.ListenFailed();
    // Drawn before the modal box opens, so the window behind it already shows the state after the
    // failure.
    ShowServiceState();
    const QString text = QString::fromStdString(prompt.Text);
    const QString caption = QString::fromStdString(prompt.Caption);
    const auto help = [] { ShowHelp(kPortHelpPage); };
    if (prompt.OffersSwitch) {
        if (prompter_.OfferWithHelp(this, text, caption,
                                    QString::fromStdString(prompt.SwitchChoice), help)) {
            // The port is switched first, while the argument is evaluated; a failure text, if
            // there is one, is then reported before the new service state is drawn.
            ReportSettingsFailure(logic_.SwitchPort(prompt.SwitchPort));
            ShowServiceState();
        }
    } else {
        prompter_.ErrorWithHelp(this, text, caption, help);
    }
    ShowMainWindow(true);
}

// ---------------------------------------------------------------------------
// Rows

int TMainForm::FindConnectionRow(const void* session) const {
    return logic_.FindRow(session);
}

// Copies one row of logic_ into the list item of the same index. The index must be valid in both,
// which is why AddConnectionRow inserts the item before calling this.
void TMainForm::DrawRow(int index) {
    const TConnectionRow& row = logic_.Rows()[static_cast<size_t>(index)];
    QTreeWidgetItem* item = list_->topLevelItem(index);
    item->setText(0, QString::fromStdString(row.PeerAddress));
    item->setText(1, QString::fromStdString(row.UserName));
    item->setText(2, TrUi(row.Status));
    // The whole text, should the column be too narrow for it.
    item->setToolTip(2, TrUi(row.Failed ? row.Reason : row.Status));
    if (!row.Failed) return;
    // Only a failed row gets here. Nothing in this method takes the warning icon and the red away
    // again, so a row once drawn as failed keeps them until it is deleted.
    item->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxWarning));
    const QBrush red(QColor(0xB0, 0x00, 0x00));
    for (int column = 0; column < list_->columnCount(); ++column) item->setForeground(column, red);
}

void TMainForm::AddConnectionRow(const void* session, const QString& peerAddress) {
    // logic_ chooses the position and the item goes to the same one. Inserting it elsewhere would
    // shift every later index against logic_.Rows().
    const int index = logic_.AddRow(session, peerAddress.toStdString());
    auto* item = new QTreeWidgetItem;
    item->setIcon(0, appIcon_);
    list_->insertTopLevelItem(index, item);
    DrawRow(index);
}

void TMainForm::UpdateConnectionRow(const void* session, const QString& status) {
    const int index = logic_.UpdateRow(session, status.toStdString());
    // A negative index means there is no row to draw, and the status is dropped.
    if (index >= 0) DrawRow(index);
}

void TMainForm::FailConnectionRow(const void* session, const QString& reason) {
    const int index = logic_.FailRow(session, reason.toStdString());
    if (index < 0) return;
    DrawRow(index);
    // Qt still calls a minimised window visible, so the window state is tested too; a failure that
    // arrives then counts as not shown to the user.
    const bool shown = isVisible() && !(windowState() & Qt::WindowMinimized);
    const TFailureNotice notice = logic_.NoticeFailure(index, shown);
    if (notice.Show) ShowFailureNotice(notice);
    // The error icon comes with the next tick; the tooltip names it now.
    ShowActivity();
}

// Tries the desktop's notification service on the session bus first and the tray icon's own
// balloon second. With neither at hand nothing is shown here, and the failed row in the list is
// what remains.
void TMainForm::ShowFailureNotice(const TFailureNotice& notice) {
    const QString title = QString::fromStdString(notice.Title);
    const QString body = QString::fromStdString(notice.Body);
    static const QString kService = QStringLiteral("org.freedesktop.Notifications");
    // Without a session bus of the desktop's, asking for one would start one.
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // interface() may be null on a bus that is not connected, so it is tested before it is
        // used. Only a service that is running now counts; otherwise the balloon below is tried.
        if (bus.isConnected() && bus.interface() != nullptr &&
            bus.interface()->isServiceRegistered(kService)) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                kService, QStringLiteral("/org/freedesktop/Notifications"), kService,
                QStringLiteral("Notify"));
            QVariantMap hints;
            hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("vazivod-ovida"));
            // Notify is strict about the order and the types of its arguments: 0u goes out
            // unsigned and means a new notice, where a plain 0 would go out signed and not match.
            // The empty list offers no buttons, and -1 leaves the display time to the desktop.
            call << QString::fromUtf8(kMainWindowTitle) << 0u << QStringLiteral("vazivod-ovida")
                 << title << body << QStringList() << hints << -1;
            // Sent without waiting for a reply, so that a slow desktop cannot stall the window. An
            // error in the reply is not seen, and the balloon is not tried after it.
            bus.call(call, QDBus::NoBlock);
            return;
        }
    }
    if (tray_->isVisible()) tray_->showMessage(title, body, QSystemTrayIcon::Warning);
}

bool TMainForm::IsFailedRow(int row) const {
    // Takes any index: a negative one or one past the end answers false, and the tests before the
    // last keep Rows() from being read there.
    return row >= 0 && static_cast<size_t>(row) < logic_.Rows().size() &&
           logic_.Rows()[static_cast<size_t>(row)].Failed;
}

void TMainForm::DeleteConnectionRow(const void* session) {
    const int index = logic_.RemoveRow(session);
    // takeTopLevelItem only detaches the item and hands it over, so it must be deleted here.
    if (index >= 0) delete list_->takeTopLevelItem(index);
    // Called even when no item was removed: ExpireRows is the one place that starts holdTimer_, so
    // a row that is kept for a while gets its time limit from this call.
    ExpireRows();
}

void TMainForm::ExpireRows() {
    // The items are taken one by one and each removal moves the later ones up, so every index must
    // be right at its own turn. For rows 1 and 3 the order 3, 1 works; with 1, 3 the second step
    // would take what was row 4.
    for (const int index : logic_.ExpireRows()) delete list_->takeTopLevelItem(index);
    // A timer may fire a little early: whatever is still held is timed again.
    const int32_t next = logic_.NextExpiryMs();
    // One millisecond is added so that the row is due when the timer fires: with 250 left it waits
    // 251. A negative value means nothing is held, and the timer stays off.
    if (next >= 0) holdTimer_->start(next + 1);
}

// ---------------------------------------------------------------------------
// Service

void TMainForm::ShowServiceState() {
    const bool running = logic_.ServiceRunning();
    startAction_->setEnabled(!running);
    stopAction_->setEnabled(running);
    // The menu has actions of its own, apart from the toolbar's, so both pairs are set; the tray
    // menu follows because it shares the menu's. MenuAction's result is used unchecked, so
    // kServiceMenu must keep both ids.
    MenuAction(kCmdStart)->setEnabled(!running);
    MenuAction(kCmdStop)->setEnabled(running);
    status_->setText(TrUi(logic_.ServiceStateText()));
    ShowActivity();
}

void TMainForm::ShowActivity() {
    const QString text = QString::fromStdString(logic_.PortAndCountText());
    // This runs at every timer tick, so the label and the tooltip are set only when their text has
    // changed.
    if (activity_->text() != text) activity_->setText(text);
    const QString tip = QString::fromStdString(logic_.TrayTooltip());
    if (tray_ != nullptr && tray_->toolTip() != tip) tray_->setToolTip(tip);
}

bool TMainForm::StartServiceUI() {
    const bool ok = logic_.StartServiceUI();
    // Drawn after a failed start as well, so the buttons match what the service really does.
    ShowServiceState();
    return ok;
}

bool TMainForm::StopServiceUI() {
    const bool ok = logic_.StopServiceUI();
    ShowServiceState();
    return ok;
}

void TMainForm::UpdateTrayIcon() {
    const int icon = logic_.TrayTick();
    // A negative answer leaves the icon as it is.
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
    // After the teardown every command is ignored, Start included, so a late click cannot start
    // the service again while the program ends.
    if (logic_.TornDown()) return;
    for (const CommandEntry& c : kCommands) {
        if (c.id == id) {
            (this->*c.run)();
            return;
        }
    }
}

void TMainForm::StartCommand() {
    StartServiceUI();
}

void TMainForm::StopCommand() {
    const std::string question = logic_.StopQuestion();
    // An empty question means there is nothing to ask about, and the service is stopped straight
    // away.
    if (!question.empty() &&
        !prompter_.AskOkCancel(this, QString::fromStdString(question), TrUi(kExitQuestionCaption)))
        return;
    logic_.StopCommand();
    ShowServiceState();
}

void TMainForm::OptionsCommand() {
    // A copy, not a reference: the dialog may change the current settings, and the old ones are
    // needed afterwards to see whether a restart is called for.
    const THttpServerSetting before = *CurrentSettings();
    if (!ShowOptions(this, 0, prompter_)) return;
    ReportSettingsFailure(logic_.SaveSettingsTakingFailure());
    // Reached even if saving failed: the failure is reported, and the running service is still
    // compared with the new settings.
    RestartOnNewPort(before);
}

void TMainForm::RestartOnNewPort(const THttpServerSetting& before) {
    // None leaves the service alone, Ask restarts it only after the user agrees, and any other
    // choice restarts it without a question. A refusal keeps it running as it was.
    const TRestartChoice choice = logic_.RestartOnNewSettings(before);
    if (choice == TRestartChoice::None) return;
    if (choice == TRestartChoice::Ask &&
        !prompter_.AskOkCancel(this, QString::fromStdString(logic_.RestartQuestion()),
                               TrUi(kExitQuestionCaption)))
        return;
    logic_.RestartServiceUI();
    ShowServiceState();
}

void TMainForm::AboutCommand() {
    TAboutDialog about(this);
    about.exec();
}

void TMainForm::HelpCommand() {
    ShowHelp("");
}

void TMainForm::LogCommand() {
    // The log window deletes itself when closed, so this relies on logWindow_ reading null
    // afterwards: the next command then builds a new one, while one still open is only brought to
    // the front.
    if (logWindow_ == nullptr)
        logWindow_ = new TLogWindow(QString::fromStdString(LogFilePath()), this);
    logWindow_->show();
    logWindow_->raise();
    logWindow_->activateWindow();
}

void TMainForm::ExitCommand() {
    const std::string question = logic_.ExitQuestion();
    if (!question.empty() &&
        !prompter_.AskOkCancel(this, QString::fromStdString(question), TrUi(kExitQuestionCaption)))
        return;
    TearDown();
}

void TMainForm::TearDown() {
    // Lets the work below run once, and so Finished is emitted once, although both Exit and
    // closing the window lead here.
    if (logic_.TornDown()) return;
    const std::string failure = logic_.TearDown();
    ShowServiceState();
    timer_->stop();
    tray_->hide();
    // Reported only after the timer and the tray icon are gone, but before the window that owns
    // the box is hidden.
    ReportSettingsFailure(failure);
    hide();
    // Comes last, when the service, the timer and the window have all been dealt with; whoever
    // listens may end the program on it.
    emit Finished();
}

void TMainForm::EndWithoutSaving() {
    // The short way out: unlike TearDown it reports nothing, leaves the window as it is and does
    // not emit Finished.
    logic_.EndWithoutSaving();
    timer_->stop();
    tray_->hide();
}

void TMainForm::ReportSettingsFailure(const std::string& failure) {
    if (failure.empty()) return;
    prompter_.Error(this, QString::fromStdString(failure), TrUi(kMainWindowTitle), false);
}

// ---------------------------------------------------------------------------
// Window

void TMainForm::ShowMainWindow(bool toForeground) {
    // A window hidden by minimising comes back restored: shown minimised it
    // would not be seen on a desktop without a task bar.
    if (windowState() & Qt::WindowMinimized) {
        // Clears the minimised bit alone, so a window that was also maximised comes back
        // maximised.
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    // The failures have been seen: the tray's error icon goes at the next tick.
    logic_.WindowShown();
    ShowActivity();
    if (toForeground) {
        raise();
        activateWindow();
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // With a tray, closing only hides the window (it is never deleted on
    // close) and the program keeps running there. Accepting it lets the
    // desktop session's end close the windows and so end the program.
    if (!withoutTray_ || logic_.TornDown()) {
        event->accept();
        return;
    }
    // Without a tray the window is the program: closing it is Exit, asked
    // for first.
    event->ignore();
    // The event is refused before the question, so on Cancel the window simply stays. On OK it is
    // TearDown that hides it, not the close event.
    const QString text = QString::fromStdString(logic_.CloseQuitsQuestion());
    if (!prompter_.AskOkCancel(this, text, TrUi(kExitQuestionCaption))) return;
    TearDown();
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        !withoutTray_) {
        // Queued so that the window is hidden only after Qt has finished with the change of state.
        // A minimised window then leaves the task bar and is reached through the tray.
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
    // pos() counts the window frame and size() does not, just as move() and resize() in the
    // constructor take them. Mixing in geometry() would shift the window by its frame at each
    // start.
    const QPoint p = pos();
    const QSize z = size();
    logic_.RecordPlacement(
        p.x(), p.y(), z.width(), z.height(),
        !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)));
}

QAction* TMainForm::ToolbarAction(int id) const {
    // Answers null for a command without a button, such as kCmdExit.
    for (QAction* a : {startAction_, stopAction_, optionsAction_}) {
        if (a->data().toInt() == id) return a;
    }
    return nullptr;
}

QAction* TMainForm::MenuAction(int id) const {
    // Null when no menu item has the id. Items of the tray menu are found too, being the same
    // objects.
    return findChild<QAction*>(QStringLiteral("menu%1").arg(id));
}

QString TMainForm::StatusText() const {
    return status_->text();
}

TLogWindow* TMainForm::LogWindow() const {
    // Null when the log window has not been opened or has been closed since.
    return logWindow_.data();
}

QString TMainForm::PortAndCountText() const {
    return activity_->text();
}
