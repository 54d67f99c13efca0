// A switch for demonstrations and screenshots: VAZIVOD_OVIDA_OPEN names,
// separated by commas, windows to open one after the other once the program
// runs: "main" (the main window), "options0" to "options2" (the Options sheet
// on that page), "about", "helpport" (the help window on the port page),
// "exit" (the Exit command). Each opens when the one before has been closed. Unknown names are
// ignored. It only opens what the menu opens.
#pragma once

#include <string>
#include <vector>

class TMainForm;
class TPrompter;

std::vector<std::string> ParseStartupActions(const std::string& text);
void ScheduleStartupActions(TMainForm& form, TPrompter& prompter);

// The proxy's password at the program's start (app/MainFormLogic.h), asked
// with the Qt boxes.
void TakeProxyPasswordAtStart(TPrompter& prompter);
