// What the user is told when the POP3 service cannot listen, by the WinSock
// error of the failed step: the port is taken (10048), the port needs
// privilege (10013: on Linux every port below 1024), or anything else. The
// tray program and the headless service say it differently: one has an
// Options dialog, the other a command line.
#pragma once

#include <cstdint>
#include <string>

// The port offered instead of a privileged one.
constexpr int32_t kUnprivilegedPOP3Port = 1110;

enum class TListenFailure { InUse, NeedsPrivilege, Other };

TListenFailure ListenFailureKind(int32_t error);

// The tray program's message box text (UTF-8) for a failed listen on `port`.
std::string TrayListenFailureText(int32_t error, int32_t port);
// The label of the button that switches to kUnprivilegedPOP3Port.
std::string TraySwitchPortButtonText();
// The headless service's text for standard error; `program` is the path of
// its executable (named in the setcap command).
std::string HeadlessListenFailureText(int32_t error, int32_t port, const std::string& program);
