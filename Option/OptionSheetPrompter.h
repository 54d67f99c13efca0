// The message boxes of the Options sheet and the main window, behind one
// interface so that tests can answer them.
#pragma once

#include <QString>
#include <functional>

#include "Option/Prompter.h"

class QWidget;

class TPrompter {
  public:
    virtual ~TPrompter() = default;
    // OK/Cancel question with the question icon; true for OK.
    virtual bool AskOkCancel(QWidget* owner, const QString& text, const QString& caption) = 0;
    // Warning icon, one OK button.
    virtual void Warn(QWidget* owner, const QString& text, const QString& caption) = 0;
    // Error icon, OK and Help; Help runs onHelp and leaves the box open.
    virtual void ErrorWithHelp(QWidget* owner, const QString& text, const QString& caption,
                               const std::function<void()>& onHelp) = 0;
    // Error icon (or none when plain), one OK button.
    virtual void Error(QWidget* owner, const QString& text, const QString& caption, bool plain) = 0;
    // Error icon, a button `choice` beside Cancel, and Help (which runs
    // onHelp and leaves the box open); true when `choice` was pressed.
    virtual bool OfferWithHelp(QWidget* owner, const QString& text, const QString& caption,
                               const QString& choice, const std::function<void()>& onHelp) = 0;
    // A password field (not echoed) with OK and Cancel; true and the text
    // typed in `password` for OK.
    virtual bool AskPassword(QWidget* owner, const QString& text, const QString& caption,
                             QString& password) = 0;
};

// The real boxes (QMessageBox, modal).
class TMessageBoxPrompter : public TPrompter {
  public:
    bool AskOkCancel(QWidget* owner, const QString& text, const QString& caption) override;
    void Warn(QWidget* owner, const QString& text, const QString& caption) override;
    void ErrorWithHelp(QWidget* owner, const QString& text, const QString& caption,
                       const std::function<void()>& onHelp) override;
    void Error(QWidget* owner, const QString& text, const QString& caption, bool plain) override;
    bool OfferWithHelp(QWidget* owner, const QString& text, const QString& caption,
                       const QString& choice, const std::function<void()>& onHelp) override;
    bool AskPassword(QWidget* owner, const QString& text, const QString& caption,
                     QString& password) override;
};

// The toolkit-free boxes of the program's logic, answered by a Qt prompter:
// the owner is a QWidget*, texts go from UTF-8 to QString and back.
class TPrompterBridge : public TMessagePrompter {
  public:
    explicit TPrompterBridge(TPrompter& prompter) : prompter_(prompter) {}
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

  private:
    TPrompter& prompter_;
};
