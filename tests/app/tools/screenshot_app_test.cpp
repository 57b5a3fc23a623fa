// The screenshot window: its strict crop reader, the selection at a display ratio (1.5 in a child
// run), clamping, the template match, OCR, detection marks, and the saves.
#include "app/tools/screenshot_app.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "module/ocr/ocr.h"
#include "module/workflow/workflow_assets.h"
#include "module/workflow/workflow_environment.h"
#include "module/workflow/workflow_store.h"
#include "platform/fake_clock.h"
#include "support/temp_dir.h"
#include "utils/image_codec.h"

namespace kv {
namespace {

// Both strings are stored as UTF-8, so a test can compare them directly with its Chinese literals.
struct Message {
    std::string title;
    std::string text;
};

// A window on fakes: messages recorded, OCR and detection scripted, folders recorded.
struct Harness {
    test::TempDir dir{"korvell-shot"};
    platform::FakeClock clock;
    // Grows in the order the window shows its messages. Tests read the newest through last(), so
    // an assertion on it must follow directly after the call that caused the message.
    std::vector<Message> messages;
    std::vector<cv::Size> ocr_inputs;
    // An empty optional plays a recognition that found nothing; the window then reports that no
    // text was read.
    std::optional<std::vector<OcrLine>> ocr_lines;
    std::optional<Box> door;
    std::vector<Box> events;
    std::vector<std::string> opened;
    int ocr_exits = 0;

