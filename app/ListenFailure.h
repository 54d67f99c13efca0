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

// `from` when nothing listens on it on the loopback addresses now, else the
// next port above it that is free; `from` itself when none of the next few
// hundred is.
int32_t FirstFreePort(int32_t from);

// The tray program's message box text (UTF-8) for a failed listen on `port`;
// `offered` is the port it offers instead (a free one).
std::string TrayListenFailureText(int32_t error, int32_t port,
                                  int32_t offered = kUnprivilegedPOP3Port);
// The label of the button that switches to `offered`.
std::string TraySwitchPortButtonText(int32_t offered = kUnprivilegedPOP3Port);
// The headless service's text for standard error; `program` is the path of
// its executable (named in the setcap command). The port it suggests is
// `offered`, or, when that is -1, FirstFreePort(kUnprivilegedPOP3Port).
std::string HeadlessListenFailureText(int32_t error, int32_t port, const std::string& program,
                                      int32_t offered = -1);
