// vazivod-ovidad: the POP3 service without a user interface, for Linux
// servers and scripted use. Its main thread stands in for the main window:
// it serves the sessions' synchronous messages and reports them on standard
// output, one line each; the log goes to standard error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include "Option/RegistryKeys.h"
#include "Option/Settings.h"
#include "POP3SO/MainWindow.h"
#include "POP3SO/POP3SO.h"
#include "SMTP/SMTPSO.h"
#include "SvcMan2/SvcMan2.h"
#include "ZSocket/ZSocket.h"
#include "app/ListenFailure.h"
#include "platform/gbk_text.h"
#include "platform/platform.h"
#include "platform/signals.h"

namespace {

// How long a stop waits for the workers to release their sessions.
constexpr uint32_t kWorkerWaitMs = 5000;
// How often the start-up looks whether the listener is up, and a stop
// whether the workers have ended.
constexpr uint32_t kReadyPollMs = 20;
// Where the headless service takes the proxy's password from.
constexpr const char* kProxyPasswordVariable = "VAZIVOD_PROXY_PASSWORD";

constexpr const char* kUsage =
    "Usage: vazivod-ovidad [--port N] [--smtp-port N] [--help]\n"
    "\n"
    "Runs the Vazivod Ovida POP3 service without the tray program. The settings\n"
    "are read from the same file as the tray program's and never written.\n"
    "\n"
    "  --port N   listen on port N (0: any free port) instead of the POP3Port\n"
    "             setting, without saving it\n"
    "  --smtp-port N  take SMTP submissions on port N (0: none) instead of\n"
    "             the SMTPPort setting (25 by default)\n"
    "  --help     show this text\n"
    "\n"
    "The service accepts connections from this computer alone (127.0.0.1);\n"
    "the setting AllowRemote=dword:00000001 opens it to every local address.\n"
    "\n"
    "Standard output: \"Listening on port N\" once the service listens, then one\n"
    "line per session event (added, status, failed, removed). Standard error:\n"
    "the log.\n"
    "The setting HttpServer is the HTTPMail URL of the web-mail service, for\n"
    "example \"HttpServer\"=\"https://mail.example.org/svcs/hotmail/httpmail.asp\"\n"
    "in the settings file; until it is set the service's old default address\n"
    "is used, which no longer answers.\n"
    "With the setting ProxyUser, the proxy's password (never stored) comes from\n"
    "the environment variable VAZIVOD_PROXY_PASSWORD, else it is asked for on the\n"
    "terminal when standard input is one.\n"
    "SIGINT or SIGTERM stops the service and ends the program with status 0; a\n"
    "port that cannot be listened on (taken, or below 1024 without privilege)\n"
    "ends it with status 1 and a message saying what to do.\n";

struct TOptions {
    bool Help = false;
    int32_t Port = -1;
    int32_t SmtpPort = -1;
    std::string Error;
};

TOptions ParseOptions(int argc, char** argv) {
    TOptions options;
    for (int i = 1; i < argc && options.Error.empty(); ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.Help = true;
        } else if (arg == "--port") {
            if (i + 1 >= argc || !ParsePort(argv[i + 1], options.Port))
                options.Error = "--port needs a number from 0 to 65535";
            ++i;
        } else if (arg == "--smtp-port") {
            if (i + 1 >= argc || !ParsePort(argv[i + 1], options.SmtpPort))
                options.Error = "--smtp-port needs a number from 0 to 65535";
            ++i;
        } else if (arg.rfind("--smtp-port=", 0) == 0) {
            if (!ParsePort(arg.substr(12), options.SmtpPort))
                options.Error = "--smtp-port needs a number from 0 to 65535";
        } else if (arg.rfind("--port=", 0) == 0) {
            if (!ParsePort(arg.substr(7), options.Port))
                options.Error = "--port needs a number from 0 to 65535";
        } else {
            options.Error = "unknown option: " + arg;
        }
    }
    return options;
}

// Text from a client (a user name) made safe for one output line.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += (c < 0x20 || c == 0x7F) ? '?' : char(c);
    return out;
}

