/*
 * Shows a modal dialog built from the "ABOUT" template and fills in its texts and icon when it
 * opens. ShowAboutWin32 returns once AboutProc has ended the dialog, through a button command or
 * the window's close command. The texts are UTF-8 and are widened on the way to the controls.
 */
#include "app/AboutBoxWin32.h"

#include <windows.h>

#include "Option/OptionLogic.h"
#include "Option/WideText.h"
#include "resources/win32/OptionSheetIds.h"

namespace {

void SetText(HWND dialog, int id, const std::string& text) {
    SetDlgItemTextW(dialog, id, WideFromUtf8(text).c_str());
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            SetWindowTextW(dialog, WideFromUtf8(kAboutCaption).c_str());
            SetText(dialog, IDC_ABOUT_NAME, kAboutProgramName);
            SetText(dialog, IDC_ABOUT_VERSION, AboutVersionLine());
            SetText(dialog, IDC_ABOUT_LINE, kAboutLine);
            SetText(dialog, IDOK, option_text::kOk);
            // The program's icon where the program has one, else the system's.
            HICON icon = LoadIconW(GetModuleHandleW(nullptr), L"APPICON");
            if (icon == nullptr) icon = LoadIconW(nullptr, IDI_APPLICATION);
            SendDlgItemMessageW(dialog, IDC_ABOUT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon),
                                0);
            SetFocus(GetDlgItem(dialog, IDOK));
            // FALSE because the focus was set above; TRUE would let the system choose the control.
            return FALSE;
        }
        case WM_COMMAND:
            // IDCANCEL arrives when Esc is pressed, even without a Cancel button.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            break;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of wParam itself, so they are masked off before
            // comparing.
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            break;
    }
    (void)lParam;
    return FALSE;
}

}  // namespace

void ShowAboutWin32(void* owner) {
    DialogBoxParamW(GetModuleHandleW(nullptr), L"ABOUT", static_cast<HWND>(owner), AboutProc, 0);
}
