#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QString;
class QWidget;

namespace kv {

class MessageBoxDisclaimer;

namespace platform {
class Clock;
}

// The name of the configuration key that records the acknowledged first-run notice.
std::string disclaimer_flag_key();
// The notice's dialog title and content (a style block, then the notice as HTML).
QString disclaimer_title();
QString disclaimer_content();
// The marker file created on acknowledgement: ".korvellassistant/disclaimer" under `home`
// (the HOME variable when not given). Empty when there is no home folder.
std::filesystem::path disclaimer_marker_path(const std::optional<std::string>& home = std::nullopt);

struct DisclaimerOutcome {
    // NoHome: acknowledged and the flag stored, but no home folder to hold the marker.
    enum class Kind { Acknowledged, Declined, Failed, NoHome };
    Kind kind;
    std::string reason;  // for Failed and NoHome
};

// Shows the notice over `window` and acts on the answer: on acknowledgement the flag is stored
// and the marker created. `run` runs the dialog (its modal run by default; tests drive it).
DisclaimerOutcome run_disclaimer(QWidget* window, platform::Clock* clock = nullptr,
                                 const std::function<int(MessageBoxDisclaimer&)>& run = {});

// The main window's first-run step: runs the flow and asks the launcher to end when the user
// declines or no home folder holds the marker (status 0) or the flow fails (status 1, the reason
// on standard error and in the log);
// the caller stops its own work when requested_launcher_exit() is set.
void disclaimer(QWidget& window);

}  // namespace kv
