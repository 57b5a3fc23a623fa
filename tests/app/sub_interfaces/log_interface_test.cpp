/*
 * Runs the log page against real child processes and checks what a user would see: log text,
 * status line, stop button, overlay and the finished signal. ConsoleFixture makes a temporary
 * working folder where a scriptable fake stands under the runner's name; DesktopFixture adds a
 * fake keyboard hook, a fake window list and a settable game window. A test builds a page,
 * attaches a signal spy, starts a task and pumps the event loop until a line or the signal
 * arrives. The spy must come before the start, or a quick end could go uncounted. Configuration,
 * language and environment are shared by the whole process, so tests that change them set them
 * back at the end.
 */
#include "app/sub_interfaces/log_interface.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/components/game_log_overlay.h"
#include "fluent/switch_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/localization/task_catalogue.h"
#include "platform/fake_keyboard_hook.h"
#include "platform/fake_window_system.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A script of comma-separated steps steers the fake. It comes as the argument, as in
// startTask("exit:0"), or from KV_FAKE_RUNNER, which wins over the arguments when it is set.
const fs::path kFake = kv::test::test_bin_dir() / "kv_fake_runner";

// A temporary installation folder whose runner is the fake, made the working folder.
struct ConsoleFixture : ::testing::Test {
    test::TempDir dir{"korvell-console"};
    std::unique_ptr<test::CwdGuard> cwd;

    void SetUp() override {
        // The page looks for the runner by this name in the working folder, so the link makes
        // every task id given to startTask reach the fake as its script.
        fs::create_symlink(kFake, dir / platform::exe_name("Korvell Rurodavir"));
        // The working folder moves to the temporary one below, so anything opened as a relative
        // assets path needs this link.
        fs::create_directory_symlink(kv::test::source_dir() / "assets", dir / "assets");
        cwd = std::make_unique<test::CwdGuard>(dir.path());
        // A value inherited from the shell or left by another test would replace the script that a
        // test passes as the task id.
        qunsetenv("KV_FAKE_RUNNER");
    }
    void TearDown() override {
        qunsetenv("KV_FAKE_RUNNER");
        // Released by hand, so the guard is gone before the fixture's members are destroyed and
        // the temporary folder with them.
        cwd.reset();
    }

    // A copy of the fake under another name and folder.
    fs::path copy_fake(const std::string& relative) {
        const fs::path p = dir / relative;
        // copy_file creates no parent folders and throws if the target exists, so the folders come
        // first and a test can use each relative name only once.
        fs::create_directories(p.parent_path());
        fs::copy_file(kFake, p);
        return p;
    }

    // qWaitFor runs the event loop between the polls, which is what lets queued signals and child
    // output arrive; a plain sleep would block them. It returns false when the time is up, so
    // callers assert on the result.
    static bool wait_for(const std::function<bool()>& pred, int ms = 10000) { return QTest::qWaitFor(pred, ms); }
    static bool has(const LogInterface& page, const QString& text) { return page.logText().contains(text); }
};

// Options for a page without overlay and hotkey, so a test neither hooks the real keyboard nor
// looks for a game window.
LogInterfaceOptions no_desktop() {
    LogInterfaceOptions o;
    o.desktop = false;
    return o;
}

