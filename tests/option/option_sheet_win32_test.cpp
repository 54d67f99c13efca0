// The Windows Options sheet, About box, help and the tray program's message
// boxes, driven as a user would: a timer on the sheet's own thread finds the
// windows, types into the controls (WM_SETTEXT, WM_CHAR, BM_CLICK), turns
// pages (PSM_SETCURSEL) and presses the sheet's buttons (PSM_PRESSBUTTON). Each script has a
// deadline; past it the windows are closed and the test fails. The registry is read back with the
// system's own calls.
//
// With VAZIVOD_SHOT_DIR set, a script step asks for a screenshot by writing
// NAME.want (holding the window's title) there and waits, within its
// deadline, for NAME.png (tests/option/win32_sheet_shots.sh takes them).
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <wincred.h>
// clang-format on
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Option/Help.h"
#include "Option/OptionLogic.h"
#include "Option/OptionSheetWin32.h"
#include "Option/PrompterWin32.h"
#include "Option/Settings.h"
#include "Option/WideText.h"
#include "app/AboutBoxWin32.h"
#include "app/ListenFailure.h"
#include "app/MainFormLogic.h"
#include "platform/secret_store.h"
#include "resources/win32/OptionSheetIds.h"
#include "tests/app/FakeService.h"

namespace {

constexpr DWORD kScriptMilliseconds = 60000;
constexpr UINT kTickMilliseconds = 50;
const wchar_t* const kKey = L"Software\\Quorvin\\Larkpen\\PellamSetting";

// A step is tried at every tick until it returns true.
using Step = std::function<bool()>;

struct TScript {
    std::vector<Step> Steps;
    size_t Next = 0;
    DWORD Deadline = 0;
    bool Busy = false;
    bool TimedOut = false;
    std::string Failure;
};
TScript* script = nullptr;

void CloseEverything() {
    // Whatever is up on this thread: boxes first, then the sheet or dialog.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM) -> BOOL {
            if (IsWindowVisible(w)) PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
            return TRUE;
        },
        0);
}

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (script == nullptr || script->Busy) return;
    script->Busy = true;
    if (script->Next < script->Steps.size()) {
        if (GetTickCount() > script->Deadline) {
            if (!script->TimedOut)
                script->Failure = "step " + std::to_string(script->Next) + " timed out";
            script->TimedOut = true;
            CloseEverything();
        } else if (script->Steps[script->Next]()) {
            ++script->Next;
        }
    }
    script->Busy = false;
}

// Runs `open` (which shows a modal window and returns when it closes) while
// the steps run; false (with the reason) when a step did not come through.
::testing::AssertionResult RunScript(const std::function<void()>& open, std::vector<Step> steps) {
    TScript s;
    s.Steps = std::move(steps);
    s.Deadline = GetTickCount() + kScriptMilliseconds;
    script = &s;
    const UINT_PTR timer = SetTimer(nullptr, 0, kTickMilliseconds, Tick);
    open();
    KillTimer(nullptr, timer);
    script = nullptr;
    if (!s.Failure.empty()) return ::testing::AssertionFailure() << s.Failure;
    if (s.Next != s.Steps.size())
        return ::testing::AssertionFailure()
               << "closed after step " << s.Next << " of " << s.Steps.size();
    return ::testing::AssertionSuccess();
}

std::wstring W(const std::string& utf8) {
    return WideFromUtf8(utf8);
}

HWND Visible(const wchar_t* title) {
    HWND w = FindWindowW(L"#32770", title);
    return (w != nullptr && IsWindowVisible(w)) ? w : nullptr;
}

HWND Sheet() {
    return Visible(W(kOptionSheetCaption).c_str());
}

HWND CurrentPage() {
    return reinterpret_cast<HWND>(SendMessageW(Sheet(), PSM_GETCURRENTPAGEHWND, 0, 0));
}

int CurrentPageIndex() {
    return static_cast<int>(
        SendMessageW(Sheet(), PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(CurrentPage()), 0));
}

std::string ControlText(HWND dialog, int id) {
    wchar_t text[1024] = {};
    GetDlgItemTextW(dialog, id, text, 1024);
    return Utf8FromWide(text);
}

