#include "module/ocr/ppocr_engine.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "module/ocr/onnx_runtime.h"

namespace kv {

int PpOcrEngine::worker_count(int setting, int usable_cpus) {
    const int cpus = std::max(1, usable_cpus);
    const int wanted = setting > 0 ? setting : 4;
    return std::min(wanted, cpus);
}

int PpOcrEngine::usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

PpOcrEngine::PpOcrEngine(const OcrEngineSettings& settings, const PpOcrPaths& paths, const PpOcrOptions& options)
    : settings_(settings), options_(options) {
    if (settings.backend == OcrBackend::OpenVino)
        throw std::runtime_error("此版本不含 OpenVINO 引擎");
    if (settings.backend == OcrBackend::OnnxDirectML || settings.use_dml)
        throw std::runtime_error("此版本的 ONNX Runtime 不支持 DirectML");
    auto runtime = OnnxRuntime::load(paths.library);
    const int threads = worker_count(settings.threads, usable_cpus());
    OnnxSessionOptions session;
    session.intra_op_threads = threads;
    detector_ = std::make_unique<TextDetector>(*runtime, paths.model_dir / "ch_PP-OCRv4_det_infer.onnx", session,
                                               options.detector);
    // A line is small: one thread per run, and as many lines read at once as the setting allows.
    OnnxSessionOptions per_line;
    per_line.intra_op_threads = options.concurrent_lines ? 1 : threads;
    TextRecognizerOptions recognizer = options.recognizer;
    recognizer.workers = options.concurrent_lines ? threads : 1;
    recognizer_ = std::make_unique<TextRecognizer>(*runtime, paths.model_dir / "ch_PP-OCRv4_rec_infer.onnx",
                                                   paths.model_dir / "ppocr_keys_v1.txt", per_line, recognizer);
}

PpOcrEngine::~PpOcrEngine() = default;

void PpOcrEngine::reclaim_memory() {
    detector_->reclaim_memory();
    recognizer_->reclaim_memory();
    malloc_trim(0);
}

namespace {

// Width and height of a box's rectified crop, before turning.
cv::Size upright_size(const TextQuad& box) {
    const float w = static_cast<float>(std::max(cv::norm(box[0] - box[1]), cv::norm(box[2] - box[3])));
    const float h = static_cast<float>(std::max(cv::norm(box[0] - box[3]), cv::norm(box[1] - box[2])));
    return {std::max(1, static_cast<int>(w)), std::max(1, static_cast<int>(h))};
}

bool turned(const cv::Size& upright) { return upright.height >= upright.width * 1.5; }

// Whether a box lies along the rows, askew by 4 degrees at most: something beside the text that
// is higher or lower than it (a bullet at the cap height, an icon) tilts the box the detector
// draws around both by a few degrees.
bool level(const TextQuad& b) {
    const float x0 = std::min({b[0].x, b[1].x, b[2].x, b[3].x}), x1 = std::max({b[0].x, b[1].x, b[2].x, b[3].x});
    const float y0 = std::min({b[0].y, b[1].y, b[2].y, b[3].y}), y1 = std::max({b[0].y, b[1].y, b[2].y, b[3].y});
    return std::abs(b[0].y - b[1].y) <= std::max(2.f, (x1 - x0) / 14) && std::abs(b[0].x - b[3].x) <= std::max(2.f, (y1 - y0) / 14);
}

// Moves a level box's left side to `x`. A box askew becomes the upright rectangle around it: what
// tilted it is left out.
void move_left(TextQuad& b, float x) {
    if (std::abs(b[0].y - b[1].y) > 0.5f || std::abs(b[2].y - b[3].y) > 0.5f) {
        const float y0 = std::min({b[0].y, b[1].y, b[2].y, b[3].y}), y1 = std::max({b[0].y, b[1].y, b[2].y, b[3].y});
        const float x1 = std::max({b[0].x, b[1].x, b[2].x, b[3].x});
        b = {cv::Point2f(x, y0), cv::Point2f(x1, y0), cv::Point2f(x1, y1), cv::Point2f(x, y1)};
        return;
    }
    b[0].x = b[3].x = x;
}

}  // namespace

cv::Size PpOcrEngine::crop_size(const TextQuad& box) {
    const cv::Size size = upright_size(box);
    return turned(size) ? cv::Size(size.height, size.width) : size;
}

cv::Mat PpOcrEngine::crop_box(const cv::Mat& bgr, const TextQuad& box) {
    const cv::Size size = upright_size(box);
    const int cw = size.width, ch = size.height;
    const cv::Point2f dst[4] = {{0, 0}, {float(cw), 0}, {float(cw), float(ch)}, {0, float(ch)}};
    const cv::Mat m = cv::getPerspectiveTransform(box.data(), dst);
    cv::Mat out;
    cv::warpPerspective(bgr, out, m, size, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    if (turned(size)) {
        cv::Mat upright;
        cv::rotate(out, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
        return upright;
    }
    return out;
}

std::vector<TextQuad> PpOcrEngine::detect_low(const cv::Mat& bgr) {
    // The model expects room around a line: the image grows to the minimum height, its edge rows
    // repeated above and below, and the boxes are moved back into it.
    const int pad = std::max(0, settings_.min_height - bgr.rows);
    const int top = pad / 2;
    cv::Mat padded;
    cv::copyMakeBorder(bgr, padded, top, pad - top, 0, 0, cv::BORDER_REPLICATE);
    std::vector<TextQuad> boxes = detector_->detect(padded);
    for (auto& box : boxes)
        for (auto& p : box) p.y = std::clamp(p.y - float(top), 0.f, float(bgr.rows));
    std::erase_if(boxes, [](const TextQuad& b) { return b[3].y - b[0].y < 1 || b[2].y - b[1].y < 1; });
    return boxes;
}

cv::Rect PpOcrEngine::span_of(const std::vector<TextQuad>& boxes, const cv::Size& image) {
    float x0 = float(image.width), y0 = float(image.height), x1 = 0, y1 = 0;
    for (const auto& b : boxes)
        for (const auto& p : b) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    const cv::Rect span(cv::Point(static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0))),
                        cv::Point(static_cast<int>(std::ceil(x1)), static_cast<int>(std::ceil(y1))));
    const cv::Rect clipped = span & cv::Rect(cv::Point(0, 0), image);
    return clipped.empty() ? cv::Rect(cv::Point(0, 0), image) : clipped;
}

cv::Rect PpOcrEngine::text_columns(const cv::Mat& bgr) {
    // Blank columns at the sides (no contrast from top to bottom) are read as made-up characters
    // by the recognizer: "已启用" centred on a wide button reads "廣已启用電". They are cut off,
    // keeping a margin of a quarter of the height.
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Mat low, high;
    cv::reduce(grey, low, 0, cv::REDUCE_MIN);
    cv::reduce(grey, high, 0, cv::REDUCE_MAX);
    const auto has_text = [&](int x) { return high.at<uchar>(0, x) - low.at<uchar>(0, x) >= kBlankColumnRange; };
    int left = 0, right = bgr.cols - 1;
    while (left <= right && !has_text(left)) ++left;
    while (right >= left && !has_text(right)) --right;
    if (left > right) return cv::Rect(0, 0, bgr.cols, bgr.rows);  // nothing stands out: read it all
    const int margin = bgr.rows / 4;
    left = std::max(0, left - margin);
    right = std::min(bgr.cols - 1, right + margin);
    return cv::Rect(left, 0, right - left + 1, bgr.rows);
}

cv::Rect PpOcrEngine::text_run(const cv::Mat& bgr, const cv::Rect& span) {
    // The detector's box can end a stroke short of the text ("一" before, "」" after): the box
    // goes on over ink that follows within half its height, as letters and spaces do. Ink farther
    // off (a button's frame, an icon) or as high as the whole box (a frame's side) is not the
    // line's.
    cv::Mat grey;
    cv::cvtColor(bgr.rowRange(span.y, span.y + span.height), grey, cv::COLOR_BGR2GRAY);
    cv::Mat low, high;
    cv::reduce(grey, low, 0, cv::REDUCE_MIN);
    cv::reduce(grey, high, 0, cv::REDUCE_MAX);
    std::vector<uchar> column(static_cast<std::size_t>(grey.rows));
    auto ink = [&](int x) {  // 0 blank, 1 ink, 2 ink over the box's whole height
        if (high.at<uchar>(0, x) - low.at<uchar>(0, x) < kBlankColumnRange) return 0;
        for (int r = 0; r < grey.rows; ++r) column[static_cast<std::size_t>(r)] = grey.at<uchar>(r, x);
        auto mid = column.begin() + grey.rows / 2;
        std::nth_element(column.begin(), mid, column.end());
        int rows = 0;
        for (int r = 0; r < grey.rows; ++r) rows += std::abs(int(grey.at<uchar>(r, x)) - int(*mid)) >= kBlankColumnRange;
        return rows * 10 >= grey.rows * 9 ? 2 : 1;
    };
    const int reach = std::max(2, span.height / 2);
    int left = span.x, right = span.br().x - 1;
    for (int x = left - 1, blank = 0; x >= 0 && blank <= reach; --x) {
        const int k = ink(x);
        if (k == 2) break;
        if (k == 1) left = x, blank = 0;
        else ++blank;
    }
    for (int x = right + 1, blank = 0; x < bgr.cols && blank <= reach; ++x) {
        const int k = ink(x);
        if (k == 2) break;
        if (k == 1) right = x, blank = 0;
        else ++blank;
    }
    // The recognizer wants room beside the text, as text_columns keeps: up to a quarter of the
    // height of blank columns on either side (a closing "」" at the very edge reads "！"), of
    // the background's shade (a frame's side is blank too, but in another shade).
    const int margin = span.height / 4;
    auto room = [&](int x, int beside) {
        return ink(x) == 0 && std::abs(int(high.at<uchar>(0, x)) - int(high.at<uchar>(0, beside))) < kBlankColumnRange;
    };
    for (int k = 0, beside = left - 1; k < margin && left > 0 && room(left - 1, beside); ++k) --left;
    for (int k = 0, beside = right + 1; k < margin && right + 1 < bgr.cols && room(right + 1, beside); ++k) ++right;
    return cv::Rect(left, span.y, right - left + 1, span.height);
}

void PpOcrEngine::take_leading_ink(const cv::Mat& grey, std::vector<TextQuad>& boxes) {
    struct Span {
        int left, right, top, bottom;
        bool upright;
    };
    std::vector<Span> spans;
    for (const auto& b : boxes) {
        const float x0 = std::min({b[0].x, b[1].x, b[2].x, b[3].x}), x1 = std::max({b[0].x, b[1].x, b[2].x, b[3].x});
        const float y0 = std::min({b[0].y, b[1].y, b[2].y, b[3].y}), y1 = std::max({b[0].y, b[1].y, b[2].y, b[3].y});
        const int top = std::clamp(static_cast<int>(y0), 0, grey.rows - 1);
        spans.push_back({std::clamp(static_cast<int>(x0), 0, grey.cols), std::clamp(static_cast<int>(x1), 0, grey.cols), top,
                         std::clamp(static_cast<int>(y1), top + 1, grey.rows), level(b)});
    }
    std::vector<int> lefts(boxes.size(), -1);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const Span& s = spans[i];
        if (!s.upright) continue;  // a turned box is left alone
        const int height = s.bottom - s.top;
        const int reach = height + height / 4;  // one character, as wide as the box is high, and a space
        // Another text on the same row to the left bounds the search: its ink is its own. A box
        // wholly within one height of this one (the stroke found alone) does not.
        int stop = std::max(0, s.left - 2 * height);
        for (std::size_t j = 0; j < spans.size(); ++j) {
            const Span& o = spans[j];
            const int overlap = std::min(s.bottom, o.bottom) - std::max(s.top, o.top);
            if (j != i && overlap > 0 && o.right <= s.left + 1 && o.left < s.left - reach) stop = std::max(stop, o.right);
        }
        // The column's ink: the rows that stand out from its most common value, from the first to
        // the last. A stroke of this line is thin; ink over more than two fifths of the height (a
        // check box's side, an icon) belongs to something else.
        std::vector<uchar> column(static_cast<std::size_t>(height));
        auto ink_extent = [&](int x) {
            for (int r = 0; r < height; ++r) column[static_cast<std::size_t>(r)] = grey.at<uchar>(s.top + r, x);
            auto mid = column.begin() + height / 2;
            std::nth_element(column.begin(), mid, column.end());
            const int background = *mid;
            int first = -1, last = -1;
            for (int r = 0; r < height; ++r)
                if (std::abs(int(grey.at<uchar>(s.top + r, x)) - background) >= kBlankColumnRange) {
                    if (first < 0) first = r;
                    last = r;
                }
            return first < 0 ? 0 : last - first + 1;
        };
        const int thin = height * 2 / 5;
        int ink = s.left;
        bool starts = false;  // a blank gap (or the image's edge) found left of the ink
        int wall = -1;        // the last column of something apart from the line left of the ink
        int before = s.left;  // the leftmost ink before the last blank gap
        int run = -1;         // the first (rightmost) column of the ink found last
        int x = s.left - 1;
        for (; x >= stop; --x) {
            if (const int extent = ink_extent(x); extent > 0) {
                if (ink - x > 2) before = ink, run = x;  // ink past a blank gap: something new
                if (extent > thin) {
                    // Something as tall as the line: not a stroke of it. Apart from the ink by a
                    // blank gap, it is something beside the line (an icon, a badge, whose round
                    // edge is thin) and the ink before the gap the line's start; touching it,
                    // the ink is its part.
                    if (before < s.left) ink = before, wall = run, starts = true;
                    break;
                }
                if (x < s.left - reach) break;  // the ink goes on: another text, not a stroke of this one
                ink = x;
            } else if (ink < s.left && ink - x > height / 2) {
                starts = true;
                break;
            }
        }
        if (x < 0 && ink < s.left) starts = true;
        // A margin left of the ink, up to half-way to what stands beside it.
        if (starts) lefts[i] = std::max({0, ink - height / 4, wall < 0 ? 0 : wall + (ink - wall + 1) / 2});
    }
    // Boxes the grown ones now cover (the stroke found alone) go.
    std::vector<bool> covered(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (lefts[i] < 0) continue;
        for (std::size_t j = 0; j < spans.size(); ++j) {
            const Span& o = spans[j];
            const int overlap = std::min(spans[i].bottom, o.bottom) - std::max(spans[i].top, o.top);
            if (j != i && overlap > 0 && o.left >= lefts[i] && o.right <= spans[i].left + 1) covered[j] = true;
        }
        boxes[i][0].x = boxes[i][3].x = static_cast<float>(lefts[i]);
    }
    for (std::size_t i = boxes.size(); i-- > 0;)
        if (covered[i]) boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(i));
}

