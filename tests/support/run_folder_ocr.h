/*
 * Gives OCR tests an engine whose surroundings are fixed. Settings fall back to the caller's
 * default, hardware queries get constant answers, and build_engine loads the runtime library and
 * models from the run folder, so the host's answers do not vary with the machine.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "module/ocr/ocr_host.h"
#include "module/ocr/ppocr_engine.h"
#include "support/test_paths.h"

namespace kv::test {

// The real PP-OCRv4 engine of the build's run folder, with no settings and nothing logged.
class RunFolderOcrHost final : public OcrHost {
public:
    void log(OcrLogLevel, const std::string&) override {}
    nlohmann::json setting(const std::string&, const nlohmann::json& def) override { return def; }
    // Writes are dropped, so a later setting() call still returns its default.
    void set_setting(const std::string&, const nlohmann::json&) override {}
    bool directml_supported() override { return false; }
    bool openvino_available() override { return false; }
    bool is_arm() override { return false; }
    // 8 GiB, whatever the machine really has free.
    std::uint64_t available_memory() override { return 8ull << 30; }
    std::unique_ptr<OcrEngine> build_engine(const OcrEngineSettings& settings) override {
        const std::string dist = kv::test::dist_dir().string();
        return std::make_unique<PpOcrEngine>(settings,
                                             PpOcrPaths{dist + "/libonnxruntime.so.1", dist + "/assets/model/ocr"});
    }
};

}  // namespace kv::test
