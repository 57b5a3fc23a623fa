#include "module/screen/screen.h"
#include "utils/json_depth.h"
#include "platform/outside_file.h"
#include "platform/files.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <sched.h>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/screen/screen_driver.h"
#include "module/screen/screen_matcher.h"
#include "platform/clock.h"
#include "platform/wait_ledger.h"
#include "utils/color.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr std::uint64_t kParallelMemory = 2147483648ULL;  // parallel detection only above 2 GiB free
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// A hop's target is given up on after no fewer looks, and no sooner, than this many looks this
// many seconds apart would take; within that time it is looked at again a look step after a miss.
constexpr int kScreenChangeLooks = 20;
constexpr double kScreenChangeStep = 0.5;
// Between looks at where the target was last found, the whole window is looked at once every this
// many look steps: a target that shows somewhere else is found that late at the most.
constexpr int kWholeLookSteps = 4;
// Pixels around a template's last place that a look at the place takes: a picture shifted by a
// few pixels is still scored at its peak.
constexpr int kPlaceMargin = 8;

const char* const kReloginImage = "./assets/images/zh_CN/exception/relogin.png";
const char* const kRetryImage = "./assets/images/zh_CN/exception/retry.png";
const char* const kConfirmImage = "./assets/images/zh_CN/base/confirm.png";

std::string lookup_text(const std::string& id) { return tr("未定义的界面：") + id; }

std::vector<std::string> image_paths(const json& value) {
    if (value.is_string()) return {value.get<std::string>()};
    if (!value.is_array()) throw std::runtime_error("image_path must be a text or a list of texts");
    std::vector<std::string> out;
    for (const auto& p : value) out.push_back(p.get<std::string>());
    return out;
}

// An argument {"config_key": KEY} stands for the current value of KEY.
json resolve(const json& value, Config& config) {
    // {"config_key": KEY} reads a setting; an optional "default" stands in when the store lacks it.
    if (value.is_object() && value.contains("config_key") && value["config_key"].is_string() &&
        (value.size() == 1 || (value.size() == 2 && value.contains("default"))))
        return config.get_value(value["config_key"].get<std::string>(), value.value("default", json()));
    if (value.is_array()) {
        json out = json::array();
        for (const auto& v : value) out.push_back(resolve(v, config));
        return out;
    }
    if (value.is_object()) {
        json out = json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = resolve(it.value(), config);
        return out;
    }
    return value;
}

struct OverlayLabel {
    const char* label;
    std::vector<const char*> keywords;
};

const std::vector<OverlayLabel>& overlay_labels() {
    static const std::vector<OverlayLabel> labels = {
        {"FPS", {"fps", "帧率", "framerate", "frame"}},
        {"CPU", {"cpu", "处理器", "占用", "usage"}},
        {"GPU", {"gpu", "显卡", "vram", "温度", "显存"}},
        {"RTSS", {"rtss", "rivatuner", "afterburner", "msi"}},
    };
    return labels;
}

// Cores this process may run on (taskset and container limits included).
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

// Workers for detection on one capture. A round hands out screens in file order; a worker skips
// screens after the first one already found, so the answer is the first match in file order,
// the same as the plain search, and the caller waits only for the screens before it.
struct Screen::Pool {
    struct Round {
        std::size_t count = 0;
        std::function<std::optional<double>(std::size_t)> job;
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> found{kNone};
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<char> done;
        std::vector<std::optional<double>> scores;

        void work() {
            for (;;) {
                const std::size_t i = next.fetch_add(1);
                if (i >= count || i > found.load()) return;
                std::optional<double> score = job(i);
                if (score) {
                    std::size_t seen = found.load();
                    while (i < seen && !found.compare_exchange_weak(seen, i)) {
                    }
                }
                {
                    std::lock_guard lock(mutex);
                    done[i] = 1;
                    scores[i] = score;
                }
                changed.notify_all();
            }
        }
        // Index of the first screen in file order that matched, once certain.
        std::size_t wait() {
            std::unique_lock lock(mutex);
            for (;;) {
                const std::size_t f = found.load();
                // Every screen before the match, and the match itself: its score is written after
                // `found` changes, so it is certain only once its own slot is done.
                const std::size_t limit = f < count ? f + 1 : count;
                bool all = true;
                for (std::size_t i = 0; i < limit && all; ++i) all = done[i] != 0;
                if (all && f == found.load()) return f;
                changed.wait(lock);
            }
        }
    };