namespace {

struct Extent {
    float left, top, right, bottom;
};

Extent extent_of(const TextQuad& b) {
    return {std::min({b[0].x, b[1].x, b[2].x, b[3].x}), std::min({b[0].y, b[1].y, b[2].y, b[3].y}),
            std::max({b[0].x, b[1].x, b[2].x, b[3].x}), std::max({b[0].y, b[1].y, b[2].y, b[3].y})};
}

}  // namespace

bool PpOcrEngine::horizontal_stroke(const cv::Mat& grey, const cv::Rect& area) {
    const cv::Rect a = area & cv::Rect(0, 0, grey.cols, grey.rows);
    if (a.width < 2 || a.height < 2) return false;
    int x0 = -1, x1 = -1, r0 = a.height, r1 = -1;
    std::vector<uchar> column(static_cast<std::size_t>(a.height));
    for (int x = a.x; x < a.br().x; ++x) {
        for (int r = 0; r < a.height; ++r) column[static_cast<std::size_t>(r)] = grey.at<uchar>(a.y + r, x);
        auto mid = column.begin() + a.height / 2;
        std::nth_element(column.begin(), mid, column.end());
        const int background = *mid;
        for (int r = 0; r < a.height; ++r)
            if (std::abs(int(grey.at<uchar>(a.y + r, x)) - background) >= kBlankColumnRange) {
                if (x0 < 0) x0 = x;
                x1 = x, r0 = std::min(r0, r), r1 = std::max(r1, r);
            }
    }
    return x0 >= 0 && x1 - x0 + 1 >= 3 * (r1 - r0 + 1);
}

