// Stand-ins for the service and the message boxes, so that the window's
// logic runs without a listening service and without anybody to click.
#pragma once

#include <QString>
#include <QStringList>

#include "Option/OptionSheetPrompter.h"
#include "tests/app/FakeService.h"

// Records every box; answers questions with Answer.
class TFakePrompter : public TPrompter {
  public:
    bool AskOkCancel(QWidget*, const QString& text, const QString& caption) override {
        Log << QStringLiteral("ask|%1|%2").arg(caption, text);
        return Answer;
    }
    void Warn(QWidget*, const QString& text, const QString& caption) override {
        Log << QStringLiteral("warn|%1|%2").arg(caption, text);
    }
    void ErrorWithHelp(QWidget*, const QString& text, const QString& caption,
                       const std::function<void()>& onHelp) override {
        Log << QStringLiteral("errorhelp|%1|%2").arg(caption, text);
        if (PressHelp) onHelp();
    }
    void Error(QWidget*, const QString& text, const QString& caption, bool) override {
        Log << QStringLiteral("error|%1|%2").arg(caption, text);
    }
    bool OfferWithHelp(QWidget*, const QString& text, const QString& caption, const QString& choice,
                       const std::function<void()>& onHelp) override {
        Log << QStringLiteral("offer|%1|%2|%3").arg(caption, choice, text);
        if (PressHelp) onHelp();
        return Answer;
    }

    bool AskPassword(QWidget*, const QString& text, const QString& caption,
                     QString& password) override {
        Log << QStringLiteral("password|%1|%2").arg(caption, text);
        if (Answer) password = PasswordTyped;
        return Answer;
    }

    bool Answer = true;
    bool PressHelp = false;
    QString PasswordTyped;
    QStringList Log;
};
