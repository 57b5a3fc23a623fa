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

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_screen_capture.h"
#include "platform/x11_window_system.h"
#include "support/eventually.h"
#include "support/run_folder_ocr.h"
#include "support/xvfb_session.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

const fs::path kGallery = fs::path(KV_TEST_BIN_DIR) / "fluent_gallery";
const std::string kTitle = "Korvell Fluent Gallery";
const cv::Vec3b kPink(0xb9, 0x8c, 0xf1);  // #f18cb9 as B, G, R

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    cv::Rect rect() const { return {x, y, w, h}; }
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// The gallery process and the lines it printed.
class Gallery {
public:
    Gallery(const std::string& display, const std::string& theme) {
        platform::ProcessSpec spec;
        spec.program = kGallery.string();
        spec.args = {"--theme", theme, "--color", "#f18cb9"};
        spec.env["DISPLAY"] = display;
        spec.env["QT_QPA_PLATFORM"] = "xcb";
        process_ = platform::Process::start(spec);
    }
    ~Gallery() { process_->kill_tree(1.0); }

    // The first printed line starting with `prefix` (waiting up to `timeout_s`), without the prefix.
    std::optional<std::string> line(const std::string& prefix, double timeout_s = 20) {
        const bool found = test::eventually(
            [&] {
                output_ += process_->read_some(0.05);
                return find(prefix).has_value();
            },
            timeout_s);
        return found ? find(prefix) : std::nullopt;
    }
    const std::string& output() const { return output_; }
    platform::Process& process() { return *process_; }

private:
    std::optional<std::string> find(const std::string& prefix) const {
        std::istringstream in(output_);
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
        return std::nullopt;
    }
    std::unique_ptr<platform::Process> process_;
    std::string output_;
};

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

double mean_gray(const cv::Mat& bgr, const cv::Rect& r) {
    cv::Mat gray;
    cv::cvtColor(bgr(r), gray, cv::COLOR_BGR2GRAY);
    return cv::mean(gray)[0];
}

class FluentGalleryTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        if (!fs::exists(kGallery)) return;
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
        out_ = fs::path(KV_TEST_BIN_DIR) / "fluent_gallery_captures";
        fs::create_directories(out_);
        windows_ = std::make_unique<platform::X11WindowSystem>(session_->display());
        capture_ = std::make_unique<platform::X11ScreenCapture>(session_->display());
        input_ = std::make_unique<platform::X11DesktopInput>(session_->display());
    }

    std::optional<platform::WindowInfo> window() {
        for (const auto& w : windows_->list_windows())
            if (w.title == kTitle && w.visible) return w;
        return std::nullopt;
    }

    // The window's pixels as BGR, saved as out_/NAME.png.
    cv::Mat shot(const platform::WindowInfo& w, const std::string& name) {
        platform::PixelBuffer px = capture_->capture_screen(w.client);
        cv::Mat bgrx(px.height, px.width, CV_8UC4, px.bgrx.data()), bgr;
        cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
        cv::imwrite((out_ / (name + ".png")).string(), bgr);
        return bgr;
    }

    std::vector<std::string> read_texts(const cv::Mat& bgr) {
        std::vector<std::string> texts;
        if (auto lines = ocr_->recognize_multi_lines(bgr))
            for (const auto& l : *lines) texts.push_back(l.text);
        return texts;
    }

    static bool has_text(const std::vector<std::string>& texts, const std::string& want) {
        for (const auto& t : texts)
            if (t.find(want) != std::string::npos) return true;
        return false;
    }

    void click(const platform::WindowInfo& w, int x, int y) {
        input_->move(w.client.left + x, w.client.top + y);
        input_->button_down(platform::MouseButton::Left);
        input_->button_up(platform::MouseButton::Left);
    }

    static test::XvfbSession* session_;
    static test::RunFolderOcrHost host_;
    static OCR* ocr_;
    fs::path out_;
    std::unique_ptr<platform::X11WindowSystem> windows_;
    std::unique_ptr<platform::X11ScreenCapture> capture_;
    std::unique_ptr<platform::X11DesktopInput> input_;
};

test::XvfbSession* FluentGalleryTest::session_ = nullptr;
test::RunFolderOcrHost FluentGalleryTest::host_;
OCR* FluentGalleryTest::ocr_ = nullptr;

TEST_P(FluentGalleryTest, LooksRightAndAnswersClicks) {
    const std::string theme = GetParam();
    const bool dark = theme == "dark";
    Gallery gallery(session_->display(), theme);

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
    const double background = mean_gray(controls, corner);
    if (dark) {
        EXPECT_LT(background, 60) << "dark background";
    } else {
        EXPECT_GT(background, 200) << "light background";
    }
    EXPECT_LT(pink_pixels(controls, indicator), indicator.w * indicator.h / 10) << "switch starts off";
    const auto texts = read_texts(controls);
    for (const char* title : {"成功", "警告", "错误", "提示"}) EXPECT_TRUE(has_text(texts, title)) << title;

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
            return has_text(dialog_texts, "确定") && has_text(dialog_texts, "取消");
        },
        15));
    EXPECT_GT(pink_pixels(dialog, yes), yes.w * yes.h / 3) << "the yes button is the primary one";
    click(*w, yes.cx(), yes.cy());
    ASSERT_TRUE(gallery.line("accepted ")) << gallery.output();
    EXPECT_EQ(*gallery.line("accepted "), "1");
    EXPECT_EQ(gallery.process().wait(10.0), 0);
}

INSTANTIATE_TEST_SUITE_P(Themes, FluentGalleryTest, ::testing::Values("light", "dark"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kv