void PpOcrEngine::take_confirmed_leading_ink(const cv::Mat& bgr, const cv::Mat& grey, std::vector<TextQuad>& boxes) {
    // Ink on a box's left that looks like a lost stroke is taken only where the detector, shown
    // the line's start at full resolution, finds the line going on over it.
    std::vector<TextQuad> grown = boxes;
    take_leading_ink(grey, grown);
    std::vector<int> lefts(boxes.size(), -1);
    for (const auto& g : grown) {
        std::size_t i = 0;
        while (i < boxes.size() && !(boxes[i][1] == g[1] && boxes[i][2] == g[2])) ++i;
        if (i == boxes.size() || g[0].x >= boxes[i][0].x) continue;
        const Extent e = extent_of(boxes[i]);
        const int height = static_cast<int>(e.bottom - e.top);
        if (horizontal_stroke(grey, cv::Rect(cv::Point(static_cast<int>(g[0].x), static_cast<int>(e.top)),
                                             cv::Point(static_cast<int>(e.left), static_cast<int>(e.bottom))))) {
            lefts[i] = static_cast<int>(g[0].x);  // a lost "一": no mark is a long thin line
            continue;
        }
        const cv::Rect window = cv::Rect(cv::Point(static_cast<int>(g[0].x) - height, static_cast<int>(e.top) - height),
                                         cv::Point(static_cast<int>(e.left) + 3 * height, static_cast<int>(e.bottom) + height)) &
                                cv::Rect(0, 0, bgr.cols, bgr.rows);
        if (window.width < 8 || window.height < 8) continue;
        float found = e.left;
        bool seen = false;  // the line's start found at all
        for (const auto& d : detector_->detect(bgr(window))) {
            const Extent f = extent_of(d);
            const float top = f.top + float(window.y), bottom = f.bottom + float(window.y);
            const float left = f.left + float(window.x), right = f.right + float(window.x);
            const float overlap = std::min(bottom, e.bottom) - std::max(top, e.top);
            // The line's start: a box on its rows reaching past its left side into the text.
            if (overlap * 2 < std::min(bottom - top, e.bottom - e.top) || right < e.left + height / 2.f) continue;
            found = std::min(found, left);
            seen = true;
        }
        // A window too small for the detector to see the line at all leaves the growth as it is.
        if (!seen) found = g[0].x;
        if (found < e.left - 1) lefts[i] = static_cast<int>(g[0].x);
    }
    std::vector<bool> covered(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (lefts[i] < 0) continue;
        const Extent e = extent_of(boxes[i]);
        for (std::size_t j = 0; j < boxes.size(); ++j) {
            const Extent o = extent_of(boxes[j]);
            const float overlap = std::min(e.bottom, o.bottom) - std::max(e.top, o.top);
            if (j != i && overlap > 0 && o.left >= float(lefts[i]) && o.right <= e.left + 1) covered[j] = true;
        }
        move_left(boxes[i], static_cast<float>(lefts[i]));
    }
    for (std::size_t i = boxes.size(); i-- > 0;)
        if (covered[i]) boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(i));
}