void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The main window's part: session rows become output lines.
class THeadlessWindow {
  public:
    plat::LResult Handle(uint32_t message, plat::WParam wParam, plat::LParam lParam) {
        switch (message) {
            case kMsgSessionAdded: {
                const unsigned id = nextId_++;
                sessions_[wParam] = id;
                PrintLine("Session " + std::to_string(id) + " added: " + Text(lParam));
                return 0;
            }
            case kMsgSessionStatus: {
                PrintLine("Session " + std::to_string(IdOf(wParam)) +
                          " status: " + Printable(UserNameOf(wParam)) + ": " +
                          Printable(plat::StatusTextToUtf8(Text(lParam))));
                return 0;
            }
            case kMsgSessionFailed:
                PrintLine("Session " + std::to_string(IdOf(wParam)) +
                          " failed: " + Printable(Text(lParam)));
                return 0;
            case kMsgSessionRemoved:
                PrintLine("Session " + std::to_string(IdOf(wParam)) + " removed");
                sessions_.erase(wParam);
                return 0;
            case kMsgListenFailed:
                listenFailed_ = true;
                return 0;
            default:
                return plat::DefWindowProc(0, message, wParam, lParam);
        }
    }
    bool ListenFailed() const { return listenFailed_; }

  private:
    // The sessions that send these messages are POP3 and SMTP sessions,
    // each passed as itself (its socket part first).
    static std::string UserNameOf(plat::WParam wParam) {
        const auto* socket = reinterpret_cast<const TZSocket*>(wParam);
        if (const auto* pop3 = dynamic_cast<const TPOP3SO*>(socket)) return pop3->UserName;
        if (const auto* smtp = dynamic_cast<const TSMTPSO*>(socket)) return smtp->UserName;
        return std::string();
    }
    static std::string Text(plat::LParam lParam) {
        const char* text = reinterpret_cast<const char*>(lParam);
        return text != nullptr ? text : "";
    }
    unsigned IdOf(plat::WParam session) {
        auto it = sessions_.find(session);
        return it != sessions_.end() ? it->second : 0;
    }

    std::map<plat::WParam, unsigned> sessions_;
    unsigned nextId_ = 1;
    bool listenFailed_ = false;
};

void PrintListenFailure() {
    const std::string text =
        HeadlessListenFailureText(LastListenError(), ConfiguredPortValue(), plat::ExecutablePath());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Stops the service and lets the workers release their sessions (their
// removed messages still arrive here); true when every worker has ended.
bool StopAndDrain() {
    StopServiceThread();
    return WaitForWorkers(kWorkerWaitMs);
}

bool StdinIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) == 1;
#endif
}

// One line from standard input without echo (the terminal's echo comes
// back afterwards); false at the end of input.
bool ReadHiddenLine(std::string& line) {
    line.clear();
#ifdef _WIN32
    // The console's own reading without echo.
    if (StdinIsTerminal()) {
        for (int c = _getch(); c != '\r' && c != '\n'; c = _getch()) {
            if (c == 3 || c == 26) return false;  // Ctrl-C, Ctrl-Z
            if (c == '\b') {
                if (!line.empty()) line.pop_back();
                continue;
            }
            line += static_cast<char>(c);
        }
        std::fputc('\n', stderr);
        return true;
    }
    const bool terminal = false;
#else
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
#endif
    bool got = false;
    for (int c = std::fgetc(stdin); c != EOF; c = std::fgetc(stdin)) {
        got = true;
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
#ifndef _WIN32
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
#else
    (void)terminal;
#endif
    return got;
}

// The proxy's password is never stored: the environment gives it (and loses
// it, so that nothing started later inherits it), else the terminal.
void TakeProxyPassword() {
    const std::shared_ptr<const THttpServerSetting> current = CurrentSettings();
    if (current->ProxyUser.empty()) return;
    THttpServerSetting s = *current;
    const char* given = std::getenv(kProxyPasswordVariable);
    if (given != nullptr) {
        s.ProxyPassword = given;
#ifdef _WIN32
        _putenv_s(kProxyPasswordVariable, "");
#else
        unsetenv(kProxyPasswordVariable);
#endif
    } else if (!s.ProxyPassword.empty()) {
        return;  // from http_proxy
    } else if (StdinIsTerminal()) {
        const std::string prompt = "Password of proxy user " + Printable(s.ProxyUser) + " at " +
                                   Printable(s.ProxyServer) + ":" + std::to_string(s.ProxyPort) +
                                   ": ";
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        std::string line;
        if (ReadHiddenLine(line)) s.ProxyPassword = line;
    }
    if (s.ProxyPassword.empty()) {
        WriteLog(3, ThreadPrefix() + "Settings: no password for the proxy user (set " +
                        kProxyPasswordVariable + "); the proxy may refuse");
    }
    StoreSettings(s);
}

}  // namespace

