#pragma once

#include <filesystem>
#include <memory>

#include "module/ocr/ocr_engine.h"
#include "module/ocr/text_detector.h"
#include "module/ocr/text_recognizer.h"

namespace kv {

struct PpOcrPaths {
    std::filesystem::path library = "./libonnxruntime.so.1";
    std::filesystem::path model_dir = "./assets/model/ocr";
};

struct PpOcrOptions {
    TextDetectorOptions detector;
    TextRecognizerOptions recognizer;
    double min_text_score = 0.5;  // lines read with less confidence are dropped
    // The lines of one image are read at once, one per thread of the OCR thread setting; off,
    // they are read one batch after another, each batch on all threads.
    bool concurrent_lines = true;
};

// PP-OCRv4 mobile detection and recognition for Chinese on ONNX Runtime (CPU).
class PpOcrEngine final : public OcrEngine {
public:
    // Throws std::runtime_error when the library or a model cannot be loaded, or when the settings
    // ask for a back end this build does not have.
    explicit PpOcrEngine(const OcrEngineSettings& settings, const PpOcrPaths& paths = {},
                         const PpOcrOptions& options = {});
    ~PpOcrEngine() override;

    OcrEngineResult run(const cv::Mat& image) override;
    void reclaim_memory() override;

    // Rectified crop of a box (rotated upright when it is much taller than wide).
    static cv::Mat crop_box(const cv::Mat& bgr, const TextQuad& box);

    // A low image wider than this many times its height goes through detection.
    static constexpr int kWideLowRatio = 8;
    // A low image at least this high can hold two lines one above the other (an entry's title
    // and the value below it): it goes through detection too.
    static constexpr int kTwoLineRows = 90;
    // Boxes side by side belong to one line while the gap between them is at most this many
    // times their height.
    static constexpr float kLineGapHeights = 2.f;
    // Whether the boxes are one line of text: rows overlapping, gaps within the bound.
    static bool forms_one_line(const std::vector<TextQuad>& boxes);
    // A column whose grey values span less than this is blank.
    static constexpr int kBlankColumnRange = 32;
    // The part of a one-line image the recognizer reads: blank columns at the sides cut off,
    // a quarter of the height kept beside the text.
    static cv::Rect text_columns(const cv::Mat& bgr);

private:
    std::vector<TextQuad> detect_low(const cv::Mat& bgr);

    OcrEngineSettings settings_;
    PpOcrOptions options_;
    std::unique_ptr<TextDetector> detector_;
    std::unique_ptr<TextRecognizer> recognizer_;
};

}  // namespace kv