namespace {

// Where the text in the area starts past marks before it (see drop_leading_marks): the column to
// put the area's left side at, or -1 where no mark stands first. `text`: the text's first column.
int left_past_marks(const cv::Mat& image, const Extent& e, int* text = nullptr) {
    const int top = std::clamp(static_cast<int>(e.top), 0, image.rows - 1);
    const int bottom = std::clamp(static_cast<int>(std::ceil(e.bottom)), top + 1, image.rows);
    const int left = std::clamp(static_cast<int>(e.left), 0, image.cols - 1);
    const int right = std::clamp(static_cast<int>(std::ceil(e.right)), left + 1, image.cols);
    const int height = bottom - top;
    if (height < 8 || right - left < 2 * height) return -1;
    // Runs of columns holding ink (rows away from the column's most common value), with the
    // rows their ink spans.
    struct Run {
        int x0, x1, r0, r1;
        int ink;  // pixels
    };
    std::vector<Run> runs;
    // The background of a column: its most common value in each channel over the box's rows
    // and half the box's height above and below (a glyph's stem can fill most of the box's
    // own rows). Ink differs from it in any channel: a yellow dot on light grey is plain to
    // see, not in grey.
    const int above = std::max(0, top - height / 2), below = std::min(image.rows, bottom + height / 2);
    const int channels = image.channels();
    std::vector<uchar> column(static_cast<std::size_t>(below - above));
    int background[3] = {0, 0, 0};
    for (int x = left; x < right; ++x) {
        for (int c = 0; c < channels; ++c) {
            for (int r = above; r < below; ++r) column[static_cast<std::size_t>(r - above)] = image.ptr<uchar>(r)[x * channels + c];
            auto mid = column.begin() + static_cast<std::ptrdiff_t>(column.size() / 2);
            std::nth_element(column.begin(), mid, column.end());
            background[c] = *mid;
        }
        auto is_ink = [&](int r) {
            const uchar* p = image.ptr<uchar>(top + r) + x * channels;
            for (int c = 0; c < channels; ++c)
                if (std::abs(int(p[c]) - background[c]) >= PpOcrEngine::kBlankColumnRange) return true;
            return false;
        };
        int first = -1, last = -1, count = 0;
        for (int r = 0; r < height; ++r)
            if (is_ink(r)) {
                if (first < 0) first = r;
                last = r;
                ++count;
            }
        if (first < 0) continue;
        if (!runs.empty() && runs.back().x1 == x - 1) {
            Run& run = runs.back();
            run.x1 = x, run.r0 = std::min(run.r0, first), run.r1 = std::max(run.r1, last), run.ink += count;
        } else {
            runs.push_back({x, x, first, last, count});
        }
    }
    if (runs.size() < 2) return -1;
    // The text's height: the median of its runs' heights; its letter spacing: the widest gap
    // between its runs that is narrower than half that height (a word space is wider).
    std::vector<int> heights;
    for (const auto& r : runs) heights.push_back(r.r1 - r.r0 + 1);
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const int text_height = heights[heights.size() / 2];
    int spacing = std::max(1, text_height / 8);
    for (std::size_t k = 2; k < runs.size(); ++k) {
        const int gap = runs[k].x0 - runs[k - 1].x1 - 1;
        if (gap * 2 < text_height) spacing = std::max(spacing, gap);
    }
    // Leading marks: apart from what follows by more than the letter spacing (and a quarter of
    // the text's height), and no stroke of text: higher than the text, a dot, or filled.
    std::size_t first = 0;
    while (first + 1 < runs.size()) {
        const Run& r = runs[first];
        const int gap = runs[first + 1].x0 - r.x1 - 1;
        const int w = r.x1 - r.x0 + 1, h = r.r1 - r.r0 + 1;
        const bool tall = h * 10 > text_height * 12;
        const bool dot = w * 2 <= text_height && h * 2 <= text_height;
        // Filled, and no wider than a character (a disc, a square): writing is strokes, which
        // leave much of their bounds blank; a thin stroke ("一") is filled, but thin, and
        // small characters blurred together are filled, but wide.
        const bool filled = r.ink * 100 >= w * h * 65 && std::min(w, h) * 4 >= text_height && w * 4 <= text_height * 5;
        // A mark is about as wide as high at most (an icon, a badge, a bullet); a wider run is
        // writing whose characters touch, such as Chinese beside shorter Latin letters.
        const bool mark_shaped = w * 2 <= std::max(h, text_height) * 3;
        if (gap <= std::max(spacing, text_height / 4) || !mark_shaped || !(tall || dot || filled)) break;
        ++first;
    }
    if (first == 0) return -1;
    const int gap = runs[first].x0 - runs[first - 1].x1 - 1;
    if (text) *text = runs[first].x0;
    return runs[first].x0 - std::min(gap / 2, height / 4);
}

}  // namespace

