// The simulated game itself: the page renders scenes at the reference size, reacts to input,
// reports it to the test server, and shows up under X11 as the game's window would.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/ocr/ocr.h"
#include "module/ocr/ocr_replacements.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_screen_capture.h"
#include "platform/x11_window_system.h"
#include "sim/sim_browser.h"
#include "sim/sim_render.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/programs.h"
#include "support/run_folder_ocr.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"
#include "utils/image_codec.h"
#include "utils/image_utils.h"

namespace kv::test {
namespace {

using nlohmann::json;

json default_scene() {
    return json::parse(platform::read_file(SimServer::default_scene()));
}

// Fraction of pixels in `area` whose colour is within `tol` of `bgr` on every channel.
double share_of_colour(const cv::Mat& image, cv::Rect area, cv::Vec3b bgr, int tol = 6) {
    const cv::Mat roi = image(area);
    int hits = 0;
    for (int y = 0; y < roi.rows; ++y)
        for (int x = 0; x < roi.cols; ++x) {
            const auto p = roi.at<cv::Vec3b>(y, x);
            if (std::abs(p[0] - bgr[0]) <= tol && std::abs(p[1] - bgr[1]) <= tol && std::abs(p[2] - bgr[2]) <= tol)
                ++hits;
        }
    return static_cast<double>(hits) / area.area();
}

// Best normalised match of `templ` in `image`, searched at 1/`shrink` size to keep the test quick
// (shrinking blurs, which raises scores of look-alikes: a safe side for distinctness checks).
double best_match(const cv::Mat& image, const cv::Mat& templ, cv::Point* where = nullptr, int shrink = 2) {
    cv::Mat small_image = image, small_templ = templ, result;
    if (shrink > 1) {
        const double f = 1.0 / shrink;
        cv::resize(image, small_image, {}, f, f, cv::INTER_AREA);
        cv::resize(templ, small_templ, {}, f, f, cv::INTER_AREA);
    }
    cv::matchTemplate(small_image, small_templ, result, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(result, nullptr, &best, nullptr, &at);
    if (where) *where = at * shrink;
    return best;
}

// The best TM_CCOEFF_NORMED score (as cv::matchTemplate gives it on colour images) of many
// templates over many images of one size. The correlations go through spectra made once per image
// and once per template, and the windows' sums through the images' integrals, so each pair costs
// one inverse transform instead of a whole search.
// A template with a mask (non-zero where it counts) is scored as the masked search scores it: the
// template's and each window's means and spreads over the mask only. The window's masked sums are
// correlations with the mask, four more inverse transforms per pair.
class SpectralMatcher {
public:
    struct Image {
        std::array<cv::Mat, 3> spectrum;
        std::array<cv::Mat, 3> sum, sqsum;  // integrals per channel
        cv::Mat squares_spectrum;           // of the squares summed over the channels
    };
    struct Templ {
        std::array<cv::Mat, 3> spectrum;  // of the template less its channel means (inside the mask), padded
        cv::Size size;
        double norm = 0;  // root of the summed squares of the template less its means
        cv::Mat mask_spectrum;  // empty without a mask
        double count = 0;       // pixels inside the mask
    };

    explicit SpectralMatcher(cv::Size image)
        : image_(image), padded_(cv::getOptimalDFTSize(image.width), cv::getOptimalDFTSize(image.height)) {}

    Image image(const cv::Mat& bgr) const {
        Image out;
        std::vector<cv::Mat> ch;
        cv::split(bgr, ch);
        cv::Mat squares = cv::Mat::zeros(bgr.size(), CV_64F);
        for (int c = 0; c < 3; ++c) {
            out.spectrum[c] = spectrum(ch[c], 0.0);
            cv::integral(ch[c], out.sum[c], out.sqsum[c], CV_64F, CV_64F);
            cv::Mat plane;
            ch[c].convertTo(plane, CV_64F);
            cv::accumulateSquare(plane, squares);
        }
        out.squares_spectrum = spectrum(squares, 0.0);
        return out;
    }

    Templ templ(const cv::Mat& bgr, const cv::Mat& mask = {}) const {
        Templ out;
        out.size = bgr.size();
        std::vector<cv::Mat> ch;
        cv::split(bgr, ch);
        cv::Mat inside;  // 1 inside the mask, 0 outside
        if (!mask.empty()) {
            cv::Mat(mask != 0).convertTo(inside, CV_64F, 1.0 / 255);
            out.count = cv::countNonZero(mask);
            out.mask_spectrum = spectrum(inside, 0.0);
        }
        double squares = 0;
        for (int c = 0; c < 3; ++c) {
            const double mean = cv::mean(ch[c], mask)[0];
            cv::Mat centred;
            ch[c].convertTo(centred, CV_64F, 1.0, -mean);
            if (!inside.empty()) centred = centred.mul(inside);
            squares += centred.dot(centred);
            out.spectrum[c] = spectrum(centred, 0.0);
        }
        out.norm = std::sqrt(squares);
        return out;
    }

    // Each window's spread for an unmasked template of `size`: the root of its squared deviations
    // from its channel means, summed over the channels. It depends on the size only, so one map
    // serves every template of that size.
    cv::Mat spread(const Image& image, cv::Size size) const {
        const int rows = image_.height - size.height + 1, cols = image_.width - size.width + 1;
        const double n = static_cast<double>(size.area());
        cv::Mat out = cv::Mat::zeros(rows, cols, CV_64F);
        for (int c = 0; c < 3; ++c) {
            const cv::Mat& s1 = image.sum[c];
            const cv::Mat& s2 = image.sqsum[c];
            for (int y = 0; y < rows; ++y) {
                const double* a_top = s1.ptr<double>(y);
                const double* a_bottom = s1.ptr<double>(y + size.height);
                const double* b_top = s2.ptr<double>(y);
                const double* b_bottom = s2.ptr<double>(y + size.height);
                double* variance = out.ptr<double>(y);
                for (int x = 0; x < cols; ++x) {
                    const int x2 = x + size.width;
                    const double a = a_bottom[x2] - a_top[x2] - a_bottom[x] + a_top[x];
                    const double b = b_bottom[x2] - b_top[x2] - b_bottom[x] + b_top[x];
                    variance[x] += b - a * a / n;
                }
            }
        }
        for (int y = 0; y < rows; ++y) {
            double* v = out.ptr<double>(y);
            for (int x = 0; x < cols; ++x) v[x] = std::sqrt(std::max(v[x], 0.0));
        }
        return out;
    }

    double best(const Image& image, const Templ& t) const {
        return best(image, t, t.mask_spectrum.empty() ? spread(image, t.size) : cv::Mat());
    }

    // The same with the spread of the template's size made beforehand (unused with a mask).
    double best(const Image& image, const Templ& t, const cv::Mat& spread) const {
        cv::Mat product, acc;
        for (int c = 0; c < 3; ++c) {
            cv::mulSpectrums(image.spectrum[c], t.spectrum[c], product, 0, true);
            if (c == 0)
                acc = product.clone();
            else
                acc += product;
        }
        cv::Mat corr;
        cv::dft(acc, corr, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
        const int rows = image_.height - t.size.height + 1, cols = image_.width - t.size.width + 1;
        if (!t.mask_spectrum.empty()) return best_masked(image, t, corr, rows, cols);
        double best = -1;
        for (int y = 0; y < rows; ++y) {
            const double* num_row = corr.ptr<double>(y);
            const double* spread_row = spread.ptr<double>(y);
            for (int x = 0; x < cols; ++x) best = std::max(best, normalised(num_row[x], spread_row[x] * t.norm));
        }
        return best;
    }

private:
    // As the library scores: a flat window gives 0, a rounding just past 1 gives 1.
    static double normalised(double num, double denominator) {
        if (std::abs(num) < denominator) return num / denominator;
        if (std::abs(num) < denominator * 1.125) return num > 0 ? 1 : -1;
        return 0;
    }

    // The window's sums over the mask come from correlations with it, which carry the transforms'
    // rounding: a window whose masked spread is below one grey level per pixel counts as flat (the
    // masked search gives no finite score there either).
    double best_masked(const Image& image, const Templ& t, const cv::Mat& num, int rows, int cols) const {
        auto with_mask = [&](const cv::Mat& s) {
            cv::Mat product, out;
            cv::mulSpectrums(s, t.mask_spectrum, product, 0, true);
            cv::dft(product, out, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
            return out;
        };
        const cv::Mat squares = with_mask(image.squares_spectrum);
        std::array<cv::Mat, 3> sums;
        for (int c = 0; c < 3; ++c) sums[c] = with_mask(image.spectrum[c]);
        double best = -1;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                double variance = squares.at<double>(y, x);
                for (int c = 0; c < 3; ++c) variance -= sums[c].at<double>(y, x) * sums[c].at<double>(y, x) / t.count;
                if (variance < t.count) continue;
                best = std::max(best, normalised(num.at<double>(y, x), std::sqrt(std::max(variance, 0.0)) * t.norm));
            }
        return best;
    }

    cv::Mat spectrum(const cv::Mat& plane, double) const {
        cv::Mat padded = cv::Mat::zeros(padded_, CV_64F);
        plane.convertTo(padded(cv::Rect(0, 0, plane.cols, plane.rows)), CV_64F);
        cv::Mat out;
        cv::dft(padded, out);
        return out;
    }
    cv::Size image_;
    cv::Size padded_;
};

// Normalised match of `templ` exactly at `area` of `image`.
double match_at(const cv::Mat& image, const cv::Mat& templ, cv::Rect area) {
    cv::Mat result;
    cv::matchTemplate(image(area), templ, result, cv::TM_CCOEFF_NORMED);
    return result.at<float>(0, 0);
}

// One server and one headless browser for the suite: starting Chromium is the slow part.
class SimGameHeadless : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new SimServer(SimServer::default_scene());
        browser_ = SimBrowser::headless(server_->url()).release();
        // The first page's own reports come before any test's: a late "ready" of it would pass
        // for the ready of the page a test navigates to.
        if (!server_->wait_drawn(30)) ADD_FAILURE() << "the first page was not drawn";
    }
    static void TearDownTestSuite() {
        delete browser_;
        delete server_;
        browser_ = nullptr;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(browser_, nullptr);
        server_->clear_events();
    }
    static SimServer* server_;
    static SimBrowser* browser_;
};
SimServer* SimGameHeadless::server_ = nullptr;
SimBrowser* SimGameHeadless::browser_ = nullptr;

// One shipped template of the scene: where it is cut, and its quarter-size spectrum for the
// distinctness search.
struct SceneCut {
    std::size_t screen = 0;
    std::string file;
    cv::Rect area;
    cv::Mat templ;
    std::vector<std::string> also_on;
    SpectralMatcher::Templ spectral;
};

// Scores each rendered screen against every cut on a thread of its own while the browser renders
// the next screen: the cut at its place on its own screen (full size), and the best place of every
// other screen's cut (a quarter of the size). Screens it has scored are not kept.
class SceneScorer {
public:
    SceneScorer(const SpectralMatcher& matcher, const std::vector<SceneCut>& cuts, std::size_t screens)
        : matcher_(matcher),
          cuts_(cuts),
          at_place_(cuts.size(), 0.0),
          scores_(cuts.size(), std::vector<double>(screens, 0.0)) {
        for (std::size_t k = 0; k < cuts.size(); ++k) {
            if (cuts[k].spectral.mask_spectrum.empty())
                by_size_[{cuts[k].spectral.size.width, cuts[k].spectral.size.height}].push_back(k);
            else
                masked_.push_back(k);
        }
        worker_ = std::thread([this] { work(); });
    }
    ~SceneScorer() { finish(); }

