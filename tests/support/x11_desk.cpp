/*
 * Watches and drives programs on an X display: reads what a process prints, finds windows, grabs
 * their pixels, clicks in them and reads texts from the pictures with OCR. A recorder's thread
 * adds pictures to a list under a mutex, while the caller's thread takes unread ones out for the
 * much slower OCR. The reading helpers give positions in the pixels of the picture they were
 * handed, so a position found in a shot of a window's client area can go straight to a click.
 */
#include "support/x11_desk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_screen_capture.h"
#include "platform/x11_window_system.h"
#include "support/eventually.h"
#include "support/time_scale.h"
#include "utils/image_codec.h"

namespace kv::test {

PrintingProcess::PrintingProcess(const platform::ProcessSpec& spec) : process_(platform::Process::start(spec)) {}

PrintingProcess::~PrintingProcess() {
    if (process_->running()) process_->kill_tree(1.0);
}

std::optional<std::string> PrintingProcess::line(const std::string& prefix, double timeout_s) {
    std::optional<std::string> found;
    eventually(
        [&] {
            // New output is added to what was read before and the whole of it is searched, so a
            // line that arrived while another prefix was awaited is still found.
            output_ += process_->read_some(0.05);
            return (found = find(prefix)).has_value();
        },
        timeout_s);
    return found;
}

std::optional<std::string> PrintingProcess::find(const std::string& prefix) const {
    std::istringstream in(output_);
    // With the prefix "port " the line "port 81" gives "81"; a prefix further inside a line does
    // not count.
    for (std::string l; std::getline(in, l);)
        if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
    return std::nullopt;
}

X11Desk::X11Desk(const std::string& display, std::filesystem::path captures)
    : display_(display),
      captures_(std::move(captures)),
      windows_(std::make_unique<platform::X11WindowSystem>(display)),
      capture_(std::make_unique<platform::X11ScreenCapture>(display)),
      input_(std::make_unique<platform::X11DesktopInput>(display)) {
    std::filesystem::create_directories(captures_);
}

X11Desk::~X11Desk() = default;

std::optional<platform::WindowInfo> X11Desk::window(const std::string& title, int min_width) const {
    for (const auto& w : windows_->list_windows())
        if (w.title == title && w.visible && w.client.width > min_width) return w;
    return std::nullopt;
}

std::string X11Desk::listed() const {
    std::string all;
    for (const auto& w : windows_->list_windows())
        all += "[" + w.title + " visible=" + std::to_string(w.visible) + " " + std::to_string(w.client.width) + "x" +
               std::to_string(w.client.height) + "]";
    return all;
}

cv::Mat X11Desk::shot(const platform::WindowInfo& w, const std::string& name) const {
    platform::PixelBuffer px = capture_->capture_screen(w.client);
    // This matrix only borrows the capture's memory; the conversion below writes into memory of
    // its own, which is why the result may outlive the capture.
    cv::Mat bgrx(px.height, px.width, CV_8UC4, px.bgrx.data()), bgr;
    cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
    if (!name.empty()) ImageCodec::write(captures_ / (name + ".png"), bgr);
    return bgr;
}

void X11Desk::click(const platform::WindowInfo& w, int x, int y) const {
    // The position comes from `w` as it was listed: a client area at (100, 50) turns (10, 20) into
    // (110, 70). A window that has moved since must be looked up again first.
    input_->move(w.client.left + x, w.client.top + y);
    input_->button_down(platform::MouseButton::Left);
    input_->button_up(platform::MouseButton::Left);
}

// Shared by the recorder and its thread. The mutex guards `pictures`; `stop` is atomic and read
// without it; `offset` is set before the thread starts and only read afterwards.
struct ShotRecorder::State {
    struct Picture {
        cv::Mat bgr;
        int times = 1;  // consecutive captures that showed it
        bool read = false;
        double captured_at = 0;  // when the first of them was taken
    };
    std::mutex mutex;
    std::vector<Picture> pictures;
    std::atomic<bool> stop{false};
    cv::Point offset;
    std::thread thread;
};

namespace {
// Enough for the fade-in, stay and fade-out of several bars; the recording stops when full.
constexpr std::size_t kMaxPictures = 400;
}  // namespace

ShotRecorder::ShotRecorder(const X11Desk& desk, const platform::WindowInfo& window, cv::Rect area, Source source)
    : state_(std::make_shared<State>()) {
    if (area.empty()) area = cv::Rect(0, 0, window.client.width, window.client.height);
    state_->offset = area.tl();
    // Worked out once, so a recording of the screen stays at this place even if the window moves.
    const platform::Rect screen{window.client.left + area.x, window.client.top + area.y, area.width, area.height};
    // The thread gets copies of everything it needs, including a share of the state, and opens a
    // capture of its own, so it does not use the desk's capture from a second thread.
    state_->thread = std::thread([state = state_, display = desk.display(), screen, area, source, id = window.id] {
        platform::X11ScreenCapture capture(display);
        while (!state->stop) {
            cv::Mat bgr;
            if (source == Source::Screen) {
                platform::PixelBuffer px = capture.capture_screen(screen);
                cv::Mat bgrx(px.height, px.width, CV_8UC4, px.bgrx.data());
                cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
            } else if (auto px = capture.capture_window(id)) {
                cv::Mat bgrx(px->height, px->width, CV_8UC4, px->bgrx.data());
                // The window may be smaller than the area by now. Only the common part is cut out;
                // when there is none, `bgr` stays empty and this round keeps nothing.
                const cv::Rect inside = area & cv::Rect(0, 0, px->width, px->height);
                if (!inside.empty()) cv::cvtColor(bgrx(inside), bgr, cv::COLOR_BGRA2BGR);
            }
            if (!bgr.empty()) {
                // Read before waiting for the mutex, so that wait does not make the picture look
                // later than it was.
                const double at = platform::clock().monotonic();
                std::lock_guard lock(state->mutex);
                auto& all = state->pictures;
                // The sizes are compared first so the byte comparison stays within both pictures.
                // Only the latest picture is compared: a bar that appears and goes again gives
                // three entries, before, during and after, not two.
                const bool same = !all.empty() && all.back().bgr.size == bgr.size &&
                                  std::memcmp(all.back().bgr.data, bgr.data, bgr.total() * bgr.elemSize()) == 0;
                if (same)
                    ++all.back().times;
                else if (all.size() < kMaxPictures)
                    all.push_back({bgr, 1, false, at});
                else
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });
}

ShotRecorder::~ShotRecorder() {
    // The flag has to be set before the join, or the thread would go on capturing and the join
    // would wait for it.
    state_->stop = true;
    if (state_->thread.joinable()) state_->thread.join();
}

std::size_t ShotRecorder::kept() const {
    std::lock_guard lock(state_->mutex);
    return state_->pictures.size();
}

bool ShotRecorder::seen(OCR& ocr, const std::string& text, double timeout_s, std::vector<OcrLine>* lines,
                        double* captured_at) {
    auto holds = [&](const cv::Mat& bgr) {
        std::vector<OcrLine> got = read_lines(ocr, bgr);
        // The boxes come back in the recorded area's pixels; with the area at (100, 40), a corner
        // at (5, 5) becomes (105, 45) in the window's client area.
        for (auto& l : got)
            for (auto& p : l.box) p += cv::Point2f(state_->offset);
        if (!find_line(got, text)) return false;
        if (lines) *lines = std::move(got);
        return true;
    };
    // Takes a picture not read yet: the newest, or the one shown longest.
    struct Taken {
        cv::Mat bgr;
        double at;
    };
    // Marks the picture as read under the mutex and returns a handle to its pixels, so the OCR
    // runs without holding up the recording. The mark stays for later calls too: a picture read
    // for one text is not read again for another.
    auto take = [&](bool newest) -> std::optional<Taken> {
        std::lock_guard lock(state_->mutex);
        auto& all = state_->pictures;
        std::optional<std::size_t> pick;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].read) continue;
            // For the newest, each unread index replaces the pick, so the last one wins. Otherwise
            // a longer run is needed to replace it: runs of 3, 7 and 7 pick the first 7.
            if (!pick || (newest ? true : all[i].times > all[*pick].times)) pick = i;
        }
        if (!pick) return std::nullopt;
        all[*pick].read = true;
        return Taken{all[*pick].bgr, all[*pick].captured_at};
    };
    auto found = [&](const Taken& picture) {
        if (!holds(picture.bgr)) return false;
        if (captured_at) *captured_at = picture.at;
        return true;
    };
    // Checked between pictures, so a reading already begun may end after the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(scaled(timeout_s));
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto picture = take(true)) {
            if (found(*picture)) return true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The text may have come and gone while an older picture was read: the pictures that stayed
    // longest are read now, a bounded number of them.
    for (int i = 0; i < 24; ++i) {
        auto picture = take(false);
        if (!picture) break;
        if (found(*picture)) return true;
    }
    return false;
}