TEST_F(ConsoleFixture, RunnerOutputIsDecodedAndStrippedAsItComes) {
    LogInterface page(nullptr, no_desktop());
    page.show();
    QSignalSpy finished(&page, &LogInterface::taskFinished);
    // The steps run in order, and the closing sleep keeps the child alive. A line seen during that
    // sleep must have been read while the child was running, not collected at its end.
    page.startTask(QStringLiteral("colors,split,escaped,invalid,say:waiting,sleep:30"));
    // The first lines are there while the child still runs.
    ASSERT_TRUE(wait_for([&] { return has(page, QStringLiteral("\nwaiting\n")); }));
    EXPECT_TRUE(page.isTaskRunning());
    EXPECT_EQ(page.statusText(), QStringLiteral("正在运行: colors,split,escaped,invalid,say:waiting,sleep:30"));
    page.stopTask();
    ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));

    const QString log = page.logText();
    const QString exe = QString::fromStdString((dir / "Korvell Rurodavir").string());
    EXPECT_TRUE(log.startsWith(
        QStringLiteral("========== 开始任务: colors,split,escaped,invalid,say:waiting,sleep:30 ==========\n命令: ") +
        exe + QStringLiteral(" colors,split,escaped,invalid,say:waiting,sleep:30\n")))
        << log.toStdString();
    // Each text has its own line breaks around it, so leftovers of a colour code beside the words
    // would make the match fail. In the last one the undecodable byte between a and z has become
    // U+FFFD, which is EF BF BD in UTF-8.
    for (const char* line : {"12:00:00 | INFO | 第一行\n", "12:00:01 | ERROR | [Error] 第二行\n", "\n孤立的颜色\n",
                             "\n前中后\n", "\n中文\n", "\na\xEF\xBF\xBDz\n"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line << "\n" << log.toStdString();
    EXPECT_FALSE(log.contains(QChar(0x1b)));
    // Dropping only the escape character would leave the rest of a colour sequence as visible
    // text, so that rest is looked for separately.
    EXPECT_FALSE(log.contains(QStringLiteral("[32m")));
    // Exactly one replacement character is allowed, the one for the invalid byte. A multi-byte
    // character cut between two reads and decoded piece by piece would add more.
    EXPECT_EQ(log.count(QChar(0xFFFD)), 1);
}

// One way for a child to end, with what the page must show for it. The script is both the task id
// and the fake's steps.
struct EndCase {
    const char* script;
    std::vector<const char*> lines;  // in this order
    int code;                        // -1: any
    const char* status;
};

// The log line and the status judge an end differently. A child that exits with 3 still gets the
// "完成" line with its code, but the status says stopped; only code 0 gives the completed status. A
// crash gets the error, a hint and the abnormal line.
TEST_F(ConsoleFixture, EachEndWritesItsLinesStatusAndOneFinishedSignal) {
    const EndCase cases[] = {
        {"exit:0", {"任务完成，退出码: 0"}, 0, "任务完成"},
        {"exit:3", {"任务完成，退出码: 3"}, 3, "任务已停止"},
        {"crash",
         {"错误: 进程崩溃\n", "\n可尝试将 “设置-杂项-OCR加速模式” 修改为 CPU 后重新运行\n", "任务异常结束，退出码: "},
         -1,
         "任务已停止"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        LogInterface page(nullptr, no_desktop());
        page.show();
        QSignalSpy finished(&page, &LogInterface::taskFinished);
        page.startTask(QString::fromUtf8(c.script));
        ASSERT_TRUE(wait_for([&] { return finished.count() >= 1; }));
        QCoreApplication::processEvents();  // a second emission would come at once
        ASSERT_EQ(finished.count(), 1);
        // The code reported for a crash depends on how the platform ends the process, so that case
        // leaves it unchecked.
        if (c.code >= 0) {
            EXPECT_EQ(finished.at(0).at(0).toInt(), c.code);
        }
        const QString log = page.logText();
        qsizetype at = 0;
        for (const char* line : c.lines) {
            const qsizetype found = log.indexOf(QString::fromUtf8(line), at);
            EXPECT_GE(found, 0) << line << "\n" << log.toStdString();
            // The search goes on from the start of the match, not from its end, because neighbours
            // may share a line break: the crash line ends with "\n" and the hint begins with one.
            // Skipping past the first match would lose the hint. After a miss the position stays,
            // so later lines are still checked.
            if (found >= 0) at = found;
        }
        EXPECT_TRUE(log.contains(QString(117, QLatin1Char('='))));
        EXPECT_EQ(page.statusText(), QString::fromUtf8(c.status));
        EXPECT_FALSE(page.stopButton()->isEnabled());
        EXPECT_FALSE(page.isTaskRunning());
    }
}

TEST_F(ConsoleFixture, UserStopEndsTheWholeTreeAndTimeOutStopsAsFailure) {
    // The fake writes the process id of its own child here, which lets the test follow a process
    // the page has no handle for.
    const fs::path pid_file = dir / "grandchild.pid";
    {
        LogInterface page(nullptr, no_desktop());
        page.show();
        QSignalSpy finished(&page, &LogInterface::taskFinished);
        // The steps run in order, so once "ready" is in the log the process id file has been
        // written and can be read below.
        page.startTask(QString::fromStdString("grandchild:" + pid_file.string() + ",say:ready,sleep:30"));
        ASSERT_TRUE(wait_for([&] { return has(page, QStringLiteral("\nready\n")); }));
        ASSERT_TRUE(page.stopButton()->isEnabled());
        // Taken while the child runs, because the log names this id after the kill, when the
        // process can no longer be asked.
        const pid_t child = static_cast<pid_t>(page.child()->processId());
        long grandchild = 0;
        std::ifstream(pid_file) >> grandchild;
        ASSERT_GT(grandchild, 0);

        page.stopButton()->click();
        ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
        const QString log = page.logText();
        // indexOf gives -1 for a missing text. The first position must be above 0, as the start
        // line comes before it, and the others must rise strictly, so one condition checks both
        // presence and order.
        const qsizetype request = log.indexOf(QStringLiteral("用户请求停止任务...\n"));
        const qsizetype killed = log.indexOf(QStringLiteral("已终止进程树 (PID: %1)\n").arg(child));
        const qsizetype stopped = log.indexOf(QStringLiteral("任务已停止（用户停止）\n"));
        EXPECT_TRUE(request > 0 && killed > request && stopped > killed) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("进程崩溃"))) << "the console's own kill is no crash";
        EXPECT_EQ(page.statusText(), QStringLiteral("任务已停止"));
        // Killing only the direct child would leave this process running. Its end is polled for,
        // since it may disappear slightly later than the finished signal.
        EXPECT_TRUE(wait_for([&] { return !platform::pid_alive(static_cast<pid_t>(grandchild)); }, 5000));
    }
    {
        LogInterface page(nullptr, no_desktop());
        page.show();
        QSignalSpy finished(&page, &LogInterface::taskFinished);
        // The child would sleep far longer than the 8000 ms wait below, so a finished signal
        // within that time can only come from the timeout.
        page.startTask(TaskRequest{
            {"program", QString::fromStdString(kFake.string())}, {"args", QStringLiteral("sleep:30")}, {"timeout", 1}});
        ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }, 8000));
        const QString log = page.logText();
        const qsizetype timeout = log.indexOf(QStringLiteral("任务超时，正在停止...\n"));
        const qsizetype stop = log.indexOf(QStringLiteral("停止当前任务...\n"));
        const qsizetype failed = log.indexOf(QStringLiteral("任务异常结束，退出码: "));
        EXPECT_TRUE(timeout > 0 && stop > timeout && failed > stop) << log.toStdString();
        // A timeout uses the same stop path but must not carry the user's mark; that mark would
        // turn the abnormal end into a plain stop.
        EXPECT_FALSE(log.contains(QStringLiteral("用户停止")));
    }
}

