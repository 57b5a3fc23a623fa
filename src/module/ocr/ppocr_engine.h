#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
    // Upright boxes of a full image take in a thin stroke the reduced detection lost at the
    // start of a line (take_leading_ink).
    bool leading_strokes = true;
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

    // Threads the engine runs for the thread setting `setting` (0: up to 4) in a process that may
    // run on `usable_cpus` CPUs: never more than those, as threads sharing a CPU only wait for
    // one another (4 on 2 CPUs read a screen slower than 1).
    static int worker_count(int setting, int usable_cpus);
    // CPUs the calling thread may run on (its affinity, as `taskset` sets it), at least 1.
    static int usable_cpus();

    // Rectified crop of a box (rotated upright when it is much taller than wide).
    static cv::Mat crop_box(const cv::Mat& bgr, const TextQuad& box);
    // Size of crop_box's image for the box, known without cropping.
    static cv::Size crop_size(const TextQuad& box);

    // A low image wider than this many times its height goes through detection.
    static constexpr int kWideLowRatio = 8;
    // A low image at least this high can hold two lines one above the other (an entry's title
    // and the value below it), or a label small against it (a button's with the button around
    // it, which read at the model's height merges two characters into one): it goes through
    // detection too.
    static constexpr int kRoomyRows = 64;
    // Boxes side by side belong to one line while the gap between them is at most this many
    // times their height.
    static constexpr float kLineGapHeights = 2.f;
    // Whether the boxes are one line of text: rows overlapping, gaps within the bound.
    static bool forms_one_line(const std::vector<TextQuad>& boxes);
    // Texts opening with a bracket just right of another on the same row (within the gap of
    // forms_one_line), with that other: the detector splits "拟造花萼  （金）" at the wide gap the
    // full-width bracket's blank half adds to the spaces. Each join lists the entries left to
    // right and the box around them all, which is read again as one line.
    struct BracketJoin {
        std::vector<std::size_t> parts;
        TextQuad box;
    };
    static std::vector<BracketJoin> join_bracketed(const std::vector<OcrEntry>& entries);
    // A bracket beside Chinese text is the full-width one, with no space beside it: the model
    // reads the blank half of "（" as a space and the ink as "(".
    static std::string full_width_brackets(const std::string& text);
    // A column whose grey values span less than this is blank.
    static constexpr int kBlankColumnRange = 32;
    // Grows level boxes to the left over ink within 1.25 box heights of their left side when a
    // blank gap of half that height (or the image's edge) follows it, or a blank gap and then
    // something as tall as the line (an icon, a badge), and no other box stands in the way:
    // detection on a reduced image loses a thin stroke at the start of a line (the "一" of
    // "一键领取").
    static void take_leading_ink(const cv::Mat& grey, std::vector<TextQuad>& boxes);
    // The part of a one-line image the recognizer reads: blank columns at the sides cut off,
    // a quarter of the height kept beside the text.
    static cv::Rect text_columns(const cv::Mat& bgr);
    // The rectangle the boxes span together, within an image of the size (all of it when they
    // span nothing there).
    // The span of a line found by detection in a low image, grown over ink that continues the
    // text on either side.
    static cv::Rect text_run(const cv::Mat& bgr, const cv::Rect& span);
    static cv::Rect span_of(const std::vector<TextQuad>& boxes, const cv::Size& image);

    // Moves the left side of level boxes past marks before their text: ink apart from the text
    // by more than its letter spacing that is no stroke of text (as high as the text or higher,
    // a dot, or a filled shape: an icon, a badge, a bullet); a box the mark tilted becomes
    // upright. A box that is mostly such a mark, just left of a text on its row, goes.
    // `image`: 8-bit grey or BGR.
    static void drop_leading_marks(const cv::Mat& image, std::vector<TextQuad>& boxes);

    // Whether the ink in the area is one long thin line across, at least three times as wide as
    // high.
    static bool horizontal_stroke(const cv::Mat& grey, const cv::Rect& area);

private:
    std::vector<TextQuad> detect_low(const cv::Mat& bgr);
    // take_leading_ink, keeping a box's growth over a long thin line across ("一"), or where
    // detection at full resolution of the line's start finds the line going on over it.
    void take_confirmed_leading_ink(const cv::Mat& bgr, const cv::Mat& grey, std::vector<TextQuad>& boxes);
    void read_joined(const cv::Mat& bgr, std::vector<OcrEntry>& entries);

    OcrEngineSettings settings_;
    PpOcrOptions options_;
    std::unique_ptr<TextDetector> detector_;
    std::unique_ptr<TextRecognizer> recognizer_;
};

}  // namespace kv
