/*
 * Builds a window with a toolbar, a connection list, a status bar and a tray icon, and runs the
 * message loop that drives them. The window procedure hands messages to one global object, whose
 * Handle sorts them into user commands, timer ticks and news of sessions or a failed listen.
 * Session messages go to logic_ first, which answers with a row index, and the list is then
 * changed at that index, so both must keep the same order. CreateMainWindowWin32 has to run before
 * the loop, which ends when the window's destruction posts the quit message.
 */
#include "app/win32/MainWindowWin32.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
// clang-format on

#include <array>
#include <iterator>
#include <memory>
#include <string>

#include "Option/Help.h"
#include "Option/PrompterWin32.h"
#include "Option/Settings.h"
#include "Option/WideText.h"
#include "POP3SO/MainWindow.h"
#include "SvcMan2/SvcMan2.h"
#include "ZSocket/ZSocket.h"
#include "app/MainFormLogic.h"

namespace {

constexpr UINT kMsgTrayCallback = WM_USER + 1;  // 1025
constexpr UINT_PTR kTrayTimerId = 1;
constexpr UINT_PTR kHoldTimerId = 2;
constexpr int kToolbarId = 2001;
constexpr int kListId = 2000;
constexpr int kBarHeight = 22;
constexpr int kStatusStateWidth = 160;
constexpr COLORREF kFailedColour = RGB(0xB0, 0x00, 0x00);

struct ToolButton {
    int id;
    int image;
    const char* tooltip;
};
// The image numbers are positions in the toolbar's two image lists, so they must follow the order
// in which CreateToolbar adds the icons.
constexpr ToolButton kToolButtons[] = {
    {kCmdStart, 0, "启动"},
    {kCmdStop, 1, "停止"},
    {kCmdOptions, 2, "选项"},
};

struct Column {
    const char* title;
    int width;
};
// The widths are in pixels. Layout treats the last one as a minimum and widens that column when
// there is room.
constexpr Column kColumns[] = {{"客户IP", 120}, {"用户名", 100}, {"状态", 200}};

// Copies the text a session message points to, so that nothing here keeps the sender's pointer. A
// null pointer gives an empty string.
std::string TextOf(LPARAM lParam) {
    const char* text = reinterpret_cast<const char*>(lParam);
    return text ? std::string(text) : std::string();
}

class TMainWindow {
  public:
    TMainWindow(TServiceControl& service, const TMainWindowDialogs& dialogs)
        : logic_(service), dialogs_(dialogs) {}

    bool Create();
    void Show();
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    // The messages of the creation come before CreateWindowExW returns.
    void Attach(HWND hwnd) {
        // The first message fixes the handle and later ones leave it alone. OnCreate already needs
        // it, while CreateWindowExW has yet to return it.
        if (window_ == nullptr) window_ = hwnd;
    }

  private:
    void OnCreate();
    void CreateToolbar();
    void CreateStatusBar();
    void CreateConnectionList();
    void Layout();
    void ShowServiceState();
    void ShowActivity();
    void Command(int id);
    void Exit();
    void TearDown();
    void Options();
    void ListenFailed();
    void TrayMessage(LPARAM mouse);
    void TrayTick();
    LRESULT Notify(const NMHDR* header);
    void DrawRow(int index);
    void ExpireRows();
    void ReportFailure(const std::string& failure);
    void FailureNotice(int index);
    bool AskOkCancel(const std::string& question);