// Whether a button is wide enough for its label in its own font, and lies
// whole inside its dialog.
bool ButtonHoldsLabel(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    if (button == nullptr) return false;
    wchar_t label[256] = {};
    GetWindowTextW(button, label, 256);
    HDC dc = GetDC(button);
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
    RECT need{};
    DrawTextW(dc, label, -1, &need, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(button, dc);
    RECT place{}, client{};
    GetWindowRect(button, &place);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    GetClientRect(dialog, &client);
    return place.right - place.left >= need.right - need.left + 2 * GetSystemMetrics(SM_CXEDGE) &&
           place.left >= 0 && place.right <= client.right;
}

// Every step returns true when it is done.
Step WaitSheet() {
    return [] { return Sheet() != nullptr && CurrentPage() != nullptr; };
}
Step SelectPage(int index) {
    return [index] {
        SendMessageW(Sheet(), PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
        return CurrentPageIndex() == index;
    };
}
Step Type(int id, const std::string& text) {
    return [id, text] {
        const std::wstring wide = W(text);
        SendMessageW(GetDlgItem(CurrentPage(), id), WM_SETTEXT, 0,
                     reinterpret_cast<LPARAM>(wide.c_str()));
        return true;
    };
}
Step Click(int id) {
    return [id] {
        SendMessageW(GetDlgItem(CurrentPage(), id), BM_CLICK, 0, 0);
        return true;
    };
}
Step Press(int button) {
    return [button] {
        PostMessageW(Sheet(), PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0);
        return true;
    };
}
Step Check(const std::function<void()>& check) {
    return [check] {
        check();
        return true;
    };
}

// The screenshot NAME of the window titled `title`, when shots are asked for.
Step Shot(const std::string& name, const std::string& title) {
    return [name, title, asked = false]() mutable {
        const char* dir = std::getenv("VAZIVOD_SHOT_DIR");
        if (dir == nullptr || *dir == '\0') return true;
        const std::filesystem::path folder(dir);
        if (!asked) {
            std::filesystem::remove(folder / (name + ".png"));  // an old one would not do
            std::ofstream(folder / (name + ".want.tmp")) << title;
            std::filesystem::rename(folder / (name + ".want.tmp"), folder / (name + ".want"));
            asked = true;
        }
        return std::filesystem::exists(folder / (name + ".png"));
    };
}

// The registry, read with the system's calls.
DWORD RegDword(const wchar_t* name) {
    DWORD value = 0xDEADBEEF, size = sizeof value;
    RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
}
std::string RegText(const wchar_t* name) {
    wchar_t text[1024] = {};
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_SZ, nullptr, text, &size) != 0)
        return "<none>";
    return Utf8FromWide(text);
}
// The name of a value of the key whose data holds `needle`, or "".
std::string RegistryTextWith(const std::string& needle) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != 0) return "<no key>";
    std::string found;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        BYTE data[4096];
        DWORD nameSize = 256, dataSize = sizeof data;
        if (RegEnumValueW(key, i, name, &nameSize, nullptr, nullptr, data, &dataSize) != 0) break;
        const std::wstring text(reinterpret_cast<const wchar_t*>(data), dataSize / sizeof(wchar_t));
        if (Utf8FromWide(text).find(needle) != std::string::npos) found = Utf8FromWide(name);
    }
    RegCloseKey(key);
    return found;
}
bool RegHas(const wchar_t* name) {
    return RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == 0;
}

class Win32SheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
        THttpServerSetting s = DefaultSettings();
        s.HttpServer = "http://127.0.0.1:8080/svcs/hotmail/httpmail.asp";
        s.POP3Port = 1110;
        s.ProxyServer = "old-proxy";
        s.ProxyPort = 3128;
        s.CheckUnreadOnly = true;
        StoreSettings(s);
        SaveSettings();
        // What the sheet shows comes from the registry.
        StoreSettings(DefaultSettings());
        LoadSettings();
        SetHelpStarter([this](const std::vector<std::string>& c) { started_.push_back(c); });
    }
    void TearDown() override {
        SetHelpStarter({});
        RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    }

    std::vector<std::vector<std::string>> started_;
};

