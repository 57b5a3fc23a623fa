// Capture, window lookup, input and clipboard against a real X server (Xvfb + openbox) and the
// test window program, which logs every input event it receives.
#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <csignal>
#include <functional>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/automation/local_input.h"
#include "module/automation/screenshot.h"
#include "module/config/config.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_screen_capture.h"
#include "platform/x11_window_system.h"
#include "platform/xclip_clipboard.h"
#include "support/eventually.h"
#include "support/programs.h"
#include "support/scene_render.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "support/xvfb_session.h"
#include "utils/image_codec.h"

namespace kv {
namespace {

// Polls a condition on outside processes in real time, bounded.

cv::Mat to_rgb(const cv::Mat& bgr) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

cv::Mat to_bgr(platform::PixelBuffer& px) {
    cv::Mat bgrx(px.height, px.width, CV_8UC4, px.bgrx.data()), bgr;
    cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A remembered lookup's answer against the plain enumeration's, field by field.
void expect_same_window(const platform::WindowInfo& found, const platform::WindowInfo& plain) {
    EXPECT_EQ(found.id, plain.id);
    EXPECT_EQ(found.title, plain.title);
    EXPECT_EQ(found.wm_class, plain.wm_class);
    EXPECT_EQ(found.client, plain.client);
    EXPECT_EQ(found.outer, plain.outer);
    EXPECT_EQ(found.visible, plain.visible);
    EXPECT_EQ(found.minimized, plain.minimized);
}

class X11Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::can_render_scenes()) return;
        session_ = new test::XvfbSession();
        dir_ = new test::TempDir("korvell-x11");
    }
    static void TearDownTestSuite() {
        delete session_;
        delete dir_;
        session_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!session_) GTEST_SKIP() << "built without Qt renders";
        windows = std::make_unique<platform::X11WindowSystem>(session_->display());
        capture = std::make_unique<platform::X11ScreenCapture>(session_->display());
        config = std::make_unique<test::ScratchConfig>(dir_->path() / "config");
        shot = std::make_unique<Screenshot>(config->get(), *windows, *capture, nullptr, logger);
    }
    void TearDown() override {
        for (auto& p : windows_started) p->kill_tree(1.0);
    }

    // Starts a test window showing `image` and returns its id once it is listed.
    // With `next`, SIGUSR1 to the window's process makes it show that image instead.
    platform::WindowId show(const cv::Mat& image, const std::string& title, const std::string& name, int x = 0,
                            int y = 0, const cv::Mat& next = {}) {
        auto png = dir_->path() / (name + ".png");
        ImageCodec::write(png, image);
        std::filesystem::path next_png;
        if (!next.empty()) {
            next_png = dir_->path() / (name + "-next.png");
            ImageCodec::write(next_png, next);
        }
        logs[title] = dir_->path() / (name + ".log");
        windows_started.push_back(session_->start_test_window(png, title, logs[title], x, y, next_png));
        platform::WindowId id = 0;
        test::eventually([&] {
            for (const auto& w : windows->list_windows())
                if (w.title == title && w.visible) id = w.id;
            return id != 0;
        });
        return id;
    }
    std::vector<std::string> events(const std::string& title) { return test::read_event_log(logs[title]); }

    static test::XvfbSession* session_;
    static test::TempDir* dir_;
    Logger logger;
    std::unique_ptr<platform::X11WindowSystem> windows;
    std::unique_ptr<platform::X11ScreenCapture> capture;
    std::unique_ptr<test::ScratchConfig> config;
    std::unique_ptr<Screenshot> shot;
    std::vector<std::unique_ptr<platform::Process>> windows_started;
    std::map<std::string, std::filesystem::path> logs;
};

test::XvfbSession* X11Desktop::session_ = nullptr;
test::TempDir* X11Desktop::dir_ = nullptr;

