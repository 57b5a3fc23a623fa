/*
 * Drives the ONNX Runtime C library without its headers: the library is opened at run time and its
 * functions are called by position in a table. A runtime is loaded once per path, opens models as
 * sessions, and a session's run hands back its output as a value object. Sessions and values share
 * ownership of the runtime, so its environment outlives them. Calls that return a status pass it
 * through check, which turns a failure into an exception, so library objects are held by owners
 * that release them on the way out.
 */
#include "module/ocr/onnx_runtime.h"

#include <dlfcn.h>

#include <cstdlib>

#include <map>
#include <mutex>
#include <numeric>

namespace kv {

namespace {

struct OrtStatus;
struct OrtSessionOptions;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;
struct OrtRunOptions;

// Positions in the function table (entries are only ever appended, so they hold from version 17).
enum Pos : int {
    // Each number is an index that fn uses unchecked. The signature written at a call has to match
    // the function at that index, because the cast hides a wrong pairing from the compiler.
    GetErrorCode = 1,
    GetErrorMessage = 2,
    CreateEnv = 3,
    CreateSession = 7,
    Run = 9,
    CreateSessionOptions = 10,
    SetSessionGraphOptimizationLevel = 23,
    SetIntraOpNumThreads = 24,
    SetInterOpNumThreads = 25,
    SessionGetInputCount = 30,
    SessionGetOutputCount = 31,
    SessionGetInputTypeInfo = 33,
    SessionGetOutputTypeInfo = 34,
    SessionGetInputName = 36,
    SessionGetOutputName = 37,
    CreateTensorWithDataAsOrtValue = 49,
    GetTensorMutableData = 51,
    CastTypeInfoToTensorInfo = 55,
    GetTensorElementType = 60,
    GetDimensionsCount = 61,
    GetDimensions = 62,
    GetTensorTypeAndShape = 65,
    CreateCpuMemoryInfo = 69,
    AllocatorFree = 76,
    GetAllocatorWithDefaultOptions = 78,
    ReleaseEnv = 92,
    ReleaseStatus = 93,
    ReleaseMemoryInfo = 94,
    ReleaseSession = 95,
    ReleaseValue = 96,
    ReleaseTypeInfo = 98,
    ReleaseTensorTypeAndShapeInfo = 99,
    ReleaseSessionOptions = 100,
    AddSessionConfigEntry = 130,
};

constexpr std::uint32_t kApiVersion = 17;
constexpr int kLogLevelError = 3;
constexpr int kElementFloat = 1;

// Mirrors the struct that OrtGetApiBase returns. The order of the two pointers is part of the
// binary interface and must stay.
struct ApiBase {
    const void* (*GetApi)(std::uint32_t version);
    const char* (*GetVersionString)();
};

using StatusPtr = OrtStatus*;

// Holds one library object for a scope, since check can throw between its creation and its
// release. The address of `p` goes to the creating call; if that fails and leaves it null, nothing
// is released. A copy would release the object a second time.
template <typename T, void (*Release)(const OnnxRuntime&, T*)>
struct Owned {
    const OnnxRuntime& rt;
    T* p = nullptr;
    ~Owned() {
        if (p) Release(rt, p);
    }
};

// The release entries return no status, so these helpers skip check and suit destructors.
void release_options(const OnnxRuntime& rt, OrtSessionOptions* p) {
    rt.fn<void (*)(OrtSessionOptions*)>(ReleaseSessionOptions)(p);
}
void release_type_info(const OnnxRuntime& rt, OrtTypeInfo* p) {
    rt.fn<void (*)(OrtTypeInfo*)>(ReleaseTypeInfo)(p);
}
void release_shape_info(const OnnxRuntime& rt, OrtTensorTypeAndShapeInfo* p) {
    rt.fn<void (*)(OrtTensorTypeAndShapeInfo*)>(ReleaseTensorTypeAndShapeInfo)(p);
}
void release_value(const OnnxRuntime& rt, OrtValue* p) { rt.fn<void (*)(OrtValue*)>(ReleaseValue)(p); }

// The library fills an array supplied by the caller, so the rank is asked first: a 1 x 3 x 48 x
// 320 tensor gives rank 4, and dims gets four places before its storage is passed. `info` remains
// the caller's to release.
OnnxTensorInfo read_shape(const OnnxRuntime& rt, const OrtTensorTypeAndShapeInfo* info) {
    OnnxTensorInfo out;
    rt.check(rt.fn<StatusPtr (*)(const OrtTensorTypeAndShapeInfo*, int*)>(GetTensorElementType)(
        info, &out.element_type));
    std::size_t rank = 0;
    rt.check(rt.fn<StatusPtr (*)(const OrtTensorTypeAndShapeInfo*, std::size_t*)>(GetDimensionsCount)(info, &rank));
    out.dims.resize(rank);
    rt.check(rt.fn<StatusPtr (*)(const OrtTensorTypeAndShapeInfo*, std::int64_t*, std::size_t)>(GetDimensions)(
        info, out.dims.data(), rank));
    return out;
}

}  // namespace

// Code 2 with the text "bad" reads "[ONNXRuntimeError] : 2 : bad".
OnnxError::OnnxError(int code, const std::string& message)
    : std::runtime_error("[ONNXRuntimeError] : " + std::to_string(code) + " : " + message), code_(code) {}

// ---- runtime ----

std::shared_ptr<OnnxRuntime> OnnxRuntime::load(const std::filesystem::path& library) {
    // The lock is held for the whole load, so two threads asking for the same path cannot both
    // open it. The static map keeps a reference to each runtime after its last user has gone.
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::shared_ptr<OnnxRuntime>> loaded;
    std::lock_guard lock(mutex);
    // "./x/../lib.so" and "lib.so" give the same key. Symbolic links are not resolved, so a link
    // and its target count as two paths.
    const auto key = std::filesystem::absolute(library).lexically_normal();
    if (auto it = loaded.find(key); it != loaded.end()) return it->second;

    const std::string shown = key.string();
    // The library's usage reporting stays off: it would send reports out and leave an empty
    // "mat-debug-<pid>.log" in the system's temporary folder at every start.
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    // RTLD_NOW makes unresolved symbols fail here and not at some later call; RTLD_LOCAL keeps the
    // library's symbols from serving libraries loaded afterwards.
    void* handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw std::runtime_error("无法加载 ONNX Runtime 库 " + shown + ": " + (why ? why : "unknown error"));
    }
    auto get_base = reinterpret_cast<const ApiBase* (*)()>(dlsym(handle, "OrtGetApiBase"));
    const ApiBase* base = get_base ? get_base() : nullptr;
    if (!base) {
        // A library refused by this or the next two checks is closed again, as no environment has
        // been created in it yet.
        dlclose(handle);
        throw std::runtime_error("ONNX Runtime 库 " + shown + " 缺少 OrtGetApiBase");
    }
    std::string version = base->GetVersionString ? base->GetVersionString() : "";
    // Looks at the start only: "1.17.3" passes, while "10.1" and an empty version are refused.
    if (version.rfind("1.", 0) != 0) {
        dlclose(handle);
        throw std::runtime_error("ONNX Runtime 库 " + shown + " 的版本 " + version + " 不受支持（需要 1.x）");
    }
    const void* api = base->GetApi(kApiVersion);
    // Null means that the library does not offer the requested interface version.
    if (!api) {
        dlclose(handle);
        throw std::runtime_error("ONNX Runtime 库 " + shown + "（" + version + "）不提供所需的接口版本");
    }

