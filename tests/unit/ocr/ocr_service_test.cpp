/*
 * Runs the OCR service against a scripted host and a fake clock, so back-end choice, fallbacks,
 * retries and memory checks can be tested without models or real waiting. A test fills FakeHost
 * with settings, capabilities and steps, and then creates the service. The service builds its
 * engine lazily through the host, and that engine takes its steps from the Script inside the same
 * host. What happened is read back from the returned result, the host's logs, its settings and its
 * list of builds. Conditions that affect the first build must therefore be set before the first
 * recognition or instance_ocr call.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <future>
#include <thread>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "module/ocr/ocr.h"
#include "module/ocr/ocr_host.h"
#include "module/ocr/onnx_runtime.h"
#include "platform/fake_clock.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kv {
namespace {

using Step = std::function<OcrEngineResult()>;

// Stacks the texts as boxes 10 high and 20 apart, with a score that grows by 0.02 per line. The
// third text starts at y = 40 and scores 0.9 + 40/1000 = 0.94, so a test can tell from box or
// score which line it got.
OcrEngineResult lines(std::initializer_list<std::string> texts) {
    std::vector<OcrEntry> out;
    float y = 0;
    for (const auto& t : texts) {
        // Corners run top-left, top-right, bottom-right, bottom-left. Tests index into this order:
        // box[2] of the second line is (50, 30).
        out.push_back(OcrEntry{{cv::Point2f(0, y), cv::Point2f(50, y), cv::Point2f(50, y + 10), cv::Point2f(0, y + 10)},
                               t, 0.9 + y / 1000});
        y += 20;
    }
    return out;
}

// An engine whose runs follow a per-back-end script; the last step repeats.
struct Script {
    // Keyed by back end, so a test can make DirectML fail while the CPU succeeds, and the text
    // that comes back shows which one answered.
    std::map<OcrBackend, std::deque<Step>> steps;
    int reclaims = 0;
    int builds = 0;
    // Settings in build order, including builds that then failed, because build_engine records
    // them before it runs the hook.
    std::vector<OcrEngineSettings> built;
};

// Holds the script by reference rather than a copy. An engine rebuilt for the same back end goes
// on where the last one stopped, and the Script must outlive the engine.
class FakeEngine final : public OcrEngine {
public:
    FakeEngine(Script& script, OcrBackend backend) : script_(script), backend_(backend) {}
    OcrEngineResult run(const cv::Mat&) override {
        auto& q = script_.steps[backend_];
        // A back end without steps still gives a valid one-line result. Tests that leave the CPU
        // unscripted recognise its reading by this text.
        if (q.empty()) return lines({"空"});
        // Copied because pop_front destroys the queue's own element. The queue moves on before the
        // step runs, so a step that throws is used up too: "first", "second", "third" come out on
        // three successive runs.
        Step step = q.front();
        if (q.size() > 1) q.pop_front();
        return step();
    }
    void reclaim_memory() override { ++script_.reclaims; }

private:
    Script& script_;
    OcrBackend backend_;
};

class FakeHost final : public OcrHost {
public:
    std::vector<std::pair<OcrLogLevel, std::string>> logs;
    std::map<std::string, nlohmann::json> settings;
    // Makes reading and writing settings both throw, as with an unreadable configuration file.
    bool settings_broken = false;
    bool dml = false;
    bool openvino = false;
    // 8 GiB, well above the 1 GB limit named in the low-memory warning, so OpenVINO is kept unless
    // a test lowers it. An empty value makes available_memory throw.
    std::optional<std::uint64_t> memory = 8ull << 30;
    // Runs before the engine is created. Throwing from it is how a test makes a build fail, for
    // one back end or for whichever is asked for.
    std::function<void(const OcrEngineSettings&)> build_hook;
    Script script;

    void log(OcrLogLevel level, const std::string& message) override { logs.emplace_back(level, message); }
    // Returns the caller's default for an absent key, so a test that stores no setting exercises
    // the service's own default mode.
    nlohmann::json setting(const std::string& key, const nlohmann::json& def) override {
        if (settings_broken) throw std::runtime_error("config.yaml 无法读取");
        auto it = settings.find(key);
        return it == settings.end() ? def : it->second;
    }
    void set_setting(const std::string& key, const nlohmann::json& value) override {
        if (settings_broken) throw std::runtime_error("config.yaml 无法写入");
        settings[key] = value;
    }
    bool directml_supported() override { return dml; }
    bool openvino_available() override { return openvino; }
    bool is_arm() override { return false; }
    std::uint64_t available_memory() override {
        if (!memory) throw std::runtime_error("meminfo 不可读");
        return *memory;
    }
    // The attempt is counted and recorded before the hook can throw, which lets tests assert how
    // often a failing build was tried.
    std::unique_ptr<OcrEngine> build_engine(const OcrEngineSettings& s) override {
        ++script.builds;
        script.built.push_back(s);
        if (build_hook) build_hook(s);
        return std::make_unique<FakeEngine>(script, s.backend);
    }

    // Counts matching messages, not occurrences: a message that holds the text twice adds one.
    int count(OcrLogLevel level, const std::string& text) const {
        int n = 0;
        for (const auto& [l, m] : logs) n += l == level && m.find(text) != std::string::npos;
        return n;
    }
    bool has(OcrLogLevel level, const std::string& text) const { return count(level, text) > 0; }
};

class OcrServiceTest : public ::testing::Test {
protected:
    // Replaces the service but keeps the host and the clock, which the service goes on using.
    // Changes a test makes to host afterwards, such as less memory, are therefore seen by the next
    // call.
    OCR& make(OcrReplacements r = {}) {
        service = std::make_unique<OCR>(host, clock, std::move(r));
        return *service;
    }
    // Makes a run appear to take the given seconds by moving the fake clock while the engine runs.
    // The result is captured by value because the last step of a queue is returned again and
    // again.
    Step slow(double seconds, OcrEngineResult result) {
        return [this, seconds, result] {
            clock.advance(seconds);
            return result;
        };
    }
    template <typename E>
    static Step fail(const std::string& what) {
        // The return type must be spelled out: the body has no return statement, so it would be
        // deduced as void and would not convert to Step.
        return [what]() -> OcrEngineResult { throw E(what); };
    }
    // Separate from fail because OnnxError takes a number before the text.
    static Step onnx_fail(const std::string& what) {
        return [what]() -> OcrEngineResult { throw OnnxError(6, what); };
    }

    // Declaration order matters. Members are destroyed in reverse, so the service and its engine
    // go before the clock and the host they refer to.
    FakeHost host;
    platform::FakeClock clock;
    std::unique_ptr<OCR> service;
    // The content is irrelevant, since FakeEngine ignores its image.
    cv::Mat image = cv::Mat(40, 120, CV_8UC3, cv::Scalar(0, 0, 0));
};

// ---- replacements ----

TEST(OcrReplacementsTest, DirectAndConditionalPairsWorkInFileOrder) {
    // The empty key must be skipped, as an empty text would match everywhere. A conditional pair
    // replaces its wrong text only where the right one is not already there: "xAB" becomes "xABC",
    // but "xABC" stays, where a plain replacement would give "xABCC".
    const auto r = OcrReplacements::parse(R"({
        "direct": {"W": "R", "": "ignored", "ab": "xy", "xyz": "done"},
        "conditional": {"AB": "ABC"}
    })");
    struct Case {
        std::string in, out;
        std::vector<std::string> notes;
    } cases[] = {
        {"plain", "plain", {}},
        {"W and W", "R and R", {"direct: \"W\" -> \"R\" (2次)"}},
        {"xAB", "xABC", {"conditional: \"AB\" -> \"ABC\" (1次)"}},
        {"xABC", "xABC", {}},
        // A direct pair that creates the wrong text of a later pair is corrected again.
        {"abz", "done", {"direct: \"ab\" -> \"xy\" (1次)", "direct: \"xyz\" -> \"done\" (1次)"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> notes;
        EXPECT_EQ(r.apply(c.in, notes), c.out) << c.in;
        EXPECT_EQ(notes, c.notes) << c.in;
    }
}

TEST(OcrReplacementsTest, MalformedOrMissingFileIsAnErrorNamingIt) {
    // An empty table is valid and changes nothing.
    std::vector<std::string> no_notes;
    EXPECT_EQ(OcrReplacements::parse("{}").apply("原文", no_notes), "原文");
    EXPECT_TRUE(no_notes.empty());
    // Valid JSON of the wrong shape, an array in place of an object, is refused just like text
    // that does not parse.
    EXPECT_THROW(OcrReplacements::parse("{\"direct\": [1]}", "x.json"), std::runtime_error);
    try {
        OcrReplacements::parse("{oops", "bad.json");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("bad.json"), std::string::npos);
    }
    EXPECT_THROW(OcrReplacements::load("/nonexistent/ocr_replacements.json"), std::runtime_error);
}

// A FIFO (or a device) in the file's place is refused by its kind at once: read as a file it
// would hold the OCR's start until some program wrote to it.
TEST(OcrReplacementsTest, AFifoInTheFilesPlaceIsRefusedWithoutReadingIt) {
    test::TempDir dir("korvell-ocr-fifo");
    const std::string fifo = (dir / "ocr_replacements.json").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::promise<std::string> outcome;
    // Loading happens on its own thread so that a read that blocks can be noticed and ended
    // instead of hanging the test program.
    std::thread loader([&] {
        try {
            OcrReplacements::load(fifo);
            outcome.set_value("loaded");
        } catch (const std::exception& e) {
            outcome.set_value(e.what());
        }
    });
    auto answer = outcome.get_future();
    const bool ended = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) {
        // The read blocked on the FIFO: a writer that comes and goes ends it.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // Without a reader on the FIFO, a non-blocking open for writing fails and gives -1. With
        // one, the open releases the reader and the close gives it end of file.
        if (fd >= 0) ::close(fd);
    }
    // Must come before the ASSERT below, which returns from the test on failure: destroying a
    // thread that is still joinable terminates the program.
    loader.join();
    ASSERT_TRUE(ended) << "the replacements file was read as a FIFO";
    const std::string text = answer.get();
    EXPECT_NE(text.find(fifo), std::string::npos) << text;
    EXPECT_NE(text.find("FIFO"), std::string::npos) << text;
}

TEST(OcrReplacementsTest, ShippedFileParses) {
    const auto r = OcrReplacements::load(kv::test::source_dir().string() + "/assets/config/ocr_replacements.json");
    EXPECT_FALSE(r.direct.empty());
}

TEST_F(OcrServiceTest, ReplacementsApplyToResultsAndAreLogged) {
    // The pair occurs twice in one text, so the detail line reports a count of 2. The unchanged
    // "ok" appears just in the final result list.
    host.script.steps[OcrBackend::OnnxCpu] = {[] { return lines({"LV.80 LV.80", "ok"}); }};
    auto& ocr = make(OcrReplacements::parse(R"({"direct": {"LV.": "Lv."}})"));
    const auto r = ocr.run(image);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].txt, "Lv.80 Lv.80");
    EXPECT_TRUE(host.has(OcrLogLevel::Debug, "OCR文本已替换: 原始内容 \"LV.80 LV.80\" 替换内容 \"Lv.80 Lv.80\""));
    EXPECT_TRUE(host.has(OcrLogLevel::Debug, "替换细节: ['direct: \"LV.\" -> \"Lv.\" (2次)']"));
    EXPECT_TRUE(host.has(OcrLogLevel::Debug, "OCR识别结果: ['Lv.80 Lv.80', 'ok']"));
}

// ---- back-end choice ----

TEST_F(OcrServiceTest, ModeResolution) {
    // Each row gives the stored setting and what the machine supports, then the expected engine,
    // mode and warning. The booleans count as modes: true acts as auto, false as cpu. An unknown
    // word acts as auto. Auto takes DirectML if supported, else OpenVINO, else ONNX Runtime on the
    // CPU. The cpu mode prefers OpenVINO even where DirectML works, whereas onnx_dml without
    // DirectML goes to onnx_cpu although OpenVINO is available.
    struct Case {
        nlohmann::json setting;
        bool dml, openvino;
        OcrBackend backend;
        std::string resolved;
        std::string warning;
    } cases[] = {
        {"auto", true, false, OcrBackend::OnnxDirectML, "auto", ""},
        {"auto", false, false, OcrBackend::OnnxCpu, "auto", ""},
        {true, true, false, OcrBackend::OnnxDirectML, "auto", ""},
        {false, true, true, OcrBackend::OpenVino, "cpu", ""},
        {"bogus", false, true, OcrBackend::OpenVino, "auto", ""},
        {"gpu", false, false, OcrBackend::OnnxCpu, "cpu", "当前环境不支持 ONNXRuntime(DirectML)，已回退到 CPU 模式"},
        {"onnx_dml", false, true, OcrBackend::OnnxCpu, "onnx_cpu", "当前环境不支持 ONNXRuntime(DirectML)"},
        {"onnx_dml", true, false, OcrBackend::OnnxDirectML, "onnx_dml", ""},
        {"openvino_cpu", false, false, OcrBackend::OnnxCpu, "onnx_cpu", "未检测到 OpenVINO，已回退到 ONNXRuntime(CPU)"},
        {"openvino_cpu", false, true, OcrBackend::OpenVino, "openvino_cpu", ""},
        {"onnx_cpu", true, true, OcrBackend::OnnxCpu, "onnx_cpu", ""},
    };
    for (const auto& c : cases) {
        // Assigned in place, so the address stays the same and the service of the previous row
        // still refers to a live host until make replaces it.
        host = FakeHost();
        host.settings["ocr_gpu_acceleration"] = c.setting;
        host.dml = c.dml;
        host.openvino = c.openvino;
        auto& ocr = make();
        EXPECT_FALSE(ocr.has_engine());  // built lazily
        ocr.instance_ocr();
        const std::string label = c.setting.dump() + (c.dml ? " dml" : "") + (c.openvino ? " ov" : "");
        // Exactly one build per row, and an ASSERT because the lines below index into the list.
        ASSERT_EQ(host.script.built.size(), 1u) << label;
        EXPECT_EQ(host.script.built[0].backend, c.backend) << label;
        EXPECT_EQ(host.script.built[0].use_dml, c.backend == OcrBackend::OnnxDirectML) << label;
        EXPECT_FALSE(host.script.built[0].use_cls);
        EXPECT_EQ(host.script.built[0].min_height, 155);
        EXPECT_EQ(ocr.resolved_mode(), c.resolved) << label;
        // An empty warning in the table means the row makes no claim about warnings.
        if (!c.warning.empty()) {
            EXPECT_EQ(host.count(OcrLogLevel::Warning, c.warning), 1) << label;
        }
        EXPECT_TRUE(host.has(OcrLogLevel::Debug, "DML 支持：" + std::string(c.backend == OcrBackend::OnnxDirectML ? "启用" : "禁用")));
    }
}

TEST_F(OcrServiceTest, UnreachableConfigurationMeansAutoAndNoWrite) {
    // The run must finish although the configuration throws. The default mode picks DirectML, its
    // 6 seconds exceed the 5 second limit, and the image is read again by the unscripted CPU
    // engine.
    host.settings_broken = true;
    host.dml = true;
    host.script.steps[OcrBackend::OnnxDirectML] = {slow(6, lines({"gpu"}))};
    auto& ocr = make();
    const auto r = ocr.run(image);
    EXPECT_TRUE(host.has(OcrLogLevel::Warning, "将使用默认设置"));
    EXPECT_EQ(host.script.built[0].backend, OcrBackend::OnnxDirectML);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].txt, "空");  // the CPU engine's reading
    EXPECT_TRUE(host.settings.empty());
}

TEST_F(OcrServiceTest, BuildFailureRaisesAndIsLogged) {
    // OpenVINO is off in the default host, so there is no other back end to try and the failure
    // reaches the caller as OcrInitError. Other run errors come back as an empty result instead.
    host.build_hook = [](const OcrEngineSettings&) { throw std::runtime_error("模型缺失"); };
    auto& ocr = make();
    EXPECT_THROW(ocr.run(image), OcrInitError);
    EXPECT_THROW(ocr.recognize_multi_lines(image), OcrInitError);
    EXPECT_TRUE(host.has(OcrLogLevel::Error, "初始化OCR失败：模型缺失"));
    EXPECT_FALSE(ocr.has_engine());
    // A broken model is loaded and reported once, however often recognition is asked for.
    for (int i = 0; i < 10; ++i) EXPECT_THROW(ocr.run(image), OcrInitError);
    EXPECT_EQ(host.script.builds, 1);
    EXPECT_EQ(host.count(OcrLogLevel::Error, "初始化OCR失败"), 1);
}

// ---- fallbacks ----

TEST_F(OcrServiceTest, SlowDirectMLCallSwitchesToCpuAndWritesCpuForAuto) {
    host.dml = true;
    host.settings["ocr_gpu_acceleration"] = "auto";
    // The DirectML call succeeds, but 6 s is over the 5 s limit, so its "gpu" reading is dropped
    // in favour of the CPU's.
    host.script.steps[OcrBackend::OnnxDirectML] = {slow(6, lines({"gpu"}))};
    host.script.steps[OcrBackend::OnnxCpu] = {[] { return lines({"cpu"}); }};
    auto& ocr = make();
    const auto r = ocr.run(image);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].txt, "cpu");  // the same image read again on the CPU
    EXPECT_EQ(host.settings["ocr_gpu_acceleration"], "cpu");
    EXPECT_TRUE(host.has(OcrLogLevel::Warning, "OCR 执行耗时 6.00s 超过阈值 5s，正在降级到 CPU 模式..."));
    EXPECT_TRUE(host.has(OcrLogLevel::Info, "已自动切换 OCR 加速模式为 CPU"));
    EXPECT_TRUE(host.has(OcrLogLevel::Info, "已切换到 CPU 模式"));
    EXPECT_TRUE(ocr.cpu_fallback_done());
    EXPECT_FALSE(ocr.dml_in_use());
    ASSERT_EQ(host.script.built.size(), 2u);
    EXPECT_EQ(host.script.built[1].backend, OcrBackend::OnnxCpu);
}

TEST_F(OcrServiceTest, SlowCallWithExplicitGpuKeepsTheSetting) {
    host.dml = true;
    // An explicit choice is the user's: the service falls back for its own use but leaves the
    // stored value alone, where "auto" would be overwritten with "cpu".
    host.settings["ocr_gpu_acceleration"] = "gpu";
    host.script.steps[OcrBackend::OnnxDirectML] = {slow(6, lines({"gpu"}))};
    auto& ocr = make();
    ASSERT_TRUE(ocr.run(image));
    EXPECT_EQ(host.settings["ocr_gpu_acceleration"], "gpu");
    EXPECT_TRUE(host.has(OcrLogLevel::Info, "已降级到 CPU 模式"));
    // Falls back once per process: a later DirectML build is not dropped again.
    ocr.exit_ocr();
    EXPECT_TRUE(ocr.cpu_fallback_done());
}

TEST_F(OcrServiceTest, OnnxErrorOnDirectMLGoesStraightToCpu) {
    host.dml = true;
    // No time passes on the clock here, so the error alone causes the switch. The settings start
    // empty, yet "cpu" is stored at the end, as it is for auto.
    host.script.steps[OcrBackend::OnnxDirectML] = {onnx_fail("x")};
    host.script.steps[OcrBackend::OnnxCpu] = {[] { return lines({"cpu"}); }};
    auto& ocr = make();
    auto r = ocr.run(image);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].txt, "cpu");
    EXPECT_TRUE(host.has(OcrLogLevel::Warning, "OCR 执行出现 ONNX 错误: [ONNXRuntimeError]"));
    EXPECT_TRUE(host.has(OcrLogLevel::Info, "CPU 模式执行成功"));
    EXPECT_EQ(host.settings["ocr_gpu_acceleration"], "cpu");
}

TEST_F(OcrServiceTest, OnnxErrorOnBothBackEndsGivesNoResult) {
    host.dml = true;
    // Once the CPU has failed as well there is nothing left to fall back to. The caller gets an
    // empty result, not an exception.
    host.script.steps[OcrBackend::OnnxDirectML] = {onnx_fail("dml")};
    host.script.steps[OcrBackend::OnnxCpu] = {fail<std::runtime_error>("cpu broke")};
    auto& ocr = make();
    EXPECT_FALSE(ocr.run(image));
    EXPECT_TRUE(host.has(OcrLogLevel::Error, "CPU 模式仍然失败: cpu broke"));
}

TEST_F(OcrServiceTest, OpenVinoRunFailureSwitchesToOnnxRuntime) {
    host.openvino = true;
    host.settings["ocr_gpu_acceleration"] = "openvino_cpu";
    // A plain runtime_error is enough to leave OpenVINO, while the same type on the ONNX CPU
    // engine just ends the run. The resolved mode changes, the stored setting does not.
    host.script.steps[OcrBackend::OpenVino] = {fail<std::runtime_error>("plugin crashed")};
    host.script.steps[OcrBackend::OnnxCpu] = {[] { return lines({"onnx"}); }};
    auto& ocr = make();
    auto r = ocr.run(image);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].txt, "onnx");
    EXPECT_TRUE(host.has(OcrLogLevel::Warning, "OpenVINO 执行失败: plugin crashed，尝试降级到 ONNXRuntime..."));
    EXPECT_TRUE(host.has(OcrLogLevel::Info, "已切换到 ONNXRuntime 模式"));
    EXPECT_TRUE(ocr.openvino_fallback_done());
    EXPECT_EQ(ocr.resolved_mode(), "onnx_cpu");
    EXPECT_EQ(host.settings["ocr_gpu_acceleration"], "openvino_cpu");  // never rewritten
}

TEST_F(OcrServiceTest, OpenVinoBuildFailureRebuildsOnOnnxRuntime) {
    host.openvino = true;
    // Throws for OpenVINO alone, so the second build, on ONNX Runtime, goes through.
    host.build_hook = [](const OcrEngineSettings& s) {
        if (s.backend == OcrBackend::OpenVino) throw std::runtime_error("no plugin");
    };
    auto& ocr = make();
    ocr.instance_ocr();
    EXPECT_TRUE(host.has(OcrLogLevel::Debug, "使用引擎 OpenVINO 初始化 OCR 失败: no plugin"));
    EXPECT_TRUE(host.has(OcrLogLevel::Debug, "尝试回退到 ONNXRuntime 并重新初始化 OCR"));
    EXPECT_EQ(ocr.resolved_mode(), "onnx_cpu");
    EXPECT_FALSE(ocr.openvino_in_use());
    EXPECT_EQ(host.script.built.back().backend, OcrBackend::OnnxCpu);
}

TEST_F(OcrServiceTest, LowMemoryDropsOpenVino) {
    host.openvino = true;
    // 512 MiB is the 0.50 GB in the warning. Memory is checked after the build, which is why two
    // builds are recorded: OpenVINO first, then its replacement.
    host.memory = 512ull << 20;
    auto& ocr = make();
    ocr.instance_ocr();
    EXPECT_TRUE(host.has(OcrLogLevel::Warning, "可用物理内存不足：0.50 GB < 1 GB"));
    EXPECT_TRUE(host.has(OcrLogLevel::Info, "已因内存不足切换到 ONNXRuntime(CPU) 模式"));
    EXPECT_FALSE(ocr.openvino_in_use());
    EXPECT_TRUE(ocr.openvino_fallback_done());
    ASSERT_EQ(host.script.built.size(), 2u);
    EXPECT_EQ(host.script.built[1].backend, OcrBackend::OnnxCpu);
}

TEST_F(OcrServiceTest, MemoryCheckedAfterEachRecognitionAndUnreadableMemoryChangesNothing) {
    host.openvino = true;
    host.memory.reset();
    auto& ocr = make();
    ASSERT_TRUE(ocr.run(image));
    EXPECT_EQ(host.count(OcrLogLevel::Warning, "检查内存失败：meminfo 不可读"), 2);  // after build, after run
    EXPECT_TRUE(ocr.openvino_in_use());
    // The engine already exists, so it is the check after this recognition that drops OpenVINO.
    // The run itself still returns its result.
    host.memory = 100ull << 20;
    ASSERT_TRUE(ocr.run(image));
    EXPECT_FALSE(ocr.openvino_in_use());
}

TEST_F(OcrServiceTest, RepeatedDecodeErrorsOnCpuGiveNoResult) {
    // One step per attempt. The log names "third", which shows that three attempts were made and
    // that the last error is the one reported.
    host.script.steps[OcrBackend::OnnxCpu] = {fail<OcrDecodeError>("first"), fail<OcrDecodeError>("second"),
                                              fail<OcrDecodeError>("third")};
    auto& ocr = make();
    EXPECT_FALSE(ocr.run(image));
    EXPECT_TRUE(host.has(OcrLogLevel::Warning, "OCR 执行出现编码错误，正在重试 (3/3)"));
    EXPECT_TRUE(host.has(OcrLogLevel::Error, "OCR 重试 3 次后仍失败: third"));
}

TEST_F(OcrServiceTest, DecodeErrorThenSuccessRetries) {
    // A plain runtime_error counts as a decode error when its text says so, and is retried.
    // Compare "boom" below, which fails the run.
    host.script.steps[OcrBackend::OnnxCpu] = {fail<std::runtime_error>("UnicodeDecodeError: bad byte"),
                                              [] { return lines({"fine"}); }};
    auto& ocr = make();
    auto r = ocr.run(image);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].txt, "fine");
}

TEST_F(OcrServiceTest, RepeatedDecodeErrorsOnDirectMLFallBackToCpu) {
    host.dml = true;
    // The single step repeats, so DirectML fails on each retry before the CPU gets its turn.
    host.script.steps[OcrBackend::OnnxDirectML] = {fail<OcrDecodeError>("bad")};
    host.script.steps[OcrBackend::OnnxCpu] = {fail<OcrDecodeError>("still bad")};
    auto& ocr = make();
    EXPECT_FALSE(ocr.run(image));
    EXPECT_TRUE(host.has(OcrLogLevel::Warning, "DML 模式多次失败，尝试降级到 CPU 模式..."));
    EXPECT_TRUE(host.has(OcrLogLevel::Error, "CPU 模式仍然失败: still bad"));
}

TEST_F(OcrServiceTest, OtherErrorsFailTheRunWithoutRaising) {
    host.script.steps[OcrBackend::OnnxCpu] = {fail<std::runtime_error>("boom")};
    auto& ocr = make();
    EXPECT_FALSE(ocr.recognize_multi_lines(image));
    EXPECT_FALSE(ocr.recognize_single_line(image));
    EXPECT_TRUE(host.has(OcrLogLevel::Error, "boom"));
}

// ---- results and counters ----

TEST_F(OcrServiceTest, MultiLinesDistinguishesNoTextFromAnEmptyList) {
    // Three different outcomes in call order: no value at all, a list with nothing in it, and two
    // lines. The first two must stay distinct for callers.
    host.script.steps[OcrBackend::OnnxCpu] = {[] { return OcrEngineResult(); },
                                              [] { return OcrEngineResult(std::vector<OcrEntry>{}); },
                                              [] { return lines({"a", "b"}); }};
    auto& ocr = make();
    EXPECT_FALSE(ocr.recognize_multi_lines(image).has_value());
    auto empty = ocr.recognize_multi_lines(image);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto two = ocr.recognize_multi_lines(image);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1].text, "b");
    EXPECT_EQ((*two)[1].box[2], cv::Point2f(50, 30));
}

TEST_F(OcrServiceTest, SingleLineSkipsBlacklistedTexts) {
    host.script.steps[OcrBackend::OnnxCpu] = {[] { return lines({"1", "2", "3"}); }};
    auto& ocr = make();
    // The first line that is not blacklisted wins, here the third. Its score is compared with a
    // tolerance because lines computes part of it in float. If the blacklist covers all three
    // lines, there is no result.
    const auto r = ocr.recognize_single_line(image, std::vector<std::string>{"1", "2"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, "3");
    EXPECT_NEAR(r->second, 0.94, 1e-6);
    EXPECT_EQ(ocr.recognize_single_line(image)->first, "1");
    EXPECT_FALSE(ocr.recognize_single_line(image, std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(OcrServiceTest, CountersReclamationAndRelease) {
    host.script.steps[OcrBackend::OnnxCpu] = {slow(0.5, lines({"x"}))};
    auto& ocr = make();
    // 40 runs of 0.5 s make 20 s, hence the logged average of 0.50. Memory is reclaimed on every
    // 20th run, so twice here.
    for (int i = 0; i < 40; ++i) ocr.run(image);
    EXPECT_EQ(ocr.ocr_count(), 40);
    EXPECT_EQ(host.script.reclaims, 2);  // after the 20th and the 40th
    ocr.exit_ocr();
    EXPECT_EQ(host.script.reclaims, 3);  // and at release
    EXPECT_TRUE(host.has(OcrLogLevel::Debug, "OCR资源已释放"));
    EXPECT_TRUE(host.has(OcrLogLevel::Debug, "共执行 40 次 OCR，平均用时 0.50 秒"));
    EXPECT_EQ(ocr.ocr_count(), 0);
    EXPECT_EQ(ocr.ocr_time(), 0.0);
    EXPECT_FALSE(ocr.has_engine());
    // A second release must be silent: with no engine left, exit_ocr adds no log line. The service
    // stays usable, and the next run builds an engine again.
    const auto logged = host.logs.size();
    ocr.exit_ocr();  // nothing to release
    EXPECT_EQ(host.logs.size(), logged);
    ocr.run(image);  // builds again
    EXPECT_EQ(host.script.builds, 2);
}

TEST_F(OcrServiceTest, FilePathsAreOpened) {
    auto& ocr = make();
    // An unreadable file gives an empty result and an error naming the path. The unscripted engine
    // would have returned a line, so an empty result shows that no reading was passed on.
    EXPECT_FALSE(ocr.run(std::filesystem::path("/nonexistent/capture.png")));
    EXPECT_TRUE(host.has(OcrLogLevel::Error, "/nonexistent/capture.png"));
}

}  // namespace
}  // namespace kv