TEST_F(X11Desktop, FindsTheGameByExactTitleAndCapturesItsClientAreaPixelForPixel) {
    cv::Mat decoy_image = test::render_scene(320, 200, 41);
    cv::Mat game_image = test::render_scene(800, 600, 42);
    show(decoy_image, test::kGameTitle + " 助手", "decoy", 1200, 50);
    auto id = show(game_image, test::kGameTitle, "game", 150, 120);
    ASSERT_NE(id, 0u);

    ASSERT_EQ(shot->get_window(test::kGameTitle), id);
    auto info = windows->window_info(id);
    ASSERT_TRUE(info);
    // Found by title alone: the same window, described as the full list describes it.
    for (const std::string& title : {test::kGameTitle, test::kGameTitle + " 助手"}) {
        SCOPED_TRACE(title);
        std::optional<platform::WindowInfo> listed;
        for (auto& w : windows->list_windows())
            if (!listed && w.title == title) listed = w;
        const auto found = windows->find_window(title);
        ASSERT_TRUE(listed && found);
        EXPECT_EQ(found->id, listed->id);
        EXPECT_EQ(found->client, listed->client);
        EXPECT_EQ(found->outer, listed->outer);
        EXPECT_EQ(found->wm_class, listed->wm_class);
    }
    EXPECT_FALSE(windows->find_window("星穹铁道"));
    EXPECT_EQ(info->wm_class, "UnityWndClass");
    EXPECT_FALSE(info->minimized);
    EXPECT_EQ(shot->get_window_real_resolution(id), (platform::Size{800, 600}));
    // openbox decorates the window: the outer frame is larger than the client area.
    EXPECT_GT(info->outer.height, info->client.height);

    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "screen grab");
        std::optional<CaptureResult> r;
        // The first background capture redirects the window; its content arrives with a repaint.
        ASSERT_TRUE(test::eventually([&] {
            r = shot->take_screenshot(test::kGameTitle, {}, background);
            return r && same_pixels(r->image(), to_rgb(game_image));
        })) << "capture differs from what the window drew";
        EXPECT_EQ(r->scale_factor, 1.0);
        EXPECT_EQ(r->position, info->client);
    }
    auto crop = shot->take_screenshot(test::kGameTitle, {0.5, 0.5, 0.5, 0.5}, false);
    ASSERT_TRUE(crop);
    EXPECT_TRUE(same_pixels(crop->image(), to_rgb(game_image(cv::Rect(400, 300, 400, 300)))));
    // The framed window made each capture ask for the screen's size: after the first full answer
    // the remembered output and CRTC answered, with what a full answer gives.
    EXPECT_GT(windows->remembered_outputs(), 0u);
    const auto quick_before = windows->remembered_outputs();
    const platform::Size size = windows->primary_screen_size();
    EXPECT_EQ(windows->remembered_outputs(), quick_before + 1);
    platform::X11WindowSystem fresh(session_->display());
    EXPECT_EQ(size, fresh.primary_screen_size());
    EXPECT_EQ(fresh.remembered_outputs(), 0u);
    EXPECT_EQ(size, (platform::Size{3200, 1800}));
}

// A lookup by title is answered by the window found last time only while it is still the first
// of that title: each answer equals the plain lookup's (the first listed window of that title).
TEST_F(X11Desktop, TheRememberedWindowIsOnlyTakenWhileItIsStillTheFirstOfItsTitle) {
    const std::string other = "其他窗口", renamed = "改名的游戏";
    const auto earlier = show(test::render_scene(320, 200, 49), other, "earlier", 1200, 50);
    const auto game = show(test::render_scene(400, 300, 50), test::kGameTitle, "remembered", 150, 120);
    ASSERT_NE(earlier, 0u);
    ASSERT_NE(game, 0u);
    const auto listed = [&](const std::string& title) -> std::optional<platform::WindowInfo> {
        for (auto& w : windows->list_windows())
            if (w.title == title) return w;
        return std::nullopt;
    };
    const std::string& display = session_->display();
    struct Step {
        std::string what;
        std::function<void()> change;
        std::string title;
        platform::WindowId want;
    };
    const std::vector<Step> steps = {
        {"first lookup", [] {}, test::kGameTitle, game},
        {"an earlier window takes the title", [&] { test::set_window_title(display, earlier, test::kGameTitle); },
         test::kGameTitle, earlier},
        {"it gives the title back", [&] { test::set_window_title(display, earlier, other); }, test::kGameTitle, game},
        {"the game is renamed", [&] { test::set_window_title(display, game, renamed); }, test::kGameTitle, 0},
        {"under its new name", [] {}, renamed, game},
        {"its old name again", [&] { test::set_window_title(display, game, test::kGameTitle); }, test::kGameTitle,
         game},
        {"the game is gone",
         [&] {
             windows_started.back()->kill_tree(1.0);
             ASSERT_TRUE(test::eventually([&] { return !listed(test::kGameTitle); }));
         },
         test::kGameTitle, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const auto quick_before = windows->remembered_lookups();
        const auto watched_before = windows->watched_lookups();
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const auto found = windows->find_window(step.title);
            const auto plain = listed(step.title);
            ASSERT_EQ(found.has_value(), plain.has_value());
            EXPECT_EQ(found ? found->id : 0, step.want);
            if (!found) continue;
            expect_same_window(*found, *plain);
        }
        // A window found is remembered: the second lookup at the latest is answered by it, and the
        // third by its place and state alone, the window manager's list and the windows' properties
        // watched.
        if (step.want) {
            EXPECT_GT(windows->remembered_lookups(), quick_before);
            EXPECT_GT(windows->watched_lookups(), watched_before);
        }
    }
}

