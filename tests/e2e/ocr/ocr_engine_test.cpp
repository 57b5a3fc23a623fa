#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "module/ocr/onnx_runtime.h"
#include "module/ocr/ppocr_engine.h"
#include "support/ocr_test_set.h"
#include "support/test_paths.h"

namespace kv {
namespace {

const std::string kDist = kv::test::dist_dir().string();
const PpOcrPaths kPaths{kDist + "/libonnxruntime.so.1", kDist + "/assets/model/ocr"};

cv::Rect bounds(const TextQuad& q) {
    std::vector<cv::Point2f> pts(q.begin(), q.end());
    return cv::boundingRect(pts);
}

PpOcrEngine& engine() {
    static PpOcrEngine instance(OcrEngineSettings{}, kPaths);
    return instance;
}

long resident_kib() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(OnnxRuntimeTest, LoadsTheLibraryAndReadsModelShapes) {
    auto rt = OnnxRuntime::load(kPaths.library);
    EXPECT_EQ(rt->version().rfind("1.", 0), 0u);
    EXPECT_EQ(OnnxRuntime::load(kPaths.library), rt);  // loaded once
    auto det = rt->open(kPaths.model_dir / "ch_PP-OCRv4_det_infer.onnx");
    auto rec = rt->open(kPaths.model_dir / "ch_PP-OCRv4_rec_infer.onnx");
    EXPECT_EQ(det->input_info(0).dims, (std::vector<std::int64_t>{-1, 3, -1, -1}));
    EXPECT_EQ(rec->input_info(0).dims, (std::vector<std::int64_t>{-1, 3, 48, -1}));
    EXPECT_EQ(rec->input_info(0).element_type, 1);
    EXPECT_EQ(rec->output_info(0).dims.back(), 6625);
}

// Run by the next test in a fresh process of this program (the library loads once per process).
TEST(OnnxRuntimeTest, DISABLED_LoadInAFreshProcess) {
    if (!std::getenv("KV_ORT_FRESH_PROCESS")) GTEST_SKIP() << "run by LoadingLeavesNothingInTheTemporaryFolder";
    OnnxRuntime::load(kPaths.library);
}

// The trace files in the temporary folders now, with their times: other processes (in other pid
// namespaces too) may have left one under the number the child will get.
std::map<std::filesystem::path, std::filesystem::file_time_type> trace_files() {
    std::map<std::filesystem::path, std::filesystem::file_time_type> found;
    for (const std::filesystem::path& folder : {std::filesystem::path("/tmp"), std::filesystem::temp_directory_path()}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.path().filename().string().rfind("mat-debug-", 0) == 0)
                found[entry.path()] = entry.last_write_time(ec);
    }
    return found;
}

TEST(OnnxRuntimeTest, LoadingLeavesNothingInTheTemporaryFolder) {
    const auto before = trace_files();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("KV_ORT_FRESH_PROCESS", "1", 1);
        const char* argv[] = {"ocr_fresh", "--gtest_also_run_disabled_tests",
                              "--gtest_filter=OnnxRuntimeTest.DISABLED_LoadInAFreshProcess", nullptr};
        ::execv("/proc/self/exe", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string name = "mat-debug-" + std::to_string(child) + ".log";
    for (const std::filesystem::path& folder : {std::filesystem::path("/tmp"), std::filesystem::temp_directory_path()}) {
        const std::filesystem::path file = folder / name;
        std::error_code ec;
        const auto written = std::filesystem::last_write_time(file, ec);
        if (ec) continue;  // no such file
        const auto left = before.find(file);
        EXPECT_TRUE(left != before.end() && left->second == written) << file << " was written by the child";
    }
}

TEST(OnnxRuntimeTest, ErrorsNameWhatFailed) {
    try {
        OnnxRuntime::load("/nonexistent/libonnxruntime.so.1");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/libonnxruntime.so.1"), std::string::npos);
    }
    auto rt = OnnxRuntime::load(kPaths.library);
    try {
        rt->open("/nonexistent/model.onnx");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/model.onnx"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("ONNXRuntimeError"), std::string::npos);
    }
    auto rec = rt->open(kPaths.model_dir / "ch_PP-OCRv4_rec_infer.onnx");
    std::vector<float> wrong(3 * 20 * 40);
    EXPECT_THROW(rec->run(wrong.data(), {1, 3, 20, 40}), OnnxError);  // height must be 48
}

TEST(PpOcrEngineTest, ReadsEveryLineOfARenderedScreenWithBoxesAroundIt) {
    auto screens = test::make_screen_cases(1);
    const auto& s = screens[0];
    const auto r = engine().run(s.image);
    ASSERT_TRUE(r);
    std::vector<test::FoundLine> found;
    for (const auto& e : *r) found.push_back({e.txt, bounds(e.box)});
    int exact = 0;
    for (const auto& line : s.lines) {
        const int i = test::match_line(found, line.rect);
        ASSERT_GE(i, 0) << line.text;
        // The box holds the drawn text, with a margin no larger than the text's height.
        const cv::Rect box = found[i].box;
        const int slack = std::max(4, line.rect.height);
        EXPECT_LE(box.x, line.rect.x + 2) << line.text;
        EXPECT_GE(box.br().x, line.rect.br().x - 2) << line.text;
        EXPECT_LE(box.y, line.rect.y + 2) << line.text;
        EXPECT_GE(box.br().y, line.rect.br().y - 2) << line.text;
        EXPECT_LE(box.width, line.rect.width + 2 * slack) << line.text;
        exact += test::fold_text(found[i].text) == test::fold_text(line.text);
    }
    EXPECT_EQ(exact, static_cast<int>(s.lines.size()));
    // Reading order: top to bottom within a column.
    for (std::size_t i = 1; i < r->size(); ++i)
        EXPECT_TRUE((*r)[i].box[0].y >= (*r)[i - 1].box[0].y - 10 || (*r)[i].box[0].x > (*r)[i - 1].box[0].x);
}

TEST(PpOcrEngineTest, LinesReadAtOnceMatchTheOneThreadEngine) {
    // The lines are cropped and read by several threads, each line's result put back in its
    // place: the entries (order, boxes, texts, scores) are those of the engine on one thread.
    const auto screens = test::make_screen_cases(1);
    const auto& s = screens[0];
    PpOcrEngine alone(OcrEngineSettings{.threads = 1}, kPaths);
    PpOcrEngine at_once(OcrEngineSettings{.threads = 4}, kPaths);
    const auto expected = alone.run(s.image);
    const auto got = at_once.run(s.image);
    ASSERT_TRUE(expected);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), expected->size());
    for (std::size_t i = 0; i < got->size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i) + " '" + (*expected)[i].txt + "'");
        EXPECT_EQ((*got)[i].txt, (*expected)[i].txt);
        EXPECT_EQ((*got)[i].box, (*expected)[i].box);
        EXPECT_NEAR((*got)[i].score, (*expected)[i].score, 1e-6);
    }
}

