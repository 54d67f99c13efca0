/*
 * Runs the Options dialog as a modal property sheet whose pages share one TSheetState on the stack
 * of ShowOptionsWin32. A page fills its controls when it is created, and on OK reads them back and
 * has ApplyPage judge them against a copy of the settings. A refusal keeps the sheet open and
 * sends the focus to the offending edit. The copy replaces the current settings, and is then
 * saved, only if every page that was created has accepted.
 */
#include "Option/OptionSheetWin32.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <array>
#include <exception>

#include "Option/OptionLogic.h"
#include "Option/PrompterWin32.h"
#include "Option/WideText.h"
#include "resources/win32/OptionSheetIds.h"

namespace {

using namespace option_text;

// Posted to a page that refused: the focus goes to the offending edit once
// the sheet has brought the page forward.
constexpr UINT kFocusControlMessage = WM_APP + 1;

struct TSheetState;

// Lets one PageProc serve all pages: the pointer travels in the page's lParam and is then kept in
// the window's GWLP_USERDATA.
struct TPageContext {
    TSheetState* Sheet = nullptr;
    int Index = 0;
};

// The page contexts point back into this object, so it must stay at one address until
// PropertySheetW returns.
struct TSheetState {
    THttpServerSetting Record;  // what OK stores; Cancel drops it
    // Filled by ReadFields, one page at a time; the part of a page that was never opened keeps its
    // initial values.
    TOptionFields Fields;
    TWin32Prompter Prompter;
    std::array<TPageContext, kOptionPageCount> Pages{};
    // Pages whose dialog exists. The others get no PSN_APPLY, so they must not count as refusing.
    std::array<bool, kOptionPageCount> Created{};
    // The verdicts of the current round of OK, cleared by the first created page in Apply.
    std::array<bool, kOptionPageCount> Accepted{};
};

struct TControlText {
    int Id;
    const char* Text;
};

// In these tables the texts are UTF-8 and replace whatever the dialog template holds as soon as
// the page is shown.
constexpr TControlText kPortTexts[] = {
    {IDC_PORT_NOTE, kPortNote},
    {IDC_PORT_GROUP, kPortGroup},
    {IDC_PORT_RANGE, kPortRange},
    {IDC_ALLOW_REMOTE, kAllowRemote},
    {IDC_SMTP_PORT_GROUP, kSmtpPortGroup},
    {IDC_SMTP_PORT_RANGE, kSmtpPortRange},
};
constexpr TControlText kServerTexts[] = {
    {IDC_SERVER_GROUP, kServerGroup},
    {IDC_DEFAULT_SERVER, kDefaultServer},
    {IDC_TRUSTED_CA_LABEL, kTrustedCAFile},
    {IDC_USE_PROXY, kUseProxy},
    {IDC_PROXY_GROUP, kProxyGroup},
    {IDC_PROXY_HOST_LABEL, kProxyHost},
    {IDC_PROXY_PORT_LABEL, kProxyPort},
    {IDC_PROXY_USER_LABEL, kProxyUser},
    {IDC_PROXY_PASSWORD_LABEL, kProxyPassword},
};
constexpr TControlText kOtherTexts[] = {
    {IDC_OTHER_GROUP, kOtherGroup},
    {IDC_UNREAD_ONLY, kUnreadOnly},
    {IDC_AUTO_START, kAutoStart},
};

// Enabled exactly while "use a proxy" is checked.
constexpr int kProxyControls[] = {
    IDC_PROXY_GROUP,      IDC_PROXY_HOST_LABEL,     IDC_PROXY_HOST,
    IDC_PROXY_PORT_LABEL, IDC_PROXY_PORT,           IDC_PROXY_USER_LABEL,
    IDC_PROXY_USER,       IDC_PROXY_PASSWORD_LABEL, IDC_PROXY_PASSWORD,
};

template <size_t N>
void SetTexts(HWND page, const TControlText (&texts)[N]) {
    for (const TControlText& t : texts) SetDlgItemTextW(page, t.Id, WideFromUtf8(t.Text).c_str());
}

void SetText(HWND page, int id, const std::string& text) {
    SetDlgItemTextW(page, id, WideFromUtf8(text).c_str());
}

// The reported length leaves out the terminator and may exceed the real one, so the buffer gets
// one more and is then cut to what was copied. For "1110" the length is 4, the buffer 5, and the
// result 4 characters; an empty edit gives an empty string.
std::string Text(HWND page, int id) {
    HWND control = GetDlgItem(page, id);
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return Utf8FromWide(text);
}

void SetChecked(HWND page, int id, bool checked) {
    CheckDlgButton(page, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool Checked(HWND page, int id) {
    return IsDlgButtonChecked(page, id) == BST_CHECKED;
}

void EnableProxyControls(HWND page, bool enabled) {
    for (int id : kProxyControls) EnableWindow(GetDlgItem(page, id), enabled ? TRUE : FALSE);
}

// Runs once for each page, from WM_INITDIALOG.
void ShowFields(HWND page, int index, const TOptionFields& f) {
    switch (index) {
        case kPortPageIndex:
            SetTexts(page, kPortTexts);
            SetText(page, IDC_POP3_PORT, f.Port.Port);
            SetChecked(page, IDC_ALLOW_REMOTE, f.Port.AllowRemote);
            SetText(page, IDC_SMTP_PORT, f.Port.SMTPPort);
            break;
        case kServerPageIndex:
            SetTexts(page, kServerTexts);
            // Limits only what the user types or pastes; a longer stored URL set by the next line
            // is not cut.
            SendDlgItemMessageW(page, IDC_HTTP_SERVER, EM_LIMITTEXT, kMaxUrlChars, 0);
            SetText(page, IDC_HTTP_SERVER, f.Server.Server);
            SetText(page, IDC_TRUSTED_CA, f.Server.TrustedCAFile);
            SetChecked(page, IDC_USE_PROXY, f.Server.UseProxy);
            // CheckDlgButton sends no BN_CLICKED, so the proxy controls must be brought in line
            // with the box by hand.
            EnableProxyControls(page, f.Server.UseProxy);
            SetText(page, IDC_PROXY_HOST, f.Server.ProxyHost);
            SetText(page, IDC_PROXY_PORT, f.Server.ProxyPort);
            SetText(page, IDC_PROXY_USER, f.Server.ProxyUser);
            SetText(page, IDC_PROXY_PASSWORD, f.Server.ProxyPassword);
            SetFocus(GetDlgItem(page, IDC_HTTP_SERVER));
            break;
        case kOtherPageIndex:
            SetTexts(page, kOtherTexts);
            SetChecked(page, IDC_UNREAD_ONLY, f.Other.CheckUnreadOnly);
            SetChecked(page, IDC_AUTO_START, f.Other.AutoStart);
            break;
    }
}

// Disabled controls are read like the others, so the proxy entries reach the fields even while the
// proxy is unchecked.
void ReadFields(HWND page, int index, TOptionFields& f) {
    switch (index) {
        case kPortPageIndex:
            f.Port.Port = Text(page, IDC_POP3_PORT);
            f.Port.AllowRemote = Checked(page, IDC_ALLOW_REMOTE);
            f.Port.SMTPPort = Text(page, IDC_SMTP_PORT);
            break;
        case kServerPageIndex:
            f.Server.Server = Text(page, IDC_HTTP_SERVER);
            f.Server.TrustedCAFile = Text(page, IDC_TRUSTED_CA);
            f.Server.UseProxy = Checked(page, IDC_USE_PROXY);
            f.Server.ProxyHost = Text(page, IDC_PROXY_HOST);
            f.Server.ProxyPort = Text(page, IDC_PROXY_PORT);
            f.Server.ProxyUser = Text(page, IDC_PROXY_USER);
            f.Server.ProxyPassword = Text(page, IDC_PROXY_PASSWORD);
            break;
        case kOtherPageIndex:
            f.Other.CheckUnreadOnly = Checked(page, IDC_UNREAD_ONLY);
            f.Other.AutoStart = Checked(page, IDC_AUTO_START);
            // This page has no control for the language, so the present setting is carried over
            // instead of the field's initial value.
            f.Other.Language = CurrentSettings()->Language;
            break;
    }
}

int ControlId(TOptionControl control) {
    switch (control) {
        case TOptionControl::Port:
            return IDC_POP3_PORT;
        case TOptionControl::ProxyPort:
            return IDC_PROXY_PORT;
        case TOptionControl::TrustedCAFile:
            return IDC_TRUSTED_CA;
        case TOptionControl::SMTPPort:
            return IDC_SMTP_PORT;
        case TOptionControl::None:
            break;
    }
    // Stands for no control: the focus message changes nothing when GetDlgItem finds none with
    // this id.
    return 0;
}

// OK: the pages that exist get PSN_APPLY in page order; a new round starts
// at the first of them.
LRESULT Apply(HWND page, TPageContext& context) {
    TSheetState& sheet = *context.Sheet;
    // If only the second and third pages were opened, Created is {false, true, true} and first
    // becomes 1, so the second page starts the round.
    int first = 0;
    while (first < kOptionPageCount && !sheet.Created[static_cast<size_t>(first)]) ++first;
    // After a refusal the user may edit any page, so a page that accepted earlier has to accept
    // again.
    if (context.Index == first) sheet.Accepted = {};
    ReadFields(page, context.Index, sheet.Fields);
    // ApplyPage gets the sheet's own copy of the record, so pages accepted before a Cancel leave
    // the current settings alone.
    const TPageVerdict verdict =
        ApplyPage(context.Index, sheet.Fields, sheet.Record, sheet.Prompter);
    if (verdict.Accepted) {
        sheet.Accepted[static_cast<size_t>(context.Index)] = true;
        return PSNRET_NOERROR;
    }
    PostMessageW(page, kFocusControlMessage, static_cast<WPARAM>(ControlId(verdict.Focus)), 0);
    // PSNRET_INVALID brings this page forward (NOCHANGEPAGE would stay on
    // the page that was showing).
    return PSNRET_INVALID;
}

// The context is null until WM_INITDIALOG stores it, and dialogs receive some messages before
// that, hence the null checks. TRUE means handled; FALSE leaves the message to the dialog manager.
INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* context = reinterpret_cast<TPageContext*>(GetWindowLongPtrW(page, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            // A page is made when it is first shown, and takes its fields then.
            const auto* description = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
            context = reinterpret_cast<TPageContext*>(description->lParam);
            SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(context));
            context->Sheet->Created[static_cast<size_t>(context->Index)] = true;
            // Taken from the current settings, not from the sheet's fields: a page first opened
            // after a refused OK still starts from what is stored.
            ShowFields(page, context->Index, FieldsFrom(*CurrentSettings()));
            // The server page puts the focus on its URL itself.
            return context->Index == kServerPageIndex ? FALSE : TRUE;
        }
        case WM_COMMAND:
            if (context == nullptr || context->Index != kServerPageIndex) break;
            if (LOWORD(wParam) == IDC_USE_PROXY && HIWORD(wParam) == BN_CLICKED) {
                EnableProxyControls(page, Checked(page, IDC_USE_PROXY));
                return TRUE;
            }
            if (LOWORD(wParam) == IDC_DEFAULT_SERVER && HIWORD(wParam) == BN_CLICKED) {
                // Changes only the edit; the default reaches the settings through OK like a typed
                // URL.
                SetText(page, IDC_HTTP_SERVER, kDefaultHttpServer);
                return TRUE;
            }
            break;
        case WM_NOTIFY: {
            if (context == nullptr) break;
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->code == PSN_APPLY) {
                // A dialog procedure's own return value only says that the message was handled.
                // The sheet reads the PSNRET answer from DWLP_MSGRESULT.
                SetWindowLongPtrW(page, DWLP_MSGRESULT, Apply(page, *context));
                return TRUE;
            }
            // The sheet's Help button arrives here, F1 as WM_HELP below; both open the help for
            // the page concerned.
            if (header->code == PSN_HELP) {
                ShowHelp(HelpPageFor(context->Index));
                return TRUE;
            }
            break;
        }
        case WM_HELP:
            if (context == nullptr) break;
            ShowHelp(HelpPageFor(context->Index));
            return TRUE;
        case kFocusControlMessage:
            if (HWND edit = GetDlgItem(page, static_cast<int>(wParam))) {
                SetFocus(edit);
                // Selects the whole text, so that typing replaces the refused value.
                SendMessageW(edit, EM_SETSEL, 0, -1);
            }
            return TRUE;
    }
    return FALSE;
}