TEST_F(X11Desktop, WideClientIsScaledAndAReferenceClickLandsOnTheMatchingPixel) {
    cv::Mat image = test::render_scene(2560, 1440, 43);
    auto id = show(image, test::kGameTitle, "wide", 0, 0);
    ASSERT_NE(id, 0u);
    auto r = shot->take_screenshot(test::kGameTitle, {}, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->image().size(), cv::Size(1920, 1080));
    EXPECT_EQ(r->scale_factor, 0.75);
    cv::Mat expected;
    cv::resize(to_rgb(image), expected, cv::Size(1920, 1080), 0, 0, cv::INTER_AREA);
    EXPECT_LE(cv::norm(r->image(), expected, cv::NORM_INF), 1.0);

    platform::X11DesktopInput desktop(session_->display());
    LocalInput input(logger, desktop, platform::clock());
    const cv::Point ref(960, 540);
    input.mouse_click(static_cast<int>(r->position.left + ref.x / r->scale_factor),
                      static_cast<int>(r->position.top + ref.y / r->scale_y));
    ASSERT_TRUE(test::eventually([&] {
        auto ev = events(test::kGameTitle);
        return std::find(ev.begin(), ev.end(), "release 1 1280 720") != ev.end();
    }));
    auto ev = events(test::kGameTitle);
    EXPECT_NE(std::find(ev.begin(), ev.end(), "press 1 1280 720"), ev.end());
}

TEST_F(X11Desktop, WithoutCompositingTheScreenGrabIsUsed) {
    cv::Mat game_image = test::render_scene(640, 400, 44);
    cv::Mat cover_image = test::render_scene(640, 400, 45);
    auto game = show(game_image, test::kGameTitle, "fallback", 300, 300);
    ASSERT_NE(game, 0u);
    auto g = windows->window_info(game);
    // The window manager may place a window elsewhere; the cover goes where the game went.
    auto cover = show(cover_image, "覆盖窗口", "cover", g->outer.left, g->outer.top);
    ASSERT_NE(cover, 0u);
    ASSERT_EQ(windows->window_info(cover)->client, g->client) << "the cover must lie exactly over the game";

    platform::X11ScreenCapture no_composite(session_->display(), false);
    Screenshot fallback(config->get(), *windows, no_composite, nullptr, logger);
    config->get().set_value("use_background_screenshot", nlohmann::json(true));
    std::optional<CaptureResult> r;
    ASSERT_TRUE(test::eventually([&] {
        r = fallback.take_screenshot(test::kGameTitle);
        return r && same_pixels(r->image(), to_rgb(cover_image));
    })) << "the fallback must grab what the screen shows";
    EXPECT_EQ(r->position, g->client);
}