void PpOcrEngine::drop_leading_marks(const cv::Mat& image, std::vector<TextQuad>& boxes) {
    // A mark the detector found alone, just left of a text on its row (a bullet read "。"): it
    // goes where the two together start with it as a mark.
    std::vector<bool> gone(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Extent a = extent_of(boxes[i]);
        if (!level(boxes[i]) || a.right - a.left > 2 * (a.bottom - a.top)) continue;  // longer than a mark
        for (std::size_t j = 0; j < boxes.size(); ++j) {
            const Extent b = extent_of(boxes[j]);
            const float height = b.bottom - b.top;
            const float overlap = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
            if (j == i || gone[j] || !level(boxes[j]) || overlap * 2 < std::min(height, a.bottom - a.top) ||
                b.left <= a.left || b.right <= a.right || b.left - a.right > height)
                continue;  // not the text just right of it on its row
            int text = 0;  // the box is mostly marks: its middle lies before the text
            if (left_past_marks(image, {a.left, std::min(a.top, b.top), b.right, std::max(a.bottom, b.bottom)}, &text) >= 0 &&
                float(text) >= (a.left + a.right) / 2) {
                gone[i] = true;
                break;
            }
        }
    }
    for (std::size_t i = boxes.size(); i-- > 0;)
        if (gone[i]) boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(i));
    for (auto& b : boxes)
        if (level(b))
            if (const int x = left_past_marks(image, extent_of(b)); x >= 0) move_left(b, float(x));
}

