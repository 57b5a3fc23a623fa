// The console's schedules with the fake runner as the runner: starts of records and their
// chains, the end actions (kill list, notification, post-run action), the conflict policies and
// the trigger check on a fake clock.
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "app/sub_interfaces/log_interface.h"
#include "module/config/config.h"
#include "module/notification/notification.h"
#include "platform/fake_clock.h"
#include "platform/fake_power_actions.h"
#include "platform/process.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

const fs::path kFake = kv::test::test_bin_dir() / "kv_fake_runner";

// Every text that reached the view, also what a later start cleared.
class Transcript {
public:
    // Listens to the view's document and not to the page's signals, so it records what was really
    // written. It sees only text added after its construction, so tests create it before the first
    // start.
    explicit Transcript(LogInterface& page) {
        auto* view = page.findChild<QPlainTextEdit*>(QStringLiteral("logView"));
        QTextDocument* doc = view->document();
        QObject::connect(doc, &QTextDocument::contentsChange, doc, [this, doc](int pos, int, int added) {
            // Clearing the view reports removed characters and none added. Ignoring that keeps the
            // earlier text in the transcript.
            if (added <= 0) return;
            QTextCursor c(doc);
            c.setPosition(pos);
            // A document always ends with a paragraph separator that counts as a character, so the
            // last valid cursor position is characterCount() - 1. With "ab" in it the count is 3
            // and the last position 2; a reported end of 3 has to be cut back to that.
            c.setPosition(std::min(pos + added, doc->characterCount() - 1), QTextCursor::KeepAnchor);
            // Qt returns paragraph breaks in a selection as U+2029; the expected texts use "\n".
            text_ += c.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        });
    }
    const QString& text() const { return text_; }
    bool has(const QString& s) const { return text_.contains(s); }
    // Whether the texts come in this order.
    bool in_order(const QStringList& texts) const {
        qsizetype at = 0;
        for (const QString& s : texts) {
            at = text_.indexOf(s, at);
            if (at < 0) return false;
            // Moves past the match, so a text listed twice needs two separate occurrences, and a
            // text inside the one before it is not counted from there.
            at += s.size();
        }
        return true;
    }

private:
    QString text_;
};

