#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/window_system.h"

namespace kv {
class OCR;
struct OcrLine;
}
namespace kv::platform {
class Process;
struct ProcessSpec;
class X11WindowSystem;
class X11ScreenCapture;
class X11DesktopInput;
}  // namespace kv::platform

namespace kv::test {

// A program under test that reports on its standard output, and the lines it printed so far.
class PrintingProcess {
public:
    explicit PrintingProcess(const platform::ProcessSpec& spec);
    ~PrintingProcess();
    PrintingProcess(const PrintingProcess&) = delete;
    PrintingProcess& operator=(const PrintingProcess&) = delete;

    // The first printed line starting with `prefix`, without the prefix; waits up to `timeout_s`.
    std::optional<std::string> line(const std::string& prefix, double timeout_s = 20);
    const std::string& output() const { return output_; }
    platform::Process& process() { return *process_; }

private:
    std::optional<std::string> find(const std::string& prefix) const;
    std::unique_ptr<platform::Process> process_;
    std::string output_;
};

// What a person at one X display has: its windows, its pixels, a mouse. Captures are BGR and are
// kept as PNG files in `captures` for a reviewer.
class X11Desk {
public:
    X11Desk(const std::string& display, std::filesystem::path captures);
    ~X11Desk();

    // The visible window titled `title` whose client area is wider than `min_width` pixels.
    std::optional<platform::WindowInfo> window(const std::string& title, int min_width = 0) const;
    // Every window as "[title visible=1 WxH]", for failure messages.
    std::string listed() const;
    // The window's client area as BGR, saved as captures/NAME.png unless `name` is empty.
    cv::Mat shot(const platform::WindowInfo& w, const std::string& name) const;
    // A left click at (x, y) of the window's client area.
    void click(const platform::WindowInfo& w, int x, int y) const;

    platform::X11WindowSystem& windows() { return *windows_; }
    platform::X11DesktopInput& input() { return *input_; }
    const std::string& display() const { return display_; }

private:
    std::string display_;
    std::filesystem::path captures_;
    std::unique_ptr<platform::X11WindowSystem> windows_;
    std::unique_ptr<platform::X11ScreenCapture> capture_;
    std::unique_ptr<platform::X11DesktopInput> input_;
};

// Keeps every distinct picture of a part of a window from the moment it is made, so a text shown
// only for a while (a bar that closes itself) is still read when reading takes longer than the
// text stays: the pictures are taken on a thread of their own and read afterwards.
class ShotRecorder {
public:
    // What is recorded: the window's place on the screen (what a person sees there), or the
    // window's own pixels, which stay readable while another window covers it.
    enum class Source { Screen, Window };
    // `area` in the window's client pixels; the whole client area when empty.
    ShotRecorder(const X11Desk& desk, const platform::WindowInfo& window, cv::Rect area = {},
                 Source source = Source::Screen);
    ~ShotRecorder();
    ShotRecorder(const ShotRecorder&) = delete;
    ShotRecorder& operator=(const ShotRecorder&) = delete;

    // Whether `text` is read in one of the pictures within `timeout_s`: the newest picture is read
    // while the text is awaited, then the longest-shown pictures not read yet. `lines` gets the
    // lines of the picture that held it, boxes in the window's client pixels; `captured_at` the
    // time that picture was first captured (platform::clock()'s monotonic scale), a moment when
    // the text was already on the screen.
    bool seen(OCR& ocr, const std::string& text, double timeout_s, std::vector<OcrLine>* lines = nullptr,
              double* captured_at = nullptr);
    // Pictures kept so far.
    std::size_t kept() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The texts OCR reads in `bgr`, scaled by `scale` first (small interface texts read better twice
// their size).
std::vector<std::string> read_texts(OCR& ocr, const cv::Mat& bgr, double scale = 1.0);
// Whether one of `texts` contains `want`.
bool has_text(const std::vector<std::string>& texts, const std::string& want);
// "[a][b]..." for failure messages.
std::string joined(const std::vector<std::string>& texts);

// The lines OCR reads in `area` of `bgr` (all of it when empty), read at twice their size as
// interface texts read better so; their boxes are in `bgr`'s pixels.
std::vector<OcrLine> read_lines(OCR& ocr, const cv::Mat& bgr, cv::Rect area = {});
// The first of `lines` whose text holds `text` (or equals it when `part` is false).
const OcrLine* find_line(const std::vector<OcrLine>& lines, const std::string& text, bool part = true);
// The middle of a line's box.
cv::Point centre(const OcrLine& line);
// "[a][b]..." of the lines' texts, for failure messages.
std::string joined(const std::vector<OcrLine>& lines);

// The mean grey level of `r` in `bgr`: a light or a dark theme's background.
double mean_gray(const cv::Mat& bgr, const cv::Rect& r);

// The texts of a row of buttons in `band` of `bgr`, each with its middle: a run of columns holding
// pixels far from the row's own colour is one button's text, read alone (read as one picture, the
// row's texts come back as one line, which tells no button's place).
// `gap` is the widest blank inside one text: wider blanks part two texts.
std::vector<std::pair<std::string, cv::Point>> button_texts(OCR& ocr, const cv::Mat& bgr, cv::Rect band,
                                                            int gap = 14);
// Where `text` stands within `line` read from `bgr`: the line's middle when the line is just that
// text, else the middle of the part of the line that holds it (a row of tabs set close together
// reads as one line), or nothing when no part holds it.
std::optional<cv::Point> text_point(OCR& ocr, const cv::Mat& bgr, const OcrLine& line, const std::string& text);

}  // namespace kv::test