// The game keeps drawing while another window lies exactly over it: background capture must
// give the game's own pixels, from the very first capture and after its screen changed.
TEST_F(X11Desktop, CoveredWindowIsCapturedFromItsOwnContent) {
    cv::Mat game_image = test::render_scene(640, 400, 44);
    cv::Mat next_image = test::render_scene(640, 400, 48);
    cv::Mat cover_image = test::render_scene(640, 400, 45);
    auto game = show(game_image, test::kGameTitle, "covered", 300, 300, next_image);
    ASSERT_NE(game, 0u);
    auto g = windows->window_info(game);
    auto cover = show(cover_image, "覆盖窗口", "cover", g->outer.left, g->outer.top);
    ASSERT_NE(cover, 0u);
    ASSERT_EQ(windows->window_info(cover)->client, g->client) << "the cover must lie exactly over the game";
    ASSERT_TRUE(test::eventually([&] {
        auto r = shot->take_screenshot(test::kGameTitle, {}, false);
        return r && same_pixels(r->image(), to_rgb(cover_image));
    })) << "the screen must show the cover";

    // First capture while covered: the window is redirected now and its repaint awaited.
    auto px = capture->capture_window(game);
    ASSERT_TRUE(px) << "background capture gave nothing";
    EXPECT_TRUE(same_pixels(to_bgr(*px), game_image));
    auto r = shot->take_screenshot(test::kGameTitle, {}, true);
    ASSERT_TRUE(r);
    EXPECT_TRUE(same_pixels(r->image(), to_rgb(game_image)));

    // The game changes its screen beneath the cover; it logs "next" once the change is drawn.
    ASSERT_EQ(::kill(windows_started.front()->pid(), SIGUSR1), 0);
    ASSERT_TRUE(test::eventually([&] {
        auto ev = events(test::kGameTitle);
        return std::find(ev.begin(), ev.end(), "next") != ev.end();
    }));
    r = shot->take_screenshot(test::kGameTitle, {0.5, 0.0, 0.5, 0.5}, true);
    ASSERT_TRUE(r);
    EXPECT_TRUE(same_pixels(r->image(), to_rgb(next_image(cv::Rect(320, 0, 320, 200)))));
    r = shot->take_screenshot(test::kGameTitle, {}, false);
    ASSERT_TRUE(r);
    EXPECT_TRUE(same_pixels(r->image(), to_rgb(cover_image))) << "the screen grab still shows the cover";
}

TEST_F(X11Desktop, ClicksWheelKeysAndTextReachTheWindowInOrder) {
    auto id = show(test::render_scene(600, 400, 46), test::kGameTitle, "input", 100, 100);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(windows->activate(id));
    ASSERT_TRUE(test::eventually([&] { return windows->active_window() == id; }));
    auto info = windows->window_info(id);

    platform::X11DesktopInput desktop(session_->display());
    LocalInput input(logger, desktop, platform::clock());
    input.mouse_click(info->client.left + 50, info->client.top + 60);
    input.mouse_scroll(2);
    input.mouse_scroll(1, 1);
    input.press_key("esc", 0.05);
    input.press_key("f", 0.05);
    ASSERT_TRUE(input.secretly_write("Ab1!中", 0.01));
    input.press_key("enter", 0.05);

    const std::vector<std::string> expected = {
        "press 1 50 60",     "release 1 50 60",   "wheel down 50 60", "wheel down 50 60", "wheel up 50 60",
        "key_down Escape ",  "key_down f f",      "key_down A A",     "key_down b b",     "key_down 1 1",
        "key_down exclam !", "key_down U4E2D 中", "key_down Return "};
    std::vector<std::string> got;
    test::eventually([&] {
        got.clear();
        for (const auto& l : events(test::kGameTitle)) {
            bool wanted = l.rfind("press", 0) == 0 || l.rfind("release", 0) == 0 || l.rfind("wheel", 0) == 0 ||
                          (l.rfind("key_down", 0) == 0 && l.find("Shift") == std::string::npos);
            if (wanted) got.push_back(l);
        }
        return got.size() >= expected.size();
    });
    EXPECT_EQ(got, expected);
}

TEST_F(X11Desktop, ClipboardRoundTripAndItsServerEndsWithTheClipboard) {
    std::vector<pid_t> servers;
    {
        platform::XclipClipboard clip(session_->display());
        clip.set_text("兑换码 ABC-123 测试");
        EXPECT_EQ(clip.text(), "兑换码 ABC-123 测试");
        clip.set_text("second");
        EXPECT_EQ(clip.text(), "second");
        servers = clip.serving();
        EXPECT_FALSE(servers.empty()) << "the selection has an owner while the clipboard lives";
    }
    // Nothing the program started outlives it: the serving process goes with the clipboard.
    EXPECT_TRUE(test::eventually([&] {
        for (pid_t pid : servers)
            if (platform::pid_alive(pid)) return false;
        return true;
    }));
}

