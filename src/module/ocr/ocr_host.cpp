/*
 * Connects the OCR service to the running process. Log lines, settings and the memory probe are
 * forwarded to process-wide functions, the machine questions are answered by how the program was
 * built, and each engine request yields a new engine owned by the caller. The class holds no
 * state, so its calls need no order.
 */
#include "module/ocr/ocr_host.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/logger/logger.h"
#include "module/ocr/ppocr_engine.h"
#include "platform/files.h"

namespace kv {

void DefaultOcrHost::log(OcrLogLevel level, const std::string& message) {
    switch (level) {
        case OcrLogLevel::Debug: kv::log().debug(message); break;
        case OcrLogLevel::Info: kv::log().info(message); break;
        case OcrLogLevel::Warning: kv::log().warning(message); break;
        case OcrLogLevel::Error: kv::log().error(message); break;
    }
}

nlohmann::json DefaultOcrHost::setting(const std::string& key, const nlohmann::json& def) {
    return cfg().get_value(key, def);
}

void DefaultOcrHost::set_setting(const std::string& key, const nlohmann::json& value) { cfg().set_value(key, value); }

// DirectML is a Windows component; this build has none.
bool DefaultOcrHost::directml_supported() { return false; }

// No OpenVINO runtime ships with this build.
bool DefaultOcrHost::openvino_available() { return false; }

// Decided when compiling: an ARM build, 32 or 64 bit, answers true without asking the machine.
bool DefaultOcrHost::is_arm() {
#if defined(__aarch64__) || defined(__arm__)
    return true;
#else
    return false;
#endif
}

std::uint64_t DefaultOcrHost::available_memory() {
    const std::uint64_t bytes = platform::available_memory();
    // Zero counts as a failed reading; passed on, it would look like a machine with no memory
    // left.
    if (bytes == 0) throw std::runtime_error("无法读取 /proc/meminfo 的 MemAvailable");
    return bytes;
}

// Settings that ask for OpenVINO or DirectML make the PpOcrEngine constructor throw.
std::unique_ptr<OcrEngine> DefaultOcrHost::build_engine(const OcrEngineSettings& settings) {
    return std::make_unique<PpOcrEngine>(settings);
}

}  // namespace kv
