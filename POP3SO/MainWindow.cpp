/*
 * Delivers session messages to the window in a shared atomic handle, loaded once so test and send
 * agree.
 */
#include "POP3SO/MainWindow.h"

std::atomic<plat::Window> MainWindow{0};

void NotifyMainWindow(uint32_t message, const void* session, const char* text) {
    const plat::Window window = MainWindow.load();
    if (window == 0) return;
    plat::SendMessage(window, message, reinterpret_cast<plat::WParam>(session),
                      reinterpret_cast<plat::LParam>(text));
}