TEST(X11WithoutWindowManager, WindowsAreFoundThroughTheWindowTree) {
    if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt renders";
    test::XvfbSession session(test::XvfbSession::Options{1280, 800, false});
    test::TempDir dir("korvell-x11-nowm");
    cv::Mat image = test::render_scene(300, 200, 47);
    ImageCodec::write(dir / "w.png", image);
    auto p = session.start_test_window(dir / "w.png", test::kGameTitle, dir / "w.log", 40, 30);
    platform::X11WindowSystem windows(session.display());
    EXPECT_FALSE(windows.has_window_manager());
    std::optional<platform::WindowInfo> found;
    ASSERT_TRUE(test::eventually([&] {
        for (auto& w : windows.list_windows())
            if (w.title == test::kGameTitle) found = w;
        return found.has_value();
    }));
    EXPECT_EQ(found->client, (platform::Rect{40, 30, 300, 200}));
    EXPECT_EQ(found->wm_class, "UnityWndClass");
    const auto by_title = windows.find_window(test::kGameTitle);
    ASSERT_TRUE(by_title);
    EXPECT_EQ(by_title->id, found->id);
    EXPECT_EQ(by_title->client, found->client);
    EXPECT_FALSE(windows.find_window(test::kGameTitle + " 助手"));
    platform::X11ScreenCapture capture(session.display());
    auto px = capture.capture_screen(found->client);
    EXPECT_TRUE(same_pixels(to_bgr(px), image));

    // A lookup started ahead answers as find_window does, through the remembered window; one
    // dropped unanswered leaves the connection's later answers in order.
    windows.start_find_window(test::kGameTitle).reset();
    const auto quick_ahead = windows.remembered_lookups();
    const auto started = windows.start_find_window(test::kGameTitle);
    const auto other = windows.start_find_window(test::kGameTitle + " 助手");
    const auto answered = started->result();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->id, found->id);
    EXPECT_EQ(answered->client, found->client);
    EXPECT_EQ(windows.remembered_lookups(), quick_ahead + 1);
    EXPECT_FALSE(other->result());
    EXPECT_EQ(windows.find_window(test::kGameTitle)->client, found->client);

    // Looked up again, the remembered window answers, described where it is now: a capture's frame
    // is the plain conversion of a grab of the same rectangle, also hanging off the screen's edges
    // (black there).
    test::TempDir cfg_dir("korvell-x11-nowm-config");
    test::ScratchConfig config(cfg_dir.path());
    Logger logger;
    Screenshot shot(config.get(), windows, capture, nullptr, logger);
    // The grab made where the window was last seen is kept only while it is still there: not
    // after a move, but for another crop of the same place.
    struct Case {
        int x, y;
        Crop crop;
        bool kept;
    };
    for (const Case& c :
         {Case{40, 30, {}, false}, Case{500, 400, {0.5, 0.5, 0.5, 0.5}, false}, Case{1280 - 120, 800 - 90, {}, false},
          Case{1280 - 120, 800 - 90, {0.25, 0.0, 0.75, 1.0}, true},
          Case{1280 - 120, 800 - 90, {0.25, 0.0, 0.75, 1.0}, true}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " crop " << c.crop.x << "," << c.crop.y);
        test::move_window(session.display(), found->id, c.x, c.y);
        const platform::Rect client{c.x, c.y, 300, 200};
        ASSERT_TRUE(test::eventually([&] {
            const auto w = windows.find_window(test::kGameTitle);
            return w && w->client == client;
        }));
        const auto quick_before = windows.remembered_lookups();
        const auto kept_before = shot.grabs_kept_ahead();
        const auto r = shot.take_screenshot(test::kGameTitle, c.crop, false);
        ASSERT_TRUE(r);
        EXPECT_GT(windows.remembered_lookups(), quick_before);
        EXPECT_EQ(shot.grabs_kept_ahead() - kept_before, c.kept ? 1u : 0u);
        const platform::Rect grab{static_cast<int>(c.x + 300 * c.crop.x), static_cast<int>(c.y + 200 * c.crop.y),
                                  static_cast<int>(300 * c.crop.w), static_cast<int>(200 * c.crop.h)};
        EXPECT_EQ(r->position, grab);
        auto plain_px = capture.capture_screen(grab);
        const cv::Mat plain = to_bgr(plain_px);
        EXPECT_TRUE(same_pixels(r->bgr, plain));
        EXPECT_TRUE(same_pixels(r->image(), to_rgb(plain)));
        if (c.x + 300 > 1280) {
            EXPECT_EQ(cv::countNonZero(plain(cv::Rect(plain.cols - 20, 0, 20, plain.rows)).reshape(1)), 0)
                << "off the screen the frame is black";
            EXPECT_GT(cv::countNonZero(plain.reshape(1)), 0);
        }
    }
    p->kill_tree(1.0);
}

