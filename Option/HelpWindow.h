// The program's own help window: a text browser over the installed help
// pages (links between them work), opened on the page that fits, with a
// button that hands the page to the desktop's browser. It never waits for
// anything, and when the pages are missing it says where it looked.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QTextBrowser;

inline constexpr const char* kHelpWindowTitle = "Larkpen-Vazivod Ovida 帮助";
inline constexpr const char* kHelpMissingFormat =
    "<h1>找不到帮助页面</h1><p>帮助页面应该在这里:</p><pre>%1</pre>"
    "<p>请检查程序是否完整安装 (帮助页面安装在 share/vazivod-ovida/help 中).</p>";
inline constexpr const char* kBrowserFailedText = "无法启动浏览器 (xdg-open).";

class THelpWindow : public QDialog {
    Q_OBJECT
  public:
    explicit THelpWindow(QWidget* parent = nullptr);

    // Shows `file` (a page of the help folder); a missing file shows where
    // it should have been.
    void Open(const QString& file);
    // The file shown (also when missing).
    QString CurrentFile() const { return file_; }
    QTextBrowser* Browser() const { return browser_; }
    QString Note() const;

    // Hands the current page to the desktop's browser.
    void OpenInBrowser();

  protected:
    // The modal box or sheet that the window belongs to is going: the
    // window stays, on its own.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QTextBrowser* browser_;
    QLabel* note_;
    QString file_;
};

// The window ShowHelp uses; nullptr before the first help request.
THelpWindow* CurrentHelpWindow();
