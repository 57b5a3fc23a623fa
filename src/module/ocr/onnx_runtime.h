#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Opaque ONNX Runtime objects; the library ships no headers, so only pointers cross this file.
struct OrtEnv;
struct OrtSession;
struct OrtValue;
struct OrtMemoryInfo;

namespace kv {

// An error of the ONNX Runtime library; its text starts with "[ONNXRuntimeError]" so callers can
// tell it from our own errors.
class OnnxError : public std::runtime_error {
public:
    OnnxError(int code, const std::string& message);
    int code() const { return code_; }

private:
    int code_;
};

// Element type and dimensions of a tensor (-1 marks a free dimension).
struct OnnxTensorInfo {
    int element_type = 0;  // 1 = float
    std::vector<std::int64_t> dims;
};

class OnnxRuntime;

// An output tensor of a run; released when dropped.
class OnnxValue {
public:
    OnnxValue(std::shared_ptr<const OnnxRuntime> runtime, OrtValue* value);
    ~OnnxValue();
    OnnxValue(OnnxValue&& other) noexcept;
    OnnxValue& operator=(OnnxValue&&) = delete;
    OnnxValue(const OnnxValue&) = delete;

    const std::vector<std::int64_t>& shape() const { return shape_; }
    const float* data() const { return data_; }
    std::size_t size() const;

private:
    std::shared_ptr<const OnnxRuntime> runtime_;
    OrtValue* value_;
    float* data_ = nullptr;
    std::vector<std::int64_t> shape_;
};

struct OnnxSessionOptions {
    int intra_op_threads = 1;
    int graph_optimization_level = 99;  // all
};

// A loaded model. Runs one float input to its first output.
class OnnxSession {
public:
    OnnxSession(std::shared_ptr<const OnnxRuntime> runtime, const std::filesystem::path& model,
                const OnnxSessionOptions& options);
    ~OnnxSession();
    OnnxSession(const OnnxSession&) = delete;
    OnnxSession& operator=(const OnnxSession&) = delete;

    const std::vector<std::string>& input_names() const { return input_names_; }
    const std::vector<std::string>& output_names() const { return output_names_; }
    OnnxTensorInfo input_info(std::size_t index) const;
    OnnxTensorInfo output_info(std::size_t index) const;

    // `data` holds the product of `shape` floats and must stay alive for the call.
    OnnxValue run(const float* data, const std::vector<std::int64_t>& shape) const;

private:
    OnnxTensorInfo type_info(std::size_t index, bool input) const;
    void release();

    std::shared_ptr<const OnnxRuntime> runtime_;
    OrtSession* session_ = nullptr;
    OrtMemoryInfo* memory_ = nullptr;
    std::vector<std::string> input_names_;
    std::vector<std::string> output_names_;
};

// The ONNX Runtime library opened with dlopen, its function table and one environment. The
// library stays loaded for the life of the process.
class OnnxRuntime : public std::enable_shared_from_this<OnnxRuntime> {
public:
    // Loads the library once per path (later calls return the same object). Throws
    // std::runtime_error naming the path when it cannot be loaded or has the wrong version.
    static std::shared_ptr<OnnxRuntime> load(const std::filesystem::path& library = "./libonnxruntime.so.1");

    ~OnnxRuntime();
    OnnxRuntime(const OnnxRuntime&) = delete;
    OnnxRuntime& operator=(const OnnxRuntime&) = delete;

    const std::string& version() const { return version_; }
    const std::filesystem::path& path() const { return path_; }

    std::unique_ptr<OnnxSession> open(const std::filesystem::path& model,
                                      const OnnxSessionOptions& options = {}) const;

    // Function-table entry at `position`, as a typed pointer.
    template <typename Fn>
    Fn fn(int position) const {
        return reinterpret_cast<Fn>(table_[position]);
    }
    // Throws OnnxError for a non-null status (and releases it).
    void check(void* status) const;
    OrtEnv* env() const { return env_; }

private:
    OnnxRuntime() = default;

    std::filesystem::path path_;
    void* handle_ = nullptr;
    void* const* table_ = nullptr;
    OrtEnv* env_ = nullptr;
    std::string version_;
};

}  // namespace kv
