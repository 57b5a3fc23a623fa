// The tools page offscreen: the frame-rate toggle on a registry store file, touch mode with a
// stand-in unlocker, and the redemption-code card with a stand-in code list.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../card/card_test_support.h"
#include "../qt_wait.h"
#include "app/card/push_setting_card_code.h"
#include "app/common/signal_bus.h"
#include "app/components/message_box_edit.h"
#include "app/sub_interfaces/tools_interface.h"
#include "fluent/info_bar.h"
#include "fluent/message_box.h"
#include "fluent/plain_text_edit.h"
#include "fluent/push_button.h"
#include "fluent/push_setting_card.h"
#include "platform/registry_store.h"
#include "support/temp_dir.h"
#include "utils/registry/game_registry.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using fluent::InfoBar;
using fluent::InfoBarKind;
using platform::RegistryStore;
using platform::RegValue;

// A value copy of one info bar, so that tests can compare whole lists of bars. The defaulted
// equality covers kind, title and content together, so a bar with the right title but another kind
// still fails.
struct Bar {
    InfoBarKind kind;
    QString title, content;
    bool operator==(const Bar&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Bar's namespace. It makes
// a failed comparison print the texts; the kind appears as its number.
void PrintTo(const Bar& bar, std::ostream* os) {
    *os << static_cast<int>(bar.kind) << " \"" << bar.title.toStdString() << "\" \"" << bar.content.toStdString()
        << '"';
}

// A graphics value as its text (without the trailing NUL), or "<none>".
std::string graphics_text(const std::optional<RegValue>& v) {
    if (!v || !v->as_binary()) return "<none>";
    const auto& b = *v->as_binary();
    // The conditional takes the whole `||` as its test: empty data or a non-zero last byte drops
    // nothing, otherwise one byte goes. The bytes of `{}` plus a NUL give `{}`. Testing empty()
    // first keeps back() off an empty buffer.
    return std::string(b.begin(), b.end() - (b.empty() || b.back() ? 0 : 1));
}

// Looks at direct children only, so bars on a nested dialog are not counted for the page. The
// result follows the parent's child list, where new children are appended; tests rely on that when
// they take back() as the latest bar.
std::vector<Bar> bars(QWidget* parent) {
    std::vector<Bar> out;
    for (auto* bar : parent->findChildren<InfoBar*>(Qt::FindDirectChildrenOnly))
        out.push_back({bar->kind(), bar->title(), bar->content()});
    return out;
}

// Deletes at once instead of using deleteLater(), so the next bars() call already sees none. The
// loop runs over the list findChildren returned, which the deletions do not change.
void clear_bars(QWidget* parent) {
    for (auto* bar : parent->findChildren<InfoBar*>(Qt::FindDirectChildrenOnly)) delete bar;
}

// Acts on each dialog of type D that shows and matches, once, while the returned timer lives.
// (A dialog made on the stack may take the address of one that went: handled ones are tracked
// by guarded pointers.)
template <typename D>
std::unique_ptr<QTimer> on_dialogs(std::function<bool(D&)> act) {
    // A timer fires only while an event loop runs. Callers therefore arm it first and then make
    // the call that opens the dialog; the ticks arrive inside that dialog's own loop. Destroying
    // the timer ends the handling, so the caller must keep the returned pointer.
    auto timer = std::make_unique<QTimer>();
    auto handled = std::make_shared<QList<QPointer<QObject>>>();
    timer->setInterval(10);
    QObject::connect(timer.get(), &QTimer::timeout, [handled, act] {
        // Guarded pointers turn null when their dialog is destroyed; this prunes those entries.
        handled->removeAll(nullptr);
        for (QWidget* w : QApplication::allWidgets()) {
            auto* dialog = qobject_cast<D*>(w);
            if (!dialog || dialog->isHidden() || handled->contains(dialog)) continue;
            // When `act` returns false the dialog stays unhandled and is offered again on the next
            // tick, 10 ms later. Callers use this to pass over a dialog they do not want.
            if (act(*dialog)) {
                handled->append(dialog);
                // Stops after one dialog per tick: `act` may have closed or destroyed other
                // widgets in the list being walked.
                return;
            }
        }
    });
    timer->start();
    return timer;
}

// Records the runner tasks asked for.
struct TaskRecorder {
    // Context object of the connection. It dies with the recorder and so disconnects the lambda,
    // which holds `this` and must not run afterwards.
    QObject receiver;
    QStringList tasks;
    TaskRecorder() {
        QObject::connect(&signalBus(), &SignalBus::startTaskSignal, &receiver,
                         [this](const QString& task) { tasks << task; });
    }
};

// Counterpart of graphics_text: builds the binary form with its closing zero byte, so `{}` becomes
// three bytes.
std::vector<std::uint8_t> with_nul(const std::string& s) {
    std::vector<std::uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// ---- frame rate ----

TEST(ToolsPage, FrameRateTogglesBetween60And120OnTheRegistryStore) {
    test::CardStore store;
    const std::string key = std::string(GameRegistry::kRoot) + "\\" + GameRegistry::kMainlandKey;
    const std::string value = "GraphicsSettings_Model_h2986158309";
    const Bar restored{InfoBarKind::Information, "恢复60成功 (＾∀＾●)", ""};
    const Bar unlocked{InfoBarKind::Success, "解锁120成功 (＾∀＾●)", ""};
    const Bar failed{InfoBarKind::Warning, "解锁失败", "请将游戏图像质量修改为自定义后重试"};
    // The cases fix the toggle's rule: 120 becomes 60, while 60, 30, 144 and an absent FPS entry
    // all become 120. Other entries and their order stay, and a new FPS entry goes last. 60.5, a
    // missing value and a missing key give the same warning and change nothing.
    struct Case {
        const char* name;
        std::optional<std::string> graphics;  // none: no graphics value
        bool game_key;
        std::optional<std::string> after;  // none: the store is unchanged
        Bar bar;
    } cases[] = {
        {"120", R"({"FPS": 120, "VSync": true})", true, R"({"FPS": 60, "VSync": true})", restored},
        {"60", R"({"FPS": 60})", true, R"({"FPS": 120})", unlocked},
        {"30", R"({"FPS": 30})", true, R"({"FPS": 120})", unlocked},
        {"144", R"({"FPS": 144})", true, R"({"FPS": 120})", unlocked},
        {"absent entry", R"({"VSync": true})", true, R"({"VSync": true, "FPS": 120})", unlocked},
        {"no graphics value", std::nullopt, true, std::nullopt, failed},
        {"not a whole number", R"({"FPS": 60.5})", true, std::nullopt, failed},
        {"no game key", std::nullopt, false, std::nullopt, failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        RegistryStore reg(dir / "registry.json");
        // Key and value are set up separately, so "no graphics value" has the key without the
        // value and "no game key" has neither.
        if (c.game_key) reg.create_key(key);
        if (c.graphics) reg.set(key, value, RegValue::binary(with_nul(*c.graphics)));
        // Taken after the setup and before the page acts, as the reference for the cases that must
        // leave the file alone.
        const std::string before = test::read_bytes(reg.file());
        QWidget window;
        auto* page = new ToolsInterface(&window);
        // Must be set before the action runs, so that the toggle works on this case's file.
        page->registryStore = &reg;
        // Only the Windows client reads these values: the card is disabled here, its action still
        // works on the store.
        EXPECT_FALSE(page->unlockfpsCard->isEnabled());
        EXPECT_EQ(page->unlockfpsCard->contentLabel()->text().toStdString(), "仅在 Windows 上可用");
        page->onUnlockfpsCardClicked();
        EXPECT_EQ(bars(page), std::vector<Bar>{c.bar});
        // A second store opened on the same file shows that the change reached the disk and not
        // just the memory of `reg`.
        RegistryStore reread(dir / "registry.json");
        if (c.after)
            EXPECT_EQ(graphics_text(reread.get(key, value)), *c.after);
        else
            EXPECT_EQ(test::read_bytes(reg.file()), before);
    }
}

// ---- touch mode ----

class TouchModeTest : public ::testing::Test {
protected:
    // Prepares the folder, the game file and the configuration before the page is built. The
    // unlocker itself is left out, so a test can start with it missing; install_unlocker() adds
    // it.
    void SetUp() override {
        game = dir.write("game/StarRail.exe", "game");
        unlocker = dir / "unlocker";
        fs::create_directories(unlocker);
        record = dir / "started.txt";
        store.config().set_value("genshin_starRail_fps_unlocker_path", unlocker.string());
        store.config().set_value("game_path", game.string());
        page = new ToolsInterface(&window);
    }
    // A stand-in unlocker that writes its folder and arguments, one per line.
    void install_unlocker() {
        const fs::path exe = unlocker / "unlocker.exe";
        // A shell script despite its name; the first line lets a POSIX system run it. It writes to
        // a .tmp file and renames that, so once `record` exists it is complete and a waiting test
        // never reads half of it.
        std::ofstream(exe) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" << record.string()
                           << ".tmp' && mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
        // Without the execute permission the script could not be started. The temporary stream
        // above has already closed the file by now.
        fs::permissions(exe, fs::perms::owner_all);
    }
    // The first line is the working directory, followed by one line per argument. A record that
    // does not exist gives an empty list.
    std::vector<std::string> recorded() {
        std::ifstream in(record);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Clicks with the given answers to the confirmations; the titles shown, in order.
    QStringList click(std::vector<bool> answers) {
        QStringList titles;
        std::size_t next = 0;
        // The handler refers to locals of this method, so `guard` has to end with it. It is armed
        // before the click below, which returns only after the confirmations are answered.
        auto guard = on_dialogs<fluent::MessageBox>([&](fluent::MessageBox& box) {
            titles << box.titleLabel()->text();
            // Takes one answer per dialog, a false one included, and cancels once they run out. An
            // unexpected dialog thus cannot block the test and still shows up in the titles:
            // click({true, false}) accepts the first and cancels the second.
            if (next < answers.size() && answers[next++])
                box.yesButton()->click();
            else
                box.cancelButton()->click();
            return true;
        });
        page->onCloudTouchCardClicked();
        return titles;
    }

    // Members are destroyed in reverse order: the window goes first and takes its child page
    // along, then the store, and the folder last. The page pointer does not own.
    test::TempDir dir{"korvell-touch"};
    test::CardStore store;
    fs::path game, unlocker, record;
    QWidget window;
    ToolsInterface* page = nullptr;
};

TEST_F(TouchModeTest, ConfirmationsThenTheUnlockerStartsInItsFolderWithTheCommandOnTheClipboard) {
    EXPECT_FALSE(page->cloudTouchCard->isEnabled());  // a Windows program: not here
    EXPECT_EQ(page->cloudTouchCard->contentLabel()->text().toStdString(), "仅在 Windows 上可用");
    install_unlocker();
    const QStringList all = {"此功能依赖第三方程序实现", "再次确认：可能存在风险", "最终确认：请谨慎操作"};
    // Starts from a known "not allowed" state, without which the confirmations would not be
    // certain to show.
    store.config().set_value("genshin_starRail_fps_unlocker_allow", false);

    // Cancelling the second stores nothing; the next click starts again at the first.
    EXPECT_EQ(click({true, false}), all.mid(0, 2));
    // The first confirmation was accepted, yet the flag is still false: it is stored only after
    // the whole series has been accepted.
    EXPECT_EQ(store.stored("genshin_starRail_fps_unlocker_allow"), json(false));
    EXPECT_FALSE(fs::exists(unlocker / "hoyofps_config.ini"));
    EXPECT_TRUE(bars(page).empty());

    EXPECT_EQ(click({true, true, true}), all);
    EXPECT_EQ(store.stored("genshin_starRail_fps_unlocker_allow"), json(true));
    // The unlocker runs as a separate process, so its record appears some time after the click has
    // returned.
    ASSERT_TRUE(test::qt_wait_until([&] { return fs::exists(record); }, 10000));
    EXPECT_EQ(recorded(), (std::vector<std::string>{unlocker.string(), "-HKSR", "-EnableMobileUI"}));
    EXPECT_TRUE(fs::exists(unlocker / "hoyofps_config.ini"));
    const QString exe = QString::fromStdString((unlocker / "unlocker.exe").string());
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QString("cd \"%1\" && \"%2\" -HKSR -EnableMobileUI").arg(QString::fromStdString(unlocker.string()), exe));
    EXPECT_EQ(bars(page), (std::vector<Bar>{{InfoBarKind::Success, "启动成功(＾∀＾●)", "已将命令复制到剪贴板"}}));

    // Once allowed, no confirmation shows.
    clear_bars(page);
    // Removes the first run's record; otherwise the wait below would succeed without a second
    // start.
    fs::remove(record);
    // An empty title list proves that no dialog appeared, since the helper notes each one before
    // answering it.
    EXPECT_EQ(click({}), QStringList{});
    ASSERT_TRUE(test::qt_wait_until([&] { return fs::exists(record); }, 10000));
}

TEST_F(TouchModeTest, FailuresShowTheirWarningsAndStartNothing) {
    // Skips the confirmations, so each click goes straight to the checks under test.
    store.config().set_value("genshin_starRail_fps_unlocker_allow", true);
    const Bar bad_path{InfoBarKind::Warning, "游戏路径配置错误(╥╯﹏╰╥)", "请在“设置”-->“程序”中配置正确的游戏路径"};
    TaskRecorder tasks;

    // The unlocker missing: its download task, and no settings file.
    click({});
    // The recorder was connected before the click because signals are not replayed to later
    // receivers.
    EXPECT_EQ(tasks.tasks, QStringList{"mobileui_update"});
    EXPECT_FALSE(fs::exists(unlocker / "hoyofps_config.ini"));
    EXPECT_TRUE(bars(page).empty());

    install_unlocker();
    // Covers both an unset path and one that names no existing file; each must give the same
    // single warning.
    for (const std::string& path : {std::string(), (dir / "missing.exe").string()}) {
        SCOPED_TRACE(path);
        store.config().set_value("game_path", path);
        click({});
        EXPECT_EQ(bars(page), std::vector<Bar>{bad_path});
        clear_bars(page);
    }
    // Restores a valid path so that the settings file is the only thing left to fail.
    store.config().set_value("game_path", game.string());

    // A settings file that does not decode: left as it is, and nothing starts.
    const fs::path ini = unlocker / "hoyofps_config.ini";
    // Plain text without a byte-order mark, which the error message below must name.
    std::ofstream(ini, std::ios::binary) << "[Setting]\nFPS=120\n";
    click({});
    const auto shown = bars(page);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "启动失败");
    EXPECT_TRUE(shown[0].content.contains("byte-order mark")) << shown[0].content.toStdString();
    EXPECT_EQ(test::read_bytes(ini), "[Setting]\nFPS=120\n");
    // Still the single entry from the first click: neither the bad paths nor the bad settings file
    // asks for another download.
    EXPECT_EQ(tasks.tasks, QStringList{"mobileui_update"});
    EXPECT_FALSE(fs::exists(record));
}

// ---- redemption codes ----

TEST(CodeCard, SavingKeepsAsciiLettersDigitsAndIdeographsPerLine) {
    const struct {
        QString text;
        QStringList codes;
    } cases[] = {
        {"ab-12 \n   \n兑换码ABC", {"ab12", "兑换码ABC"}},
        {" ,.;-!\n\t", {}},
        {"A1\r\nA1\rB2", {"A1", "A1", "B2"}},
        {QString::fromUtf16(u"X\u2028Y\u0085Z"), {"X", "Y", "Z"}},
        {QString::fromUtf16(u"\uFF21\uFF22é\u4DFF\u4E00\u9FFF\uA000_9"), {QString::fromUtf16(u"\u4E00\u9FFF9")}},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_redemption_codes(c.text), c.codes) << c.text.toStdString();
}

class CodeCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        page = new ToolsInterface(&window);
        card = page->redemptionCodeCard;
        // A fixed answer, so that the server passed to the fetch does not depend on the machine
        // running the test.
        card->server_kind = [] { return std::optional<std::string>("cn"); };
    }
    // Opens the card's dialog and runs `act` in it (the dialog is still open when it returns).
    void in_dialog(const std::function<void(MessageBoxEditCode&)>& act) {
        // `act` has to close the box, because the click below returns only when the dialog has
        // ended. `ran` then catches the case where no dialog came up, in which the checks inside
        // `act` would be skipped without a failure.
        bool ran = false;
        auto guard = on_dialogs<MessageBoxEditCode>([&](MessageBoxEditCode& box) {
            // The used-codes view is of the same class but hides this button. Returning false
            // leaves it to the handler that a test arms for it.
            if (box.fetchButton()->isHidden()) return false;  // the used-codes view
            ran = true;
            act(box);
            return true;
        });
        card->button->click();
        EXPECT_TRUE(ran);
    }

    test::CardStore store;
    QWidget window;
    ToolsInterface* page = nullptr;
    PushSettingCardCode* card = nullptr;
};

TEST_F(CodeCardTest, AcceptingStoresTheFilteredCodesAndStartsRedemption) {
    TaskRecorder tasks;
    store.config().set_value("redemption_code", json::array({"OLD1", "OLD2"}));
    in_dialog([&](MessageBoxEditCode& box) {
        // The stored codes are shown one per line, in stored order.
        EXPECT_EQ(box.getText(), "OLD1\nOLD2");
        box.textEdit()->setPlainText("ab-12 \n   \n兑换码ABC");
        box.yesButton()->click();
    });
    EXPECT_EQ(store.stored("redemption_code"), json::array({"ab12", "兑换码ABC"}));
    EXPECT_EQ(tasks.tasks, QStringList{"redemption"});

    in_dialog([&](MessageBoxEditCode& box) {
        // Nothing in this text survives the filter. Accepting it still replaces the stored codes,
        // by an empty list, but warns on the page and starts no second redemption.
        box.textEdit()->setPlainText(" - ,\n!!");
        box.yesButton()->click();
    });
    EXPECT_EQ(store.stored("redemption_code"), json::array());
    EXPECT_EQ(tasks.tasks, QStringList{"redemption"});
    EXPECT_EQ(bars(page), (std::vector<Bar>{{InfoBarKind::Warning, "兑换码为空", ""}}));

    // Cancelling stores nothing.
    in_dialog([&](MessageBoxEditCode& box) {
        box.textEdit()->setPlainText("NEW");
        box.cancelButton()->click();
    });
    EXPECT_EQ(store.stored("redemption_code"), json::array());
}

TEST_F(CodeCardTest, FetchOutcomesOnTheDialog) {
    // B2 counts as used, so a fetch must leave it out: A1, B2, C3 fills the field with two codes
    // and reports 2.
    store.config().set_value("already_used_codes", json::array({"B2"}));
    struct Case {
        const char* name;
        // Null keeps the fixture's lookup, which answers "cn".
        std::function<std::optional<std::string>()> server;
        FetchLatestCodesWorker::Fetch fetch;
        QString text;  // the field afterwards
        Bar bar;       // the last bar on the dialog
    } cases[] = {
        {"codes",
         nullptr,
         [](const std::string& s) {
             // A wrong server turns into a failed fetch, and the case then fails on its expected
             // bar.
             if (s != "cn") throw std::runtime_error("server " + s);
             return std::vector<std::string>{"A1", "B2", "C3"};
         },
         "A1\nC3",
         {InfoBarKind::Success, "获取成功", "已获取 2 个兑换码"}},
        {"only used ones",
         nullptr,
         [](const std::string&) { return std::vector<std::string>{"B2"}; },
         "typed",
         {InfoBarKind::Warning, "未获取到兑换码", ""}},
        {"failing fetch",
         nullptr,
         [](const std::string&) -> std::vector<std::string> { throw std::runtime_error("no list anywhere"); },
         "typed",
         {InfoBarKind::Warning, "获取最新兑换码失败", "no list anywhere"}},
        {"no server known: the mainland list",
         [] { return std::optional<std::string>(); },
         [](const std::string& s) {
             // The lookup above knows no server, yet the fetch must still be asked for "cn".
             if (s != "cn") throw std::runtime_error("server " + s);
             return std::vector<std::string>{"CN1"};
         },
         "CN1",
         {InfoBarKind::Success, "获取成功", "已获取 1 个兑换码"}},
        {"failing server lookup",
         []() -> std::optional<std::string> { throw std::runtime_error("registry unreadable"); },
         nullptr,
         "typed",
         {InfoBarKind::Warning, "获取服务器信息失败", "registry unreadable"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.server) card->server_kind = c.server;
        card->fetch_codes = c.fetch;
        in_dialog([&](MessageBoxEditCode& box) {
            // A marker text: it must be replaced when codes arrive and be left untouched by the
            // other outcomes.
            box.textEdit()->setPlainText("typed");
            box.fetchButton()->click();
            // The fetch button comes back after every fetch; the outcome's bar is the last one.
            EXPECT_TRUE(test::qt_wait_until([&] {
                // Bars are read afresh on each poll, since they appear while the event loop runs.
                // Only the last one is compared, so earlier ones on the same dialog do no harm.
                const auto shown = bars(&box);
                return box.fetchButton()->isEnabled() && !shown.empty() && shown.back() == c.bar;
            })) << bars(&box).size();
            EXPECT_EQ(box.getText(), c.text);
            box.cancelButton()->click();
        });
        // Cases without their own lookup do not set one, so the fixture's answer has to be put
        // back for them.
        card->server_kind = [] { return std::optional<std::string>("cn"); };
    }
}

TEST_F(CodeCardTest, ResultOfAClosedDialogIsDroppedAndANewDialogStartsIdle) {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    // Atomic because the fetch increments it off the test's thread.
    std::atomic<int> fetches{0};
    card->fetch_codes = [&](const std::string&) {
        ++fetches;
        std::unique_lock lock(mutex);
        // The predicate makes this independent of timing: a release that comes before the wait is
        // seen at once, and a spurious wake-up goes back to waiting.
        cv.wait(lock, [&] { return release; });
        return std::vector<std::string>{"LATE1"};
    };
    store.config().set_value("redemption_code", json::array({"MINE"}));
    QPointer<MessageBoxEditCode> first;
    bool first_filled = false;
    in_dialog([&](MessageBoxEditCode& box) {
        first = &box;
        // Connected after the dialog has filled in its stored codes, so only a later change of the
        // text sets the flag.
        QObject::connect(box.textEdit(), &QPlainTextEdit::textChanged, [&] { first_filled = true; });
        box.fetchButton()->click();
        EXPECT_FALSE(box.fetchButton()->isEnabled());
        // A second click while the fetch runs only warns.
        box.fetchButton()->setEnabled(true);
        // The button was enabled by hand, so the warning shows that a running fetch is tracked
        // apart from the button's state.
        box.fetchButton()->click();
        EXPECT_EQ(bars(&box).back(), (Bar{InfoBarKind::Warning, "正在获取", "请等待当前获取完成"}));
        box.cancelButton()->click();
    });
    ASSERT_TRUE(first);  // kept while its fetch runs
    in_dialog([&](MessageBoxEditCode& box) {
        EXPECT_NE(&box, first.data());
        EXPECT_TRUE(box.fetchButton()->isEnabled());
        EXPECT_EQ(box.getText(), "MINE");
        {
            // Setting the flag under the lock keeps it from changing between the worker's test of
            // the predicate and its sleep, where the notification would be lost.
            std::lock_guard lock(mutex);
            release = true;
        }
        cv.notify_all();
        // The first dialog goes once its fetch has ended; its result reached nobody.
        EXPECT_TRUE(test::qt_wait_until([&] { return first.isNull(); }));
        EXPECT_FALSE(first_filled);
        EXPECT_EQ(box.getText(), "MINE");
        EXPECT_TRUE(box.fetchButton()->isEnabled());
        // The late result must not be reported on the new dialog either, even though that one is
        // open when the fetch ends.
        for (const Bar& bar : bars(&box)) EXPECT_NE(bar.title, "获取成功");
        box.cancelButton()->click();
    });
    // The second click on the first dialog started no further fetch.
    EXPECT_EQ(fetches.load(), 1);
    EXPECT_EQ(store.stored("redemption_code"), json::array({"MINE"}));
}

TEST_F(CodeCardTest, UsedCodesAreShownReadOnlyAndClearedAfterConfirmation) {
    in_dialog([&](MessageBoxEditCode& box) {
        box.viewUsedButton()->click();
        EXPECT_EQ(bars(&box).back(), (Bar{InfoBarKind::Warning, "暂无已使用兑换码", ""}));
        box.cancelButton()->click();
    });

    store.config().set_value("already_used_codes", json::array({"X1", "Y2"}));
    in_dialog([&](MessageBoxEditCode& box) {
        QString shown;
        bool read_only = false, buttons_hidden = false;
        {
            // This second handler serves the view that opens while the outer box is still being
            // handled. The enclosing block ends it before the confirmations are tested.
            auto view = on_dialogs<MessageBoxEditCode>([&](MessageBoxEditCode& v) {
                // The outer box is of the same class and still visible, so it has to be passed
                // over.
                if (&v == &box) return false;
                shown = v.getText();
                read_only = v.textEdit()->isReadOnly();
                buttons_hidden = v.fetchButton()->isHidden() && v.viewUsedButton()->isHidden() &&
                                 v.clearUsedButton()->isHidden() && v.cancelButton()->isHidden();
                EXPECT_EQ(v.titleLabel()->text(), "已使用兑换码");
                // Closes the view, which lets the click that opened it return.
                v.yesButton()->click();
                return true;
            });
            box.viewUsedButton()->click();
        }
        // Checked after the view has closed; had none appeared, `shown` would still be empty and
        // fail here.
        EXPECT_EQ(shown, "X1\nY2");
        EXPECT_TRUE(read_only);
        EXPECT_TRUE(buttons_hidden);

        // Declining comes first because accepting empties the list: the codes must survive the
        // first pass and be gone after the second.
        for (const bool accept : {false, true}) {
            auto ask = on_dialogs<fluent::MessageBox>([&](fluent::MessageBox& m) {
                EXPECT_EQ(m.titleLabel()->text(), "确认清空已使用兑换码");
                (accept ? m.yesButton() : m.cancelButton())->click();
                return true;
            });
            // Returns once the confirmation is answered, so the stored list can be checked right
            // away.
            box.clearUsedButton()->click();
            EXPECT_EQ(store.stored("already_used_codes"), accept ? json::array() : json::array({"X1", "Y2"}));
        }
        EXPECT_EQ(bars(&box).back(), (Bar{InfoBarKind::Success, "", "已清空已使用兑换码"}));
        box.cancelButton()->click();
    });
}

}  // namespace
}  // namespace kv
