/*
 * Checks how the controller and the Auto HDR registry functions read, change and put back game
 * settings, and how the controller waits for the game window to reach a wanted size. The fixture
 * keeps the registry in a JSON file in a temporary directory and supplies a scripted window system
 * and a fake clock, so sizes and sleeps can be set and read back. A test seeds the store, builds a
 * controller, calls it, then reads the same store to see what was written. A controller remembers
 * the value it replaced, so a restore writes something only after a change made by the same
 * object.
 */
#include "module/game/star_rail_controller.h"
#include "module/game/wrong_resolution.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/fake_clock.h"
#include "platform/window_system.h"
#include "platform/files.h"
#include "platform/registry_store.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "utils/registry/game_account_registry.h"
#include "utils/registry/game_auto_hdr.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using platform::RegistryStore;
using platform::RegValue;

const std::string kGameKey = "HKEY_CURRENT_USER\\Software\\miHoYo\\崩坏：星穹铁道";
const std::string kResolution = "GraphicsSettings_PCResolution_h431323223";
const std::string kAutoBattle = "OtherSettings_AutoBattleOpen_h1164514826";
const std::string kSaveSpeed = "OtherSettings_IsSaveBattleSpeed_h3606297293";
// Absolute and already normalised, because it doubles as the name of the Auto HDR value, which
// hdr_value() looks up as it stands.
const std::string kGamePath = "/games/Star Rail/Game/StarRail.exe";

// A desktop whose game window takes the next size of `sizes` at each lookup (the last one
// stays); no value means no window. Counts the lookups.
class ProbedWindows final : public platform::WindowSystem {
public:
    // An empty vector also means no window.
    std::vector<std::optional<StarRailController::Size>> sizes;
    // make() overwrites this, so a test passes the screen size to make() instead of setting it
    // here first.
    platform::Size screen{2560, 1440};
    int probes = 0;

    std::vector<platform::WindowInfo> list_windows() override {
        ++probes;
        // Cleared first, so that an empty script yields no window instead of the size from the
        // previous lookup.
        current_.reset();
        if (!sizes.empty()) {
            current_ = sizes.front();
            // The last entry is kept: after 1600x900, 1600x900, 1920x1080, later lookups go on
            // seeing 1920x1080.
            if (sizes.size() > 1) sizes.erase(sizes.begin());
        }
        if (!current_) return {};
        return {*window_info(1)};
    }
    // Answers from the size picked by the latest list_windows() and does not advance the script,
    // so listing the windows and then asking for id 1 gives one consistent size. Before the first
    // listing there is no window.
    std::optional<platform::WindowInfo> window_info(platform::WindowId id) override {
        if (id != 1 || !current_) return std::nullopt;
        platform::WindowInfo w;
        w.id = 1;
        // The same text as the game_title_name set in the fixture, so a search by the configured
        // title can find this window.
        w.title = "崩坏：星穹铁道";
        w.wm_class = "UnityWndClass";
        w.client = {0, 0, current_->first, current_->second};
        return w;
    }
    platform::Size primary_screen_size() override { return screen; }
    bool restore(platform::WindowId) override { return false; }
    bool activate(platform::WindowId) override { return false; }
    platform::WindowId active_window() override { return 0; }

private:
    std::optional<StarRailController::Size> current_;
};

class StarRailControllerTest : public ::testing::Test {
protected:
    StarRailControllerTest() {
        // The version and example files must be on disk before Config is given their paths. The
        // example is copied from the source tree, so the tests run on the defaults in that tree;
        // config.yaml is not created here.
        dir.write("assets/config/version.txt", "v0.0.0\n");
        dir.write("assets/config/config.example.yaml",
                  platform::read_file(kv::test::source_dir() / "assets/config/config.example.yaml"));
        cfg = std::make_unique<Config>((dir / "assets/config/version.txt").string(),
                                       (dir / "assets/config/config.example.yaml").string(),
                                       (dir / "config.yaml").string());
        cfg->set_value("game_path", kGamePath);
        cfg->set_value("game_title_name", "崩坏：星穹铁道");
        // The key starts out empty: a test that needs a resolution or a switch stores it itself.
        store.create_key(kGameKey);
    }

    // The lambdas hand out references to the fixture's windows and to the caller's clock, so both
    // must outlive a controller that uses this desktop. The clock is a parameter so that a test
    // can start with an empty record of sleeps.
    GameDesktop desktop(platform::FakeClock& on_clock) {
        GameDesktop d;
        d.windows = [this]() -> platform::WindowSystem& { return windows; };
        d.clock = [&on_clock]() -> platform::Clock& { return on_clock; };
        return d;
    }

