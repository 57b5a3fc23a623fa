// The kit's navigation window as a person sees it: the gallery's navigation page on a private X
// server with openbox, captured through the platform's X11 capture, read by the project's OCR and
// driven by XTest. The captures stay under the test output folder for a reviewer.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_window_system.h"
#include "support/eventually.h"
#include "support/programs.h"
#include "support/run_folder_ocr.h"
#include "support/test_paths.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"
#include "support/time_scale.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

const std::string kNavigationTitle = "Korvell Gallery v1.2.3";

struct NavBox {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

NavBox read_box(std::istringstream& in) {
    NavBox b;
    in >> b.x >> b.y >> b.w >> b.h;
    return b;
}

// The gallery on its navigation page.
platform::ProcessSpec navigation_spec(const std::string& display, const std::string& theme) {
    platform::ProcessSpec spec;
    spec.program = test::kGalleryProgram.string();
    spec.args = {"--navigation", "--theme", theme, "--color", "#f18cb9"};
    spec.env["DISPLAY"] = display;
    spec.env["QT_QPA_PLATFORM"] = "xcb";
    return spec;
}

// The top row of the green marker the settings page puts under its card group; -1 when none.
int marker_top(const cv::Mat& bgr) {
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            if (p[0] < 20 && p[1] > 185 && p[1] < 215 && p[2] < 20) return y;
        }
    return -1;
}

class NavigationWindowE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fs::exists(test::kGalleryProgram)) return;
        test::XvfbSession::Options options;
        options.width = 1400;
        options.height = 1000;
        session_ = new test::XvfbSession(options);
        ocr_ = new OCR(host_, platform::clock(), OcrReplacements{});
    }
    static void TearDownTestSuite() {
        delete ocr_;
        delete session_;
        ocr_ = nullptr;
        session_ = nullptr;
    }
    void SetUp() override {
        if (!session_) GTEST_SKIP() << "the gallery is built only with Qt";
        desk_ =
            std::make_unique<test::X11Desk>(session_->display(), kv::test::test_bin_dir() / "fluent_gallery_captures");
    }

    std::optional<platform::WindowInfo> window() { return desk_->window(kNavigationTitle, 1); }
    std::string listed() { return desk_->listed(); }

    // Waits for the gallery's window and the lines telling where its parts are.
    platform::WindowInfo open(test::PrintingProcess& gallery) {
        const auto splash = gallery.line("splash ");
        EXPECT_TRUE(splash) << gallery.output();
        if (splash) {
            std::istringstream in(*splash);
            const NavBox b = read_box(in);
            std::string word, size;
            in >> word >> size;
            EXPECT_EQ(b.x, 0);
            EXPECT_EQ(b.y, 0);
            EXPECT_EQ(b.w, 1000) << "the splash does not cover the window";
            EXPECT_EQ(b.h, 760);
            EXPECT_EQ(size, "128x128");
        }
        EXPECT_TRUE(gallery.line("splash finished")) << gallery.output();
        EXPECT_TRUE(gallery.line("ready")) << gallery.output();
        for (const char* key : {"homeInterface", "cardsInterface", "avatar", "settingInterface"}) {
            std::istringstream in(gallery.line(std::string("nav ") + key + " ").value_or(""));
            nav_[key] = read_box(in);
        }
        for (const char* part : {"titlebar", "title", "close"}) {
            std::istringstream in(gallery.line(std::string(part) + " ").value_or(""));
            parts_[part] = read_box(in);
        }
        std::optional<platform::WindowInfo> w;
        EXPECT_TRUE(test::eventually([&] { return (w = window()).has_value(); }, 20))
            << "no gallery window on " << session_->display() << "; windows: " << listed();
        return w.value_or(platform::WindowInfo{});
    }

    cv::Mat shot(const platform::WindowInfo& w, const std::string& name) { return desk_->shot(w, name); }

    // The texts OCR reads in the capture (scaled up twice: the navigation texts are 14 px).
    std::vector<std::string> read_texts(const cv::Mat& bgr) { return test::read_texts(*ocr_, bgr, 2.0); }

    // Captures until every one of `wanted` is read (bounded); the missing ones otherwise.
    // `area` limits the reading to part of the window (none: all of it).
    std::vector<std::string> missing_texts(const platform::WindowInfo& w, const std::string& name,
                                           const std::vector<std::string>& wanted, cv::Rect area = {}) {
        std::vector<std::string> missing = wanted;
        std::vector<std::string> texts;
        test::eventually(
            [&] {
                const cv::Mat whole = shot(w, name);
                texts = read_texts(area.area() > 0 ? whole(area & cv::Rect(0, 0, whole.cols, whole.rows)) : whole);
                missing.clear();
                for (const auto& want : wanted) {
                    bool seen = false;
                    for (const auto& t : texts) seen = seen || t.find(want) != std::string::npos;
                    if (!seen) missing.push_back(want);
                }
                return missing.empty();
            },
            15, 0.3);
        if (!missing.empty()) missing.push_back("read: " + joined(texts));
        return missing;
    }

    void click(const platform::WindowInfo& w, int x, int y) { desk_->click(w, x, y); }

    // The navigation bar's text column, right of the icons (an icon beside a text misleads OCR).
    cv::Rect nav_texts() {
        const NavBox item = nav_["homeInterface"];
        return cv::Rect(item.x + 40, item.y - 10, item.w - 40, 2000);
    }

    static std::string joined(const std::vector<std::string>& v) { return test::joined(v); }

    static test::XvfbSession* session_;
    static test::RunFolderOcrHost host_;
    static OCR* ocr_;
    std::unique_ptr<test::X11Desk> desk_;
    std::map<std::string, NavBox> nav_;
    std::map<std::string, NavBox> parts_;
};

