#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "module/workflow/workflow_document.h"

namespace kv {

struct TaskContext;

// Plays a workflow against the game, step by step, reporting each step in a stream of lines: to
// `log_callback` and, when mirroring, to the project log as "[Workflow] <line>". A failed step
// never ends a run; a stop does (a stop_workflow step, or stop() from another thread), and then
// run() returns false. The end tells how many steps failed; a run in which every step that acted
// failed did nothing, and run() returns false for it too.
class WorkflowRunner {
public:
    using LogCallback = std::function<void(const std::string& line)>;
    using SleepFunc = std::function<void(double seconds)>;
    using AudioFunc = std::function<void(const std::filesystem::path& file)>;

    // Empty callbacks: no lines, the context's clock sleeps, the process's audio player.
    explicit WorkflowRunner(TaskContext& ctx, LogCallback log_callback = {}, SleepFunc sleep_func = {},
                            bool mirror_to_project_log = true, AudioFunc play_audio = {});

    bool run(const Workflow& workflow);
    // Safe from any thread: the run ends at the next point where it looks at the flag.
    void stop() { stop_requested_ = true; }

    bool stop_requested() const { return stop_requested_; }
    bool last_result() const { return last_result_; }
    int steps_run() const { return steps_run_; }
    int steps_failed() const { return steps_failed_; }
    const Workflow& current_workflow() const { return current_workflow_; }

private:
    enum class Signal { None, Break, Continue };
    using Outcome = std::pair<bool, Signal>;

    Outcome run_steps(const std::vector<WorkflowStep>& steps, int depth, bool in_loop);
    Outcome execute(const WorkflowStep& step, int depth, bool in_loop);
    Outcome run_for(const WorkflowStep& step, int depth);
    Outcome run_while(const WorkflowStep& step, int depth);
    bool evaluate_condition(const WorkflowStep& step, int depth);

    bool click_image(const WorkflowStep& step);
    bool click_text(const WorkflowStep& step);
    bool click_crop(const WorkflowStep& step);
    bool find_image(const WorkflowStep& step);
    bool find_text(const WorkflowStep& step);
    bool play_audio(const WorkflowStep& step);
    bool send_message(const WorkflowStep& step);
    bool switch_screen(const WorkflowStep& step);
    bool press_key(const WorkflowStep& step);

    void emit(const std::string& line);
    std::string resolve(const std::string& path) const;
    // Every wait of the run, counted so a loop can tell whether its pass waited at all.
    void sleep(double seconds);

    // A loop's output, one per open loop. A pass whose lines repeat the pass before it is held
    // back and counted; the count is written when a pass differs or the loop ends. So an endless
    // loop writes what changes, not the same lines at the speed of the disk.
    struct LoopEcho {
        int depth = 0;
        long passes = 0;
        long repeats = 0;
        bool holding = false;
        std::vector<std::string> previous;  // what each line of the last pass compared as
        std::vector<std::string> current;
        std::vector<std::string> held;      // this pass's lines, not yet written
    };
    class LoopScope;
    void emit_at(std::size_t level, const std::string& line, const std::string& key);
    void emit_label(const std::string& line);
    void begin_pass();
    void end_pass();
    void release_pass(std::size_t level);
    void write_repeats(std::size_t level);
    // After a pass: at least a frame's wait when the pass waited for nothing, which is where a
    // stop, Ctrl+C or a kill's signal is seen.
    void yield_after_pass(double slept_before, double clock_before);

    TaskContext& ctx_;
    LogCallback log_callback_;
    SleepFunc sleep_func_;
    bool mirror_;
    AudioFunc play_audio_;
    std::atomic<bool> stop_requested_{false};
    bool last_result_ = false;
    // Steps that acted on the game (or raised) in this run, and those of them that failed.
    int steps_run_ = 0;
    int steps_failed_ = 0;
    double slept_ = 0;
    std::vector<LoopEcho> echoes_;
    Workflow current_workflow_;
};

}  // namespace kv
