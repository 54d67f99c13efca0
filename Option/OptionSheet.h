// The Options dialog: a modal tabbed sheet of three pages (端口, 服务器, 其它)
// with OK, Cancel and Help, editing the settings record.
#pragma once

#include <QDialog>
#include <array>

#include "Option/OptionSheetPages.h"

class QDialogButtonBox;
class QTabWidget;
class TPrompter;

class TOptionSheet : public QDialog {
    Q_OBJECT
  public:
    // note: a line for the top of the server page ("" for none).
    TOptionSheet(QWidget* owner, int startPage, TPrompter& prompter, const QString& note = {});

    // The OK path: every page that has been shown writes its fields, in page
    // order, into the record. A page that refuses keeps the sheet open on
    // itself; what the pages before it wrote is stored all the same. Returns
    // true when every page accepted.
    bool ApplyPages();

    QTabWidget* Tabs() const { return tabs_; }

    void accept() override;

  private:
    void ShowPage(int index);
    void RequestHelp();

    TPrompter& prompter_;
    QTabWidget* tabs_;
    QDialogButtonBox* buttons_;
    std::array<TOptionPage*, 3> pages_{};
};

// Runs the sheet modally, starting on page `startPage`. Returns false at once,
// showing nothing, while another sheet is showing (OptionSheetOpen());
// otherwise true, whether the user pressed OK or Cancel. The caller saves the
// settings when it is true.
bool ShowOptions(QWidget* owner, int startPage, TPrompter& prompter, const QString& note = {});
