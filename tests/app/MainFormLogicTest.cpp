// The main window's decisions without a window: rows, status texts, the
// tray's picture and tooltip, the questions, the second copy's answer and
// the listen-failure choices. Runs on Linux and, in the Windows build, under
// wine.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Option/Settings.h"
#include "app/MainFormLogic.h"
#include "tests/app/FakeService.h"
#include "tests/common/TestClock.h"

namespace {

// Runs the window logic against a fake service and a test clock, so the cases need neither a real
// window nor a real wait. The larger groups are tables: each row sets the fake's fields, drives
// one TMainFormLogic, and compares the texts, indices or choices that come back. The elements of
// this array serve only as distinct session addresses; their values are never read. Settings are
// process-wide, so the tests that store some put the defaults back before they end. The expected
// strings are compared in full almost throughout, so a changed wording in the program must be
// changed here too.
int gSessions[4];
const void* Session(int i) {
    return &gSessions[i];
}

// ---------------------------------------------------------------------------
// Rows: a script of what the sessions send, and the rows it leaves.

enum class Op { Add, Status, Fail, Remove, Advance, Expire };
// One action of a script, read by the switch in RowsTest. Which fields count depends on the op:
// Expire uses none of them, Remove uses only the session, and Advance takes its milliseconds from
// the session field, so that step must leave user null or the number would be taken as an index.
struct Step {
    Op op;
    int session;       // index into gSessions, or the ms of Advance
    const char* text;  // address, status or reason
    const char* user;  // the session's user name from now on (null: unchanged)
};
struct RowsCase {
    const char* name;
    std::vector<Step> steps;
    // Each row as "address|user|status|F" (F: failed) or "...|-".
    std::vector<std::string> rows;
    // What NextExpiryMs returns after the last step: the milliseconds until the next held row is
    // due, or -1 when no row is waiting to go. A failed row whose session still lives also gives
    // -1.
    int32_t nextExpiryMs;
};

std::string Describe(const TConnectionRow& r) {
    return r.PeerAddress + "|" + r.UserName + "|" + r.Status + "|" + (r.Failed ? "F" : "-");
}

// The hold cases work at its edges. One millisecond before the end the row is still there and 1 ms
// is left; at exactly kFailedRowHoldMs ExpireRows takes it out. In the last case 5000 ms of the
// hold have gone by, so the rest of it is what NextExpiryMs must report, while the reused session
// writes only to its new row.
const RowsCase kRowsCases[] = {
    {"AddedRowsInOrder",
     {{Op::Add, 0, "127.0.0.1", nullptr}, {Op::Add, 1, "::1", nullptr}},
     {"127.0.0.1|||-", "::1|||-"},
     -1},
    {"StatusShowsUserAndText",
     {{Op::Add, 0, "127.0.0.1", nullptr}, {Op::Status, 0, "正在登录", "bob"}},
     {"127.0.0.1|bob|正在登录|-"},
     -1},
    {"LiveRowGoesAtOnce",
     {{Op::Add, 0, "127.0.0.1", nullptr},
      {Op::Add, 1, "127.0.0.2", nullptr},
      {Op::Remove, 0, nullptr, nullptr}},
     {"127.0.0.2|||-"},
     -1},
    {"UnknownSessionChangesNothing",
     {{Op::Add, 0, "127.0.0.1", nullptr},
      {Op::Status, 2, "x", "eve"},
      {Op::Fail, 2, "x", nullptr},
      {Op::Remove, 2, nullptr, nullptr}},
     {"127.0.0.1|||-"},
     -1},
    {"FailedRowMarkedWithReason",
     {{Op::Add, 0, "127.0.0.1", nullptr}, {Op::Fail, 0, "User log in failed", "bob"}},
     {"127.0.0.1|bob|失败: User log in failed|F"},
     -1},
    {"FailedRowHeldAfterItsSessionWent",
     {{Op::Add, 0, "127.0.0.1", nullptr},
      {Op::Fail, 0, "bad password", "bob"},
      {Op::Remove, 0, nullptr, nullptr},
      {Op::Advance, kFailedRowHoldMs - 1, nullptr, nullptr},
      {Op::Expire, 0, nullptr, nullptr}},
     {"127.0.0.1|bob|失败: bad password|F"},
     1},
    {"FailedRowGoesWhenTheHoldIsOver",
     {{Op::Add, 0, "127.0.0.1", nullptr},
      {Op::Add, 1, "127.0.0.2", nullptr},
      {Op::Fail, 0, "bad password", "bob"},
      {Op::Remove, 0, nullptr, nullptr},
      {Op::Advance, kFailedRowHoldMs, nullptr, nullptr},
      {Op::Expire, 0, nullptr, nullptr}},
     {"127.0.0.2|||-"},
     -1},
    {"FailedRowStaysWhileItsSessionLives",
     {{Op::Add, 0, "127.0.0.1", nullptr},
      {Op::Fail, 0, "bad password", nullptr},
      {Op::Advance, kFailedRowHoldMs * 2, nullptr, nullptr},
      {Op::Expire, 0, nullptr, nullptr}},
     {"127.0.0.1||失败: bad password|F"},
     -1},
    // The session object may be reused for a new connection: the held row
    // answers to it no more, the new one has a row of its own.
    {"HeldRowAnswersToNoSession",
     {{Op::Add, 0, "127.0.0.1", nullptr},
      {Op::Fail, 0, "bad password", nullptr},
      {Op::Remove, 0, nullptr, nullptr},
      {Op::Add, 0, "127.0.0.3", nullptr},
      {Op::Status, 0, "ok", "amy"},
      {Op::Advance, 5000, nullptr, nullptr}},
     {"127.0.0.1||失败: bad password|F", "127.0.0.3|amy|ok|-"},
     kFailedRowHoldMs - 5000},
};

// GoogleTest finds this overload by the argument's type and prints the case name in a failure,
// where it would otherwise dump the struct's bytes. The overloads for the other case types do the
// same.
void PrintTo(const RowsCase& c, std::ostream* os) {
    *os << c.name;
}

class RowsTest : public testing::TestWithParam<RowsCase> {};

// Plays the steps in order on one logic object and looks at the rows only at the end. With the
// hold at 15000 ms, an advance of 14999 takes the counter from 4294964295 past zero to 11998; only
// an unsigned difference still gives 14999 elapsed.
TEST_P(RowsTest, Script) {
    // Close below the counter's wrap: the hold counts across it.
    testutil::TTestClock clock(0xFFFFFFFFu - 3000u);
    TFakeService service;
    TMainFormLogic logic(service);
    for (const Step& step : GetParam().steps) {
        // The name goes into the fake before the operation runs, because the row takes it from the
        // service during the call. In StatusShowsUserAndText the row was added without a name and
        // gets "bob" with the status update.
        if (step.user != nullptr) service.UserNames[Session(step.session)] = step.user;
        switch (step.op) {
            case Op::Add: {
                // A new row goes to the end, and AddRow returns its index; a window that mirrors
                // the rows depends on that to keep its own list in step.
                const int index = logic.AddRow(Session(step.session), step.text);
                EXPECT_EQ(index, static_cast<int>(logic.Rows().size()) - 1);
                break;
            }
            case Op::Status:
                logic.UpdateRow(Session(step.session), step.text);
                break;
            case Op::Fail:
                logic.FailRow(Session(step.session), step.text);
                break;
            case Op::Remove:
                logic.RemoveRow(Session(step.session));
                break;
            case Op::Advance:
                // Moves only the test clock. No row disappears by time passing alone; a later
                // Expire step has to take it out.
                clock.Advance(static_cast<uint32_t>(step.session));
                break;
            case Op::Expire:
                logic.ExpireRows();
                break;
        }
    }
    std::vector<std::string> rows;
    for (const TConnectionRow& r : logic.Rows()) rows.push_back(Describe(r));
    EXPECT_EQ(rows, GetParam().rows);
    // Asked after the rows were compared, with the clock where the script left it, so the value is
    // the remaining time and not the full hold.
    EXPECT_EQ(logic.NextExpiryMs(), GetParam().nextExpiryMs);
}

// The case name becomes part of the test's name, so it must be unique within its table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(MainFormLogic, RowsTest, testing::ValuesIn(kRowsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The indices a face takes out, one by one: last first, so that the earlier
// ones stay right.
TEST(MainFormLogicRows, ExpiredIndicesLastFirst) {
    testutil::TTestClock clock;
    TFakeService service;
    TMainFormLogic logic(service);
    for (int i = 0; i < 4; ++i) logic.AddRow(Session(i), "127.0.0." + std::to_string(i));
    for (int i : {0, 2, 3}) logic.FailRow(Session(i), "no");
    // Both sessions have failed, so their rows stay on hold, and -1 tells the caller that there is
    // no row to take out now.
    for (int i : {0, 3}) EXPECT_EQ(logic.RemoveRow(Session(i)), -1);
    EXPECT_EQ(logic.RemoveRow(Session(1)), 1);  // a live row goes at once
    clock.Advance(kFailedRowHoldMs);
    // After row 1 went, sessions 0, 2 and 3 sit at indices 0, 1 and 2. The two held rows are 0 and
    // 2, returned as {2, 0}: taking out 2 first leaves 0 valid. Session 2 failed as well but was
    // never removed, so its row survives the same advance.
    EXPECT_EQ(logic.ExpireRows(), (std::vector<int>{2, 0}));
    ASSERT_EQ(logic.Rows().size(), 1u);
    EXPECT_EQ(logic.Rows()[0].PeerAddress, "127.0.0.2");
}

// ---------------------------------------------------------------------------
// Status bar and tray texts

struct StatusCase {
    const char* name;
    bool started;
    uint16_t listening;
    int32_t configured;
    int32_t count;
    const char* state;
    const char* portAndCount;
    const char* tooltip;
    // The two SMTP fields decide together: a port above 0 is named, port 0 with an error reads as
    // not available, and 0 with no error leaves SMTP out of the texts. The defaults give the last,
    // so rows that are not about SMTP can omit both.
    uint16_t smtpListening = 0;
    int32_t smtpError = 0;
};
const StatusCase kStatusCases[] = {
    {"Stopped", false, 0, 110, 0, "服务已停止", "端口: 110    联接: 0",
     "Larkpen-Vazivod Ovida\n服务已停止, 端口 110, 0个联接"},
    {"StartedShowsTheListeningPort", true, 40110, 1110, 2, "服务已启动", "端口: 40110    联接: 2",
     "Larkpen-Vazivod Ovida\n服务已启动, 端口 40110, 2个联接"},
    {"StartedNotYetListening", true, 0, 1110, 0, "服务已启动", "端口: 1110    联接: 0",
     "Larkpen-Vazivod Ovida\n服务已启动, 端口 1110, 0个联接"},
    // A stopped service's last port means nothing any more.
    {"StoppedIgnoresAnOldListener", false, 40110, 1110, 0, "服务已停止", "端口: 1110    联接: 0",
     "Larkpen-Vazivod Ovida\n服务已停止, 端口 1110, 0个联接"},
    {"StartedWithSmtpNamesBothPorts", true, 1110, 1110, 2, "服务已启动",
     "端口: 1110  SMTP: 1025    联接: 2",
     "Larkpen-Vazivod Ovida\n服务已启动, 端口 1110, SMTP 1025, 2个联接", 1025},
    {"StoppedNamesNoSmtpPort", false, 0, 1110, 0, "服务已停止", "端口: 1110    联接: 0",
     "Larkpen-Vazivod Ovida\n服务已停止, 端口 1110, 0个联接", 1025},
    // The SMTP port could not be had (taken, or 25 and 1025 both refused).
    {"StartedSmtpListenFailed", true, 1110, 1110, 1, "服务已启动",
     "端口: 1110  SMTP: 端口不可用    联接: 1",
     "Larkpen-Vazivod Ovida\n服务已启动, 端口 1110, SMTP 端口不可用, 1个联接", 0, 10048},
    {"StoppedAfterSmtpListenFailed", false, 0, 1110, 0, "服务已停止", "端口: 1110    联接: 0",
     "Larkpen-Vazivod Ovida\n服务已停止, 端口 1110, 0个联接", 0, 10048},
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusTest, Texts) {
    const StatusCase& c = GetParam();
    TFakeService service;
    TMainFormLogic logic(service);
    service.Listening = c.listening;
    service.Port = c.configured;
    service.Count = c.count;
    service.SmtpListening = c.smtpListening;
    service.SmtpError = c.smtpError;
    // A fresh logic object counts as stopped, so the stopped cases simply skip this call. The
    // listening port stays set in the fake either way, which is what StoppedIgnoresAnOldListener
    // relies on.
    if (c.started) {
        EXPECT_TRUE(logic.StartServiceUI());
    }
    EXPECT_STREQ(logic.ServiceStateText(), c.state);
    EXPECT_EQ(logic.PortAndCountText(), c.portAndCount);
    EXPECT_EQ(logic.TrayTooltip(), c.tooltip);
}

INSTANTIATE_TEST_SUITE_P(MainFormLogic, StatusTest, testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The counters in the fake show which calls reach the service. A second start reports success
// without starting again, and StopCommand on a stopped service does not pass a stop on, so each
// count grows only on a real change of state.
TEST(MainFormLogicService, StartAndStopFollowTheService) {
    TFakeService service;
    TMainFormLogic logic(service);
    EXPECT_FALSE(logic.ServiceRunning());
    EXPECT_TRUE(logic.StartServiceUI());
    EXPECT_TRUE(logic.StartServiceUI());  // running: nothing more
    EXPECT_EQ(service.Starts, 1);
    EXPECT_TRUE(logic.StopServiceUI());
    EXPECT_FALSE(logic.ServiceRunning());
    EXPECT_EQ(service.Stops, 1);
    logic.StopCommand();  // stopped: nothing
    EXPECT_EQ(service.Stops, 1);
    logic.StartServiceUI();
    logic.StopCommand();
    EXPECT_EQ(service.Stops, 2);
    EXPECT_FALSE(logic.ServiceRunning());
}

// The picture per tick with the live connections of that tick: the frames in
// turn while any is live, the program icon otherwise, -1 when unchanged.
TEST(MainFormLogicTray, FramesFollowTheConnections) {
    // The frames are 0, 1 and 2, and 3 is the program icon. The phase outlives an idle spell:
    // frame 0 was the last one shown before the count fell to 0, so the next live tick gives 1 and
    // does not begin again at 0.
    TFakeService service;
    TMainFormLogic logic(service);
    const struct {
        int32_t count;
        int icon;
    } ticks[] = {{0, -1}, {1, 0}, {2, 1}, {1, 2}, {1, 0}, {0, 3}, {0, -1}, {3, 1}};
    for (const auto& t : ticks) {
        service.Count = t.count;
        EXPECT_EQ(logic.TrayTick(), t.icon) << "count " << t.count;
    }
}

// ---------------------------------------------------------------------------
// Questions

TEST(MainFormLogicQuestions, ExitAsksOnlyWithLiveConnections) {
    // An empty exit question means that the program may end without asking. The close question is
    // never empty here, since without a tray closing the window ends the program; live connections
    // replace its text with the one that names their count.
    TFakeService service;
    TMainFormLogic logic(service);
    const struct {
        int32_t count;
        const char* exit;
        const char* close;
    } cases[] = {
        {0, "", "没有系统托盘, 关闭窗口将退出程序. 真的退出吗?"},
        {2, "还有2个联接,真的退出吗?", "还有2个联接,真的退出吗?"},
    };
    for (const auto& c : cases) {
        service.Count = c.count;
        EXPECT_EQ(logic.ExitQuestion(), c.exit);
        EXPECT_EQ(logic.CloseQuitsQuestion(), c.close);
    }
}

// A change of settings and what must follow from it: nothing, a restart at once, or a question
// first. A port change counts whether or not the service runs, a remote change only while it runs,
// and live connections turn Now into Ask.
struct RestartCase {
    const char* name;
    bool running;
    int32_t newPort;
    bool newRemote;
    int32_t count;
    TRestartChoice choice;
    // Equals the SMTP port in the test's old settings, so a row that leaves it out has no SMTP
    // change.
    int32_t newSmtpPort = 1025;
};
const RestartCase kRestartCases[] = {
    {"NothingChanged", true, 1110, false, 0, TRestartChoice::None},
    {"PortChangedIdle", true, 1111, false, 0, TRestartChoice::Now},
    {"RemoteChangedIdle", true, 1110, true, 0, TRestartChoice::Now},
    {"PortChangedBusy", true, 1111, false, 3, TRestartChoice::Ask},
    {"SmtpPortChangedIdle", true, 1110, false, 0, TRestartChoice::Now, 1026},
    {"SmtpPortChangedBusy", true, 1110, false, 2, TRestartChoice::Ask, 1026},
    {"SmtpSwitchedOff", true, 1110, false, 0, TRestartChoice::Now, 0},
    // A new port is how a failed listen is put right: a stopped service
    // starts with it.
    {"StoppedStartsOnANewPort", false, 1111, true, 0, TRestartChoice::Now},
    {"StoppedStartsOnANewSmtpPort", false, 1110, false, 0, TRestartChoice::Now, 1026},
    // The user stopped it: another remote choice alone does not start it.
    {"StoppedStaysOnARemoteChange", false, 1110, true, 0, TRestartChoice::None},
};

void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class RestartTest : public testing::TestWithParam<RestartCase> {};

TEST_P(RestartTest, Choice) {
    const RestartCase& c = GetParam();
    THttpServerSetting before = DefaultSettings();
    before.POP3Port = 1110;
    before.AllowRemote = false;
    before.SMTPPort = 1025;
    THttpServerSetting after = before;
    after.POP3Port = c.newPort;
    after.AllowRemote = c.newRemote;
    after.SMTPPort = c.newSmtpPort;
    // RestartOnNewSettings gets only the old settings as an argument and compares them with the
    // stored ones, so the new ones must be stored before the call.
    StoreSettings(after);
    TFakeService service;
    TMainFormLogic logic(service);
    if (c.running) logic.StartServiceUI();
    service.Count = c.count;
    EXPECT_EQ(logic.RestartOnNewSettings(before), c.choice);
    StoreSettings(DefaultSettings());
}

INSTANTIATE_TEST_SUITE_P(MainFormLogic, RestartTest, testing::ValuesIn(kRestartCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainFormLogicQuestions, RestartQuestionNamesTheCountAndRestarts) {
    TFakeService service;
    TMainFormLogic logic(service);
    logic.StartServiceUI();
    service.Count = 3;
    EXPECT_EQ(logic.RestartQuestion(),
              "端口设置已更改. 还有3个联接, 重新启动服务会断开它们.\r\n现在重新启动服务吗?");
    logic.RestartServiceUI();
    // The restart is one stop and one start. The second start in the count follows the one made at
    // the top of the test.
    EXPECT_EQ(service.Stops, 1);
    EXPECT_EQ(service.Starts, 2);
    EXPECT_TRUE(logic.ServiceRunning());
}

// After a failed listen the service is stopped; the new port starts it
// without a stop first.
TEST(MainFormLogicQuestions, RestartOfAStoppedServiceOnlyStarts) {
    TFakeService service;
    TMainFormLogic logic(service);
    logic.StartServiceUI();
    logic.ListenFailed();
    ASSERT_FALSE(logic.ServiceRunning());
    logic.RestartServiceUI();
    // This one stop is ListenFailed's own; RestartServiceUI must not add another.
    EXPECT_EQ(service.Stops, 1);
    EXPECT_EQ(service.Starts, 2);
    EXPECT_TRUE(logic.ServiceRunning());
}

TEST(MainFormLogicQuestions, StopAsksOnlyWithLiveConnections) {
    const struct {
        bool running;
        int32_t count;
        const char* question;
    } cases[] = {
        {true, 0, ""},
        {true, 2, "还有2个联接, 停止服务会断开它们. 真的停止吗?"},
        {false, 2, ""},  // nothing to stop
    };
    for (const auto& c : cases) {
        TFakeService service;
        TMainFormLogic logic(service);
        if (c.running) logic.StartServiceUI();
        service.Count = c.count;
        EXPECT_EQ(logic.StopQuestion(), c.question) << c.running << " " << c.count;
    }
}

// ---------------------------------------------------------------------------
// The second copy and a failed listen

TEST(MainFormLogicSecondCopy, StartsAStoppedServiceAndAnswersByTheWait) {
    // The answer follows the wait for readiness: -1 when the service got ready, 0 when it did not.
    // In the third case the single start is the test's own, which shows that a running service is
    // not started again.
    const struct {
        bool running;
        bool ready;
        plat::LResult answer;
        int starts;
    } cases[] = {{false, true, -1, 1}, {false, false, 0, 1}, {true, true, -1, 1}};
    for (const auto& c : cases) {
        TFakeService service;
        TMainFormLogic logic(service);
        if (c.running) logic.StartServiceUI();
        service.Ready = c.ready;
        EXPECT_EQ(logic.AnswerSecondCopy(), c.answer);
        EXPECT_EQ(service.Starts, c.starts);
        EXPECT_TRUE(logic.ServiceRunning());
    }
}

// One listen error and the prompt it must produce. The text is checked by its start and its end
// only; the middle, such as the system's wording of the error, is left open.
struct ListenCase {
    const char* name;
    int32_t error;
    int32_t port;
    bool offers;
    const char* textStart;
    std::set<int32_t> taken = {};
    // Compared in each case, including those without an offer, where the prompt's port is still
    // expected to be 1110.
    int32_t offered = 1110;
    const char* textEnd = "";
};
const ListenCase kListenCases[] = {
    {"InUse", 10048, 110, false, "110端口已被占用. 请参照帮助\r\n并在选项对话框中设置新的端口."},
    {"NeedsPrivilegeOffers1110",
     10013,
     110,
     true,
     "110端口需要管理员权限才能使用",
     {},
     1110,
     "是否改用1110端口? 改用后, 请在邮件程序的帐号设置中将POP3端口也改为1110."},
    // Another program holds the usual port: the next free one is offered.
    {"NeedsPrivilegeOffersTheNextFreePort",
     10013,
     110,
     true,
     "110端口需要管理员权限才能使用",
     {1110, 1111},
     1112,
     "是否改用1112端口? 改用后, 请在邮件程序的帐号设置中将POP3端口也改为1112."},
    // The unprivileged port itself refused: offering it again helps nobody.
    {"NeedsPrivilegeOn1110", 10013, 1110, false, "1110端口需要管理员权限才能使用"},
    {"Other", 10049, 2110, false, "2110端口无法监听: "},
};

void PrintTo(const ListenCase& c, std::ostream* os) {
    *os << c.name;
}

class ListenTest : public testing::TestWithParam<ListenCase> {};

TEST_P(ListenTest, StopsAndSays) {
    const ListenCase& c = GetParam();
    TFakeService service;
    TMainFormLogic logic(service);
    logic.StartServiceUI();
    service.Error = c.error;
    service.Port = c.port;
    // The ports the fake reports as in use. The search begins at 1110: with 1110 and 1111 taken,
    // the prompt must name 1112 in its text, its button and its port alike.
    service.TakenPorts = c.taken;
    const TListenFailurePrompt prompt = logic.ListenFailed();
    EXPECT_FALSE(logic.ServiceRunning());
    EXPECT_EQ(service.Stops, 1);
    // A search from the back that may match only at position 0 is a starts-with test; the result 0
    // means the text begins with the expected words.
    EXPECT_EQ(prompt.Text.rfind(c.textStart, 0), 0u) << prompt.Text;
    EXPECT_EQ(prompt.Caption, "错误");
    EXPECT_EQ(prompt.OffersSwitch, c.offers);
    EXPECT_EQ(prompt.SwitchChoice,
              c.offers ? "改用" + std::to_string(c.offered) + "端口(&C)" : std::string());
    EXPECT_EQ(prompt.SwitchPort, c.offered);
    const std::string end = c.textEnd;
    // An ends-with test. The size is checked first because the subtraction is unsigned and would
    // wrap for a text shorter than the expected end. An empty end matches every text.
    EXPECT_TRUE(prompt.Text.size() >= end.size() &&
                prompt.Text.compare(prompt.Text.size() - end.size(), end.size(), end) == 0)
        << prompt.Text;
}

INSTANTIATE_TEST_SUITE_P(MainFormLogic, ListenTest, testing::ValuesIn(kListenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures the user did not see happen: a notification per cause and
// minute at most, the error icon and the tooltip's line until the window
// is opened.

struct NoticeStep {
    uint32_t advanceMs;  // before this failure
    const char* reason;
    bool windowShown;
    bool notified;
};
struct NoticeCase {
    const char* name;
    std::vector<NoticeStep> steps;
    bool unseenAtEnd;
};
// The interval runs from the last notification shown, not from the last failure. In the second
// case the failure one millisecond early is held back, and the next one, 1 ms later, is exactly
// one interval after the first and is notified again.
const NoticeCase kNoticeCases[] = {
    {"OnePerCauseWithinAMinute",
     {{0, "密码错误", false, true}, {20000, "密码错误", false, false}},
     true},
    {"SameCauseAgainAfterAMinute",
     {{0, "密码错误", false, true},
      {kFailureNoticeIntervalMs - 1, "密码错误", false, false},
      {1, "密码错误", false, true}},
     true},
    {"AnotherCauseAtOnce",
     {{0, "密码错误", false, true}, {10, "服务器无法连接", false, true}},
     true},
    // The user watches the rows: nothing more to tell.
    {"WindowShownTellsNothing",
     {{0, "密码错误", true, false}, {10, "服务器无法连接", true, false}},
     false},
    // What the open window showed is no notice: a hidden window's first
    // failure of that cause still gets one.
    {"SeenFailureCountsNot", {{0, "密码错误", true, false}, {10, "密码错误", false, true}}, true},
};

void PrintTo(const NoticeCase& c, std::ostream* os) {
    *os << c.name;
}

class NoticeTest : public testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeTest, Script) {
    // Close below the counter's wrap: the minute counts across it.
    testutil::TTestClock clock(0xFFFFFFFFu - 30000u);
    TFakeService service;
    TMainFormLogic logic(service);
    logic.SetLocalTimeSource([] { return std::string("2026-12-18 09:07:42"); });
    int i = 0;
    for (const NoticeStep& step : GetParam().steps) {
        SCOPED_TRACE(i);
        clock.Advance(step.advanceMs);
        // The remainder keeps the address within the four elements. Each failed row is held after
        // RemoveRow, so a reused session would still get a new row, and AddRow's index is the one
        // to pass on.
        const void* session = Session(i % 4);
        service.UserNames[session] = "bob";
        const int index = logic.AddRow(session, "127.0.0.1");
        logic.FailRow(session, step.reason);
        const TFailureNotice notice = logic.NoticeFailure(index, step.windowShown);
        EXPECT_EQ(notice.Show, step.notified);
        if (notice.Show) {
            EXPECT_EQ(notice.Title, "连接失败");
            EXPECT_EQ(notice.Body, std::string("bob (127.0.0.1): ") + step.reason);
        }
        logic.RemoveRow(session);
        ++i;
    }
    // Tells whether the error state is still on after the script. A suppressed notification does
    // not clear it: OnePerCauseWithinAMinute ends with the failure still unseen.
    EXPECT_EQ(logic.FailureUnseen(), GetParam().unseenAtEnd);
}

INSTANTIATE_TEST_SUITE_P(MainFormLogic, NoticeTest, testing::ValuesIn(kNoticeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainFormLogicNotice, ErrorIconAndTooltipUntilTheWindowOpens) {
    testutil::TTestClock clock;
    TFakeService service;
    TMainFormLogic logic(service);
    logic.SetLocalTimeSource([] { return std::string("2026-12-18 09:07:42"); });
    logic.StartServiceUI();
    service.Listening = 1110;
    const std::string plain = "Larkpen-Vazivod Ovida\n服务已启动, 端口 1110, 0个联接";
    EXPECT_EQ(logic.TrayTooltip(), plain);
    EXPECT_EQ(logic.TrayTick(), -1);

    // A live row that did not fail is no failure.
    const int live = logic.AddRow(Session(1), "127.0.0.1");
    // NoticeFailure checks the row itself, so calling it for a row that has not failed neither
    // notifies nor turns on the error state.
    EXPECT_FALSE(logic.NoticeFailure(live, false).Show);
    EXPECT_FALSE(logic.FailureUnseen());

    const int index = logic.AddRow(Session(0), "127.0.0.1");
    logic.FailRow(Session(0), "用户名或密码错误");
    EXPECT_TRUE(logic.NoticeFailure(index, false).Show);
    // The line is appended to the normal tooltip, and of the local time only hour and minute are
    // kept: 09:07:42 becomes 09:07.
    EXPECT_EQ(logic.TrayTooltip(), plain + "\n最近失败 09:07: 用户名或密码错误");
    // Idle: the error icon; while connections are live the frames show work.
    EXPECT_EQ(logic.TrayTick(), TTrayAnimation::kErrorIcon);
    EXPECT_EQ(logic.TrayTick(), -1);
    service.Count = 1;
    EXPECT_EQ(logic.TrayTick(), 0);
    service.Count = 0;
    // The frames only cover the error state. When the last connection goes, the error icon
    // returns, because the window has not been opened yet.
    EXPECT_EQ(logic.TrayTick(), TTrayAnimation::kErrorIcon);

    // Opening the window clears the flag and the tooltip's line at once; the picture follows at
    // the next tick, which reports the program icon as a change.
    logic.WindowShown();
    EXPECT_FALSE(logic.FailureUnseen());
    EXPECT_EQ(logic.TrayTooltip(), plain);
    EXPECT_EQ(logic.TrayTick(), TTrayAnimation::kProgramIcon);
}

// ---------------------------------------------------------------------------
// Placement and the end

TEST(MainFormLogicPlacement, OnlyANormalWindowIsRecorded) {
    StoreSettings(DefaultSettings());
    TFakeService service;
    TMainFormLogic logic(service);
    logic.RecordPlacement(10, 20, 500, 300, true);
    // Windows parks a minimised window at such coordinates. If they were stored, the next start
    // would place the window off the screen, so a call with false must leave the four values as
    // they were.
    logic.RecordPlacement(-32000, -32000, 160, 28, false);
    const auto s = CurrentSettings();
    EXPECT_EQ(s->WindowLeft, 10);
    EXPECT_EQ(s->WindowTop, 20);
    EXPECT_EQ(s->WindowWidth, 500);
    EXPECT_EQ(s->WindowHeight, 300);
    StoreSettings(DefaultSettings());
}

TEST(MainFormLogicEnd, EndWithoutSavingStopsOnce) {
    TFakeService service;
    TMainFormLogic logic(service);
    logic.StartServiceUI();
    logic.EndWithoutSaving();
    // The second call finds the object torn down already and must neither stop the service nor
    // wait for its workers again.
    logic.EndWithoutSaving();
    EXPECT_TRUE(logic.TornDown());
    EXPECT_FALSE(logic.ServiceRunning());
    EXPECT_EQ(service.Stops, 1);
    EXPECT_EQ(service.WorkerWaits, 1);
}

}  // namespace
