// The About box: the program icon, its name, its version and one line about
// what it does, with an OK button that has the focus.
#pragma once

#include <QDialog>

class TAboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutDialog(QWidget* owner);
};
