#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/power_actions.h"

namespace kv::platform {

// Records the actions asked for instead of performing them; every test uses this one.
class RecordingPowerActions final : public PowerActions {
public:
    std::vector<PowerAction> performed;
    // When set, perform() records the action and then throws this text.
    std::optional<std::string> fail_with;

    void perform(PowerAction action) override {
        performed.push_back(action);
        if (fail_with) throw std::runtime_error(*fail_with);
    }
};

}  // namespace kv::platform
