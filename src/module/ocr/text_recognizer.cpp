/*
 * Turns images of text lines into strings: each line is resized to the model's height, put in a
 * batch with lines of like width, run through the session and decoded with the character table
 * loaded by the constructor. Both recognize() overloads end in the one taking sizes, which runs
 * the batches on the calling thread alone or together with worker threads that share the session.
 * Each batch writes to the result slots of its own lines, so the caller's order holds however the
 * batches are scheduled. keys_ and options_ do not change after construction, and each worker has
 * its own input buffer.
 */
#include "module/ocr/text_recognizer.h"
#include "platform/outside_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <fstream>
#include <sstream>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "module/ocr/ocr_engine.h"
#include "module/ocr/onnx_runtime.h"

namespace kv {

namespace {

// Normalised input value of each 8-bit channel value.
const std::array<float, 256>& recognizer_input_values() {
    // Maps 0 to -1 and 255 to 1, the same for the three channels.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = static_cast<float>(v) / 127.5f - 1.f;
        return t;
    }();
    return table;
}

}  // namespace

std::size_t first_max(const float* values, std::size_t count) {
    if (count == 0 || std::isnan(values[0])) return 0;  // std::max_element keeps a leading NaN
    // Eight running maxima side by side (independent, so the compiler interleaves or vectorises
    // them), NaN never taken; then the first position holding the largest.
    constexpr std::size_t kLanes = 8;
    float lane[kLanes];
    for (auto& l : lane) l = -std::numeric_limits<float>::infinity();
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        for (std::size_t j = 0; j < kLanes; ++j) lane[j] = values[i + j] > lane[j] ? values[i + j] : lane[j];
    // Takes the values left over when count is no multiple of eight: of 10 values the lanes cover
    // 0 to 7 and this loop 8 and 9.
    float best = -std::numeric_limits<float>::infinity();
    for (; i < count; ++i) best = values[i] > best ? values[i] : best;
    for (const float l : lane) best = l > best ? l : best;
    // The lanes keep values but not positions, so a second pass looks for the first match; ties go
    // to the lowest index.
    for (i = 0; i < count; ++i)
        if (values[i] == best) return i;
    return 0;  // every value NaN or -inf after a leading -inf: the first
}

TextRecognizer::TextRecognizer(const OnnxRuntime& runtime, const std::filesystem::path& model,
                               const std::filesystem::path& keys, const OnnxSessionOptions& session,
                               const TextRecognizerOptions& options)
    : options_(options) {
    const auto text = platform::try_read_regular_file(keys, platform::kMaxTextFileBytes);
    if (!text) throw std::runtime_error("无法读取字符表 " + keys.string());
    std::istringstream in(*text);
    // The blank takes index 0, so line n of the file, counted from 1, is class n. Empty lines are
    // kept as entries too, since skipping one would shift every class after it.
    keys_.emplace_back();  // blank
    for (std::string line; std::getline(in, line);) {
        // With CRLF line ends the '\r' would otherwise become part of each recognised character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        keys_.push_back(line);
    }
    keys_.emplace_back(" ");  // the model's last class
    session_ = runtime.open(model, session);
    const auto info = session_->output_info(0);
    // A last dimension that is absent or not positive tells nothing about the class count, so the
    // check is passed over and decode() catches a class beyond the table.
    if (!info.dims.empty() && info.dims.back() > 0 && info.dims.back() != static_cast<long long>(keys_.size()))
        throw std::runtime_error("字符表 " + keys.string() + " 与识别模型的类别数不符");
}

TextRecognizer::~TextRecognizer() = default;

// Input buffers live only for the length of a call, so nothing is held between calls.
void TextRecognizer::reclaim_memory() {}

// Takes the best class of each step, drops blanks and collapses repeats. Best classes 5 5 0 5 7
// give keys_[5], keys_[5], keys_[7]: the second 5 repeats the first, while the blank between lets
// the third count as a new character.
RecognizedText TextRecognizer::decode(const float* steps, long long count, long long classes) const {
    RecognizedText out;
    double total = 0;
    int kept = 0;
    long long last = -1;
    for (long long t = 0; t < count; ++t) {
        const float* row = steps + t * classes;
        const auto best = static_cast<long long>(first_max(row, static_cast<std::size_t>(classes)));
        if (best != 0 && best != last) {
            if (best >= static_cast<long long>(keys_.size()))
                throw OcrDecodeError("识别结果含有字符表之外的类别 " + std::to_string(best));
            out.text += keys_[best];
            // A run of equal steps counts once, with the probability of its first step.
            total += row[best];
            ++kept;
        }
        last = best;
    }
    // A line with nothing but blanks scores 0 and avoids a division by zero.
    out.score = kept ? total / kept : 0.0;
    return out;
}

