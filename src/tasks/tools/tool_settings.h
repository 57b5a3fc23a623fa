#pragma once

#include <filesystem>

namespace kv {

class Config;

// Fhoe-Rail's "config.json": the four choices of the settings that are not at their "leave"
// value are written when one of them differs from the file (or from the tool's defaults when the
// file is missing); otherwise nothing is written, so a missing file stays missing. A file that is
// unreadable or not a JSON object raises an error naming it.
namespace fhoe_config {
void auto_config(const Config& config, const std::filesystem::path& fight_path);
}

// Auto_Simulated_Universe's "info.yml" (divergent universe) and "info_old.yml" (simulated
// universe), each created from its example file when missing. A missing example, or a file that
// is unreadable or has no mapping `config`, raises an error naming the file.
namespace asu_config {
// `config.weekly_mode` (divergent_type is "cycle") and `config.team`, written every time.
void auto_config_divergent(const Config& config, const std::filesystem::path& universe_path);
// The same from weekly_divergent_type.
void auto_config_divergent_weekly(const Config& config, const std::filesystem::path& universe_path);
// `config.fate` and `config.difficulty` unless at their "leave" values; written only on a change.
void auto_config(const Config& config, const std::filesystem::path& universe_path);
}  // namespace asu_config

}  // namespace kv