test::XvfbSession* NavigationWindowE2E::session_ = nullptr;
test::RunFolderOcrHost NavigationWindowE2E::host_;
OCR* NavigationWindowE2E::ocr_ = nullptr;

TEST_F(NavigationWindowE2E, LightWindowAnswersClicksDragAndClose) {
    test::PrintingProcess gallery(navigation_spec(session_->display(), "light"));
    platform::WindowInfo w = open(gallery);
    ASSERT_GT(w.client.width, 1) << gallery.output();

    // The home page: light background, the navigation texts and the title read back.
    auto missing = missing_texts(w, "navigation_light_home", {"主页", "卡片", "赞赏", "设置"}, nav_texts());
    EXPECT_TRUE(missing.empty()) << "not read: " << joined(missing);
    missing = missing_texts(w, "navigation_light_home", {"Korvell Gallery v1.2.3", "主页页面"});
    EXPECT_TRUE(missing.empty()) << "not read: " << joined(missing);
    const cv::Mat home = shot(w, "navigation_light_home");
    EXPECT_GT(test::mean_gray(home, cv::Rect(home.cols - 60, home.rows - 40, 40, 20)), 200) << "light background";

    // A click on a navigation item shows its page.
    click(w, nav_["cardsInterface"].cx(), nav_["cardsInterface"].cy());
    ASSERT_TRUE(gallery.line("page cardsInterface")) << gallery.output();
    missing = missing_texts(w, "navigation_light_cards", {"卡片页面", "任务1", "任务7"});
    EXPECT_TRUE(missing.empty()) << "not read: " << joined(missing);

    // The expandable card: a header click grows the content by the fold-out's height.
    click(w, nav_["settingInterface"].cx(), nav_["settingInterface"].cy());
    const auto shown = gallery.line("header ");
    ASSERT_TRUE(shown) << gallery.output();
    std::istringstream shown_in(*shown);
    const NavBox header = read_box(shown_in);
    std::istringstream view_in(gallery.line("view ").value_or("0"));
    int view_height = 0;
    view_in >> view_height;
    ASSERT_GT(view_height, 3 * 60);
    int before = -1;
    ASSERT_TRUE(test::eventually([&] { return (before = marker_top(shot(w, "navigation_light_settings"))) >= 0; }, 10));
    click(w, header.x + 60, header.cy());
    const auto fold = gallery.line("fold ");
    ASSERT_TRUE(fold) << gallery.output();
    EXPECT_EQ(std::stoi(*fold), view_height) << "fold-out height is not the view layout's size hint";
    int after = -1;
    EXPECT_TRUE(test::eventually(
        [&] { return (after = marker_top(shot(w, "navigation_light_settings_expanded"))) == before + view_height; },
        10))
        << "marker moved from " << before << " to " << after << ", fold-out " << view_height;

    // A drag of the title bar moves the window through the window manager.
    const NavBox bar = parts_["titlebar"];
    const NavBox title = parts_["title"];
    const int gx = w.client.left + title.x + title.w + 150;
    const int gy = w.client.top + bar.cy();
    const auto start = desk_->windows().window_info(w.id);
    ASSERT_TRUE(start);
    platform::SystemClock clock;
    desk_->input().move(gx, gy);
    desk_->input().button_down(platform::MouseButton::Left);
    for (int i = 1; i <= 10; ++i) {
        clock.sleep(0.03);  // pacing of the pointer's path, as a hand would move it
        desk_->input().move(gx + 15 * i, gy + 9 * i);
    }
    desk_->input().button_up(platform::MouseButton::Left);
    std::optional<platform::WindowInfo> moved;
    EXPECT_TRUE(test::eventually(
        [&] {
            moved = desk_->windows().window_info(w.id);
            return moved && std::abs(moved->outer.left - start->outer.left - 150) <= 2 &&
                   std::abs(moved->outer.top - start->outer.top - 90) <= 2;
        },
        10))
        << "window at " << (moved ? moved->outer.left : -1) << "," << (moved ? moved->outer.top : -1) << ", was at "
        << start->outer.left << "," << start->outer.top;

    // The close button ends the program with status 0.
    if (moved) w = *moved;
    const NavBox close = parts_["close"];
    click(w, close.cx(), close.cy());
    auto code = gallery.process().wait(kv::test::scaled(5.0));
    // The window manager may still be ending the move when the first click comes (it keeps the
    // pointer until it has seen the release), and then it takes that click for itself.
    if (!code) {
        click(w, close.cx(), close.cy());
        code = gallery.process().wait(kv::test::scaled(10.0));
    }
    EXPECT_EQ(code, std::optional<int>(0)) << gallery.output();
}