TEST_F(Win32SheetTest, PagesShowTheRegistryAndOkWritesIt) {
    // OK takes a trusted CA file that holds a PEM certificate.
    std::filesystem::create_directories("C:\\certs");
    std::ofstream("C:\\certs\\private-ca.pem")
        << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    bool result = false;
    ASSERT_TRUE(RunScript(
        [&] { result = ShowOptionsWin32(nullptr, 0); },
        {WaitSheet(),
         Check([] {
             EXPECT_EQ(CurrentPageIndex(), 0);
             EXPECT_EQ(ControlText(CurrentPage(), IDC_POP3_PORT), "1110");
             EXPECT_EQ(ControlText(CurrentPage(), IDC_PORT_GROUP), "&POP3 端口");
             EXPECT_EQ(ControlText(CurrentPage(), IDC_ALLOW_REMOTE), "允许其他计算机连接");
             // A fresh record's SMTP port: 25.
             EXPECT_EQ(ControlText(CurrentPage(), IDC_SMTP_PORT), "25");
             EXPECT_EQ(ControlText(CurrentPage(), IDC_SMTP_PORT_GROUP), "&SMTP 端口 (发送邮件)");
             EXPECT_EQ(ControlText(CurrentPage(), IDC_SMTP_PORT_RANGE),
                       option_text::kSmtpPortRange);
         }),
         Shot("options-port", kOptionSheetCaption),
         Type(IDC_POP3_PORT, "2110"),
         Type(IDC_SMTP_PORT, "2525"),
         Click(IDC_ALLOW_REMOTE),
         SelectPage(1),
         Check([] {
             HWND page = CurrentPage();
             EXPECT_EQ(ControlText(page, IDC_HTTP_SERVER),
                       "http://127.0.0.1:8080/svcs/hotmail/httpmail.asp");
             EXPECT_EQ(ControlText(page, IDC_PROXY_HOST), "old-proxy");
             EXPECT_EQ(ControlText(page, IDC_PROXY_PORT), "3128");
             EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_PROXY_PORT)));
             EXPECT_EQ(GetFocus(), GetDlgItem(page, IDC_HTTP_SERVER));
         }),
         Click(IDC_USE_PROXY),
         Check([] {
             EXPECT_TRUE(IsWindowEnabled(GetDlgItem(CurrentPage(), IDC_PROXY_PORT)));
             EXPECT_TRUE(IsWindowEnabled(GetDlgItem(CurrentPage(), IDC_PROXY_USER)));
         }),
         Type(IDC_PROXY_HOST, "proxy.local"),
         Type(IDC_PROXY_PORT, "8080"),
         Type(IDC_PROXY_USER, "office"),
         Type(IDC_PROXY_PASSWORD, "s3cret pw"),
         Type(IDC_TRUSTED_CA, "C:\\certs\\private-ca.pem"),
         Shot("options-server", kOptionSheetCaption),
         Click(IDC_DEFAULT_SERVER),
         Check([] { EXPECT_EQ(ControlText(CurrentPage(), IDC_HTTP_SERVER), kDefaultHttpServer); }),
         SelectPage(2),
         Check([] {
             EXPECT_EQ(IsDlgButtonChecked(CurrentPage(), IDC_UNREAD_ONLY), UINT{BST_CHECKED});
             EXPECT_EQ(ControlText(CurrentPage(), IDC_AUTO_START), "系统启动时自动运行(&A)");
         }),
         Shot("options-other", kOptionSheetCaption),
         Click(IDC_UNREAD_ONLY),
         Press(PSBTN_OK)}));
    EXPECT_TRUE(result);
    EXPECT_EQ(RegDword(L"POP3Port"), 2110u);
    EXPECT_EQ(RegDword(L"SMTPPort"), 2525u);
    EXPECT_EQ(RegDword(L"AllowRemote"), 1u);
    EXPECT_EQ(RegText(L"HttpServer"), kDefaultHttpServer);
    EXPECT_EQ(RegDword(L"UseProxy"), 1u);
    EXPECT_EQ(RegText(L"ProxyServer"), "proxy.local");
    EXPECT_EQ(RegDword(L"ProxyPort"), 8080u);
    EXPECT_EQ(RegText(L"ProxyUser"), "office");
    EXPECT_EQ(RegText(L"TrustedCAFile"), "C:\\certs\\private-ca.pem");
    EXPECT_EQ(RegDword(L"CheckUnreadOnly"), 0u);
    EXPECT_FALSE(RegHas(L"ProxyPassword"));
    // The password lives in memory (and the Credential Manager), never in
    // the registry.
    EXPECT_EQ(CurrentSettings()->ProxyPassword, "s3cret pw");
    EXPECT_EQ(RegistryTextWith("s3cret"), "");
    EXPECT_FALSE(OptionSheetOpen());
}

