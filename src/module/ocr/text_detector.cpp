/*
 * Scales a BGR image to a size the network takes, runs the detection session on it and turns the
 * probability map that comes back into quadrilaterals in source pixels. detect() carries the whole
 * path: normalise into input_, run, threshold, trace contours, score and grow each rectangle, map
 * it back, sort. input_ is a member reused between calls, so one detector must not run detect() on
 * two threads at once. reclaim_memory() frees that buffer and the next detect() allocates it
 * again.
 */
#include "module/ocr/text_detector.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "module/ocr/onnx_runtime.h"

namespace kv {

namespace {

// Indexed by the channel's position in the image as it arrives, so for BGR input the first value
// goes with blue.
const float kMean[3] = {0.485f, 0.456f, 0.406f};
const float kStd[3] = {0.229f, 0.224f, 0.225f};

// Normalised input value of each 8-bit value of each channel: a look-up instead of a division
// per value.
using ChannelTable = std::array<std::array<float, 256>, 3>;
// Built on the first call and shared by all detectors. In channel 0 the value 0 maps to -0.485 /
// 0.229 = -2.118 and 255 to 0.515 / 0.229 = 2.249.
const ChannelTable& input_values() {
    static const ChannelTable table = [] {
        ChannelTable t{};
        for (std::size_t c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v)
                t[c][static_cast<std::size_t>(v)] = (static_cast<float>(v) / 255.f - kMean[c]) / kStd[c];
        return t;
    }();
    return table;
}

// Corners of a rotated rectangle ordered top-left, top-right, bottom-right, bottom-left, and its
// shorter side.
TextQuad mini_box(const cv::RotatedRect& rect, float& short_side) {
    cv::Point2f p[4];
    rect.points(p);
    // After sorting by x the first two points are the left pair and the last two the right pair;
    // within each pair the smaller y is the top corner. Equal x values in a level box do no harm,
    // as both orders of a pair are handled.
    std::sort(p, p + 4, [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
    TextQuad q;
    const bool left_first = p[1].y > p[0].y;
    q[0] = left_first ? p[0] : p[1];
    q[3] = left_first ? p[1] : p[0];
    const bool right_first = p[3].y > p[2].y;
    q[1] = right_first ? p[2] : p[3];
    q[2] = right_first ? p[3] : p[2];
    short_side = std::min(rect.size.width, rect.size.height);
    return q;
}

// Mean probability inside the box.
float box_score(const cv::Mat& prob, const TextQuad& q) {
    const int w = prob.cols, h = prob.rows;
    float xmin = q[0].x, xmax = q[0].x, ymin = q[0].y, ymax = q[0].y;
    for (const auto& p : q) {
        xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
    }
    // A rectangle around a contour can reach past the map, so its bounds are clamped. x1 and y1
    // are inclusive, hence the + 1 in the sizes below.
    const int x0 = std::clamp(static_cast<int>(std::floor(xmin)), 0, w - 1);
    const int x1 = std::clamp(static_cast<int>(std::ceil(xmax)), 0, w - 1);
    const int y0 = std::clamp(static_cast<int>(std::floor(ymin)), 0, h - 1);
    const int y1 = std::clamp(static_cast<int>(std::ceil(ymax)), 0, h - 1);
    // The mask limits the mean to the quadrilateral; for a tilted line the bounding rectangle
    // would add background and pull the score down.
    cv::Mat mask = cv::Mat::zeros(y1 - y0 + 1, x1 - x0 + 1, CV_8UC1);
    std::vector<cv::Point> poly;
    for (const auto& p : q) poly.emplace_back(static_cast<int>(p.x) - x0, static_cast<int>(p.y) - y0);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(1));
    return static_cast<float>(cv::mean(prob(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1)), mask)[0]);
}

}  // namespace

// Sorts strictly first, because a 10 px tolerance inside the comparator would not be transitive
// (tops 0, 8 and 16) and std::sort needs a consistent order. The second pass then moves a box left
// past neighbours of nearly the same top: (300, 100) followed by (50, 104) is swapped.
void sort_reading_order(std::vector<TextQuad>& boxes) {
    std::sort(boxes.begin(), boxes.end(), [](const TextQuad& a, const TextQuad& b) {
        return a[0].y != b[0].y ? a[0].y < b[0].y : a[0].x < b[0].x;
    });
    for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
        for (std::size_t j = i + 1; j-- > 0;) {
            if (std::abs(boxes[j + 1][0].y - boxes[j][0].y) < 10 && boxes[j + 1][0].x < boxes[j][0].x)
                std::swap(boxes[j], boxes[j + 1]);
            else
                break;
        }
    }
}

