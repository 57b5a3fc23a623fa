#include "app/single_instance.h"
#include "app/ui_language.h"
#include "platform/files.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace kv {
namespace {

bool wait_for(const std::function<bool()>& pred, int timeout_ms = 5000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(Handover, MessageBytes) {
    struct Case {
        std::optional<std::string> task;
        bool exit;
        QByteArray bytes;
    } cases[] = {
        {std::nullopt, false, R"({"action": "activate", "task": null, "exit": false})"},
        {"main", true, R"({"action": "activate", "task": "main", "exit": true})"},
        {"a\"b", false, R"({"action": "activate", "task": "a\"b", "exit": false})"},
        {std::string("\xff\xfe"), false, "ACTIVATE"},  // not UTF-8: cannot be written as JSON
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        EXPECT_EQ(handover_message(c.task, c.exit), c.bytes);
    }
}

TEST(Handover, ReceivedMessages) {
    struct Case {
        QByteArray bytes;
        bool acted_on;
        std::optional<std::string> task;
        bool exit;
    } cases[] = {
        {R"({"action": "activate", "task": "daily", "exit": true})", true, "daily", true},
        {R"({"action": "activate", "task": null, "exit": false})", true, std::nullopt, false},
        {R"({"task": "main"})", true, "main", false},                      // "exit" missing: false
        {R"({"action": "other", "exit": 1})", true, std::nullopt, false},  // action not looked at
        {"ACTIVATE", true, std::nullopt, false},                           // not JSON: activate only
        {"{\"task\": \"ma", true, std::nullopt, false},                    // cut short: not JSON
        {"[1, 2]", false, std::nullopt, false},                            // JSON but not an object: ignored
        {"\"main\"", false, std::nullopt, false},
        {"42", false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        std::optional<HandoverRequest> r = parse_handover(c.bytes);
        ASSERT_EQ(r.has_value(), c.acted_on);
        if (!r) continue;
        EXPECT_EQ(r->task, c.task);
        EXPECT_EQ(r->exit_on_complete, c.exit);
    }
}

TEST(Handover, ServerNameIsShaOneOfThePath) {
    EXPECT_EQ(instance_server_name("abc"), "KorvellRurodavir_a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_NE(instance_server_name("/opt/a/Korvell Launcher"), instance_server_name("/opt/b/Korvell Launcher"));
}

TEST(UiLanguage, KitLocaleAndResolution) {
    struct Case {
        std::string lang;
        QLocale locale;
    } cases[] = {
        {"zh_TW", QLocale(QLocale::Chinese, QLocale::Taiwan)},
        {"ja_JP", QLocale(QLocale::Japanese, QLocale::Japan)},
        {"ko_KR", QLocale(QLocale::Korean, QLocale::SouthKorea)},
        {"en_US", QLocale(QLocale::English, QLocale::UnitedStates)},
        {"zh_CN", QLocale(QLocale::Chinese, QLocale::China)},
        {"xx_YY", QLocale(QLocale::Chinese, QLocale::China)},
    };
    for (const auto& c : cases) EXPECT_EQ(kit_locale_for(c.lang), c.locale) << c.lang;
    EXPECT_EQ(resolve_ui_language("auto", "ja_JP"), "ja_JP");
    EXPECT_EQ(resolve_ui_language("en_US", "ja_JP"), "en_US");
    EXPECT_EQ(resolve_ui_language("", "ja_JP"), "zh_CN");
}

class SingleInstanceTest : public ::testing::Test {
protected:
    test::TempDir dir{"korvell-single"};
    QString folder = QString::fromStdString(dir.path().string());
    QString name = instance_server_name("/opt/korvell/Korvell Launcher");
};

TEST_F(SingleInstanceTest, SecondStartHandsOverAndRequestsReplayInArrivalOrder) {
    SingleInstance first(folder, name);
    ASSERT_EQ(first.start(handover_message(std::nullopt, false)), SingleInstance::Outcome::Serving);
    // Before the window exists, requests wait in the pending list.
    const std::vector<std::optional<std::string>> tasks = {"main", std::nullopt, "daily"};
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        SingleInstance second(folder, name);
        ASSERT_EQ(second.start(handover_message(tasks[i], i == 2)), SingleInstance::Outcome::HandedOver);
        ASSERT_TRUE(wait_for([&] { return static_cast<std::size_t>(first.pending().size()) == i + 1; }));
    }
    std::vector<HandoverRequest> got;
    first.set_receiver([&](const HandoverRequest& r) {
        got.push_back(r);
        if (got.size() == 1) throw std::runtime_error("a failing request loses only itself");
    });
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(got[i].task, tasks[i]) << i;
    EXPECT_FALSE(got[0].exit_on_complete);
    EXPECT_TRUE(got[2].exit_on_complete);
    EXPECT_TRUE(first.pending().empty());
    // Once a receiver is set, a request goes straight to it.
    SingleInstance later(folder, name);
    ASSERT_EQ(later.start(handover_message("power", false)), SingleInstance::Outcome::HandedOver);
    ASSERT_TRUE(wait_for([&] { return got.size() == 4; }));
    EXPECT_EQ(got[3].task, "power");
}

TEST_F(SingleInstanceTest, LiveLockHolderWithoutServerKeepsItsSocket) {
    // A live instance holds the lock but does not answer (still starting, or stopped): the new
    // start gives up after its patience and runs on without a server, leaving the path alone.
    QLockFile holder(folder + "/" + name + ".lock");
    holder.setStaleLockTime(0);
    ASSERT_TRUE(holder.tryLock(0));
    QFile other(folder + "/" + name);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("someone else's");
    other.close();
    SingleInstance start(folder, name);
    EXPECT_EQ(start.start(handover_message(std::nullopt, false), 300), SingleInstance::Outcome::NoServer);
    EXPECT_TRUE(QFile::exists(folder + "/" + name));
}

TEST_F(SingleInstanceTest, DeadHolderLeavesAStaleLockAndSocketThatTheNextStartTakesOver) {
    const QString lock_path = folder + "/" + name + ".lock";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Takes the lock and dies without releasing it.
        QLockFile lock(lock_path);
        ::_exit(lock.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(lock_path));
    QFile leftover(folder + "/" + name);  // the dead instance's socket file
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();

    SingleInstance next(folder, name);
    ASSERT_EQ(next.start(handover_message(std::nullopt, false), 300), SingleInstance::Outcome::Serving);
    SingleInstance later(folder, name);
    EXPECT_EQ(later.start(handover_message("main", false), 300), SingleInstance::Outcome::HandedOver);
    EXPECT_TRUE(wait_for([&] { return next.pending().size() == 1; }));
}

TEST(SingleInstanceRuntimeDir, OwnAndPrivate) {
    QString dir = instance_runtime_dir();
    ASSERT_FALSE(dir.isEmpty());
    QFileInfo info(dir);
    EXPECT_TRUE(info.isDir());
    EXPECT_EQ(info.ownerId(), ::getuid());
}

// A runtime folder this process cannot create files in (after su; root is refused by /sys too)
// is passed over for a folder of its own: a first launcher there could not serve its socket.
TEST(SingleInstanceRuntimeDir, AFolderThatCannotBeWrittenIsPassedOver) {
    test::TempDir writable("korvell-runtime");
    const QString usable = QString::fromStdString(writable.path().string());
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    struct Case {
        QByteArray value;
        bool is_taken;
    } cases[] = {{"/sys", false}, {"/nonexistent-korvell", false}, {usable.toUtf8(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        qputenv("XDG_RUNTIME_DIR", c.value);
        const QString dir = instance_runtime_dir();
        ASSERT_FALSE(dir.isEmpty());
        EXPECT_EQ(dir == QString::fromUtf8(c.value), c.is_taken) << dir.toStdString();
        EXPECT_EQ(QFileInfo(dir).ownerId(), ::getuid());
    }
    if (had)
        qputenv("XDG_RUNTIME_DIR", old);
    else
        qunsetenv("XDG_RUNTIME_DIR");
}

// The installation's lock held by a first launcher that does not answer (hung, or stopped in its
// terminal): a second start gives up after its patience and is not the installation's instance,
// so it never runs beside the first (its schedules would run twice).
TEST_F(SingleInstanceTest, AStartThatFindsTheInstallationLockHeldByAHungLauncherStepsAside) {
    const QString lock_path = folder + "/.launcher.lock";
    auto hung = platform::FileLock::try_lock(QFile::encodeName(lock_path).toStdString());
    ASSERT_NE(hung, nullptr);
    SingleInstance second(folder, name, nullptr, lock_path);
    EXPECT_EQ(second.start(handover_message(std::nullopt, false), 300), SingleInstance::Outcome::NoServer);
    EXPECT_FALSE(second.holds_lock());
    EXPECT_FALSE(QFile::exists(second.socket_path()));
    // Once the first is gone, the next start is the instance.
    hung.reset();
    SingleInstance third(folder, name, nullptr, lock_path);
    EXPECT_EQ(third.start(handover_message(std::nullopt, false), 300), SingleInstance::Outcome::Serving);
    EXPECT_TRUE(third.holds_lock());
}

}  // namespace
}  // namespace kv
