// The screen graph on a scripted game: loading, paths, actions, detection and walks with their
// time-outs, retries and failure texts, all on a fake clock.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "module/screen/screen_driver.h"
#include "platform/fake_clock.h"
#include "platform/files.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "utils/image_codec.h"
#include "utils/image_utils.h"

namespace kv {
namespace {

using nlohmann::json;

// A game that shows one screen at a time; keys and clicks move it along a table of its own, and a
// move may show only after some captures (as the game loads).
class FakeGame : public ScreenDriver {
public:
    std::map<std::string, std::pair<std::string, double>> images;  // path → (screen, score)
    std::map<std::pair<std::string, std::string>, std::string> moves;  // (screen, input) → screen
    // What the game is on now. Detection sees stored_ instead, the screen at the last capture, so
    // a move stays unseen until the next capture is taken.
    std::string shown = "main";
    int load_captures = 0;  // captures before a move shows
    std::vector<std::string> texts;
    std::vector<std::string> calls;
    int captures = 0;

    // Counts a pending move down before storing, so the capture that uses up the count already
    // shows the new screen: with load_captures at 3 the first two captures still store the old
    // screen and the third stores the new one.
    void take_screenshot() override {
        std::lock_guard lock(mutex_);
        ++captures;
        if (pending_ && --pending_left_ <= 0) {
            shown = *pending_;
            pending_.reset();
        }
        stored_ = shown;
    }
    std::optional<double> find_image(const std::string& path, double threshold, bool take) override {
        // Captures before taking the lock, because take_screenshot locks the same mutex, which is
        // not recursive.
        if (take) take_screenshot();
        std::lock_guard lock(mutex_);
        const auto it = images.find(path);
        // The score counts only if the image belongs to the stored screen, and a score equal to
        // the threshold is a match.
        if (it == images.end() || it->second.first != stored_ || it->second.second < threshold) return std::nullopt;
        return it->second.second;
    }
    bool click_image(const std::string& path, double threshold, bool take) override {
        calls.push_back("click " + path);
        if (!find_image(path, threshold, take)) return false;
        // The image's path serves as the input in the table of moves, as a key's name does for a
        // key press.
        move(path);
        return true;
    }
    // Logged as "key ...", while a press from an action list is logged by perform as "press_key
    // [...]". The tests use this to tell the recovery's own escape from the graph's actions.
    void press_key(const std::string& key) override {
        calls.push_back("key " + key);
        move(key);
    }
    std::vector<std::string> read_texts() override { return texts; }
    void perform(const std::string& op, const json& args, const json& named) override {
        // Recorded before the operation is judged, so a refused one such as exec still appears in
        // calls although it throws.
        calls.push_back(op + " " + args.dump() + (named.empty() ? "" : " " + named.dump()));
        if (op == "press_key") move(args.at(0).get<std::string>());
        else if (op != "mouse_click") throw std::runtime_error("'Automation' object has no attribute '" + op + "'");
    }

private:
    // Looks the input up for the screen shown now and ignores one that has no entry. During
    // loading the old screen is still shown, so a second valid input replaces the pending move and
    // starts its count again.
    void move(const std::string& input) {
        std::lock_guard lock(mutex_);
        const auto it = moves.find({shown, input});
        if (it == moves.end()) return;
        if (load_captures > 0) {
            pending_ = it->second;
            pending_left_ = load_captures;
        } else {
            shown = it->second;
        }
    }
    std::mutex mutex_;
    std::string stored_;
    std::optional<std::string> pending_;
    int pending_left_ = 0;
};

json key(const std::string& k) { return {{"op", "press_key"}, {"args", {k}}}; }

// Without time-out actions the field is left out altogether, not written as null.
json edge(const std::string& target, json actions, json timeout = nullptr) {
    json e = {{"target_screen", target}, {"actions_list", std::move(actions)}};
    if (!timeout.is_null()) e["actions_list_on_timeout"] = std::move(timeout);
    return e;
}

// main → menu, map, guide; menu → mail; map → sub; mail → an id the file lacks.
json graph() {
    // The second edge from main to menu presses "x", for which the game has no move: a walk that
    // chose it would never arrive. The edge from mail to ghost is the one undefined target.
    return json::array({
        {{"id", "main"}, {"name", "主界面"}, {"image_path", "main.png"},
         {"actions", {edge("menu", {key("esc")}), edge("map", {key("m")}), edge("guide", {key("f4")}),
                      edge("menu", {key("x")})}}},
        {{"id", "menu"}, {"name", "菜单"}, {"image_path", "menu.png"},
         {"actions", {edge("main", {key("esc")}), edge("mail", {key("k")})}}},
        {{"id", "map"}, {"name", "星轨航图"}, {"image_path", "map.png"},
         {"actions", {edge("main", {key("esc")}), edge("sub", {key("s")})}}},
        {{"id", "guide"}, {"name", "指南"}, {"image_path", {"guide_a.png", "guide_b.png"}},
         {"actions", {edge("main", {key("esc")})}}},
        {{"id", "mail"}, {"name", "邮件"}, {"image_path", "mail.png"},
         {"actions", {edge("ghost", {key("g")}), edge("menu", {key("esc")})}}},
        {{"id", "sub"}, {"name", "子页"}, {"image_path", "sub.png"}, {"actions", {edge("map", {key("esc")})}}},
    });
}

class ScreenTest : public ::testing::Test {
protected:
    // The moves mirror the graph's edges except "x" on main and "g" on mail, which do nothing in
    // the game. The guide has two images with different scores, so that the better one can be told
    // from the first.
    ScreenTest() : config(dir.path(), "cloud_game_enable: false\nteam: 3\n"), logger("DEBUG", 30, dir / "logs") {
        for (const char* id : {"main", "menu", "map", "mail", "sub"})
            game.images[std::string(id) + ".png"] = {id, 0.97};
        game.images["guide_a.png"] = {"guide", 0.90};
        game.images["guide_b.png"] = {"guide", 0.95};
        game.moves = {{{"main", "esc"}, "menu"}, {{"main", "m"}, "map"},  {{"main", "f4"}, "guide"},
                      {{"menu", "esc"}, "main"}, {{"menu", "k"}, "mail"}, {{"map", "esc"}, "main"},
                      {{"map", "s"}, "sub"},     {{"mail", "esc"}, "menu"}, {{"sub", "esc"}, "map"},
                      {{"guide", "esc"}, "main"}};
        testing::internal::CaptureStderr();  // the debug lines of the walks; the file keeps them
    }
    // Ends the capture begun in the constructor. GoogleTest allows one capture of stderr at a
    // time, so the next test could not start its own without this.
    ~ScreenTest() override { testing::internal::GetCapturedStderr(); }
    // Writes the graph to a file and builds a new Screen from it in place of the old one, so a
    // reference from an earlier load is invalid after the next. The memory figure is injected so
    // that a test can choose how detection runs whatever machine it is on.
    Screen& load(const json& doc = graph(), std::uint64_t memory = 8ULL << 30) {
        const auto path = dir.write("screens.json", doc.dump());
        screen.emplace(path, logger, config.get(), game, clock, [memory] { return memory; });
        return *screen;
    }
    // The log file grows through the whole test, so text found here may stem from an earlier load
    // or round.
    std::string log_text() { return platform::read_file(logger.file_path()); }
    // Keeps the key presses of both kinds in order and drops clicks and other operations.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& c : game.calls)
            if (c.rfind("press_key ", 0) == 0 || c.rfind("key ", 0) == 0) out.push_back(c);
        return out;
    }

