/*
 * Shows the first-run notice, records its acknowledgement and ends the launcher on the other
 * outcomes. The texts and key names are decoded when asked for, and the notice goes from Markdown
 * to HTML before it reaches the dialog. run_disclaimer does the work and reports an outcome
 * without exiting, and disclaimer turns that outcome into log lines and an exit code. An
 * acknowledgement is recorded twice, first as a config flag and then as a marker file under the
 * home folder.
 */
#include "app/common/disclaimer.h"

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/common/launcher_exit.h"
#include "app/common/markdown_html.h"
#include "app/components/message_box_disclaimer.h"
#include <QWidget>
#include "module/config/config.h"
#include "module/logger/logger.h"

namespace kv {

namespace {

// The notice's texts are kept base64-encoded.
QByteArray decoded(const char* base64) {
    return QByteArray::fromBase64(QByteArray(base64));
}

constexpr const char* kTitle = "5YWN6LSj5aOw5piO";
constexpr const char* kFlagKey = "YXV0b191cGRhdGU=";
[[maybe_unused]] constexpr const char* kWindowsFolderVariable = "UHJvZ3JhbURhdGE=";
[[maybe_unused]] constexpr const char* kWindowsMarker = "S29ydmVsbFJ1cm9kYXZpci9kaXNjbGFpbWVy";
constexpr const char* kHomeMarker = "LmtvcnZlbGxhc3Npc3RhbnQvZGlzY2xhaW1lcg==";
constexpr const char* kNotice =
    "KipLb3J2ZWxsIFJ1cm9kYXZpciDmmK/lhY3otLnnmoTlvIDmupDpobnnm67jgILlpoLmnpzkvaDkuLrlroPku5jov4fpkrHvvIzo"
    "r7fnq4vljbPnlLPor7fpgIDmrL7vvIEqKgoK5pys6aG555uu5q2j5Y+X5Yiw5YCS5Y2W6ICF55qE5Lil6YeN5aiB6IOB77yM5oGz"
    "6K+35aSn5a625biu5Yqp5oiR5Lus5LiA6LW35oq15Yi25YCS5Y2W44CCCgrkvaDlnKjkuozmiYvlubPlj7DkuIrlkJHlgJLljZbo"
    "gIXmlK/ku5jnmoTmr4/kuIDnrJTpkrHvvIzpg73kvJrorqnlvIDmupDoh6rliqjljJblt6XlhbfnmoTlpITlooPmm7TliqDoibDp"
    "mr7jgILlpoLmnpzkvaDmmK/ku47kuozmiYvlubPlj7DotK3kubDnmoTvvIzor7fnq4vljbPnlLPor7fpgIDmrL7lubbkuL7miqXl"
    "jZblrrbjgIIKCiMjIyA8Zm9udCBjb2xvcj0iI2YxOGNiOSI+5Lu75L2V5Lq66YO95pyq6I635o6I5p2D5Lul5Lu75L2V5b2i5byP"
    "5Ye65ZSu5pys6L2v5Lu2PC9mb250PgoKIyMjIDxmb250IGNvbG9yPSIjZjE4Y2I5Ij7lpoLmnpzkvaDmmK/otK3kubDmiYDlvpfv"
    "vIzlj6/lh63mnKznqpflj6PnmoTmiKrlm77nlLPor7fpgIDmrL48L2ZvbnQ+CgrvvIhNaXJyb3LphbEg6ZWc5YOP5LiL6L295pyN"
    "5Yqh5piv5oiR5Lus55qE5ZCI5L2c5LyZ5Ly077yM5o+Q5L6b5pu05b+r55qE5LiL6L2977yM5LiN5bGe5LqO5LiK6L+w55qE5Ye6"
    "5ZSu6KGM5Li644CC77yJCgrmnKzova/ku7blvIDmupDjgIHlhY3otLnvvIzku4XkvpvlrabkuaDkuqTmtYHkvb/nlKjjgILmnKzo"
    "va/ku7bnmoTmnIDnu4jop6Pph4rmnYPlvZLlvIDlj5Hlm6LpmJ/miYDmnInjgIIKCuWboOS9v+eUqOacrOi9r+S7tuiAjOS6p+eU"
    "n+eahOS7u+S9lemXrumimO+8jOacrOmhueebruWPiuWFtuW8gOWPkeiAheamguS4jei0n+i0o+OAggoKW+OAiuW0qeWdj++8muaY"
    "n+epuemTgemBk+OAi+WFrOW5s+a4uOaIj+Wuo+iogF0oaHR0cHM6Ly9zci5taWhveW8uY29tLykKCj4g5Lil56aB5L2/55So5aSW"
    "5oyC44CB5Yqg6YCf5Zmo44CB6ISa5pys5oiW5YW25LuW56C05Z2P5ri45oiP5YWs5bmz5oCn55qE56ys5LiJ5pa55bel5YW344CC"
    "Cgo+IOS4gOe7j+WPkeeOsO+8jOexs+WTiOa4uO+8iOS4i+S6puensOKAnOaIkeS7rOKAne+8ieWwhuinhui/neinhOS4pemHjeeo"
    "i+W6puWPiui/neinhOasoeaVsO+8jOmHh+WPluaJo+mZpOi/neinhOaUtuebiuOAgeWGu+e7k+a4uOaIj+i0puWPt+OAgeawuOS5"
    "heWwgeemgea4uOaIj+i0puWPt+etieaOquaWveOAggo=";

constexpr const char* kLinkStyle = "<style>a { color: #f18cb9; font-weight: bold; }</style>";

}  // namespace

std::string disclaimer_flag_key() {
    return decoded(kFlagKey).toStdString();
}

QString disclaimer_title() {
    return QString::fromUtf8(decoded(kTitle));
}

QString disclaimer_content() {
    const QByteArray markdown = decoded(kNotice);
    // The view borrows the bytes of markdown, so that array has to stay alive until the conversion
    // returns.
    const std::string html = markdown_to_html(std::string_view(markdown.constData(), markdown.size()));
    return QString::fromUtf8(kLinkStyle) + QString::fromStdString(html);
}

// A home passed in wins over the HOME variable even when it is empty; in that case the result is
// an empty path and HOME is not consulted.
std::filesystem::path disclaimer_marker_path(const std::optional<std::string>& home) {
    std::string folder;
    if (home) {
        folder = *home;
    } else if (const char* value = std::getenv("HOME")) {
        folder = value;
    }
    // An empty path tells the caller there is no home; joining the marker to an empty folder would
    // instead give a path relative to the working directory.
    if (folder.empty()) return {};
    return std::filesystem::path(folder) / decoded(kHomeMarker).toStdString();
}

// A run function, when given, stands in for the dialog's own exec and supplies its result.
// Standard exceptions thrown while building the dialog, showing it or storing the flag come back
// as Failed with their text.
DisclaimerOutcome run_disclaimer(QWidget* window, platform::Clock* clock,
                                 const std::function<int(MessageBoxDisclaimer&)>& run) {
    using Kind = DisclaimerOutcome::Kind;
    try {
        MessageBoxDisclaimer box(disclaimer_title(), disclaimer_content(), window, clock);
        const int result = run ? run(box) : box.exec();
        // Accepted is the declining answer of this dialog; any other result goes on as an
        // acknowledgement. Nothing has been stored yet at this point, so declining leaves neither
        // flag nor marker.
        if (result == QDialog::Accepted) return {Kind::Declined, {}};

        // The flag is stored before the marker is tried, so NoHome and the marker failures below
        // are returned with the flag already set.
        cfg().set_value(disclaimer_flag_key(), true);
        const std::filesystem::path marker = disclaimer_marker_path();
        if (marker.empty()) return {Kind::NoHome, "no home folder (HOME is not set) for the first-run marker"};
        std::error_code error;
        // A folder that already exists is not an error here, so later runs pass straight through.
        std::filesystem::create_directories(marker.parent_path(), error);
        if (error)
            return {Kind::Failed, "the folder of the first-run marker " + marker.parent_path().string() +
                                      " could not be created: " + error.message()};
        if (!std::filesystem::exists(marker, error)) {
            // Append mode creates the file when it is missing but does not cut one that appeared
            // since the check. Nothing is written to it; its existence is the whole record.
            std::ofstream file(marker, std::ios::binary | std::ios::app);
            if (!file) return {Kind::Failed, "the first-run marker " + marker.string() + " could not be created"};
        }
        return {Kind::Acknowledged, {}};
    } catch (const std::exception& e) {
        return {Kind::Failed, e.what()};
    }
}

// Acknowledged returns without asking for an exit. Declined and NoHome ask for exit code 0, since
// neither is a fault of the program, and Failed asks for 1.
void disclaimer(QWidget& window) {
    const DisclaimerOutcome outcome = run_disclaimer(&window);
    if (outcome.kind == DisclaimerOutcome::Kind::Acknowledged) return;
    if (outcome.kind == DisclaimerOutcome::Kind::Declined) {
        request_launcher_exit(0);
        return;
    }
    if (outcome.kind == DisclaimerOutcome::Kind::NoHome) {
        // The acknowledgement is stored; the launcher ends as after any end of the notice, and
        // the next start goes straight to its window.
        const std::string reason = "the first-run notice was acknowledged and stored; " + outcome.reason;
        log().warning(reason);
        // Repeated on the error stream so that someone starting the launcher from a terminal sees
        // why it ended without opening the log.
        std::cerr << "Korvell Launcher: " << reason << std::endl;
        request_launcher_exit(0);
        return;
    }
    // Only Failed is left here, and its reason names the step that went wrong or carries the
    // exception's text.
    const std::string reason = "the first-run notice failed: " + outcome.reason;
    log().error(reason);
    std::cerr << "Korvell Launcher: " << reason << std::endl;
    request_launcher_exit(1);
}

}  // namespace kv