TEST(PpOcrEngineTest, SingleLineCropsReadExactly) {
    // A representative slice of the full set (the bench program reads all of it).
    int total = 0, exact = 0;
    std::string misses;
    for (const auto& c : test::make_line_cases(9)) {
        if (c.text == "一") continue;  // alone in a crop the model takes it for a dash or a bar
        const auto r = engine().run(c.image);
        ++total;
        ASSERT_TRUE(r) << c.text;
        ASSERT_EQ(r->size(), 1u) << c.text;
        // A crop lower than the minimum height is one line whose box is the whole image.
        EXPECT_EQ((*r)[0].box[2], cv::Point2f(float(c.image.cols), float(c.image.rows)));
        if (test::fold_text((*r)[0].txt) == test::fold_text(c.text))
            ++exact;
        else
            misses += " '" + c.text + "'->'" + (*r)[0].txt + "'";
    }
    EXPECT_GE(exact * 100, total * 95) << misses;
}

TEST(PpOcrEngineTest, CropsOfLinesEndingInAClosingBracketReadToTheirEnd) {
    // A line found by detection in a low crop is read from the rows detection gives, which leave
    // a closing bracket at the line's end right at the edge of what is read ("」" read "！"
    // there): every size and font of the set, strict.
    int total = 0;
    std::string misses;
    for (const auto& c : test::make_line_cases(1)) {
        const bool closing = c.text.ends_with("」") || c.text.ends_with("）");
        if (!closing || c.text.find(' ') != std::string::npos) continue;  // the model reads no spaces
        ++total;
        const auto r = engine().run(c.image);
        const std::string read = r && r->size() == 1 ? (*r)[0].txt : "<" + std::to_string(r ? r->size() : 0) + " lines>";
        if (read != c.text)
            misses += " '" + c.text + "' " + std::to_string(c.style.pixel_size) + " px->'" + read + "'";
    }
    EXPECT_GE(total, 20);
    EXPECT_TRUE(misses.empty()) << misses;
}

