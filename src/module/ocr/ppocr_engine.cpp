#include "module/ocr/ppocr_engine.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "module/ocr/onnx_runtime.h"

namespace kv {

namespace {

int default_threads() {
    const unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hw, 1u, 4u));
}

}  // namespace

PpOcrEngine::PpOcrEngine(const OcrEngineSettings& settings, const PpOcrPaths& paths, const PpOcrOptions& options)
    : settings_(settings), options_(options) {
    if (settings.backend == OcrBackend::OpenVino)
        throw std::runtime_error("此版本不含 OpenVINO 引擎");
    if (settings.backend == OcrBackend::OnnxDirectML || settings.use_dml)
        throw std::runtime_error("此版本的 ONNX Runtime 不支持 DirectML");
    auto runtime = OnnxRuntime::load(paths.library);
    const int threads = settings.threads > 0 ? settings.threads : default_threads();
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

cv::Mat PpOcrEngine::crop_box(const cv::Mat& bgr, const TextQuad& box) {
    const float w = static_cast<float>(std::max(cv::norm(box[0] - box[1]), cv::norm(box[2] - box[3])));
    const float h = static_cast<float>(std::max(cv::norm(box[0] - box[3]), cv::norm(box[1] - box[2])));
    const int cw = std::max(1, static_cast<int>(w)), ch = std::max(1, static_cast<int>(h));
    const cv::Point2f dst[4] = {{0, 0}, {float(cw), 0}, {float(cw), float(ch)}, {0, float(ch)}};
    const cv::Mat m = cv::getPerspectiveTransform(box.data(), dst);
    cv::Mat out;
    cv::warpPerspective(bgr, out, m, cv::Size(cw, ch), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    if (out.rows >= out.cols * 1.5) {
        cv::Mat turned;
        cv::rotate(out, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        return turned;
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
    std::vector<cv::Mat> lines;
    if (bgr.rows < settings_.min_height) {
        // A low image is taken to be one line: the whole image is the box. One much wider than
        // high can hold several labels side by side, which read as one line give garbage or
        // nothing: detection decides, and texts far apart are read one by one. So does one high
        // enough for two stacked lines, which read as one give the upper line mangled and lose
        // the lower.
        if (bgr.cols > kWideLowRatio * bgr.rows || bgr.rows >= kTwoLineRows) boxes = detect_low(bgr);
        if (boxes.empty() || forms_one_line(boxes)) {
            const float w = float(bgr.cols), h = float(bgr.rows);
            boxes.assign(1, {cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h), cv::Point2f(0, h)});
            lines.push_back(bgr(text_columns(bgr)));
        }
    } else {
        boxes = detector_->detect(bgr);
    }
    if (lines.empty()) {
        lines.reserve(boxes.size());
        for (const auto& box : boxes) lines.push_back(crop_box(bgr, box));
    }
    if (boxes.empty()) return std::nullopt;

    const auto texts = recognizer_->recognize(lines);
    std::vector<OcrEntry> out;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (texts[i].text.empty() || texts[i].score < options_.min_text_score) continue;
        out.push_back(OcrEntry{boxes[i], texts[i].text, texts[i].score});
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace kv
