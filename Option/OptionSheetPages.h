// The three pages of the Options sheet. Each copies its fields from the
// settings record when it is first shown and writes them back when the user
// confirms, after checking the port numbers.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "Option/Settings.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TPrompter;

// The warning shown for a port outside 1 to 65535, the range accepted.
inline constexpr const char* kPortWarningText = "端口请选择一个1到65535之间的数字！";
inline constexpr const char* kPortWarningCaption = "警告";

// Reads an edit's text as an unsigned decimal number: surrounding spaces are
// allowed, anything else that is not a digit, and a number beyond 32 bits,
// read as 0.
uint32_t ReadUnsigned(const QString& text);

class TOptionPage : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    // Copies the page's fields from the record into its controls.
    virtual void InitFrom(const THttpServerSetting& s) = 0;
    // Writes the page's fields into the record. When a field is refused the
    // page shows the warning, puts the focus on the offending control and
    // returns false; fields written before that stay written.
    virtual bool Apply(THttpServerSetting& s, TPrompter& prompter) = 0;
    virtual const char* HelpPage() const = 0;

    bool Initialised = false;
};

class TPortPage : public TOptionPage {
    Q_OBJECT
  public:
    explicit TPortPage(QWidget* parent = nullptr);
    void InitFrom(const THttpServerSetting& s) override;
    bool Apply(THttpServerSetting& s, TPrompter& prompter) override;
    const char* HelpPage() const override;

  private:
    QLineEdit* port_;
    QCheckBox* allowRemote_;
};

class TServerPage : public TOptionPage {
    Q_OBJECT
  public:
    explicit TServerPage(QWidget* parent = nullptr);
    void InitFrom(const THttpServerSetting& s) override;
    bool Apply(THttpServerSetting& s, TPrompter& prompter) override;
    const char* HelpPage() const override;

  private:
    void EnableProxyControls(bool enabled);

    QLineEdit* server_;
    QPushButton* default_;
    QLineEdit* trustedCA_;
    QCheckBox* useProxy_;
    QGroupBox* proxyGroup_;
    QLabel* proxyHostLabel_;
    QLineEdit* proxyHost_;
    QLabel* proxyPortLabel_;
    QLineEdit* proxyPort_;
    // The proxy's own user and password; the password goes to the desktop's
    // secret store (or stays in memory), never to the settings file.
    QLabel* proxyUserLabel_;
    QLineEdit* proxyUser_;
    QLabel* proxyPasswordLabel_;
    QLineEdit* proxyPassword_;
};

class TOtherPage : public TOptionPage {
    Q_OBJECT
  public:
    explicit TOtherPage(QWidget* parent = nullptr);
    void InitFrom(const THttpServerSetting& s) override;
    bool Apply(THttpServerSetting& s, TPrompter& prompter) override;
    const char* HelpPage() const override;

  private:
    QCheckBox* unreadOnly_;
    QCheckBox* autoStart_;
};