    explicit Pool(std::size_t threads) {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
    }
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void start(std::shared_ptr<Round> round) {
        {
            std::lock_guard lock(mutex_);
            round_ = std::move(round);
            ++generation_;
        }
        wake_.notify_all();
    }

private:
    void loop() {
        std::uint64_t seen = 0;
        for (;;) {
            std::shared_ptr<Round> round;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
                round = round_;
            }
            if (round) round->work();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<Round> round_;
    std::uint64_t generation_ = 0;
    bool stop_ = false;
};

// Screens, their edges, action lists and an action's arguments: the shipped graph nests eight levels.
constexpr std::size_t kMaxScreenGraphDepth = 32;

void Screen::read_file(const std::filesystem::path& config_path, std::vector<std::string>& order,
                       std::vector<Info>& screens) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(config_path, ec)) {
        throw std::runtime_error(tr("配置文件不存在：") + config_path.string());
    }
    try {
        const std::string text = platform::read_regular_file(config_path, platform::kMaxTextFileBytes);
        // A real graph nests a handful of levels; a deeper file is refused before anything copies it.
        require_json_depth(text, kMaxScreenGraphDepth);
        const json doc = json::parse(text);
        if (!doc.is_array()) throw std::runtime_error("the file must hold a list of screens");
        std::map<std::string, std::size_t> index;
        for (const auto& s : doc) {
            Info info;
            const auto id = s.at("id").get<std::string>();
            info.name = s.at("name").get<std::string>();
            info.image_path = image_paths(s.at("image_path"));
            for (const auto& e : s.at("actions")) {
                Edge edge;
                edge.target_screen = e.at("target_screen").get<std::string>();
                edge.actions_list = e.at("actions_list");
                if (!edge.actions_list.is_array()) throw std::runtime_error("actions_list of " + id + " is not a list");
                if (e.contains("actions_list_on_timeout") && e["actions_list_on_timeout"].is_array())
                    edge.actions_list_on_timeout = e["actions_list_on_timeout"];
                info.actions.push_back(std::move(edge));
            }
            // A repeated id replaces the earlier content and keeps its place.
            if (auto it = index.find(id); it != index.end()) {
                screens[it->second] = std::move(info);
            } else {
                index[id] = order.size();
                order.push_back(id);
                screens.push_back(std::move(info));
            }
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(tr("配置文件解析失败：") + config_path.string() + ": " + e.what());
    }
}

void Screen::check_file(const std::filesystem::path& config_path) {
    std::vector<std::string> order;
    std::vector<Info> screens;
    read_file(config_path, order, screens);
}

Screen::Screen(const std::filesystem::path& config_path, Logger& logger, Config& config, ScreenDriver& driver,
               platform::Clock& clock, std::function<std::uint64_t()> available_memory)
    : logger_(logger),
      config_(config),
      driver_(driver),
      clock_(clock),
      available_memory_(available_memory ? std::move(available_memory) : platform::available_memory) {
    try {
        read_file(config_path, order_, screens_);
    } catch (const std::exception& e) {
        logger_.error(e.what());
        throw;
    }
    std::set<std::string> undefined;
    for (const auto& info : screens_)
        for (const auto& edge : info.actions)
            if (!has(edge.target_screen)) undefined.insert(edge.target_screen);
    if (!undefined.empty()) {
        std::string ids;
        for (const auto& id : undefined) ids += (ids.empty() ? "" : ", ") + id;
        logger_.warning(tr("界面配置中有跳转指向未定义的界面：") + ids);
    }
    const unsigned cores = usable_cores();
    // The calling thread works as well, so the pool holds one thread fewer than it may use.
    const std::size_t workers = std::min<std::size_t>(cores, order_.size());
    if (workers > 1) pool_ = std::make_unique<Pool>(workers - 1);
    matcher_ = std::make_unique<ScreenMatcher>();
}

