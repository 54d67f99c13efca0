#include "Option/PrompterWin32.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "Option/OptionLogic.h"
#include "Option/WideText.h"
#include "resources/win32/OptionSheetIds.h"

namespace {

// What the box being shown on this thread needs while it is up: the text of
// its first button, and what Help does.
struct TBoxState {
    std::wstring Choice;
    std::function<void()> OnHelp;
    HHOOK Hook = nullptr;
};
thread_local TBoxState* box = nullptr;

constexpr wchar_t kStateProp[] = L"VazivodBoxState";
constexpr wchar_t kProcProp[] = L"VazivodBoxProc";

// Posted to the box once it has laid out its buttons.
constexpr UINT kMsgFitButtons = WM_APP + 1;
void FitButtons(HWND dialog);

// In front of the box's own procedure: the fit of the renamed buttons, and
// the Help button itself: wine's message box ignores it (only F1 reaches the
// callback there), and Windows would turn it into WM_HELP for the callback.
// Taken here, it runs the same function on both, and the box stays.
LRESULT CALLBACK BoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto proc = reinterpret_cast<WNDPROC>(GetPropW(dialog, kProcProp));
    if (message == kMsgFitButtons) {
        FitButtons(dialog);
        return 0;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDHELP) {
        auto* state = static_cast<TBoxState*>(GetPropW(dialog, kStateProp));
        if (state != nullptr && state->OnHelp) state->OnHelp();
        return 0;
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
        RemovePropW(dialog, kProcProp);
        RemovePropW(dialog, kStateProp);
    }
    return CallWindowProcW(proc, dialog, message, wParam, lParam);
}

// The font a button draws its label with: its own, else its dialog's.
HFONT LabelFont(HWND button) {
    if (auto font = reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0))) return font;
    if (auto font = reinterpret_cast<HFONT>(SendMessageW(GetParent(button), WM_GETFONT, 0, 0)))
        return font;
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// The box sized its buttons for the system's own labels: a longer one of
// ours ("改用1110端口(&C)") would be cut. Each button that needs it grows,
// the buttons right of it move along, and the box widens by as much.
void FitButtons(HWND dialog) {
    struct TButton {
        HWND Window;
        RECT Place;
    };
    std::vector<TButton> buttons;
    for (int id : {IDOK, IDCANCEL, IDHELP}) {
        HWND button = GetDlgItem(dialog, id);
        // The box is not shown yet: the button's own style says whether it is used.
        if (button == nullptr || (GetWindowLongW(button, GWL_STYLE) & WS_VISIBLE) == 0) continue;
        RECT place{};
        GetWindowRect(button, &place);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
        buttons.push_back({button, place});
    }
    std::sort(buttons.begin(), buttons.end(),
              [](const TButton& a, const TButton& b) { return a.Place.left < b.Place.left; });
    const int padding = 2 * GetSystemMetrics(SM_CXEDGE) + 16;
    int shift = 0;
    for (const TButton& b : buttons) {
        wchar_t label[256] = {};
        GetWindowTextW(b.Window, label, 256);
        HDC dc = GetDC(b.Window);
        const HGDIOBJ old = SelectObject(dc, LabelFont(b.Window));
        RECT need{};
        DrawTextW(dc, label, -1, &need, DT_CALCRECT | DT_SINGLELINE);
        SelectObject(dc, old);
        ReleaseDC(b.Window, dc);
        const int width = b.Place.right - b.Place.left;
        const int grow = std::max(0, static_cast<int>(need.right - need.left) + padding - width);
        SetWindowPos(b.Window, nullptr, b.Place.left + shift, b.Place.top, width + grow,
                     b.Place.bottom - b.Place.top, SWP_NOZORDER | SWP_NOACTIVATE);
        shift += grow;
    }
    if (shift == 0) return;
    RECT frame{};
    GetWindowRect(dialog, &frame);
    SetWindowPos(dialog, nullptr, frame.left - shift / 2, frame.top,
                 frame.right - frame.left + shift, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// The system names the buttons in its own language; the program speaks
// Chinese, so each is renamed when the box is about to show.
LRESULT CALLBACK NameButtons(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && box != nullptr) {
        HWND dialog = reinterpret_cast<HWND>(wParam);
        const std::wstring ok = box->Choice.empty() ? WideFromUtf8(option_text::kOk) : box->Choice;
        SetDlgItemTextW(dialog, IDOK, ok.c_str());
        SetDlgItemTextW(dialog, IDCANCEL, WideFromUtf8(option_text::kCancel).c_str());
        SetDlgItemTextW(dialog, IDHELP, WideFromUtf8(option_text::kHelp).c_str());
        SetPropW(dialog, kStateProp, box);
        SetPropW(dialog, kProcProp,
                 reinterpret_cast<HANDLE>(
                     SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BoxProc))));
        // The box lays its buttons out after this hook; the fit comes after that.
        PostMessageW(dialog, kMsgFitButtons, 0, 0);
        UnhookWindowsHookEx(box->Hook);
        box->Hook = nullptr;
        return 0;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void CALLBACK HelpPressed(LPHELPINFO) {
    if (box != nullptr && box->OnHelp) box->OnHelp();
}

// One box, modal; its result (IDOK, IDCANCEL).
int ShowBox(void* owner, const std::string& text, const std::string& caption, UINT style,
            const std::string& choice = {}, const std::function<void()>& onHelp = {}) {
    TBoxState state;
    state.Choice = WideFromUtf8(choice);
    state.OnHelp = onHelp;
    TBoxState* outer = box;
    box = &state;
    state.Hook = SetWindowsHookExW(WH_CBT, NameButtons, nullptr, GetCurrentThreadId());
    const std::wstring wideText = WideFromUtf8(text), wideCaption = WideFromUtf8(caption);
    MSGBOXPARAMSW params{};
    params.cbSize = sizeof params;
    params.hwndOwner = static_cast<HWND>(owner);
    params.lpszText = wideText.c_str();
    params.lpszCaption = wideCaption.c_str();
    params.dwStyle = style | (onHelp ? MB_HELP : 0);
    // With a callback, Help stays within the box: it does not go to the owner.
    params.lpfnMsgBoxCallback = onHelp ? HelpPressed : nullptr;
    const int result = MessageBoxIndirectW(&params);
    if (state.Hook != nullptr) UnhookWindowsHookEx(state.Hook);
    box = outer;
    return result;
}

struct TPasswordBox {
    std::wstring Text, Caption, Typed;
};

INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* p = reinterpret_cast<TPasswordBox*>(lParam);
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            SetWindowTextW(dialog, p->Caption.c_str());
            SetDlgItemTextW(dialog, IDC_PASSWORD_TEXT, p->Text.c_str());
            SetDlgItemTextW(dialog, IDOK, WideFromUtf8(option_text::kOk).c_str());
            SetDlgItemTextW(dialog, IDCANCEL, WideFromUtf8(option_text::kCancel).c_str());
            SetFocus(GetDlgItem(dialog, IDC_PASSWORD_EDIT));
            return FALSE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                auto* p = reinterpret_cast<TPasswordBox*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
                HWND edit = GetDlgItem(dialog, IDC_PASSWORD_EDIT);
                std::wstring typed(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
                typed.resize(static_cast<size_t>(
                    GetWindowTextW(edit, typed.data(), static_cast<int>(typed.size()))));
                p->Typed = std::move(typed);
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            break;
    }
    return FALSE;
}

}  // namespace

