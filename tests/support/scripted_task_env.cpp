/*
 * Builds the surroundings of one task test around a scripted game and records what the task sends.
 * The constructor registers a `Recorder` with the hub, loads one screens file into both the game
 * and the `Screen`, and leaves `context()` to bundle it all for the task. A notification travels
 * from the hub to `Recorder::send`, which works out its level from the log that the channel
 * environment shares with the hub. Tests read the outcome through `sent()` and the separate log
 * file.
 */
#include "support/scripted_task_env.h"

#include <nlohmann/json.hpp>

#include "module/notification/notification_level.h"
#include "module/notification/notifier.h"
#include "platform/files.h"
#include "support/test_paths.h"

namespace kv::test {

// A channel that keeps what it is given; the level is the one the hub announced just before.
class ScriptedTaskEnv::Recorder final : public Notifier {
public:
    Recorder(RecordingLog& log) : Notifier(nlohmann::json::object(), log, true), log_(log) {}
    void send(const std::string&, const std::string& content, const std::optional<std::string>& image) override {
        Sent s;
        s.content = content;
        s.image = image.has_value();
        s.level = NotificationLevel::ALL;
        const std::string error_mark = "级别：" + NotificationLevel::display(NotificationLevel::ERROR);
        const auto lines = log_.lines();
        // The newest announcement is searched from the end, and the search stops there even
        // without the error mark, so an earlier error send cannot colour a later one.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->find("准备发送") != std::string::npos) {
                if (it->find(error_mark) != std::string::npos) s.level = NotificationLevel::ERROR;
                break;
            }
        std::lock_guard lock(mutex_);
        sent_.push_back(std::move(s));
    }
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    RecordingLog& log_;
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

ScriptedTaskEnv::ScriptedTaskEnv(const std::string& defaults_yaml)
    : config_(dir.path(), defaults_yaml),
      factory_(channels_.services()),
      logger("DEBUG", 30, dir / "logs"),
      hub("Korvell", channels_.log, factory_) {
    recorder_ = std::make_shared<Recorder>(channels_.log);
    hub.set_notifier("recorder", recorder_);
    hub.set_level_filter(NotificationLevel::ALL);
    const std::string screens = kv::test::source_dir().string() + "/assets/config/screens.json";
    // The game gets its screens before `Screen` is built on its driver, both from the same path,
    // so the two describe the same graph.
    game.load_screen_graph(screens);
    // The braces make the shift 64-bit: 8 << 30 is 8,589,934,592, which does not fit a 32-bit int.
    screen = std::make_unique<Screen>(screens, logger, config_.get(), game.screen_driver(), clock,
                                      [] { return std::uint64_t{8} << 30; });
}

ScriptedTaskEnv::~ScriptedTaskEnv() = default;

TaskContext ScriptedTaskEnv::context() {
    TaskContext c{game, *screen, config_.get(), logger, clock, hub, build_target_instance, build_target_echo_instance,
                  {}, copy_to_game, game_server};
    // Captures `this`, so names assigned after `context()` are still seen, but the context must
    // not outlive this environment.
    c.raw_instance_names = [this] { return raw_instance_names; };
    return c;
}

bool ScriptedTaskEnv::logged(const std::string& text) const {
    return log_text().find(text) != std::string::npos;
}

std::string ScriptedTaskEnv::log_text() const {
    return platform::read_file(logger.file_path());
}

std::vector<ScriptedTaskEnv::Sent> ScriptedTaskEnv::sent() const {
    return recorder_->sent();
}

}  // namespace kv::test
