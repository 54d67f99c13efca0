// The process-wide main window and the messages that POP3 sessions send it.
// Each message is sent synchronously (plat::SendMessage), so the sending
// worker thread waits until the user-interface thread has handled it; the
// pointers passed along are valid only during that call.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform.h"

// The main window; 0 while there is none (tests, or before the tray program
// has made its window). Set by the user-interface thread, read by workers.
extern std::atomic<plat::Window> MainWindow;

// wParam: the session (a TPOP3SO*). lParam: a NUL-terminated const char*
// with the session's peer address text. The handler may read the session's
// PeerAddress and UserName during the call.
constexpr uint32_t kMsgSessionAdded = 1224;
// wParam: the session (a TPOP3SO*). lParam: a NUL-terminated const char*
// with the status text (UTF-8 on Linux; the same Chinese texts).
constexpr uint32_t kMsgSessionStatus = 1225;
// wParam: the session (a TPOP3SO*). lParam: 0.
constexpr uint32_t kMsgSessionRemoved = 1226;
// The session failed and ends with an "-ERR" reply: wParam the session (a
// TPOP3SO*), lParam a NUL-terminated const char* with the reply's text
// (without "-ERR "). Its removed message follows when it is released.
constexpr uint32_t kMsgSessionFailed = 1228;

// Sends one message to MainWindow and waits for it to be handled; does
// nothing while no main window is set.
void NotifyMainWindow(uint32_t message, const void* session, const char* text);

// The session-status message for `session` with `text`.
inline void SendSessionStatus(const void* session, const std::string& text) {
    NotifyMainWindow(kMsgSessionStatus, session, text.c_str());
}
