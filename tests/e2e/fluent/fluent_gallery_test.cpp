// The widget kit as a person sees it: the gallery program on a private X server in the light and
// the dark theme, captured through the platform's X11 capture, read by the project's OCR and
// driven by XTest clicks. The captures stay under the test output folder for a reviewer.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/process.h"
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

const std::string kGalleryTitle = "Korvell Fluent Gallery";
const cv::Vec3b kPink(0xb9, 0x8c, 0xf1);  // #f18cb9 as B, G, R

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    cv::Rect rect() const { return {x, y, w, h}; }
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// The gallery process and the lines it printed.
platform::ProcessSpec gallery_spec(const std::string& display, const std::string& theme) {
    platform::ProcessSpec spec;
    spec.program = test::kGalleryProgram.string();
    spec.args = {"--theme", theme, "--color", "#f18cb9"};
    spec.env["DISPLAY"] = display;
    spec.env["QT_QPA_PLATFORM"] = "xcb";
    return spec;
}

// "x y w h" followed by more text: the first box and the rest.
Box parse_box(std::istringstream& in) {
    Box b;
    in >> b.x >> b.y >> b.w >> b.h;
    return b;
}

int pink_pixels(const cv::Mat& bgr, const Box& box) {
    const cv::Mat area = bgr(box.rect() & cv::Rect(0, 0, bgr.cols, bgr.rows));
    int n = 0;
    for (int y = 0; y < area.rows; ++y)
        for (int x = 0; x < area.cols; ++x) {
            const cv::Vec3b p = area.at<cv::Vec3b>(y, x);
            if (std::abs(p[0] - kPink[0]) <= 6 && std::abs(p[1] - kPink[1]) <= 6 && std::abs(p[2] - kPink[2]) <= 6) ++n;
        }
    return n;
}

class FluentGalleryTest : public ::testing::TestWithParam<std::string> {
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

    std::optional<platform::WindowInfo> window() { return desk_->window(kGalleryTitle); }
    cv::Mat shot(const platform::WindowInfo& w, const std::string& name) { return desk_->shot(w, name); }
    std::vector<std::string> read_texts(const cv::Mat& bgr) { return test::read_texts(*ocr_, bgr); }
    void click(const platform::WindowInfo& w, int x, int y) { desk_->click(w, x, y); }

    static test::XvfbSession* session_;
    static test::RunFolderOcrHost host_;
    static OCR* ocr_;
    std::unique_ptr<test::X11Desk> desk_;
};

test::XvfbSession* FluentGalleryTest::session_ = nullptr;
test::RunFolderOcrHost FluentGalleryTest::host_;
OCR* FluentGalleryTest::ocr_ = nullptr;

TEST_P(FluentGalleryTest, LooksRightAndAnswersClicks) {
    const std::string theme = GetParam();
    const bool dark = theme == "dark";
    test::PrintingProcess gallery(gallery_spec(session_->display(), theme));

    const auto ready = gallery.line("ready switch ");
    ASSERT_TRUE(ready) << gallery.output();
    std::istringstream ready_in(*ready);
    const Box indicator = parse_box(ready_in);
    std::string word;
    ready_in >> word;
    const Box primary = parse_box(ready_in);
    std::optional<platform::WindowInfo> w;
    ASSERT_TRUE(test::eventually([&] { return (w = window()).has_value(); }, 10)) << "no gallery window";

    // The controls: the background per theme, the theme colour on the primary button, the bars.
    cv::Mat controls;
    ASSERT_TRUE(test::eventually(
        [&] {
            controls = shot(*w, theme + "_controls");
            return pink_pixels(controls, primary) > primary.w * primary.h / 3;
        },
        10))
        << "no #f18cb9 on the primary button";
    const cv::Rect corner(5, controls.rows - 25, 30, 20);
    const double background = test::mean_gray(controls, corner);
    if (dark) {
        EXPECT_LT(background, 60) << "dark background";
    } else {
        EXPECT_GT(background, 200) << "light background";
    }
    EXPECT_LT(pink_pixels(controls, indicator), indicator.w * indicator.h / 10) << "switch starts off";
    const auto texts = read_texts(controls);
    for (const char* title : {"成功", "警告", "错误", "提示"}) EXPECT_TRUE(test::has_text(texts, title)) << title;

    // The switch: a real click turns it on, the gallery hears the signal, the indicator turns pink.
    click(*w, indicator.cx(), indicator.cy());
    ASSERT_TRUE(gallery.line("checked 1")) << gallery.output();
    cv::Mat switched;
    EXPECT_TRUE(test::eventually(
        [&] {
            switched = shot(*w, theme + "_switch_on");
            return pink_pixels(switched, indicator) > indicator.w * indicator.h / 3;
        },
        10))
        << "no #f18cb9 on the switched-on switch";

    // The message box: its buttons read "确定" and "取消"; yes ends the modal run accepted.
    click(*w, primary.cx(), primary.cy());
    const auto box = gallery.line("box yes ");
    ASSERT_TRUE(box) << gallery.output();
    std::istringstream box_in(*box);
    const Box yes = parse_box(box_in);
    cv::Mat dialog;
    std::vector<std::string> dialog_texts;
    EXPECT_TRUE(test::eventually(
        [&] {
            dialog = shot(*w, theme + "_message_box");
            dialog_texts = read_texts(dialog);
            return test::has_text(dialog_texts, "确定") && test::has_text(dialog_texts, "取消");
        },
        15));
    EXPECT_GT(pink_pixels(dialog, yes), yes.w * yes.h / 3) << "the yes button is the primary one";
    click(*w, yes.cx(), yes.cy());
    ASSERT_TRUE(gallery.line("accepted ")) << gallery.output();
    EXPECT_EQ(*gallery.line("accepted "), "1");
    EXPECT_EQ(gallery.process().wait(kv::test::scaled(10.0)), 0);
}

INSTANTIATE_TEST_SUITE_P(Themes, FluentGalleryTest, ::testing::Values("light", "dark"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kv