    // The directory comes first because the settings and the logger are built in it. The screen
    // comes last, so it is destroyed before the logger, settings, game and clock that it was
    // given.
    test::TempDir dir;
    test::ScratchConfig config;
    Logger logger;
    platform::FakeClock clock;
    FakeGame game;
    std::optional<Screen> screen;
};

TEST_F(ScreenTest, LoadFailuresAreLoggedAndThrown) {
    struct Case {
        std::optional<std::string> content;  // nullopt: no file
        std::string line;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "配置文件不存在："},
        {"[{\"id\": \"main\", \"name\": ", "配置文件解析失败："},
        {R"([{"id": "main", "name": "主界面", "actions": []}])", "配置文件解析失败："},  // no image_path
        {R"({"id": "main"})", "配置文件解析失败："},
        // 200 KB of nested lists in an action list: refused before anything recurses through it.
        {R"([{"id": "main", "name": "主界面", "image_path": "m.png", "actions": [{"target_screen": "main", "actions_list": )" +
             std::string(100000, '[') + std::string(100000, ']') + "}]}]",
         "nested deeper than 32 levels"},
    };
    for (const auto& c : cases) {
        const auto path = dir / "bad.json";
        // Removes the file of the case before, or the case without content would find one.
        std::filesystem::remove(path);
        if (c.content) dir.write("bad.json", *c.content);
        EXPECT_ANY_THROW(Screen(path, logger, config.get(), game, clock)) << c.line;
        EXPECT_NE(log_text().find(c.line), std::string::npos) << c.line;
        EXPECT_NE(log_text().find(path.string()), std::string::npos) << "the file is not named";
    }
}