TEST(PpOcrEngineTest, WideGapBeforeFullWidthBracketStaysOneLine) {
    struct Case {
        const char* text;
        int pixel_size;
        const char* family;
    };
    // At 64 px the detector finds the bracket as a text of its own.
    const Case cases[] = {{"拟造花萼  （金）", 28, "Noto Sans CJK SC"},
                          {"拟造花萼  （金）", 64, "Noto Serif CJK SC"},
                          {"侵蚀隧洞   （霜）", 24, "Noto Sans CJK SC"}};
    for (const auto& c : cases) {
        std::vector<test::PlacedText> texts(1);
        texts[0].text = c.text;
        texts[0].x = 400;
        texts[0].y = 300;
        texts[0].style.pixel_size = c.pixel_size;
        texts[0].style.family = c.family;
        const cv::Mat img = test::render_screen(texts);
        const auto r = engine().run(img);
        ASSERT_TRUE(r) << c.text;
        ASSERT_EQ(r->size(), 1u) << (*r)[0].txt << " / " << (r->size() > 1 ? (*r)[1].txt : "");
        EXPECT_EQ(test::fold_text((*r)[0].txt), test::fold_text(c.text)) << c.pixel_size;
    }
}

TEST(PpOcrEngineTest, TwoStackedLinesInALowCropReadAsTwo) {
    // An entry's title with the value below it, cut as tightly as a task's region: each line
    // on its own, in order; a single line of the same height stays one line.
    struct Case {
        std::vector<std::string> lines;
        int width, height;
    };
    const Case cases[] = {{{"培养目标", "卡芙卡"}, 147, 104}, {{"每日实训", "350"}, 160, 120}, {{"凝滞虚影"}, 160, 104}};
    for (const auto& c : cases) {
        std::vector<test::PlacedText> texts(c.lines.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            texts[i].text = c.lines[i];
            texts[i].x = 8;
            texts[i].y = 4 + static_cast<int>(i) * c.height / 2;
            texts[i].style.pixel_size = 30;
        }
        const cv::Mat img = test::render_screen(texts, c.width, c.height);
        const auto r = engine().run(img);
        ASSERT_TRUE(r) << c.lines[0];
        std::string read;
        for (const auto& e : *r) read += e.txt + "|";
        std::string want;
        for (const auto& l : c.lines) want += l + "|";
        EXPECT_EQ(test::fold_text(read), test::fold_text(want));
    }
}