    // The callbacks capture this harness and read its fields at call time, so a test may change
    // `door` or `ocr_lines` after the window exists. The harness must therefore outlive the
    // window, which is why each test declares it first.
    ScreenshotServices services() {
        ScreenshotServices s;
        s.message = [this](QWidget*, const QString& title, const QString& text) {
            messages.push_back({title.toStdString(), text.toStdString()});
        };
        s.recognize = [this](const cv::Mat& bgr) {
            ocr_inputs.push_back(bgr.size());
            clock.advance(1.25);  // the engine's time, as the window reports it
            return ocr_lines;
        };
        s.exit_ocr = [this] { ++ocr_exits; };
        s.find_door = [this](const cv::Mat&) { return door; };
        s.find_events = [this](const cv::Mat&) { return events; };
        s.open_folder = [this](const QString& folder) {
            opened.push_back(folder.toStdString());
            return true;
        };
        // The OCR duration is measured on this clock. It moves only when advanced, so two saves in
        // a row get the same time stamp and exercise the name collision.
        s.clock = &clock;
        s.screenshots_dir = dir / "screenshots";
        return s;
    }
    const Message& last() const {
        // Calling back() on an empty vector is undefined, so a missing message is turned into an
        // exception, which the test framework reports as a failure.
        if (messages.empty()) throw std::runtime_error("no message shown");
        return messages.back();
    }
};

// A 1920 x 1080 frame with a few distinct patches to find again.
cv::Mat frame() {
    // Colours here are in RGB order, which is what the window takes. Image files go through the
    // codec in BGR, hence the conversions around each read and write in the tests.
    cv::Mat rgb(1080, 1920, CV_8UC3, cv::Scalar(30, 40, 60));
    // The patch covers x 700 to 759 and y 300 to 339. The circle and the line inside it give a
    // template cut from here one clear best place on the otherwise flat background.
    cv::rectangle(rgb, cv::Rect(700, 300, 60, 40), cv::Scalar(250, 200, 10), cv::FILLED);
    cv::circle(rgb, cv::Point(720, 315), 9, cv::Scalar(10, 90, 240), cv::FILLED);
    cv::line(rgb, cv::Point(705, 335), cv::Point(755, 305), cv::Scalar(255, 255, 255), 3);
    return rgb;
}

// Delivers one mouse event synchronously, so the window has handled it when this returns and the
// event can live on the stack. `button` is the one that changed, while `held` is the state after
// the event: a move has no changed button and a release has none held.
void send(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(pos), target->mapToGlobal(QPointF(pos)), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Plays a whole left-button drag on the image label, in the label's logical coordinates. The
// events go straight to the label without hit testing, so either end may lie outside it. With
// equal ends the same four events are sent, which stands for a click.
void drag(ScreenshotApp& app, QPoint from, QPoint to) {
    QWidget* label = app.image_label();
    send(label, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(label, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    send(label, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(label, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// Each row either parses to a rectangle or throws std::invalid_argument with exactly the given
// text. An empty `rect` selects the second kind, and `error` is compared only then.
TEST(ScreenshotCrop, ReadsPixelsAndFractionsAndNamesEveryFault) {
    struct Case {
        std::string text;
        std::optional<PixelRect> rect;
        std::string error;
    };
    // A denominator has to equal the image size on its own axis: 1920 for the first and third
    // part, 1080 for the second and fourth. The range rows probe the edge: 1910 + 10 = 1920 is
    // accepted, while 1000 + 81 = 1081 is one pixel too many.
    const Case cases[] = {
        {"100, 200, 300, 120", PixelRect{100, 200, 300, 120}, ""},
        {"(100 / 1920, 200 / 1080, 300 / 1920, 120 / 1080)", PixelRect{100, 200, 300, 120}, ""},
        {"  ( 100/1920 ,200/ 1080, 300 /1920,120/1080 )  ", PixelRect{100, 200, 300, 120}, ""},
        {"100.5 / 1920, 0, 10, 10", PixelRect{100, 0, 10, 10}, ""},  // halves to even
        {"101.5 / 1920, 0, 10, 10", PixelRect{102, 0, 10, 10}, ""},
        {"0, 2.5, 10.5, 11.5", PixelRect{0, 2, 10, 12}, ""},        // pixels round the same way
        {"1910, 1070, 10, 10", PixelRect{1910, 1070, 10, 10}, ""},  // touching the edge
        {"100 / 2560, 200 / 1080, 300 / 1920, 120 / 1080", std::nullopt, "第 1 项分母应为 1920"},
        {"100 / 1920, 200 / 1920, 300 / 1920, 120 / 1080", std::nullopt, "第 2 项分母应为 1080"},
        {"100, 200, 300", std::nullopt, "crop 值必须包含 4 个部分"},
        {"100, 200, 300, 120, 5", std::nullopt, "crop 值必须包含 4 个部分"},
        {"100, , 300, 120", std::nullopt, "像素坐标格式不正确"},  // an empty part counts as a part
        {"1e2, 200, 300, 120", std::nullopt, "像素坐标格式不正确"},
        {"abc, 200, 300, 120", std::nullopt, "像素坐标格式不正确"},
        {"1/2/3, 200, 300, 120", std::nullopt, "比例格式不正确"},
        {"x / 1920, 200, 300, 120", std::nullopt, "比例格式不正确"},
        {"100 / 0, 200, 300, 120", std::nullopt, "比例分母必须大于 0"},
        {"100 / -1920, 200, 300, 120", std::nullopt, "比例分母必须大于 0"},
        {"100, 200, 0, 120", std::nullopt, "宽度和高度必须大于 0"},
        {"100, 200, 300, -1", std::nullopt, "宽度和高度必须大于 0"},
        {"-1, 200, 300, 120", std::nullopt, "X 和 Y 不能小于 0"},
        {"1800, 200, 300, 120", std::nullopt, "crop 区域超出截图范围"},
        {"0, 1000, 10, 81", std::nullopt, "crop 区域超出截图范围"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.rect) {
            EXPECT_EQ(parse_screenshot_crop(c.text, 1920, 1080), *c.rect);
        } else {
            try {
                parse_screenshot_crop(c.text, 1920, 1080);
                // Reached only if the bad text parsed without throwing; without this line such a
                // row would pass silently.
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
    }
}

// At a display ratio of 1.5 the image shows at two thirds of its size and a drag maps back to
// pixels. The ratio is fixed when the application starts, so the case runs in a child process.
TEST(ScreenshotApp, DisplayRatioScalesTheSelection) {
    // The variable tells parent from child. The parent starts this same executable, filtered to
    // this one case, and returns after checking the result; the child finds the variable set and
    // goes on to the real assertions. Without the check each child would start another.
    if (qgetenv("QT_SCALE_FACTOR") != "1.5") {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_SCALE_FACTOR", "1.5");
        // The offscreen platform lets the child run without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=ScreenshotApp.DisplayRatioScalesTheSelection"});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // An exit code of 0 is not enough, since a filter that matches no test also exits with 0.
        // The summary line shows that the case really ran.
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        return;
    }
    Harness h;
    ScreenshotApp app(frame(), {}, h.services());
    // Everything below depends on the ratio, so the case stops here if the scale factor was not
    // applied.
    ASSERT_DOUBLE_EQ(app.display_ratio(), 1.5);
    // 1920 / 1.5 = 1280 and 1080 / 1.5 = 720.
    EXPECT_EQ(app.logical_size(), QSize(1280, 720));
    EXPECT_EQ(app.image_label()->size(), QSize(1280, 720));
    drag(app, {10, 10}, {30, 30});
    // The drag from 10 to 30 in logical units starts at 10 * 1.5 = 15 and spans 20 * 1.5 = 30
    // pixels on each axis.
    EXPECT_EQ(app.get_selection_info(), (PixelRect{15, 15, 30, 30}));
    app.show_coordinate_result();
    EXPECT_EQ(h.last().text, "X: 15, Y: 15, Width: 30, Height: 30");
    app.copy_coordinate_result_to_clipboard();
    // The clipboard gets the crop form with the full image size as denominators, while the
    // coordinate message above shows plain pixels.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "(15 / 1920, 15 / 1080, 30 / 1920, 30 / 1080)");
    EXPECT_EQ(h.last().text, "(15 / 1920, 15 / 1080, 30 / 1920, 30 / 1080)\n复制到剪贴板成功");
}

TEST(ScreenshotApp, SelectionIsClampedAndAClickSelectsNothing) {
    Harness h;
    ScreenshotApp app(frame(), {}, h.services());
    // At a ratio of 1 label positions equal image pixels, which the numbers below rely on.
    ASSERT_DOUBLE_EQ(app.display_ratio(), 1.0);

    // The end point is cut back to (1920, 1080), leaving 1920 - 1900 = 20 by 1080 - 1060 = 20
    // pixels.
    drag(app, {1900, 1060}, {2100, 1200});  // past the bottom-right edge
    EXPECT_EQ(app.get_selection_info(), (PixelRect{1900, 1060, 20, 20}));
    // The end is clamped to (0, 0), and the corners are put in order, so the origin becomes the
    // top-left and the start gives the size 50 x 40.
    drag(app, {50, 40}, {-30, -20});  // dragged up and left past the origin
    EXPECT_EQ(app.get_selection_info(), (PixelRect{0, 0, 50, 40}));
    app.copy_coordinate_result_to_clipboard();
    // The text the window writes is one its own reader accepts.
    EXPECT_EQ(parse_screenshot_crop(QGuiApplication::clipboard()->text().toStdString(), 1920, 1080),
              (PixelRect{0, 0, 50, 40}));

    // Both ends lie beyond the bottom-right corner, so no area is left after clamping. The result
    // is an empty selection, and the one from the previous drag is not kept.
    drag(app, {2000, 1100}, {2100, 1200});  // wholly outside
    EXPECT_EQ(app.get_selection_info(), std::nullopt);

    drag(app, {100, 100}, {100, 100});  // a click
    EXPECT_EQ(app.get_selection_info(), std::nullopt);
    app.show_coordinate_result();
    EXPECT_EQ(h.last().title, "结果");
    EXPECT_EQ(h.last().text, "还没有选择区域呢");
    // Without a selection the save stops at a message, before the screenshots folder is created.
    app.save_selection_screenshot();
    EXPECT_EQ(h.last().title, "保存选区截图");
    EXPECT_FALSE(std::filesystem::exists(h.dir / "screenshots"));
}

// A crop typed as text gets its own mark, separate from the mouse selection, and only a text that
// parses may replace it.
TEST(ScreenshotApp, CropTextIsMarkedInBlueOrRefused) {
    Harness h;
    ScreenshotApp app(frame(), {}, h.services());
    EXPECT_TRUE(app.apply_crop_text("(100 / 1920, 200 / 1080, 300 / 1920, 120 / 1080)"));
    EXPECT_EQ(app.crop_mark(), (PixelRect{100, 200, 300, 120}));
    EXPECT_EQ(h.last().title, "输入 Crop 值");
    EXPECT_EQ(h.last().text, "已绘制区域: X=100, Y=200, Width=300, Height=120\n（已使用蓝色矩形标记）");
    // x = 100 is the left edge of the mark and y = 250 lies between its top at 200 and its bottom
    // at 320, so this samples the outline itself.
    EXPECT_EQ(app.rendered().pixelColor(100, 250), QColor(52, 152, 219));

    // The parser's own message reaches the user unchanged, and the call returns false.
    EXPECT_FALSE(app.apply_crop_text("100 / 2560, 200, 300, 120"));
    EXPECT_EQ(h.last().text, "第 1 项分母应为 1920");
    EXPECT_EQ(app.crop_mark(), (PixelRect{100, 200, 300, 120}));  // the earlier mark stays
}

// A successful match and a failed one use different message titles, and a failure leaves the mark
// of the last success in place.
TEST(ScreenshotApp, TemplateMatchMarksTheBestPlaceOrNamesTheFault) {
    Harness h;
    const cv::Mat image = frame();
    ScreenshotApp app(image, {}, h.services());
    cv::Mat cut;
    // The cut takes the patch with a margin of 5 pixels on each side: 700 - 695 = 5 and 765 - 760
    // = 5. It is turned to BGR because that is the order the codec writes.
    cv::cvtColor(image(cv::Rect(695, 295, 70, 50)), cut, cv::COLOR_RGB2BGR);
    const auto tmpl = h.dir / "模板 图.png";  // any characters in the path
    ImageCodec::write(tmpl, cut);
    app.match_template_file(QString::fromStdString(tmpl.string()));
    EXPECT_EQ(app.template_mark(), (PixelRect{695, 295, 70, 50}));
    EXPECT_EQ(h.last().title, "模板匹配结果");
    // PNG is lossless, so the template equals the image at its place and the confidence shows as
    // 1.0000.
    EXPECT_EQ(h.last().text, "最高置信度: 1.0000\n匹配区域: X=695, Y=295, Width=70, Height=50\n（已使用绿色矩形标记）");

    std::ofstream(h.dir / "broken.png") << "not an image";
    // Only the height is too large, 1100 rows against 1080. One oversized side is enough for the
    // refusal.
    cv::Mat big(1100, 100, CV_8UC3, cv::Scalar(1, 2, 3));
    ImageCodec::write(h.dir / "big.png", big);
    struct Case {
        std::string file;
        std::string text;
    };
    // A file that cannot be decoded and one that does not exist give the same message.
    for (const Case& c : {Case{"broken.png", "模板图片加载失败"}, Case{"missing.png", "模板图片加载失败"},
                          Case{"big.png", "模板尺寸大于截图尺寸，无法匹配"}}) {
        app.match_template_file(QString::fromStdString((h.dir / c.file).string()));
        EXPECT_EQ(h.last().title, "模板匹配");
        EXPECT_EQ(h.last().text, c.text) << c.file;
    }
    EXPECT_EQ(app.template_mark(), (PixelRect{695, 295, 70, 50}));
}

TEST(ScreenshotApp, OcrReadsTheSelectionOrTheWholeImage) {
    Harness h;
    ScreenshotApp app(frame(), {}, h.services());
    h.ocr_lines = std::vector<OcrLine>{{{}, "开拓者", 0.99}, {{}, "星穹铁道", 0.95}};
    // Nothing is selected yet, so the whole frame goes to the recogniser; after the drag only the
    // 100 x 50 cut does.
    app.show_ocr_selection();
    drag(app, {10, 20}, {110, 70});
    app.show_ocr_selection();
    ASSERT_EQ(h.ocr_inputs.size(), 2u);
    EXPECT_EQ(h.ocr_inputs[0], cv::Size(1920, 1080));
    EXPECT_EQ(h.ocr_inputs[1], cv::Size(100, 50));
    // The recognised lines are joined with line breaks, in the order the engine returned them.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "开拓者\n星穹铁道");
    EXPECT_EQ(h.last().title, "OCR识别结果");
    // The 1.25 seconds are what the scripted recogniser adds to the fake clock during its call, so
    // the window must read the clock both before and after it.
    EXPECT_EQ(h.last().text, "开拓者\n星穹铁道\n\n复制到剪贴板成功\n识别耗时: 1.25 秒");

    h.ocr_lines.reset();
    app.show_ocr_selection();
    EXPECT_EQ(h.last().text, "没有识别出任何内容");
}

TEST(ScreenshotApp, DetectionMarksDoorAndEvents) {
    Harness h;
    ScreenshotApp app(frame(), {}, h.services());
    // Nothing is scripted yet, so both detections report that they found nothing.
    app.detect_random_door();
    EXPECT_EQ(h.last().text, "没有检测到随意门");
    app.detect_events();
    EXPECT_EQ(h.last().text, "没有检测到事件");

    // A Box holds two corners while a mark holds a corner and a size: 330 - 300 = 30 wide and 140
    // - 100 = 40 high.
    h.door = Box{{300, 100}, {330, 140}};
    h.events = {Box{{10, 10}, {20, 30}}, Box{{50, 50}, {60, 60}}};
    app.detect_random_door();
    EXPECT_EQ(app.door_mark(), (PixelRect{300, 100, 30, 40}));
    EXPECT_EQ(h.last().title, "识别随意门");
    EXPECT_EQ(h.last().text, "检测区域: X=300, Y=100, Width=30, Height=40\n（已使用黄色矩形标记）");
    // The sampled pixel lies on the left edge of the door mark, at a height between 100 and 140.
    EXPECT_EQ(app.rendered().pixelColor(300, 120), QColor(255, 215, 0));
    app.detect_events();
    EXPECT_EQ(app.event_marks().size(), 2u);
    EXPECT_EQ(h.last().text, "检测到 2 个事件\n（已使用橙色矩形标记）");
    h.events = {Box{{70, 70}, {80, 80}}};
    app.detect_events();
    ASSERT_EQ(app.event_marks().size(), 1u);  // replaced, not added
    EXPECT_EQ(app.event_marks()[0], (PixelRect{70, 70, 10, 10}));
}

// The flag given to save_image chooses between the whole image (false) and the selection (true).
// The returned path is empty when nothing was saved.
TEST(ScreenshotApp, SavesKeepEveryFileAndOpenTheFolder) {
    Harness h;
    const cv::Mat image = frame();
    ScreenshotApp app(image, {}, h.services());
    const auto first = app.save_image(false);
    const auto second = app.save_image(false);  // the same second on the fake clock
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // A name already taken gets a numbered suffix before the extension, so the earlier file is not
    // overwritten.
    EXPECT_EQ(second->filename().string(), first->stem().string() + "_2.png");
    EXPECT_EQ(first->parent_path(), h.dir / "screenshots");
    EXPECT_EQ(first->filename().string().rfind("screenshot_", 0), 0u);
    // Only the length of the name is compared, which fixes the format of the stamp without tying
    // the test to the clock's start time.
    EXPECT_EQ(first->filename().string().size(), std::string("screenshot_20260101_000000.png").size());
    for (const auto& p : {*first, *second}) {
        cv::Mat back = ImageCodec::read(p);
        cv::cvtColor(back, back, cv::COLOR_BGR2RGB);
        // The infinity norm is the largest difference in any channel, so 0 means every pixel came
        // back unchanged.
        EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0) << p;
    }
    drag(app, {700, 300}, {760, 340});
    const auto selection = app.save_image(true);
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->filename().string().rfind("selection_", 0), 0u);
    cv::Mat back = ImageCodec::read(*selection);
    cv::cvtColor(back, back, cv::COLOR_BGR2RGB);
    EXPECT_EQ(cv::norm(back, image(cv::Rect(700, 300, 60, 40)), cv::NORM_INF), 0);
    // One folder opening for each of the three saves so far.
    ASSERT_EQ(h.opened.size(), 3u);
    EXPECT_EQ(h.opened[0], std::filesystem::absolute(h.dir / "screenshots").string());

    // A folder that cannot be made: the failure is shown, nothing claims success.
    std::ofstream(h.dir / "blocked") << "a file";
    // The target's parent is a plain file, so the folder cannot be created whatever the user's
    // rights are.
    ScreenshotServices s = h.services();
    s.screenshots_dir = h.dir / "blocked" / "screenshots";
    ScreenshotApp blocked(image, {}, s);
    EXPECT_EQ(blocked.save_image(false), std::nullopt);
    EXPECT_EQ(h.last().title, "保存失败");
    // Still three: a failed save does not open the folder.
    EXPECT_EQ(h.opened.size(), 3u);
}

// The extra button goes at the end, so the first button stays the same in every mode. An unknown
// kind such as "video" gives the plain window with its 9 buttons.
TEST(ScreenshotApp, WorkflowCaptureAddsOneButton) {
    struct Case {
        std::optional<std::string> kind;
        std::size_t buttons;
        std::string last;
    };
    for (const Case& c : {Case{std::nullopt, 9, "保存选取截图"}, Case{"template", 10, "⭐保存为流程图像模板⭐"},
                          Case{"ocr", 10, "⭐保存为流程 OCR 区域⭐"}, Case{"video", 9, "保存选取截图"}}) {
        Harness h;
        ScreenshotApp app(frame(), ScreenshotWindowOptions{c.kind, std::nullopt}, h.services());
        ASSERT_EQ(app.buttons().size(), c.buttons) << c.kind.value_or("plain");
        EXPECT_EQ(app.buttons().back()->text().toStdString(), c.last);
        EXPECT_EQ(app.buttons().front()->text().toStdString(), "显示坐标");
    }
}

TEST(ScreenshotApp, ClosingReleasesTheOcrEngine) {
    Harness h;
    // Created with new and never deleted here, because the window deletes itself after closing.
    // The QPointer turns null when that has happened.
    auto* app = new ScreenshotApp(frame(), {}, h.services());
    QPointer<ScreenshotApp> alive(app);
    app->show();
    app->close();
    EXPECT_EQ(h.ocr_exits, 1);
    // The deletion is only queued by close(). No event loop runs in this test, so the queued event
    // has to be delivered explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Workflow-capture mode: the selection saved into a user workflow's folder, its path or crop text on
// the clipboard; a workflow that is gone or a read-only example gets nothing.
TEST(ScreenshotApp, WorkflowAssetGoesIntoAUserWorkflowOnly) {
    Harness h;
    // Puts both workflow roots below the temporary folder: the user's under config/workflows and
    // the read-only examples under assets/config/workflows.
    WorkflowEnvironment env = WorkflowEnvironment::under(h.dir.path());
    env.clock = &h.clock;
    set_workflow_environment(env);
    // The environment is global and holds a pointer to this harness's clock. The destructor resets
    // it even when an ASSERT leaves the test early, and it runs before the harness is destroyed.
    struct Restore {
        ~Restore() { set_workflow_environment(std::nullopt); }
    } restore;
    Workflow daily;
    daily.name = "日常";
    save_workflows({daily});
    h.dir.write("assets/config/workflows/demo/workflow.yaml", "name: 示例\nsteps: []\n");
    // Collects the PNG names below a folder. A missing root gives an empty list, since the
    // directory iterator would throw on it.
    const auto files_below = [](const std::filesystem::path& root) {
        std::vector<std::string> out;
        if (!std::filesystem::exists(root)) return out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.path().extension() == ".png") out.push_back(e.path().filename().string());
        return out;
    };

    {
        ScreenshotApp app(frame(), {"template", "日常"}, h.services());
        // With no selection the save only asks for one; the same call succeeds after the drag.
        app.save_workflow_template();
        EXPECT_EQ(h.last().title, "保存流程素材");
        EXPECT_EQ(h.last().text, "请先框选一个区域");
        drag(app, {700, 300}, {760, 340});
        app.save_workflow_template();
        EXPECT_EQ(h.last().title, "流程图像模板");
        const std::string clip = QGuiApplication::clipboard()->text().toStdString();
        // The clipboard path is relative to the workflow's folder, so joining it to that folder
        // below finds the file.
        EXPECT_EQ(clip.rfind("templates/template_", 0), 0u) << clip;
        EXPECT_EQ(
            h.last().text,
            "已保存到：" + clip + "\nCrop：(700 / 1920, 300 / 1080, 60 / 1920, 40 / 1080)\n已复制到剪贴板：模板路径");
        const auto folder = get_workflow_directory(std::string("日常"));
        ASSERT_TRUE(folder);
        cv::Mat back = ImageCodec::read(*folder / clip);
        ASSERT_FALSE(back.empty());
        EXPECT_EQ(back.size(), cv::Size(60, 40));
    }
    {
        // In this mode the clipboard gets the crop expression instead of a path, although an image
        // file is stored as well.
        ScreenshotApp app(frame(), {"ocr", "日常"}, h.services());
        drag(app, {10, 20}, {110, 70});
        app.save_workflow_ocr_region();
        EXPECT_EQ(h.last().title, "流程 OCR 区域");
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "(10 / 1920, 20 / 1080, 100 / 1920, 50 / 1080)");
        EXPECT_NE(h.last().text.find("已复制到剪贴板：Crop 表达式"), std::string::npos);
    }
    const auto user_files = files_below(h.dir / "config/workflows");
    // One image from the template save and one from the OCR save.
    EXPECT_EQ(user_files.size(), 2u);
    for (const auto& [name, refusal] :
         {std::pair<std::string, std::string>{"不存在", "流程 不存在 已不存在，素材未保存"},
          {"示例", "流程 示例 是只读示例，素材未保存"}}) {
        ScreenshotApp app(frame(), {"template", name}, h.services());
        // A valid selection is made first, so the refusal can only come from the workflow itself.
        drag(app, {700, 300}, {760, 340});
        app.save_workflow_template();
        EXPECT_EQ(h.last().title, "保存流程素材");
        EXPECT_EQ(h.last().text, refusal);
    }
    // The same names as before show that neither refused save left a file behind.
    EXPECT_EQ(files_below(h.dir / "config/workflows"), user_files);
    EXPECT_TRUE(files_below(h.dir / "assets").empty());
}

}  // namespace
}  // namespace kv