bool PpOcrEngine::forms_one_line(const std::vector<TextQuad>& boxes) {
    struct Span {
        float left, right, top, bottom;
    };
    std::vector<Span> spans;
    for (const auto& b : boxes) {
        Span s{b[0].x, b[0].x, b[0].y, b[0].y};
        for (const auto& p : b) {
            s.left = std::min(s.left, p.x), s.right = std::max(s.right, p.x);
            s.top = std::min(s.top, p.y), s.bottom = std::max(s.bottom, p.y);
        }
        spans.push_back(s);
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.left < b.left; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const Span &a = spans[i - 1], &b = spans[i];
        const float height = std::max(a.bottom - a.top, b.bottom - b.top);
        const float overlap = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
        // Another row, or a gap wider than a few characters: separate texts.
        if (overlap < height / 2 || b.left - a.right > kLineGapHeights * height) return false;
    }
    return true;
}

namespace {

// The code point of the UTF-8 character at `i` and its length.
std::pair<char32_t, std::size_t> code_point(const std::string& t, std::size_t i) {
    const auto c = static_cast<unsigned char>(t[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len && i + k < t.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
    return {cp, std::min(len, t.size() - i)};
}

bool is_cjk(char32_t cp) {
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x3000 && cp <= 0x303F) ||
           (cp >= 0xFF01 && cp <= 0xFF60) || (cp >= 0xF900 && cp <= 0xFAFF);
}

}  // namespace

std::string PpOcrEngine::full_width_brackets(const std::string& text) {
    struct Char {
        char32_t cp;
        std::string bytes;
    };
    std::vector<Char> chars;
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, len] = code_point(text, i);
        chars.push_back({cp, text.substr(i, len)});
        i += len;
    }
    // The nearest character other than a space on a side of position i, or 0.
    auto neighbour = [&](std::size_t i, int step) -> char32_t {
        for (auto k = static_cast<std::ptrdiff_t>(i) + step; k >= 0 && k < static_cast<std::ptrdiff_t>(chars.size()); k += step)
            if (chars[static_cast<std::size_t>(k)].cp != ' ') return chars[static_cast<std::size_t>(k)].cp;
        return 0;
    };
    auto opening = [](char32_t cp) { return cp == '(' || cp == U'（'; };
    auto closing = [](char32_t cp) { return cp == ')' || cp == U'）'; };
    auto beside_chinese = [&](std::size_t i) { return is_cjk(neighbour(i, -1)) || is_cjk(neighbour(i, 1)); };
    // Brackets in pairs where they pair up; a pair is full-width when Chinese stands beside
    // either of its brackets.
    std::vector<std::size_t> pair(chars.size(), chars.size());
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (opening(chars[i].cp)) open.push_back(i);
        if (closing(chars[i].cp) && !open.empty()) {
            pair[i] = open.back(), pair[open.back()] = i;
            open.pop_back();
        }
    }
    std::vector<bool> drop(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t cp = chars[i].cp;
        if (!opening(cp) && !closing(cp)) continue;
        if (!beside_chinese(i) && !(pair[i] < chars.size() && beside_chinese(pair[i]))) continue;
        chars[i].bytes = opening(cp) ? "（" : "）";
        // The blank half of the full-width bracket, read as a space.
        for (std::size_t k = i; k-- > 0 && chars[k].cp == ' ';) drop[k] = true;
        for (std::size_t k = i + 1; k < chars.size() && chars[k].cp == ' '; ++k) drop[k] = true;
    }
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i)
        if (!drop[i]) out += chars[i].bytes;
    return out;
}

