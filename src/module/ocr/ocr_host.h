#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kv {

class OcrEngine;
struct OcrEngineSettings;

enum class OcrLogLevel { Debug, Info, Warning, Error };

// What the OCR service needs from the rest of the process: the log, the setting it reads and
// writes, the machine probes and the engine builder. Tests put fakes in its place.
class OcrHost {
public:
    virtual ~OcrHost() = default;
    virtual void log(OcrLogLevel level, const std::string& message) = 0;
    // Raw stored value of a setting; throws when the configuration cannot be reached.
    virtual nlohmann::json setting(const std::string& key, const nlohmann::json& def) = 0;
    // Writes a setting at once; throws on failure.
    virtual void set_setting(const std::string& key, const nlohmann::json& value) = 0;
    virtual bool directml_supported() = 0;
    virtual bool openvino_available() = 0;
    virtual bool is_arm() = 0;
    // Available physical memory in bytes; throws when it cannot be read.
    virtual std::uint64_t available_memory() = 0;
    // Throws when the engine cannot be built.
    virtual std::unique_ptr<OcrEngine> build_engine(const OcrEngineSettings& settings) = 0;
};

// The process's own: kv::log(), kv::cfg(), the platform probes (on Linux DirectML is never
// supported and OpenVINO never available) and the PP-OCRv4 engine from the run folder.
class DefaultOcrHost final : public OcrHost {
public:
    void log(OcrLogLevel level, const std::string& message) override;
    nlohmann::json setting(const std::string& key, const nlohmann::json& def) override;
    void set_setting(const std::string& key, const nlohmann::json& value) override;
    bool directml_supported() override;
    bool openvino_available() override;
    bool is_arm() override;
    std::uint64_t available_memory() override;
    std::unique_ptr<OcrEngine> build_engine(const OcrEngineSettings& settings) override;
};

}  // namespace kv
