/*
 * Turns a power action into a systemd or X command line and runs it to its end. perform takes the
 * list that commands builds and hands the entries to run_process one after another, each with its
 * own time limit. The one instance is reached through power_actions and holds no state.
 */
#include "platform/linux_power_actions.h"

#include <cstdlib>
#include <stdexcept>

namespace kv::platform {

std::string power_action_name(PowerAction action) {
    switch (action) {
        case PowerAction::Shutdown: return "Shutdown";
        case PowerAction::Sleep: return "Sleep";
        case PowerAction::Hibernate: return "Hibernate";
        case PowerAction::Restart: return "Restart";
        case PowerAction::Logoff: return "Logoff";
        case PowerAction::TurnOffDisplay: return "TurnOffDisplay";
    }
    // Reached only by a value outside the enumerators; such a value gives an empty name here,
    // while commands throws for it.
    return "";
}

std::vector<ProcessSpec> LinuxPowerActions::commands(PowerAction action) {
    switch (action) {
        case PowerAction::Shutdown: return {{"systemctl", {"poweroff"}, {}, {}, false}};
        case PowerAction::Sleep: return {{"systemctl", {"suspend"}, {}, {}, false}};
        case PowerAction::Hibernate: return {{"systemctl", {"hibernate"}, {}, {}, false}};
        case PowerAction::Restart: return {{"systemctl", {"reboot"}, {}, {}, false}};
        case PowerAction::Logoff: {
            const char* id = std::getenv("XDG_SESSION_ID");
            std::string session = id && *id ? id : "auto";
            return {{"loginctl", {"terminate-session", session}, {}, {}, false}};
        }
        case PowerAction::TurnOffDisplay: return {{"xset", {"dpms", "force", "off"}, {}, {}, false}};
    }
    throw std::invalid_argument("unknown power action");
}

void LinuxPowerActions::perform(PowerAction action) {
    // Output and exit code are dropped; an exception from run_process skips the remaining
    // commands.
    for (const auto& spec : commands(action)) run_process(spec, kCommandTimeout);
}

PowerActions& power_actions() {
    static LinuxPowerActions instance;
    return instance;
}

}  // namespace kv::platform
