#pragma once

#include <iosfwd>

namespace kv {

class UpdaterController;
namespace platform {
class Clock;
}

// The updater without its window (no display: a container, an SSH session): the same attempt,
// results and exit status, with the window's texts as console lines and the Retry/Cancel question
// asked on the console. When no one can answer (`can_ask` false, or the input ends), the answer
// is Cancel, as for a box closed without a choice.
int run_updater_console(UpdaterController& controller, std::istream& in, std::ostream& out, bool can_ask,
                        platform::Clock& clock);

}  // namespace kv
