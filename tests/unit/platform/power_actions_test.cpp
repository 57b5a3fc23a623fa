/*
 * Compares the command built for each power action with the program and arguments expected, as
 * data, without running one. The logoff command also depends on XDG_SESSION_ID, so the test
 * changes that variable between calls and builds the command anew.
 */
#include <gtest/gtest.h>

#include "platform/linux_power_actions.h"
#include "support/env_guard.h"

namespace kv::platform {
namespace {

std::vector<std::string> argv_of(const ProcessSpec& spec) {
    std::vector<std::string> out{spec.program};
    out.insert(out.end(), spec.args.begin(), spec.args.end());
    return out;
}

TEST(LinuxPowerActions, EachActionIsOneArgumentListNeverShellText) {
    test::EnvGuard env;
    // A shell would split this at the semicolon and run a second command; here it must come back
    // whole as the last argument.
    env.set("XDG_SESSION_ID", "c7; reboot");
    struct Case {
        PowerAction action;
        const char* name;
        std::vector<std::string> argv;
    };
    for (const Case& c : {Case{PowerAction::Shutdown, "Shutdown", {"systemctl", "poweroff"}},
                          Case{PowerAction::Sleep, "Sleep", {"systemctl", "suspend"}},
                          Case{PowerAction::Hibernate, "Hibernate", {"systemctl", "hibernate"}},
                          Case{PowerAction::Restart, "Restart", {"systemctl", "reboot"}},
                          // The session id is one argument, whatever it holds.
                          Case{PowerAction::Logoff, "Logoff", {"loginctl", "terminate-session", "c7; reboot"}},
                          Case{PowerAction::TurnOffDisplay, "TurnOffDisplay", {"xset", "dpms", "force", "off"}}}) {
        auto commands = LinuxPowerActions::commands(c.action);
        // Checked with ASSERT because the next line reads commands[0], which an empty list does
        // not have.
        ASSERT_EQ(commands.size(), 1u) << c.name;
        EXPECT_EQ(argv_of(commands[0]), c.argv) << c.name;
        EXPECT_EQ(power_action_name(c.action), c.name);
    }

    env.unset("XDG_SESSION_ID");
    EXPECT_EQ(argv_of(LinuxPowerActions::commands(PowerAction::Logoff)[0]),
              (std::vector<std::string>{"loginctl", "terminate-session", "auto"}));
    // A variable that is set but empty counts as unset, so logoff falls back to "auto" again.
    env.set("XDG_SESSION_ID", "");
    EXPECT_EQ(LinuxPowerActions::commands(PowerAction::Logoff)[0].args.back(), "auto");
}

}  // namespace
}  // namespace kv::platform