TEST_F(ScreenTest, RepeatedIdKeepsItsPlaceAndUndefinedTargetsAreNamed) {
    json doc = graph();
    // A second definition of menu at the end of the file: the later name wins, but the id stays
    // second in the order, where it first appeared.
    doc.push_back({{"id", "menu"}, {"name", "新菜单"}, {"image_path", "menu.png"}, {"actions", json::array()}});
    auto& s = load(doc);
    EXPECT_EQ(s.ids(), (std::vector<std::string>{"main", "menu", "map", "guide", "mail", "sub"}));
    EXPECT_EQ(s.get_name("menu"), "新菜单");
    EXPECT_NE(log_text().find("WARNING | 界面配置中有跳转指向未定义的界面：ghost"), std::string::npos);

    // An edge from mail names ghost, yet no screen defines it, so the edge must not count as a way
    // there.
    EXPECT_FALSE(s.can_change_from("main", "ghost"));
    EXPECT_THROW(s.get_name("ghost"), std::out_of_range);
    game.shown = "main";
    try {
        s.change_to("ghost");
        FAIL() << "a walk to an undefined screen went through";
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("ghost"), std::string::npos);
    }
}

TEST_F(ScreenTest, PathsAndSwitchableScreensAreBreadthFirst) {
    auto& s = load();
    EXPECT_EQ(*s.find_shortest_path("main", "sub"), (std::vector<std::string>{"main", "map", "sub"}));
    // The route goes back through main, since sub leads only to map and mail is entered only from
    // menu.
    EXPECT_EQ(*s.find_shortest_path("sub", "mail"), (std::vector<std::string>{"sub", "map", "main", "menu", "mail"}));
    // A path from a screen to itself is that one screen, not an empty list and not a failure.
    EXPECT_EQ(*s.find_shortest_path("map", "map"), (std::vector<std::string>{"map"}));
    EXPECT_TRUE(s.can_change_from("mail", "guide"));
    EXPECT_FALSE(s.can_change_from("nowhere", "main"));

    std::vector<std::string> ids;
    for (const auto& [id, name] : s.get_switchable_screens()) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"main", "menu", "map", "guide", "mail", "sub"}));
    // With false the starting screen is left out, which makes five of the six. Main comes first
    // because it is the target of map's first edge.
    const auto from_map = s.get_switchable_screens("map", false);
    ASSERT_FALSE(from_map.empty());
    EXPECT_EQ(from_map.front(), (std::pair<std::string, std::string>{"main", "主界面"}));
    EXPECT_EQ(from_map.size(), 5u);  // every other screen, ghost skipped
    EXPECT_TRUE(s.get_switchable_screens("ghost").empty());

    // Without a path back to it, a screen is unreachable.
    json doc = graph();
    // Index 5 is sub and index 2 is map. Sub loses its only way out, and map now leads nowhere but
    // to sub.
    doc[5]["actions"] = json::array();
    doc[2]["actions"] = json::array({edge("sub", {key("s")})});
    // This load replaces the Screen that s refers to, so s must not be used from here on.
    auto& cut = load(doc);
    EXPECT_FALSE(cut.find_shortest_path("sub", "main").has_value());
}