Screen::~Screen() = default;

bool Screen::has(const std::string& id) const {
    return std::find(order_.begin(), order_.end(), id) != order_.end();
}

const Screen::Info& Screen::info(const std::string& id) const {
    const auto it = std::find(order_.begin(), order_.end(), id);
    if (it == order_.end()) throw std::out_of_range(lookup_text(id));
    return screens_[static_cast<std::size_t>(it - order_.begin())];
}

const std::string& Screen::get_name(const std::string& id) const { return info(id).name; }

std::optional<std::string> Screen::current_screen() const {
    std::lock_guard lock(lock_);
    return current_screen_;
}

void Screen::set_current_screen(std::optional<std::string> id) {
    std::lock_guard lock(lock_);
    current_screen_ = std::move(id);
}

double Screen::current_screen_threshold() const {
    std::lock_guard lock(lock_);
    return current_screen_threshold_;
}

void Screen::store_current(const std::string& id, double score) {
    std::lock_guard lock(lock_);
    current_screen_ = id;
    current_screen_threshold_ = score;
}

// With `best_score` the highest score over the screen's images; else the first image that matches.
std::optional<double> Screen::match_screen(const std::string& id, bool best_score, bool take_screenshot) {
    try {
        const Info& screen = info(id);
        std::optional<double> best;
        for (const auto& path : screen.image_path) {
            std::optional<double> score;
            try {
                score = driver_.find_image(path, SCREEN_MATCH_THRESHOLD, take_screenshot);
            } catch (const std::exception& e) {
                logger_.debug(tr("查找图片 ") + path + tr(" 出错: ") + e.what());
            }
            if (!score) continue;
            if (!best_score) return score;
            if (!best || *score > *best) best = score;
        }
        return best;
    } catch (const std::exception& e) {
        logger_.debug(tr("_find_image 出错: ") + e.what());
        return std::nullopt;
    }
}

// Detection's match of one screen on the stored capture: the best score of its images, through
// the detection matcher where the driver offers the capture, else through the driver's finder.
std::optional<double> Screen::detect_screen(const std::string& id, const std::shared_ptr<const cv::Mat>& capture) {
    if (!capture) return match_screen(id, true, false);
    std::optional<double> best;
    for (const auto& path : info(id).image_path) {
        bool usable = false;
        std::optional<double> score = matcher_->match(capture, path, SCREEN_MATCH_THRESHOLD, &usable);
        if (!usable) {
            try {
                score = driver_.find_image(path, SCREEN_MATCH_THRESHOLD, false);
            } catch (const std::exception& e) {
                logger_.debug(tr("查找图片 ") + path + tr(" 出错: ") + e.what());
            }
        }
        if (score && (!best || *score > *best)) best = score;
    }
    return best;
}

std::optional<std::pair<std::string, double>> Screen::detect_on_stored_capture(bool parallel) {
    if (order_.empty()) return std::nullopt;
    const platform::WorkTally tally("detect");
    const std::shared_ptr<const cv::Mat> capture = driver_.stored_capture_bgr();
    if (capture && parallel && pool_) matcher_->prepare(capture);
    auto job = [this, capture](std::size_t i) -> std::optional<double> {
        try {
            return detect_screen(order_[i], capture);
        } catch (const std::exception& e) {
            logger_.debug(tr("识别界面出错：") + e.what());
            return std::nullopt;
        }
    };
    if (!parallel || !pool_) {
        for (std::size_t i = 0; i < order_.size(); ++i)
            if (auto score = job(i)) return std::make_pair(order_[i], *score);
        return std::nullopt;
    }
    auto round = std::make_shared<Pool::Round>();
    round->count = order_.size();
    round->job = job;
    round->done.assign(order_.size(), 0);
    round->scores.assign(order_.size(), std::nullopt);
    pool_->start(round);
    round->work();
    const std::size_t found = round->wait();
    if (found >= order_.size()) return std::nullopt;
    std::lock_guard lock(round->mutex);
    return std::make_pair(order_[found], *round->scores[found]);
}