    void add(std::size_t screen, const std::string& id, cv::Mat frame) {
        std::lock_guard lock(mutex_);
        queue_.push_back({screen, id, std::move(frame)});
        wake_.notify_one();
    }
    // Waits until every screen added is scored.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            wake_.notify_one();
        }
        if (worker_.joinable()) worker_.join();
    }
    double at_place(std::size_t cut) const { return at_place_[cut]; }
    double score(std::size_t cut, std::size_t screen) const { return scores_[cut][screen]; }
    // Whether cut `k` is checked against `screen`: it is not its own, nor one the cut names as showing the same part.
    bool checked(std::size_t k, std::size_t screen, const std::string& id) const {
        const SceneCut& cut = cuts_[k];
        return screen != cut.screen && std::find(cut.also_on.begin(), cut.also_on.end(), id) == cut.also_on.end();
    }
    std::string error() const { return error_; }

private:
    struct Frame {
        std::size_t screen;
        std::string id;
        cv::Mat image;
    };

    void work() {
        for (;;) {
            Frame frame;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return done_ || !queue_.empty(); });
                if (queue_.empty()) return;
                frame = std::move(queue_.front());
                queue_.erase(queue_.begin());
            }
            try {
                score(frame);
            } catch (const std::exception& e) {
                if (error_.empty()) error_ = frame.id + ": " + e.what();
            }
        }
    }

    void score(const Frame& frame) {
        for (std::size_t k = 0; k < cuts_.size(); ++k)
            if (cuts_[k].screen == frame.screen) at_place_[k] = match_at(frame.image, cuts_[k].templ, cuts_[k].area);
        cv::Mat small;
        cv::resize(frame.image, small, {}, 0.25, 0.25, cv::INTER_AREA);
        const SpectralMatcher::Image spectra = matcher_.image(small);
        // The spread of each template size once, then every cut with its size's spread.
        std::vector<std::pair<const std::vector<std::size_t>*, cv::Mat>> sizes;
        for (const auto& [size, group] : by_size_) sizes.emplace_back(&group, cv::Mat());
        cv::parallel_for_(cv::Range(0, static_cast<int>(sizes.size())), [&](const cv::Range& r) {
            for (int g = r.start; g < r.end; ++g)
                sizes[g].second = matcher_.spread(spectra, cuts_[sizes[g].first->front()].spectral.size);
        });
        std::vector<std::pair<std::size_t, const cv::Mat*>> jobs;
        for (const auto& [group, spread] : sizes)
            for (std::size_t k : *group)
                if (checked(k, frame.screen, frame.id)) jobs.emplace_back(k, &spread);
        for (std::size_t k : masked_)
            if (checked(k, frame.screen, frame.id)) jobs.emplace_back(k, nullptr);
        cv::parallel_for_(cv::Range(0, static_cast<int>(jobs.size())), [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i) {
                const auto [k, spread] = jobs[i];
                scores_[k][frame.screen] = spread ? matcher_.best(spectra, cuts_[k].spectral, *spread)
                                                  : matcher_.best(spectra, cuts_[k].spectral);
            }
        });
    }

    const SpectralMatcher& matcher_;
    const std::vector<SceneCut>& cuts_;
    std::map<std::pair<int, int>, std::vector<std::size_t>> by_size_;
    std::vector<std::size_t> masked_;
    std::vector<double> at_place_;
    std::vector<std::vector<double>> scores_;
    std::string error_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Frame> queue_;
    bool done_ = false;
    std::thread worker_;
};

