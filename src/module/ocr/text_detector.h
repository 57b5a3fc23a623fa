#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

namespace cv {
class Mat;
}

namespace kv {

class OnnxRuntime;
class OnnxSession;
struct OnnxSessionOptions;

using TextQuad = std::array<cv::Point2f, 4>;  // top-left, top-right, bottom-right, bottom-left

struct TextDetectorOptions {
    // The longer side is scaled down to this; a small limit loses thin strokes such as "一".
    int limit_side = 1120;
    float thresh = 0.3f;        // probability that marks a text pixel
    float box_thresh = 0.5f;    // mean probability a box needs to be kept
    float unclip_ratio = 1.6f;  // how far a shrunk text region is grown back
    int max_candidates = 1000;
};

// Finds text lines with the PP-OCRv4 detection model (a differentiable-binarisation map).
class TextDetector {
public:
    TextDetector(const OnnxRuntime& runtime, const std::filesystem::path& model, const OnnxSessionOptions& session,
                 const TextDetectorOptions& options = {});
    ~TextDetector();

    // Boxes of a BGR image in reading order (top to bottom, then left to right).
    std::vector<TextQuad> detect(const cv::Mat& bgr);
    void reclaim_memory();

private:
    std::unique_ptr<OnnxSession> session_;
    TextDetectorOptions options_;
    std::vector<float> input_;
};

// Reading order: by top edge, then left to right for boxes whose tops lie within 10 px.
void sort_reading_order(std::vector<TextQuad>& boxes);

}  // namespace kv