// A grab handed out in bands: the bands follow each other from the top over the part of the
// rectangle on the screen and hold the pixels of the same grab in one piece, also where they do not
// divide the rows evenly and where the rectangle hangs over the screen's edges; a capture's frame
// made from them is the plain conversion of that grab (black off the screen).
TEST(X11WithoutWindowManager, AGrabInBandsHoldsThePixelsOfOneGrab) {
    if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt renders";
    test::XvfbSession session(test::XvfbSession::Options{1920, 1080, false});
    test::TempDir dir("korvell-x11-bands");
    const cv::Mat image = test::render_scene(1600, 900, 49);
    ImageCodec::write(dir / "w.png", image);
    auto p = session.start_test_window(dir / "w.png", test::kGameTitle, dir / "w.log", 160, 90);
    platform::X11WindowSystem windows(session.display());
    ASSERT_TRUE(test::eventually([&] {
        const auto w = windows.find_window(test::kGameTitle);
        return w && w->client == platform::Rect{160, 90, 1600, 900};
    }));
    platform::X11ScreenCapture capture(session.display());
    ASSERT_TRUE(test::eventually([&] {
        auto px = capture.capture_screen({160, 90, 1600, 900});
        return same_pixels(to_bgr(px), image);
    })) << "the window never showed its image";
    test::TempDir cfg_dir("korvell-x11-bands-config");
    test::ScratchConfig config(cfg_dir.path());
    Logger logger;
    Screenshot shot(config.get(), windows, capture, nullptr, logger);

    // This thread's CPUs, and the first of them alone: on one CPU the display and the conversion
    // take turns, so the grab comes in one piece.
    cpu_set_t all_cpus, one_cpu;
    CPU_ZERO(&all_cpus);
    CPU_ZERO(&one_cpu);
    ASSERT_EQ(sched_getaffinity(0, sizeof all_cpus, &all_cpus), 0);
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &all_cpus)) {
            CPU_SET(i, &one_cpu);
            break;
        }
    const bool several_cpus = CPU_COUNT(&all_cpus) > 1;
    struct Case {
        const char* what;
        platform::Rect rect;
        bool in_bands;  // large enough on the screen to be handed out in more than one band
        bool on_one_cpu = false;
    };
    const Case cases[] = {
        {"the window", {160, 90, 1600, 900}, true},
        {"the whole screen", {0, 0, 1920, 1080}, true},
        {"over the right and bottom edges", {1000, 501, 1600, 900}, true},
        {"over the left and top edges", {-300, -200, 1600, 900}, true},
        {"a small part", {400, 300, 300, 200}, false},
        {"the window, this thread on one CPU", {160, 90, 1600, 900}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct Affinity {
            const cpu_set_t& restore;
            ~Affinity() { sched_setaffinity(0, sizeof restore, &restore); }
        } affinity{all_cpus};
        if (c.on_one_cpu) {
            ASSERT_EQ(sched_setaffinity(0, sizeof one_cpu, &one_cpu), 0);
        }
        cv::Mat assembled(c.rect.height, c.rect.width, CV_8UC4, cv::Scalar::all(0));
        int bands = 0, count = 0, first_top = -1, next_top = -1, left = -1, width = -1;
        capture.view_screen_in_bands(c.rect, [&](const platform::PixelView& band, int index, int of) {
            EXPECT_EQ(index, bands++);
            count = of;
            if (index == 0) left = band.left, width = band.width, first_top = next_top = band.top;
            EXPECT_EQ(band.top, next_top) << "band " << index << " does not follow the one before";
            EXPECT_EQ(band.left, left);
            EXPECT_EQ(band.width, width);
            next_top = band.top + band.height;
            const cv::Mat rows(band.height, band.width, CV_8UC4, const_cast<std::uint8_t*>(band.bgrx), band.stride);
            rows.copyTo(assembled(cv::Rect(band.left, band.top, band.width, band.height)));
        });
        EXPECT_EQ(bands, count);
        EXPECT_EQ(count > 1, c.in_bands && several_cpus) << count << " bands";
        const int x0 = std::max(c.rect.left, 0), y0 = std::max(c.rect.top, 0);
        EXPECT_EQ(left, x0 - c.rect.left);
        EXPECT_EQ(first_top, y0 - c.rect.top);
        EXPECT_EQ(width, std::min(c.rect.left + c.rect.width, 1920) - x0);
        EXPECT_EQ(next_top, std::min(c.rect.top + c.rect.height, 1080) - c.rect.top) << "the bands end early";
        auto plain_px = capture.capture_screen(c.rect);
        const cv::Mat plain = to_bgr(plain_px);
        cv::Mat assembled_bgr;
        cv::cvtColor(assembled, assembled_bgr, cv::COLOR_BGRA2BGR);
        EXPECT_TRUE(same_pixels(assembled_bgr, plain));
        EXPECT_TRUE(same_pixels(shot.capture_screen_bgr(c.rect), plain));
    }
    p->kill_tree(1.0);
}