TEST_F(ScreenTest, ActionsResolveConfigKeysSkipUnknownOperationsAndSleepOnTheClock) {
    auto& s = load();
    // The team setting is 3, and it has to be filled in both inside the positional list and inside
    // the named arguments. The unknown exec and the sleep with a text are skipped with a log line,
    // and the steps after them still run.
    s.perform_operations(json::array({
        {{"op", "mouse_click"}, {"args", {100, {{"config_key", "team"}}}}, {"named", {{"cnt", {{"config_key", "team"}}}}}},
        {{"op", "exec"}, {"args", {"import os"}}},
        {{"op", "sleep"}, {"args", {1.5}}},
        {{"op", "sleep"}, {"args", {"x"}}},
        {{"op", "press_key"}, {"args", {"esc"}}},
    }));
    EXPECT_EQ(game.calls, (std::vector<std::string>{"mouse_click [100,3] {\"cnt\":3}", "exec [\"import os\"]",
                                                    "press_key [\"esc\"]"}));
    // Only the valid sleep reaches the clock; the one given "x" must not add a pause of zero.
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{1.5}));
    const auto text = log_text();
    EXPECT_NE(text.find("未知的操作: 'Automation' object has no attribute 'exec'"), std::string::npos);
    EXPECT_NE(text.find("未知的操作: sleep takes one number"), std::string::npos);
    // The last step still took effect: escape on main opens the menu.
    EXPECT_EQ(game.shown, "menu");
}

TEST_F(ScreenTest, TheShippedMapAndWarpTransitionsPressTheUsersKeys) {
    // Each key setting reaches its edge from the main screen; a store without the key (a task's
    // own small settings) gets the game's default key.
    struct Case {
        const char* target;
        const char* setting;
        const char* stored;  // nothing stored when empty
        const char* pressed;
    };
    const Case cases[] = {
        {"map", "hotkey_map", "", "m"},    {"map", "hotkey_map", "m", "m"},     {"map", "hotkey_map", "k", "k"},
        {"warp", "hotkey_warp", "", "f1"}, {"warp", "hotkey_warp", "f1", "f1"}, {"warp", "hotkey_warp", "f6", "f6"},
        {"warp", "hotkey_warp", "x", "x"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " with " + c.setting + "=" + c.stored);
        // A directory for each case keeps a key stored by one case from being read by the next.
        test::ScratchConfig own(dir / ("own" + std::to_string(n++)), "team: 1\n");
        if (*c.stored) own.get().set_value(c.setting, c.stored);
        game.calls.clear();
        // The path is relative, so the test has to run in a directory that holds the assets
        // folder.
        Screen shipped("./assets/config/screens.json", logger, own.get(), game, clock, [] { return 8ULL << 30; });
        // Performs the edge's operations directly instead of walking, so the fake game needs no
        // warp screen, and no detection or wait takes part.
        shipped.perform_operations(shipped.get_operations("main", c.target));
        EXPECT_EQ(keys(), (std::vector<std::string>{std::string("press_key [\"") + c.pressed + "\"]"}));
    }
}