struct ScheduleFixture : ::testing::Test {
    test::TempDir dir{"korvell-schedule-console"};
    std::unique_ptr<test::CwdGuard> cwd;
    // Post-run actions are recorded here, and setting fail_with makes them fail with that message.
    platform::RecordingPowerActions power;
    platform::FakeClock clock{1'780'000'000.0};

    void SetUp() override {
        fs::create_symlink(kFake, dir / platform::exe_name("Korvell Rurodavir"));
        fs::create_directory_symlink(kv::test::source_dir() / "assets", dir / "assets");
        cwd = std::make_unique<test::CwdGuard>(dir.path());
        qunsetenv("KV_FAKE_RUNNER");
        // The configuration is shared by all tests. An empty list keeps the page's own trigger
        // check from starting anything; most tests hand their records to runScheduledTask
        // directly.
        cfg().set_value("scheduled_tasks", nlohmann::json::array());
        cfg().set_value("scheduled_on_conflict", "skip");
        cfg().set_value("scheduled_chain_continue_on_failure", true);
    }
    void TearDown() override {
        cfg().set_value("scheduled_tasks", nlohmann::json::array());
        cfg().set_value("scheduled_on_conflict", "skip");
        cfg().set_value("scheduled_chain_continue_on_failure", true);
        cwd.reset();
    }

    LogInterfaceOptions options() {
        LogInterfaceOptions o;
        o.desktop = false;
        o.power_actions = &power;
        o.clock = &clock;
        // Fixes the zone in which a record's "04:00" is read, so the results do not depend on the
        // machine's setting.
        o.time_zone = QTimeZone(QByteArrayLiteral("Europe/Berlin"));
        return o;
    }
    static bool wait_for(const std::function<bool()>& pred, int ms = 10000) { return QTest::qWaitFor(pred, ms); }
};

// The id is also the name, so a log line with "B" means record B. In mode "chain" a record follows
// the ones before it in the list. The time matters only to the trigger check; runScheduledTask
// starts a record at once.
ScheduledRecord runner_record(const QString& id, const QString& steps, const QString& mode = "time") {
    return {{"id", id}, {"name", id}, {"trigger_mode", mode}, {"time", "04:00"}, {"program", "self"}, {"args", steps}};
}

TEST_F(ScheduleFixture, PostRunActionIsArmedCancelledByStopAndRunsWhenItsTimerFires) {
    LogInterface page(nullptr, options());
    page.show();
    Transcript log(page);
    QSignalSpy finished(&page, &LogInterface::taskFinished);
    ScheduledRecord r = runner_record("R", "exit:0");
    r["post_action"] = "Shutdown";

    // The second argument is the list in which followers are looked up. With the record alone in
    // it there is no chain, so its own action may be armed.
    ASSERT_TRUE(page.runScheduledTask(r, QVariantList{r}));
    ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
    EXPECT_TRUE(log.has("任务完成后操作: 关机（将在60秒后执行，可通过停止按钮取消）\n"));
    EXPECT_EQ(page.pendingPostAction(), QStringLiteral("Shutdown"));
    EXPECT_TRUE(page.stopButton()->isEnabled()) << "the stop button cancels it";
    // The timer is looked up by its properties, so the test need not wait a minute to know that
    // the action would run.
    bool armed = false;
    for (QTimer* t : page.findChildren<QTimer*>())
        armed = armed || (t->isActive() && t->isSingleShot() && t->interval() == 60000);
    EXPECT_TRUE(armed) << "a 60 s single-shot timer";
    // No task is running any more, so this click can only concern the pending action.
    page.stopButton()->click();
    EXPECT_TRUE(log.has("已取消完成后操作\n"));
    EXPECT_FALSE(page.pendingPostAction());
    EXPECT_FALSE(page.stopButton()->isEnabled());
    EXPECT_TRUE(power.performed.empty());

    // Armed again; the timer's firing runs it once, on a worker (the recording fake then fails, so
    // its failure line tells when it is done).
    power.fail_with = "refused in the test";
    ASSERT_TRUE(page.runScheduledTask(r, QVariantList{r}));
    ASSERT_TRUE(wait_for([&] { return finished.count() == 2; }));
    ASSERT_TRUE(page.pendingPostAction());
    // Called directly in place of the timer. The pending mark is gone as soon as it returns,
    // before the worker is done, so a second firing cannot run the action twice.
    page.runPendingPostAction();
    EXPECT_FALSE(page.pendingPostAction());
    EXPECT_FALSE(page.stopButton()->isEnabled());
    // The action runs on another thread. Waiting for its failure line makes sure that the recorder
    // has its entry before it is read below.
    ASSERT_TRUE(wait_for([&] { return log.has("执行完成后操作时出错: refused in the test\n"); }));
    // The second text is contained in the first, so a plain search would find it there. in_order
    // goes on behind the first match and so demands a line of its own.
    EXPECT_TRUE(log.in_order({"开始执行完成后操作: 关机\n", "执行完成后操作: 关机\n", "执行完成后操作时出错"}));
    // One entry for two armed runs: the cancelled one left none.
    EXPECT_EQ(power.performed, std::vector<platform::PowerAction>{platform::PowerAction::Shutdown});
    page.runPendingPostAction();  // nothing pending: nothing more
    QCoreApplication::processEvents();
    EXPECT_EQ(power.performed.size(), 1u);
}

TEST_F(ScheduleFixture, CleanupCancelsAPendingActionSilentlyAndStopsTheTriggerCheck) {
    LogInterface page(nullptr, options());
    page.show();
    Transcript log(page);
    QSignalSpy finished(&page, &LogInterface::taskFinished);
    ScheduledRecord r = runner_record("R", "exit:0");
    r["post_action"] = "Restart";
    ASSERT_TRUE(page.runScheduledTask(r, QVariantList{r}));
    ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
    ASSERT_EQ(page.pendingPostAction(), QStringLiteral("Restart"));
    ASSERT_TRUE(page.scheduleTimer()->isActive());

    // Closing the page must drop the action too, or the machine could be shut down or restarted
    // after the user has left.
    page.cleanup();
    EXPECT_FALSE(page.pendingPostAction());
    EXPECT_FALSE(log.has("已取消完成后操作")) << "silently";
    EXPECT_FALSE(page.scheduleTimer()->isActive());
    // Looks for any active 60 s single-shot timer, since a cleared pending value alone would not
    // prove that the timer was stopped.
    for (QTimer* t : page.findChildren<QTimer*>())
        EXPECT_FALSE(t->isActive() && t->isSingleShot() && t->interval() == 60000) << "an armed action is left";
    page.runPendingPostAction();  // a firing that was already queued finds nothing to do
    QCoreApplication::processEvents();
    EXPECT_FALSE(log.has("开始执行完成后操作"));
    EXPECT_TRUE(power.performed.empty());
}

TEST_F(ScheduleFixture, EachActionFailureHasItsOwnLine) {
    // Sleep and display-off have failure texts of their own; logging off uses the general one that
    // Shutdown gets in the first test.
    const struct {
        const char* key;
        platform::PowerAction action;
        const char* line;
    } cases[] = {
        {"Sleep", platform::PowerAction::Sleep, "进入睡眠失败: no\n"},
        {"TurnOffDisplay", platform::PowerAction::TurnOffDisplay, "关闭显示器失败: no\n"},
        {"Logoff", platform::PowerAction::Logoff, "执行完成后操作时出错: no\n"},
    };
    LogInterface page(nullptr, options());
    page.show();
    Transcript log(page);
    QSignalSpy finished(&page, &LogInterface::taskFinished);
    power.fail_with = "no";
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ScheduledRecord r = runner_record("R", "exit:0");
        r["post_action"] = c.key;
        ASSERT_TRUE(page.runScheduledTask(r, QVariantList{r}));
        // One spy counts over all rounds, so the expected number grows with each run.
        ASSERT_TRUE(wait_for([&] { return finished.count() == runs + 1; }));
        ++runs;
        page.runPendingPostAction();
        // The three failure lines differ, so the wait cannot be met by a line from an earlier
        // round, and the recorder's last entry belongs to this case.
        ASSERT_TRUE(wait_for([&] { return log.has(QString::fromUtf8(c.line)); }));
        EXPECT_EQ(power.performed.back(), c.action);
    }
}

