#include "app/config_watcher.h"
#include "module/config/config.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kv {
namespace {

constexpr int kDebounceMs = 100;

bool wait_for(const std::function<bool()>& pred, int timeout_ms = 5000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The launcher's store and a second program's store on one installation's files.
class ConfigWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("version.txt", "1.0");
        dir.write("example.yaml", "value: 0\nname: a\n");
    }
    std::unique_ptr<Config> store() {
        return std::make_unique<Config>((dir / "version.txt").string(), (dir / "example.yaml").string(),
                                        (dir / "config.yaml").string());
    }
    // The reload the window makes on a change: the file laid over memory, not written back.
    void follow(ConfigWatcher& watcher, Config& config) {
        QObject::connect(&watcher, &ConfigWatcher::config_changed, &watcher,
                         [&config] { config.load_config({}, false); });
    }
    QString path() const { return QString::fromStdString((dir / "config.yaml").string()); }

    test::TempDir dir{"korvell-watch"};
};

TEST_F(ConfigWatcherTest, FileMissingAtStartIsNeverWatched) {
    std::unique_ptr<Config> mine = store();  // writes config.yaml on construction
    std::filesystem::remove(dir / "config.yaml");
    ConfigWatcher blind(*mine, path(), nullptr, kDebounceMs);
    EXPECT_FALSE(blind.watching());
    QSignalSpy blind_spy(&blind, &ConfigWatcher::config_changed);

    std::unique_ptr<Config> other = store();  // the file appears
    other->set_value("value", 1);
    // A watcher made now sees the next write; the one made before the file existed does not.
    std::unique_ptr<Config> second = store();
    ConfigWatcher seeing(*second, path(), nullptr, kDebounceMs);
    QSignalSpy seeing_spy(&seeing, &ConfigWatcher::config_changed);
    other->set_value("value", 2);
    ASSERT_TRUE(wait_for([&] { return seeing_spy.count() == 1; }));
    EXPECT_EQ(blind_spy.count(), 0);
    EXPECT_EQ(blind.checks(), 0);
}

TEST_F(ConfigWatcherTest, EveryRenamedOverWriteIsSeen) {
    std::unique_ptr<Config> mine = store();
    ConfigWatcher watcher(*mine, path(), nullptr, kDebounceMs);
    follow(watcher, *mine);
    QSignalSpy spy(&watcher, &ConfigWatcher::config_changed);
    std::unique_ptr<Config> other = store();
    for (int i = 1; i <= 3; ++i) {
        other->set_value("value", i);  // replaces the file by rename
        ASSERT_TRUE(wait_for([&] { return spy.count() == i; })) << "write " << i;
        EXPECT_EQ(mine->get_int("value"), i);
        EXPECT_TRUE(watcher.watching());
    }
}

TEST_F(ConfigWatcherTest, BurstGivesOneChange) {
    std::unique_ptr<Config> mine = store();
    ConfigWatcher watcher(*mine, path(), nullptr, 1000);  // the real quiet period
    follow(watcher, *mine);
    QSignalSpy spy(&watcher, &ConfigWatcher::config_changed);
    std::unique_ptr<Config> other = store();
    for (int i = 1; i <= 5; ++i) other->set_value("value", i);
    ASSERT_TRUE(wait_for([&] { return spy.count() == 1; }));
    EXPECT_EQ(mine->get_int("value"), 5);
    // A later write brings exactly one more: nothing of the burst was left over.
    other->set_value("name", "b");
    ASSERT_TRUE(wait_for([&] { return spy.count() >= 2; }));
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(ConfigWatcherTest, OwnWritesAndBrokenFilesStaySilent) {
    std::unique_ptr<Config> mine = store();
    ConfigWatcher watcher(*mine, path(), nullptr, kDebounceMs);
    QSignalSpy spy(&watcher, &ConfigWatcher::config_changed);
    mine->set_value("value", 7);
    ASSERT_TRUE(wait_for([&] { return watcher.checks() >= 1; }));
    EXPECT_EQ(spy.count(), 0);
    const int checks = watcher.checks();
    dir.write("config.yaml", "value: [unclosed\n");
    ASSERT_TRUE(wait_for([&] { return watcher.checks() > checks; }));
    EXPECT_EQ(spy.count(), 0);
}

}  // namespace
}  // namespace kv