TEST_F(ScreenTest, DetectionGivesTheFirstScreenInFileOrderWithOrWithoutWorkers) {
    // Two screens match the same capture: both ways must agree on the first one in file order,
    // and several images of one screen give its best score.
    game.images["map.png"] = {"guide", 0.99};
    game.shown = "guide";
    // The two memory sizes lead to detection with and without workers, and the result must be the
    // same.
    for (std::uint64_t memory : {8ULL << 30, 1ULL << 30}) {
        auto& s = load(graph(), memory);
        // Workers may finish in a different order each time, so one agreeing round would prove
        // little.
        for (int round = 0; round < 50; ++round) {
            ASSERT_TRUE(s.get_current_screen(false, 1));
            EXPECT_EQ(s.current_screen(), "map");
            EXPECT_DOUBLE_EQ(s.current_screen_threshold(), 0.99);
            // Forgets the screen, so that the next round detects from nothing instead of
            // confirming the remembered one.
            s.set_current_screen(std::nullopt);
        }
    }
    game.images.erase("map.png");
    auto& s = load();
    ASSERT_TRUE(s.get_current_screen());
    EXPECT_EQ(s.current_screen(), "guide");
    // The guide's images score 0.90 and 0.95 and the better one is reported, though it is listed
    // second.
    EXPECT_DOUBLE_EQ(s.current_screen_threshold(), 0.95);
    EXPECT_TRUE(s.check_screen("guide"));
}

TEST_F(ScreenTest, UnknownScreenWithoutRetryPressesNothing) {
    auto& s = load();
    // No image belongs to this screen, so no template can match it.
    game.shown = "loading";
    EXPECT_FALSE(s.get_current_screen(false, 1));
    EXPECT_TRUE(game.calls.empty());
    EXPECT_EQ(s.current_screen(), std::nullopt);
    const auto text = log_text();
    EXPECT_NE(text.find("DEBUG | 未识别出任何界面，请确保游戏画面干净\n"), std::string::npos);
    EXPECT_NE(text.find("ERROR | 当前界面：未知"), std::string::npos);
}

TEST_F(ScreenTest, RecoveryNamesOverlaysPressesEscapeAndFindsTheScreen) {
    game.shown = "popup";
    // Escape closes the popup, so the second detection finds main after a single press.
    game.moves[{"popup", "esc"}] = "main";
    // The first two texts hold words of a monitoring overlay, the third does not; the warning must
    // list just FPS and GPU.
    game.texts = {"FPS 60", "GPU 温度 70", "开拓者"};
    auto& s = load();
    ASSERT_TRUE(s.get_current_screen());
    EXPECT_EQ(s.current_screen(), "main");
    EXPECT_EQ(keys(), (std::vector<std::string>{"key esc"}));
    // One pause of two seconds between the escape and the new detection, and no other sleep.
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{2}));
    const auto text = log_text();
    EXPECT_NE(text.find("检测到疑似监控悬浮窗文字：FPS, GPU，这可能导致界面识别失败"), std::string::npos);
    EXPECT_NE(text.find("未识别出任何界面，请确保游戏画面干净，按ESC后重试"), std::string::npos);
}

TEST_F(ScreenTest, ChangeToTheRememberedScreenDoesNothing) {
    auto& s = load();
    s.set_current_screen("main");
    const int before = game.captures;
    s.change_to("main");
    // A single capture is enough to confirm the remembered screen; a full detection would also
    // have logged the current screen.
    EXPECT_EQ(game.captures, before + 1);
    EXPECT_TRUE(game.calls.empty());
    EXPECT_EQ(log_text().find("当前界面："), std::string::npos);
}