struct BadValueCase {
    const char* name;
    int page;
    int control;
    const char* text;
    const char* warning = kPortWarningText;
};

void PrintTo(const BadValueCase& c, std::ostream* os) {
    *os << c.name;
}

class Win32BadValueTest : public Win32SheetTest,
                          public ::testing::WithParamInterface<BadValueCase> {};

TEST_P(Win32BadValueTest, WarnsAndKeepsTheSheetOnThePage) {
    const BadValueCase& c = GetParam();
    std::string boxText;
    bool result = true;
    const bool shoot = c.page == kServerPageIndex && std::string(c.text).empty();
    const bool shootSmtp = c.control == IDC_SMTP_PORT && std::string(c.text) == "smtp";
    ASSERT_TRUE(RunScript(
        [&] { result = ShowOptionsWin32(nullptr, 0); },
        {WaitSheet(), SelectPage(c.page),
         c.page == kServerPageIndex ? Click(IDC_USE_PROXY) : Check([] {}), Type(c.control, c.text),
         // OK from the other end of the sheet: the refusing page comes forward.
         SelectPage(c.page == kPortPageIndex ? 2 : 0), Press(PSBTN_OK),
         [] { return Visible(W(kPortWarningCaption).c_str()) != nullptr; },
         shoot       ? Shot("options-warning", kPortWarningCaption)
         : shootSmtp ? Shot("options-smtp-warning", kPortWarningCaption)
                     : Check([] {}),
         [&] {
             HWND box = Visible(W(kPortWarningCaption).c_str());
             boxText = ControlText(box, 0xFFFF);
             PostMessageW(box, WM_COMMAND, IDOK, 0);
             return true;
         },
         [] { return Visible(W(kPortWarningCaption).c_str()) == nullptr; },
         [&] {
             return CurrentPageIndex() == c.page &&
                    GetFocus() == GetDlgItem(CurrentPage(), c.control);
         },
         Press(PSBTN_CANCEL)}));
    EXPECT_EQ(boxText, c.warning);
    EXPECT_FALSE(result);
    // Nothing reached the registry, not even what the pages before wrote.
    EXPECT_EQ(RegDword(L"POP3Port"), 1110u);
    EXPECT_EQ(RegDword(L"SMTPPort"), 25u);
    EXPECT_EQ(RegDword(L"UseProxy"), 0u);
    EXPECT_EQ(CurrentSettings()->POP3Port, 1110);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Win32BadValueTest,
    ::testing::Values(BadValueCase{"Port0", kPortPageIndex, IDC_POP3_PORT, "0"},
                      BadValueCase{"Port65536", kPortPageIndex, IDC_POP3_PORT, "65536"},
                      BadValueCase{"PortLetters", kPortPageIndex, IDC_POP3_PORT, "pop"},
                      BadValueCase{"SmtpPort65536", kPortPageIndex, IDC_SMTP_PORT, "65536",
                                   kSmtpPortWarningText},
                      BadValueCase{"SmtpPortLetters", kPortPageIndex, IDC_SMTP_PORT, "smtp",
                                   kSmtpPortWarningText},
                      BadValueCase{"ProxyPortEmpty", kServerPageIndex, IDC_PROXY_PORT, ""},
                      BadValueCase{"ProxyPortNegative", kServerPageIndex, IDC_PROXY_PORT, "-80"}),
    [](const ::testing::TestParamInfo<BadValueCase>& info) { return info.param.name; });

TEST_F(Win32SheetTest, CancelWritesNothing) {
    bool result = true;
    ASSERT_TRUE(RunScript(
        [&] { result = ShowOptionsWin32(nullptr, 2); },
        {WaitSheet(), Check([] { EXPECT_EQ(CurrentPageIndex(), 2); }), Click(IDC_AUTO_START),
         SelectPage(0), Type(IDC_POP3_PORT, "995"), Press(PSBTN_CANCEL)}));
    EXPECT_FALSE(result);
    EXPECT_EQ(RegDword(L"POP3Port"), 1110u);
    EXPECT_EQ(RegDword(L"AutoStart"), 0u);
    EXPECT_EQ(CurrentSettings()->POP3Port, 1110);
}