TEST_F(SimGameHeadless, RendersEveryScreenAndItsTemplatesStayDistinct) {
    SimServer& server = *server_;
    SimBrowser* browser = browser_;
    const json scene = default_scene();
    const json& screens = scene["screens"];

    // Every shipped template equals the render at its place and is found on no other screen but
    // those it names as showing the same part (one login form's fields on another). Compared at a
    // quarter of the size, every frame shrunk once and matched against every cut while the next
    // screen renders.
    const SpectralMatcher matcher(cv::Size(480, 270));
    std::vector<SceneCut> cuts;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        for (const auto& t : screens[i].value("templates", json::array())) {
            SceneCut cut;
            cut.screen = i;
            cut.file = kv::test::source_dir().string() + "/assets/images/" + t["path"].get<std::string>();
            cut.templ = ImageCodec::read(cut.file);
            ASSERT_FALSE(cut.templ.empty()) << cut.file << " missing: run build/tests/sim_cut_templates";
            const auto a = t["area"].get<std::vector<int>>();
            cut.area = {a[0], a[1], a[2], a[3]};
            ASSERT_EQ(cut.templ.size(), cut.area.size()) << cut.file;
            // A masked template is searched as the program searches it: what lies behind its
            // transparent pixels does not count. Shrunk, an edge pixel mixes in what lay behind,
            // so only the pixels opaque throughout count (a look-alike on another background
            // then scores as high as it can).
            cv::Mat small_mask;
            if (t.contains("mask")) {
                // A masked cut keeps its transparent corners: the matcher reads them as its mask.
                const cv::Mat with_alpha = ImageCodec::read(cut.file, ImageCodec::kUnchanged);
                ASSERT_EQ(with_alpha.channels(), 4) << cut.file << " has no alpha channel";
                cv::Mat alpha;
                cv::extractChannel(with_alpha, alpha, 3);
                double lowest = 0;
                cv::minMaxLoc(alpha, &lowest);
                EXPECT_EQ(lowest, 0) << cut.file << " has no transparent pixel";
                EXPECT_GT(cv::countNonZero(alpha), alpha.total() / 2) << cut.file << " is mostly transparent";
                cv::resize(alpha, small_mask, {}, 0.25, 0.25, cv::INTER_AREA);
                small_mask = small_mask == 255;
            }
            cut.also_on = t.value("also_on", std::vector<std::string>{});
            cv::Mat small_templ;
            cv::resize(cut.templ, small_templ, {}, 0.25, 0.25, cv::INTER_AREA);
            cut.spectral = matcher.templ(small_templ, small_mask);
            cuts.push_back(std::move(cut));
        }
    }

    // The first screen from a load of the page, the others opened inside that page (a load per
    // screen would fetch the scene and its images anew each time). The main screen and the map
    // are kept for the checks of their pixels.
    std::vector<std::string> ids;
    cv::Mat main, map;
    {
        SceneScorer scorer(matcher, cuts, screens.size());
        for (const auto& s : screens) {
            const auto id = s["id"].get<std::string>();
            cv::Mat frame = ids.empty() ? render_screen(*browser, server, id) : render_loaded_screen(*browser, id);
            ASSERT_EQ(frame.cols, 1920);
            ASSERT_EQ(frame.rows, 1080);
            if (ids.size() == 0) main = frame;
            if (ids.size() == 3) map = frame;
            scorer.add(ids.size(), id, frame);
            ids.push_back(id);
        }
        scorer.finish();
        ASSERT_EQ(scorer.error(), "");
        for (std::size_t k = 0; k < cuts.size(); ++k) {
            EXPECT_GT(scorer.at_place(k), 0.98) << cuts[k].file;
            for (std::size_t j = 0; j < ids.size(); ++j)
                if (scorer.checked(k, j, ids[j])) {
                    EXPECT_LT(scorer.score(k, j), 0.88) << cuts[k].file << " on " << ids[j];
                }
        }
    }
    EXPECT_FALSE(server.wait_for([](const SimEvent& e) { return e.type == "error"; }, 0))
        << "the page reported an error";
    const auto ready = server.wait_for([](const SimEvent& e) { return e.type == "ready"; }, 0);
    ASSERT_TRUE(ready);

    // The main screen's HUD bar is its fill colour around the texts, and the texts are drawn.
    EXPECT_GT(share_of_colour(main, {1380, 16, 400, 112}, {0x28, 0x18, 0x10}), 0.6);
    EXPECT_GT(share_of_colour(main, {1400, 26, 90, 44}, {0x90, 0xd8, 0xf0}, 40), 0.03) << "no text in the HUD";

    // The map's stamina counter shows the state's value in white on its dark pill.
    ASSERT_EQ(ids[3], "map");
    EXPECT_GT(share_of_colour(map, {1600, 40, 180, 50}, {255, 255, 255}, 60), 0.05);
    EXPECT_GT(share_of_colour(map, {1600, 40, 180, 50}, {0x1f, 0x0f, 0x0a}, 6), 0.4);
}