TEST_F(ScreenTest, WalkUsesTheFirstEdgeOfEachHop) {
    // Each key press now shows only at the third capture after it, so the walk has to keep looking
    // on both hops.
    game.load_captures = 3;
    auto& s = load();
    s.change_to("mail");
    EXPECT_EQ(keys(), (std::vector<std::string>{"press_key [\"esc\"]", "press_key [\"k\"]"}));  // never "x"
    EXPECT_EQ(s.current_screen(), "mail");
    EXPECT_EQ(game.shown, "mail");
    // The value after a walk in which no hop was retried; the hop that fails in the test further
    // down leaves it at 1.0.
    EXPECT_DOUBLE_EQ(s.wait_screen_change_time(), 0.5);
    const auto text = log_text();
    EXPECT_NE(text.find("当前界面：主界面"), std::string::npos);
    EXPECT_NE(text.find("切换到：菜单"), std::string::npos);
    EXPECT_NE(text.find("切换到：邮件"), std::string::npos);
}

TEST_F(ScreenTest, TimeoutActionsBringTheTargetWithoutRetry) {
    json doc = graph();
    // Action 1 of main is the edge to map. Its "q" does nothing in the game, so the wait runs out,
    // and only the time-out action "m" brings the map.
    doc[0]["actions"][1] = edge("map", {key("q")}, {key("m")});  // the first action misses
    auto& s = load(doc);
    s.change_to("map");
    EXPECT_EQ(keys(), (std::vector<std::string>{"press_key [\"q\"]", "press_key [\"m\"]"}));
    EXPECT_EQ(s.current_screen(), "map");
    const auto text = log_text();
    EXPECT_NE(text.find("切换到 星轨航图 超时，执行超时操作后重新检测"), std::string::npos);
    // The time-out actions belong to the first try: once they bring the target, no retry is
    // announced and "q" is not pressed again.
    EXPECT_EQ(text.find("准备重试"), std::string::npos);
}

TEST_F(ScreenTest, HopThatNeverShowsFailsAfterThreeTriesWithTheEditionsHints) {
    // The local round has to come first. The log is shared by both rounds, so the absence of the
    // cloud hint can only be checked before the cloud round has written it.
    for (bool cloud : {false, true}) {
        config.get().set_value("cloud_game_enable", cloud);
        // Without this move the press is accepted but the map never shows. The second round erases
        // nothing more, which is harmless.
        game.moves.erase({"main", "m"});
        game.shown = "main";
        game.calls.clear();
        // A new Screen for each round, so neither a remembered screen nor a lengthened wait
        // carries over from the round before.
        auto& s = load();
        try {
            s.change_to("map");
            FAIL() << "the walk went through";
        } catch (const ScreenError& e) {
            EXPECT_STREQ(e.what(), "无法切换到指定游戏界面");
        }
        EXPECT_EQ(keys().size(), 3u);  // the first try and two retries
        EXPECT_DOUBLE_EQ(s.wait_screen_change_time(), 1.0);
        const auto text = log_text();
        EXPECT_NE(text.find("ERROR | 无法切换到 星轨航图\n"), std::string::npos);
        const bool local_hint = text.find("请关闭帧率监控HUD") != std::string::npos;
        const bool cloud_hint = text.find("使用云·星穹铁道请确保网络正常") != std::string::npos;
        EXPECT_EQ(cloud_hint, cloud);
        EXPECT_TRUE(local_hint);  // written by the first round already
    }
}

// Noise that depends only on the seed: the same seed gives the same picture, and different seeds
// give templates that do not resemble each other or the page.
cv::Mat textured(int w, int h, unsigned seed) {
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(m, m, cv::Size(5, 5), 0);
    return m;
}