std::optional<bool> Screen::look_at_last_places(const std::string& id) {
    bool any = false;
    for (const auto& path : info(id).image_path) {
        const auto area = matcher_->last_area(path, kPlaceMargin);
        if (!area) continue;
        cv::Mat part;
        cv::Point origin;
        if (!driver_.look_at_area(*area, part, origin)) return std::nullopt;
        any = true;
        if (matcher_->match_at_last_place(part, origin, path, SCREEN_MATCH_THRESHOLD)) return true;
    }
    if (!any) return std::nullopt;
    return false;
}

bool Screen::look_at_whole(const std::string& id) {
    try {
        driver_.take_screenshot();
    } catch (const std::exception& e) {
        logger_.debug(tr("_find_image 出错: ") + e.what());
        return false;
    }
    try {
        return detect_screen(id, driver_.stored_capture_bgr()).has_value();
    } catch (const std::exception& e) {
        logger_.debug(tr("_find_image 出错: ") + e.what());
        return false;
    }
}

bool Screen::get_current_screen(bool autotry, int max_retries) {
    if (const auto remembered = current_screen(); remembered && has(*remembered)) {
        // Where the remembered screen's templates were last found, captured alone: it is still
        // shown when one matches there.
        if (look_at_last_places(*remembered).value_or(false)) return true;
        driver_.take_screenshot();
        // The remembered screen's images are scored at their last places first: a fraction of a
        // millisecond when the game has not moved.
        if (const auto capture = driver_.stored_capture_bgr()) {
            for (const auto& path : info(*remembered).image_path)
                if (matcher_->match_at_last_place(*capture, path, SCREEN_MATCH_THRESHOLD)) return true;
            if (detect_screen(*remembered, capture)) return true;
        } else if (match_screen(*remembered, true, false)) {
            return true;
        }
    }
    for (int attempt = 0; attempt < max_retries; ++attempt) {
        driver_.take_screenshot();
        {
            std::lock_guard lock(lock_);
            current_screen_.reset();
            current_screen_threshold_ = 0;
        }
        const bool parallel = available_memory_() > kParallelMemory;
        if (auto hit = detect_on_stored_capture(parallel)) {
            store_current(hit->first, hit->second);
            return true;
        }
        if (autotry) {
            recover();
        } else {
            logger_.debug(tr("未识别出任何界面，请确保游戏画面干净"));
            break;
        }
    }
    logger_.error(tr("当前界面：未知"));
    return false;
}

void Screen::recover() {
    std::set<std::string> hits;
    try {
        for (const auto& raw : driver_.read_texts()) {
            std::string text;
            for (char c : raw) {
                if (c == ' ') continue;
                text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            }
            for (const auto& entry : overlay_labels())
                for (const char* keyword : entry.keywords)
                    if (text.find(keyword) != std::string::npos) hits.insert(entry.label);
        }
    } catch (const std::exception& e) {
        logger_.debug(tr("检测监控悬浮窗文本失败：") + e.what());
        hits.clear();
    }
    if (!hits.empty()) {
        std::string labels;
        for (const auto& l : hits) labels += (labels.empty() ? "" : ", ") + l;
        logger_.warning(tr("检测到疑似监控悬浮窗文字：") + labels + tr("，这可能导致界面识别失败"));
        logger_.warning(tr("建议关闭帧率/硬件监控悬浮窗（如 FPS、CPU、GPU、RTSS、Afterburner 等）后重试"));
    }
    logger_.warning(tr("未识别出任何界面，请确保游戏画面干净，按ESC后重试"));
    driver_.press_key("esc");
    clock_.sleep(2);
    close_connection_dialog();
}

