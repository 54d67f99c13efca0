// A Windows program that shows Chinese text the ways the tray program's
// windows do, for tools/wine-desktop.sh's check:
//   cjk_probe glyphs   draws Chinese characters with each font that
//                      message boxes, dialogs and common controls use and
//                      says, per font, whether they came out as distinct
//                      shapes (exit 0) or as one and the same box (exit 1)
//   cjk_probe box      a Chinese message box (exit code: the button pressed)
//   cjk_probe list     a window with a list view of Chinese rows, until closed
// windows.h first: commctrl.h builds on its types.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kCell = 32;

// The pixels of one character drawn black on white in a kCell square.
std::vector<unsigned> Render(HFONT font, wchar_t ch) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kCell;
    info.bmiHeader.biHeight = -kCell;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, font);
    RECT all{0, 0, kCell, kCell};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 2, 2, &ch, 1);
    GdiFlush();
    const unsigned* p = static_cast<const unsigned*>(bits);
    std::vector<unsigned> pixels(p, p + kCell * kCell);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return pixels;
}

int Ink(const std::vector<unsigned>& pixels) {
    int n = 0;
    for (unsigned px : pixels) n += (px & 0xFFFFFF) != 0xFFFFFF;
    return n;
}

// Distinct characters with distinct shapes: a font without the characters
// draws each as the same empty box.
bool DrawsChinese(const char* name, HFONT font) {
    const wchar_t sample[] = L"选项帮助";
    std::vector<std::vector<unsigned>> shapes;
    for (const wchar_t* c = sample; *c; ++c) shapes.push_back(Render(font, *c));
    bool distinct = true;
    for (size_t i = 0; i < shapes.size(); ++i)
        for (size_t j = i + 1; j < shapes.size(); ++j) distinct &= shapes[i] != shapes[j];
    bool inked = true;
    for (const auto& s : shapes) inked &= Ink(s) > 0;
    LOGFONTW logFont{};
    GetObjectW(font, sizeof logFont, &logFont);
    char face[LF_FACESIZE * 3] = {};
    WideCharToMultiByte(CP_UTF8, 0, logFont.lfFaceName, -1, face, sizeof face, nullptr, nullptr);
    std::printf("%-22s %-24s %s\n", name, face,
                distinct && inked ? "Chinese drawn" : "boxes (no font with the characters)");
    return distinct && inked;
}

int Glyphs() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    struct Face {
        const char* use;
        LOGFONTW font;
    };
    std::vector<Face> faces = {{"message box", metrics.lfMessageFont},
                               {"menu", metrics.lfMenuFont},
                               {"status bar", metrics.lfStatusFont},
                               {"caption", metrics.lfCaptionFont}};
    for (const wchar_t* name :
         {L"MS Shell Dlg", L"MS Shell Dlg 2", L"Tahoma", L"宋体", L"SimSun"}) {
        LOGFONTW font{};
        font.lfHeight = -12;
        font.lfCharSet = DEFAULT_CHARSET;
        wcsncpy(font.lfFaceName, name, LF_FACESIZE - 1);
        faces.push_back({"dialog resource face", font});
    }
    bool all = true;
    for (const Face& face : faces) {
        HFONT font = CreateFontIndirectW(&face.font);
        all &= DrawsChinese(face.use, font);
        DeleteObject(font);
    }
    // What list views and toolbars take by default.
    all &= DrawsChinese("DEFAULT_GUI_FONT", static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    return all ? 0 : 1;
}

LRESULT CALLBACK ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int List(HINSTANCE instance) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ListProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"CjkProbeList";
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(L"CjkProbeList", L"连接列表", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                                40, 420, 200, nullptr, nullptr, instance, nullptr);
    HWND list = CreateWindowW(WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | WS_BORDER, 8,
                              8, 388, 140, window, nullptr, instance, nullptr);
    const wchar_t* columns[] = {L"客户 IP", L"用户名", L"状态"};
    for (int i = 0; i < 3; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = i == 2 ? 160 : 110;
        column.pszText = const_cast<wchar_t*>(columns[i]);
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    const wchar_t* row[] = {L"127.0.0.1", L"张三", L"正在收取邮件"};
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.pszText = const_cast<wchar_t*>(row[0]);
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    for (int i = 1; i < 3; ++i) {
        item.iSubItem = i;
        item.pszText = const_cast<wchar_t*>(row[i]);
        SendMessageW(list, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* mode = argc > 1 ? argv[1] : L"";
    if (!wcscmp(mode, L"glyphs")) return Glyphs();
    if (!wcscmp(mode, L"box"))
        return MessageBoxW(nullptr, L"中文显示测试: 选项, 关于, 帮助", L"确认", MB_OKCANCEL);
    if (!wcscmp(mode, L"list")) return List(GetModuleHandleW(nullptr));
    std::fprintf(stderr, "usage: cjk_probe glyphs|box|list\n");
    return 2;
}