// A game of real pixels: the shown screen's template drawn at a place of a textured page, which
// changes at a moment of the fake clock. A look at a part of the window hands out those pixels
// of the page; every look is noted: 'W' the whole window, 'P' a part.
class PageGame : public ScreenDriver {
public:
    // The page and the two templates use three different seeds, so a template matches only where
    // it was drawn. The graph in the test takes its image paths from here.
    explicit PageGame(platform::FakeClock& clock, const std::filesystem::path& dir) : clock_(clock), base_(textured(960, 540, 5)) {
        for (const char* id : {"main", "map"}) {
            paths[id] = (dir / (std::string(id) + ".png")).string();
            templates[id] = textured(64, 48, std::string(id) == "main" ? 7 : 9);
            ImageCodec::write(paths[id], templates[id]);
        }
    }
    std::map<std::string, std::string> paths;
    std::map<std::string, cv::Mat> templates;
    std::string shown = "main";
    cv::Point at{100, 100};
    // What the key "m" brings, and when: the screen at a place, that many seconds later.
    std::string next = "map";
    cv::Point next_at{100, 100};
    double delay = 1;
    // Empty while no change is due. The press sets it, and the first look at or after that moment
    // applies the change and clears it.
    std::optional<double> change_at;
    std::string looks;
    std::vector<double> whole_times;

    // Applies a due change first, then draws on a copy of the page, so the former template leaves
    // no trace when the screen or its place changes.
    cv::Mat page() {
        settle();
        cv::Mat p = base_.clone();
        templates[shown].copyTo(p(cv::Rect(at, templates[shown].size())));
        return p;
    }
    void take_screenshot() override {
        looks += 'W';
        // The moment on the fake clock, from which the test checks the spacing of the whole looks.
        whole_times.push_back(clock_.monotonic());
        std::lock_guard lock(mutex_);
        stored_ = std::make_shared<const cv::Mat>(page());
    }
    std::shared_ptr<const cv::Mat> stored_capture_bgr() override {
        std::lock_guard lock(mutex_);
        // Hands out shared ownership, so a caller's capture stays valid and unchanged when a later
        // one replaces it here.
        return stored_;
    }
    std::optional<double> find_image(const std::string& path, double threshold, bool take) override {
        if (take) take_screenshot();
        // With take false a capture must have been taken before, since the pointer is used without
        // a test for null.
        const auto shot = stored_capture_bgr();
        const auto score = ImageUtils::best_match_plain(*shot, ImageCodec::read(path)).first;
        if (score < threshold) return std::nullopt;
        return score;
    }
    bool look_at_area(const cv::Rect& area, cv::Mat& out, cv::Point& origin) override {
        looks += 'P';
        // The part is cut to the page and origin is the corner after the cut. An area from (-10,
        // 5) of size 100x50 gives 90x50 pixels with origin (0, 5), so a match at a point of the
        // part lies at origin plus that point.
        const cv::Rect r = area & cv::Rect(0, 0, base_.cols, base_.rows);
        // The part is handed to the caller only. The stored capture stays as the last whole look
        // left it.
        out = page()(r).clone();
        origin = r.tl();
        return true;
    }
    bool click_image(const std::string&, double, bool) override { return false; }
    void press_key(const std::string&) override {}
    std::vector<std::string> read_texts() override { return {}; }
    void perform(const std::string& op, const json& args, const json&) override {
        // The press only sets the time of the change. With the delay of one second, looks before
        // that still see the main screen.
        if (op == "press_key" && args.at(0) == "m") change_at = clock_.monotonic() + delay;
    }

private:
    // Nothing changes by itself when the clock moves: a due change is applied by the next look, at
    // once and only once.
    void settle() {
        if (change_at && clock_.monotonic() >= *change_at) {
            shown = next;
            at = next_at;
            change_at.reset();
        }
    }
    platform::FakeClock& clock_;
    cv::Mat base_;
    std::mutex mutex_;
    std::shared_ptr<const cv::Mat> stored_;
};