TEST_F(ScheduleFixture, ChainRunsItsStepsAndOnlyTheLastArmsItsAction) {
    ScheduledRecord a = runner_record("A", "say:step A,exit:0");
    a["post_action"] = "Shutdown";
    ScheduledRecord b = runner_record("B", "say:step B,exit:0", "chain");
    b["post_action"] = "Restart";
    // Stands between A and B to show that a disabled record is passed over and does not break the
    // chain.
    ScheduledRecord off = runner_record("OFF", "say:never,exit:0", "chain");
    off["enabled"] = false;
    const QVariantList list = {a, off, b};
    LogInterface page(nullptr, options());
    page.show();
    Transcript log(page);
    QSignalSpy finished(&page, &LogInterface::taskFinished);
    ASSERT_TRUE(page.runScheduledTask(a, list));
    // No wait: the followers are determined when the chain starts, before its first step ends.
    EXPECT_TRUE(log.has("已排队链式任务: B\n"));
    ASSERT_TRUE(wait_for([&] { return finished.count() == 2; }));
    // A's action is dropped because a follower exists. The chain line for B comes after B's start
    // line, as it is written only once the start has succeeded; a failed start gets another line.
    EXPECT_TRUE(
        log.in_order({"step A", "当前任务存在链式后续任务，已跳过完成后操作\n", "========== 开始任务: say:step B",
                      "链式启动下一任务: B\n", "step B", "任务完成后操作: 重启"}))
        << log.text().toStdString();
    EXPECT_FALSE(log.has("never"));
    // A's Shutdown must not even be announced; only the last record's Restart is.
    EXPECT_FALSE(log.has("关机"));
    EXPECT_EQ(page.pendingPostAction(), QStringLiteral("Restart"));
    // Cancels the armed restart, so nothing is pending when the page goes.
    page.stopTask();
    EXPECT_TRUE(power.performed.empty());
}

