// The log window opens at the newest lines and follows those written after,
// unless its reader has scrolled back to older ones.
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/LogWindow.h"

// Log lines are wider than the window, as real ones are: the horizontal
// scroll bar they bring takes height from the text once the window is shown.
const QByteArray kLinePrefix =
    "Thread 7F3A2B1C: THTTPClient: Status: Connecting to host; Reason: Network error; Host: "
    "mail.example.invalid; Socket error: [10061]: Connection refused; ";

class LogWindowTest : public QObject {
    Q_OBJECT

    static void Append(const QString& path, int from, int count, bool wide = true) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        for (int i = from; i < from + count; ++i) {
            file.write((wide ? kLinePrefix : QByteArray()) + QByteArray("line ") +
                       QByteArray::number(i) + "\n");
        }
    }
    static bool AtEnd(const TLogWindow& window) {
        const QScrollBar* bar = window.Text()->verticalScrollBar();
        return bar->maximum() > 0 && bar->value() == bar->maximum();
    }

  private slots:
    // More lines than the window keeps, as a log that has run a while has;
    // the last one is the first that is wider than the window.
    void opensAtTheEndAndFollows() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vazivod-ovida.log"));
        Append(path, 0, 5999, false);
        Append(path, 5999, 1);
        TLogWindow window(path, nullptr);
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(AtEnd(window), 5000);
        QVERIFY(window.Text()->toPlainText().endsWith(QStringLiteral("line 5999")));

        Append(path, 6000, 200);
        QTRY_VERIFY_WITH_TIMEOUT(window.Text()->toPlainText().endsWith(QStringLiteral("line 6199")),
                                 5000);
        QTRY_VERIFY_WITH_TIMEOUT(AtEnd(window), 5000);

        // A reader looking at older lines keeps them in view.
        QScrollBar* bar = window.Text()->verticalScrollBar();
        bar->setValue(10);
        Append(path, 6200, 50);
        QTRY_VERIFY_WITH_TIMEOUT(window.Text()->toPlainText().endsWith(QStringLiteral("line 6249")),
                                 5000);
        QVERIFY(bar->value() < bar->maximum());
        window.close();
    }

    // The first wide line brings the horizontal scroll bar only after it is
    // laid out; the window still follows what comes after it.
    void followsPastTheFirstWideLine() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vazivod-ovida.log"));
        Append(path, 0, 300, false);
        TLogWindow window(path, nullptr);
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(AtEnd(window), 5000);
        Append(path, 300, 1);
        QTRY_VERIFY_WITH_TIMEOUT(window.Text()->toPlainText().endsWith(QStringLiteral("line 300")),
                                 5000);
        QTest::qWait(100);  // the layout that adds the bar
        Append(path, 301, 5);
        QTRY_VERIFY_WITH_TIMEOUT(window.Text()->toPlainText().endsWith(QStringLiteral("line 305")),
                                 5000);
        QTRY_VERIFY_WITH_TIMEOUT(AtEnd(window), 5000);
        window.close();
    }
};

QTEST_MAIN(LogWindowTest)
#include "test_logwindow.moc"