// The light-cone bag's rank badges are told apart the way the superimposing sweep looks for them
// (all matches in grey at 0.82): each badge finds only the cones of its own rank, so no cone is
// visited twice in one sweep.
TEST_F(SimGameHeadless, EachRankBadgeOfTheConeBagFindsOnlyItsOwnCones) {
    const cv::Mat bag = render_screen(*browser_, *server_, "bag_lc");
    ASSERT_EQ(bag.size(), cv::Size(1920, 1080));
    cv::Mat grey;
    cv::cvtColor(bag, grey, cv::COLOR_BGR2GRAY);
    // The scene's cones: three under the rank-one badge (five, four and three stars), one under
    // rank two (three stars).
    const std::vector<std::pair<std::string, std::vector<cv::Point>>> cases = {
        {"four", {}},
        {"three", {}},
        {"two", {{668, 208}}},
        {"one", {{128, 208}, {308, 208}, {488, 208}}},
    };
    for (const auto& [id, cones] : cases) {
        const auto file = kv::test::source_dir().string() + "/assets/images/share/lc/" + id + ".png";
        const cv::Mat templ = ImageCodec::read(file, ImageCodec::kGrayscale);
        ASSERT_FALSE(templ.empty()) << file;
        auto found = ImageUtils::scale_and_match_template_with_multiple_targets(grey, templ, 0.82);
        std::sort(found.begin(), found.end(), [](cv::Point a, cv::Point b) { return a.x < b.x; });
        ASSERT_EQ(found.size(), cones.size()) << id;
        for (std::size_t i = 0; i < cones.size(); ++i)
            EXPECT_LE(cv::norm(found[i] - cones[i]), 2.0) << id << " at " << found[i];
    }
}

