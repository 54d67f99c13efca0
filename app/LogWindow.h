// The log window: the program's log file, read-only, opened at its newest
// lines and following new ones as they are written (also across the file's
// renaming aside at its cap) while its reader stays at the end.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QTimer;

inline constexpr const char* kLogWindowTitle = "Larkpen-Vazivod Ovida: 日志";
inline constexpr const char* kNoLogFileText = "日志没有写入文件.";

class TLogWindow : public QDialog {
    Q_OBJECT
  public:
    // `path`: the log file; empty when the log goes nowhere.
    TLogWindow(const QString& path, QWidget* owner);

    // Reads what was added since the last look (the timer does this too).
    void Follow();
    QPlainTextEdit* Text() const { return text_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void ScrollToEnd();
    QString path_;
    qint64 offset_ = 0;
    bool following_ = true;  // the view stays at the newest line
    QPlainTextEdit* text_;
    QLabel* where_;
    QTimer* timer_;
};