    // The constructor is private, which std::make_shared could not reach.
    std::shared_ptr<OnnxRuntime> rt(new OnnxRuntime);
    rt->path_ = key;
    rt->handle_ = handle;
    rt->table_ = static_cast<void* const*>(api);
    rt->version_ = version;
    // The table has to be set first, because both fn and check read it. A failure here throws
    // before the runtime enters the map, so a later load tries again.
    rt->check(rt->fn<StatusPtr (*)(int, const char*, OrtEnv**)>(CreateEnv)(kLogLevelError, "korvell", &rt->env_));
    loaded[key] = rt;
    return rt;
}

OnnxRuntime::~OnnxRuntime() {
    // Null when CreateEnv failed during load.
    if (env_) fn<void (*)(OrtEnv*)>(ReleaseEnv)(env_);
    // The library itself stays mapped: unloading ONNX Runtime while its threads wind down is unsafe.
}

// Null means success. The message belongs to the status, so its text is copied before the status
// is released; the caller must not use the status afterwards.
void OnnxRuntime::check(void* status) const {
    if (!status) return;
    auto* s = static_cast<OrtStatus*>(status);
    const int code = fn<int (*)(const OrtStatus*)>(GetErrorCode)(s);
    const char* msg = fn<const char* (*)(const OrtStatus*)>(GetErrorMessage)(s);
    std::string text = msg ? msg : "";
    fn<void (*)(OrtStatus*)>(ReleaseStatus)(s);
    throw OnnxError(code, text);
}