TEST_F(NavigationWindowE2E, DarkWindowReads) {
    test::PrintingProcess gallery(navigation_spec(session_->display(), "dark"));
    const platform::WindowInfo w = open(gallery);
    ASSERT_GT(w.client.width, 1) << gallery.output();
    auto missing = missing_texts(w, "navigation_dark_home", {"主页", "卡片", "赞赏", "设置"}, nav_texts());
    EXPECT_TRUE(missing.empty()) << "not read: " << joined(missing);
    missing = missing_texts(w, "navigation_dark_home", {"Korvell Gallery v1.2.3", "主页页面"});
    EXPECT_TRUE(missing.empty()) << "not read: " << joined(missing);
    const cv::Mat home = shot(w, "navigation_dark_home");
    EXPECT_LT(test::mean_gray(home, cv::Rect(home.cols - 60, home.rows - 40, 40, 20)), 60) << "dark background";
    const NavBox close = parts_["close"];
    click(w, close.cx(), close.cy());
    auto code = gallery.process().wait(kv::test::scaled(5.0));
    // The window manager may still be ending the move when the first click comes (it keeps the
    // pointer until it has seen the release), and then it takes that click for itself.
    if (!code) {
        click(w, close.cx(), close.cy());
        code = gallery.process().wait(kv::test::scaled(10.0));
    }
    EXPECT_EQ(code, std::optional<int>(0)) << gallery.output();
}

}  // namespace
}  // namespace kv
