/*
 * Turns a prepared update into the start of the separate updater program, and update reports into
 * the texts the window shows. start_updater builds its launch description with
 * updater_handover_spec and hands it straight to the detached start, so a missing updater is
 * reported before any process exists. progress_view and update_log_line are pure formatting: they
 * keep no state and can be called in any order.
 */
#include "app/update/update_handover.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "module/localization/localization.h"
#include "module/update/downloader.h"
#include "module/update/update_engine.h"

namespace kv {

namespace fs = std::filesystem;

platform::ProcessSpec updater_handover_spec(const fs::path& install_dir, const std::string& file_name,
                                            const std::string& extract_folder_path, pid_t wait_pid) {
    const fs::path updater = fs::absolute(install_dir / platform::exe_name("Korvell Updater"));
    std::error_code ec;
    // The error_code overload does not throw, so an absent updater and a path that cannot be
    // examined both end in this one translated message.
    if (!fs::is_regular_file(updater, ec)) throw std::runtime_error(tr("未找到更新程序"));
    platform::ProcessSpec spec;
    spec.program = updater.string();
    std::optional<fs::path> extract;
    if (!extract_folder_path.empty()) extract = fs::path(extract_folder_path);
    spec.args = updater_finalize_args(file_name, wait_pid, extract);
    spec.cwd = fs::absolute(install_dir);
    // Cleared first, then filled from build_independent_process_env alone, so no other variable of
    // this process is put into the spec.
    spec.clear_env = true;
    for (const auto& [name, value] : build_independent_process_env()) spec.env[name] = value;
    return spec;
}

pid_t start_updater(const fs::path& install_dir, const std::string& file_name, const std::string& extract_folder_path,
                    pid_t wait_pid) {
    return platform::start_detached(updater_handover_spec(install_dir, file_name, extract_folder_path, wait_pid));
}

ProgressView progress_view(const UpdateProgress& p) {
    ProgressView v;
    v.status = p.message;
    // This tests whether a total is present, not its value: a total of 0 goes on and is raised to
    // 1 below, which keeps the divisions defined.
    if (p.indeterminate || !p.total) {
        v.indeterminate = true;
        v.tip = p.message;
        return v;
    }
    const std::int64_t current = std::max<std::int64_t>(0, p.current.value_or(0));
    const std::int64_t total = std::max<std::int64_t>(1, *p.total);
    const std::int64_t percent = std::min<std::int64_t>(100, current * 100 / total);
    if (p.stage == UpdateStage::COVER) {
        v.detail = std::to_string(percent) + "%";
    } else {
        v.detail =
            format_size(static_cast<std::uint64_t>(current)) + " / " + format_size(static_cast<std::uint64_t>(total));
    }
    v.indeterminate = false;
    // The bar counts in thousandths and is capped like the percentage: 1536 of 2048 gives 750 here
    // and 75 percent, while 3000 of 2048 gives 1000 and 100.
    v.value = static_cast<int>(std::min<std::int64_t>(1000, current * 1000 / total));
    v.tip = p.message + " " + v.detail;
    return v;
}

std::string update_log_line(int hours, int minutes, int seconds, const std::string& level, const std::string& message) {
    char clock[16];
    std::snprintf(clock, sizeof clock, "[%02d:%02d:%02d]", hours, minutes, seconds);
    std::string upper = level;
    // Changes only ASCII a to z, so bytes of a UTF-8 sequence pass through and the result does not
    // depend on the locale.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return std::string(clock) + " " + upper + " " + message;
}

}  // namespace kv
