// The tray program's first start: before anything has been saved, the
// Options open on the server page with the URL to set and test, instead of
// the program going on silently with a default address that no longer
// answers.
#pragma once

class QWidget;
class TPrompter;

// On a first start (IsFirstStart()): runs the sheet on the server page with
// the first start's line, and saves the settings after it, as the Options
// command does (a failed save is shown). False, doing nothing, otherwise.
bool ShowFirstStartOptions(QWidget* owner, TPrompter& prompter);
