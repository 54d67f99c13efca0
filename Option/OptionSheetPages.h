// The three pages of the Options sheet, drawn with Qt. What they show and
// what they decide is in OptionLogic.h: a page fills its controls from the
// fields, reads them back, and names the control a refusal puts the focus on.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "Option/OptionLogic.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TPrompter;

// ReadUnsigned of OptionLogic.h for an edit's text.
uint32_t ReadUnsigned(const QString& text);

class TOptionPage : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    // Copies the page's fields into its controls.
    virtual void Show(const TOptionFields& f) = 0;
    // Copies its controls into the page's fields.
    virtual void Read(TOptionFields& f) const = 0;
    // The edit for `control`, or nullptr when the page has none.
    virtual QLineEdit* Edit(TOptionControl) const { return nullptr; }

    bool Initialised = false;
};

class TPortPage : public TOptionPage {
    Q_OBJECT
  public:
    explicit TPortPage(QWidget* parent = nullptr);
    void Show(const TOptionFields& f) override;
    void Read(TOptionFields& f) const override;
    QLineEdit* Edit(TOptionControl control) const override;

  private:
    QLineEdit* port_;
    QCheckBox* allowRemote_;
    QLineEdit* smtpPort_;
};

class TServerPage : public TOptionPage {
    Q_OBJECT
  public:
    explicit TServerPage(QWidget* parent = nullptr);
    void Show(const TOptionFields& f) override;
    void Read(TOptionFields& f) const override;
    QLineEdit* Edit(TOptionControl control) const override;

    // Answers a refused proxy port of the connection test (the sheet's).
    TPrompter* Prompter = nullptr;
    // A line above the URL (the first start's), and the focus on the URL.
    void ShowNote(const QString& note);

  private:
    void EnableProxyControls(bool enabled);
    // "测试连接": the page's fields as typed, in the test's dialog.
    void TestConnection();
    // "浏览...": the CA file chosen from the file system.
    void BrowseCAFile();

    QLabel* note_;
    QLineEdit* server_;
    QPushButton* default_;
    QPushButton* test_;
    QLineEdit* trustedCA_;
    QPushButton* browseCA_;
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
    void Show(const TOptionFields& f) override;
    void Read(TOptionFields& f) const override;

  private:
    QCheckBox* unreadOnly_;
    QCheckBox* autoStart_;
    QComboBox* language_;  // kLanguageChoices; takes effect at the next start
};