    TMainFormLogic logic_;
    TMainWindowDialogs dialogs_;
    TWin32Prompter prompter_;
    HINSTANCE instance_ = GetModuleHandleW(nullptr);
    HWND window_ = nullptr;
    HWND toolbar_ = nullptr;
    HWND status_ = nullptr;
    HWND list_ = nullptr;
    HMENU menu_ = nullptr;
    // This is a submenu of menu_, so it lives only as long as that menu does.
    HMENU trayPopup_ = nullptr;
    HIMAGELIST toolbarImages_ = nullptr;
    HIMAGELIST disabledImages_ = nullptr;
    HIMAGELIST rowImages_ = nullptr;
    // 0 to 2 the circle frames, 3 the program icon, 4 the error icon
    // (TTrayAnimation's numbers).
    std::array<HICON, TTrayAnimation::kIconCount> trayIcons_{};
    // One structure serves all calls to the shell. Before each change uFlags is set to name just
    // the fields that count in that call.
    NOTIFYICONDATAW tray_{};
    bool trayAdded_ = false;
    // The tooltip last sent by ShowActivity, kept so that an unchanged text is not sent again at
    // each tick.
    std::wstring tooltipText_;
};

// Points to the object owned by CreateMainWindowWin32. It must be set before the window is
// created, because the window procedure finds the object through it.
TMainWindow* gWindow = nullptr;

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (gWindow == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    gWindow->Attach(hwnd);
    return gWindow->Handle(message, wParam, lParam);
}

// The name may be a string or a number wrapped by MAKEINTRESOURCEW. The icon is not loaded as
// shared, so the caller owns it.
HICON LoadIconId(HINSTANCE instance, LPCWSTR name, int size) {
    return static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

bool TMainWindow::Create() {
    // The icons are loaded before anything else because the window class takes the program icon,
    // and so does the row image list made during WM_CREATE.
    trayIcons_[TTrayAnimation::kProgramIcon] = LoadIconId(instance_, L"APPICON", 16);
    for (int i = 0; i < TTrayAnimation::kFrameCount; ++i) {
        trayIcons_[static_cast<size_t>(i)] =
            LoadIconId(instance_, MAKEINTRESOURCEW(kIconCircle0 + i), 16);
    }
    trayIcons_[TTrayAnimation::kErrorIcon] =
        LoadIconId(instance_, MAKEINTRESOURCEW(kIconError), 16);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_BYTEALIGNWINDOW;
    wc.lpfnWndProc = MainWndProc;
    wc.hInstance = instance_;
    wc.hIcon = LoadIconW(instance_, L"APPICON");
    wc.hIconSm = trayIcons_[TTrayAnimation::kProgramIcon];
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // Windows takes a system colour number plus one in place of a real brush here.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWin32ClassName;
    if (RegisterClassExW(&wc) == 0) {
        MessageBoxW(nullptr, L"RegisterClass Failed!", kWin32WindowTitle, MB_ICONERROR);
        return false;
    }

    menu_ = LoadMenuW(instance_, MAKEINTRESOURCEW(kMenuMain));
    // The tray's menu is the first submenu of the menu bar, so both offer the same commands with
    // the same ids.
    trayPopup_ = GetSubMenu(menu_, 0);
    const auto s = CurrentSettings();
    // WM_CREATE runs inside: the window is MainWindow before the service
    // starts.
    window_ = CreateWindowExW(WS_EX_WINDOWEDGE, kWin32ClassName, kWin32WindowTitle,
                              WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX,
                              s->WindowLeft, s->WindowTop, s->WindowWidth, s->WindowHeight, nullptr,
                              menu_, instance_, nullptr);
    if (window_ == nullptr) {
        MessageBoxW(nullptr, L"CreateWindow Failed!", kWin32WindowTitle, MB_ICONERROR);
        return false;
    }

    tray_.cbSize = sizeof tray_;
    tray_.hWnd = window_;
    tray_.uID = 0;
    tray_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    tray_.uCallbackMessage = kMsgTrayCallback;
    // The program icon is also what TTrayAnimation takes as shown at the start. An idle first tick
    // therefore asks for no change.
    tray_.hIcon = trayIcons_[TTrayAnimation::kProgramIcon];
    // lstrcpynW cuts a text that is too long for the field and still ends it with a zero. The
    // other tray texts are copied in the same way.
    lstrcpynW(tray_.szTip, WideFromUtf8(logic_.TrayTooltip()).c_str(), std::size(tray_.szTip));
    if (!Shell_NotifyIconW(NIM_ADD, &tray_)) {
        MessageBoxW(nullptr, L"Shell Notify Failed!", kWin32WindowTitle, MB_OK);
        return false;
    }
    // Until this is set, ShowActivity, TrayTick and FailureNotice leave the shell alone. The calls
    // made during WM_CREATE come before the icon exists.
    trayAdded_ = true;
    return true;
}

// Publishes the handle, then makes the controls, then starts the service, as ShowServiceState
// writes to the toolbar and status bar right after the start. The tray timer comes last.
void TMainWindow::OnCreate() {
    MainWindow.store(static_cast<plat::Window>(reinterpret_cast<uintptr_t>(window_)));
    CreateToolbar();
    CreateStatusBar();
    CreateConnectionList();
    logic_.StartServiceUI();
    ShowServiceState();
    SetTimer(window_, kTrayTimerId, kTrayTimerMs, nullptr);
}

void TMainWindow::CreateToolbar() {
    // Registers the toolbar, status bar and list view classes; it has to come before the first of
    // these controls is made.
    INITCOMMONCONTROLSEX init{sizeof init, ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&init);
    RECT client{};
    GetClientRect(window_, &client);
    // The toolbar is created hidden and shown once its buttons are in. CCS_NORESIZE leaves its
    // size to Layout.
    toolbar_ = CreateWindowExW(
        0, TOOLBARCLASSNAMEW, L"", WS_CHILD | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NORESIZE, 0, 0,
        client.right, kBarHeight, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kToolbarId)), instance_, nullptr);
    toolbarImages_ = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 3, 1);
    disabledImages_ = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 3, 1);
    // Start, Stop, Options become images 0, 1 and 2. The image list copies the picture, so each
    // icon can be destroyed at once.
    for (int id : {kIconStart, kIconStop, kIconOptions}) {
        HICON icon = LoadIconId(instance_, MAKEINTRESOURCEW(id), 16);
        ImageList_AddIcon(toolbarImages_, icon);
        DestroyIcon(icon);
    }
    // The order must be the same as above, since a disabled button looks up its picture under the
    // same image number.
    for (int id : {kIconStartDisabled, kIconStopDisabled, kIconOptionsDisabled}) {
        HICON icon = LoadIconId(instance_, MAKEINTRESOURCEW(id), 16);
        ImageList_AddIcon(disabledImages_, icon);
        DestroyIcon(icon);
    }
    // The toolbar must know the size of TBBUTTON before any button is added, as it uses it to tell
    // which version of the structure it is given.
    SendMessageW(toolbar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(toolbar_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(toolbarImages_));
    SendMessageW(toolbar_, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(disabledImages_));
    TBBUTTON buttons[std::size(kToolButtons)]{};
    for (size_t i = 0; i < std::size(kToolButtons); ++i) {
        buttons[i].iBitmap = kToolButtons[i].image;
        buttons[i].idCommand = kToolButtons[i].id;
        buttons[i].fsState = TBSTATE_ENABLED;
        buttons[i].fsStyle = BTNS_BUTTON;
    }
    SendMessageW(toolbar_, TB_ADDBUTTONSW, std::size(buttons), reinterpret_cast<LPARAM>(buttons));
    ShowWindow(toolbar_, SW_SHOW);
}