    StarRailController make(StarRailController::Size screen = {2560, 1440}) {
        // This destroys the registries of an earlier make(), which were passed to the earlier
        // controller by reference. Finish with one controller before making the next.
        game_registry = std::make_unique<GameRegistry>(store);
        account_registry = std::make_unique<GameAccountRegistry>(store);
        windows.screen = {screen.first, screen.second};
        return StarRailController(*cfg, *game_registry, *account_registry, desktop(clock));
    }

    // Reads through a new GameRegistry on the same store, so the result is what was stored and not
    // something the controller's own registry object holds.
    std::optional<GameResolution> stored_resolution() { return GameRegistry(store).get_game_resolution(); }
    std::optional<std::string> hdr_value() {
        auto v = store.get(kUserGpuPreferencesKey, kGamePath);
        return v ? std::optional<std::string>(*v->as_string()) : std::nullopt;
    }

    // The order of these members matters: store is built from dir, and destruction runs in
    // reverse, so the directory outlives the store and the config whose files lie in it.
    test::TempDir dir;
    RegistryStore store{dir / "registry.json"};
    std::unique_ptr<Config> cfg;
    std::unique_ptr<GameRegistry> game_registry;
    std::unique_ptr<GameAccountRegistry> account_registry;
    platform::FakeClock clock;
    ProbedWindows windows;
};

// One screen side larger than the target is enough for windowed mode: 1920x1200 is only taller and
// 2560x1080 only wider than 1920x1080, and both give false. An equal or smaller screen gives true.
TEST_F(StarRailControllerTest, FullScreenOnlyWhenTheScreenIsNotLargerThanTheTarget) {
    struct Case {
        StarRailController::Size screen;
        bool fullscreen;
    };
    for (const Case& c : {Case{{1920, 1080}, true}, Case{{2560, 1440}, false}, Case{{1920, 1200}, false},
                          Case{{2560, 1080}, false}, Case{{1600, 900}, true}}) {
        // The rounds share one store, so each starts from a value that differs from the target and
        // leaves something to change and save.
        GameRegistry(store).set_game_resolution(1280, 720, false);
        auto controller = make(c.screen);
        controller.change_resolution(1920, 1080);
        EXPECT_EQ(stored_resolution(), (GameResolution{1920, 1080, c.fullscreen})) << c.screen.first;
        // game_resolution() is the value saved before the change, not the one now stored.
        EXPECT_EQ(controller.game_resolution(), (GameResolution{1280, 720, false}));
        controller.restore_resolution();
        EXPECT_EQ(stored_resolution(), (GameResolution{1280, 720, false}));
        // The saved value is kept: a second restore writes it again.
        GameRegistry(store).set_game_resolution(800, 600, true);
        controller.restore_resolution();
        EXPECT_EQ(stored_resolution(), (GameResolution{1280, 720, false}));
    }
}

TEST_F(StarRailControllerTest, NothingToChangeMeansNothingToRestore) {
    // On a 2560x1440 screen the target 1920x1080 means windowed, so the stored value already
    // equals the wanted one.
    GameRegistry(store).set_game_resolution(1920, 1080, false);
    auto controller = make({2560, 1440});
    controller.change_resolution(1920, 1080);
    EXPECT_FALSE(controller.game_resolution());
    GameRegistry(store).set_game_resolution(1600, 900, true);  // the player changes it meanwhile
    // Nothing was saved, so a write here would overwrite the player's own choice.
    controller.restore_resolution();
    EXPECT_EQ(stored_resolution(), (GameResolution{1600, 900, true}));

    // No resolution stored, a broken one, or no game key: nothing is written and nothing raises.
    store.delete_value(kGameKey, kResolution);
    controller.change_resolution(1920, 1080);
    EXPECT_FALSE(store.get(kGameKey, kResolution));
    // An empty JSON object and a zero byte: the value exists but has no resolution fields.
    store.set(kGameKey, kResolution, RegValue::binary({'{', '}', 0}));
    controller.change_resolution(1920, 1080);
    EXPECT_EQ(store.get(kGameKey, kResolution), RegValue::binary({'{', '}', 0}));
    store.delete_key(kGameKey);
    auto without_game = make();
    without_game.change_resolution(1920, 1080);
    without_game.restore_resolution();
    // Neither call may create the key as a side effect.
    EXPECT_FALSE(store.key_exists(kGameKey));
}