std::unique_ptr<OnnxSession> OnnxRuntime::open(const std::filesystem::path& model,
                                               const OnnxSessionOptions& options) const {
    // shared_from_this needs an object already held by a shared_ptr, which load ensures. The
    // session's copy keeps the runtime alive.
    return std::make_unique<OnnxSession>(shared_from_this(), model, options);
}

// ---- session ----

OnnxSession::OnnxSession(std::shared_ptr<const OnnxRuntime> runtime, const std::filesystem::path& model,
                         const OnnxSessionOptions& options)
    : runtime_(std::move(runtime)) {
    const OnnxRuntime& rt = *runtime_;
    // Needed only while the session is created; released when the constructor ends, also by an
    // exception.
    Owned<OrtSessionOptions, release_options> opts{rt};
    rt.check(rt.fn<StatusPtr (*)(OrtSessionOptions**)>(CreateSessionOptions)(&opts.p));
    rt.check(rt.fn<StatusPtr (*)(OrtSessionOptions*, int)>(SetSessionGraphOptimizationLevel)(
        opts.p, options.graph_optimization_level));
    rt.check(rt.fn<StatusPtr (*)(OrtSessionOptions*, int)>(SetIntraOpNumThreads)(opts.p, options.intra_op_threads));
    rt.check(rt.fn<StatusPtr (*)(OrtSessionOptions*, int)>(SetInterOpNumThreads)(opts.p, 1));
    auto add = rt.fn<StatusPtr (*)(OrtSessionOptions*, const char*, const char*)>(AddSessionConfigEntry);
    // Pool threads spin while a run needs them (no wake-up between its steps) and sleep once it
    // ends: left spinning they would hold their CPUs for tens of milliseconds, taken from the work
    // that follows (on 2 CPUs, the lines read after detection).
    rt.check(add(opts.p, "session.force_spinning_stop", "1"));
    // An object whose constructor throws gets no destructor call, so session_ and memory_ must be
    // released by the handlers below.
    try {
        rt.check(rt.fn<StatusPtr (*)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**)>(
            CreateSession)(rt.env(), model.c_str(), opts.p, &session_));
        // Describes CPU memory; run needs it to wrap the caller's buffer as a tensor.
        rt.check(rt.fn<StatusPtr (*)(int, int, OrtMemoryInfo**)>(CreateCpuMemoryInfo)(1, 0, &memory_));

        // The default allocator belongs to the library and is not released here.
        OrtAllocator* allocator = nullptr;
        rt.check(rt.fn<StatusPtr (*)(OrtAllocator**)>(GetAllocatorWithDefaultOptions)(&allocator));
        // Serves inputs and outputs alike, told apart by the table positions. The library
        // allocates each name, so it is copied into a string and given back through the same
        // allocator.
        auto names = [&](int count_pos, int name_pos, std::vector<std::string>& out) {
            std::size_t n = 0;
            rt.check(rt.fn<StatusPtr (*)(const OrtSession*, std::size_t*)>(count_pos)(session_, &n));
            for (std::size_t i = 0; i < n; ++i) {
                char* name = nullptr;
                rt.check(rt.fn<StatusPtr (*)(const OrtSession*, std::size_t, OrtAllocator*, char**)>(name_pos)(
                    session_, i, allocator, &name));
                out.emplace_back(name);
                rt.check(rt.fn<StatusPtr (*)(OrtAllocator*, void*)>(AllocatorFree)(allocator, name));
            }
        };
        names(SessionGetInputCount, SessionGetInputName, input_names_);
        names(SessionGetOutputCount, SessionGetOutputName, output_names_);
        // run takes the first name of each list without looking, so a model lacking either is
        // refused here.
        if (input_names_.empty() || output_names_.empty())
            throw std::runtime_error("模型 " + model.string() + " 没有输入或输出");
    } catch (const OnnxError& e) {
        // A library error inside the try leaves as a plain runtime_error with the model's path;
        // one from the option calls above leaves as OnnxError.
        release();
        throw std::runtime_error("加载模型 " + model.string() + " 失败: " + e.what());
    } catch (...) {
        release();
        throw;
    }
}

OnnxSession::~OnnxSession() { release(); }

// Either pointer may still be null when the constructor failed half-way. Clearing both makes a
// second call do nothing.
void OnnxSession::release() {
    if (memory_) runtime_->fn<void (*)(OrtMemoryInfo*)>(ReleaseMemoryInfo)(memory_);
    if (session_) runtime_->fn<void (*)(OrtSession*)>(ReleaseSession)(session_);
    memory_ = nullptr;
    session_ = nullptr;
}

