// The message boxes that the program's logic asks, without a toolkit: texts
// in UTF-8, the owner an opaque window of the face that draws the box (a
// QWidget*, an HWND) or nullptr for a box on its own. The Qt face answers
// with QMessageBox, the Windows face with MessageBoxW; tests record them.
#pragma once

#include <functional>
#include <string>

class TMessagePrompter {
  public:
    virtual ~TMessagePrompter() = default;
    // OK/Cancel question with the question icon; true for OK.
    virtual bool AskOkCancel(void* owner, const std::string& text, const std::string& caption) = 0;
    // Warning icon, one OK button.
    virtual void Warn(void* owner, const std::string& text, const std::string& caption) = 0;
    // Error icon, OK and Help; Help runs onHelp and leaves the box open.
    virtual void ErrorWithHelp(void* owner, const std::string& text, const std::string& caption,
                               const std::function<void()>& onHelp) = 0;
    // Error icon (or none when plain), one OK button.
    virtual void Error(void* owner, const std::string& text, const std::string& caption,
                       bool plain) = 0;
    // Error icon, a button `choice` beside Cancel, and Help (which runs
    // onHelp and leaves the box open); true when `choice` was pressed.
    virtual bool OfferWithHelp(void* owner, const std::string& text, const std::string& caption,
                               const std::string& choice, const std::function<void()>& onHelp) = 0;
    // A password field (not echoed) with OK and Cancel; true and the text
    // typed in `password` for OK.
    virtual bool AskPassword(void* owner, const std::string& text, const std::string& caption,
                             std::string& password) = 0;
};