TEST_F(ScheduleFixture, FailedStepStopsOrContinuesTheChainByPolicyAndAUserStopAlwaysEndsIt) {
    // A fails with code 1, so the setting decides what becomes of B and C.
    const QVariantList list = {runner_record("A", "exit:1"), runner_record("B", "say:B ran,exit:0", "chain"),
                               runner_record("C", "say:C ran,exit:0", "chain")};
    {
        // The setting takes the word "stop" here and the boolean true for going on.
        cfg().set_value("scheduled_chain_continue_on_failure", "stop");
        LogInterface page(nullptr, options());
        page.show();
        Transcript log(page);
        QSignalSpy finished(&page, &LogInterface::taskFinished);
        ASSERT_TRUE(page.runScheduledTask(list[0].toMap(), list));
        ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
        // The line about the broken chain may come after the finished signal, so it is waited for.
        // It names the steps left over, in order.
        EXPECT_TRUE(wait_for([&] { return log.has("链式任务已中断，未继续执行: B -> C\n"); }));
        EXPECT_FALSE(page.isTaskRunning());
        EXPECT_FALSE(log.has("B ran"));
        EXPECT_EQ(finished.count(), 1);
    }
    {
        cfg().set_value("scheduled_chain_continue_on_failure", true);
        LogInterface page(nullptr, options());
        page.show();
        Transcript log(page);
        QSignalSpy finished(&page, &LogInterface::taskFinished);
        ASSERT_TRUE(page.runScheduledTask(list[0].toMap(), list));
        // Three signals, one for each step; a chain does not merge its ends into one.
        ASSERT_TRUE(wait_for([&] { return finished.count() == 3; }));
        EXPECT_TRUE(log.in_order({"当前任务失败，按配置继续执行后续链式任务\n", "链式启动下一任务: B\n",
                                  "剩余链式任务: C\n", "B ran", "链式启动下一任务: C\n", "C ran"}))
            << log.text().toStdString();
    }
    {
        const QVariantList slow = {runner_record("A", "say:busy,sleep:30"), list[1], list[2]};
        LogInterface page(nullptr, options());
        page.show();
        Transcript log(page);
        QSignalSpy finished(&page, &LogInterface::taskFinished);
        ASSERT_TRUE(page.runScheduledTask(slow[0].toMap(), slow));
        ASSERT_TRUE(wait_for([&] { return log.has("\nbusy\n"); }));
        // The setting still says to continue after a failure, from the block above. The chain ends
        // all the same, because a user's stop overrides it.
        page.stopTask(true);
        ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
        EXPECT_TRUE(wait_for([&] { return log.has("链式任务已中断，未继续执行: B -> C\n"); }));
        EXPECT_FALSE(page.isTaskRunning());
    }
}

TEST_F(ScheduleFixture, MissingProgramFailsTheStartAndAFailingChainStepEndsTheChain) {
    LogInterface page(nullptr, options());
    page.show();
    Transcript log(page);
    QSignalSpy finished(&page, &LogInterface::taskFinished);
    // Has no trigger mode or time and is still tried: a direct start does not ask for them. The
    // missing program is found at once, so the call itself returns false.
    ScheduledRecord missing{{"id", "M"}, {"name", "M"}, {"program", "nope/tool"}};
    EXPECT_FALSE(page.runScheduledTask(missing, QVariantList{missing}));
    EXPECT_TRUE(log.has("错误: 未找到可执行文件 "));

    ScheduledRecord broken{{"id", "X"}, {"name", "X"}, {"trigger_mode", "chain"}, {"program", "nope/tool"}};
    const QVariantList list = {runner_record("A", "exit:0"), broken, runner_record("C", "say:C ran", "chain")};
    // Returns true although X cannot start, because a follower's program is looked for only when
    // its turn comes.
    ASSERT_TRUE(page.runScheduledTask(list[0].toMap(), list));
    ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
    EXPECT_TRUE(wait_for([&] { return log.has("链式启动下一任务失败: X\n"); })) << log.text().toStdString();
    // A step that cannot start ends the chain even though SetUp left the setting on continue; that
    // setting covers steps that ran and failed.
    EXPECT_FALSE(log.has("C ran"));
    EXPECT_FALSE(page.isTaskRunning());
}