TEST(PpOcrEngineTest, ThinStrokesSurviveDetectionOnAFullScreen) {
    // "一" is a single thin stroke that a much reduced detection image loses.
    struct Line {
        const char* text;
        int pixel_size;
        const char* family;
        int x, y;
    };
    const Line lines[] = {{"一键领取", 20, "Noto Serif CJK SC", 300, 200},
                          {"第一世界", 16, "Noto Sans CJK SC", 1300, 800},
                          {"一键领取", 20, "Noto Sans CJK SC", 900, 300},
                          {"一 键派遣", 64, "Noto Serif CJK SC", 200, 500},
                          {"委托", 40, "Noto Sans CJK SC", 1500, 500}};  // a text in the row, out of reach
    std::vector<test::PlacedText> texts;
    for (const auto& l : lines) {
        test::PlacedText t;
        t.text = l.text;
        t.style.pixel_size = l.pixel_size;
        t.style.family = l.family;
        t.x = l.x;
        t.y = l.y;
        texts.push_back(t);
    }
    const cv::Mat img = test::render_screen(texts);
    const auto r = engine().run(img);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), texts.size());
    std::vector<test::FoundLine> found;
    for (const auto& e : *r) found.push_back({e.txt, bounds(e.box)});
    for (const auto& t : texts) {
        const int i = test::match_line(found, t.rect);
        ASSERT_GE(i, 0) << t.text;
        EXPECT_EQ(test::fold_text(found[static_cast<std::size_t>(i)].text), test::fold_text(t.text))
            << t.style.pixel_size << " px at " << t.rect << ", box " << found[static_cast<std::size_t>(i)].box;
    }
}

// What a reading holds before the line's text when it ends with the text: "" when it is the text.
std::string stray_before(const std::string& read, const std::string& text) {
    if (read.size() < text.size() || read.compare(read.size() - text.size(), text.size(), text) != 0) return read == text ? "" : "<other>";
    return read.substr(0, read.size() - text.size());
}

TEST(PpOcrEngineTest, LinesBesideIconsBadgesAndBulletsReadWithoutTheMark) {
    // Icons, round badges and bullets left of labels at a game's distances: the marks are no
    // text, and a thin leading "一" after one is still read.
    int total = 0, exact = 0;
    std::string misses, strays;
    for (const auto& s : test::make_marked_screen_cases()) {
        const auto r = engine().run(s.image);
        ASSERT_TRUE(r) << s.name;
        std::vector<test::FoundLine> found;
        for (const auto& e : *r) found.push_back({e.txt, bounds(e.box)});
        for (const auto& line : s.lines) {
            const int i = test::match_line(found, line.rect);
            const std::string read = i < 0 ? "<none>" : found[static_cast<std::size_t>(i)].text;
            ++total;
            if (read == line.text) {
                ++exact;
                continue;
            }
            misses += " '" + line.text + "'->'" + read + "'";
            if (const std::string stray = stray_before(read, line.text); !stray.empty() && stray != "<other>")
                strays += " '" + read + "'";
        }
    }
    // Lines read with a mark before them, and exact lines (the engine before the marks were
    // told apart read 54 of 93, 39 with a mark): every line is read as printed.
    EXPECT_EQ(std::count(strays.begin(), strays.end(), '\'') / 2, 0) << "marks read as text:" << strays;
    EXPECT_EQ(exact, total) << exact << "/" << total << misses;
}