// Between full checks the remembered window is answered from its place and state alone, while the
// rest of the answer is watched for changes. Every change a window can go through, made by another
// client, must show in the next lookup: each answer equals the plain one (the first listed window of
// that title), and once nothing changes the watched check answers.
TEST(X11WithoutWindowManager, EveryChangeToTheRememberedWindowShowsInTheNextLookup) {
    test::XvfbSession session(test::XvfbSession::Options{1280, 800, false});
    platform::X11WindowSystem windows(session.display());
    test::OtherClientWindows desk(session.display());
    platform::WindowId game = desk.open(test::kGameTitle), other = 0, frame = 0, inner = 0;

    struct Step {
        std::string what;
        std::function<void()> change;
        const platform::WindowId* want;  // null: no window of the title
        bool watched;                    // the watched check answers once nothing changes
    };
    const std::vector<Step> steps = {
        {"first lookup", [] {}, &game, true},
        {"moved", [&] { desk.move(game, 300, 200); }, &game, true},
        {"resized", [&] { desk.resize(game, 320, 240); }, &game, true},
        {"its border widened", [&] { desk.set_border(game, 3); }, &game, true},
        {"unmapped", [&] { desk.set_mapped(game, false); }, &game, true},
        {"mapped again", [&] { desk.set_mapped(game, true); }, &game, true},
        {"its class changed", [&] { desk.set_class(game, "OtherClass"); }, &game, true},
        {"renamed", [&] { desk.set_title(game, "改名的游戏"); }, nullptr, false},
        {"named back", [&] { desk.set_title(game, test::kGameTitle); }, &game, true},
        {"its EWMH title removed: WM_NAME decides", [&] { desk.remove_title(game); }, nullptr, false},
        {"WM_NAME takes the title", [&] { desk.set_wm_name(game, test::kGameTitle); }, &game, true},
        {"a window on top takes the title", [&] { other = desk.open(test::kGameTitle); }, &other, true},
        {"it turns override-redirect (no event tells)", [&] { desk.set_override_redirect(other, true); }, &game, true},
        {"it turns back", [&] { desk.set_override_redirect(other, false); }, &other, true},
        {"it is lowered under the game", [&] { desk.lower(other); }, &game, true},
        {"it is raised again", [&] { desk.raise(other); }, &other, true},
        {"it is closed", [&] { desk.close(other); }, &game, true},
        {"an empty frame opens on top", [&] { frame = desk.open(""); }, &game, true},
        // A client inside a frame is found but never remembered.
        {"a client of the title appears inside it", [&] { inner = desk.open(test::kGameTitle, frame); }, &inner, false},
        {"the frame is closed", [&] { desk.close(frame); }, &game, true},
        {"the game is closed", [&] { desk.close(game); }, nullptr, false},
        {"the game opens again", [&] { game = desk.open(test::kGameTitle); }, &game, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();  // made on the server before the lookups are asked
        const auto watched_before = windows.watched_lookups();
        // The first lookup meets the change; the next ones settle on the watched check.
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            std::optional<platform::WindowInfo> plain;
            for (auto& w : windows.list_windows())
                if (!plain && w.title == test::kGameTitle) plain = w;
            const auto found = windows.find_window(test::kGameTitle);
            ASSERT_EQ(found.has_value(), plain.has_value());
            ASSERT_EQ(found.has_value(), step.want != nullptr);
            if (!found) continue;
            EXPECT_EQ(found->id, *step.want);
            expect_same_window(*found, *plain);
        }
        EXPECT_EQ(windows.watched_lookups() > watched_before, step.watched);
    }
}

}  // namespace
}  // namespace kv
