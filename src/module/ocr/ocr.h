#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>

#include "module/ocr/ocr_engine.h"
#include "module/ocr/ocr_replacements.h"

namespace cv {
class Mat;
}

namespace kv {

namespace platform {
class Clock;
}

class OcrHost;
enum class OcrLogLevel;

// One line read off an image: corners top-left, top-right, bottom-right, bottom-left; text after
// the replacements; the engine's confidence.
struct OcrLine {
    std::array<cv::Point2f, 4> box;
    std::string text;
    double score = 0.0;
};

// Raised when the engine cannot be built.
class OcrInitError : public std::runtime_error {
public:
    OcrInitError() : std::runtime_error("初始化OCR失败") {}
};

// The OCR service: picks the back end from `ocr_gpu_acceleration` and what the machine offers,
// builds the engine on first use, falls back to a surer back end when one is slow or fails, and
// corrects known misreadings. Used by one thread at a time. Images are 8-bit BGR (or BGRA, grey)
// matrices as OpenCV holds them, or file paths.
class OCR {
public:
    static constexpr double OCR_SLOW_THRESHOLD = 5.0;
    static constexpr int OCR_PERIODIC_FULL_GC_INTERVAL = 20;
    static constexpr double LOW_MEMORY_GIB = 1.0;

    OCR(OcrHost& host, platform::Clock& clock, OcrReplacements replacements);
    ~OCR();
    OCR(const OCR&) = delete;
    OCR& operator=(const OCR&) = delete;

    // Lines in the engine's order; no value when nothing was found or the run failed.
    std::optional<std::vector<OcrLine>> recognize_multi_lines(const cv::Mat& image);
    std::optional<std::vector<OcrLine>> recognize_multi_lines(const std::filesystem::path& image);
    // Text and score of the first line whose text equals no blacklist entry.
    std::optional<std::pair<std::string, double>> recognize_single_line(
        const cv::Mat& image, const std::optional<std::vector<std::string>>& blacklist = std::nullopt);

    // Engine result after replacements; no value when there is none or the run failed. Throws
    // OcrInitError only when the engine cannot be built.
    OcrEngineResult run(const cv::Mat& image, int max_retries = 3);
    OcrEngineResult run(const std::filesystem::path& image, int max_retries = 3);

    // Builds the engine when there is none; throws OcrInitError on failure. A failed build is
    // logged once and not tried again with the same choice (a broken model stays broken).
    void instance_ocr(const std::string& log_level = "error", bool force_cpu = false, bool force_onnx = false);
    // Releases the engine and reports the counters.
    void exit_ocr();
    OcrEngineResult replace_strings(OcrEngineResult result) const;

    bool has_engine() const { return engine_ != nullptr; }
    bool dml_in_use() const { return dml_in_use_; }
    bool openvino_in_use() const { return openvino_in_use_; }
    bool cpu_fallback_done() const { return cpu_fallback_done_; }
    bool openvino_fallback_done() const { return openvino_fallback_done_; }
    const std::string& selected_mode() const { return selected_mode_; }
    const std::string& resolved_mode() const { return resolved_mode_; }
    double ocr_time() const { return ocr_time_; }
    long long ocr_count() const { return ocr_count_; }

private:
    struct Backend;
    Backend resolve_backend(const std::string& mode);
    std::string read_mode();
    void disable_gpu_acceleration();
    void periodic_reclaim();
    void check_memory();
    OcrEngineResult finish(OcrEngineResult result);
    void say(OcrLogLevel level, const std::string& message) const;

    OcrHost& host_;
    platform::Clock& clock_;
    OcrReplacements replacements_;
    std::unique_ptr<OcrEngine> engine_;
    bool dml_in_use_ = false;
    bool cpu_fallback_done_ = false;
    bool openvino_in_use_ = false;
    bool openvino_fallback_done_ = false;
    std::string selected_mode_;
    std::string resolved_mode_;
    double ocr_time_ = 0.0;
    long long ocr_count_ = 0;
    // (force_cpu, force_onnx) choices whose build failed.
    std::vector<std::pair<bool, bool>> failed_builds_;
};

// The process's OCR service, made on first use with the replacement file of the run folder
// (a missing or malformed file is an error). No engine is built then.
OCR& ocr();

}  // namespace kv
