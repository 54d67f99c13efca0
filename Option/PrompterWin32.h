// The message boxes of the program's logic on Windows: MessageBoxW, with
// the buttons named in the program's language, and a small dialog for a
// password. The owner is an HWND or nullptr.
#pragma once

#include "Option/Prompter.h"

class TWin32Prompter : public TMessagePrompter {
  public:
    bool AskOkCancel(void* owner, const std::string& text, const std::string& caption) override;
    void Warn(void* owner, const std::string& text, const std::string& caption) override;
    void ErrorWithHelp(void* owner, const std::string& text, const std::string& caption,
                       const std::function<void()>& onHelp) override;
    void Error(void* owner, const std::string& text, const std::string& caption,
               bool plain) override;
    bool OfferWithHelp(void* owner, const std::string& text, const std::string& caption,
                       const std::string& choice, const std::function<void()>& onHelp) override;
    bool AskPassword(void* owner, const std::string& text, const std::string& caption,
                     std::string& password) override;
};
