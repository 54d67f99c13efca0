#include "POP3SO/ConnectionTest.h"

#include <chrono>

#include "Option/UiText.h"
#include "POP3SO/HttpMailSession.h"
#include "POP3SO/HttpMailText.h"
#include "POP3SO/LoginFailureText.h"
#include "ZSocket/ZSocket.h"
#include "httpCli/HttpUrl.h"

namespace {

// How often the test's thread asks the HTTP client whether the service has
// gone silent (its own limits decide when it has).
constexpr uint32_t kStallCheckPeriodMs = 1000;
constexpr uintptr_t kStallTimerId = 1;

const char* StepWords(TConnectionTestStep step) {
    switch (step) {
        case TConnectionTestStep::LogIn:
            return "登录";
        case TConnectionTestStep::FolderList:
            return "读取文件夹列表";
        case TConnectionTestStep::InboxList:
            return "读取收件箱";
    }
    return "登录";
}

void Log(int level, const std::string& text) {
    WriteLog(level, ThreadPrefix() + "Connection test: " + text);
}

}  // namespace

std::string ConnectionTestSuccessText(int32_t messageCount) {
    return UiText(kConnectionTestSucceeded) + UiText(" (收件箱中有 ") +
           std::to_string(messageCount) + UiText(" 封邮件)");
}

std::string ConnectionTestFailureText(TConnectionTestStep step, const TLoginFault& fault,
                                      const std::string& user) {
    return UiText("连接测试失败 (") + UiText(StepWords(step)) +
           "): " + LoginFailureText(fault, user).Words;
}

// The mail side's owner for the test: what a POP3 session would do with the
// log-in's outcome becomes the test's result.
class TConnectionTest::TRunner : public TMailCompletions {
  public:
    TRunner(TConnectionTest& test, const THttpServerSetting& settings, const std::string& user)
        : Test(test),
          User(user),
          Mail(*this, std::make_shared<const THttpServerSetting>(settings)) {}

    void Start(const std::string& password) { Mail.BeginLogin(User, password); }
    void CheckTimeout() { Mail.CheckTimeout(); }

    void LoginSucceeded(Maildrop listing) override {
        TConnectionTestResult result;
        result.Succeeded = true;
        result.MessageCount = listing.EntryCount();
        result.Text = ConnectionTestSuccessText(result.MessageCount);
        Log(4, "succeeded for user " + User + ", " + std::to_string(result.MessageCount) +
                   " messages in the inbox");
        End(std::move(result));
    }
    void LoginFailed(const TLoginFault& fault) override {
        TConnectionTestResult result;
        result.FailedStep = StepOf(fault);
        result.Why = fault.Why;
        result.Text = ConnectionTestFailureText(result.FailedStep, fault, User);
        Log(3, "failed for user " + User + ": " + LoginFailureText(fault, User).Reply);
        End(std::move(result));
    }
    // The log-in fetches and moves nothing.
    bool SendMessageData(std::string&) override { return false; }
    void FetchDone() override {}
    void FetchFailed() override {}
    void CommitDone(bool) override {}
    void CommitFailed() override {}

    void ShowStatus(const std::string& text) override {
        if (text == httpmail::kStatusLoggedIn) Step = TConnectionTestStep::FolderList;
        if (text == httpmail::kStatusCheckingMail) Step = TConnectionTestStep::InboxList;
        Test.SetProgress(text);
    }
    void NoteActivity() override {}
    bool HasEnded() const override { return Ended; }
    void LogFailure(const std::string& text) override { Log(3, text); }

  private:
    // A fault names its step when the failure came from the exchange; a bare
    // cause (a wrong password, no inbox) belongs to the step under way.
    TConnectionTestStep StepOf(const TLoginFault& fault) const {
        if (fault.Step == "log-in") return TConnectionTestStep::LogIn;
        if (fault.Step == "folder list") return TConnectionTestStep::FolderList;
        if (fault.Step == "inbox listing") return TConnectionTestStep::InboxList;
        return Step;
    }
    void End(TConnectionTestResult result) {
        Ended = true;
        Test.Complete(std::move(result));
    }

    TConnectionTest& Test;
    const std::string User;
    TConnectionTestStep Step = TConnectionTestStep::LogIn;
    bool Ended = false;
    THttpMailSession Mail;
};

TConnectionTest::TConnectionTest(const THttpServerSetting& settings, const std::string& userName,
                                 const std::string& password) {
    Thread = plat::Thread::Create(
        [this, settings, userName, password] { Run(settings, userName, password); }, nullptr, false,
        false);
    if (Thread == nullptr) {
        TConnectionTestResult result;
        result.Text = ConnectionTestFailureText(TConnectionTestStep::LogIn,
                                                TLoginFailure::ConnectionLost, userName);
        Complete(std::move(result));
    }
}

TConnectionTest::~TConnectionTest() {
    Cancelled = true;
    const plat::Window control = Control.load();
    if (control != 0) plat::PostMessage(control, plat::kMsgQuit, 0, 0);
    if (Thread == nullptr) return;
    // The thread ends as soon as it sees the quit: abandoning the request
    // takes no time.
    while (!Thread->WaitServicingSent(1000)) {
    }
    delete Thread;
}

void TConnectionTest::Run(const THttpServerSetting& settings, const std::string& userName,
                          const std::string& password) {
    TRunner* runner = nullptr;
    const plat::Window control =
        plat::CreateWindow([&runner](plat::Window, uint32_t message, plat::WParam, plat::LParam) {
            if (message == plat::kMsgTimer && runner != nullptr) runner->CheckTimeout();
            return plat::LResult{0};
        });
    Control = control;
    // Cancelled before the window could be seen: nothing to run.
    if (control == 0 || Cancelled) {
        if (control != 0) plat::DestroyWindow(control);
        TConnectionTestResult result;
        result.Text = ConnectionTestFailureText(TConnectionTestStep::LogIn,
                                                TLoginFailure::ConnectionLost, userName);
        if (!Finished) Complete(std::move(result));
        return;
    }
    // The service by its host alone: a URL may carry a user and password.
    const TUrlParts url = SplitUrl(settings.HttpServer);
    Log(4, "log-in at " + url.Scheme + "://" + url.Host + " as user " + userName);
    {
        TRunner test(*this, settings, userName);
        runner = &test;
        plat::SetTimer(control, kStallTimerId, kStallCheckPeriodMs);
        test.Start(password);
        if (!Finished) plat::RunMessageLoop();
        runner = nullptr;
        plat::KillTimer(control, kStallTimerId);
        // The HTTP client goes here, on the thread that made it.
    }
    plat::DestroyWindow(control);
}

void TConnectionTest::Complete(TConnectionTestResult result) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Outcome = std::move(result);
        Finished = true;
    }
    Changed.notify_all();
    const plat::Window control = Control.load();
    if (control != 0) plat::PostMessage(control, plat::kMsgQuit, 0, 0);
}

void TConnectionTest::SetProgress(const std::string& text) {
    std::lock_guard<std::mutex> guard(Lock);
    Status = text;
}

bool TConnectionTest::WaitDone(uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> guard(Lock);
    return Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [this] { return Finished.load(); });
}

TConnectionTestResult TConnectionTest::Result() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Outcome;
}

std::string TConnectionTest::Progress() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Status;
}
