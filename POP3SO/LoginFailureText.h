// What a failed log-in tells the POP3 client (a short English "-ERR" text)
// and the user (Chinese words with what to do next, for the session's row
// and the headless service's output), one table row per cause.
#pragma once

#include <cstdint>
#include <string>

#include "POP3SO/MailHandOff.h"
#include "httpCli/HttpCli.h"

struct TLoginFailureText {
    std::string Reply;  // after "-ERR "
    std::string Words;  // UTF-8
};

// The texts of fault; user is the POP3 user name of the log-in.
TLoginFailureText LoginFailureText(const TLoginFault& fault, const std::string& user);

// The fault of a log-in request that client ended with a failure (the
// network, TLS, the proxy), and of one it completed with an error status
// (neither 401 nor 407, which have causes of their own). Step names the
// request in the reply ("" reads as "log-in").
TLoginFault ClientLoginFault(const THTTPClient& client, const std::string& step = {});
TLoginFault StatusLoginFault(const THTTPClient& client, const std::string& step = {});