void TMainWindow::CreateStatusBar() {
    status_ = CreateStatusWindowW(WS_CHILD | WS_VISIBLE, WideFromUtf8(kStatusStopped).c_str(),
                                  window_, 0);
}

void TMainWindow::CreateConnectionList() {
    // The list starts with no size; Layout gives it its place once the window's size is known.
    list_ =
        CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                        WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 0, 0, 0, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)), instance_, nullptr);
    // The window goes on without the list; the row messages then draw nothing.
    if (list_ == nullptr) return;
    // Image 0 is for ordinary rows and image 1 for failed ones; DrawRow relies on this order.
    rowImages_ = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 1);
    ImageList_AddIcon(rowImages_, trayIcons_[TTrayAnimation::kProgramIcon]);
    ImageList_AddIcon(rowImages_, LoadIconW(nullptr, MAKEINTRESOURCEW(32515)));  // IDI_WARNING
    SendMessageW(list_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(rowImages_));
    // A mask of 0 means that all the styles given are to be set.
    SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
    for (size_t i = 0; i < std::size(kColumns); ++i) {
        // LVCOLUMNW wants a writable pointer, so the title is a local string that outlives the
        // SendMessageW below.
        std::wstring title = WideFromUtf8(kColumns[i].title);
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        column.cx = kColumns[i].width;
        column.pszText = title.data();
        column.iSubItem = static_cast<int>(i);
        SendMessageW(list_, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
}

// Stacks the controls: the toolbar on top, the status bar at the bottom, the list between them.
// With a client height of 300 and a status bar of 22, the list starts at 24 and is 300 - 22 - 24 =
// 254 high.
void TMainWindow::Layout() {
    RECT client{};
    GetClientRect(window_, &client);
    const int width = client.right;
    const int height = client.bottom;
    MoveWindow(toolbar_, 0, 0, width, kBarHeight, TRUE);
    // The status bar places itself along the bottom edge of its parent when it gets WM_SIZE, so no
    // position is passed. This must come before its height is read below.
    SendMessageW(status_, WM_SIZE, 0, 0);
    // These are right edges, not widths: the first part ends at 160 and -1 stretches the second to
    // the window's edge.
    const int parts[] = {kStatusStateWidth, -1};
    SendMessageW(status_, SB_SETPARTS, std::size(parts), reinterpret_cast<LPARAM>(parts));
    RECT bar{};
    GetWindowRect(status_, &bar);
    const int top = kBarHeight + 2;
    if (list_ == nullptr) return;
    MoveWindow(list_, 0, top, width, height - (bar.bottom - bar.top) - top, TRUE);
    // The status column takes the free width, so a failure's reason is seen
    // whole where the window allows.
    RECT inner{};
    // Read after the list has been moved, so that the new width counts, without borders or a
    // scroll bar.
    GetClientRect(list_, &inner);
    // With an inner width of 600 the status column gets 600 - 120 - 100 = 380. With 400 only 180
    // would be left, so it keeps its 200 and the list scrolls sideways.
    const int free = inner.right - kColumns[0].width - kColumns[1].width;
    SendMessageW(list_, LVM_SETCOLUMNWIDTH, 2, free > kColumns[2].width ? free : kColumns[2].width);
}

void TMainWindow::Show() {
    ShowWindow(window_, SW_SHOW);
    // The failures have been seen: the error icon goes at the next tick.
    logic_.WindowShown();
    ShowActivity();
    SetForegroundWindow(window_);
    UpdateWindow(window_);
}

// ---------------------------------------------------------------------------
// What the window shows of the service

void TMainWindow::ShowServiceState() {
    const bool running = logic_.ServiceRunning();
    // The low word switches the button on or off. Start and Stop get opposite values, so just one
    // of them can be pressed.
    SendMessageW(toolbar_, TB_ENABLEBUTTON, kCmdStart, MAKELONG(!running, 0));
    SendMessageW(toolbar_, TB_ENABLEBUTTON, kCmdStop, MAKELONG(running, 0));
    SendMessageW(status_, SB_SETTEXTW, 0,
                 reinterpret_cast<LPARAM>(WideFromUtf8(logic_.ServiceStateText()).c_str()));
    ShowActivity();
}

// Refreshes the port and count text and the tray tooltip. It runs at each tray tick as well as
// after changes, hence the comparison that spares the shell needless calls.
void TMainWindow::ShowActivity() {
    SendMessageW(status_, SB_SETTEXTW, 1,
                 reinterpret_cast<LPARAM>(WideFromUtf8(logic_.PortAndCountText()).c_str()));
    const std::wstring tip = WideFromUtf8(logic_.TrayTooltip());
    if (!trayAdded_ || tip == tooltipText_) return;
    tooltipText_ = tip;
    lstrcpynW(tray_.szTip, tip.c_str(), std::size(tray_.szTip));
    tray_.uFlags = NIF_TIP;
    Shell_NotifyIconW(NIM_MODIFY, &tray_);
}

// A negative number means that the icon stays as it is. The texts are refreshed even then.
void TMainWindow::TrayTick() {
    const int icon = logic_.TrayTick();
    if (icon >= 0 && trayAdded_) {
        tray_.hIcon = trayIcons_[static_cast<size_t>(icon)];
        tray_.uFlags = NIF_ICON;
        Shell_NotifyIconW(NIM_MODIFY, &tray_);
    }
    ShowActivity();
}

// ---------------------------------------------------------------------------
// Rows

void TMainWindow::DrawRow(int index) {
    // Fills a list item that must already exist at this index, with the picture first and then the
    // three texts. The index must also be valid in logic_.Rows(), as it is not checked here.
    if (list_ == nullptr) return;
    const TConnectionRow& row = logic_.Rows()[static_cast<size_t>(index)];
    // The converted texts are kept in an array because the cells below hold bare pointers into
    // them while they are sent.
    const std::wstring texts[] = {WideFromUtf8(row.PeerAddress), WideFromUtf8(row.UserName),
                                  WideFromUtf8(row.Status)};
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = index;
    item.iImage = row.Failed ? 1 : 0;
    SendMessageW(list_, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    for (int column = 0; column < 3; ++column) {
        LVITEMW cell{};
        cell.iSubItem = column;
        cell.pszText = const_cast<wchar_t*>(texts[column].c_str());
        SendMessageW(list_, LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&cell));
    }
}

void TMainWindow::FailureNotice(int index) {
    // A minimised window still counts as visible to Windows, so both tests are needed to know
    // whether the user can see the row.
    const bool shown = IsWindowVisible(window_) && !IsIconic(window_);
    const TFailureNotice notice = logic_.NoticeFailure(index, shown);
    ShowActivity();
    if (!notice.Show || !trayAdded_) return;
    // The tray's balloon, with the warning icon.
    tray_.uFlags = NIF_INFO;
    tray_.dwInfoFlags = NIIF_WARNING;
    lstrcpynW(tray_.szInfoTitle, WideFromUtf8(notice.Title).c_str(), std::size(tray_.szInfoTitle));
    lstrcpynW(tray_.szInfo, WideFromUtf8(notice.Body).c_str(), std::size(tray_.szInfo));
    Shell_NotifyIconW(NIM_MODIFY, &tray_);
}

void TMainWindow::ExpireRows() {
    // A Windows timer repeats until it is killed. Stopping it first and setting it again below
    // makes it fire once for each wait.
    KillTimer(window_, kHoldTimerId);
    // Each index must fit the list as the earlier deletions left it. For rows 1 and 3 that means 3
    // then 1, or 1 then 2; 1 then 3 would hit the wrong row.
    for (const int index : logic_.ExpireRows()) {
        if (list_ != nullptr) SendMessageW(list_, LVM_DELETEITEM, index, 0);
    }
    // A timer may come a little early: what is still held is timed again.
    const int32_t next = logic_.NextExpiryMs();
    // A negative value means that no row is waiting. The extra millisecond makes the timer aim
    // just past the expiry: 500 is set as 501.
    if (next >= 0) SetTimer(window_, kHoldTimerId, static_cast<UINT>(next) + 1, nullptr);
}

LRESULT TMainWindow::Notify(const NMHDR* header) {
    if (header->code == TTN_GETDISPINFOW) {
        auto* info = const_cast<NMTTDISPINFOW*>(reinterpret_cast<const NMTTDISPINFOW*>(header));
        // The tooltip reads the text through the pointer after this method has returned, so the
        // string must outlive the call. It is cleared each time, so an id without a button gives
        // no text.
        static std::wstring text;
        text.clear();
        for (const ToolButton& b : kToolButtons) {
            if (static_cast<UINT_PTR>(b.id) == header->idFrom) text = WideFromUtf8(b.tooltip);
        }
        info->lpszText = text.data();
        return 0;
    }
    // Failed rows in red.
    if (header->hwndFrom == list_ && header->code == NM_CUSTOMDRAW) {
        auto* draw = const_cast<NMLVCUSTOMDRAW*>(reinterpret_cast<const NMLVCUSTOMDRAW*>(header));
        // Without this answer the list would not send the notification for each item, and the
        // colour below would never be set.
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
        if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            const size_t index = draw->nmcd.dwItemSpec;
            // The index is checked because a row leaves logic_ before its item leaves the list,
            // and a repaint may fall in between.
            if (index < logic_.Rows().size() && logic_.Rows()[index].Failed)
                draw->clrText = kFailedColour;
            return CDRF_DODEFAULT;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Commands

bool TMainWindow::AskOkCancel(const std::string& question) {
    return prompter_.AskOkCancel(window_, question, kExitQuestionCaption);
}

// An empty text stands for success and shows nothing, so callers can pass a result straight in.
void TMainWindow::ReportFailure(const std::string& failure) {
    if (!failure.empty()) prompter_.Error(window_, failure, kMainWindowTitle, false);
}

void TMainWindow::Command(int id) {
    // TearDown may show a message box, which keeps dispatching messages, so a command can still
    // arrive when the service side has already been closed down.
    if (logic_.TornDown()) return;
    switch (id) {
        case kCmdStart:
            logic_.StartServiceUI();
            ShowServiceState();
            break;
        case kCmdStop:
            // An empty question means there is nothing to ask, and the service stops at once.
            // Cancel leaves it running.
            if (const std::string question = logic_.StopQuestion();
                !question.empty() && !AskOkCancel(question))
                break;
            logic_.StopCommand();
            ShowServiceState();
            break;
        case kCmdOptions:
            Options();
            break;
        case kCmdExit:
            Exit();
            break;
        case kCmdAbout:
            if (dialogs_.About) dialogs_.About(window_);
            break;
        case kCmdHelp:
            if (dialogs_.Help) dialogs_.Help("");
            break;
        default:
            break;
    }
}

void TMainWindow::Options() {
    if (!dialogs_.Options) return;
    // A copy of the settings from before the dialog, against which RestartOnNewSettings judges
    // whether the service has to be restarted.
    const THttpServerSetting before = *CurrentSettings();
    if (!dialogs_.Options(window_, 0)) return;
    // A failure to save is reported but does not end the method: the restart is still considered.
    ReportFailure(logic_.SaveSettingsTakingFailure());
    const TRestartChoice choice = logic_.RestartOnNewSettings(before);
    if (choice == TRestartChoice::None) return;
    // Cancel here leaves the service running as it was, though the dialog has been accepted. A
    // choice that is neither None nor Ask restarts without a question.
    if (choice == TRestartChoice::Ask && !AskOkCancel(logic_.RestartQuestion())) return;
    logic_.RestartServiceUI();
    ShowServiceState();
}

void TMainWindow::Exit() {
    const std::string question = logic_.ExitQuestion();
    if (!question.empty() && !AskOkCancel(question)) return;
    // Sends WM_DESTROY before it returns, so TearDown has run by then.
    DestroyWindow(window_);
}

void TMainWindow::TearDown() {
    // The failure is kept and shown only after the timers, the tray icon and the published handle
    // are gone, because the box dispatches messages while it is open.
    const std::string failure = logic_.TearDown();
    KillTimer(window_, kTrayTimerId);
    KillTimer(window_, kHoldTimerId);
    if (trayAdded_) Shell_NotifyIconW(NIM_DELETE, &tray_);
    trayAdded_ = false;
    MainWindow.store(0);
    ReportFailure(failure);
    for (HIMAGELIST list : {toolbarImages_, disabledImages_, rowImages_}) {
        if (list) ImageList_Destroy(list);
    }
    // Must stay after the report above: a message box opened with a quit message waiting would
    // close at once.
    PostQuitMessage(0);
}

void TMainWindow::ListenFailed() {
    const TListenFailurePrompt prompt = logic_.ListenFailed();
    // The buttons and status are brought up to date before the box opens, as the box holds this
    // method until it is answered.
    ShowServiceState();
    // Help opens the port page while the box stays; where another port is
    // offered, the box's first button takes it.
    const auto help = [this] {
        if (dialogs_.Help) dialogs_.Help(kPortHelpPage);
    };
    if (prompt.OffersSwitch) {
        // True means that the user took the offered port. Otherwise the service is left as it is,
        // and in either case the window is shown at the end.
        if (prompter_.OfferWithHelp(window_, prompt.Text, prompt.Caption, prompt.SwitchChoice,
                                    help)) {
            ReportFailure(logic_.SwitchPort(prompt.SwitchPort));
            ShowServiceState();
        }
    } else {
        prompter_.ErrorWithHelp(window_, prompt.Text, prompt.Caption, help);
    }
    Show();
}

// The shell puts the mouse message itself in lParam. A double click shows the window, and
// releasing the right button opens the menu, whose choice comes back as WM_COMMAND.
void TMainWindow::TrayMessage(LPARAM mouse) {
    if (mouse == WM_LBUTTONDBLCLK) {
        Show();
    } else if (mouse == WM_RBUTTONUP) {
        POINT at{};
        GetCursorPos(&at);
        SetForegroundWindow(window_);
        TrackPopupMenu(trayPopup_, TPM_LEFTALIGN | TPM_LEFTBUTTON, at.x, at.y, 0, window_, nullptr);
        // So that the menu closes when the user clicks elsewhere.
        PostMessageW(window_, WM_NULL, 0, 0);
    }
}

LRESULT TMainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    // Session messages carry this pointer as a key to find their row; it is not followed here. For
    // other messages the value means nothing and is not used.
    const void* session = reinterpret_cast<const void*>(wParam);
    switch (message) {
        case WM_CREATE:
            OnCreate();
            return 0;
        case WM_DESTROY:
            TearDown();
            return 0;
        case WM_SIZE: {
            Layout();
            RECT outer{};
            GetWindowRect(window_, &outer);
            // The last argument is true only in the normal state, so that a minimised or maximised
            // rectangle can be told apart from the window's ordinary place.
            logic_.RecordPlacement(outer.left, outer.top, outer.right - outer.left,
                                   outer.bottom - outer.top,
                                   wParam == SIZE_RESTORED && !IsIconic(window_));
            // Minimising sends the program to the tray.
            if (wParam == SIZE_MINIMIZED) ShowWindow(window_, SW_HIDE);
            return 0;
        }
        case WM_MOVE: {
            RECT outer{};
            GetWindowRect(window_, &outer);
            // WM_MOVE does not carry the window's state as WM_SIZE does, so the window itself is
            // asked.
            logic_.RecordPlacement(outer.left, outer.top, outer.right - outer.left,
                                   outer.bottom - outer.top,
                                   !IsIconic(window_) && !IsZoomed(window_));
            return 0;
        }
        case WM_CLOSE:
            // The default handling would destroy the window and so end the program. Hiding it
            // keeps the service and the tray icon going.
            ShowWindow(window_, SW_HIDE);
            return 0;
        case WM_ENDSESSION:
            // Nothing is stopped or saved when the Windows session ends. The question sent before
            // it, WM_QUERYENDSESSION, goes to the default handling, which agrees.
            return 0;
        case WM_NOTIFY:
            return Notify(reinterpret_cast<const NMHDR*>(lParam));
        case WM_HELP:
            if (dialogs_.Help) dialogs_.Help(kPortHelpPage);
            return 0;
        case WM_COMMAND:
            // The low word is the command id. Menu, toolbar and tray menu share their ids and so
            // end in the same method.
            Command(LOWORD(wParam));
            return 0;
        case WM_TIMER:
            if (wParam == kTrayTimerId) TrayTick();
            if (wParam == kHoldTimerId) ExpireRows();
            return 0;
        case kMsgTrayCallback:
            TrayMessage(lParam);
            return 0;
        case kMsgSecondCopy: {
            // The answer becomes the message's result, which is how a sender that waits for it
            // gets it.
            const LRESULT answer = logic_.AnswerSecondCopy();
            ShowServiceState();
            return answer;
        }
        case kMsgSessionAdded: {
            // logic_ adds the row first and names its index; an empty item is then inserted at
            // that place and filled by DrawRow. Inserting elsewhere would shift every later update
            // to a wrong row.
            const int index = logic_.AddRow(session, TextOf(lParam));
            if (list_ != nullptr) {
                LVITEMW item{};
                item.mask = LVIF_TEXT;
                item.iItem = index;
                item.pszText = const_cast<wchar_t*>(L"");
                SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
                DrawRow(index);
            }
            ShowActivity();
            return 0;
        }
        case kMsgSessionStatus: {
            const int index = logic_.UpdateRow(session, TextOf(lParam));
            // A negative index means that there is no row to change. It must not reach DrawRow,
            // which would turn it into a huge unsigned index.
            if (index >= 0) DrawRow(index);
            return 0;
        }
        case kMsgSessionFailed: {
            const int index = logic_.FailRow(session, TextOf(lParam));
            if (index >= 0) {
                DrawRow(index);
                FailureNotice(index);
            }
            return 0;
        }
        case kMsgSessionRemoved: {
            const int index = logic_.RemoveRow(session);
            if (index >= 0 && list_ != nullptr) SendMessageW(list_, LVM_DELETEITEM, index, 0);
            // Runs even when no item was deleted, so that a row kept for a while after its session
            // has its timer set.
            ExpireRows();
            ShowActivity();
            return 0;
        }
        case kMsgListenFailed:
            ListenFailed();
            return 0;
        default:
            return DefWindowProcW(window_, message, wParam, lParam);
    }
}

}  // namespace

bool CreateMainWindowWin32(TServiceControl& service, const TMainWindowDialogs& dialogs) {
    // Static, so the object outlives the window and gWindow stays valid for messages that come
    // after WM_DESTROY.
    static std::unique_ptr<TMainWindow> window;
    window = std::make_unique<TMainWindow>(service, dialogs);
    gWindow = window.get();
    return window->Create();
}

void ShowMainWindowWin32() {
    if (gWindow) gWindow->Show();
}

int RunMainWindowLoop() {
    MSG msg{};
    // GetMessageW gives 0 for the quit message and -1 for an error. Testing for more than 0 ends
    // the loop on both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