int main(int argc, char** argv) {
    const TOptions options = ParseOptions(argc, argv);
    if (!options.Error.empty()) {
        std::fprintf(stderr, "vazivod-ovidad: %s\n\n%s", options.Error.c_str(), kUsage);
        return 2;
    }
    if (options.Help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    plat::PrepareProcess();
    SetLogToStderr();
    LogOpenFileLimits();
    // Blocked before the first thread starts, so every thread inherits the
    // mask and the signals reach only the descriptor read below.
    const int signalFd = plat::BlockTerminationSignals();
    if (signalFd < 0) {
        std::fputs("vazivod-ovidad: cannot block the termination signals\n", stderr);
        return 1;
    }
    LoadSettings();
    // The log is on standard error already; this line says it without the
    // log's prefixes, as ssh does with a file it will not use.
    if (const std::string failure = TakeSettingsFailure(); !failure.empty())
        std::fprintf(stderr, "vazivod-ovidad: %s\n", failure.c_str());
    // A first run (or the default saved by the tray program): the old
    // default address of the service no longer answers, so every log-in
    // would fail without this having been said.
    if (!HttpServerStored() || CurrentSettings()->HttpServer == kDefaultHttpServer) {
        std::fprintf(stderr,
                     "vazivod-ovidad: the setting HttpServer (the web-mail service's HTTPMail "
                     "URL) is not set in the %s; see --help\n",
                     SettingsPlace().c_str());
    }
    TakeProxyPassword();
    if (options.Port >= 0) SetListenPortOverride(options.Port);
    if (options.SmtpPort >= 0) SetSmtpPortOverride(options.SmtpPort);

    THeadlessWindow headless;
    const plat::Window window = plat::CreateWindow(
        [&headless](plat::Window, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
            return headless.Handle(message, wParam, lParam);
        });
    if (window == 0) {
        std::fputs("vazivod-ovidad: cannot make the main window\n", stderr);
        return 1;
    }
    MainWindow.store(window);
    if (!StartServiceThread()) {
        std::fputs(
            "vazivod-ovidad: cannot start the service thread (the system refused "
            "another thread)\n",
            stderr);
        MainWindow.store(0);
        plat::DestroyWindow(window);
        return 1;
    }

    bool announced = false;
    int status = 0;
    for (;;) {
        const plat::ServeResult result =
            plat::ServeQueueUntil(signalFd, announced ? plat::kInfinite : kReadyPollMs,
                                  [&] { return headless.ListenFailed(); });
        if (result == plat::ServeResult::Readable) {
            plat::TakeTerminationSignal(signalFd);
            break;
        }
        if (headless.ListenFailed()) {
            status = 1;
            break;
        }
        if (!announced && ServiceReadyEvent.IsSet()) {
            announced = true;
            if (SmtpListeningPort() != 0) {
                PrintLine("SMTP listening on port " + std::to_string(SmtpListeningPort()));
            } else if (options.SmtpPort > 0) {
                // A port asked for on the command line that cannot be had
                // ends the program, as the POP3 port's does.
                std::fprintf(stderr, "vazivod-ovidad: cannot listen for SMTP on port %d: %s\n",
                             int(options.SmtpPort), WinSockErrorText(SmtpListenError()).c_str());
                status = 1;
                break;
            }
            PrintLine("Listening on port " + std::to_string(ListeningPort()));
        }
    }

    const bool drained = StopAndDrain();
    if (status == 1) PrintListenFailure();
    // From here on a late send from a worker returns at once.
    MainWindow.store(0);
    plat::DestroyWindow(window);
    std::fflush(stdout);
    if (!drained) {
        // Workers still hold sessions: end without running the destructors
        // of the globals they may still use.
        std::fputs("vazivod-ovidad: workers still running; exiting without clean-up\n", stderr);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}