TEST_F(ScheduleFixture, TriggerCheckStartsTheDueRecordAndAppliesTheConflictPolicy) {
    // 04:00:10 in Berlin on 1 June 2026.
    clock.set_now(
        static_cast<double>(QDateTime(QDate(2026, 6, 1), QTime(4, 0, 10), QTimeZone(QByteArrayLiteral("Europe/Berlin")))
                                .toSecsSinceEpoch()));
    ScheduledRecord due = runner_record("R", "say:record ran,exit:0");
    ScheduledRecord later = runner_record("L", "exit:0");
    later["time"] = "22:00";
    // Writes the records to the configuration, where the trigger check reads them, as JSON with
    // the program fixed to the runner. Only the fields listed here are carried over.
    auto set_records = [](const QVariantList& records) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : records) {
            const QVariantMap m = r.toMap();
            list.push_back({{"id", m["id"].toString().toStdString()},
                            {"name", m["name"].toString().toStdString()},
                            {"trigger_mode", m["trigger_mode"].toString().toStdString()},
                            {"time", m["time"].toString().toStdString()},
                            {"program", "self"},
                            {"args", m["args"].toString().toStdString()}});
        }
        cfg().set_value("scheduled_tasks", list);
    };
    set_records({due, later});

    {  // nothing running: it starts, once
        LogInterface page(nullptr, options());
        page.show();
        Transcript log(page);
        // The clock stands ten seconds past 04:00, so today's slot of R no longer counts as the
        // next one and L's 22:00 is shown, though R is still due for the check below.
        EXPECT_EQ(page.scheduleStatusText(), QStringLiteral("已启用: 2，下次: 22:00"));
        QSignalSpy finished(&page, &LogInterface::taskFinished);
        page.checkSchedules();
        EXPECT_TRUE(log.has("========== 定时任务触发 (R @ 04:00) ==========\n"));
        ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
        EXPECT_TRUE(log.has("record ran"));
        page.checkSchedules();  // a start would be under way when it returns
        QCoreApplication::processEvents();
        // The page remembers which slots it has handled. That memory is its own: the blocks below
        // build new pages at the same clock time, and the record is due again there.
        EXPECT_EQ(finished.count(), 1) << "the same slot fires once";
        EXPECT_TRUE(page.scheduleTimer()->isActive());
        EXPECT_EQ(page.scheduleTimer()->interval(), 30000);
    }
    {  // "skip": the record does not run that day
        LogInterface page(nullptr, options());
        page.show();
        Transcript log(page);
        QSignalSpy finished(&page, &LogInterface::taskFinished);
        page.startTask(QStringLiteral("say:busy,sleep:30"));
        ASSERT_TRUE(wait_for([&] { return log.has("\nbusy\n"); }));
        page.checkSchedules();
        EXPECT_TRUE(log.has("已有任务在运行，按配置跳过计划任务: R\n"));
        EXPECT_TRUE(page.isTaskRunning());
        page.stopTask();
        ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
        // The way is free now and the clock still shows the due time, but skipping has used up the
        // slot.
        page.checkSchedules();  // a start would be under way when it returns
        QCoreApplication::processEvents();
        EXPECT_FALSE(log.has("record ran"));
        EXPECT_FALSE(page.isTaskRunning());
    }
    {  // "stop": the running child goes, the record starts after its end
        cfg().set_value("scheduled_on_conflict", "stop");
        LogInterface page(nullptr, options());
        page.show();
        Transcript log(page);
        QSignalSpy finished(&page, &LogInterface::taskFinished);
        page.startTask(QStringLiteral("say:busy,sleep:30"));
        ASSERT_TRUE(wait_for([&] { return log.has("\nbusy\n"); }));
        page.checkSchedules();
        EXPECT_TRUE(log.has("已有任务在运行，按配置停止当前任务并在其结束后启动: R\n"));
        // Two ends are expected: the stopped child's and then the record's.
        ASSERT_TRUE(wait_for([&] { return finished.count() == 2; }));
        // A stop made for a schedule is not the user's, so the first child ends with the abnormal
        // line. The record's own lines follow only after that end.
        EXPECT_TRUE(log.in_order({"停止当前任务...\n", "任务异常结束", "========== 开始任务: say:record ran",
                                  "延迟启动任务: R\n", "record ran", "任务完成，退出码: 0"}))
            << log.text().toStdString();
    }
}

