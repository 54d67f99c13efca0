// The texts and small parsers of the SMTP dialogue: verbs, AUTH's Base64
// responses, the path arguments of MAIL and RCPT with their parameters, the
// envelope that leads the message posted to the service, and the status
// texts for the main window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace smtptext {

// AUTH LOGIN's prompts: "Username:" and "Password:" in Base64.
inline constexpr const char* kLoginUserPrompt = "VXNlcm5hbWU6";
inline constexpr const char* kLoginPasswordPrompt = "UGFzc3dvcmQ6";

// Status texts for the main window's connection list, in UTF-8.
inline constexpr const char* kStatusLoggedIn = "登录成功. 等待邮件...";
inline constexpr const char* kStatusSending = "正在发送邮件...";
inline constexpr const char* kStatusSent = "邮件已发送";

std::string UpperAscii(std::string_view text);
// Without leading and trailing blanks (space and tab).
std::string_view TrimBlanks(std::string_view text);

// AUTH PLAIN's message (RFC 4616): authzid NUL authcid NUL password, each
// without NUL. False when it does not have that form.
bool SplitPlainResponse(const std::string& message, std::string& authzid, std::string& authcid,
                        std::string& password);

// The argument of MAIL or RCPT: keyword (case-insensitive, "FROM:" or
// "TO:"), blanks allowed after it, a path in angle brackets, then blank-
// separated parameters "NAME" or "NAME=value" (names upper-cased).
struct TPathArgument {
    std::string Address;  // what stands between the brackets; may be empty
    std::vector<std::pair<std::string, std::string>> Parameters;
};
// False for a missing keyword or bracket, for octets in the address that
// cannot stand in an envelope line (controls, blanks, brackets) and for
// empty parameter names.
bool ParsePathArgument(std::string_view argument, std::string_view keyword, TPathArgument& out);

// Decimal digits only, at most 19 of them.
bool ParseDecimal(std::string_view text, uint64_t& value);

// What leads the message in the post to the service: "MAIL FROM:<sender>"
// CR LF, one "RCPT TO:<recipient>" CR LF each, then an empty line.
std::string EnvelopeText(const std::string& sender, const std::vector<std::string>& recipients);

}  // namespace smtptext
