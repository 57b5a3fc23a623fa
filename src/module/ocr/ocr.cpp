/*
 * Recognises text in images with an engine that is built on first need and swapped for another
 * back end when it is slow, fails or leaves too little memory. The recognize methods call run,
 * which gets the engine from instance_ocr, times it and corrects the texts through
 * replace_strings. A swap is always exit_ocr followed by instance_ocr with a force flag, because
 * instance_ocr returns at once while an engine exists. The two fallback flags set by such a
 * rebuild are not cleared again, so each kind of forced fallback is started at most once per
 * object.
 */
#include "module/ocr/ocr.h"

#include <algorithm>

#include <fmt/format.h>


#include <nlohmann/json.hpp>

#include "module/ocr/ocr_host.h"
#include "module/ocr/onnx_runtime.h"
#include "platform/clock.h"
#include "utils/image_codec.h"

namespace kv {

namespace {

constexpr double kGiB = 1073741824.0;

// Accepts either the type or the name in the message, so an error of another type that carries
// this text is retried too.
bool is_decode_error(const std::exception& e) {
    return dynamic_cast<const OcrDecodeError*>(&e) != nullptr ||
           std::string(e.what()).find("UnicodeDecodeError") != std::string::npos;
}

bool is_onnx_error(const std::exception& e) {
    return dynamic_cast<const OnnxError*>(&e) != nullptr ||
           std::string(e.what()).find("ONNXRuntimeError") != std::string::npos;
}

// Two items a and b give ['a', 'b'], and an empty list gives []. Quotes inside an item are not
// escaped, so the text is for the log only.
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
    return out + "]";
}

}  // namespace

// The back end to build, with the mode name that is in effect after any fallback.
struct OCR::Backend {
    OcrBackend backend = OcrBackend::OnnxCpu;
    std::string mode;
};

// Host and clock are held by reference and must outlive this object. No engine is built here.
OCR::OCR(OcrHost& host, platform::Clock& clock, OcrReplacements replacements)
    : host_(host), clock_(clock), replacements_(std::move(replacements)) {}

OCR::~OCR() {
    if (engine_) engine_.reset();
}

void OCR::say(OcrLogLevel level, const std::string& message) const { host_.log(level, message); }

std::string OCR::read_mode() {
    nlohmann::json raw;
    try {
        raw = host_.setting("ocr_gpu_acceleration", "auto");
    } catch (const std::exception& e) {
        say(OcrLogLevel::Warning, fmt::format("获取配置失败：{}，将使用默认设置", e.what()));
        return "auto";
    }
    // A boolean setting is accepted as well: true means auto and false means cpu. An unknown
    // string or another type ends up as auto.
    if (raw.is_boolean()) return raw.get<bool>() ? "auto" : "cpu";
    if (raw.is_string()) {
        const std::string s = raw.get<std::string>();
        for (const char* known : {"auto", "gpu", "onnx_dml", "cpu", "openvino_cpu", "onnx_cpu"})
            if (s == known) return s;
    }
    return "auto";
}

OCR::Backend OCR::resolve_backend(const std::string& mode) {
    const bool dml = host_.directml_supported();
    // A lambda, so OpenVINO is looked for only on the paths that need a CPU engine.
    auto cpu_engine = [&]() { return host_.openvino_available() ? OcrBackend::OpenVino : OcrBackend::OnnxCpu; };
    if (mode == "auto") return {dml ? OcrBackend::OnnxDirectML : cpu_engine(), mode};
    if (mode == "gpu" || mode == "onnx_dml") {
        if (dml) return {OcrBackend::OnnxDirectML, mode};
        say(OcrLogLevel::Warning, "当前环境不支持 ONNXRuntime(DirectML)，已回退到 CPU 模式");
        // The two modes fall back differently: gpu takes the best CPU engine, which may be
        // OpenVINO, while onnx_dml stays with ONNX Runtime.
        return mode == "gpu" ? Backend{cpu_engine(), "cpu"} : Backend{OcrBackend::OnnxCpu, "onnx_cpu"};
    }
    if (mode == "openvino_cpu") {
        if (host_.openvino_available()) return {OcrBackend::OpenVino, mode};
        say(OcrLogLevel::Warning, "未检测到 OpenVINO，已回退到 ONNXRuntime(CPU)");
        return {OcrBackend::OnnxCpu, "onnx_cpu"};
    }
    if (mode == "cpu") return {cpu_engine(), mode};
    return {OcrBackend::OnnxCpu, "onnx_cpu"};
}

