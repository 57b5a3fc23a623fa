// The run folder's OCR models are rewritten at build time (scripts/fold_ocr_model.py) so that
// they take fewer passes over memory. They must compute what the fetched models compute, and
// the rewrite must actually have run.
#include <algorithm>
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "module/ocr/onnx_runtime.h"
#include "module/ocr/ppocr_engine.h"
#include "module/ocr/text_recognizer.h"
#include "platform/process.h"
#include "support/ocr_test_set.h"
#include "support/test_paths.h"

namespace kv {
namespace {

const std::string kLibrary = test::dist_dir().string() + "/libonnxruntime.so.1";
const std::filesystem::path kShipped = test::dist_dir() / "assets/model/ocr";
const std::filesystem::path kFetched = test::source_dir() / "third_party/ocr-models/assets";

// Largest difference between two outputs of the same shape.
float max_difference(const OnnxValue& a, const OnnxValue& b) {
    EXPECT_EQ(a.shape(), b.shape());
    if (a.shape() != b.shape()) return INFINITY;
    float worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a.data()[i] - b.data()[i]));
    return worst;
}

// The planes of a BGR image as a model input, each channel through `value`.
std::vector<float> planes(const cv::Mat& bgr, float (*value)(int channel, int v)) {
    const std::size_t plane = static_cast<std::size_t>(bgr.rows) * bgr.cols;
    std::vector<float> out(plane * 3);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x)
            for (int c = 0; c < 3; ++c)
                out[c * plane + static_cast<std::size_t>(y) * bgr.cols + x] = value(c, bgr.at<cv::Vec3b>(y, x)[c]);
    return out;
}

TEST(ShippedOcrModels, ComputeTheFetchedModelsOutputs) {
    auto rt = OnnxRuntime::load(kLibrary);
    struct Case {
        const char* model;
        cv::Mat image;                       // BGR, at the model's input size
        float (*value)(int channel, int v);  // input normalisation
        float tolerance;                     // largest difference of an output value
    };
    const auto screen = test::make_screen_cases(1)[0].image;
    cv::Mat detection_input;
    cv::resize(screen, detection_input, cv::Size(1120, 640));
    const auto normalise_detection = [](int c, int v) {
        const float mean[3] = {0.485f, 0.456f, 0.406f}, std[3] = {0.229f, 0.224f, 0.225f};
        return (static_cast<float>(v) / 255.f - mean[c]) / std[c];
    };
    const auto normalise_recognition = [](int, int v) { return static_cast<float>(v) / 127.5f - 1.f; };
    cv::Mat line = test::render_line("晨钟之蕾 · 拟造花萼（金）", test::TextStyle{});
    cv::resize(line, line, cv::Size(line.cols * TextRecognizer::kHeight / line.rows, TextRecognizer::kHeight));
    const Case cases[] = {
        // Text probabilities of a full screen (a text pixel is one above 0.3).
        {"ch_PP-OCRv4_det_infer.onnx", detection_input, normalise_detection, 1e-4f},
        // Character probabilities at every step of a line.
        {"ch_PP-OCRv4_rec_infer.onnx", line, normalise_recognition, 1e-4f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const auto input = planes(c.image, c.value);
        const std::vector<std::int64_t> shape{1, 3, c.image.rows, c.image.cols};
        const auto fetched = rt->open(kFetched / c.model)->run(input.data(), shape);
        const auto shipped = rt->open(kShipped / c.model)->run(input.data(), shape);
        EXPECT_LE(max_difference(fetched, shipped), c.tolerance);
    }
}

TEST(ShippedOcrModels, ReadScreensAndLinesAsTheFetchedModelsDo) {
    const OcrEngineSettings settings{.threads = 1};
    PpOcrEngine fetched(settings, PpOcrPaths{kLibrary, kFetched});
    PpOcrEngine shipped(settings, PpOcrPaths{kLibrary, kShipped});
    std::vector<cv::Mat> images;
    for (const auto& s : test::make_screen_cases(2)) images.push_back(s.image);
    for (const auto& c : test::make_line_cases(17)) images.push_back(c.image);
    for (std::size_t k = 0; k < images.size(); ++k) {
        SCOPED_TRACE("image " + std::to_string(k));
        const auto expected = fetched.run(images[k]);
        const auto got = shipped.run(images[k]);
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (!expected) continue;
        ASSERT_EQ(got->size(), expected->size());
        for (std::size_t i = 0; i < got->size(); ++i) {
            EXPECT_EQ((*got)[i].txt, (*expected)[i].txt);
            EXPECT_EQ((*got)[i].box, (*expected)[i].box);
            EXPECT_NEAR((*got)[i].score, (*expected)[i].score, 1e-4);
        }
    }
}

TEST(ShippedOcrModels, AreTheRewrittenOnes) {
    // Counts the steps the rewrite removes; a build without it ships the fetched models unchanged.
    const std::string count =
        "import collections, onnx, sys\n"
        "for path in sys.argv[1:]:\n"
        "    ops = collections.Counter(n.op_type for n in onnx.load(path).graph.node)\n"
        "    print(ops['Clip'], ops['HardSigmoid'], ops['ConvTranspose'])\n";
    for (const char* model : {"ch_PP-OCRv4_det_infer.onnx", "ch_PP-OCRv4_rec_infer.onnx"}) {
        SCOPED_TRACE(model);
        const auto r = platform::run_process(
            {"/usr/bin/python3", {"-c", count, (kFetched / model).string(), (kShipped / model).string()}}, 60.0);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        std::istringstream in(r.output);
        int fetched_clips = 0, fetched_gates = 0, fetched_transposed = 0;
        int shipped_clips = -1, shipped_gates = 0, shipped_transposed = -1;
        in >> fetched_clips >> fetched_gates >> fetched_transposed >> shipped_clips >> shipped_gates >>
            shipped_transposed;
        EXPECT_GT(fetched_clips, 0) << r.output;  // each hard-swish spelled out with a Clip
        EXPECT_EQ(shipped_clips, 0) << r.output;
        EXPECT_GT(shipped_gates, fetched_gates) << r.output;  // each now x * HardSigmoid(x)
        EXPECT_EQ(shipped_transposed, 0) << r.output;         // the detection head as 1x1 convolutions
    }
}

}  // namespace
}  // namespace kv
