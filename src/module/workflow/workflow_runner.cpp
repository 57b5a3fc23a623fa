/*
 * Walks a workflow's step tree and turns its steps into calls on the game facade, the screen
 * graph, the notification hub or the audio player. run() resets the counters and enters
 * run_steps(), which hands each step to execute(); if, for and while enter run_steps() again for
 * their children, and a break or continue travels back up as a Signal beside the result.
 * last_result_ links a step to later conditions, and stop_requested_ is looked at between steps
 * and passes. Lines climb through the open loops in echoes_, which hold back repeated passes,
 * before they reach the callback and the project log.
 */
#include "module/workflow/workflow_runner.h"

#include <algorithm>
#include <exception>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/automation/game_facade.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notification.h"
#include "module/screen/screen.h"
#include "module/workflow/workflow_assets.h"
#include "platform/clock.h"
#include "tasks/base/task_context.h"
#include "utils/audio_player.h"

namespace kv {

namespace {

std::string indent(int depth) {
    return std::string(static_cast<std::size_t>(depth) * 2, ' ');
}

// Strips the six ASCII blanks at both ends. The npos test comes first because a text of blanks
// alone has no character to start from; " a b " starts at 1 and ends at 3, so three characters are
// kept.
std::string strip_runner_text(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string outcome_text(bool ok) {
    return tr(ok ? "成功" : "失败");
}

// A malformed crop makes the parser throw std::invalid_argument. The step methods calling this do
// not catch it; run_steps reports it and counts the step as failed.
Crop step_crop(const WorkflowStep& step) {
    const CropValues v = parse_crop_expression(step.crop);
    return Crop{v.x, v.y, v.w, v.h};
}

// press becomes down and release becomes up; whatever else is stored, press_and_release included,
// becomes click.
ClickOptions click_of(const WorkflowStep& step) {
    ClickOptions click;
    click.action = step.click_action == "press" ? "down" : step.click_action == "release" ? "up" : "click";
    click.press_duration = step.press_duration;
    return click;
}

// One target as a text, several as a list of which any may match (tried in the given order).
nlohmann::json text_target(const std::string& text) {
    const auto targets = _parse_text_targets(text);
    // "A" is passed as a plain string, "A; B" as the list ["A", "B"].
    if (targets.size() == 1) return targets.front();
    return nlohmann::json(targets);
}

// Guards click_crop, which needs a place given outright: null, a text of blanks and an empty array
// count as not filled in. Other values go on to the parser, which judges them.
bool crop_is_blank(const nlohmann::ordered_json& crop) {
    if (crop.is_null()) return true;
    if (crop.is_string()) return strip_runner_text(crop.get<std::string>()).empty();
    if (crop.is_array()) return crop.empty();
    return false;
}

}  // namespace

// ctx is kept by reference, so it must outlive the runner.
WorkflowRunner::WorkflowRunner(TaskContext& ctx, LogCallback log_callback, SleepFunc sleep_func,
                               bool mirror_to_project_log, AudioFunc play_audio)
    : ctx_(ctx),
      log_callback_(std::move(log_callback)),
      sleep_func_(std::move(sleep_func)),
      mirror_(mirror_to_project_log),
      play_audio_(std::move(play_audio)) {
    // The members are tested because the parameters have been moved from. The default sleeper
    // captures this, which stays valid since the atomic flag makes the runner neither copyable nor
    // movable.
    if (!sleep_func_) sleep_func_ = [this](double seconds) { ctx_.clock.sleep(seconds); };
    if (!play_audio_) play_audio_ = [](const std::filesystem::path& file) { audio_player().play(file); };
}

// Enters at the innermost open loop; with no loop open the level is 0 and the line is written at
// once.
void WorkflowRunner::emit(const std::string& line) {
    emit_at(echoes_.size(), line, line);
}

// A loop pass's own label ("第 3/5 次循环"): written like any line, but counted as the same line in
// every pass, so passes that differ only in their number repeat.
constexpr const char* kPassLabel = "\x01";

void WorkflowRunner::emit_label(const std::string& line) {
    emit_at(echoes_.size(), line, kPassLabel);
}

// Passes a line outward one loop at a time: level n is echoes_[n - 1], level 0 the real output.
// Beyond its own level a label is compared by its full text, which still lets outer passes repeat,
// because an inner loop starts its numbering again in each of them.
void WorkflowRunner::emit_at(std::size_t level, const std::string& line, const std::string& key) {
    if (level == 0) {
        if (log_callback_) log_callback_(line);
        if (mirror_) ctx_.logger.info("[Workflow] " + line);
        return;
    }
    LoopEcho& e = echoes_[level - 1];
    // Recorded even when nothing is held, because the next pass is compared with these keys.
    e.current.push_back(key);
    if (e.holding) {
        // Compared by position: a line is held while it equals the line at the same place in the
        // last pass. The first mismatch, or a line beyond the last pass's end, releases the held
        // lines, and then this one follows them.
        const std::size_t at = e.current.size() - 1;
        if (at < e.previous.size() && e.previous[at] == key) {
            e.held.push_back(line);
            return;
        }
        release_pass(level);
    }
    emit_at(level - 1, line, line);
}

void WorkflowRunner::write_repeats(std::size_t level) {
    LoopEcho& e = echoes_[level - 1];
    if (e.repeats == 0) return;
    const long repeats = e.repeats;
    // Cleared before the line goes out, so the same repeats are not told twice.
    e.repeats = 0;
    const std::string line =
        indent(e.depth + 1) + "… " + fmt::format(fmt::runtime(tr("上一轮循环的输出又重复了 {} 次")), repeats);
    // Goes to the level outside this loop. Recorded among the loop's own lines, the count would
    // make its pass differ from the next one.
    emit_at(level - 1, line, line);
}

// The held lines of the pass go out after all: it differs from the one before.
void WorkflowRunner::release_pass(std::size_t level) {
    LoopEcho& e = echoes_[level - 1];
    // Switched off first, so the rest of the pass is written as it comes.
    e.holding = false;
    // The count goes before the held lines because those repeats happened earlier.
    write_repeats(level);
    std::vector<std::string> held = std::move(e.held);
    e.held.clear();
    for (const auto& line : held) emit_at(level - 1, line, line);
}

// The first passes of a loop are written whole (a short loop shows every round); after them a pass
// that repeats the one before is counted instead, and the count is written every kRepeatReport
// repeats even while they go on (a long endless loop still shows it is alive).
constexpr long kFullPasses = 10;
// If all passes are identical, 1 to 10 are written, 11 to 1010 are told as 1000 repeats, and pass
// 1011 starts a new count.
constexpr long kRepeatReport = 1000;

// Needs an open LoopScope, as it works on echoes_.back(). Holding starts with pass 11, which is
// compared with pass 10.
void WorkflowRunner::begin_pass() {
    LoopEcho& e = echoes_.back();
    ++e.passes;
    e.current.clear();
    e.held.clear();
    e.holding = e.passes > kFullPasses;
}

void WorkflowRunner::end_pass() {
    LoopEcho& e = echoes_.back();
    if (e.holding) {
        // Still holding here means that every line so far matched, so equal length makes the pass
        // a full repeat: its lines are dropped and counted. A pass of 3 lines after one of 4 is
        // released instead.
        if (e.current.size() == e.previous.size()) {
            e.holding = false;
            e.held.clear();
            if (++e.repeats >= kRepeatReport) write_repeats(echoes_.size());
        } else {
            release_pass(echoes_.size());  // the pass ended early: it differs
        }
    }
    // Kept after a written pass as well as a repeated one, so the comparison is with the pass just
    // before.
    e.previous = std::move(e.current);
    e.current.clear();
}

// Opens a loop's output for its lifetime; at its end (a stop and an interrupt included) the
// repeats not yet told are written.
class WorkflowRunner::LoopScope {
public:
    LoopScope(WorkflowRunner& runner, int depth) : runner_(runner) {
        runner_.echoes_.push_back(LoopEcho{});
        runner_.echoes_.back().depth = depth;
    }
    // This also runs while an exception unwinds, when a second one thrown by the log callback
    // would end the process, so it is swallowed. pop_back() stands outside the try so that the
    // level is removed even then; otherwise later lines would be taken for output of a loop that
    // is over.
    ~LoopScope() {
        try {
            runner_.write_repeats(runner_.echoes_.size());
        } catch (...) {
        }
        runner_.echoes_.pop_back();
    }
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;

private:
    WorkflowRunner& runner_;
};

void WorkflowRunner::sleep(double seconds) {
    slept_ += seconds;
    sleep_func_(seconds);
}

// A pass that waited on nothing is followed by a frame's wait (about 30 passes a second at most).
constexpr double kLoopFrame = 1.0 / 30;

// Two measures are needed: slept_ counts waits made through sleep() even when an injected sleeper
// leaves the clock still, and the clock shows time spent inside facade calls. A pass that took 5
// ms is followed by a whole frame's wait, not by the remainder.
void WorkflowRunner::yield_after_pass(double slept_before, double clock_before) {
    if (stop_requested_) return;
    if (slept_ - slept_before >= kLoopFrame) return;
    if (ctx_.clock.monotonic() - clock_before >= kLoopFrame) return;
    sleep(kLoopFrame);
}

// A missing or empty base folder is handed on as nullopt, which leaves the choice of folder to
// resolve_workflow_path_in.
std::string WorkflowRunner::resolve(const std::string& path) const {
    std::optional<std::filesystem::path> folder;
    if (current_workflow_.workflow_base_dir && !current_workflow_.workflow_base_dir->empty())
        folder = *current_workflow_.workflow_base_dir;
    return resolve_workflow_path_in(path, folder);
}

namespace {

// Steps whose result is an action's outcome; control steps (if, loops, wait, stop, break,
// continue) only steer the run.
bool workflow_step_acts(const std::string& type) {
    // A kind not listed here counts as acting, so the false that execute() returns for an unknown
    // kind appears among the failed steps.
    static const char* const kControl[] = {"if", "for", "while", "wait", "stop_workflow", "break", "continue"};
    for (const char* c : kControl)
        if (type == c) return false;
    return true;
}

}  // namespace

bool WorkflowRunner::run(const Workflow& workflow) {
    // Copied so that the steps being walked, and the folder resolve() reads, do not depend on the
    // caller's object during the run.
    current_workflow_ = workflow;
    // A stop() made before run() is forgotten here; it has to come while the run is going on.
    stop_requested_ = false;
    last_result_ = false;
    steps_run_ = 0;
    steps_failed_ = 0;
    emit(tr("开始执行流程：") + current_workflow_.name);
    run_steps(current_workflow_.steps, 0, false);
    // The counts of the steps that acted, then the verdict as the last line.
    if (steps_run_ > 0) emit(fmt::format(fmt::runtime(tr("共执行 {} 个步骤，失败 {} 个")), steps_run_, steps_failed_));
    if (stop_requested_) {
        emit(tr("流程已停止"));
        return false;
    }
    // Three failures out of three give false, two out of three give true. A run of waits alone
    // leaves both counts at 0, and the first test keeps that from reading as a total failure.
    if (steps_run_ > 0 && steps_failed_ == steps_run_) {
        emit(tr("流程执行失败：所有步骤均失败，没有完成任何操作"));
        return false;
    }
    emit(tr("流程执行完成"));
    return true;
}

// A list that reaches its end returns true even if steps in it failed. A stop returns false, and a
// signal carries the last step's result with it.
WorkflowRunner::Outcome WorkflowRunner::run_steps(const std::vector<WorkflowStep>& steps, int depth, bool in_loop) {
    const std::size_t n = steps.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (stop_requested_) return {false, Signal::None};
        const WorkflowStep& step = steps[i];
        emit(indent(depth) + "[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] " + summarize_step(step).first);
        Signal signal = Signal::None;
        try {
            auto [result, sig] = execute(step, depth, in_loop);
            // Set after execute() returns, so an if sees the result of the step before it. A
            // container then overwrites what its children left: after an if whose only click
            // failed, this is true, because its list was finished.
            last_result_ = result;
            signal = sig;
            if (workflow_step_acts(step.type)) {
                ++steps_run_;
                if (!result) ++steps_failed_;
            }
        } catch (const std::exception& e) {
            // A step that raises counts as run and failed whatever its kind, so an if with a
            // malformed crop is counted too. Exceptions not derived from std::exception pass
            // through and end the run.
            last_result_ = false;
            ++steps_run_;
            ++steps_failed_;
            emit(tr("步骤执行异常：") + e.what());
            ctx_.logger.error(fmt::format("workflow step {} ({}) failed: {}", i + 1, step.type, e.what()));
        }
        // Leaves the rest of the list unplayed. Lists of nested ifs do the same in turn until a
        // loop takes the signal.
        if (signal != Signal::None) return {last_result_, signal};
        if (stop_requested_) return {false, Signal::None};
    }
    return {true, Signal::None};
}

WorkflowRunner::Outcome WorkflowRunner::execute(const WorkflowStep& step, int depth, bool in_loop) {
    const std::string& t = step.type;
    // The step method has already run when this is called, so a reason for failure stands above
    // the result line.
    auto reported = [&](bool ok) {
        emit(indent(depth) + step_type_label(t) + tr("结果") + colon() + outcome_text(ok));
        return Outcome{ok, Signal::None};
    };
    if (t == "click_image") return reported(click_image(step));
    if (t == "click_text") return reported(click_text(step));
    if (t == "click_crop") return reported(click_crop(step));
    if (t == "find_image") return reported(find_image(step));
    if (t == "find_text") return reported(find_text(step));
    if (t == "play_audio") return {play_audio(step), Signal::None};
    if (t == "send_message") return {send_message(step), Signal::None};
    if (t == "switch_screen") return {switch_screen(step), Signal::None};
    if (t == "press_key") return {press_key(step), Signal::None};
    if (t == "wait") {
        // The stop flag is looked at again once the sleep returns.
        sleep(step.seconds);
        return {true, Signal::None};
    }
    if (t == "stop_workflow") {
        stop_requested_ = true;
        emit(indent(depth) + tr("已触发流程终止"));
        return {true, Signal::None};
    }
    if (t == "break" || t == "continue") {
        // in_loop is also true in an if inside a loop, since if hands its own value down to its
        // children.
        if (in_loop) return {true, t == "break" ? Signal::Break : Signal::Continue};
        emit(indent(depth) + tr("循环控制步骤只能在循环内使用"));
        return {true, Signal::None};
    }
    if (t == "if") {
        // An unmet condition makes last_result_ false, but it is not counted as a failed step
        // because if only steers the run.
        if (!evaluate_condition(step, depth)) return {false, Signal::None};
        return run_steps(step.children, depth + 1, in_loop);
    }
    if (t == "for") return run_for(step, depth);
    if (t == "while") return run_while(step, depth);
    return {false, Signal::None};  // an unlisted kind
}

// A count of 0 or less loops until a break or a stop. Break is used up here, so an outer loop
// carries on; Continue needs no case of its own, because run_steps has already skipped the rest of
// the pass.
WorkflowRunner::Outcome WorkflowRunner::run_for(const WorkflowStep& step, int depth) {
    bool result = true;
    const std::string round = tr("次循环");
    LoopScope scope(*this, depth);
    if (step.count <= 0) {
        for (long iteration = 1; !stop_requested_; ++iteration) {
            // Both readings are taken before the pass, so yield_after_pass can tell how much it
            // waited and how long it lasted.
            const double slept = slept_, started = ctx_.clock.monotonic();
            begin_pass();
            emit_label(indent(depth) + tr("第") + " " + std::to_string(iteration) + " " + round);
            auto [r, signal] = run_steps(step.children, depth + 1, true);
            end_pass();
            result = r;
            if (signal == Signal::Break) break;
            // An endless loop with nothing in it waits a second a round (still stoppable).
            if (step.children.empty()) sleep(1.0);
            yield_after_pass(slept, started);
        }
        return {result, Signal::None};
    }
    // A stored 20000 runs 9999 rounds, and the label shows 9999 as the total.
    const int count = std::min(step.count, WORKFLOW_MAX_LOOP_COUNT);
    for (int iteration = 1; iteration <= count; ++iteration) {
        if (stop_requested_) return {false, Signal::None};
        const double slept = slept_, started = ctx_.clock.monotonic();
        begin_pass();
        emit_label(indent(depth) + tr("第") + " " + std::to_string(iteration) + "/" + std::to_string(count) + " " +
                   round);
        auto [r, signal] = run_steps(step.children, depth + 1, true);
        end_pass();
        result = r;
        if (signal == Signal::Break) break;
        yield_after_pass(slept, started);
    }
    return {result, Signal::None};
}

// A max_iterations of 0 or less sets no limit. A round is counted once its condition held, so with
// a limit of 3 the condition is checked at most three times and the limit line follows without a
// fourth check. If the first check fails, the result is false.
WorkflowRunner::Outcome WorkflowRunner::run_while(const WorkflowStep& step, int depth) {
    const int m = std::min(step.max_iterations, WORKFLOW_MAX_LOOP_COUNT);
    int iterations = 0;
    bool result = false;
    LoopScope scope(*this, depth);
    while ((m <= 0 || iterations < m) && !stop_requested_) {
        const double slept = slept_, started = ctx_.clock.monotonic();
        // The condition belongs to the pass: its line repeats with it.
        begin_pass();
        if (!evaluate_condition(step, depth)) {
            end_pass();
            break;
        }
        ++iterations;
        const std::string label =
            m > 0 ? std::to_string(iterations) + "/" + std::to_string(m) : "∞ (" + std::to_string(iterations) + ")";
        emit_label(indent(depth) + "While " + tr("第") + " " + label + " " + tr("次执行"));
        auto [r, signal] = run_steps(step.children, depth + 1, true);
        end_pass();
        result = r;
        if (signal == Signal::Break) break;
        yield_after_pass(slept, started);
    }
    if (m > 0 && iterations >= m)
        emit(tr("达到 While 最大循环次数") + " " + std::to_string(m) + comma() + tr("已自动停止循环"));
    return {result, Signal::None};
}

// Comparing with the expected outcome does the inversion: nothing found under image_not_exists is
// false == false, so the condition holds. A search without a template or text also returns false
// and so meets the "not exists" forms. A condition not named here is treated as text_exists. The
// searches leave last_result_ alone; run_steps sets it when the whole step returns.
bool WorkflowRunner::evaluate_condition(const WorkflowStep& step, int depth) {
    const std::string& c = step.condition_type;
    bool flag = false;
    if (c == "image_exists" || c == "image_not_exists")
        flag = find_image(step) == (c == "image_exists");
    else if (c == "last_result" || c == "last_result_failed")
        flag = last_result_ == (c == "last_result");
    else
        flag = find_text(step) == (c != "text_not_exists");
    emit(indent(depth) + step_type_label(step.type) + tr("条件结果") + colon() + outcome_text(flag) + " (" +
         (flag ? "True" : "False") + ")");
    return flag;
}

// The template is tested before the crop is parsed, so a step lacking both reports the missing
// template and returns false instead of raising.
bool WorkflowRunner::click_image(const WorkflowStep& step) {
    if (step.template_path.empty()) {
        emit(tr("点击图片失败：未选择模板"));
        return false;
    }
    FindOptions o;
    o.threshold = step.threshold;
    o.max_retries = step.max_retries;
    o.crop = step_crop(step);
    return ctx_.facade.click_element(resolve(step.template_path), "image", o, click_of(step));
}

bool WorkflowRunner::click_text(const WorkflowStep& step) {
    if (step.text.empty()) {
        emit(tr("点击文字失败：未填写目标文字"));
        return false;
    }
    FindOptions o;
    o.max_retries = step.max_retries;
    o.crop = step_crop(step);
    o.include = step.include;
    return ctx_.facade.click_element(text_target(step.text), "text", o, click_of(step));
}

bool WorkflowRunner::click_crop(const WorkflowStep& step) {
    if (crop_is_blank(step.crop)) {
        emit(tr("点击坐标失败：未填写检测区域"));
        return false;
    }
    // Here the crop is the target itself, not the area to search, so the options get the full
    // window and max_retries keeps its default.
    const Crop target = step_crop(step);
    FindOptions o;
    o.crop = Crop{0, 0, 1, 1};
    return ctx_.facade.click_element(nlohmann::json::array({target.x, target.y, target.w, target.h}), "crop", o,
                                     click_of(step));
}

// Serves the find step and the image conditions alike; a missing template and a picture not found
// both give false, and only the emitted line tells them apart.
bool WorkflowRunner::find_image(const WorkflowStep& step) {
    if (step.template_path.empty()) {
        emit(tr("查找图片失败：未选择模板"));
        return false;
    }
    FindOptions o;
    o.threshold = step.threshold;
    o.max_retries = step.max_retries;
    o.crop = step_crop(step);
    return ctx_.facade.find_element(resolve(step.template_path), "image", o).found();
}

bool WorkflowRunner::find_text(const WorkflowStep& step) {
    if (step.text.empty()) {
        emit(tr("OCR 判断失败：未填写文字"));
        return false;
    }
    FindOptions o;
    o.max_retries = step.max_retries;
    o.crop = step_crop(step);
    o.include = step.include;
    return ctx_.facade.find_element(text_target(step.text), "text", o).found();
}

// Errors from resolving or playing are caught here, so they give one audio message and a false
// result instead of the exception lines of run_steps.
bool WorkflowRunner::play_audio(const WorkflowStep& step) {
    const std::string path = strip_runner_text(step.audio_path);
    if (path.empty()) {
        emit(tr("播放音频失败：未填写音频路径"));
        return false;
    }
    try {
        const std::string file = resolve(path);
        emit(tr("开始播放音频") + " " + file);
        play_audio_(file);
        emit(tr("播放音频完成"));
        return true;
    } catch (const std::exception& e) {
        emit(tr("播放音频时发生错误") + colon() + e.what());
        return false;
    }
}

bool WorkflowRunner::send_message(const WorkflowStep& step) {
    const std::string text = strip_runner_text(step.text);
    if (text.empty()) {
        emit(tr("消息推送失败：未填写消息内容"));
        return false;
    }
    try {
        std::optional<NotifyImage> image;
        if (step.with_screenshot) {
            // The capture has a try of its own so that its failure does not stop the message,
            // which then goes out with image empty.
            try {
                auto shot = ctx_.facade.take_screenshot();
                if (shot && !shot->empty()) image = NotifyImage::from_mat(shot->bgr_frame());
            } catch (const std::exception& e) {
                emit(tr("获取截图失败") + colon() + e.what());
            }
            emit(tr("消息通知：包含截图"));
        }
        ctx_.hub.notify(text, image);
        emit(tr("消息推送完成"));
        return true;
    } catch (const std::exception& e) {
        emit(tr("消息推送失败") + colon() + e.what());
        return false;
    }
}

bool WorkflowRunner::switch_screen(const WorkflowStep& step) {
    const std::string target = strip_runner_text(step.target_screen);
    if (target.empty()) {
        emit(tr("切换界面失败：未选择目标界面"));
        return false;
    }
    // Stays false when the graph raises, so such an error is logged and then handled as a screen
    // that cannot be switched to. The check starts from main, whatever screen is showing.
    bool reachable = false;
    try {
        reachable = ctx_.screen.can_change_from("main", target);
    } catch (const std::exception& e) {
        ctx_.logger.error(std::string("screen graph: ") + e.what());
    }
    if (!reachable) {
        emit(tr("切换界面失败：目标界面不可切换"));
        return false;
    }
    ctx_.screen.change_to(target);  // a failed walk raises to the step list
    return true;
}

bool WorkflowRunner::press_key(const WorkflowStep& step) {
    const std::string key = strip_runner_text(step.key);
    if (key.empty()) {
        emit(tr("按键操作失败：未填写按键"));
        return false;
    }
    // A negative stored duration becomes 0, which also skips the wait after a press.
    const double duration = std::max(step.key_duration, 0.0);
    try {
        if (step.key_action == "press") {
            emit(tr("按下按键") + colon() + key);
            // Only the key-down is sent: the key is left down after the wait, for a release step
            // to lift. The wait goes through sleep(), so a surrounding loop counts it.
            ctx_.facade.press_key_down(key);
            if (duration > 0) sleep(duration);
            return true;
        }
        if (step.key_action == "release") {
            emit(tr("释放按键") + colon() + key);
            ctx_.facade.press_key_up(key);
            return true;
        }
        if (step.key_action == "press_and_release") {
            emit(tr("按下并释放按键") + colon() + key + comma() + tr("时长") + " " + fmt::format("{:.2f}", duration) +
                 "s");
            // Time the facade spends on the press is not added to slept_; yield_after_pass finds
            // it on the clock.
            ctx_.facade.press_key(key, duration);
            return true;
        }
        emit(tr("未知按键动作") + colon() + step.key_action);
        return false;
    } catch (const std::exception& e) {
        emit(tr("按键操作失败") + colon() + e.what());
        return false;
    }
}

}  // namespace kv
