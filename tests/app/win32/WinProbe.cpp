// A small Windows program for the tray program's tests under wine: it reads
// the running main window's controls (through the target's own memory, as
// list views and status bars answer only there) and answers its message
// boxes. Prints UTF-8 on standard output; status 0 when the asked state was
// reached, 1 otherwise.
//
//   winprobe visible                 1 or 0
//   winprobe rows                    one line a row: address|user|status
//   winprobe wait-rows N SECONDS     until the list has N rows, then rows
//   winprobe status                  the status bar's fields, one a line
//   winprobe command ID              posts WM_COMMAND ID to the main window
//   winprobe box CAPTION SECONDS BUTTON   waits for a message box of the
//                                    program, prints its text, presses BUTTON
//                                    (1 OK, 2 Cancel, 6 Yes, 7 No)
//   winprobe tray-menu               right-button release on the tray icon
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kClass[] = L"VazivodOvida";
constexpr wchar_t kTitle[] = L"Larkpen-Vazivod Ovida";

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

HWND MainWindow() {
    return FindWindowW(kClass, kTitle);
}

HWND Child(HWND parent, const wchar_t* cls) {
    return FindWindowExW(parent, nullptr, cls, nullptr);
}

// Memory in the program that owns the window: the controls write there.
class TRemote {
  public:
    explicit TRemote(HWND window, size_t bytes) : bytes_(bytes) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        process_ =
            OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_)
            memory_ = VirtualAllocEx(process_, nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
    }
    ~TRemote() {
        if (memory_) VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    bool Ok() const { return memory_ != nullptr; }
    char* At(size_t offset) const { return static_cast<char*>(memory_) + offset; }
    bool Write(size_t offset, const void* data, size_t len) const {
        return WriteProcessMemory(process_, At(offset), data, len, nullptr) != 0;
    }
    bool Read(size_t offset, void* data, size_t len) const {
        return ReadProcessMemory(process_, At(offset), data, len, nullptr) != 0;
    }

  private:
    HANDLE process_ = nullptr;
    void* memory_ = nullptr;
    size_t bytes_;
};

constexpr size_t kTextChars = 512;

std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    HWND list = Child(MainWindow(), WC_LISTVIEWW);
    if (list == nullptr) return rows;
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    TRemote remote(list, sizeof(LVITEMW) + kTextChars * sizeof(wchar_t));
    if (!remote.Ok()) return rows;
    for (int i = 0; i < count; ++i) {
        std::string line;
        for (int column = 0; column < 3; ++column) {
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = reinterpret_cast<wchar_t*>(remote.At(sizeof(LVITEMW)));
            item.cchTextMax = kTextChars;
            remote.Write(0, &item, sizeof item);
            const LRESULT n =
                SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(remote.At(0)));
            std::wstring text(static_cast<size_t>(n), L'\0');
            if (n > 0) remote.Read(sizeof(LVITEMW), text.data(), text.size() * sizeof(wchar_t));
            if (column > 0) line += "|";
            line += Narrow(text);
        }
        rows.push_back(line);
    }
    return rows;
}

std::vector<std::string> StatusFields() {
    std::vector<std::string> fields;
    HWND bar = Child(MainWindow(), STATUSCLASSNAMEW);
    if (bar == nullptr) return fields;
    const int parts = static_cast<int>(SendMessageW(bar, SB_GETPARTS, 0, 0));
    TRemote remote(bar, kTextChars * sizeof(wchar_t));
    if (!remote.Ok()) return fields;
    for (int i = 0; i < parts; ++i) {
        const LRESULT r = SendMessageW(bar, SB_GETTEXTW, i, reinterpret_cast<LPARAM>(remote.At(0)));
        std::wstring text(LOWORD(r), L'\0');
        if (!text.empty()) remote.Read(0, text.data(), text.size() * sizeof(wchar_t));
        fields.push_back(Narrow(text));
    }
    return fields;
}

struct BoxSearch {
    std::wstring caption;
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<BoxSearch*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t cls[64] = {};
    GetClassNameW(window, cls, 64);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (pid == search->pid && std::wstring(cls) == L"#32770" && search->caption == title &&
        IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

int Box(const wchar_t* caption, int seconds, int button) {
    BoxSearch search{caption, 0, nullptr};
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    while (search.found == nullptr) {
        // The program may still be starting.
        GetWindowThreadProcessId(MainWindow(), &search.pid);
        if (search.pid != 0) EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
        if (search.found) break;
        if (static_cast<LONG>(GetTickCount() - deadline) >= 0) return 1;
        Sleep(100);
    }
    // The message box's text is its static control 0xFFFF.
    wchar_t text[1024] = {};
    GetDlgItemTextW(search.found, 0xFFFF, text, 1024);
    Print(Narrow(text));
    if (button != 0) PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    return 0;
}

}  // namespace

// Wide arguments: the captions are Chinese, beyond the ANSI code page.
int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring what = argv[1];
    if (what == L"box" && argc >= 5) return Box(argv[2], _wtoi(argv[3]), _wtoi(argv[4]));
    if (MainWindow() == nullptr) {
        Print("no main window");
        return 1;
    }
    if (what == L"visible") {
        Print(IsWindowVisible(MainWindow()) ? "1" : "0");
        return 0;
    }
    if (what == L"rows") {
        for (const std::string& row : Rows()) Print(row);
        return 0;
    }
    if (what == L"wait-rows" && argc >= 4) {
        const size_t want = std::wcstoul(argv[2], nullptr, 10);
        const DWORD deadline = GetTickCount() + std::wcstoul(argv[3], nullptr, 10) * 1000;
        std::vector<std::string> rows = Rows();
        while (rows.size() != want && static_cast<LONG>(GetTickCount() - deadline) < 0) {
            Sleep(100);
            rows = Rows();
        }
        for (const std::string& row : rows) Print(row);
        return rows.size() == want ? 0 : 1;
    }
    if (what == L"status") {
        for (const std::string& field : StatusFields()) Print(field);
        return 0;
    }
    if (what == L"command" && argc >= 3) {
        return PostMessageW(MainWindow(), WM_COMMAND, std::wcstoul(argv[2], nullptr, 10), 0) ? 0
                                                                                             : 1;
    }
    if (what == L"tray-menu") {
        // The tray icon's callback, as the shell sends it on a right click.
        return PostMessageW(MainWindow(), WM_USER + 1, 0, WM_RBUTTONUP) ? 0 : 1;
    }
    return 2;
}
