#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

namespace cv {
class Mat;
}

namespace kv {

// One line found by an engine: corners top-left, top-right, bottom-right, bottom-left in pixels
// of the image that was read, the text and the engine's confidence (0 to 1).
struct OcrEntry {
    std::array<cv::Point2f, 4> box;
    std::string txt;
    double score = 0.0;
};

// Lines in the engine's order; no value when the engine found no text.
using OcrEngineResult = std::optional<std::vector<OcrEntry>>;

enum class OcrBackend { OnnxDirectML, OnnxCpu, OpenVino };

// What an engine is built with.
struct OcrEngineSettings {
    OcrBackend backend = OcrBackend::OnnxCpu;
    bool use_dml = false;
    bool use_cls = false;              // no text-direction classifier
    int min_height = 155;              // lower images skip detection and are read as one line
    std::string log_level = "error";
    bool det_on_onnx = false;          // ARM: an OpenVINO engine runs detection on ONNX Runtime
    int threads = 0;                   // 0: the engine's default
};

// A recognition whose output could not be decoded into text; a retry may succeed.
class OcrDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A built OCR engine. Not thread-safe: one caller at a time.
class OcrEngine {
public:
    virtual ~OcrEngine() = default;
    // Reads a BGR, BGRA or grey image. Throws on failure.
    virtual OcrEngineResult run(const cv::Mat& image) = 0;
    // Drops cached working buffers and hands freed memory back to the system.
    virtual void reclaim_memory() {}
};

}  // namespace kv