TEST(GameAutoHdr, ReadsAndWritesItsOnePair) {
    test::TempDir dir;
    RegistryStore store(dir / "r.json");
    // The ".." makes the normalising visible: this path folds to the one below, and the test seeds
    // and reads the value under the folded name only.
    const std::string path = "/games/Star Rail/../Star Rail/StarRail.exe";
    const std::string name = "/games/Star Rail/StarRail.exe";  // the normalised path names the value
    auto set_raw = [&](const std::string& data) { store.set(kUserGpuPreferencesKey, name, RegValue::string(data)); };
    auto raw = [&]() -> std::optional<std::string> {
        auto v = store.get(kUserGpuPreferencesKey, name);
        return v ? std::optional<std::string>(*v->as_string()) : std::nullopt;
    };

    // 2097 reads as enable and 2096 as disable, while a different number or a missing pair reads
    // as unset. The empty segment in the last row must not raise.
    for (const auto& [data, state] : std::vector<std::pair<std::string, std::string>>{
             {"AutoHDREnable=2097;", "enable"},
             {"SwapEffectUpgradeEnable=1;AutoHDREnable=2096;", "disable"},
             {"AutoHDREnable=1;", "unset"},
             {"SwapEffectUpgradeEnable=1;;", "unset"}}) {
        set_raw(data);
        EXPECT_EQ(get_game_auto_hdr(store, path), state) << data;
    }
    store.delete_value(kUserGpuPreferencesKey, name);
    EXPECT_EQ(get_game_auto_hdr(store, path), "unset");

    // An empty before means the value does not exist at the start; an empty after means it must
    // not exist at the end.
    struct Case {
        std::optional<std::string> before;
        std::string status;
        std::optional<std::string> after;
    };
    // An existing pair is replaced in place and its neighbours keep their order, while a missing
    // one is appended. Removing the only pair deletes the whole value instead of leaving an empty
    // string.
    for (const Case& c : {
             Case{{}, "enable", "AutoHDREnable=2097;"},
             Case{{}, "unset", {}},
             Case{"AutoHDREnable=2097;", "unset", {}},
             Case{"A=1;AutoHDREnable=2097;B=2;", "unset", "A=1;B=2;"},
             Case{"A=1;AutoHDREnable=2097;B=2;", "disable", "A=1;AutoHDREnable=2096;B=2;"},
             Case{"A=1;", "enable", "A=1;AutoHDREnable=2097;"},
             Case{"A=1;", "unset", "A=1;"},
         }) {
        // The previous row may have left a value behind, so a row without a starting value has to
        // delete it.
        if (c.before) set_raw(*c.before);
        else store.delete_value(kUserGpuPreferencesKey, name);
        set_game_auto_hdr(store, path, c.status);
        EXPECT_EQ(raw(), c.after) << c.before.value_or("<none>") << " " << c.status;
    }

    set_raw("A=1=2;");
    EXPECT_THROW(get_game_auto_hdr(store, path), std::runtime_error);
    try {
        set_game_auto_hdr(store, path, "enable");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        // Comparing rfind(..., 0) with 0 tests for a prefix, which leaves the wrapped cause after
        // the colon open. The message quotes the path as passed in, not the normalised one.
        EXPECT_EQ(std::string(e.what()).rfind("Error setting Auto HDR for '" + path + "' with status 'enable': ", 0), 0u);
    }
    // The failed write leaves the text it could not parse untouched.
    EXPECT_EQ(raw(), "A=1=2;");
    EXPECT_THROW(get_game_auto_hdr(store, "StarRail.exe"), std::invalid_argument);
    // A relative path raises std::invalid_argument, which is not a std::runtime_error, so the
    // setter does not wrap it in the message checked above.
    EXPECT_THROW(set_game_auto_hdr(store, "Game/StarRail.exe", "enable"), std::invalid_argument);
}

TEST_F(StarRailControllerTest, AutoHdrIsChangedAndPutBack) {
    store.set(kUserGpuPreferencesKey, kGamePath, RegValue::string("SwapEffectUpgradeEnable=1;AutoHDREnable=2097;"));
    auto controller = make();
    controller.change_auto_hdr("disable");
    // The accessor gives the state found before the change, which is what the restore writes back.
    EXPECT_EQ(controller.game_auto_hdr(), "enable");
    EXPECT_EQ(hdr_value(), "SwapEffectUpgradeEnable=1;AutoHDREnable=2096;");
    controller.restore_auto_hdr();
    EXPECT_EQ(hdr_value(), "SwapEffectUpgradeEnable=1;AutoHDREnable=2097;");

    // Already off: nothing written, nothing to restore.
    store.set(kUserGpuPreferencesKey, kGamePath, RegValue::string("AutoHDREnable=2096;"));
    auto second = make();
    second.change_auto_hdr("disable");
    EXPECT_FALSE(second.game_auto_hdr());
    // With the value gone, a restore that wrote anything would show up as a new value.
    store.delete_value(kUserGpuPreferencesKey, kGamePath);
    second.restore_auto_hdr();
    EXPECT_FALSE(hdr_value());

    // Unset before: restoring removes the pair again, deleting the value it created.
    auto third = make();
    third.change_auto_hdr("disable");
    EXPECT_EQ(hdr_value(), "AutoHDREnable=2096;");
    third.restore_auto_hdr();
    EXPECT_FALSE(hdr_value());

    // A relative game path is an error that is logged, not raised.
    cfg->set_value("game_path", "StarRail.exe");
    auto relative = make();
    // The registry functions throw for such a path, so getting past both calls shows that the
    // controller catches the error.
    relative.change_auto_hdr("disable");
    relative.restore_auto_hdr();
    EXPECT_FALSE(store.get(kUserGpuPreferencesKey, "StarRail.exe"));
}