void OCR::instance_ocr(const std::string& log_level, bool force_cpu, bool force_onnx) {
    // An existing engine is kept even if the force flags ask for another one; callers that want a
    // change call exit_ocr first.
    if (engine_) return;
    const std::pair<bool, bool> choice{force_cpu, force_onnx};
    // A choice that failed before throws again at once, without a new build or log line. Other
    // flag combinations can still be tried.
    if (std::find(failed_builds_.begin(), failed_builds_.end(), choice) != failed_builds_.end()) throw OcrInitError();
    try {
        say(OcrLogLevel::Debug, "开始初始化OCR...");
        const double start = clock_.monotonic();
        selected_mode_ = read_mode();
        // force_onnx outranks force_cpu, and both outrank the setting. force_cpu alone may still
        // select OpenVINO.
        const std::string mode = force_onnx ? "onnx_cpu" : force_cpu ? "cpu" : selected_mode_;
        Backend chosen = resolve_backend(mode);
        if (force_cpu) {
            // Set before the build, so the fallback counts as used even if the build fails.
            cpu_fallback_done_ = true;
            say(OcrLogLevel::Warning, "强制使用 CPU 模式初始化 OCR");
        }
        if (force_onnx) {
            openvino_fallback_done_ = true;
            say(OcrLogLevel::Warning, "强制使用 ONNXRuntime(CPU) 初始化 OCR");
        }
        resolved_mode_ = chosen.mode;
        const bool dml = chosen.backend == OcrBackend::OnnxDirectML;
        say(OcrLogLevel::Debug, fmt::format("OCR 模式：配置={}，生效={}", selected_mode_, resolved_mode_));
        say(OcrLogLevel::Debug, fmt::format("DML 支持：{}", dml ? "启用" : "禁用"));

        OcrEngineSettings settings;
        settings.backend = chosen.backend;
        settings.use_dml = dml;
        settings.log_level = log_level;
        // Applies only to OpenVINO on ARM; the fallback below clears it again together with the
        // back end.
        settings.det_on_onnx = chosen.backend == OcrBackend::OpenVino && host_.is_arm();
        std::unique_ptr<OcrEngine> built;
        if (chosen.backend == OcrBackend::OpenVino) {
            try {
                built = host_.build_engine(settings);
            } catch (const std::exception& e) {
                say(OcrLogLevel::Debug, fmt::format("使用引擎 OpenVINO 初始化 OCR 失败: {}", e.what()));
                say(OcrLogLevel::Debug, "尝试回退到 ONNXRuntime 并重新初始化 OCR");
                // Only the settings change here. built is still null, so the common build call
                // below makes the second attempt, and a failure there reaches the outer handler.
                resolved_mode_ = "onnx_cpu";
                settings.backend = OcrBackend::OnnxCpu;
                settings.det_on_onnx = false;
            }
        }
        if (!built) built = host_.build_engine(settings);
        engine_ = std::move(built);
        dml_in_use_ = dml;
        // Read from settings, not from chosen, because the fallback above may have replaced
        // OpenVINO.
        openvino_in_use_ = settings.backend == OcrBackend::OpenVino;
        say(OcrLogLevel::Debug, "初始化OCR完成");
        say(OcrLogLevel::Debug, fmt::format("OCR初始化耗时: {:.2f} 秒", clock_.monotonic() - start));
    } catch (const std::exception& e) {
        engine_.reset();
        // Records the flags, not the mode, so a later change of the setting does not make this
        // choice buildable again.
        failed_builds_.push_back(choice);
        say(OcrLogLevel::Error, fmt::format("初始化OCR失败：{}", e.what()));
        throw OcrInitError();
    }
    // Kept apart from the build: a failed rebuild for low memory must not read as a failed build.
    if (openvino_in_use_) check_memory();
}

