// The connection test's small dialog, opened by the server page's
// "测试连接": a user name and password typed for the test alone (never
// stored, never logged), a button that runs it, and its outcome in words.
// Closing the dialog cancels a test still running.
#pragma once

#include <QDialog>
#include <memory>

#include "Option/Settings.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TConnectionTest;

class TConnectionTestDialog : public QDialog {
    Q_OBJECT
  public:
    // settings: the record the test goes by (the page's fields, not stored).
    TConnectionTestDialog(QWidget* owner, const THttpServerSetting& settings);
    ~TConnectionTestDialog() override;

    // Runs the test with the user name and password typed.
    void Start();
    bool Running() const { return test_ != nullptr; }

  protected:
    void done(int result) override;

  private:
    void Poll();

    THttpServerSetting settings_;
    QLineEdit* user_;
    QLineEdit* password_;
    QPushButton* start_;
    QLabel* result_;
    QTimer* poll_;
    std::unique_ptr<TConnectionTest> test_;
};