// The sheet's buttons speak the program's language, whatever the system's.
int CALLBACK SheetCallback(HWND sheet, UINT message, LPARAM) {
    // Sent once the sheet's window exists; before that there are no buttons to rename.
    if (message == PSCB_INITIALIZED) {
        SetDlgItemTextW(sheet, IDOK, WideFromUtf8(kOk).c_str());
        SetDlgItemTextW(sheet, IDCANCEL, WideFromUtf8(kCancel).c_str());
        SetDlgItemTextW(sheet, IDHELP, WideFromUtf8(kHelp).c_str());
    }
    return 0;
}

}  // namespace

bool ShowOptionsWin32(void* owner, int startPage) {
    // Only one sheet may show at a time. From here on LeaveOptionSheet has to be reached, so an
    // early return added before it must call it too.
    if (!EnterOptionSheet()) return false;
    TSheetState sheet;
    sheet.Record = *CurrentSettings();
    // The page structures hold bare pointers into these strings, which therefore have to outlive
    // PropertySheetW and must not change once c_str has been taken.
    std::array<std::wstring, kOptionPageCount> titles;
    std::array<std::wstring, kOptionPageCount> templates;
    std::array<PROPSHEETPAGEW, kOptionPageCount> pages{};
    for (size_t i = 0; i < pages.size(); ++i) {
        titles[i] = WideFromUtf8(kOptionPages[i].Title);
        templates[i] = WideFromUtf8(kOptionPages[i].Template);
        sheet.Pages[i] = {&sheet, static_cast<int>(i)};
        PROPSHEETPAGEW& p = pages[i];
        p.dwSize = sizeof p;
        // PSP_USETITLE makes pszTitle replace the caption in the template, and PSP_HASHELP enables
        // the Help button while this page is active.
        p.dwFlags = PSP_USETITLE | PSP_HASHELP;
        p.hInstance = GetModuleHandleW(nullptr);
        p.pszTemplate = templates[i].c_str();
        p.pfnDlgProc = PageProc;
        p.pszTitle = titles[i].c_str();
        p.lParam = reinterpret_cast<LPARAM>(&sheet.Pages[i]);
    }
    const std::wstring caption = WideFromUtf8(kOptionSheetCaption);
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof header;
    // PSH_PROPSHEETPAGE says that ppsp is an array of page structures, not of handles.
    // PSH_NOAPPLYNOW removes the Apply button, so pages are applied only through OK.
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_HASHELP | PSH_USECALLBACK;
    header.hwndParent = static_cast<HWND>(owner);
    header.hInstance = GetModuleHandleW(nullptr);
    header.pszCaption = caption.c_str();
    header.nPages = static_cast<UINT>(pages.size());
    header.nStartPage = static_cast<UINT>(StartPageIndex(startPage));
    header.ppsp = pages.data();
    header.pfnCallback = SheetCallback;
    // Blocks until the sheet is closed; a negative result means it could not be shown.
    const INT_PTR result = PropertySheetW(&header);
    LeaveOptionSheet();

    // The sheet closed on OK exactly when every page it made accepted in
    // the last round.
    bool ok = result >= 0;
    // Without a single created page the loop would leave ok true and store a record nobody had
    // confirmed.
    bool any = false;
    for (size_t i = 0; i < pages.size(); ++i) {
        // If only the second page was opened and it accepted, the other two are skipped here and
        // the result is still OK.
        if (!sheet.Created[i]) continue;
        any = true;
        ok = ok && sheet.Accepted[i];
    }
    if (!ok || !any) return false;
    // Stored before saving: if the write fails the user is told, but the new settings stay in
    // effect for this run and the function still returns true.
    StoreSettings(sheet.Record);
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        sheet.Prompter.Error(owner, e.what(), "错误", false);
    }
    return true;
}
