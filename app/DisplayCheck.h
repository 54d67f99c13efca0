// Whether the tray program has a desktop to show itself on, and what it says
// when it has none, or no tray there.
#pragma once

#include <functional>

// Beside "Shell Notify Failed!": how the program goes on without a tray.
inline constexpr const char* kNoTrayGoesOnText =
    "没有系统托盘: 本程序将以普通窗口继续运行. 不需要窗口时, 可以改用无窗口的 vazivod-ovidad.";
// On standard error when no display can be opened.
inline constexpr const char* kNoDisplayText =
    "无法打开图形显示 (没有设置 DISPLAY 或 WAYLAND_DISPLAY, 或者无法连接): 托盘程序需要桌面. "
    "没有桌面时请使用无窗口的 vazivod-ovidad, 它使用同样的设置文件.";
// The tray program's status when it ends for want of a display.
constexpr int kNoDisplayExitStatus = 3;

// True when the environment names a display to open: DISPLAY or
// WAYLAND_DISPLAY, or a Qt platform chosen by hand (QT_QPA_PLATFORM, which
// may need no display at all, as "offscreen"). `environment` answers a
// variable's value, nullptr when it is not set.
bool DisplayNamed(const std::function<const char*(const char*)>& environment);
bool DisplayNamed();