TEST_F(ConsoleFixture, RequestFormsStartTheRightProgramWithTheRightArguments) {
    // The arguments are what is tested here, so the script has to come from the environment. The
    // fake then prints the arguments and variables it received.
    qputenv("KV_FAKE_RUNNER", "args,env");
    // Set in the parent on purpose: the child's "QT_PLUGIN_PATH unset" then proves that the page
    // removes it and does not just pass on an environment that lacked it.
    qputenv("QT_PLUGIN_PATH", "/somewhere");
    // Blanks in both the folder and the file name: a command joined into one string and split
    // again would break here.
    const fs::path blank = copy_fake("my tools/fake runner");
    const fs::path relative = copy_fake("tools/rel");
    // The first case shows that "self" is trimmed and matched without regard to case, and that its
    // arguments go to the runner as one string. In the second another program gets them split by
    // quotes: 'x y' z becomes two. In the third the quote is unclosed, so the whole text is passed
    // on as a single argument.
    struct Case {
        TaskRequest request;
        // Without a "name" the title is the program's file name. The child's working folder is the
        // program's own folder, compared in canonical form because a temporary path may contain
        // links. A relative program is resolved against the page's working folder.
        std::vector<QString> lines;
    } cases[] = {
        {{{"program", QStringLiteral("  SELF ")}, {"args", QStringLiteral("a 'b c'")}},
         {QStringLiteral("argc=1\narg=a 'b c'\n")}},
        {{{"program", QString::fromStdString(blank.string())}, {"args", QStringLiteral("'x y' z")}},
         {QStringLiteral("========== 开始任务: fake runner =========="), QStringLiteral("argc=2\narg=x y\narg=z\n"),
          QStringLiteral(
              "KORVELL_GUI_STARTED=true\nPYTHONUNBUFFERED=1\nQT_PLUGIN_PATH unset\nQML2_IMPORT_PATH unset\n"),
          QStringLiteral("cwd=") + QString::fromStdString(fs::canonical(blank.parent_path()).string())}},
        {{{"program", QStringLiteral("tools/rel")},
          {"args", QStringLiteral("'unclosed x")},
          {"name", QStringLiteral("名字")}},
         {QStringLiteral("========== 开始任务: 名字 =========="),
          QStringLiteral("命令: ") + QString::fromStdString(relative.string()) + QStringLiteral(" 'unclosed x\n"),
          QStringLiteral("argc=1\narg='unclosed x\n")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.value("program").toString().toStdString());
        LogInterface page(nullptr, no_desktop());
        page.show();
        QSignalSpy finished(&page, &LogInterface::taskFinished);
        page.startTask(c.request);
        ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
        for (const auto& line : c.lines)
            EXPECT_TRUE(page.logText().contains(line)) << line.toStdString() << "\n" << page.logText().toStdString();
    }
    // TearDown clears only KV_FAKE_RUNNER, so this variable is removed here before later tests
    // start children.
    qunsetenv("QT_PLUGIN_PATH");
}

TEST_F(ConsoleFixture, MissingProgramsAndTheSilentToolStartAsThePageSays) {
    {
        LogInterface page(nullptr, no_desktop());
        page.show();
        QSignalSpy finished(&page, &LogInterface::taskFinished);
        page.startTask(TaskRequest{{"program", QStringLiteral("nope/missing.exe")}});
        const QString missing = QString::fromStdString((dir / "nope/missing.exe").string());
        // No waiting is needed: the path is checked before any process is started, so the error is
        // already in the log when startTask returns.
        EXPECT_TRUE(has(page, QStringLiteral("错误: 未找到可执行文件 ") + missing + QStringLiteral("\n")));
        EXPECT_EQ(page.statusText(), QStringLiteral("任务已停止"));
        EXPECT_FALSE(page.stopButton()->isEnabled());
        EXPECT_FALSE(page.isTaskRunning());
        // Gives a queued signal the chance to arrive before the count is read. A task that did not
        // start must not report an end.
        QCoreApplication::processEvents();
        EXPECT_EQ(finished.count(), 0);
        // A folder is no program: the start fails with the platform's error, no finished signal.
        fs::create_directories(dir / "a folder");
        // The same page is used again, so this also shows that a failed start leaves it ready for
        // the next one.
        page.startTask(TaskRequest{{"program", QStringLiteral("a folder")}});
        // The path exists and passes the first check; the failure comes from the process start
        // itself and arrives later, so it has to be waited for.
        ASSERT_TRUE(wait_for([&] { return has(page, QStringLiteral("错误: 进程启动失败")); }));
        EXPECT_TRUE(has(page, QStringLiteral("加入排除项/白名单")));
        EXPECT_EQ(page.statusText(), QStringLiteral("任务已停止"));
        QCoreApplication::processEvents();
        EXPECT_EQ(finished.count(), 0);
    }
    {
        // Removes only the link, not the fake it points to, which the other tests still need.
        fs::remove(dir / "Korvell Rurodavir");
        LogInterface page(nullptr, no_desktop());
        page.show();
        QSignalSpy finished(&page, &LogInterface::taskFinished);
        page.startTask(QStringLiteral("daily"));
        const QString log = page.logText();
        EXPECT_TRUE(log.contains(QStringLiteral("错误: 未找到可执行文件 Korvell Rurodavir.exe\n")));
        EXPECT_TRUE(log.contains(QStringLiteral("（FAQ）\n")));
        EXPECT_EQ(page.statusText(), QStringLiteral("任务已停止"));
        EXPECT_EQ(finished.count(), 0);
    }
    {
        // The request carries no arguments, so the script comes from the environment. The file
        // name marks the tool whose output is kept out of the log; its folder does not matter, and
        // its end is still reported.
        qputenv("KV_FAKE_RUNNER", "say:hidden text,exit:0");
        const fs::path tool = copy_fake("elsewhere/sub/BetterGI.EXE");
        LogInterface page(nullptr, no_desktop());
        page.show();
        QSignalSpy finished(&page, &LogInterface::taskFinished);
        page.startTask(TaskRequest{{"program", QString::fromStdString(tool.string())}});
        ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
        EXPECT_FALSE(has(page, QStringLiteral("hidden text")));
        EXPECT_TRUE(has(page, QStringLiteral("任务完成，退出码: 0")));
    }
}

TEST_F(ConsoleFixture, RunnerTaskShowsItsCatalogueNameAndPassesTheIdAlone) {
    qputenv("KV_FAKE_RUNNER", "args");
    QString name;
    for (const auto& [id, display] : AVAILABLE_TASKS())
        if (id == "daily") name = QString::fromStdString(display);
    // With an empty name the checks below would look for almost nothing and could pass without
    // proving the lookup.
    ASSERT_FALSE(name.isEmpty());
    LogInterface page(nullptr, no_desktop());
    page.show();
    QSignalSpy finished(&page, &LogInterface::taskFinished);
    page.startTask(QStringLiteral("daily"));
    EXPECT_EQ(page.statusText(), QStringLiteral("正在运行: ") + name);
    ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
    EXPECT_TRUE(has(page, QStringLiteral("========== 开始任务: ") + name + QStringLiteral(" ==========\n")));
    // The first " daily" is the end of the logged command line, and the child's own report follows
    // at once: one argument, the id and not the display name.
    EXPECT_TRUE(has(page, QStringLiteral(" daily\nargc=1\narg=daily\n")));
}

TEST_F(ConsoleFixture, OutputWhileHiddenIsShownOnceInOrderOnShow) {
    LogInterface page(nullptr, no_desktop());
    QSignalSpy finished(&page, &LogInterface::taskFinished);
    // The page has not been shown yet, so all text up to the end of the task goes to the buffer
    // and the view stays empty.
    page.startTask(QStringLiteral("lines:5"));
    ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
    EXPECT_TRUE(page.logText().isEmpty());
    EXPECT_TRUE(page.bufferedText().contains(QStringLiteral("line 1\nline 2\nline 3\nline 4\nline 5\n")));
    page.show();
    // Showing must empty the buffer as well as copy it, or the next show would write the same
    // lines again.
    EXPECT_TRUE(page.bufferedText().isEmpty());
    const QString log = page.logText();
    EXPECT_EQ(log.count(QStringLiteral("line 3\n")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("line 1\nline 2\nline 3\nline 4\nline 5\n")));
    EXPECT_TRUE(log.startsWith(QStringLiteral("========== 开始任务: lines:5")));
    // Text written by other threads arrives queued, on the GUI thread.
    std::thread worker([&] { emit page.logMessage(QStringLiteral("from a worker\n")); });
    // The worker only queues its text, so it can be joined before the GUI thread has handled the
    // message. The text appears once the loop runs in the wait below.
    worker.join();
    ASSERT_TRUE(wait_for([&] { return has(page, QStringLiteral("from a worker\n")); }));
    page.clearLog();
    EXPECT_TRUE(page.logText().isEmpty());
}

TEST_F(ConsoleFixture, InProcessTaskAndStopWithNothingRunning) {
    LogInterface page(nullptr, no_desktop());
    page.show();
    QSignalSpy finished(&page, &LogInterface::taskFinished);

    // Nothing running: a stop changes nothing.
    page.stopTask(true);
    EXPECT_TRUE(page.logText().isEmpty());
    EXPECT_EQ(page.statusText(), QStringLiteral("等待任务..."));
    EXPECT_FALSE(page.stopButton()->isEnabled());

    int stops = 0;
    // The caller does the work itself; the page only keeps the running state and a callback for a
    // stop request. A second registration throws while this one is open.
    page.startExternalTask(QStringLiteral("抽卡记录"), [&] { ++stops; });
    EXPECT_TRUE(page.isTaskRunning());
    EXPECT_TRUE(page.stopButton()->isEnabled());
    EXPECT_THROW(page.startExternalTask(QStringLiteral("second")), std::runtime_error);
    page.stopTask(true);
    // The stop request calls the callback once and leaves the task registered; only
    // finishExternalTask ends it.
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(has(page, QStringLiteral("用户请求停止任务...\n")));
    page.finishExternalTask(0);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1) << "a user stop never reports success";
    EXPECT_TRUE(has(page, QStringLiteral("任务已停止（用户停止）\n")));
    EXPECT_FALSE(page.isTaskRunning());
    page.finishExternalTask(0);  // none registered: nothing
    EXPECT_EQ(finished.count(), 1);

    // No callback is given this time. The code 2 must come through unchanged, which shows that the
    // user-stop mark of the task before has been cleared.
    page.startExternalTask(QStringLiteral("工具"));
    page.finishExternalTask(2);
    ASSERT_EQ(finished.count(), 2);
    EXPECT_EQ(finished.at(1).at(0).toInt(), 2);
    EXPECT_TRUE(has(page, QStringLiteral("任务异常结束，退出码: 2\n")));

    // After a stop with nothing running, the next child's crash is still reported as abnormal.
    page.stopTask(true);
    page.startTask(QStringLiteral("crash"));
    ASSERT_TRUE(wait_for([&] { return finished.count() == 3; }));
    EXPECT_TRUE(has(page, QStringLiteral("任务异常结束，退出码: ")));
}