TEST_F(ScheduleFixture, KillListEndsProcessesOfExactlyThatNameInOrder) {
    // The kill list ends every process of a name on the machine: names of this run only, so two
    // runs of the suite side by side do not end each other's targets.
    const std::string name = "kv" + std::to_string(::getpid() % 100000);
    // Begins with the other name, so matching by prefix or part of a name would end this process
    // as well.
    const std::string extra = name + "-extra";
    // Copies of the system's sleep program run under these names, which gives processes that do
    // nothing but carry the name.
    const fs::path sleep_bin = platform::which("sleep");
    ASSERT_FALSE(sleep_bin.empty());
    fs::copy_file(sleep_bin, dir / name);
    fs::copy_file(sleep_bin, dir / extra);
    auto first = platform::Process::start({(dir / name).string(), {"60"}}, false);
    auto second = platform::Process::start({(dir / extra).string(), {"60"}}, false);
    // A new process may not be visible under its name at once, and the kill list would then find
    // nothing to end.
    ASSERT_TRUE(wait_for(
        [&] { return !platform::find_by_name(name).empty() && !platform::find_by_name(extra).empty(); }));

    LogInterface page(nullptr, options());
    page.show();
    Transcript log(page);
    QSignalSpy finished(&page, &LogInterface::taskFinished);
    ScheduledRecord r = runner_record("K", "exit:0");
    // The list entry is in capitals while the process name is not: the match ignores case, and the
    // log repeats the entry as it was written.
    const std::string upper = QString::fromStdString(name).toUpper().toStdString();
    r["kill_processes"] = QString::fromStdString(upper);
    ASSERT_TRUE(page.runScheduledTask(r, QVariantList{r}));
    ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
    EXPECT_TRUE(log.has(QString::fromStdString("已终止进程: " + upper + "\n")));
    EXPECT_TRUE(wait_for([&] { return !first->running(); }, 5000));
    EXPECT_TRUE(second->running()) << "a longer name is another process";

    auto third = platform::Process::start({(dir / name).string(), {"60"}}, false);
    ASSERT_TRUE(wait_for([&] { return !platform::find_by_name(name).empty(); }));
    // Blanks after the commas belong to no name. The last entry matches no process: it gets a
    // failure line after the other two and does not keep them from being ended.
    r["kill_processes"] = QString::fromStdString(name + ", " + extra + ", kvnothing");
    ASSERT_TRUE(page.runScheduledTask(r, QVariantList{r}));
    ASSERT_TRUE(wait_for([&] { return finished.count() == 2; }));
    EXPECT_TRUE(log.in_order({QString::fromStdString("已终止进程: " + name + "\n"),
                              QString::fromStdString("已终止进程: " + extra + "\n"), "终止进程 kvnothing 失败: "}))
        << log.text().toStdString();
    // Both are polled, as the processes may vanish a little after the log lines.
    EXPECT_TRUE(wait_for([&] { return !third->running() && !second->running(); }, 5000));
}