TEST_F(StarRailControllerTest, CheckResolutionRetriesFiveTimesTenSecondsApart) {
    auto controller = make({1920, 1080});
    windows.sizes = {StarRailController::Size{1600, 900}};
    try {
        controller.check_resolution(1920, 1080);
        ADD_FAILURE();
    } catch (const WrongResolution& e) {
        // Gives up naming the size found and the size needed.
        EXPECT_STREQ(e.what(), "游戏分辨率不正确：游戏窗口为 1600x900，需要 1920x1080（已检查 5 次）");
    }
    EXPECT_EQ(windows.probes, 5);
    // Five checks need four waits: there is no sleep after the last failure.
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{10, 10, 10, 10}));

    windows.probes = 0;
    windows.sizes = {StarRailController::Size{1600, 900}, StarRailController::Size{1600, 900},
                     StarRailController::Size{1920, 1080}};
    // The fixture's clock already holds four sleeps, so this controller gets its own. It is built
    // directly but borrows the registries, which exist only because make() ran before.
    platform::FakeClock fresh;
    StarRailController second(*cfg, *game_registry, *account_registry, desktop(fresh));
    second.check_resolution(1920, 1080);
    EXPECT_EQ(windows.probes, 3);
    EXPECT_EQ(fresh.sleeps(), (std::vector<double>{10, 10}));

    // One entry without a size means no window. Unlike a wrong size, this is not waited for: the
    // call fails without a single sleep.
    windows.sizes = {std::nullopt};
    platform::FakeClock none;
    StarRailController no_window(*cfg, *game_registry, *account_registry, desktop(none));
    try {
        no_window.check_resolution(1920, 1080);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "游戏分辨率获取失败");
    }
    EXPECT_TRUE(none.sleeps().empty());
}

TEST_F(StarRailControllerTest, AutoBattleSwitchesFollowTheStatus) {
    store.set(kGameKey, kAutoBattle, RegValue::dword(0));
    store.set(kGameKey, kSaveSpeed, RegValue::dword(0));
    store.set(kGameKey, "User_100200300_SpeedUpOpen_h3552997784", RegValue::dword(0));
    auto controller = make();

    // Without a UID only the first two switches are considered.
    controller.change_auto_battle(true);
    EXPECT_EQ(store.get(kGameKey, kAutoBattle), RegValue::dword(1));
    EXPECT_EQ(store.get(kGameKey, kSaveSpeed), RegValue::dword(1));
    EXPECT_EQ(store.get(kGameKey, "User_100200300_SpeedUpOpen_h3552997784"), RegValue::dword(0));

    // The UID selects the switch whose name contains the same number. The controller was built
    // before this value existed, so the UID is looked up during the call.
    store.set(kGameKey, "App_LastUserID_h2841727341", RegValue::dword(100200300));
    controller.change_auto_battle(true);
    EXPECT_EQ(store.get(kGameKey, "User_100200300_SpeedUpOpen_h3552997784"), RegValue::dword(1));
    controller.change_auto_battle(false);
    for (const auto& name : {kAutoBattle, kSaveSpeed, std::string("User_100200300_SpeedUpOpen_h3552997784")})
        EXPECT_EQ(store.get(kGameKey, name), RegValue::dword(0)) << name;

    // A missing switch is left missing.
    store.delete_value(kGameKey, kSaveSpeed);
    controller.change_auto_battle(true);
    EXPECT_FALSE(store.get(kGameKey, kSaveSpeed));

    store.delete_key(kGameKey);
    auto without_game = make();
    // Here a missing game key raises, whereas change_resolution() ignores it.
    EXPECT_THROW(without_game.change_auto_battle(true), RegistryKeyNotFound);
}

}  // namespace
}  // namespace kv