// The dispatch page's title tab, as the cloud edition captures it (a JPEG of quality 100), reads
// as the dispatch task waits for it: a misread costs the task its ten attempts.
TEST_F(SimGameHeadless, TheDispatchTitleReadsRightInACloudCapture) {
    const cv::Mat page = render_screen(*browser_, *server_, "dispatch");
    std::vector<unsigned char> jpeg;
    ASSERT_NO_THROW(jpeg = ImageCodec::encode_jpeg(page, 100));
    const cv::Mat captured = ImageCodec::decode(jpeg);
    RunFolderOcrHost host;
    OCR ocr(host, platform::clock(), OcrReplacements{});
    const auto lines = ocr.recognize_multi_lines(captured(cv::Rect(163, 99, 1115, 118)).clone());
    ASSERT_TRUE(lines);
    std::vector<std::string> texts;
    for (const auto& line : *lines) texts.push_back(line.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "专属材料"), texts.end()) << ::testing::PrintToString(texts);
}

// Each challenge set-up shows its reset button inside the region its task searches, with the
// template small enough for that region: a miss costs the set-up ten attempts.
TEST_F(SimGameHeadless, EachChallengeSetUpShowsItsResetButtonWhereItsTaskSearches) {
    const cv::Mat reset = ImageCodec::read(kv::test::source_dir() / "assets/images/forgottenhall/reset.png");
    ASSERT_FALSE(reset.empty());
    const std::vector<std::pair<std::string, cv::Rect>> cases = {
        {"moc_setup", {617, 432, 1294, 510}},
        {"memory_setup", {617, 432, 1294, 510}},
        {"pf_setup", {617, 432, 1294, 510}},
        {"apoc_setup", {1280, 115, 215, 59}},
    };
    for (const auto& [id, region] : cases) {
        const cv::Mat page = render_screen(*browser_, *server_, id);
        ASSERT_EQ(page.size(), cv::Size(1920, 1080)) << id;
        ASSERT_LE(reset.cols, region.width) << id;
        ASSERT_LE(reset.rows, region.height) << id;
        const auto [score, at] = ImageUtils::scale_and_match_template(page(region), reset, 0.8);
        EXPECT_GT(score, 0.98) << id << " at " << at;
    }
}

// The pages an instance run stands on when the relic bag turns out full (the team, the entry, the
// world outside) are screens of the shipped graph, told apart from every other screen, with a way
// to the relic bag: the salvage walks there instead of pressing Escape blind.
TEST_F(SimGameHeadless, TheInstancePagesAreScreensOfTheGraphWithAWayToTheRelicBag) {
    const json graph = json::parse(platform::read_file(kv::test::source_dir() / "assets/config/screens.json"));
    std::map<std::string, std::vector<std::string>> edges;
    for (const auto& s : graph)
        for (const auto& e : s["actions"]) edges[s["id"]].push_back(e["target_screen"]);
    for (const std::string id : {"instance_team", "instance_entry", "instance_world"}) {
        const cv::Mat page = render_screen(*browser_, *server_, id);
        ASSERT_EQ(page.size(), cv::Size(1920, 1080)) << id;
        std::vector<std::string> seen;
        for (const auto& s : graph) {
            std::vector<std::string> paths;
            if (s["image_path"].is_string()) paths.push_back(s["image_path"]);
            else paths = s["image_path"].get<std::vector<std::string>>();
            for (const auto& path : paths) {
                const cv::Mat templ = ImageCodec::read(kv::test::source_dir() / path);
                ASSERT_FALSE(templ.empty()) << path;
                if (ImageUtils::scale_and_match_template(page, templ, 0.88).first >= 0.88) {
                    seen.push_back(s["id"]);
                    break;
                }
            }
        }
        EXPECT_EQ(seen, std::vector<std::string>{id});
        std::vector<std::string> reach{id};
        for (std::size_t i = 0; i < reach.size(); ++i)
            for (const auto& next : edges[reach[i]])
                if (std::find(reach.begin(), reach.end(), next) == reach.end()) reach.push_back(next);
        EXPECT_NE(std::find(reach.begin(), reach.end(), "bag_relicset"), reach.end()) << id;
    }
}

// Collected mail shows the reward pop-up (click_close.png, as the mail task then clicks it) until
// its close button is clicked.
TEST_F(SimGameHeadless, CollectedMailShowsItsRewardPopUpUntilItIsClosed) {
    SimServer& server = *server_;
    SimBrowser& browser = *browser_;
    browser.navigate(server.url("mail"));
    ASSERT_TRUE(server.wait_ready(20));
    auto state = [&] { return browser.execute("return window.simState();"); };
    ASSERT_EQ(state()["state"]["mail_unread"], 3);
    const cv::Mat close = ImageCodec::read(kv::test::source_dir() / "assets/images/zh_CN/base/click_close.png");
    ASSERT_FALSE(close.empty());
    auto close_score = [&] {
        const cv::Mat shot = ImageCodec::decode(browser.screenshot_png());
        return shot.size() == cv::Size(1920, 1080) ? match_at(shot, close, {860, 900, 200, 60}) : 0.0;
    };
    EXPECT_LT(close_score(), 0.8) << "no pop-up before the mail is collected";
    browser.click(1650, 990);
    EXPECT_EQ(state()["state"]["mail_unread"], 0);
    EXPECT_TRUE(eventually([&] { return close_score() > 0.98; }, 10, 0.2)) << "the reward pop-up";
    browser.click(960, 930);
    EXPECT_EQ(state()["state"]["mail_popup"], 0);
    EXPECT_TRUE(eventually([&] { return close_score() < 0.8; }, 10, 0.2)) << "the pop-up closed";
    EXPECT_EQ(state()["screen"], "mail");
}