TEST_F(Win32SheetTest, OneSheetAtATime) {
    bool second = true;
    ASSERT_TRUE(RunScript(
        [] { ShowOptionsWin32(nullptr, 0); },
        {WaitSheet(), Check([&] { second = ShowOptionsWin32(nullptr, 0); }), Press(PSBTN_CANCEL)}));
    EXPECT_FALSE(second);
}

TEST_F(Win32SheetTest, HelpOpensThePageOfThePageShowing) {
    ASSERT_TRUE(RunScript(
        [] { ShowOptionsWin32(nullptr, 0); },
        {WaitSheet(), Press(PSBTN_HELP), [this] { return started_.size() == 1; }, SelectPage(1),
         Press(PSBTN_HELP), [this] { return started_.size() == 2; }, SelectPage(2),
         Press(PSBTN_HELP), [this] { return started_.size() == 3; }, Press(PSBTN_CANCEL)}));
    const char* const pages[] = {"02_PortSetup.htm", "03_OtherSetup.htm", "03_OtherSetup.htm"};
    ASSERT_EQ(started_.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(started_[i].size(), 2u);
        EXPECT_EQ(started_[i][0], kShellOpenVerb);
        EXPECT_TRUE(started_[i][1].ends_with(std::string("\\help\\") + pages[i])) << started_[i][1];
    }
}

TEST_F(Win32SheetTest, HelpShowsTheIndexForNoPage) {
    ShowHelp("");
    ShowHelp("::/no_such_page.htm");
    ASSERT_EQ(started_.size(), 2u);
    for (const auto& c : started_) EXPECT_TRUE(c[1].ends_with("\\help\\index.htm")) << c[1];
}

TEST_F(Win32SheetTest, HelpWithoutItsFolderSaysWhereItShouldBe) {
    const std::filesystem::path exe = std::filesystem::path(HelpExecutablePath());
    const std::filesystem::path folder = exe.parent_path() / "help";
    const std::filesystem::path away = exe.parent_path() / "help.away";
    std::filesystem::rename(folder, away);
    struct TPutBack {
        std::filesystem::path From, To;
        ~TPutBack() { std::filesystem::rename(From, To); }
    } putBack{away, folder};
    const std::string caption = "Larkpen-Vazivod Ovida 帮助";
    std::string text;
    ASSERT_TRUE(RunScript(
        [] { ShowHelp(kPortHelpPage); },
        {[&] { return Visible(W(caption).c_str()) != nullptr; }, Shot("help-missing", caption),
         [&] {
             HWND box = Visible(W(caption).c_str());
             text = ControlText(box, 0xFFFF);
             PostMessageW(box, WM_COMMAND, IDOK, 0);
             return true;
         }}));
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(text.starts_with(kHelpMissingText)) << text;
    EXPECT_NE(text.find("\\help"), std::string::npos) << text;
}

TEST(Win32AboutTest, ShowsTheProgramAndClosesOnOkEscapeOrTheCloseBox) {
    const struct {
        const char* name;
        UINT message;
        WPARAM wParam;
    } ways[] = {{"about", WM_COMMAND, IDOK},
                {"escape", WM_COMMAND, IDCANCEL},
                {"close box", WM_SYSCOMMAND, SC_CLOSE}};
    for (const auto& way : ways) {
        std::string name, version, line;
        HWND focus = nullptr, ok = nullptr;
        ASSERT_TRUE(RunScript(
            [] { ShowAboutWin32(nullptr); },
            {[] { return Visible(W(kAboutCaption).c_str()) != nullptr; },
             // one picture is enough
             std::string(way.name) == "about" ? Shot("about", kAboutCaption) : Check([] {}),
             [&] {
                 HWND about = Visible(W(kAboutCaption).c_str());
                 name = ControlText(about, IDC_ABOUT_NAME);
                 version = ControlText(about, IDC_ABOUT_VERSION);
                 line = ControlText(about, IDC_ABOUT_LINE);
                 focus = GetFocus();
                 ok = GetDlgItem(about, IDOK);
                 PostMessageW(about, way.message, way.wParam, 0);
                 return true;
             }}))
            << way.name;
        EXPECT_EQ(Visible(W(kAboutCaption).c_str()), nullptr) << way.name;
        EXPECT_EQ(focus, ok) << way.name;
        EXPECT_EQ(name, "Larkpen-Vazivod Ovida");
        EXPECT_EQ(version, "版本 1.0");
        EXPECT_EQ(line, kAboutLine);
    }
}

