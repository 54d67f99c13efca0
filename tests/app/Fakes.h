// Stand-ins for the service and the message boxes, so that the window's
// logic runs without a listening service and without anybody to click.
#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <string>

#include "Option/OptionSheetPrompter.h"
#include "app/ServiceControl.h"

class TFakeService : public TServiceControl {
  public:
    bool Start() override {
        ++Starts;
        return true;
    }
    bool Stop() override {
        ++Stops;
        return true;
    }
    int32_t ConnectionCount() override { return Count; }
    bool WaitReady(uint32_t) override { return Ready; }
    std::string SessionUserName(const void* session) override {
        auto it = UserNames.find(session);
        return it == UserNames.end() ? std::string() : it->second;
    }
    int32_t ConfiguredPort() override { return Port; }
    int32_t ListenError() override { return Error; }
    uint16_t ListeningPort() override { return Listening; }
    bool WaitWorkersReleased(uint32_t) override {
        ++WorkerWaits;
        return true;
    }

    int Starts = 0;
    int Stops = 0;
    int WorkerWaits = 0;
    int32_t Count = 0;
    bool Ready = true;
    int32_t Port = 110;
    int32_t Error = 10048;
    uint16_t Listening = 0;
    std::map<const void*, std::string> UserNames;
};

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