// The spectral scores equal the library's search on scenes with texts, flat areas and a
// template cut from the scene, within rounding.
TEST(SpectralMatcher, ScoresAsTheLibrarysSearch) {
    cv::Mat image(270, 480, CV_8UC3, cv::Scalar(40, 30, 20));
    cv::RNG rng(7);
    for (int i = 0; i < 40; ++i)
        cv::rectangle(image, cv::Rect(rng.uniform(0, 440), rng.uniform(0, 240), rng.uniform(5, 60), rng.uniform(5, 40)),
                      cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), cv::FILLED);
    cv::putText(image, "Korvell 500/500", {30, 200}, cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(240, 240, 240), 2);
    const SpectralMatcher matcher(image.size());
    const auto spectra = matcher.image(image);
    for (const cv::Rect area : {cv::Rect(20, 170, 120, 40), cv::Rect(100, 50, 30, 30), cv::Rect(0, 0, 480, 20)}) {
        cv::Mat templ = image(area).clone();
        if (area.x == 100) templ.setTo(cv::Scalar(90, 200, 10), templ < 60);  // not in the image as it is
        cv::Mat result;
        cv::matchTemplate(image, templ, result, cv::TM_CCOEFF_NORMED);
        double expected = 0;
        cv::minMaxLoc(result, nullptr, &expected);
        EXPECT_NEAR(matcher.best(spectra, matcher.templ(templ)), expected, 1e-4) << area;
    }
}

// A round badge cut on one background and shown on another: with its mask the spectral score is the
// program's masked search's, and finds the badge the plain score misses for its corners.
TEST(SpectralMatcher, MaskedScoresAsTheProgramsMaskedSearchAndIgnoreWhatLiesBehind) {
    auto badge_on = [](cv::Mat& image, cv::Point at) {
        const cv::Point centre = at + cv::Point(23, 23);
        cv::circle(image, centre, 22, cv::Scalar(160, 78, 136), cv::FILLED, cv::LINE_AA);
        cv::circle(image, centre, 22, cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
        cv::rectangle(image, cv::Rect(centre.x - 3, centre.y - 14, 6, 18), cv::Scalar(255, 255, 255), cv::FILLED);
        cv::circle(image, centre + cv::Point(0, 11), 3, cv::Scalar(255, 255, 255), cv::FILLED);
    };
    cv::Mat cut_from(46, 46, CV_8UC3, cv::Scalar(30, 20, 10));
    badge_on(cut_from, {0, 0});
    cv::Mat mask = cv::Mat::zeros(46, 46, CV_8U);
    cv::circle(mask, {23, 23}, 20, cv::Scalar(255), cv::FILLED);

    cv::Mat image(270, 480, CV_8UC3, cv::Scalar(200, 210, 220));
    cv::RNG rng(11);
    for (int i = 0; i < 30; ++i)
        cv::rectangle(image, cv::Rect(rng.uniform(0, 260), rng.uniform(0, 240), rng.uniform(5, 60), rng.uniform(5, 40)),
                      cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), cv::FILLED);
    badge_on(image, {360, 120});

    const SpectralMatcher matcher(image.size());
    const auto spectra = matcher.image(image);
    const auto program = ImageUtils::scale_and_match_template(image, cut_from, std::nullopt, std::nullopt, mask);
    const double masked = matcher.best(spectra, matcher.templ(cut_from, mask));
    EXPECT_NEAR(masked, program.first, 1e-3);
    EXPECT_EQ(program.second, cv::Point(360, 120));
    EXPECT_GT(masked, 0.98);
    EXPECT_LT(matcher.best(spectra, matcher.templ(cut_from)), 0.88) << "the corners no longer tell the backgrounds apart";

    // Another mark on the badge: a weaker best place, still scored as the program scores it.
    cv::Mat other = cut_from.clone();
    cv::rectangle(other, cv::Rect(12, 20, 22, 6), cv::Scalar(40, 200, 240), cv::FILLED);
    const auto program_other = ImageUtils::scale_and_match_template(image, other, std::nullopt, std::nullopt, mask);
    EXPECT_LT(program_other.first, 0.95);
    EXPECT_NEAR(matcher.best(spectra, matcher.templ(other, mask)), program_other.first, 1e-3);
}

