/*
 * Runs an ONNX detector on an RGB capture and turns its output rows into named boxes in capture
 * pixels. detect() validates the target, fetches the session from the per-path cache, settles the
 * input size, letterboxes the image, runs the model, then filters and sorts the rows. The ratio
 * letterbox() reports is what later scales the boxes back, so both must come from the same call.
 * The mutex guards just the model cache; inference runs outside it.
 */
#include "module/automation/yolo_detector.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/logger/logger.h"
#include "module/ocr/onnx_runtime.h"

namespace kv {

namespace {

int whole_number(const nlohmann::json& v) {
    if (!v.is_number()) throw std::runtime_error("input_size 必须是整数");
    return static_cast<int>(v.get<double>());
}

// An empty result means no class filter: a missing or null target_class, and an empty list, let
// every named class through. A list entry that is not a string makes get throw.
std::vector<std::string> wanted_classes(const nlohmann::json& target) {
    std::vector<std::string> out;
    auto it = target.find("target_class");
    if (it == target.end() || it->is_null()) return out;
    if (it->is_string()) return {it->get<std::string>()};
    for (const auto& v : *it) out.push_back(v.get<std::string>());
    return out;
}

}  // namespace

// The library path is just stored; the runtime is loaded when a model is first needed.
YoloDetector::YoloDetector(Logger& logger, std::filesystem::path onnx_library)
    : logger_(logger), library_(std::move(onnx_library)) {}

// Defined here because the header only forward-declares OnnxSession, and destroying the unique_ptr
// values needs the complete type.
YoloDetector::~YoloDetector() = default;

std::size_t YoloDetector::loaded_models() const {
    std::lock_guard lock(mutex_);
    return models_.size();
}

// The lock is held through loading, so two threads asking for the same path cannot load it twice,
// though other lookups wait meanwhile. A failed load throws before emplace, so the next call tries
// again. The returned reference outlives the lock because entries are never erased and the
// sessions sit behind pointers.
const OnnxSession& YoloDetector::model(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = models_.find(path);
    if (it != models_.end()) return *it->second;
    auto session = OnnxRuntime::load(library_)->open(path);
    return *models_.emplace(path, std::move(session)).first->second;
}

cv::Size YoloDetector::resolve_input_size(const nlohmann::json& target, const std::vector<std::int64_t>& model_dims,
                                          Logger& logger) {
    std::optional<cv::Size> requested;
    if (auto it = target.find("input_size"); it != target.end() && !it->is_null()) {
        if (it->is_array()) {
            if (it->size() != 2) throw std::runtime_error("input_size 列表或元组必须包含两个值");
            requested = cv::Size(whole_number((*it)[0]), whole_number((*it)[1]));
        } else {
            const int n = whole_number(*it);
            requested = cv::Size(n, n);
        }
        // Checked even when the model's fixed size will override the request.
        if (requested->width <= 0 || requested->height <= 0) throw std::runtime_error("input_size 必须大于 0");
    }
    // Dimensions are in batch, channel, height, width order: {1, 3, 480, 640} gives a Size of 640
    // x 480. A free dimension (-1) fails the test and leaves the choice to the request.
    if (model_dims.size() >= 4 && model_dims[2] > 0 && model_dims[3] > 0) {
        const cv::Size fixed(static_cast<int>(model_dims[3]), static_cast<int>(model_dims[2]));
        if (requested && *requested != fixed)
            logger.warning(fmt::format("YOLO input_size={}x{} 与模型输入尺寸 {}x{} 不一致，已自动使用模型输入尺寸",
                                       requested->width, requested->height, fixed.width, fixed.height));
        return fixed;
    }
    return requested.value_or(cv::Size(kDefaultInputSize, kDefaultInputSize));
}

cv::Mat YoloDetector::letterbox(const cv::Mat& image, cv::Size input, double& ratio) {
    // The smaller ratio makes the whole image fit: 1280 x 720 into 640 x 640 gives min(0.5, 0.89)
    // = 0.5, a 640 x 360 picture with 280 padded rows below.
    ratio = std::min(static_cast<double>(input.width) / image.cols, static_cast<double>(input.height) / image.rows);
    const cv::Size resized_size(static_cast<int>(image.cols * ratio), static_cast<int>(image.rows * ratio));
    cv::Mat canvas(input, image.type(), cv::Scalar::all(kPadValue));
    // Truncation can bring a very thin image to zero on one side, which cv::resize rejects; the
    // canvas then stays pure padding.
    if (resized_size.width > 0 && resized_size.height > 0) {
        cv::Mat resized;
        cv::resize(image, resized, resized_size, 0, 0, cv::INTER_LINEAR);
        resized.copyTo(canvas(cv::Rect(cv::Point(0, 0), resized_size)));
    }
    return canvas;
}

std::vector<Detection> YoloDetector::detect(const cv::Mat& rgb, const nlohmann::json& target, double threshold) {
    if (!target.is_object()) throw std::runtime_error("YOLO 目标必须是映射");
    auto path_it = target.find("model_path");
    if (path_it == target.end() || !path_it->is_string()) throw std::runtime_error("YOLO 目标缺少 model_path");
    auto names_it = target.find("names");
    if (names_it == target.end() || !names_it->is_array()) throw std::runtime_error("YOLO 目标缺少 names");
    const auto names = names_it->get<std::vector<std::string>>();
    const auto wanted = wanted_classes(target);
    if (rgb.empty() || rgb.type() != CV_8UC3) throw std::runtime_error("截图不是三通道彩色图像");

    const OnnxSession& session = model(path_it->get<std::string>());
    const cv::Size input = resolve_input_size(target, session.input_info(0).dims, logger_);
    double r = 1;
    const cv::Mat canvas = letterbox(rgb, input, r);

    // Channel-first float planes, 0 to 1, red first (the capture already is).
    std::vector<float> tensor(static_cast<std::size_t>(3) * input.width * input.height);
    // These Mats are headers over the tensor's memory. As their size and type already match,
    // cv::split writes straight into the tensor without reallocating.
    std::vector<cv::Mat> planes;
    for (int c = 0; c < 3; ++c)
        planes.emplace_back(input.height, input.width, CV_32F,
                            tensor.data() + static_cast<std::size_t>(c) * input.width * input.height);
    cv::Mat scaled;
    canvas.convertTo(scaled, CV_32FC3, 1.0 / 255.0);
    cv::split(scaled, planes);

    const OnnxValue out = session.run(tensor.data(), {1, 3, input.height, input.width});
    const auto& shape = out.shape();
    // Columns 4 and 5 are read below, so narrower rows would be read out of bounds; wider ones
    // work since rows advance by cols.
    if (shape.size() != 3 || shape[2] < 6)
        throw std::runtime_error(fmt::format("YOLO 输出形状不符：需要 [1, N, 6]，实际维数 {}", shape.size()));
    const auto rows = static_cast<std::size_t>(shape[1]);
    const auto cols = static_cast<std::size_t>(shape[2]);
    const float* data = out.data();

    std::vector<Detection> found;
    for (std::size_t i = 0; i < rows; ++i) {
        const float* row = data + i * cols;
        const double score = row[4];
        // Written as a negation so that a NaN score is dropped too.
        if (!(score >= threshold)) continue;
        const auto id = static_cast<long long>(row[5]);
        if (id < 0 || static_cast<std::size_t>(id) >= names.size()) continue;
        const std::string& name = names[static_cast<std::size_t>(id)];
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) continue;
        // Dividing by r suffices, with no offset, because the picture sits at the canvas origin:
        // at r = 0.5, x 100 becomes 200. Boxes are not clamped to the image.
        found.push_back(Detection{name, score, row[0] / r, row[1] / r, row[2] / r, row[3] / r});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Detection& a, const Detection& b) { return a.score > b.score; });
    return found;
}

}  // namespace kv
