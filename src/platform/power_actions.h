#pragma once

#include <string>

namespace kv::platform {

// What the system can do to the machine or the session once a run has finished.
enum class PowerAction { Shutdown, Sleep, Hibernate, Restart, Logoff, TurnOffDisplay };

// The action's name as the settings write it ("Shutdown", "Sleep", ...).
std::string power_action_name(PowerAction action);

// Power and session actions of the desktop.
class PowerActions {
public:
    virtual ~PowerActions() = default;
    // Performs the action and returns when its commands have ended (their exit status is not
    // examined). Throws std::runtime_error when a command cannot be started.
    virtual void perform(PowerAction action) = 0;
};

// The process-wide power actions of this machine. Tests never call it: they pass a
// RecordingPowerActions instead.
PowerActions& power_actions();

}  // namespace kv::platform
