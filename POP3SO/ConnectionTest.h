// TConnectionTest: the Options' test of the way to the web-mail service. It
// runs the log-in of a POP3 session (the gateway, the folder list, the inbox
// listing) with the session's own HTTPMail code, HTTP client, proxy, TLS and
// redirect handling, on a thread of its own, for settings that need not be
// stored yet and a user name and password typed for the test alone; no POP3
// client takes part. The user-interface thread polls for the outcome, which
// comes in the words of a failed session's row.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Option/Settings.h"
#include "POP3SO/MailHandOff.h"
#include "platform/platform.h"

// The steps, in the order the log-in takes them.
enum class TConnectionTestStep : uint8_t { LogIn, FolderList, InboxList };

struct TConnectionTestResult {
    bool Succeeded = false;
    // Succeeded: the inbox's messages as the mail client would see them.
    int32_t MessageCount = 0;
    // Failed: the step that failed and why.
    TConnectionTestStep FailedStep = TConnectionTestStep::LogIn;
    TLoginFailure Why = TLoginFailure::ConnectionLost;
    // What the dialog shows (UTF-8).
    std::string Text;
};

// The texts of the dialog.
inline constexpr const char* kConnectionTestSucceeded = "连接成功: 登录和收件箱都正常";
// The success text with the inbox's message count.
std::string ConnectionTestSuccessText(int32_t messageCount);
// "连接测试失败 (<step>): " followed by the words of the failed row.
std::string ConnectionTestFailureText(TConnectionTestStep step, const TLoginFault& fault,
                                      const std::string& user);

class TConnectionTest {
  public:
    // Starts at once. settings gives the URL, the proxy (with its user and
    // password), the trusted CA file and the unread-only choice; the user
    // name and password are held in memory only, never logged.
    TConnectionTest(const THttpServerSetting& settings, const std::string& userName,
                    const std::string& password);
    // Cancels a test still running (its request is abandoned) and waits for
    // its thread.
    ~TConnectionTest();
    TConnectionTest(const TConnectionTest&) = delete;
    TConnectionTest& operator=(const TConnectionTest&) = delete;

    // Any thread.
    bool Done() const { return Finished.load(); }
    // Waits for the outcome, at most timeoutMs; true when it came.
    bool WaitDone(uint32_t timeoutMs) const;
    // The outcome; valid once Done().
    TConnectionTestResult Result() const;
    // The status text of the step under way (the session row's texts).
    std::string Progress() const;

  private:
    class TRunner;
    void Run(const THttpServerSetting& settings, const std::string& userName,
             const std::string& password);
    void Complete(TConnectionTestResult result);
    void SetProgress(const std::string& text);

    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    TConnectionTestResult Outcome;  // under Lock
    std::string Status;             // under Lock
    std::atomic<bool> Finished{false};
    std::atomic<bool> Cancelled{false};
    std::atomic<plat::Window> Control{0};  // the test thread's window
    plat::Thread* Thread = nullptr;
};
