#include "Option/PrompterWin32.h"

#include <windows.h>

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

// The Help button itself: wine's message box ignores it (only F1 reaches the
// callback there), and Windows would turn it into WM_HELP for the callback.
// Taken here, it runs the same function on both, and the box stays.
LRESULT CALLBACK HelpButtonProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto proc = reinterpret_cast<WNDPROC>(GetPropW(dialog, kProcProp));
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

// The system names the buttons in its own language; the program speaks
// Chinese, so each is renamed when the box is about to show.
LRESULT CALLBACK NameButtons(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && box != nullptr) {
        HWND dialog = reinterpret_cast<HWND>(wParam);
        const std::wstring ok = box->Choice.empty() ? WideFromUtf8(option_text::kOk) : box->Choice;
        SetDlgItemTextW(dialog, IDOK, ok.c_str());
        SetDlgItemTextW(dialog, IDCANCEL, WideFromUtf8(option_text::kCancel).c_str());
        SetDlgItemTextW(dialog, IDHELP, WideFromUtf8(option_text::kHelp).c_str());
        if (box->OnHelp) {
            SetPropW(dialog, kStateProp, box);
            SetPropW(dialog, kProcProp,
                     reinterpret_cast<HANDLE>(SetWindowLongPtrW(
                         dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(HelpButtonProc))));
        }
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