// The console outlives a language change: every text of the page (not the log) comes in the new
// language, also the status of the task that ended before the change.
TEST_F(ConsoleFixture, ALanguageChangeShowsThePagesTextsInTheNewLanguage) {
    load_language("zh_CN");
    LogInterface page(nullptr, no_desktop());
    page.show();
    // Ends a task first, so that the status shows a result and not the waiting text when the
    // language changes.
    page.startExternalTask(QStringLiteral("工具"));
    page.finishExternalTask(0);
    ASSERT_EQ(page.statusText(), QStringLiteral("任务完成"));
    // Collects visible label and button texts with a character from U+4E00 to U+9FFF. The log view
    // is neither a label nor a button, so its old lines do not count.
    const auto chinese_texts = [&] {
        QStringList found;
        const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
        for (QLabel* label : page.findChildren<QLabel*>())
            if (label->isVisibleTo(&page) && label->text().contains(han)) found << label->text();
        for (QAbstractButton* button : page.findChildren<QAbstractButton*>())
            if (button->isVisibleTo(&page) && button->text().contains(han)) found << button->text();
        return found;
    };
    ASSERT_GE(chinese_texts().size(), 5) << "the page shows few texts; is it built?";
    load_language("en_US");
    page.retranslate();
    EXPECT_TRUE(chinese_texts().isEmpty()) << chinese_texts().join(" | ").toStdString();
    // The source texts are the Chinese ones, so tr() with the Chinese status gives what the
    // English page must show.
    EXPECT_EQ(page.statusText().toStdString(), tr("任务完成"));
    load_language("zh_CN");
}