ConnectionDialog Screen::close_connection_dialog(bool take_screenshot) {
    struct Dialog {
        ConnectionDialog kind;
        const char* image;
        const char* text;
    };
    static const Dialog dialogs[] = {
        {ConnectionDialog::relogin, kReloginImage, "登录状态已失效，请重新登录"},
        {ConnectionDialog::retry, kRetryImage, "网络连接超时，请点击确认重试"},
    };
    if (take_screenshot) driver_.take_screenshot();
    ConnectionDialog closed = ConnectionDialog::none;
    for (const Dialog& d : dialogs) {
        if (!driver_.find_image(d.image, 0.9, false)) continue;
        logger_.warning(tr("检测到游戏连接提示，点击确认：") + d.text);
        driver_.click_image(kConfirmImage, 0.9, false);
        clock_.sleep(20);
        if (closed == ConnectionDialog::none) closed = d.kind;
    }
    return closed;
}

std::optional<std::vector<std::string>> Screen::find_shortest_path(const std::string& start,
                                                                   const std::string& end) const {
    if (!has(end)) throw std::out_of_range(lookup_text(end));
    if (!has(start)) throw std::out_of_range(lookup_text(start));
    if (start == end) return std::vector<std::string>{end};
    std::set<std::string> visited;
    std::deque<std::vector<std::string>> queue{{start}};
    while (!queue.empty()) {
        auto path = std::move(queue.front());
        queue.pop_front();
        const std::string& node = path.back();
        if (!visited.insert(node).second) continue;
        for (const auto& edge : info(node).actions) {
            const auto& next = edge.target_screen;
            // Edges to ids the file does not define lead nowhere: the load warned about them.
            if (visited.count(next) || !has(next)) continue;
            auto longer = path;
            longer.push_back(next);
            if (next == end) return longer;
            queue.push_back(std::move(longer));
        }
    }
    return std::nullopt;
}

bool Screen::can_change_from(const std::string& start, const std::string& target) const {
    if (!has(start) || !has(target)) return false;
    return find_shortest_path(start, target).has_value();
}

std::vector<std::pair<std::string, std::string>> Screen::get_switchable_screens(const std::string& start,
                                                                                bool include_start) const {
    std::vector<std::pair<std::string, std::string>> out;
    if (!has(start)) return out;
    std::set<std::string> seen{start};
    std::deque<std::string> queue{start};
    if (include_start) out.emplace_back(start, get_name(start));
    while (!queue.empty()) {
        const std::string node = queue.front();
        queue.pop_front();
        for (const auto& edge : info(node).actions) {
            const auto& next = edge.target_screen;
            if (!has(next) || !seen.insert(next).second) continue;
            out.emplace_back(next, get_name(next));
            queue.push_back(next);
        }
    }
    return out;
}

bool Screen::check_screen(const std::string& target) {
    try {
        driver_.take_screenshot();
    } catch (const std::exception& e) {
        logger_.debug(tr("_find_image 出错: ") + e.what());
        return false;
    }
    if (!match_screen(target, false, false)) return false;
    set_current_screen(target);
    return true;
}

void Screen::log_and_raise(const std::string& log_text, const std::string& error_text) {
    logger_.error(log_text);
    if (config_.get_bool("cloud_game_enable", false)) {
        logger_.error(tr("使用云·星穹铁道请确保网络正常，浏览器能正常加载游戏画面"));
    } else {
        logger_.error(tr("请关闭帧率监控HUD、微星小飞机、游戏加加、HDR或N卡游戏滤镜等等任何可能影响游戏画面的软件"));
        logger_.error(tr("你可以通过 工具箱-游戏截图 判断当前游戏画面是否被正确获取"));
    }
    throw ScreenError(error_text);
}

void Screen::ensure_current_screen_is_clean() {
    if (!get_current_screen()) log_and_raise(tr("无法识别当前游戏界面"), tr("无法识别当前游戏界面"));
}

json Screen::get_operations(const std::string& current, const std::string& next) const {
    for (const auto& edge : info(current).actions)
        if (edge.target_screen == next) return edge.actions_list;
    return json::array();
}

json Screen::get_timeout_operations(const std::string& current, const std::string& next) const {
    for (const auto& edge : info(current).actions)
        if (edge.target_screen == next) return edge.actions_list_on_timeout;
    return json::array();
}