TextDetector::TextDetector(const OnnxRuntime& runtime, const std::filesystem::path& model,
                           const OnnxSessionOptions& session, const TextDetectorOptions& options)
    : session_(runtime.open(model, session)), options_(options) {}

TextDetector::~TextDetector() = default;

void TextDetector::reclaim_memory() { std::vector<float>().swap(input_); }

std::vector<TextQuad> TextDetector::detect(const cv::Mat& bgr) {
    const int src_h = bgr.rows, src_w = bgr.cols;
    double ratio = 1.0;
    if (std::max(src_h, src_w) > options_.limit_side) ratio = double(options_.limit_side) / std::max(src_h, src_w);
    // Each side is rounded to a multiple of 32 on its own, so the two scales can differ: 1920x1080
    // with a limit of 1120 becomes 1120x640, giving sx = 1.714 and sy = 1.6875.
    const int rh = std::max(32, static_cast<int>(std::lround(src_h * ratio / 32.0)) * 32);
    const int rw = std::max(32, static_cast<int>(std::lround(src_w * ratio / 32.0)) * 32);

    cv::Mat resized;
    cv::resize(bgr, resized, cv::Size(rw, rh));
    const std::size_t plane = static_cast<std::size_t>(rh) * rw;
    input_.resize(plane * 3);
    const ChannelTable& values = input_values();
    for (int y = 0; y < rh; ++y) {
        const auto* row = resized.ptr<cv::Vec3b>(y);
        // The model takes planar input: a full plane per channel, one after the other, where the
        // image interleaves them.
        float* c0 = input_.data() + static_cast<std::size_t>(y) * rw;
        float* c1 = c0 + plane;
        float* c2 = c1 + plane;
        for (int x = 0; x < rw; ++x) {
            c0[x] = values[0][row[x][0]];
            c1[x] = values[1][row[x][1]];
            c2[x] = values[2][row[x][2]];
        }
    }
    OnnxValue out = session_->run(input_.data(), {1, 3, rh, rw});
    // The map is wrapped below with the input's dimensions, so another shape would be read out of
    // bounds.
    if (out.shape().size() != 4 || out.shape()[2] != rh || out.shape()[3] != rw)
        throw std::runtime_error("检测模型输出的尺寸不符");
    // prob borrows the memory of out without a copy, so out must outlive the last box_score()
    // call.
    cv::Mat prob(rh, rw, CV_32FC1, const_cast<float*>(out.data()));
    cv::Mat bitmap = prob > options_.thresh;

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    const int n = std::min<int>(static_cast<int>(contours.size()), options_.max_candidates);
    const float sx = float(src_w) / rw, sy = float(src_h) / rh;
    std::vector<TextQuad> boxes;
    for (int i = 0; i < n; ++i) {
        float short_side = 0;
        const cv::RotatedRect rect = cv::minAreaRect(contours[i]);
        const TextQuad q = mini_box(rect, short_side);
        if (short_side < 3) continue;
        if (box_score(prob, q) < options_.box_thresh) continue;
        // Growing a rectangle by a round offset d gives, as minimum-area rectangle, the rectangle
        // widened by d on every side.
        const float area = rect.size.area();
        // A 100x10 region has area 1000 and perimeter 220, so with a ratio of 1.6 d is 7.27 and
        // the box grows to about 114.5x24.5.
        const float perimeter = 2 * (rect.size.width + rect.size.height);
        const float d = area * options_.unclip_ratio / perimeter;
        const cv::RotatedRect grown(rect.center, cv::Size2f(rect.size.width + 2 * d, rect.size.height + 2 * d),
                                    rect.angle);
        // short_side is overwritten here and now measures the grown box, still in map pixels.
        TextQuad g = mini_box(grown, short_side);
        if (short_side < 5) continue;
        for (auto& p : g) {
            // Clamping to the full width and height lets a corner lie one past the last pixel, as
            // an exclusive bound.
            p.x = std::clamp(std::round(p.x * sx), 0.f, float(src_w));
            p.y = std::clamp(std::round(p.y * sy), 0.f, float(src_h));
        }
        if (cv::norm(g[0] - g[1]) <= 3 || cv::norm(g[0] - g[3]) <= 3) continue;
        boxes.push_back(g);
    }
    sort_reading_order(boxes);
    return boxes;
}

}  // namespace kv