// ---- the desktop parts on fakes ----

struct DesktopFixture : ConsoleFixture {
    platform::FakeKeyboardHook hook;
    platform::FakeWindowSystem windows;
    // 0 stands for no game window. The option below is a function that reads this field on each
    // call, so a test can change it while the page lives.
    platform::WindowId game = 0;

    LogInterfaceOptions desktop() {
        LogInterfaceOptions o;
        o.desktop = true;
        o.keyboard_hook = &hook;
        o.window_system = &windows;
        o.game_window = [this] { return game; };
        return o;
    }
};

TEST_F(DesktopFixture, HotkeyFromTheHookThreadStopsTheTask) {
    // Set before the page is built, because the page reads the combination when it registers its
    // hotkey.
    cfg().set_value("hotkey_stop_task", "ctrl+shift+f10");
    LogInterface page(nullptr, desktop());
    page.show();
    EXPECT_TRUE(page.hotkeyRegistered());
    EXPECT_EQ(page.stopButton()->text(), QStringLiteral("停止任务 (CTRL+SHIFT+F10)"));
    EXPECT_EQ(page.overlay()->hintText(), QStringLiteral("按下 CTRL+SHIFT+F10 停止任务"));

    QSignalSpy finished(&page, &LogInterface::taskFinished);
    page.startTask(QStringLiteral("say:ready,sleep:30"));
    ASSERT_TRUE(wait_for([&] { return has(page, QStringLiteral("\nready\n")); }));
    // The key comes from another thread, as from a real hook. join() returns only after the press
    // has been handled there, so a wrongly queued stop would already be waiting for processEvents.
    std::thread([&] { hook.press("f10"); }).join();
    QCoreApplication::processEvents();  // a queued stop would run here
    EXPECT_TRUE(page.isTaskRunning()) << "F10 alone";
    hook.hold("ctrl");
    hook.hold("shift");
    std::thread([&] { hook.press("f10"); }).join();
    ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
    EXPECT_TRUE(has(page, QStringLiteral("用户请求停止任务...\n")));
    EXPECT_TRUE(has(page, QStringLiteral("任务已停止（用户停止）\n")));

    cfg().set_value("hotkey_stop_task", "f9");
    page.reloadConfigState();
    // Comparing the whole set shows that the old combination was removed and not merely joined by
    // the new one.
    EXPECT_EQ(hook.installed_keys(), std::set<std::string>{"f9"});
    EXPECT_EQ(page.stopButton()->text(), QStringLiteral("停止任务 (F9)"));
    page.cleanup();
    EXPECT_EQ(hook.installed(), 0u);
    cfg().set_value("hotkey_stop_task", "f10");
}