TEST_F(SimGameHeadless, ClicksKeysAndWheelFollowTheScene) {
    SimServer& server = *server_;
    SimBrowser* browser = browser_;
    browser->navigate(server.url("menu"));
    ASSERT_TRUE(server.wait_ready(20));
    auto state = [&] { return browser->execute("return window.simState();"); };
    ASSERT_EQ(state()["screen"], "menu");

    // A click outside every area does nothing; the mail tile opens the mail after its delay.
    browser->click(900, 900);
    browser->click(1780, 300);
    ASSERT_TRUE(server.wait_screen("mail", 30));
    const auto events = browser->execute("return window.simEvents();");
    std::vector<std::pair<int, int>> clicks;
    for (const auto& e : events)
        if (e["type"] == "click") clicks.emplace_back(e["x"].get<int>(), e["y"].get<int>());
    EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{900, 900}, {1780, 300}}));
    const auto posted = server.wait_for([](const SimEvent& e) { return e.type == "click" && e.x == 1780; }, 30);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->y, 300);
    EXPECT_EQ(posted->button, 0);
    EXPECT_EQ(posted->screen, "menu");

    // A state-only transition: collecting the mail zeroes the bound number.
    browser->click(1650, 990);
    EXPECT_EQ(state()["state"]["mail_unread"], 0);
    EXPECT_EQ(state()["screen"], "mail");

    // Keys by name: Escape leads back to the menu.
    for (const char* type : {"rawKeyDown", "keyUp"})
        browser->cdp("Input.dispatchKeyEvent",
                     {{"type", type}, {"key", "Escape"}, {"code", "Escape"}, {"windowsVirtualKeyCode", 27}});
    ASSERT_TRUE(server.wait_screen("menu", 30));
    EXPECT_TRUE(server.wait_for([](const SimEvent& e) { return e.type == "keydown" && e.key == "Escape"; }, 30));
    // Once drawn, and with no delayed screen still to come, the page reports what it handled in
    // this load: three mouse buttons released and one key.
    const auto handled = [&](long released, long notches, long keys) {
        return server.wait_for(
            [&](const SimEvent& e) {
                return e.type == "painted" && e.released == released && e.notches == notches && e.keys == keys;
            },
            30);
    };
    EXPECT_TRUE(handled(3, 0, 1));

    // The wheel on the map changes its zoom within its bounds.
    browser->navigate(server.url("map"));
    ASSERT_TRUE(server.wait_screen("map", 30));
    for (int i = 0; i < 4; ++i)
        browser->cdp("Input.dispatchMouseEvent",
                     {{"type", "mouseWheel"}, {"x", 960}, {"y", 540}, {"deltaX", 0}, {"deltaY", -120}});
    EXPECT_EQ(state()["state"]["zoom"], 5);
    // Notches merged into one event count one by one; a small delta is one notch.
    for (const auto& [delta, zoom] : std::vector<std::pair<int, int>>{{360, 2}, {10, 1}, {-240, 3}}) {
        browser->cdp("Input.dispatchMouseEvent",
                     {{"type", "mouseWheel"}, {"x", 960}, {"y", 540}, {"deltaX", 0}, {"deltaY", delta}});
        EXPECT_EQ(state()["state"]["zoom"], zoom) << "after a delta of " << delta;
    }
    EXPECT_TRUE(handled(0, 10, 0)) << "ten notches in the map's load";
}

TEST_F(SimGameHeadless, ConditionsDragsTimersAndStateChangesFollowTheScene) {
    // A scene of its own, served beside the default one through the same browser.
    TempDir dir{"korvell-sim-format"};
    const json scene = json::parse(R"({
      "title": "format", "start": "count", "state": {"n": 0, "amount": 0},
      "screens": [
        {"id": "count", "background": "#123", "elements": [{"type": "text", "x": 10, "y": 10, "text": "{n}"}],
         "transitions": [
           {"on": "click", "area": [0, 0, 200, 200], "if_at_least": {"n": 2}, "to": "slider"},
           {"on": "click", "area": [0, 0, 200, 200], "add": {"n": 1}}]},
        {"id": "slider", "background": "#321",
         "transitions": [
           {"on": "drag", "from": [100, 500, 40, 40], "area": [800, 500, 60, 60], "set": {"amount": 60}},
           {"on": "click", "area": [700, 400, 300, 300], "to": "wrong"},
           {"on": "timer", "after": 0.5, "if": {"amount": 60}, "to": "done"}]},
        {"id": "wrong", "background": "#f00"},
        {"id": "done", "background": "#0f0",
         "transitions": [{"on": "timer", "after": 0.3, "if_at_most": {"n": 1}, "to": "wrong"},
                         {"on": "timer", "after": 0.3, "if_at_most": {"n": 2}, "to": "end"}]},
        {"id": "end", "background": "#00f"}
      ]})");
    const auto path = dir.write("scene.json", scene.dump());
    SimServer own(path, SimServer::default_root());
    own.set_state({{"n", 1}});  // this test's day starts with one counted
    SimBrowser* browser = browser_;
    browser->navigate(own.url());
    ASSERT_TRUE(own.wait_ready(20));
    auto state = [&] { return browser->execute("return window.simState();"); };
    EXPECT_EQ(state()["state"]["n"], 1);

    // The first transition waits for two counted clicks; the next click moves on.
    browser->click(50, 50);
    EXPECT_EQ(state()["screen"], "count");
    browser->click(50, 50);
    ASSERT_TRUE(own.wait_screen("slider", 30));
    EXPECT_EQ(state()["state"]["n"], 2);

    // A drag from the handle to the plus button sets the amount (its release is no click); the
    // timer waits for that amount, then the "at most" conditions pick the second timer of "done".
    auto mouse = [&](const char* type, int x, int y, int buttons) {
        json params = {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", buttons}};
        if (std::string(type) != "mouseMoved") params["clickCount"] = 1;
        browser->cdp("Input.dispatchMouseEvent", params);
    };
    mouse("mousePressed", 110, 510, 1);
    mouse("mouseMoved", 500, 520, 1);
    mouse("mouseMoved", 820, 520, 1);
    mouse("mouseReleased", 820, 520, 0);
    ASSERT_TRUE(own.wait_screen("end", 30));
    EXPECT_EQ(state()["state"]["amount"], 60);

    std::vector<std::string> order;
    for (const auto& e : browser->execute("return window.simEvents();"))
        if (e["type"] == "screen" || e["type"] == "state")
            order.push_back(e["type"] == "state" ? "state" : e["screen"].get<std::string>());
    // Shown: count, the counted click's state, slider, the drag's state, done, end.
    EXPECT_EQ(order, (std::vector<std::string>{"count", "state", "slider", "state", "done", "end"}));
    // The server holds what the page posted.
    ASSERT_TRUE(own.wait_for(
        [](const SimEvent& e) { return e.type == "state" && e.state.find("\"amount\":60") != std::string::npos; }, 30));
    EXPECT_EQ(own.state()["amount"], 60);
}

