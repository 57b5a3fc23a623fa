/*
 * Looks for the game and its launcher in several places and records what it finds in the settings.
 * Registry lookups go through find_in_keys, which accepts a folder only when the expected
 * executable is in it. The other two sources lead to an installer config file, one under the
 * program folder and one reached through a Start Menu shortcut, and both end in
 * update_game_path_from_config. The detect methods stop at the first source that succeeds, and a
 * configured path that still exists is left alone.
 */
#include "utils/registry/game_path_detector.h"

#include <cstdlib>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/files.h"
#include "platform/registry_store.h"
#include "utils/shell_link.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// The null entry ends the list for find_in_keys, and the order of the entries decides which
// install wins.
constexpr const char* kGameKeys[] = {"HKEY_CURRENT_USER\\Software\\miHoYo\\HYP\\1_1\\hkrpg_cn",
                                     "HKEY_CURRENT_USER\\Software\\Cognosphere\\HYP\\1_0\\hkrpg_global", nullptr};
constexpr const char* kLauncherKeys[] = {"HKEY_CURRENT_USER\\Software\\miHoYo\\HYP\\1_1",
                                         "HKEY_CURRENT_USER\\Software\\Cognosphere\\HYP\\1_0", nullptr};
constexpr const char* kStartMenuFolder = "崩坏：星穹铁道";
constexpr const char* kShortcutName = "崩坏：星穹铁道.lnk";

// An empty path counts as missing, and the error_code overload turns a failed file system check
// into false instead of an exception.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

// When the path cannot be made absolute, the path as given is normalised and used.
std::string absolute_of(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? p : abs).lexically_normal().string();
}

std::string trim_path_text(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// An empty variable is treated like an unset one, so no relative path is built from it.
std::optional<fs::path> env_folder(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return fs::path(v);
}

}  // namespace

GamePathDetector::GamePathDetector(Config& cfg, platform::RegistryStore& store) : cfg_(cfg), store_(store) {}

std::optional<std::string> GamePathDetector::find_in_keys(const char* const* keys, const char* value_name,
                                                          const char* exe) const {
    for (; *keys; ++keys) {
        std::optional<platform::RegValue> v;
        try {
            v = store_.get(*keys, value_name);
        } catch (const std::exception&) {
            // A key that cannot be read must not hide the next one, so the error only ends this
            // round.
            continue;
        }
        const std::string* folder = v ? v->as_string() : nullptr;
        if (!folder || folder->empty()) continue;
        fs::path candidate = fs::path(*folder) / exe;
        if (path_exists(candidate)) return candidate.string();
    }
    return std::nullopt;
}

std::optional<std::string> GamePathDetector::get_game_path() const {
    return find_in_keys(kGameKeys, "GameInstallPath", kGameExe);
}

std::optional<std::string> GamePathDetector::get_launcher_path() const {
    return find_in_keys(kLauncherKeys, "InstallPath", kLauncherExe);
}

bool GamePathDetector::update_game_path_from_config(const fs::path& program_config_path) {
    // Read as bytes: a file that is not valid UTF-8 still yields paths, and never stops the start.
    auto text = platform::try_read_file(program_config_path);
    if (!text) return false;
    std::istringstream lines(*text);
    std::string line;
    const std::string prefix = "game_install_path=";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string rest = line.substr(prefix.size());
        // Trimming also drops the '\r' that getline leaves on lines ending in CRLF, which would
        // otherwise become part of the folder name.
        std::string folder = trim_path_text(rest.substr(0, rest.find('=')));
        if (folder.empty() || !path_exists(folder)) continue;
        cfg_.set_value("game_path", absolute_of(fs::path(folder) / kGameExe));
        return true;
    }
    return false;
}

// Only builds the path; whether the file can be read shows later, in update_game_path_from_config.
std::optional<fs::path> GamePathDetector::get_link_target(const fs::path& lnk_path) const {
    auto dir = read_shell_link_working_dir(lnk_path);
    if (!dir) return std::nullopt;
    return fs::path(*dir) / "config.ini";
}

bool GamePathDetector::detect_from_hoyoplay() {
    auto path = get_game_path();
    if (!path) return false;
    cfg_.set_value("game_path", absolute_of(*path));
    return true;
}

bool GamePathDetector::detect_from_default_install_path() {
    auto program_files = env_folder("ProgramFiles");
    if (!program_files) return false;
    return update_game_path_from_config(*program_files / "Star Rail" / "config.ini");
}

bool GamePathDetector::detect_from_start_menu() {
    auto program_data = env_folder("ProgramData");
    if (!program_data) return false;
    fs::path lnk = *program_data / "Microsoft" / "Windows" / "Start Menu" / "Programs" / kStartMenuFolder / kShortcutName;
    auto target = get_link_target(lnk);
    return target && update_game_path_from_config(*target);
}

// When all three sources fail, the setting keeps its old value.
void GamePathDetector::detect_game_path() {
    if (path_exists(cfg_.get_string("game_path"))) return;
    if (detect_from_hoyoplay()) return;
    if (detect_from_default_install_path()) return;
    detect_from_start_menu();
}

// The three results differ: no value means nothing had to be done, true means a new path was
// stored, false means none was found.
std::optional<bool> GamePathDetector::detect_launcher_path() {
    if (path_exists(cfg_.get_string("launcher_path"))) return std::nullopt;
    auto path = get_launcher_path();
    if (!path) return false;
    cfg_.set_value("launcher_path", absolute_of(*path));
    return true;
}

}  // namespace kv
