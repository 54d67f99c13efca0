// Internal to the Windows half: the system's headers, without the macros that
// would rename the platform layer's own functions (CreateWindow, PostMessage,
// SendMessage, GetMessage, DispatchMessage, DefWindowProc). The files here
// call the system's wide functions by their full names.
#pragma once

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#undef CreateWindow
#undef PostMessage
#undef SendMessage
#undef GetMessage
#undef DispatchMessage
#undef DefWindowProc