TEST_F(SimGameHeadless, AScreenIsReportedPaintedOnlyOnceItsImagesAreIn) {
    // The next screen's image comes from a server that holds it back until the test lets it go.
    const std::string png = platform::read_file(SimServer::default_root() / "images/chest.png");
    LoopbackServer images;
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false, let_go = false;
    images.on("GET", "/held.png", [&](const RecordedRequest&) {
        std::unique_lock lock(mutex);
        asked = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return let_go; });
        return ScriptedResponse{200, png, "image/png"};
    });
    struct LetGo {
        std::function<void()> run;
        ~LetGo() { run(); }
    } let_go_on_leaving{[&] {
        std::lock_guard lock(mutex);
        let_go = true;
        changed.notify_all();
    }};

    TempDir dir{"korvell-sim-images"};
    const json scene = {
        {"title", "images"},
        {"start", "plain"},
        {"screens",
         {{{"id", "plain"}, {"transitions", {{{"on", "click"}, {"to", "pictured"}}}}},
          {{"id", "pictured"},
           {"elements",
            {{{"type", "image"}, {"x", 100}, {"y", 100}, {"w", 64}, {"h", 64}, {"src", images.url("/held.png")}}}}}}}};
    SimServer own(dir.write("scene.json", scene.dump()), SimServer::default_root());
    SimBrowser* browser = browser_;
    browser->navigate(own.url());
    ASSERT_TRUE(own.wait_ready(20));

    browser->click(50, 50);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return asked; }))
            << "the image was not asked for";
    }
    // Ten frames with the image still out: the click's outcome is not reported painted.
    browser->execute(
        "return new Promise((done) => { let n = 10;"
        " const frame = () => (--n > 0 ? requestAnimationFrame(frame) : done(n)); requestAnimationFrame(frame); });");
    const json early =
        browser->execute("return window.simEvents().filter((e) => e.type === 'painted' && e.released > 0).length;");
    EXPECT_EQ(early, 0) << "painted before the screen's image was in";

    let_go_on_leaving.run();
    const auto painted = own.wait_for([](const SimEvent& e) { return e.type == "painted" && e.released == 1; }, 30);
    ASSERT_TRUE(painted) << "the screen was not reported painted once its image was in";
    EXPECT_EQ(painted->screen, "pictured");
    EXPECT_EQ(browser->execute("return document.querySelector('#stage img').complete;"), true);
}

// ---- X11: the app window as the local front end sees it ----

// The window with exactly this title, waited for (bounded).
std::optional<platform::WindowInfo> wait_for_window(platform::WindowSystem& windows, const std::string& title,
                                                    double timeout_s) {
    const double end = platform::clock().monotonic() + timeout_s;
    for (;;) {
        for (const auto& w : windows.list_windows())
            if (w.title == title) return w;
        if (platform::clock().monotonic() > end) return std::nullopt;
        platform::clock().sleep(0.1);
    }
}

cv::Mat grab(platform::ScreenCapture& capture, const platform::Rect& area) {
    auto pixels = capture.capture_screen(area);
    cv::Mat bgrx(pixels.height, pixels.width, CV_8UC4, pixels.bgrx.data());
    cv::Mat bgr;
    cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

void click(platform::DesktopInput& input, int x, int y) {
    input.move(x, y);
    input.button_down();
    input.button_up();
}

TEST(SimGameX11, AppWindowHasTheGameTitleAndClassAndTakesXTestInput) {
    XvfbSession xvfb;
    SimServer server(SimServer::default_scene());
    auto browser = SimBrowser::app(xvfb.display(), server.url());
    ASSERT_TRUE(server.wait_ready(30)) << browser->output_tail();

    platform::X11WindowSystem windows(xvfb.display());
    platform::X11ScreenCapture capture(xvfb.display());
    platform::X11DesktopInput input(xvfb.display());
    const auto found = wait_for_window(windows, test::kGameTitle, 10);
    ASSERT_TRUE(found) << "no window titled " << test::kGameTitle;
    EXPECT_EQ(found->wm_class, "UnityWndClass");
    const platform::Rect win = found->client;
    EXPECT_EQ(win.width, 1920);
    EXPECT_EQ(win.height, 1080);

    // The template cut from headless renders is found in the window's capture at its place, once
    // the window has painted (the page may report ready a little before that).
    const cv::Mat templ = ImageCodec::read(kv::test::source_dir() / "assets/images/screen/main.png");
    ASSERT_FALSE(templ.empty());
    double score = 0;
    cv::Point at;
    const double end = platform::clock().monotonic() + 10;
    while (score <= 0.88 && platform::clock().monotonic() < end) {
        const cv::Mat frame = grab(capture, win);
        ASSERT_EQ(frame.size(), cv::Size(1920, 1080));
        score = best_match(frame, templ, &at);
        if (score <= 0.88) platform::clock().sleep(0.2);
    }
    EXPECT_GT(score, 0.88);
    EXPECT_NEAR(at.x, 1380, 4);
    EXPECT_NEAR(at.y, 16, 4);

    // A click on the phone icon opens the menu; the page saw it at the same reference point.
    server.clear_events();
    click(input, win.left + 1844, win.top + 72);
    EXPECT_TRUE(server.wait_screen("menu", 5));
    const auto click = server.wait_for([](const SimEvent& e) { return e.type == "click"; }, 5);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->x, 1844);
    EXPECT_EQ(click->y, 72);
    EXPECT_EQ(click->screen, "main");

    // Escape by key name leads back.
    input.key_down("esc");
    input.key_up("esc");
    EXPECT_TRUE(server.wait_screen("main", 5));
}

}  // namespace
}  // namespace kv::test