// A wait looks where the target's template was last found, captured alone, and takes the whole
// window only every two seconds and before it gives up: a target shown at its place ends the wait
// without a whole look, one shown elsewhere is found by the next whole look, and a wait gives up
// only on a whole window without it.
TEST(ScreenWait, LooksWhereTheTargetWasFoundAndProvesItsAbsenceOnTheWholeWindow) {
    struct Case {
        const char* name;
        cv::Point next_at;  // where the target shows
        bool shows;
    };
    for (const Case& c : {Case{"at its place", {100, 100}, true}, Case{"elsewhere", {600, 300}, true},
                          Case{"never", {100, 100}, false}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::ScratchConfig config(dir.path(), "cloud_game_enable: true\n");
        Logger logger("DEBUG", 30, dir / "logs");
        testing::internal::CaptureStderr();
        platform::FakeClock clock;
        PageGame game(clock, dir.path());
        const json doc = json::array({
            {{"id", "main"}, {"name", "主界面"}, {"image_path", game.paths["main"]}, {"actions", {edge("map", {key("m")})}}},
            {{"id", "map"}, {"name", "星轨航图"}, {"image_path", game.paths["map"]}, {"actions", {edge("main", {key("esc")})}}},
        });
        Screen s(dir.write("screens.json", doc.dump()), logger, config.get(), game, clock, [] { return 8ULL << 30; });
        // The map is found once where it shows first, then the game goes back to the main screen.
        game.shown = "map";
        // Detecting the map here is what makes its place at (100, 100) known; without it the wait
        // would have no place to look at alone.
        ASSERT_TRUE(s.get_current_screen(false));
        ASSERT_EQ(s.current_screen(), "map");
        game.shown = "main";
        // Does the same for the main screen, so that the walk can begin by confirming it with a
        // part.
        ASSERT_TRUE(s.get_current_screen(false));
        ASSERT_EQ(s.current_screen(), "main");
        // Drops the whole looks of the two detections above, which are not part of the wait.
        game.looks.clear();
        game.whole_times.clear();
        game.next_at = c.next_at;
        // The press still schedules a change, but it puts main in place of main, so the map never
        // shows.
        if (!c.shows) game.next = "main";
        const double start = clock.monotonic();
        if (c.shows) {
            // Zero retries: the looks counted below belong to a single wait.
            s.change_to("map", 0);
            EXPECT_EQ(s.current_screen(), "map");
            EXPECT_EQ(game.shown, "map");
        } else {
            EXPECT_THROW(s.change_to("map", 0), ScreenError);
        }
        const std::string& looks = game.looks;
        ASSERT_FALSE(looks.empty());
        // The remembered main screen is confirmed at its place, and the wait starts with a part.
        EXPECT_EQ(looks.substr(0, 2), "PP") << looks;
        if (c.next_at == cv::Point(100, 100) && c.shows) {
            EXPECT_EQ(looks.find('W'), std::string::npos) << "shown at its place: no whole look " << looks;
        } else if (c.shows) {
            // Found by the first whole look after it showed, two seconds into the wait.
            EXPECT_EQ(looks.back(), 'W') << looks;
            ASSERT_EQ(game.whole_times.size(), 1u) << looks;
            // The map shows after one second at (600, 300), where the looks at (100, 100) miss it,
            // and the whole look due at two seconds finds it. The 0.06 leaves room for a polling
            // step.
            EXPECT_NEAR(game.whole_times.front() - start, 2.0, 0.06) << looks;
        } else {
            // A whole look at least every two seconds (and a step), and the last look is whole.
            EXPECT_EQ(looks.back(), 'W') << looks;
            // Whole looks about every two seconds over ten seconds, at roughly 2, 4, 6, 8 and 10,
            // make at least five.
            ASSERT_GE(game.whole_times.size(), 5u) << looks;
            double previous = start;
            for (double t : game.whole_times) {
                EXPECT_LE(t - previous, 2.06) << looks;
                previous = t;
            }
            // The wait must not give up early: its last whole look comes no sooner than ten
            // seconds after the start.
            EXPECT_GE(game.whole_times.back() - start, 10.0) << looks;
        }
        // Ends this round's capture, as the next round starts another and two cannot be open
        // together.
        testing::internal::GetCapturedStderr();
    }
}

}  // namespace
}  // namespace kv