std::vector<PpOcrEngine::BracketJoin> PpOcrEngine::join_bracketed(const std::vector<OcrEntry>& entries) {
    auto opens_with_bracket = [](const std::string& t) {
        const std::size_t first = t.find_first_not_of(' ');
        return first != std::string::npos && (t.compare(first, 3, "（") == 0 || t.compare(first, 1, "(") == 0);
    };
    auto left_of = [](const TextQuad& q) { return std::min({q[0].x, q[1].x, q[2].x, q[3].x}); };
    auto right_of = [](const TextQuad& q) { return std::max({q[0].x, q[1].x, q[2].x, q[3].x}); };
    // Each bracketed text's partner: the nearest text on its left on the same row.
    std::vector<std::size_t> partner(entries.size(), entries.size());
    for (std::size_t b = 0; b < entries.size(); ++b) {
        if (!opens_with_bracket(entries[b].txt)) continue;
        float best_gap = 0;
        for (std::size_t a = 0; a < entries.size(); ++a) {
            if (a == b || !forms_one_line({entries[a].box, entries[b].box})) continue;
            const float gap = left_of(entries[b].box) - right_of(entries[a].box);
            if (left_of(entries[a].box) >= left_of(entries[b].box) || right_of(entries[a].box) >= right_of(entries[b].box) ||
                (partner[b] < entries.size() && gap >= best_gap))
                continue;  // not on its left, or farther than another
            partner[b] = a, best_gap = gap;
        }
    }
    // Chains from their first text: a text that is nobody's bracketed part starts one.
    std::vector<bool> is_part(entries.size());
    for (std::size_t b = 0; b < entries.size(); ++b) is_part[b] = partner[b] < entries.size();
    std::vector<BracketJoin> joins;
    for (std::size_t a = 0; a < entries.size(); ++a) {
        if (is_part[a]) continue;
        BracketJoin join{{a}, {}};
        for (bool grown = true; grown;) {
            grown = false;
            for (std::size_t b = 0; b < entries.size(); ++b)
                if (partner[b] == join.parts.back()) {
                    join.parts.push_back(b);
                    grown = true;
                    break;
                }
        }
        if (join.parts.size() < 2) continue;
        float x0 = left_of(entries[a].box), x1 = x0, y0 = entries[a].box[0].y, y1 = y0;
        for (const std::size_t i : join.parts)
            for (const auto& p : entries[i].box)
                x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        join.box = {cv::Point2f(x0, y0), cv::Point2f(x1, y0), cv::Point2f(x1, y1), cv::Point2f(x0, y1)};
        joins.push_back(std::move(join));
    }
    return joins;
}

