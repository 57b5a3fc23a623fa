/*
 * Shows a capture in a window where the user drags a selection and runs tools on it or on the
 * whole image: coordinates, template matching, OCR, model detection and saving. Mouse points and
 * the shown picture are in logical pixels, while the stored image and the marks are in image
 * pixels; ratio_ converts between them. The label forwards drags as two points, from which
 * get_selection_info derives a rectangle on demand. Tool results are stored as marks that redraw
 * paints over a fresh copy of the picture. Dialogs, OCR, detection and folder opening go through
 * replaceable functions, and an empty one is skipped.
 */
#include "app/tools/screenshot_app.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "app/common/desktop_opener.h"
#include "app/common/file_chooser.h"
#include "app/common/qt_text.h"
#include "fluent/line_edit.h"
#include "fluent/message_box.h"
#include "fluent/push_button.h"
#include "module/automation/automation.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr.h"
#include "module/workflow/workflow_assets.h"
#include "module/workflow/workflow_document.h"
#include "module/workflow/workflow_store.h"
#include "platform/clock.h"
#include "utils/image_codec.h"
#include "utils/image_utils.h"

namespace kv {

namespace {

constexpr const char* kDivergentModel = "./assets/model/divergent.onnx";

// Both class names are listed whichever one is wanted; `target_class` picks the one to look for.
nlohmann::json divergent_target(const char* cls) {
    return nlohmann::json{{"model_path", kDivergentModel}, {"names", {"door", "event"}}, {"target_class", cls}};
}

// Runs a finder of the process's facade on `rgb` as its stored capture, then puts the facade's own
// capture back, also when the finder throws.
template <typename Fn>
auto on_image(const cv::Mat& rgb, Fn&& finder) {
    Automation& facade = automation();
    auto saved = facade.screenshot();
    auto shot = std::make_shared<CaptureSnapshot>();
    shot->set_image(rgb);
    // A position at the origin and a scale of 1 make the stored capture's coordinates the pixels
    // of `rgb`, which is how the callers use the returned boxes.
    shot->position = platform::Rect{0, 0, rgb.cols, rgb.rows};
    shot->scale_factor = 1;
    shot->scale_y = 1;
    facade.set_screenshot(shot);
    // The guard holds a shared pointer, so the earlier capture stays alive while the finder runs.
    // It is destroyed only after the return value has been computed.
    struct Restore {
        Automation& facade;
        std::shared_ptr<const CaptureSnapshot> saved;
        ~Restore() { facade.set_screenshot(saved); }
    } restore{facade, saved};
    return finder(facade);
}

// The crop-text dialog: the kit's message box with one line edit; OK refused while blank.
class CropInputDialog final : public fluent::MessageBoxBase {
public:
    explicit CropInputDialog(QWidget* parent) : MessageBoxBase(parent) {
        setTitle(QString::fromUtf8("输入 Crop 值"));
        removeContentLabel();
        edit_ = new fluent::LineEdit(this);
        edit_->setPlaceholderText(
            QString::fromUtf8("支持 (x / 宽, y / 高, width / 宽, height / 高) 或 x, y, width, height"));
        edit_->setClearButtonEnabled(true);
        textLayout()->addWidget(edit_);
        widget()->setMinimumWidth(420);
        yesButton()->setText(q(kv::tr("确定")));
        cancelButton()->setText(q(kv::tr("取消")));
    }
    // Only blankness is tested here. Whether the text is a valid crop is decided later in
    // apply_crop_text, which reports the parser's message.
    bool validate() override { return !edit_->text().trimmed().isEmpty(); }
    QString text() const { return edit_->text(); }

private:
    fluent::LineEdit* edit_;
};

// Local time to the whole second, 15 characters, so the buffer has room to spare. Two calls within
// one second give the same text, which free_name then tells apart.
std::string local_stamp(double epoch) {
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

// "<stem>.png" in `dir`, else "<stem>_2.png", "<stem>_3.png", ...: a second save in the same
// second keeps the first file.
std::filesystem::path free_name(const std::filesystem::path& dir, const std::string& stem) {
    std::filesystem::path path = dir / (stem + ".png");
    // Numbering starts at 2 because the plain name counts as the first: with shot.png and
    // shot_2.png present, the result is shot_3.png.
    for (int n = 2; std::filesystem::exists(path); ++n) path = dir / fmt::format("{}_{}.png", stem, n);
    return path;
}

// The window keeps RGB, but the codec, the template matching and the OCR call are given BGR. The
// result is a new matrix, so the source stays as it was.
cv::Mat to_bgr(const cv::Mat& rgb) {
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

}  // namespace

// The image: reports left-button drags to the window.
class ScreenshotImageLabel final : public QLabel {
public:
    // Mouse tracking reports moves with no button held as well; on_move drops those by its drawing
    // flag.
    explicit ScreenshotImageLabel(ScreenshotApp* app) : QLabel(app), app_(app) { setMouseTracking(true); }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        // Positions are relative to the label, which has the picture's logical size, so they need
        // no scroll correction. During a drag Qt keeps reporting to the label even outside it, so
        // they may be negative or beyond the edge.
        if (e->button() == Qt::LeftButton) app_->on_press(e->position().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* e) override { app_->on_move(e->position().toPoint()); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) app_->on_release(e->position().toPoint());
    }

private:
    ScreenshotApp* app_;
};

// Wires the window to the real dialogs, OCR engine and detector. The clock and the screenshots
// folder are not set here; where the clock is null, the window uses the process clock.
ScreenshotServices default_screenshot_services() {
    ScreenshotServices s;
    s.message = [](QWidget* parent, const QString& title, const QString& text) {
        fluent::MessageBox box(title, text, parent);
        box.hideCancelButton();
        box.setYesText(q(kv::tr("确定")));
        box.exec();
    };
    s.ask_crop_text = [](QWidget* parent) -> std::optional<QString> {
        CropInputDialog dialog(parent);
        // A cancelled dialog gives nullopt, which callers treat as doing nothing, unlike an
        // accepted text that fails to parse.
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.text();
    };
    s.pick_template = [](QWidget* parent) -> std::optional<QString> {
        const QString path = choose_file(parent, QString::fromUtf8("选择模板图片"), QString(),
                                         q(kv::tr("图片文件")) + QStringLiteral(" (*.png *.jpg *.jpeg *.bmp *.webp)"));
        if (path.isEmpty()) return std::nullopt;
        return path;
    };
    s.recognize = [](const cv::Mat& bgr) { return ocr().recognize_multi_lines(bgr); };
    s.exit_ocr = [] { ocr().exit_ocr(); };
    s.find_door = [](const cv::Mat& rgb) {
        return on_image(rgb, [](Automation& a) { return a.find_yolo_element(divergent_target("door"), 0.01, true); });
    };
    s.find_events = [](const cv::Mat& rgb) {
        return on_image(
            rgb, [](Automation& a) { return a.find_yolo_with_multiple_targets(divergent_target("event"), 0.2, true); });
    };
    s.open_folder = [](const QString& folder) { return open_url(folder); };
    return s;
}

// The pixels are cloned, so the caller may reuse or free its matrix. They must be 8-bit RGB with
// three channels, because the QImage built below assumes that layout.
ScreenshotApp::ScreenshotApp(const cv::Mat& rgb, ScreenshotWindowOptions options, ScreenshotServices services,
                             QWidget* parent)
    : QMainWindow(parent), rgb_(rgb.clone()), options_(std::move(options)), services_(std::move(services)) {
    // Closing deletes the window, so it must be created with new, and pointers to it are dead
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    log().debug(fmt::format("截图尺寸: {}x{}", rgb_.cols, rgb_.rows));
    setWindowTitle(QString::fromUtf8("游戏截图"));
    setWindowIcon(style()->standardIcon(QStyle::SP_DesktopIcon));

    const QScreen* screen = QGuiApplication::primaryScreen();
    ratio_ = screen ? screen->devicePixelRatio() : 1.0;
    // Later code divides by the ratio, so it has to be positive.
    if (ratio_ <= 0) ratio_ = 1.0;
    // At a ratio of 1.5 a 1920x1080 capture is shown as 1280x720 logical pixels and so fills as
    // many physical pixels as it has.
    logical_ = QSize(static_cast<int>(rgb_.cols / ratio_), static_cast<int>(rgb_.rows / ratio_));
    // This QImage only wraps the matrix's buffer, with the row step passed because rows may be
    // padded. At ratio 1 scaled() can return the same shared image, so rgb_ must keep its buffer
    // as long as display_ is used.
    const QImage full(rgb_.data, rgb_.cols, rgb_.rows, static_cast<qsizetype>(rgb_.step), QImage::Format_RGB888);
    display_ = full.scaled(logical_, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* scroll = new QScrollArea(central);
    // The label keeps its fixed size and the area scrolls over it; resizing it would break the
    // match between label positions and picture pixels.
    scroll->setWidgetResizable(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    label_ = new ScreenshotImageLabel(this);
    label_->setFixedSize(logical_);
    scroll->setWidget(label_);
    layout->addWidget(scroll, 1);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(5);
    row->setAlignment(Qt::AlignLeft);
    // Builds a button, translates its text and ties the click to a member function. The click
    // handler copies `this` and `op`, since the locals this lambda refers to are gone once the
    // constructor returns.
    const auto add = [&](const char* text, void (ScreenshotApp::*op)()) {
        auto* button = new fluent::PushButton(q(kv::tr(text)), central);
        connect(button, &QPushButton::clicked, this, [this, op] { (this->*op)(); });
        row->addWidget(button);
        buttons_.push_back(button);
    };
    add(tr_noop("显示坐标"), &ScreenshotApp::show_coordinate_result);
    add(tr_noop("复制坐标"), &ScreenshotApp::copy_coordinate_result_to_clipboard);
    add(tr_noop("输入坐标"), &ScreenshotApp::draw_crop_rect);
    add(tr_noop("模板匹配"), &ScreenshotApp::match_template);
    add(tr_noop("OCR识别"), &ScreenshotApp::show_ocr_selection);
    add(tr_noop("识别随意门"), &ScreenshotApp::detect_random_door);
    add(tr_noop("识别事件"), &ScreenshotApp::detect_events);
    add(tr_noop("保存完整截图"), &ScreenshotApp::save_full_screenshot);
    add(tr_noop("保存选取截图"), &ScreenshotApp::save_selection_screenshot);
    // At most one workflow button is added, and none for an absent or different capture kind.
    if (options_.workflow_capture_kind == "template")
        add(tr_noop("⭐保存为流程图像模板⭐"), &ScreenshotApp::save_workflow_template);
    else if (options_.workflow_capture_kind == "ocr")
        add(tr_noop("⭐保存为流程 OCR 区域⭐"), &ScreenshotApp::save_workflow_ocr_region);
    row->addStretch(1);
    layout->addLayout(row);
    setCentralWidget(central);

    place_window();
    setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowStaysOnTopHint);
    // Gives the label its first pixmap, so the label and display_ must exist by now.
    redraw();
}

ScreenshotApp::~ScreenshotApp() = default;

QLabel* ScreenshotApp::image_label() const {
    return label_;
}

void ScreenshotApp::place_window() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const int lw = logical_.width(), lh = logical_.height();
    constexpr int kButtons = 40, kFrameW = 20, kFrameH = 40;
    // The picture must fit together with the button row and the frame allowance. A 1280x720
    // picture on a 1920x1080 area becomes a 1284x764 window at (318, 158); a 1920x1080 picture
    // needs 1940 and takes the other branch, where the scroll area covers what does not fit.
    if (lw + kFrameW <= area.width() && lh + kButtons + kFrameH <= area.height()) {
        const int w = lw + 4, h = lh + kButtons + 4;
        resize(w, h);
        move(area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2);
    } else {
        resize(lw, lh + kButtons);
        move(100, 100);
    }
}

void ScreenshotApp::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Changing the flags below means showing the window again, which sends another show event.
    // Without this test each one would start a new timer.
    if (top_released_) return;
    top_released_ = true;
    // Comes up over the game, then behaves as any window.
    QTimer::singleShot(100, this, [this] {
        // Read before the flag changes, because setWindowFlag hides the window and it has to be
        // shown again in the same form. The timer has the window as context, so closing it within
        // 100 ms cancels the call.
        const bool maximized = isMaximized();
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
        if (maximized)
            showMaximized();
        else
            show();
    });
}

void ScreenshotApp::closeEvent(QCloseEvent* event) {
    try {
        if (services_.exit_ocr) services_.exit_ocr();
    } catch (const std::exception&) {
        // Releasing the engine is best effort on close.
    }
    // The close goes ahead whether or not the OCR engine was released, and then deletes the
    // window.
    event->accept();
}

// ---- selection ----

void ScreenshotApp::on_press(const QPoint& pos) {
    // Both points coincide, so a new press drops the earlier selection at once. Marks from the
    // tools stay.
    start_ = current_ = pos;
    drawing_ = true;
    redraw();
}

void ScreenshotApp::on_move(const QPoint& pos) {
    if (!drawing_) return;
    current_ = pos;
    redraw();
}

void ScreenshotApp::on_release(const QPoint& pos) {
    // A release with no press before it on the picture must not move the end of the existing
    // selection.
    if (!drawing_) return;
    drawing_ = false;
    current_ = pos;
    redraw();
}

// Derives the selected rectangle in image pixels. Once it returns a value, the rectangle is
// non-empty and inside the image, so callers can slice with it unchecked.
std::optional<PixelRect> ScreenshotApp::get_selection_info() const {
    // Taking minimum and absolute difference makes the direction of the drag irrelevant.
    const int lx = std::min(start_.x(), current_.x()), ly = std::min(start_.y(), current_.y());
    const int lw = std::abs(current_.x() - start_.x()), lh = std::abs(current_.y() - start_.y());
    if (lw == 0 || lh == 0) return std::nullopt;
    // Pixels: each of corner and size times the ratio, truncated; then clamped to the image.
    int x0 = static_cast<int>(lx * ratio_), y0 = static_cast<int>(ly * ratio_);
    // At a ratio of 1.5, a drag from (101, 50) to (10, 20) has corner (10, 20) and size 91x30,
    // giving x 15, y 30, width 136 (from 136.5) and height 45.
    int x1 = x0 + static_cast<int>(lw * ratio_), y1 = y0 + static_cast<int>(lh * ratio_);
    // Corners are clamped rather than the size, so a part outside the image is cut off: a drag
    // from x 40 to -20 at 1.5 spans -30 to 60 and becomes 0 to 60.
    x0 = std::clamp(x0, 0, rgb_.cols);
    x1 = std::clamp(x1, 0, rgb_.cols);
    y0 = std::clamp(y0, 0, rgb_.rows);
    y1 = std::clamp(y1, 0, rgb_.rows);
    // A drag wholly outside the image collapses to nothing after clamping.
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

std::optional<std::string> ScreenshotApp::selection_crop_text() const {
    const auto s = get_selection_info();
    if (!s) return std::nullopt;
    // The image size is passed along so that the rectangle can be expressed relative to it.
    return build_crop_expression(s->x, s->y, s->width, s->height, rgb_.cols, rgb_.rows);
}

void ScreenshotApp::redraw() {
    // Starting from a clean deep copy keeps old outlines from piling up and keeps the painter off
    // pixels that display_ may share with rgb_.
    rendered_ = display_.copy();
    QPainter painter(&rendered_);
    const auto pen = [&](int r, int g, int b) { painter.setPen(QPen(QColor(r, g, b), 3)); };
    const auto logical = [this](const PixelRect& p) {
        // The reverse of the selection's conversion. The minimum of 1 keeps tiny marks visible: a
        // width of 1 at ratio 1.5 would otherwise truncate to 0.
        return QRect(static_cast<int>(p.x / ratio_), static_cast<int>(p.y / ratio_),
                     std::max(1, static_cast<int>(p.width / ratio_)), std::max(1, static_cast<int>(p.height / ratio_)));
    };
    pen(241, 140, 185);
    // A live or finished drag gives a rectangle. A null point is the state before the first press,
    // when nothing is painted.
    if (drawing_ || start_ != current_)
        painter.drawRect(QRect(start_, current_).normalized());
    else if (start_ != QPoint())
        painter.drawPoint(start_);  // a click without a drag: a dot
    if (template_mark_) {
        pen(46, 204, 113);
        painter.drawRect(logical(*template_mark_));
    }
    if (door_mark_) {
        pen(255, 215, 0);
        painter.drawRect(logical(*door_mark_));
    }
    pen(255, 140, 0);
    for (const auto& e : event_marks_) painter.drawRect(logical(e));
    if (crop_mark_) {
        pen(52, 152, 219);
        painter.drawRect(logical(*crop_mark_));
    }
    // Painting must be finished before the image is turned into a pixmap.
    painter.end();
    label_->setPixmap(QPixmap::fromImage(rendered_));
}

void ScreenshotApp::message(const QString& title, const QString& text) {
    if (services_.message) services_.message(this, title, text);
}

// Without a selection the returned matrix shares its pixels with rgb_, so callers must only read
// it; a selection comes back as a copy of its own.
cv::Mat ScreenshotApp::selection_or_image() const {
    const auto s = get_selection_info();
    if (!s) return rgb_;
    return rgb_(cv::Rect(s->x, s->y, s->width, s->height)).clone();
}

// ---- buttons ----

void ScreenshotApp::show_coordinate_result() {
    const auto s = get_selection_info();
    if (!s) return message(QString::fromUtf8("结果"), QString::fromUtf8("还没有选择区域呢"));
    message(QString::fromUtf8("结果"),
            q(fmt::format("X: {}, Y: {}, Width: {}, Height: {}", s->x, s->y, s->width, s->height)));
}

void ScreenshotApp::copy_coordinate_result_to_clipboard() {
    const auto text = selection_crop_text();
    if (!text) return message(QString::fromUtf8("结果"), QString::fromUtf8("还没有选择区域呢"));
    QGuiApplication::clipboard()->setText(q(*text));
    message(QString::fromUtf8("结果"), q(*text) + "\n" + QString::fromUtf8("复制到剪贴板成功"));
}

void ScreenshotApp::draw_crop_rect() {
    if (!services_.ask_crop_text) return;
    const auto text = services_.ask_crop_text(this);
    if (!text) return;
    apply_crop_text(*text);
}

// Draws a typed crop as a mark. It does not become the selection: copying, OCR and saving still go
// by the mouse drag.
bool ScreenshotApp::apply_crop_text(const QString& text) {
    const QString title = QString::fromUtf8("输入 Crop 值");
    try {
        const PixelRect r = parse_screenshot_crop(text.toStdString(), rgb_.cols, rgb_.rows);
        // Assigned only after parsing succeeded, so refused text leaves the earlier mark in place.
        crop_mark_ = r;
        redraw();
        message(title, q(fmt::format("已绘制区域: X={}, Y={}, Width={}, Height={}", r.x, r.y, r.width, r.height)) +
                           "\n" + QString::fromUtf8("（已使用蓝色矩形标记）"));
        return true;
    } catch (const std::invalid_argument& e) {
        message(title, q(e.what()));
        return false;
    }
}

void ScreenshotApp::match_template() {
    if (!services_.pick_template) return;
    const auto path = services_.pick_template(this);
    if (!path) return;
    match_template_file(*path);
}

void ScreenshotApp::match_template_file(const QString& path) {
    const QString title = QString::fromUtf8("模板匹配");
    const cv::Mat tmpl = ImageCodec::read(std::filesystem::u8path(path.toStdString()), ImageCodec::kColor);
    // matchTemplate needs both images to have the same type and the screenshot is 8-bit, so a
    // template of another depth is turned away together with an unreadable one.
    if (tmpl.empty() || tmpl.depth() != CV_8U) return message(title, QString::fromUtf8("模板图片加载失败"));
    // The score map has one entry for each position at which the template fits: 1821x1041 for a
    // 100x40 template on 1920x1080. A larger template would have none.
    if (tmpl.cols > rgb_.cols || tmpl.rows > rgb_.rows)
        return message(title, QString::fromUtf8("模板尺寸大于截图尺寸，无法匹配"));
    cv::Mat scores;
    cv::matchTemplate(to_bgr(rgb_), tmpl, scores, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::Point at;
    // For this method the highest score is the best match, and its location is the template's
    // top-left corner. The best position is marked however low it scores; the message shows the
    // score for the user to judge.
    cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
    template_mark_ = PixelRect{at.x, at.y, tmpl.cols, tmpl.rows};
    redraw();
    message(QString::fromUtf8("模板匹配结果"),
            q(fmt::format("最高置信度: {:.4f}\n匹配区域: X={}, Y={}, Width={}, Height={}\n", best, at.x, at.y,
                          tmpl.cols, tmpl.rows)) +
                QString::fromUtf8("（已使用绿色矩形标记）"));
}

void ScreenshotApp::show_ocr_selection() {
    const QString title = QString::fromUtf8("OCR识别结果");
    platform::Clock& clock = services_.clock ? *services_.clock : platform::clock();
    const double started = clock.monotonic();
    std::optional<std::vector<OcrLine>> lines;
    // Without a drag the whole screenshot is read. The measured time includes cropping and colour
    // conversion but ends before the message box opens, so the user's reading time is not counted.
    if (services_.recognize) lines = services_.recognize(to_bgr(selection_or_image()));
    const double seconds = clock.monotonic() - started;
    // A missing recogniser, a failed call and an empty result all end here, leaving the clipboard
    // as it was.
    if (!lines || lines->empty()) return message(title, QString::fromUtf8("没有识别出任何内容"));
    QStringList texts;
    for (const auto& line : *lines) texts << q(line.text);
    const QString text = texts.join('\n');
    QGuiApplication::clipboard()->setText(text);
    message(title, text + "\n\n" + QString::fromUtf8("复制到剪贴板成功") + "\n" +
                       q(fmt::format("识别耗时: {:.2f} 秒", seconds)));
}

void ScreenshotApp::detect_random_door() {
    const QString title = QString::fromUtf8("识别随意门");
    std::optional<Box> door;
    if (services_.find_door) door = services_.find_door(rgb_);
    // With no door found, the mark of an earlier search stays on the picture.
    if (!door) return message(title, QString::fromUtf8("没有检测到随意门"));
    // The box has two corners and a mark needs a size: corners (100, 200) and (160, 290) become x
    // 100, y 200, width 60, height 90.
    const PixelRect r{door->top_left.x, door->top_left.y, door->bottom_right.x - door->top_left.x,
                      door->bottom_right.y - door->top_left.y};
    door_mark_ = r;
    redraw();
    message(title, q(fmt::format("检测区域: X={}, Y={}, Width={}, Height={}", r.x, r.y, r.width, r.height)) + "\n" +
                       QString::fromUtf8("（已使用黄色矩形标记）"));
}

void ScreenshotApp::detect_events() {
    const QString title = QString::fromUtf8("识别事件");
    std::vector<Box> events;
    if (services_.find_events) events = services_.find_events(rgb_);
    if (events.empty()) return message(title, QString::fromUtf8("没有检测到事件"));
    // Cleared only once new events exist, so each success replaces the earlier set and an empty
    // search leaves it shown.
    event_marks_.clear();
    for (const auto& b : events)
        event_marks_.push_back(
            PixelRect{b.top_left.x, b.top_left.y, b.bottom_right.x - b.top_left.x, b.bottom_right.y - b.top_left.y});
    redraw();
    message(title,
            q(fmt::format("检测到 {} 个事件", events.size())) + "\n" + QString::fromUtf8("（已使用橙色矩形标记）"));
}

// Saves the image or the selection and returns the path. A standard exception on the way is
// logged, shown to the user and turned into nullopt, so the button handlers need no handling of
// their own.
std::optional<std::filesystem::path> ScreenshotApp::save_image(bool selection_only) {
    try {
        // Also creates missing parent folders; a folder that already exists is no error.
        std::filesystem::create_directories(services_.screenshots_dir);
        platform::Clock& clock = services_.clock ? *services_.clock : platform::clock();
        const std::string stem = std::string(selection_only ? "selection_" : "screenshot_") + local_stamp(clock.now());
        const auto path = free_name(services_.screenshots_dir, stem);
        ImageCodec::write(path, to_bgr(selection_only ? selection_or_image() : rgb_));
        log().info(fmt::format("截图已保存：{}", path.string()));
        if (services_.open_folder)
            services_.open_folder(q(std::filesystem::absolute(services_.screenshots_dir).string()));
        return path;
    } catch (const std::exception& e) {
        log().error(fmt::format("保存截图失败：{}", e.what()));
        message(q(kv::tr("保存失败")), q(e.what()));
        return std::nullopt;
    }
}

void ScreenshotApp::save_full_screenshot() {
    save_image(false);
}

void ScreenshotApp::save_selection_screenshot() {
    // Without this test selection_or_image would fall back to the whole picture and save it under
    // a selection name.
    if (!get_selection_info()) return message(QString::fromUtf8("保存选区截图"), QString::fromUtf8("还没有选择区域呢"));
    save_image(true);
}

void ScreenshotApp::save_workflow_template() {
    save_workflow_asset("template");
}

void ScreenshotApp::save_workflow_ocr_region() {
    save_workflow_asset("ocr");
}

// Both kinds write the selected pixels as an image file and differ in what reaches the clipboard.
// All checks come before the first write, so a refused save leaves no file behind.
void ScreenshotApp::save_workflow_asset(const std::string& kind) {
    const QString title = q(kv::tr("保存流程素材"));
    const auto s = get_selection_info();
    if (!s) return message(title, q(kv::tr("请先框选一个区域")));
    try {
        // The asset goes only into a user workflow that still exists.
        const std::vector<Workflow> workflows = load_workflows(false);
        const Workflow* target = nullptr;
        // The name given when the window was opened wins; the current workflow is used only if
        // there was none.
        const std::string name = options_.workflow_name ? *options_.workflow_name : get_current_workflow_name();
        for (const auto& w : workflows)
            if (w.name == name) target = &w;
        // The translated text is known only at run time, which fmt accepts as a format only
        // through fmt::runtime.
        if (!target) return message(title, q(fmt::format(fmt::runtime(kv::tr("流程 {} 已不存在，素材未保存")), name)));
        if (is_workflow_read_only(*target))
            return message(title, q(fmt::format(fmt::runtime(kv::tr("流程 {} 是只读示例，素材未保存")), name)));

        const auto path = generate_capture_path(kind, *target);
        // The pixels and the crop text below come from the same two drag points, so the saved
        // image matches the expression.
        ImageCodec::write(path, to_bgr(selection_or_image()));
        const std::string relative = to_workflow_relative_path(path.string(), *target);
        const std::string crop = build_crop_expression(s->x, s->y, s->width, s->height, rgb_.cols, rgb_.rows);
        const bool is_template = kind == "template";
        // A template step needs the file, so its workflow-relative path is copied; an OCR step
        // needs the region, so the crop is copied. The message shows both.
        QGuiApplication::clipboard()->setText(q(is_template ? relative : crop));
        const QString hint = is_template ? q(kv::tr("模板路径")) : q(kv::tr("Crop 表达式"));
        const QString done_title = is_template ? q(kv::tr("流程图像模板")) : q(kv::tr("流程 OCR 区域"));
        message(done_title, q(kv::tr("已保存到")) + q(kv::colon()) + q(relative) + "\n" + q(kv::tr("Crop：")) +
                                q(crop) + "\n" + q(kv::tr("已复制到剪贴板")) + q(kv::colon()) + hint);
    } catch (const std::exception& e) {
        log().error(fmt::format("保存流程素材失败：{}", e.what()));
        message(q(kv::tr("保存失败")), q(e.what()));
    }
}

}  // namespace kv
