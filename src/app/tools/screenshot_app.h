#pragma once

#include <QImage>
#include <QMainWindow>
#include <QPoint>
#include <QRect>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/tools/screenshot_crop.h"
#include "app/tools/screenshot_window_options.h"
#include "module/automation/game_facade.h"

class QLabel;
class QPushButton;

namespace kv {

struct OcrLine;
namespace platform {
class Clock;
}

// What the screenshot window acts through: the process's services unless a test gives its own.
struct ScreenshotServices {
    // A modal message with one "确定" button.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> message;
    // The crop text asked of the user; no value when cancelled.
    std::function<std::optional<QString>(QWidget* parent)> ask_crop_text;
    // A template image file picked by the user; no value when cancelled.
    std::function<std::optional<QString>(QWidget* parent)> pick_template;
    // OCR of an 8-bit BGR image: lines, or no value when nothing was read.
    std::function<std::optional<std::vector<OcrLine>>(const cv::Mat& bgr)> recognize;
    std::function<void()> exit_ocr;
    // The detection model's boxes on an RGB image, in its pixels: the best door, every event.
    std::function<std::optional<Box>(const cv::Mat& rgb)> find_door;
    std::function<std::vector<Box>(const cv::Mat& rgb)> find_events;
    // Opens a folder in the desktop's file browser.
    std::function<bool(const QString& folder)> open_folder;
    platform::Clock* clock = nullptr;  // file names and the OCR time; null: the process clock
    std::filesystem::path screenshots_dir = "screenshots";
};

// The process's services: message boxes of the kit, ocr(), the detection model on automation()'s
// finders (its stored capture put back afterwards), the desktop's opener.
ScreenshotServices default_screenshot_services();

// One image of the game to inspect: drag a selection and read its pixels or crop text, draw a
// crop text back, match a template, OCR, run the detection model, save the image or the selection,
// and in workflow-capture mode save the selection as a workflow asset. Deletes itself on close.
class ScreenshotApp : public QMainWindow {
    Q_OBJECT
public:
    // `rgb`: 8-bit RGB. Built hidden; the tool manager shows it.
    ScreenshotApp(const cv::Mat& rgb, ScreenshotWindowOptions options = {},
                  ScreenshotServices services = default_screenshot_services(), QWidget* parent = nullptr);
    ~ScreenshotApp() override;

    // The buttons' operations, in button order.
    void show_coordinate_result();
    void copy_coordinate_result_to_clipboard();
    void draw_crop_rect();
    void match_template();
    void show_ocr_selection();
    void detect_random_door();
    void detect_events();
    void save_full_screenshot();
    void save_selection_screenshot();
    void save_workflow_template();
    void save_workflow_ocr_region();

    // The selection in image pixels, clamped to the image; none without one.
    std::optional<PixelRect> get_selection_info() const;
    // The crop text of the selection; none without one.
    std::optional<std::string> selection_crop_text() const;

    // The steps behind two buttons, without their dialogs: true when the text was read and marked.
    bool apply_crop_text(const QString& text);
    void match_template_file(const QString& path);
    // Writes the image (or the selection) into the screenshots folder; the path, or none after
    // the failure was shown.
    std::optional<std::filesystem::path> save_image(bool selection_only);
    void save_workflow_asset(const std::string& kind);

    double display_ratio() const { return ratio_; }
    QSize logical_size() const { return logical_; }
    QLabel* image_label() const;
    const std::vector<QPushButton*>& buttons() const { return buttons_; }
    // The marks, in image pixels.
    std::optional<PixelRect> template_mark() const { return template_mark_; }
    std::optional<PixelRect> door_mark() const { return door_mark_; }
    const std::vector<PixelRect>& event_marks() const { return event_marks_; }
    std::optional<PixelRect> crop_mark() const { return crop_mark_; }
    // The image as drawn now (display image with the marks).
    QImage rendered() const { return rendered_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class ScreenshotImageLabel;
    void on_press(const QPoint& pos);
    void on_move(const QPoint& pos);
    void on_release(const QPoint& pos);
    void redraw();
    void message(const QString& title, const QString& text);
    cv::Mat selection_or_image() const;
    void place_window();

    cv::Mat rgb_;
    ScreenshotWindowOptions options_;
    ScreenshotServices services_;
    double ratio_ = 1.0;
    QSize logical_;
    QImage display_;
    QImage rendered_;
    QLabel* label_ = nullptr;
    std::vector<QPushButton*> buttons_;

    QPoint start_;
    QPoint current_;
    bool drawing_ = false;
    std::optional<PixelRect> template_mark_;
    std::optional<PixelRect> door_mark_;
    std::vector<PixelRect> event_marks_;
    std::optional<PixelRect> crop_mark_;
    bool top_released_ = false;
};

}  // namespace kv