bool TWin32Prompter::AskOkCancel(void* owner, const std::string& text, const std::string& caption) {
    return ShowBox(owner, text, caption, MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

void TWin32Prompter::Warn(void* owner, const std::string& text, const std::string& caption) {
    ShowBox(owner, text, caption, MB_OK | MB_ICONWARNING);
}

void TWin32Prompter::ErrorWithHelp(void* owner, const std::string& text, const std::string& caption,
                                   const std::function<void()>& onHelp) {
    ShowBox(owner, text, caption, MB_OK | MB_ICONERROR, {}, onHelp);
}

void TWin32Prompter::Error(void* owner, const std::string& text, const std::string& caption,
                           bool plain) {
    ShowBox(owner, text, caption, MB_OK | (plain ? 0u : static_cast<UINT>(MB_ICONERROR)));
}

bool TWin32Prompter::OfferWithHelp(void* owner, const std::string& text, const std::string& caption,
                                   const std::string& choice, const std::function<void()>& onHelp) {
    return ShowBox(owner, text, caption, MB_OKCANCEL | MB_ICONERROR, choice, onHelp) == IDOK;
}

bool TWin32Prompter::AskPassword(void* owner, const std::string& text, const std::string& caption,
                                 std::string& password) {
    TPasswordBox p{WideFromUtf8(text), WideFromUtf8(caption), {}};
    const INT_PTR result =
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PASSWORD_BOX),
                        static_cast<HWND>(owner), PasswordProc, reinterpret_cast<LPARAM>(&p));
    if (result != IDOK) return false;
    password = Utf8FromWide(p.Typed);
    SecureZeroMemory(p.Typed.data(), p.Typed.size() * sizeof(wchar_t));
    return true;
}