void OCR::exit_ocr() {
    if (!engine_) return;
    try {
        engine_->reclaim_memory();
        engine_.reset();
        say(OcrLogLevel::Debug, "OCR资源已释放");
    } catch (const std::exception& e) {
        // The engine is dropped even when reclaiming its memory throws, so a rebuild can always
        // follow.
        engine_.reset();
        say(OcrLogLevel::Error, fmt::format("清理OCR资源失败：{}", e.what()));
    }
    dml_in_use_ = false;
    openvino_in_use_ = false;
    // Guards the division and starts new counters for the next engine. With 4 runs in 3.0 seconds
    // the log shows 0.75.
    if (ocr_count_ > 0) {
        say(OcrLogLevel::Debug,
            fmt::format("共执行 {} 次 OCR，平均用时 {:.2f} 秒", ocr_count_, ocr_time_ / double(ocr_count_)));
        ocr_count_ = 0;
        ocr_time_ = 0.0;
    }
}

// Changes the stored setting only and leaves the engine to the caller. Just auto or true is
// overwritten with cpu; an explicit choice such as gpu is kept, so a later process will try it
// again.
void OCR::disable_gpu_acceleration() {
    nlohmann::json raw;
    try {
        raw = host_.setting("ocr_gpu_acceleration", "auto");
    } catch (const std::exception& e) {
        say(OcrLogLevel::Warning, fmt::format("获取配置失败：{}，将使用默认设置", e.what()));
        say(OcrLogLevel::Info, "已降级到 CPU 模式");
        return;
    }
    if ((raw.is_string() && raw.get<std::string>() == "auto") || (raw.is_boolean() && raw.get<bool>())) {
        try {
            host_.set_setting("ocr_gpu_acceleration", "cpu");
        } catch (const std::exception& e) {
            say(OcrLogLevel::Warning, fmt::format("保存配置失败：{}", e.what()));
        }
        say(OcrLogLevel::Info, "已自动切换 OCR 加速模式为 CPU");
    } else {
        say(OcrLogLevel::Info, "已降级到 CPU 模式");
    }
}

void OCR::periodic_reclaim() {
    // Fires at 20, 40 and so on. The test for a count above zero is needed because 0 % 20 is also
    // 0, and the count is 0 right after a rebuild.
    if (engine_ && ocr_count_ > 0 && ocr_count_ % OCR_PERIODIC_FULL_GC_INTERVAL == 0) engine_->reclaim_memory();
}

void OCR::check_memory() {
    // Only OpenVINO is given up for low memory, and only once. This also ends the recursion:
    // instance_ocr calls this method, which calls instance_ocr with force_onnx, and that build
    // does not use OpenVINO.
    if (!openvino_in_use_ || openvino_fallback_done_) return;
    std::uint64_t available = 0;
    try {
        available = host_.available_memory();
    } catch (const std::exception& e) {
        say(OcrLogLevel::Warning, fmt::format("检查内存失败：{}", e.what()));
        return;
    }
    // With 536870912 bytes free, the log shows 0.50 GB, which is below the limit of 1.0. Exactly 1
    // GiB is still enough.
    if (double(available) >= LOW_MEMORY_GIB * kGiB) return;
    say(OcrLogLevel::Warning, fmt::format("可用物理内存不足：{:.2f} GB < {} GB", double(available) / kGiB, LOW_MEMORY_GIB));
    say(OcrLogLevel::Warning, "可用内存不足，正在从 OpenVINO 降级到 ONNXRuntime(CPU)...");
    exit_ocr();
    instance_ocr("error", false, true);
    say(OcrLogLevel::Info, "已因内存不足切换到 ONNXRuntime(CPU) 模式");
}

OcrEngineResult OCR::finish(OcrEngineResult result) {
    result = replace_strings(std::move(result));
    periodic_reclaim();
    return result;
}

