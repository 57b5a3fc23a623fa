#pragma once

#include <vector>

#include "platform/power_actions.h"
#include "platform/process.h"

namespace kv::platform {

// systemd's systemctl and loginctl for the machine and the session, xset for the display. Each
// command is an argument list, never shell text.
class LinuxPowerActions final : public PowerActions {
public:
    // A command that hangs is ended after this long.
    static constexpr double kCommandTimeout = 60.0;

    // The commands of an action, in order. Logoff ends the session named by XDG_SESSION_ID, or
    // the caller's own session ("auto") when the variable is empty.
    static std::vector<ProcessSpec> commands(PowerAction action);

    void perform(PowerAction action) override;
};

}  // namespace kv::platform
