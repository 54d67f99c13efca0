#include "Option/FirstStart.h"

#include "Option/OptionLogic.h"
#include "Option/OptionSheet.h"
#include "Option/OptionSheetPrompter.h"
#include "Option/Settings.h"
#include "Option/UiTranslation.h"
#include "ZSocket/ZSocket.h"

bool ShowFirstStartOptions(QWidget* owner, TPrompter& prompter) {
    if (!IsFirstStart()) return false;
    if (!ShowOptions(owner, kServerPageIndex, prompter, TrUi(option_text::kFirstStartNote)))
        return false;
    try {
        SaveSettings();
    } catch (const EZError&) {
        // The settings logged it and keep its text.
        prompter.Error(owner, QString::fromStdString(TakeSettingsFailure()),
                       TrUi(kOptionSheetCaption), false);
    }
    return true;
}