OcrEngineResult OCR::run(const std::filesystem::path& image, int max_retries) {
    // Comes before the file is read, so a failed build throws whether or not the image can be
    // opened.
    instance_ocr();
    const auto absolute = std::filesystem::absolute(image);
    cv::Mat pixels = ImageCodec::read(absolute);
    if (pixels.empty()) {
        say(OcrLogLevel::Error, fmt::format("OCR识别失败：无法打开图片 {}", absolute.string()));
        return std::nullopt;
    }
    return run(pixels, max_retries);
}

OcrEngineResult OCR::run(const cv::Mat& image, int max_retries) {
    // Outside the try block on purpose of the contract: a failed first build reaches the caller as
    // OcrInitError, while a failed rebuild during a fallback is caught below and gives no value.
    instance_ocr();
    std::string last_error;
    // Only decode errors go round again; a result or another error ends the call within the
    // attempt. A max_retries below 1 skips the loop entirely.
    for (int attempt = 1; attempt <= max_retries; ++attempt) {
        try {
            const double start = clock_.monotonic();
            OcrEngineResult result = engine_->run(image);
            const double elapsed = clock_.monotonic() - start;
            ocr_time_ += elapsed;
            ++ocr_count_;
            // A DirectML run of 6.2 seconds exceeds the limit of 5.0 and triggers the switch. The
            // slow run has already been counted, so it is part of the average that exit_ocr logs.
            if (dml_in_use_ && !cpu_fallback_done_ && elapsed > OCR_SLOW_THRESHOLD) {
                say(OcrLogLevel::Warning, fmt::format("OCR 执行耗时 {:.2f}s 超过阈值 {}s，正在降级到 CPU 模式...",
                                                      elapsed, OCR_SLOW_THRESHOLD));
                disable_gpu_acceleration();
                exit_ocr();
                instance_ocr("error", true);
                // The image is read again on the new engine and this result replaces the slow one.
                // This second run is not added to the counters.
                result = engine_->run(image);
                say(OcrLogLevel::Info, "已切换到 CPU 模式");
            }
            result = finish(std::move(result));
            check_memory();
            return result;
        } catch (const OcrInitError&) {
            // A rebuild inside a fallback failed; it has been logged.
            return std::nullopt;
        } catch (const std::exception& e) {
            if (is_decode_error(e)) {
                last_error = e.what();
                say(OcrLogLevel::Warning,
                    fmt::format("OCR 执行出现编码错误，正在重试 ({}/{})", attempt, max_retries));
                continue;
            }
            // Needs no further attempts on DirectML: the first ONNX error moves straight to the
            // CPU. An error in the rebuild or the second run is caught by the inner handler and
            // ends the call.
            if (is_onnx_error(e) && dml_in_use_ && !cpu_fallback_done_) {
                say(OcrLogLevel::Warning, fmt::format("OCR 执行出现 ONNX 错误: {}，直接降级到 CPU 模式...", e.what()));
                disable_gpu_acceleration();
                try {
                    exit_ocr();
                    instance_ocr("error", true);
                    OcrEngineResult result = engine_->run(image);
                    say(OcrLogLevel::Info, "CPU 模式执行成功");
                    return finish(std::move(result));
                } catch (const std::exception& again) {
                    say(OcrLogLevel::Error, fmt::format("CPU 模式仍然失败: {}", again.what()));
                    return std::nullopt;
                }
            }
            // Any error that is not a decode error counts here, since OpenVINO failures are not
            // told apart by type.
            if (openvino_in_use_ && !openvino_fallback_done_) {
                say(OcrLogLevel::Warning, fmt::format("OpenVINO 执行失败: {}，尝试降级到 ONNXRuntime...", e.what()));
                try {
                    exit_ocr();
                    instance_ocr("error", false, true);
                    OcrEngineResult result = engine_->run(image);
                    say(OcrLogLevel::Info, "已切换到 ONNXRuntime 模式");
                    return finish(std::move(result));
                } catch (const std::exception& again) {
                    say(OcrLogLevel::Error, fmt::format("ONNXRuntime 模式仍然失败: {}", again.what()));
                    return std::nullopt;
                }
            }
            say(OcrLogLevel::Error, fmt::format("OCR识别失败：{}", e.what()));
            return std::nullopt;
        }
    }

    // Reached when every attempt ended in a decode error, or when no attempt was allowed. DirectML
    // gets one last try on the CPU; other back ends go on to the final error.
    if (dml_in_use_ && !cpu_fallback_done_) {
        say(OcrLogLevel::Warning, "DML 模式多次失败，尝试降级到 CPU 模式...");
        disable_gpu_acceleration();
        try {
            exit_ocr();
            instance_ocr("error", true);
            OcrEngineResult result = engine_->run(image);
            say(OcrLogLevel::Info, "CPU 模式执行成功");
            return replace_strings(std::move(result));
        } catch (const std::exception& e) {
            say(OcrLogLevel::Error, is_decode_error(e) ? fmt::format("CPU 模式仍然失败: {}", e.what())
                                                       : fmt::format("OCR识别失败：{}", e.what()));
            return std::nullopt;
        }
    }
    say(OcrLogLevel::Error, fmt::format("OCR 重试 {} 次后仍失败: {}", max_retries, last_error));
    return std::nullopt;
}