void Screen::perform_operations(const json& operations) {
    if (!operations.is_array()) return;
    for (const auto& action : operations) {
        try {
            const auto op = action.at("op").get<std::string>();
            const json args = resolve(action.value("args", json::array()), config_);
            const json named = resolve(action.value("named", json::object()), config_);
            if (!args.is_array() || !named.is_object()) throw std::invalid_argument("args must be a list, named an object");
            if (op == "sleep") {
                if (args.size() != 1 || !args[0].is_number() || !named.empty())
                    throw std::invalid_argument("sleep takes one number of seconds");
                clock_.sleep(args[0].get<double>());
            } else {
                driver_.perform(op, args, named);
            }
            logger_.debug(tr("执行了一个操作"));
        } catch (const std::exception& e) {
            logger_.debug(tr("未知的操作: ") + e.what());
        }
    }
}

void Screen::wait_for_screen_change(const std::string& next, int max_recursion, const json* timeout_operations) {
    const std::string name = get_name(next);
    // The target is looked at again as soon as a new frame may show it, and given up on only
    // after twenty looks and ten seconds. A look takes where the target's templates were last
    // found alone (a target shown there is shown); the whole window is looked at when no place is
    // known, every few steps (a target shown elsewhere), and before the wait gives up, so a wait
    // ends only on a whole window without the target.
    auto checks = [&] {
        platform::UntilWait until;
        const double start = clock_.monotonic();
        double whole_at = start;  // when the last whole look began (the wait's start before any)
        bool must_see_whole = false;
        for (int look = 1;; ++look) {
            logger_.debug(tr("等待：") + name);
            const double looked = clock_.monotonic();
            std::optional<bool> found;
            if (!must_see_whole && looked - whole_at < kWholeLookSteps * kScreenChangeStep)
                found = look_at_last_places(next);
            const bool whole = !found;
            if (whole) {
                whole_at = looked;
                found = look_at_whole(next);
            }
            if (*found) {
                until.reached();
                set_current_screen(next);
                logger_.info(tr("切换到：") + green(name));
                clock_.sleep(wait_screen_change_time_);
                return true;
            }
            if (look >= kScreenChangeLooks &&
                clock_.monotonic() - start >= kScreenChangeLooks * kScreenChangeStep) {
                if (whole) return false;
                must_see_whole = true;  // the next look proves the absence on the whole window
            }
            until.missed();
            const platform::WaitScope polling(platform::WaitKind::Poll);
            clock_.sleep(platform::look_again_pause(clock_, looked));
        }
    };
    if (checks()) return;
    if (timeout_operations && timeout_operations->is_array() && !timeout_operations->empty()) {
        logger_.warning(tr("切换到 ") + name + tr(" 超时，执行超时操作后重新检测"));
        perform_operations(*timeout_operations);
        if (checks()) return;
    }
    wait_screen_change_time_ = 1;
    if (max_recursion > 0) {
        logger_.warning(tr("切换到 ") + name + tr(" 超时，准备重试"));
        change_to(next, max_recursion - 1);
        return;
    }
    log_and_raise(tr("无法切换到 ") + name, tr("无法切换到指定游戏界面"));
}

void Screen::change_to(const std::string& target, int max_recursion) {
    ensure_current_screen_is_clean();
    const std::string current = current_screen().value_or("");
    const auto path = find_shortest_path(current, target);
    if (!path) {
        log_and_raise(tr("无法从 ") + get_name(current) + tr(" 切换到 ") + get_name(target),
                      tr("无法切换到指定游戏界面"));
    }
    if (path->size() > 1) logger_.info(tr("当前界面：") + green(get_name(current)));
    for (std::size_t i = 0; i + 1 < path->size(); ++i) {
        const auto& from = (*path)[i];
        const auto& to = (*path)[i + 1];
        perform_operations(get_operations(from, to));
        const json timeout_ops = get_timeout_operations(from, to);
        wait_for_screen_change(to, max_recursion, timeout_ops.empty() ? nullptr : &timeout_ops);
    }
    set_current_screen(target);
}

}  // namespace kv
