// Exact-line accuracy of the OCR engine over the full rendered set of crops and screens (strict, and
// with full-width forms folded and spaces dropped), with median times. Usage: ocr_accuracy [threads] [screens] [-v]; KV_DUMP=1 lists every box read on a
// screen whose box count differs from its line count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module/ocr/onnx_runtime.h"
#include "module/ocr/ppocr_engine.h"
#include "support/ocr_test_set.h"
#include "support/test_paths.h"

namespace {

// Takes its own copy of the times, so sorting leaves the caller's order alone. An even count gives
// the upper of the two middle values, not their mean: of four times, index 2, the third smallest.
// No times at all gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The upright rectangle around a quad whose corners may be tilted and in any order, in the form
// match_line compares with a drawn line. Corners are cut to whole pixels and the far edge is
// exclusive: x from 10.7 to 50.9 becomes left 10, width 40.
cv::Rect bounds(const kv::TextQuad& q) {
    float x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
    for (const auto& p : q) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    return cv::Rect(cv::Point(int(x0), int(y0)), cv::Point(int(x1), int(y1)));
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 1;
    const int screens = argc > 2 ? std::atoi(argv[2]) : 8;
    // Arguments go by position, so -v counts only after both numbers have been given.
    const bool verbose = argc > 3 && std::strcmp(argv[3], "-v") == 0;
    kv::OcrEngineSettings settings;
    settings.threads = threads;
    kv::PpOcrPaths paths{kv::test::dist_dir().string() + "/libonnxruntime.so.1",
                         kv::test::dist_dir().string() + "/assets/model/ocr"};
    kv::PpOcrOptions options;
    // An unset variable leaves the engine's own default in place. A set one goes through atoi or
    // atof, so text that is not a number becomes 0 rather than being ignored.
    if (const char* limit = std::getenv("KV_DET_LIMIT")) options.detector.limit_side = std::atoi(limit);
    if (const char* slack = std::getenv("KV_REC_SLACK")) options.recognizer.batch_width_slack = std::atoi(slack);
    if (const char* w = std::getenv("KV_REC_MINW")) options.recognizer.min_width = std::atoi(w);
    if (const char* score = std::getenv("KV_MIN_SCORE")) options.min_text_score = std::atof(score);
    // Only the variable's presence counts: KV_NO_LEADING=0 switches the option off as well.
    if (std::getenv("KV_NO_LEADING")) options.leading_strokes = false;
    kv::PpOcrEngine engine(settings, paths, options);
    // Times the text detector alone, in a session of its own with the same thread count and
    // detector options, then ends without scoring anything. The four runs take screens 0, 1, 0, 1,
    // so each screen's second time can be set against its first.
    if (std::getenv("KV_DET_ONLY")) {
        const auto set = kv::test::make_screen_cases(2);
        auto rt = kv::OnnxRuntime::load(paths.library);
        kv::OnnxSessionOptions so;
        so.intra_op_threads = threads;
        kv::TextDetector det(*rt, paths.model_dir / "ch_PP-OCRv4_det_infer.onnx", so, options.detector);
        for (int k = 0; k < 4; ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            auto boxes = det.detect(set[k % 2].image);
            std::printf("det %.1f ms, %zu boxes\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(), boxes.size());
        }
        return 0;
    }
    using clock = std::chrono::steady_clock;

    // Crops: one line each, its text the whole reading. Counts exact readings folded and strict.
    struct Score {
        // An exact reading also counts as folded, so strict never exceeds folded. The times are
        // one per image, while total grows per line: a screen of 12 lines adds 12 to total and one
        // time.
        int total = 0, folded = 0, strict = 0;
        std::vector<double> ms;
    };
    auto read_crops = [&](const char* kind, const std::vector<kv::test::LineCase>& crops) {
        Score sc;
        for (const auto& c : crops) {
            const auto t0 = clock::now();
            const auto r = engine.run(c.image);
            sc.ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
            // No reading becomes an empty text and is scored like any other wrong one.
            std::string got = r ? (*r)[0].txt : "";
            // A crop holds one line, so several boxes mean it was split. The pieces are put into a
            // marked text such as "<2 lines: 'ab' 'cd'>", which counts as a miss even if they
            // would join up correctly.
            if (r && r->size() > 1) {
                got = "<" + std::to_string(r->size()) + " lines:";
                for (const auto& e : *r) got += " '" + e.txt + "'";
                got += ">";
            }
            const bool ok = kv::test::fold_text(got) == kv::test::fold_text(c.text);
            ++sc.total;
            sc.folded += ok;
            sc.strict += got == c.text;
            if (got != c.text || verbose)
                std::printf("%s %s: '%s' read '%s' (%dpx %s, %dx%d)\n", kind, got == c.text ? "ok" : ok ? "FOLDED" : "MISS",
                            c.text.c_str(), got.c_str(), c.style.pixel_size, c.style.family.c_str(), c.image.cols,
                            c.image.rows);
        }
        return sc;
    };
    // Screens: each drawn line matched with the box read around it.
    auto read_screens = [&](const std::vector<kv::test::ScreenCase>& set) {
        Score sc;
        for (const auto& s : set) {
            const auto t0 = clock::now();
            const auto r = engine.run(s.image);
            sc.ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
            // Stays empty when the engine reads nothing, so that every line of the screen still
            // counts towards total, as a miss.
            std::vector<kv::test::FoundLine> found;
            if (r)
                for (const auto& e : *r) found.push_back({e.txt, bounds(e.box)});
            for (const auto& l : s.lines) {
                ++sc.total;
                const int i = kv::test::match_line(found, l.rect);
                // A negative index means that no box fits the drawn line. Nothing in this loop
                // marks a box as taken, so two lines may be scored against the same one.
                const std::string got = i < 0 ? "<none>" : found[i].text;
                const bool ok = kv::test::fold_text(got) == kv::test::fold_text(l.text);
                sc.folded += ok;
                sc.strict += got == l.text;
                if (got != l.text || verbose)
                    std::printf("%s %s: '%s' read '%s' (%dpx %s) drawn at %d,%d %dx%d\n", s.name.c_str(),
                                got == l.text ? "ok" : ok ? "FOLDED" : "MISS", l.text.c_str(), got.c_str(),
                                l.style.pixel_size, l.style.family.c_str(), l.rect.x, l.rect.y, l.rect.width,
                                l.rect.height);
            }
            // Diagnosis only, the scores are already counted. Equal counts print nothing, even if
            // one line was missed and one box is spurious.
            if (r && static_cast<int>(r->size()) != static_cast<int>(s.lines.size())) {
                std::printf("%s: %zu boxes for %zu lines\n", s.name.c_str(), r->size(), s.lines.size());
                std::vector<bool> matched(found.size());
                // Matches the lines again to learn which boxes belong to one; those left over are
                // printed as extra.
                for (const auto& l : s.lines)
                    if (const int i = kv::test::match_line(found, l.rect); i >= 0) matched[static_cast<std::size_t>(i)] = true;
                for (std::size_t i = 0; i < found.size(); ++i)
                    if (!matched[i])
                        std::printf("%s: extra '%s' at %d,%d %dx%d\n", s.name.c_str(), found[i].text.c_str(), found[i].box.x,
                                    found[i].box.y, found[i].box.width, found[i].box.height);
                if (std::getenv("KV_DUMP"))
                    for (std::size_t i = 0; i < found.size(); ++i)
                        std::printf("  '%s' at %d,%d %dx%d\n", found[i].text.c_str(), found[i].box.x, found[i].box.y,
                                    found[i].box.width, found[i].box.height);
            }
        }
        return sc;
    };
    // The divisor is at least 1, so an empty set shows 0.0 % instead of dividing by zero; 47 of 50
    // shows 94.0 %.
    auto report = [](const char* kind, const Score& sc, const char* unit) {
        std::printf("%-16s %3d/%3d %s exact strict (%.1f %%), %3d folded (%.1f %%), median %.1f ms\n", kind, sc.strict,
                    sc.total, unit, 100.0 * sc.strict / std::max(1, sc.total), sc.folded,
                    100.0 * sc.folded / std::max(1, sc.total), median(sc.ms));
    };

    // All sets run through the same engine before the summary, so the lines printed for single
    // readings come first and the table stays together. The screens argument changes only the
    // plain screens.
    const Score crops = read_crops("crop", kv::test::make_line_cases(1));
    const Score plain = read_screens(kv::test::make_screen_cases(screens));
    const Score marked = read_screens(kv::test::make_marked_screen_cases());
    const Score brackets = read_crops("bracket crop", kv::test::make_bracket_crop_cases());
    const Score buttons = read_crops("button crop", kv::test::make_button_crop_cases());
    std::printf("threads %d\n", threads);
    report("crops", crops, "crops");
    report("screens", plain, "lines");
    report("marked screens", marked, "lines");
    report("bracket crops", brackets, "crops");
    report("button crops", buttons, "crops");
    // Accuracy does not affect the exit code; the figures are there to be read and compared.
    return 0;
}
