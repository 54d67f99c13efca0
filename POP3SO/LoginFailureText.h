// What a failed log-in tells the POP3 client (a short English "-ERR" text)
// and the user (Chinese words with what to do next, for the session's row
// and the headless service's output), one table row per cause.
#pragma once

#include <cstdint>
#include <string>

#include "POP3SO/MailHandOff.h"

struct TLoginFailureText {
    std::string Reply;  // after "-ERR "
    std::string Words;  // UTF-8
};

// The texts of fault; user is the POP3 user name of the log-in.
TLoginFailureText LoginFailureText(const TLoginFault& fault, const std::string& user);
