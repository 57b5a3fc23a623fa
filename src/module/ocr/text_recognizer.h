#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

namespace cv {
class Mat;
}

namespace kv {

class OnnxRuntime;
class OnnxSession;
struct OnnxSessionOptions;

struct RecognizedText {
    std::string text;
    double score = 0.0;  // mean probability of the kept characters
};

struct TextRecognizerOptions {
    int max_batch = 6;
    // Lines share a batch only when their widths differ by at most this many pixels: padding a
    // line to a much wider one changes some readings.
    int batch_width_slack = 0;
    // Narrower lines are padded to this width (the model's training width is 320).
    int min_width = 0;
    // Batches recognised at once, each by its own thread in one run of the shared session (which
    // should then use one thread per run). Results keep the lines' order whatever the number.
    int workers = 1;
};

// Reads single text lines with the PP-OCRv4 recognition model and greedy CTC decoding.
class TextRecognizer {
public:
    static constexpr int kHeight = 48;

    TextRecognizer(const OnnxRuntime& runtime, const std::filesystem::path& model,
                   const std::filesystem::path& keys, const OnnxSessionOptions& session,
                   const TextRecognizerOptions& options = {});
    ~TextRecognizer();

    // One result per BGR line image, in the same order.
    std::vector<RecognizedText> recognize(const std::vector<cv::Mat>& lines);
    // The same for lines whose images are made on the threads that read them: `line(i)` returns
    // line i's BGR image, of size `sizes[i]`. Cropping the lines then runs as widely as reading.
    std::vector<RecognizedText> recognize(const std::vector<cv::Size>& sizes,
                                          const std::function<cv::Mat(std::size_t)>& line);
    void reclaim_memory();

private:
    RecognizedText decode(const float* steps, long long count, long long classes) const;

    std::unique_ptr<OnnxSession> session_;
    TextRecognizerOptions options_;
    std::vector<std::string> keys_;  // class i is keys_[i]; class 0 is the blank
};

// Index of the first largest of `count` values, as std::max_element gives it, in fewer steps: the
// decoder takes it over thousands of classes at every step of every line.
std::size_t first_max(const float* values, std::size_t count);

}  // namespace kv