std::vector<RecognizedText> TextRecognizer::recognize(const std::vector<cv::Mat>& lines) {
    std::vector<cv::Size> sizes;
    sizes.reserve(lines.size());
    for (const auto& l : lines) sizes.push_back(l.size());
    // Returning a cv::Mat by value shares the pixels, so no line is copied here.
    return recognize(sizes, [&](std::size_t i) { return lines[i]; });
}

std::vector<RecognizedText> TextRecognizer::recognize(const std::vector<cv::Size>& sizes,
                                                      const std::function<cv::Mat(std::size_t)>& line) {
    std::vector<RecognizedText> results(sizes.size());
    std::vector<int> widths(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const double ratio = double(sizes[i].width) / std::max(1, sizes[i].height);
        // The width keeps the aspect ratio at height 48: a 240x40 line becomes 288 wide. Very
        // narrow lines are widened to 8, and the divisor of at least 1 covers a height of 0.
        widths[i] = std::max(8, static_cast<int>(std::ceil(kHeight * ratio)));
    }
    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return widths[a] < widths[b]; });

    // Batches: lines of (nearly) equal width, in order of width.
    std::vector<std::pair<std::size_t, std::size_t>> batches;
    // Batches are half-open ranges into order. Widths ascend there, so comparing with the batch's
    // first line bounds the whole spread, and the last line is the widest.
    for (std::size_t begin = 0; begin < order.size();) {
        std::size_t end = begin + 1;
        while (end < order.size() && static_cast<int>(end - begin) < options_.max_batch &&
               widths[order[end]] - widths[order[begin]] <= options_.batch_width_slack)
            ++end;
        batches.emplace_back(begin, end);
        begin = end;
    }

    const auto& values = recognizer_input_values();
    // Runs on several threads at once: it reads shared data, writes to the caller's own input and
    // fills result slots no other batch touches, so it needs no lock.
    auto run_batch = [&](std::size_t begin, std::size_t end, std::vector<float>& input) {
        const int batch = static_cast<int>(end - begin);
        const int width = std::max(widths[order[end - 1]], options_.min_width);
        const std::size_t plane = static_cast<std::size_t>(kHeight) * width;
        // The buffer is reused from batch to batch; without the reset, a padded line would show
        // pixels of an earlier batch to the right of its text.
        input.assign(plane * 3 * batch, 0.f);  // padding reads as mid grey after normalising
        cv::Mat resized;
        for (int b = 0; b < batch; ++b) {
            const std::size_t index = order[begin + b];
            const cv::Mat src = line(index);
            // The widths were computed from the announced sizes, and the loop below reads three
            // bytes per pixel, so the image has to match both.
            if (src.size() != sizes[index] || src.type() != CV_8UC3)
                throw std::logic_error("识别的行图像的尺寸或类型与给出的不符");
            cv::resize(src, resized, cv::Size(widths[index], kHeight));
            float* base = input.data() + plane * 3 * b;
            for (int c = 0; c < 3; ++c)
                for (int y = 0; y < kHeight; ++y) {
                    const uchar* row = resized.ptr<uchar>(y) + c;
                    float* out = base + c * plane + static_cast<std::size_t>(y) * width;
                    for (int x = 0; x < resized.cols; ++x) out[x] = values[row[3 * x]];
                }
        }
        OnnxValue out = session_->run(input.data(), {batch, 3, kHeight, width});
        const auto& shape = out.shape();
        if (shape.size() != 3 || shape[0] != batch) throw std::runtime_error("识别模型输出的尺寸不符");
        for (int b = 0; b < batch; ++b)
            results[order[begin + b]] = decode(out.data() + b * shape[1] * shape[2], shape[1], shape[2]);
    };

    // More workers than batches would find nothing to do. With no lines there are no batches, and
    // the branch below returns an empty result.
    const std::size_t workers =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(1, options_.workers)), batches.size());
    if (workers <= 1) {
        std::vector<float> input;
        for (const auto& [begin, end] : batches) run_batch(begin, end, input);
        return results;
    }
    // Widest batches first: the longest runs start early and the short ones fill the gaps.
    std::atomic<std::size_t> next{0};
    std::mutex error_mutex;
    std::exception_ptr error;
    auto work = [&] {
        std::vector<float> input;
        // fetch_add gives each batch index to exactly one worker; k = 0 is the last batch, the
        // widest.
        for (std::size_t k; (k = next.fetch_add(1)) < batches.size();) {
            const auto& [begin, end] = batches[batches.size() - 1 - k];
            // An exception leaving a thread's function would end the process. The first one is
            // kept for the caller, and the remaining batches still run.
            try {
                run_batch(begin, end, input);
            } catch (...) {
                std::lock_guard lock(error_mutex);
                if (!error) error = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
    // The calling thread works as well, which is why one thread fewer is started.
    work();
    for (auto& t : threads) t.join();
    // Read without the lock, since all workers have been joined by now.
    if (error) std::rethrow_exception(error);
    return results;
}

}  // namespace kv