TEST(PpOcrEngineTest, ChineseBeforeShorterLatinInAConsoleFontIsNoMark) {
    // A console's lines, dark on light in a monospaced font: the Chinese glyphs touch one another
    // and stand higher than the Latin letters after them, yet they are the line's start, not an
    // icon before it. Drawn at a console's size and read at twice it, as small interface text is.
    const std::vector<std::string> texts = {"用户请求停止任务...", "已终止进程树 (PID: 51)", "已终止进程树 (PID: 4187)",
                                            "2026-12-17 00:04:49,220 | ERROR | 发生错误: 手动强制停止"};
    for (const int size : {12, 13, 14}) {
        test::TextStyle style;
        style.family = "DejaVu Sans Mono";
        style.pixel_size = size;
        style.color = cv::Scalar(20, 20, 20);
        style.background = cv::Scalar(252, 252, 252);
        std::vector<test::PlacedText> placed;
        for (std::size_t i = 0; i < texts.size(); ++i)
            placed.push_back({texts[i], 16, 20 + static_cast<int>(i) * size * 3 / 2, style, {}});
        const cv::Mat drawn = test::render_screen(placed, 700, 40 + static_cast<int>(texts.size()) * size * 3 / 2, style);
        cv::Mat image;
        cv::resize(drawn, image, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
        for (auto& line : placed) line.rect = cv::Rect(line.rect.tl() * 2, line.rect.size() * 2);
        const auto r = engine().run(image);
        ASSERT_TRUE(r) << size;
        std::vector<test::FoundLine> found;
        for (const auto& e : *r) found.push_back({e.txt, bounds(e.box)});
        for (const auto& line : placed) {
            const int i = test::match_line(found, line.rect);
            ASSERT_GE(i, 0) << size << " " << line.text;
            const std::string& read = found[static_cast<std::size_t>(i)].text;
            EXPECT_EQ(read.rfind(line.text.substr(0, line.text.find_first_of(" .")), 0), 0u)
                << size << ": '" << line.text << "' read '" << read << "'";
        }
    }
}

TEST(PpOcrEngineTest, BracketedLineCropsReadWithFullWidthBracketsAndNoSpace) {
    int total = 0, exact = 0;
    std::string misses;
    for (const auto& c : test::make_bracket_crop_cases()) {
        const auto r = engine().run(c.image);
        ASSERT_TRUE(r) << c.text;
        ASSERT_EQ(r->size(), 1u) << c.text << " " << c.image.size();
        const std::string& read = (*r)[0].txt;
        ++total;
        // The brackets and their spacing as on screen, whatever the reading of the characters.
        EXPECT_EQ(read.find(' '), std::string::npos) << read;
        EXPECT_EQ(read.find('('), std::string::npos) << read;
        EXPECT_EQ(read.find(')'), std::string::npos) << read;
        if (read == c.text)
            ++exact;
        else
            misses += " '" + c.text + "'->'" + read + "'";
    }
    EXPECT_GE(exact * 100, total * 95) << exact << "/" << total << misses;
}

TEST(PpOcrEngineTest, ShortButtonLabelsInTightCropsReadExactly) {
    // "关闭" in a 400x120 crop around its button read as one merged character.
    for (const auto& c : test::make_button_crop_cases()) {
        const auto r = engine().run(c.image);
        ASSERT_TRUE(r) << c.text << " " << c.image.size();
        ASSERT_EQ(r->size(), 1u) << c.text << " " << c.image.size();
        EXPECT_EQ((*r)[0].txt, c.text) << c.image.size() << " " << c.style.family;
    }
}

TEST(PpOcrEngineTest, LinesWithoutMarksReadTheSameWithAndWithoutLeadingStrokeHandling) {
    // Lines with nothing on their left: the handling of leading strokes and marks changes none of
    // their boxes or readings.
    struct Line {
        const char* text;
        int pixel_size;
        const char* family;
        bool bold;
    };
    const Line lines[] = {{"每日实训 500/500", 20, "Noto Sans CJK SC", false}, {"拟造花萼（金）", 32, "Noto Serif CJK SC", true},
                          {"星数30/36", 24, "Noto Sans CJK SC", false},       {"完成1次「拟造花萼」", 28, "Noto Serif CJK SC", false},
                          {"Lv.80", 36, "Noto Sans CJK SC", true},            {"第1层", 40, "Noto Serif CJK SC", false},
                          {"模拟宇宙", 48, "Noto Sans CJK SC", true},         {"信用点 25000", 16, "Noto Sans CJK SC", false},
                          {"角色经验材料", 40, "Noto Serif CJK SC", false},   {"HP 12345", 28, "Noto Sans CJK SC", false}};
    for (const test::Backdrop backdrop : {test::Backdrop::Plain, test::Backdrop::Picture}) {
        std::vector<test::PlacedText> texts;
        int y = 60;
        for (std::size_t k = 0; k < std::size(lines); ++k) {
            test::PlacedText t;
            t.text = lines[k].text;
            t.style.pixel_size = lines[k].pixel_size;
            t.style.family = lines[k].family;
            t.style.bold = lines[k].bold;
            t.x = 120 + static_cast<int>(k % 2) * 900 + static_cast<int>(k * 29 % 150);
            t.y = y;
            if (k % 2 == 1) y += 2 * lines[k].pixel_size + 40;
            texts.push_back(t);
        }
        test::TextStyle back;
        back.backdrop = backdrop;
        const cv::Mat img = test::render_screen(texts, 1920, 1080, back);
        static PpOcrEngine without(OcrEngineSettings{}, kPaths, PpOcrOptions{.leading_strokes = false});
        const auto with_handling = engine().run(img);
        const auto without_handling = without.run(img);
        ASSERT_TRUE(with_handling);
        ASSERT_TRUE(without_handling);
        ASSERT_EQ(with_handling->size(), without_handling->size());
        for (std::size_t i = 0; i < with_handling->size(); ++i) {
            SCOPED_TRACE((*without_handling)[i].txt);
            EXPECT_EQ((*with_handling)[i].txt, (*without_handling)[i].txt);
            EXPECT_EQ((*with_handling)[i].box, (*without_handling)[i].box);
        }
    }
}

TEST(PpOcrEngineTest, BatchedLinesReadAsOneAtATime) {
    auto rt = OnnxRuntime::load(kPaths.library);
    OnnxSessionOptions so;
    TextRecognizer single(*rt, kPaths.model_dir / "ch_PP-OCRv4_rec_infer.onnx", kPaths.model_dir / "ppocr_keys_v1.txt", so);
    std::vector<cv::Mat> crops;
    for (const auto& c : test::make_line_cases(13)) crops.push_back(c.image);
    const auto together = single.recognize(crops);
    for (std::size_t i = 0; i < crops.size(); ++i) {
        const auto alone = single.recognize({crops[i]});
        EXPECT_EQ(together[i].text, alone[0].text);
        EXPECT_NEAR(together[i].score, alone[0].score, 1e-4);
    }
}

TEST(PpOcrEngineTest, ALineCroppedToAnotherSizeThanPlannedIsRefused) {
    // Widths are planned from the sizes given before the lines are made; a line of another size
    // would be read squeezed, so it stops the call.
    auto rt = OnnxRuntime::load(kPaths.library);
    TextRecognizer recognizer(*rt, kPaths.model_dir / "ch_PP-OCRv4_rec_infer.onnx",
                              kPaths.model_dir / "ppocr_keys_v1.txt", OnnxSessionOptions{});
    const cv::Mat line = test::render_line("每日实训", test::TextStyle{});
    EXPECT_EQ(test::fold_text(recognizer.recognize({line.size()}, [&](std::size_t) { return line; })[0].text),
              test::fold_text("每日实训"));
    EXPECT_THROW(recognizer.recognize({cv::Size(line.cols / 2, line.rows)}, [&](std::size_t) { return line; }),
                 std::logic_error);
}

TEST(PpOcrEngineTest, CreatingAndReleasingKeepsResidentMemoryFlat) {
    const auto crop = test::render_line("每日实训 500/500", test::TextStyle{});
    auto cycle = [&] {
        PpOcrEngine e(OcrEngineSettings{}, kPaths);
        ASSERT_TRUE(e.run(crop));
        e.reclaim_memory();
    };
    for (int i = 0; i < 2; ++i) cycle();  // warm-up: the library's one-off allocations
    const long before = resident_kib();
    for (int i = 0; i < 6; ++i) cycle();  // the bench program ocr_memory runs 50
    const long after = resident_kib();
    EXPECT_LT(after - before, 20 * 1024) << before << " KiB -> " << after << " KiB";
}

}  // namespace
}  // namespace kv