std::vector<OcrLine> read_lines(OCR& ocr, const cv::Mat& bgr, cv::Rect area) {
    if (area.empty()) area = cv::Rect(0, 0, bgr.cols, bgr.rows);
    cv::Mat big;
    // Boxes are found in the doubled picture and must be halved and shifted back: a corner at (50,
    // 20) in an area at (100, 200) becomes (125, 210).
    cv::resize(bgr(area), big, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
    std::vector<OcrLine> lines;
    if (auto got = ocr.recognize_multi_lines(big)) lines = std::move(*got);
    for (auto& l : lines)
        for (auto& p : l.box) p = cv::Point2f(p.x / 2 + area.x, p.y / 2 + area.y);
    return lines;
}

const OcrLine* find_line(const std::vector<OcrLine>& lines, const std::string& text, bool part) {
    for (const auto& l : lines)
        if (part ? l.text.find(text) != std::string::npos : l.text == text) return &l;
    return nullptr;
}

cv::Point centre(const OcrLine& line) {
    cv::Point2f sum(0, 0);
    for (const auto& p : line.box) sum += p;
    // The division relies on a box having four corners.
    return cv::Point(static_cast<int>(sum.x / 4), static_cast<int>(sum.y / 4));
}

std::string joined(const std::vector<OcrLine>& lines) {
    std::string all;
    for (const auto& l : lines) all += "[" + l.text + "]";
    return all;
}

std::vector<std::pair<std::string, cv::Point>> button_texts(OCR& ocr, const cv::Mat& bgr, cv::Rect band, int gap) {
    // Clipped to the picture first, since cutting out a band that reaches beyond it would throw.
    band &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    std::vector<std::pair<std::string, cv::Point>> out;
    if (band.empty()) return out;
    cv::Mat gray;
    cv::cvtColor(bgr(band), gray, cv::COLOR_BGR2GRAY);
    std::vector<uchar> values(gray.begin<uchar>(), gray.end<uchar>());
    // The median grey level stands for the row's background, which holds as long as the texts
    // cover less than half of the band.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    const int background = values[values.size() / 2];
    std::vector<bool> inked(gray.cols, false);
    for (int x = 0; x < gray.cols; ++x)
        for (int y = 0; y < gray.rows && !inked[x]; ++y) inked[x] = std::abs(gray.at<uchar>(y, x) - background) > 90;
    for (int x = 0; x < gray.cols;) {
        if (!inked[x]) {
            ++x;
            continue;
        }
        int end = x, blank = 0;
        // Follows one text to its last inked column, passing over blanks of up to `gap` columns.
        // With a gap of 14, a blank of 14 is bridged and one of 15 ends the text.
        for (int i = x; i < gray.cols && blank <= gap; ++i) {
            if (inked[i]) {
                end = i;
                blank = 0;
            } else {
                ++blank;
            }
        }
        // Leaves six columns of margin on both sides, cut at the band's edges: ink in columns 40
        // to 80 gives columns 34 to 86, a width of 53.
        const cv::Rect text(band.x + std::max(0, x - 6), band.y, std::min(end + 7, gray.cols) - std::max(0, x - 6),
                            band.height);
        std::string read;
        for (const auto& l : read_lines(ocr, bgr, text)) read += l.text;
        out.emplace_back(read, cv::Point(text.x + text.width / 2, band.y + band.height / 2));
        // Goes on after the last inked column, so every round moves forward and the trailing blank
        // is skipped above.
        x = end + 1;
    }
    return out;
}

std::optional<cv::Point> text_point(OCR& ocr, const cv::Mat& bgr, const OcrLine& line, const std::string& text) {
    if (line.text == text) return centre(line);
    std::vector<cv::Point> corners;
    for (const auto& p : line.box) corners.emplace_back(cvRound(p.x), cvRound(p.y));
    const cv::Rect box = cv::boundingRect(corners);
    // Tabs and buttons stand a character's width or more apart; the strokes of one CJK text a few pixels.
    const int gap = std::max(4, box.height / 3);
    // The band is the line's box made two pixels taller above and below; button_texts clips it to
    // the picture.
    for (const auto& [read, middle] : button_texts(ocr, bgr, box + cv::Size(0, 4) - cv::Point(0, 2), gap))
        if (read.find(text) != std::string::npos) return middle;
    return std::nullopt;
}

std::vector<std::string> read_texts(OCR& ocr, const cv::Mat& bgr, double scale) {
    cv::Mat input = bgr;
    // At scale 1 the picture is passed on as it is, without a copy.
    if (scale != 1.0) cv::resize(bgr, input, cv::Size(), scale, scale, cv::INTER_CUBIC);
    std::vector<std::string> texts;
    if (auto lines = ocr.recognize_multi_lines(input))
        for (const auto& l : *lines) texts.push_back(l.text);
    return texts;
}

bool has_text(const std::vector<std::string>& texts, const std::string& want) {
    for (const auto& t : texts)
        if (t.find(want) != std::string::npos) return true;
    return false;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string s;
    for (const auto& t : texts) s += "[" + t + "]";
    return s;
}

double mean_gray(const cv::Mat& bgr, const cv::Rect& r) {
    cv::Mat gray;
    // `r` must lie within the picture, or OpenCV throws when cutting it out.
    cv::cvtColor(bgr(r), gray, cv::COLOR_BGR2GRAY);
    return cv::mean(gray)[0];
}

}  // namespace kv::test
