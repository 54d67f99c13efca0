// A TMessagePrompter that records every box as "kind|caption|text" and
// answers questions with Answer.
#pragma once

#include <string>
#include <vector>

#include "Option/Prompter.h"

class TRecordingPrompter : public TMessagePrompter {
  public:
    bool AskOkCancel(void*, const std::string& text, const std::string& caption) override {
        Log.push_back("ask|" + caption + "|" + text);
        return Answer;
    }
    void Warn(void*, const std::string& text, const std::string& caption) override {
        Log.push_back("warn|" + caption + "|" + text);
    }
    void ErrorWithHelp(void*, const std::string& text, const std::string& caption,
                       const std::function<void()>& onHelp) override {
        Log.push_back("errorhelp|" + caption + "|" + text);
        if (PressHelp) onHelp();
    }
    void Error(void*, const std::string& text, const std::string& caption, bool) override {
        Log.push_back("error|" + caption + "|" + text);
    }
    bool OfferWithHelp(void*, const std::string& text, const std::string& caption,
                       const std::string& choice, const std::function<void()>& onHelp) override {
        Log.push_back("offer|" + caption + "|" + choice + "|" + text);
        if (PressHelp) onHelp();
        return Answer;
    }
    bool AskPassword(void*, const std::string& text, const std::string& caption,
                     std::string& password) override {
        Log.push_back("password|" + caption + "|" + text);
        if (Answer) password = PasswordTyped;
        return Answer;
    }

    bool Answer = true;
    bool PressHelp = false;
    std::string PasswordTyped;
    std::vector<std::string> Log;
};
