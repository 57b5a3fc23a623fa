#pragma once

#include <string>

namespace kv {

struct TaskContext;

// One kind of reward the game holds ready: its page on the screen graph, whether the settings
// switch it on, and how it is collected there.
class RewardTemplate {
public:
    RewardTemplate(TaskContext& ctx, std::string name, std::string enable_key, std::string screen);
    virtual ~RewardTemplate() = default;

    // False when switched off ("{name}未开启"); else prepare, run, and run's result.
    bool start();
    // Goes to the reward's page.
    virtual void prepare();
    // Collects; true only where a caller relies on the result (a dispatch that collected).
    virtual bool run() = 0;

    const std::string& name() const { return name_; }
    bool enabled() const { return enabled_; }
    const std::string& screen() const { return screen_; }

protected:
    TaskContext& ctx_;

private:
    std::string name_;
    bool enabled_;
    std::string screen_;
};

}  // namespace kv