OnnxTensorInfo OnnxSession::type_info(std::size_t index, bool input) const {
    const OnnxRuntime& rt = *runtime_;
    Owned<OrtTypeInfo, release_type_info> info{rt};
    rt.check(rt.fn<StatusPtr (*)(const OrtSession*, std::size_t, OrtTypeInfo**)>(
        input ? SessionGetInputTypeInfo : SessionGetOutputTypeInfo)(session_, index, &info.p));
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;  // owned by `info`
    rt.check(rt.fn<StatusPtr (*)(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo**)>(CastTypeInfoToTensorInfo)(
        info.p, &tensor));
    // For a type that is not a tensor, such as a sequence or a map, the cast succeeds but gives
    // null.
    if (!tensor) throw std::runtime_error("模型的输入输出不是张量");
    return read_shape(rt, tensor);
}

OnnxTensorInfo OnnxSession::input_info(std::size_t index) const { return type_info(index, true); }
OnnxTensorInfo OnnxSession::output_info(std::size_t index) const { return type_info(index, false); }

OnnxValue OnnxSession::run(const float* data, const std::vector<std::int64_t>& shape) const {
    const OnnxRuntime& rt = *runtime_;
    // A shape of {1, 3, 48, 320} gives 46080 floats, passed on as 184320 bytes. An empty shape
    // gives 1. Free dimensions (-1) must be replaced by real sizes first, as the cast would make
    // them huge.
    const std::size_t count =
        std::accumulate(shape.begin(), shape.end(), std::size_t{1}, [](std::size_t a, std::int64_t d) {
            return a * static_cast<std::size_t>(d);
        });
    // The tensor points at the caller's buffer and copies nothing, which is why `data` must stay
    // alive. The const_cast is there because the call takes a plain void pointer.
    Owned<OrtValue, release_value> input{rt};
    rt.check(rt.fn<StatusPtr (*)(const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*, std::size_t, int,
                                 OrtValue**)>(CreateTensorWithDataAsOrtValue)(
        memory_, const_cast<float*>(data), count * sizeof(float), shape.data(), shape.size(), kElementFloat,
        &input.p));
    const char* in_name = input_names_[0].c_str();
    const char* out_name = output_names_[0].c_str();
    // A null output tells the library to allocate the result itself; the OnnxValue returned below
    // then owns it.
    OrtValue* output = nullptr;
    const OrtValue* inputs[] = {input.p};
    rt.check(rt.fn<StatusPtr (*)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*,
                                 std::size_t, const char* const*, std::size_t, OrtValue**)>(Run)(
        session_, nullptr, &in_name, inputs, 1, &out_name, 1, &output));
    return OnnxValue(runtime_, output);
}

// ---- value ----

OnnxValue::OnnxValue(std::shared_ptr<const OnnxRuntime> runtime, OrtValue* value)
    : runtime_(std::move(runtime)), value_(value) {
    const OnnxRuntime& rt = *runtime_;
    // The value is owned from the start, but a throwing constructor gets no destructor call, so
    // the handler releases it.
    try {
        void* p = nullptr;
        rt.check(rt.fn<StatusPtr (*)(OrtValue*, void**)>(GetTensorMutableData)(value_, &p));
        // Points into the tensor, so it is valid only while value_ is held.
        data_ = static_cast<float*>(p);
        Owned<OrtTensorTypeAndShapeInfo, release_shape_info> info{rt};
        rt.check(rt.fn<StatusPtr (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**)>(GetTensorTypeAndShape)(
            value_, &info.p));
        OnnxTensorInfo shape = read_shape(rt, info.p);
        // data_ is read as float, so another element type would be misread.
        if (shape.element_type != kElementFloat) throw std::runtime_error("模型输出不是 float 张量");
        shape_ = std::move(shape.dims);
    } catch (...) {
        release_value(rt, value_);
        throw;
    }
}

OnnxValue::OnnxValue(OnnxValue&& other) noexcept
    : runtime_(other.runtime_), value_(other.value_), data_(other.data_), shape_(std::move(other.shape_)) {
    // Leaves one owner, so the tensor is released once. The source keeps its data_ pointer, which
    // must not be used after the move.
    other.value_ = nullptr;
}

OnnxValue::~OnnxValue() {
    // The body runs before the members are destroyed, so runtime_ is still there for the release.
    if (value_) release_value(*runtime_, value_);
}

// A shape of {1, 40, 6625} gives 265000 elements; a zero dimension gives 0 and an empty shape 1.
std::size_t OnnxValue::size() const {
    std::size_t n = 1;
    for (auto d : shape_) n *= static_cast<std::size_t>(d);
    return n;
}

}  // namespace kv