// ---- the tray program's message boxes

// A button of the window titled `title`, pressed by its id as a click does.
Step PressButton(const std::string& title, int id) {
    return [title, id] {
        HWND button = GetDlgItem(Visible(W(title).c_str()), id);
        if (button == nullptr) return false;
        PostMessageW(button, BM_CLICK, 0, 0);
        return true;
    };
}
Step WaitShown(const std::string& title) {
    return [title] { return Visible(W(title).c_str()) != nullptr; };
}

struct ListenBoxCase {
    const char* name;
    int32_t error;
    int32_t port;
    int press;          // the button that ends the box
    bool expectOffer;   // the box offers the unprivileged port
    bool expectResult;  // what the offer returns
    const char* shot;   // screenshot name, or nullptr
};

void PrintTo(const ListenBoxCase& c, std::ostream* os) {
    *os << c.name;
}

class Win32ListenBoxTest : public ::testing::TestWithParam<ListenBoxCase> {};

// The box the tray program shows when its service cannot listen, made by the
// program's own logic from the service's error, shown as the Windows window
// shows it.
TEST_P(Win32ListenBoxTest, NamesItsButtonsAndHelpKeepsTheBox) {
    const ListenBoxCase& c = GetParam();
    TFakeService service;
    service.Error = c.error;
    service.Port = c.port;
    TMainFormLogic logic(service);
    const TListenFailurePrompt prompt = logic.ListenFailed();
    ASSERT_EQ(prompt.OffersSwitch, c.expectOffer);
    const std::string first = c.expectOffer ? TraySwitchPortButtonText() : option_text::kOk;
    ASSERT_FALSE(first.empty());

    TWin32Prompter prompter;
    int helps = 0;
    bool result = !c.expectResult;
    std::string text, firstLabel, cancelLabel, helpLabel;
    bool stayedForHelp = false, labelsFit = true;
    const std::string& caption = prompt.Caption;
    ASSERT_TRUE(RunScript(
        [&] {
            const auto help = [&] { ++helps; };
            if (prompt.OffersSwitch)
                result = prompter.OfferWithHelp(nullptr, prompt.Text, caption, prompt.SwitchChoice,
                                                help);
            else
                prompter.ErrorWithHelp(nullptr, prompt.Text, caption, help);
        },
        {WaitShown(caption),
         [&] {
             HWND box = Visible(W(caption).c_str());
             text = ControlText(box, 0xFFFF);
             firstLabel = ControlText(box, IDOK);
             cancelLabel = ControlText(box, IDCANCEL);
             helpLabel = ControlText(box, IDHELP);
             for (int id : {IDOK, IDCANCEL, IDHELP}) {
                 if (GetDlgItem(box, id) != nullptr && IsWindowVisible(GetDlgItem(box, id)))
                     labelsFit = labelsFit && ButtonHoldsLabel(box, id);
             }
             return true;
         },
         c.shot != nullptr ? Shot(c.shot, caption) : Check([] {}), PressButton(caption, IDHELP),
         [&] { return helps == 1; },
         Check([&] { stayedForHelp = Visible(W(caption).c_str()) != nullptr; }),
         // the box's end ends the script
         PressButton(caption, c.press)}));
    EXPECT_EQ(Visible(W(caption).c_str()), nullptr);
    EXPECT_EQ(text, prompt.Text);
    EXPECT_EQ(firstLabel, first);
    EXPECT_TRUE(labelsFit) << "a button is narrower than its label";
    if (c.expectOffer) {
        EXPECT_EQ(cancelLabel, option_text::kCancel);
        EXPECT_EQ(result, c.expectResult);
    }
    EXPECT_EQ(helpLabel, option_text::kHelp);
    EXPECT_TRUE(stayedForHelp);
    EXPECT_EQ(helps, 1);
}

INSTANTIATE_TEST_SUITE_P(Prompts, Win32ListenBoxTest,
                         ::testing::Values(ListenBoxCase{"PrivilegedPortTakesTheOffer", 10013, 110,
                                                         IDOK, true, true, "prompt-port-privilege"},
                                           ListenBoxCase{"PrivilegedPortCancelled", 10013, 110,
                                                         IDCANCEL, true, false, nullptr},
                                           ListenBoxCase{"PortTakenOnlyOk", 10048, 1110, IDOK,
                                                         false, false, "prompt-port-in-use"}),
                         [](const ::testing::TestParamInfo<ListenBoxCase>& info) {
                             return info.param.name;
                         });

