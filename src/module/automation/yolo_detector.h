#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <opencv2/core.hpp>

namespace kv {

class Logger;
class OnnxSession;

// One detection in capture-image pixels.
struct Detection {
    std::string class_name;
    double score = 0;
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
};

// Small YOLO-family detection models (ONNX, CPU) run on a capture. A target is a mapping:
// "model_path", "names" (class names by id), optional "target_class" (a name or a list) and
// optional "input_size" (n or [width, height], used when the model's own size is free). The
// model delivers final rows (x1, y1, x2, y2, score, class id) in input pixels; no overlap
// suppression is applied here. Models load once per path; the cache stands concurrent use.
class YoloDetector {
public:
    static constexpr int kDefaultInputSize = 640;
    static constexpr int kPadValue = 114;

    explicit YoloDetector(Logger& logger, std::filesystem::path onnx_library = "./libonnxruntime.so.1");
    ~YoloDetector();
    YoloDetector(const YoloDetector&) = delete;
    YoloDetector& operator=(const YoloDetector&) = delete;

    // Detections with score >= threshold of the wanted classes, most confident first (equal
    // scores keep the model's order). Throws on a bad target, a model that cannot be loaded or
    // a failed run.
    std::vector<Detection> detect(const cv::Mat& rgb, const nlohmann::json& target, double threshold);

    // The size (width, height) the model runs at: its own fixed size, else the requested one,
    // else 640 x 640. `model_dims` is the model's first input shape (-1 for a free dimension).
    static cv::Size resolve_input_size(const nlohmann::json& target, const std::vector<std::int64_t>& model_dims,
                                       Logger& logger);
    // The capture resized by r = min(W / w, H / h) into the top-left corner of a W x H canvas of
    // 114; same channel order as the input.
    static cv::Mat letterbox(const cv::Mat& image, cv::Size input, double& ratio);

    std::size_t loaded_models() const;

private:
    const OnnxSession& model(const std::string& path);

    Logger& logger_;
    std::filesystem::path library_;
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<OnnxSession>> models_;
};

}  // namespace kv
