/*
 * Runs an updater session on text streams: it starts the controller's worker, then polls its view,
 * printing changes and letting the controller act on a result. The loop runs on the calling
 * thread, so a retry question stops the printing until it is answered. It ends when
 * process_result_state says so, after which the worker is joined and the exit status read.
 */
#include "module/update/updater_console.h"

#include "module/localization/localization.h"
#include "module/update/updater_controller.h"
#include "platform/clock.h"

#include <istream>
#include <ostream>
#include <string>

namespace kv {

namespace {

constexpr double kTick = 0.1;  // the window's timer interval

class ConsolePrompt final : public RetryPrompt {
public:
    ConsolePrompt(std::istream& in, std::ostream& out, bool can_ask) : in_(in), out_(out), can_ask_(can_ask) {}

    bool ask_retry(const std::string& caption, const std::string& text, bool /*error*/) override {
        out_ << "\n[" << caption << "]\n" << text << "\n";
        if (!can_ask_) {
            out_ << tr("无人可以回答，按取消处理") << std::endl;
            return false;
        }
        out_ << tr("输入 r 重试，输入 c 取消（直接回车为重试）: ") << std::flush;
        std::string answer;
        // End of input counts as Cancel; taking it for the empty default answer could retry
        // without end on a closed stream.
        if (!std::getline(in_, answer)) {
            out_ << "\n" << tr("无人可以回答，按取消处理") << std::endl;
            return false;
        }
        return answer.empty() || answer == "r" || answer == "R";
    }

private:
    std::istream& in_;
    std::ostream& out_;
    bool can_ask_;
};

}  // namespace

int run_updater_console(UpdaterController& controller, std::istream& in, std::ostream& out, bool can_ask,
                        platform::Clock& clock) {
    ConsolePrompt prompt(in, out, can_ask);
    controller.start_worker();
    std::string last_text;
    int last_percent = -1;
    for (;;) {
        const UpdaterViewState v = controller.view();
        const std::string text = v.title + " | " + v.status + (v.detail.empty() ? "" : " | " + v.detail);
        // Progress runs from 0 to 1000, so 437 gives 43; with the text unchanged, the next line
        // comes at 50.
        const int percent = v.indeterminate ? -1 : v.progress / 10;
        // One line per change of text, and per tenth of the progress bar.
        if (text != last_text || (percent >= 0 && percent / 10 != last_percent / 10)) {
            out << (percent >= 0 ? "[" + std::to_string(percent) + "%] " : std::string()) << text << std::endl;
            last_text = text;
            last_percent = percent;
        }
        if (controller.process_result_state(prompt)) break;
        clock.sleep(kTick);
    }
    controller.join_worker();
    return controller.exit_status();
}

}  // namespace kv