OcrEngineResult OCR::replace_strings(OcrEngineResult result) const {
    // No value and an empty list are both logged as empty and returned unchanged, so callers can
    // still tell them apart.
    if (!result || result->empty()) {
        say(OcrLogLevel::Debug, "OCR识别结果为空");
        return result;
    }
    std::vector<std::string> texts;
    // Entries are edited by reference: only the text changes, while box, score and order stay.
    for (auto& entry : *result) {
        std::vector<std::string> notes;
        std::string fixed = replacements_.apply(entry.txt, notes);
        if (fixed != entry.txt) {
            say(OcrLogLevel::Debug, fmt::format("OCR文本已替换: 原始内容 \"{}\" 替换内容 \"{}\"", entry.txt, fixed));
            say(OcrLogLevel::Debug, fmt::format("替换细节: {}", quoted_list(notes)));
            // Moved only after both log lines have used the old and new text.
            entry.txt = std::move(fixed);
        }
        texts.push_back(entry.txt);
    }
    say(OcrLogLevel::Debug, fmt::format("OCR识别结果: {}", quoted_list(texts)));
    return result;
}

std::optional<std::vector<OcrLine>> OCR::recognize_multi_lines(const cv::Mat& image) {
    OcrEngineResult result = run(image);
    if (!result) return std::nullopt;
    std::vector<OcrLine> lines;
    // The result is a local copy that is not used again, so its texts can be moved out.
    for (auto& e : *result) lines.push_back(OcrLine{e.box, std::move(e.txt), e.score});
    return lines;
}

std::optional<std::vector<OcrLine>> OCR::recognize_multi_lines(const std::filesystem::path& image) {
    OcrEngineResult result = run(image);
    if (!result) return std::nullopt;
    std::vector<OcrLine> lines;
    for (auto& e : *result) lines.push_back(OcrLine{e.box, std::move(e.txt), e.score});
    return lines;
}

std::optional<std::pair<std::string, double>> OCR::recognize_single_line(
    const cv::Mat& image, const std::optional<std::vector<std::string>>& blacklist) {
    const auto lines = recognize_multi_lines(image);
    if (!lines) return std::nullopt;
    for (const auto& line : *lines) {
        bool listed = false;
        // The comparison is exact and case-sensitive. Lines "A" and "B" with blacklist "A" give
        // "B"; without a blacklist the first line wins. No lines, or only listed ones, give no
        // value.
        if (blacklist)
            for (const auto& b : *blacklist) listed = listed || line.text == b;
        if (!listed) return std::make_pair(line.text, line.score);
    }
    return std::nullopt;
}

OCR& ocr() {
    // Declared before instance, which holds a reference to it: statics are destroyed in reverse
    // order, so the host outlives the service. If loading the replacements throws, instance stays
    // unbuilt and the next call tries again.
    static DefaultOcrHost host;
    static OCR instance(host, platform::clock(),
                        OcrReplacements::load("./assets/config/ocr_replacements.json"));
    return instance;
}

}  // namespace kv
