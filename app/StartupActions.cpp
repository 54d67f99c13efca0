/*
 * Runs the actions listed in an environment variable once the event loop is going, and passes the
 * proxy password question on to the settings code. The actions run in order within one timer call,
 * so a dialog or help window holds back those after it until it closes.
 */
#include "app/StartupActions.h"

#include <QEventLoop>
#include <QTimer>
#include <cstdlib>

#include "Option/Help.h"
#include "Option/HelpWindow.h"
#include "Option/OptionSheet.h"
#include "Option/OptionSheetPrompter.h"
#include "Option/Settings.h"
#include "ZSocket/ZSocket.h"
#include "app/AboutDialog.h"
#include "app/MainForm.h"

// Empty items are skipped and blanks are kept: "main,,exit" gives "main" and "exit", because the
// second comma sits at start (5) and adds nothing.
std::vector<std::string> ParseStartupActions(const std::string& text) {
    std::vector<std::string> actions;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) actions.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return actions;
}

void ScheduleStartupActions(TMainForm& form, TPrompter& prompter) {
    const char* env = std::getenv("VAZIVOD_OVIDA_OPEN");
    if (env == nullptr || env[0] == '\0') return;
    const std::vector<std::string> actions = ParseStartupActions(env);
    // The list is copied because this function has returned by then; form and prompter are
    // references and must still exist. As context object, a destroyed form cancels the call.
    QTimer::singleShot(500, &form, [&form, &prompter, actions] {
        for (const std::string& a : actions) {
            // An earlier action, such as "exit", may have torn the form down.
            if (form.TornDown()) return;
            if (a == "main") {
                form.ShowMainWindow(true);
            } else if (a == "exit") {
                form.Command(kCmdExit);
            } else if (a == "helpport") {
                // The help window is not modal: wait here until it is closed.
                ShowHelp(kPortHelpPage);
                if (THelpWindow* window = CurrentHelpWindow()) {
                    QEventLoop loop;
                    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
                    loop.exec();
                }
            } else if (a == "about") {
                TAboutDialog about(&form);
                about.exec();
            } else if (a.size() == 8 && a.rfind("options", 0) == 0 && a[7] >= '0' && a[7] <= '2') {
                // The last digit becomes the number passed on: "options2" gives 2.
                if (ShowOptions(&form, a[7] - '0', prompter)) {
                    try {
                        SaveSettings();
                    } catch (const EZError&) {
                        // logged by the settings
                    }
                }
            }
        }
    });
}

void TakeProxyPasswordAtStart(TPrompter& prompter) {
    TPrompterBridge boxes(prompter);
    // The cast picks the overload for TMessagePrompter; boxes lives only for this call.
    TakeProxyPasswordAtStart(static_cast<TMessagePrompter&>(boxes));
}