TEST_F(ScheduleFixture, EndNotificationsReachTheWebhookByOutcomeAndLevel) {
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    cfg().set_value("notify_webhook_enable", true);
    cfg().set_value("notify_webhook_url", hook.url("/hook"));
    // Joins the bodies and the parts of multipart requests, so the checks do not depend on the
    // form in which the webhook message is sent.
    auto texts = [&] {
        QStringList out;
        for (const auto& r : hook.requests()) {
            std::string text = r.body;
            for (const auto& part : r.parts) text += part.content;
            out << QString::fromStdString(text);
        }
        return out.join("\n");
    };
    // Code 0 and a user's stop are announced as completed; another exit code, a timeout and a
    // crash as an abnormal end. The user's stop is thus no failure here, although its child was
    // killed.
    struct Case {
        const char* level;
        const char* steps;
        int timeout;
        bool user_stop;
        const char* expected;  // nullptr: nothing arrives
    } cases[] = {
        {"all", "exit:0", 0, false, "定时任务完成: N"},     {"all", "say:busy,sleep:30", 0, true, "定时任务完成: N"},
        {"all", "exit:1", 0, false, "定时任务异常结束: N"}, {"all", "sleep:30", 1, false, "定时任务异常结束: N"},
        {"all", "crash", 0, false, "定时任务异常结束: N"},
    };
    LogInterface page(nullptr, options());
    page.show();
    Transcript log(page);
    QSignalSpy finished(&page, &LogInterface::taskFinished);
    int runs = 0;
    auto run = [&](const Case& c) {
        ScheduledRecord r = runner_record("N", c.steps);
        r["notify"] = true;
        r["timeout"] = c.timeout;
        ASSERT_TRUE(page.runScheduledTask(r, QVariantList{r}));
        if (c.user_stop) {
            // The command line in the log also contains "busy", but followed by more text. Only
            // the child's own output ends the transcript with "busy\n", so the stop comes when the
            // child is really running.
            ASSERT_TRUE(wait_for([&] { return log.text().endsWith("busy\n"); }));
            page.stopTask(true);
        }
        ASSERT_TRUE(wait_for([&] { return finished.count() == runs + 1; }));
        ++runs;
    };
    cfg().set_value("notify_level", "all");
    // The notifiers take their settings from the configuration passed in here, so this has to
    // follow each change of the notification values.
    notif().init_notifiers(cfg().config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        // Drops the requests of the round before, so the first one to arrive belongs to this run.
        hook.clear();
        run(c);
        // The message is awaited separately, since it may arrive after the finished signal.
        ASSERT_TRUE(hook.wait_for_requests(1, 10)) << log.text().toStdString();
        EXPECT_TRUE(texts().contains(QString::fromUtf8(c.expected))) << texts().toStdString();
        EXPECT_TRUE(wait_for([&] { return log.has(QStringLiteral("已发送通知: ") + c.expected); }));
    }

    // Errors only: the completion is held back, the abnormal end goes out.
    cfg().set_value("notify_level", "error");
    notif().init_notifiers(cfg().config());
    hook.clear();
    // The transcript keeps the lines of the earlier rounds, among them sent completions, so the
    // checks below look only at what comes after this point.
    const qsizetype mark = log.text().size();
    run({"error", "exit:0", 0, false, nullptr});
    // The crash comes second so that its message marks the end of the wait. With it received, a
    // count of one shows that the completion did not go out.
    run({"error", "crash", 0, false, nullptr});
    ASSERT_TRUE(hook.wait_for_requests(1, 10));
    ASSERT_TRUE(wait_for([&] { return log.text().mid(mark).contains("已发送通知: 定时任务异常结束: N"); }));
    EXPECT_EQ(hook.requests().size(), 1u) << texts().toStdString();
    EXPECT_TRUE(texts().contains("定时任务异常结束: N"));
    EXPECT_FALSE(log.text().mid(mark).contains("已发送通知: 定时任务完成"))
        << "a held-back message is not reported as sent";
    // Switches the webhook off and sets up the notifiers again, so later tests do not send to a
    // server that ends with this one.
    cfg().set_value("notify_webhook_enable", false);
    cfg().set_value("notify_level", "all");
    notif().init_notifiers(cfg().config());
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST_F(ScheduleFixture, LegacySwitchIsMigratedOnceWhenTheConsoleIsBuilt) {
    // The old form had one switch and one time; SetUp has emptied the new list, so the migrated
    // record will be the only one in it.
    cfg().set_value("scheduled_run_enable", true);
    cfg().set_value("scheduled_run_time", "05:30");
    {
        LogInterface page(nullptr, options());
        // The page is not shown in this test, so its text is still in the buffer and not in the
        // view.
        EXPECT_TRUE(page.bufferedText().contains("\n已将旧单一定时迁移为新的定时任务: 完整运行 @ 05:30\n"))
            << page.bufferedText().toStdString();
        EXPECT_EQ(page.scheduleStatusText(), QStringLiteral("已启用: 1，下次: 05:30"));
    }
    // The first page is gone by now; this one finds the configuration it left, as a second start
    // of the program would.
    LogInterface again(nullptr, options());
    EXPECT_FALSE(again.bufferedText().contains("已将旧单一定时迁移")) << "a second start changes nothing";
    EXPECT_EQ(cfg().get_value("scheduled_tasks").size(), 1u);
    // The default is true, so a key that is merely missing would not pass: the old switch must
    // have been stored as off.
    EXPECT_FALSE(cfg().get_bool("scheduled_run_enable", true));
    cfg().set_value("scheduled_run_time", "04:00");
}

}  // namespace
}  // namespace kv