// The Windows boxes, with what the password box answered noted.
class TNotingPrompter : public TWin32Prompter {
  public:
    bool AskPassword(void* owner, const std::string& text, const std::string& caption,
                     std::string& password) override {
        ++Asked;
        Result = TWin32Prompter::AskPassword(owner, text, caption, password);
        Returned = password;
        return Result;
    }
    int Asked = 0;
    bool Result = false;
    std::string Returned;
};

struct PasswordCase {
    const char* name;
    const wchar_t* typed;
    int press;
    bool expectResult;
    const char* shot;
};

void PrintTo(const PasswordCase& c, std::ostream* os) {
    *os << c.name;
}

class Win32PasswordBoxTest : public ::testing::TestWithParam<PasswordCase> {
  protected:
    static constexpr const char* kHost = "proxy.local";
    static constexpr int32_t kPort = 8080;
    static constexpr const char* kUser = "office";

    void SetUp() override {
        ForgetStored();
        THttpServerSetting s = DefaultSettings();
        s.UseProxy = true;
        s.ProxyServer = kHost;
        s.ProxyPort = kPort;
        s.ProxyUser = kUser;
        StoreSettings(s);
    }
    void TearDown() override {
        ForgetStored();
        StoreSettings(DefaultSettings());
    }
    // What the Credential Manager keeps of the password from an earlier run
    // would keep the box from showing.
    static void ForgetStored() {
        const std::string target =
            "Vazivod Ovida/" + plat::SecretStore::ProxyKey(kHost, kPort, kUser);
        CredDeleteA(target.c_str(), CRED_TYPE_GENERIC, 0);
    }
};

// The proxy's password asked at the program's start: typed into the box (not
// shown), OK returns it and keeps it; Cancel returns false and leaves it unset.
TEST_P(Win32PasswordBoxTest, AtStartTypedTextComesBackOnOkOnly) {
    const PasswordCase& c = GetParam();
    const std::string typed = Utf8FromWide(c.typed);
    TNotingPrompter prompter;
    std::string text, okLabel, cancelLabel, shown;
    bool masked = false, focused = false;
    const std::string caption = kMainWindowTitle;
    ASSERT_TRUE(RunScript(
        [&] { TakeProxyPasswordAtStart(prompter); },
        {WaitShown(caption),
         [&] {
             HWND box = Visible(W(caption).c_str());
             HWND edit = GetDlgItem(box, IDC_PASSWORD_EDIT);
             text = ControlText(box, IDC_PASSWORD_TEXT);
             okLabel = ControlText(box, IDOK);
             cancelLabel = ControlText(box, IDCANCEL);
             masked = (GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD) != 0;
             focused = GetFocus() == edit;
             // Typed as the keyboard types: one character at a time.
             for (const wchar_t* p = c.typed; *p != L'\0'; ++p) SendMessageW(edit, WM_CHAR, *p, 1);
             shown = ControlText(box, IDC_PASSWORD_EDIT);
             return true;
         },
         c.shot != nullptr ? Shot(c.shot, caption) : Check([] {}), PressButton(caption, c.press)}));
    EXPECT_EQ(Visible(W(caption).c_str()), nullptr);
    EXPECT_EQ(prompter.Asked, 1);
    EXPECT_NE(text.find(std::string(kHost) + ":" + std::to_string(kPort)), std::string::npos)
        << text;
    EXPECT_NE(text.find(kUser), std::string::npos) << text;
    EXPECT_EQ(okLabel, option_text::kOk);
    EXPECT_EQ(cancelLabel, option_text::kCancel);
    EXPECT_TRUE(masked);
    EXPECT_TRUE(focused);
    EXPECT_EQ(shown, typed);
    EXPECT_EQ(prompter.Result, c.expectResult);
    EXPECT_EQ(prompter.Returned, c.expectResult ? typed : std::string());
    EXPECT_EQ(CurrentSettings()->ProxyPassword, c.expectResult ? typed : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Win32PasswordBoxTest,
    ::testing::Values(PasswordCase{"Ok", L"s3cret \u5bc6\u7801", IDOK, true,
                                   "prompt-proxy-password"},
                      PasswordCase{"Cancel", L"typed then cancelled", IDCANCEL, false, nullptr}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