void PpOcrEngine::read_joined(const cv::Mat& bgr, std::vector<OcrEntry>& entries) {
    // A bracketed text split from the text on its left is read again with it, in one box: the two
    // readings put together would hold what each piece alone was taken for.
    const std::vector<BracketJoin> joins = join_bracketed(entries);
    if (joins.empty()) return;
    std::vector<cv::Size> sizes;
    for (const auto& j : joins) sizes.push_back(crop_size(j.box));
    const auto texts = recognizer_->recognize(sizes, [&](std::size_t i) { return crop_box(bgr, joins[i].box); });
    std::vector<bool> gone(entries.size());
    for (std::size_t i = 0; i < joins.size(); ++i) {
        if (texts[i].text.empty() || texts[i].score < options_.min_text_score) continue;  // the pieces stay
        OcrEntry& first = entries[joins[i].parts.front()];
        first.box = joins[i].box;
        first.txt = full_width_brackets(texts[i].text);
        first.score = texts[i].score;
        for (std::size_t k = 1; k < joins[i].parts.size(); ++k) gone[joins[i].parts[k]] = true;
    }
    for (std::size_t i = entries.size(); i-- > 0;)
        if (gone[i]) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
}

OcrEngineResult PpOcrEngine::run(const cv::Mat& image) {
    if (image.empty()) return std::nullopt;
    cv::Mat bgr;
    if (image.channels() == 4)
        cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    else if (image.channels() == 1)
        cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
    else
        bgr = image;
    if (bgr.depth() != CV_8U) throw std::runtime_error("OCR 只接受 8 位图像");

    std::vector<TextQuad> boxes;
    cv::Mat whole;  // a low image read as one line: the part of it to read
    if (bgr.rows < settings_.min_height) {
        // A low image is taken to be one line: the whole image is the box. One much wider than
        // high can hold several labels side by side, which read as one line give garbage or
        // nothing: detection decides, and texts far apart are read one by one. So does one high
        // enough for two stacked lines, which read as one give the upper line mangled and lose
        // the lower.
        if (bgr.cols > kWideLowRatio * bgr.rows || bgr.rows >= kRoomyRows) boxes = detect_low(bgr);
        if (boxes.empty() || forms_one_line(boxes)) {
            // Where detection found the line, its boxes say what to read: the whole crop of a
            // button read at the model's height shrinks the label until two characters merge
            // into one ("关闭" read "翔").
            if (boxes.empty()) {
                whole = bgr(text_columns(bgr));
            } else {
                const cv::Rect span = span_of(boxes, bgr.size());
                whole = bgr(text_run(bgr, span));
            }
            const float w = float(bgr.cols), h = float(bgr.rows);
            boxes.assign(1, {cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h), cv::Point2f(0, h)});
        }
    } else {
        boxes = detector_->detect(bgr);
        if (options_.leading_strokes) {
            cv::Mat grey;
            cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
            take_confirmed_leading_ink(bgr, grey, boxes);
            drop_leading_marks(bgr, boxes);
        }
    }
    if (boxes.empty()) return std::nullopt;

    std::vector<RecognizedText> texts;
    if (!whole.empty()) {
        texts = recognizer_->recognize({whole});
    } else {
        // Each line is cropped by the thread that reads it.
        std::vector<cv::Size> sizes;
        sizes.reserve(boxes.size());
        for (const auto& box : boxes) sizes.push_back(crop_size(box));
        texts = recognizer_->recognize(sizes, [&](std::size_t i) { return crop_box(bgr, boxes[i]); });
    }
    std::vector<OcrEntry> out;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (texts[i].text.empty() || texts[i].score < options_.min_text_score) continue;
        out.push_back(OcrEntry{boxes[i], full_width_brackets(texts[i].text), texts[i].score});
    }
    read_joined(bgr, out);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace kv