TEST_F(DesktopFixture, OverlayFollowsTheSwitchTheTaskAndTheGameWindow) {
    cfg().set_value("log_overlay_enable", false);
    LogInterface page(nullptr, desktop());
    page.show();
    GameLogOverlay* overlay = page.overlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(page.overlaySwitch()->isChecked());

    page.overlaySwitch()->setChecked(true);
    EXPECT_TRUE(cfg().get_bool("log_overlay_enable"));
    EXPECT_EQ(page.overlaySwitch()->text(), QStringLiteral("开"));

    game = 42;
    platform::WindowInfo info;
    info.id = 42;
    info.visible = true;
    info.client = {0, 0, 1920, 1080};
    windows.windows = {info};
    windows.active = 42;

    page.monitorOverlay();
    EXPECT_TRUE(overlay->isHidden()) << "no task running";

    QSignalSpy finished(&page, &LogInterface::taskFinished);
    // Prints 21 lines, then stays alive so that the overlay has a running task to follow.
    page.startTask(QStringLiteral("lines:20,say:last line,sleep:30"));
    ASSERT_TRUE(wait_for([&] { return has(page, QStringLiteral("\nlast line\n")); }));
    page.monitorOverlay();
    EXPECT_FALSE(overlay->isHidden());
    // The client area is 1920 by 1080, and the overlay sits 14 pixels from its left and bottom
    // edges: 786 + 280 = 1066, and 1080 - 1066 = 14.
    EXPECT_EQ(overlay->geometry(), QRect(14, 786, 652, 280));
    EXPECT_TRUE(overlay->bodyText().endsWith(QStringLiteral("last line")));
    EXPECT_TRUE(overlay->bodyText().startsWith(QStringLiteral("line 8\n"))) << overlay->bodyText().toStdString();

    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"no handle", [&] { game = 0; }},
        {"not in front", [&] { windows.active = 7; }},
        {"invisible", [&] { windows.windows[0].visible = false; }},
        {"minimised", [&] { windows.windows[0].minimized = true; }},
        {"empty rectangle",
         [&] {
             windows.windows[0].client = {0, 0, 0, 1080};
         }},
        {"window gone", [&] { windows.windows.clear(); }},
    };
    // Each round restores a state in which the overlay shows, checks that it does, and breaks one
    // condition. The hiding can then only come from that change. info itself stays untouched, as
    // the window list holds a copy.
    for (const auto& c : cases) {
        game = 42;
        windows.windows = {info};
        windows.active = 42;
        page.monitorOverlay();
        ASSERT_FALSE(overlay->isHidden()) << c.what;
        c.change();
        page.monitorOverlay();
        EXPECT_TRUE(overlay->isHidden()) << c.what;
    }

    game = 42;
    windows.windows = {info};
    windows.active = 42;
    page.monitorOverlay();
    ASSERT_FALSE(overlay->isHidden());
    // No monitorOverlay call follows: switching off has to hide the overlay at once, not at the
    // next check.
    page.overlaySwitch()->setChecked(false);
    EXPECT_TRUE(overlay->isHidden()) << "switched off";
    EXPECT_FALSE(cfg().get_bool("log_overlay_enable"));
    page.overlaySwitch()->setChecked(true);
    page.monitorOverlay();
    ASSERT_FALSE(overlay->isHidden());
    page.stopTask();
    ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
    EXPECT_TRUE(overlay->isHidden()) << "the task's end hides it";

    page.setDetectedUpdateVersion(QStringLiteral("v9.9.9"));
    EXPECT_TRUE(overlay->updateBadgeShown());
    EXPECT_EQ(overlay->updateBadgeText(), QStringLiteral("检测到新版本：v9.9.9"));
    // An empty version withdraws the badge.
    page.setDetectedUpdateVersion(QString());
    EXPECT_FALSE(overlay->updateBadgeShown());
    cfg().set_value("log_overlay_enable", false);
}

TEST_F(ConsoleFixture, WithoutADesktopThereIsNoOverlayNoHookAndNoHotkeyInTheButton) {
    // Enabled in the configuration on purpose: without a desktop the switch must still be off and
    // disabled.
    cfg().set_value("log_overlay_enable", true);
    LogInterface page(nullptr, no_desktop());
    EXPECT_EQ(page.overlay(), nullptr);
    EXPECT_FALSE(page.hotkeyRegistered());
    EXPECT_EQ(page.stopButton()->text(), QStringLiteral("停止任务"));
    EXPECT_FALSE(page.overlaySwitch()->isChecked());
    EXPECT_FALSE(page.overlaySwitch()->isEnabled());
    EXPECT_EQ(page.objectName(), QStringLiteral("logInterface"));
    cfg().set_value("log_overlay_enable", false);
}

}  // namespace
}  // namespace kv
