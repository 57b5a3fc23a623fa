/*
 * Finds the folder a workflow keeps its images in, and converts paths between the form stored in a
 * step and the absolute form on disk. Each operation takes a WorkflowRef, which
 * get_workflow_directory turns into a folder. A stored path without a leading "./" belongs to the
 * workflow's folder and one with it to the working folder, so the to_ and resolve_ functions must
 * keep agreeing on that prefix. Importing and capturing go through get_asset_directory, which
 * creates the folder before a file name is chosen in it.
 */
#include "module/workflow/workflow_assets.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "module/workflow/workflow_environment.h"
#include "module/workflow/workflow_store.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

std::string slashes(std::string s) {
    for (auto& c : s)
        if (c == '\\') c = '/';
    return s;
}

// Normalises by text alone: "a/../b" becomes "b" without looking at the disk, so the path need not
// exist and links are not followed.
fs::path absolute_in_workspace(const std::string& path) {
    fs::path p(slashes(path));
    if (p.is_relative()) p = workflow_environment().working_dir / p;
    return p.lexically_normal();
}

// The relative form of `path` under `base`, or nothing when it lies outside.
std::optional<fs::path> inside(const fs::path& path, const fs::path& base) {
    // Compares whole path components, so /w/ab is not taken as lying inside /w/a. A path equal to
    // the base gives ".", which callers handle themselves. The result is empty when no relative
    // form exists.
    fs::path rel = path.lexically_relative(base);
    if (rel.empty()) return std::nullopt;
    if (*rel.begin() == "..") return std::nullopt;
    return rel;
}

std::optional<fs::path> folder_of(const std::vector<Workflow>& all, const std::string& name) {
    for (const auto& w : all)
        if (w.name == name) return w.workflow_base_dir ? std::optional<fs::path>(*w.workflow_base_dir) : std::nullopt;
    return std::nullopt;
}

}  // namespace

std::string asset_folder_name(const std::string& kind) {
    return kind == "template" ? TEMPLATE_DIR_NAME : OCR_DIR_NAME;
}

// Tries the record's own folder first, which needs no loading, then a lookup by name among the
// loaded workflows. A name that is not found, or whose workflow has no folder, ends at the first
// workflow's folder, so a result does not prove that the name exists.
std::optional<fs::path> get_workflow_directory(const WorkflowRef& workflow) {
    if (workflow.record && workflow.record->workflow_base_dir && !workflow.record->workflow_base_dir->empty())
        return fs::path(*workflow.record->workflow_base_dir);
    std::optional<std::string> name = workflow.record ? std::optional(workflow.record->name) : workflow.name;
    const std::vector<Workflow> all = load_workflows();
    if (name && !name->empty()) {
        if (auto folder = folder_of(all, *name)) return folder;
    } else if (!workflow.record && !workflow.name) {
        // Reached only when the reference holds neither record nor name. The file's text is
        // trimmed because a trailing newline would make the name comparison fail; an unreadable
        // file counts as empty.
        const fs::path current_file = workflow_environment().user_root / CURRENT_WORKFLOW_FILE;
        std::string current = platform::try_read_file(current_file).value_or("");
        auto b = current.find_first_not_of(" \t\r\n");
        current = b == std::string::npos ? "" : current.substr(b, current.find_last_not_of(" \t\r\n") - b + 1);
        if (!current.empty())
            if (auto folder = folder_of(all, current)) return folder;
    }
    if (all.empty() || !all.front().workflow_base_dir) return std::nullopt;
    return fs::path(*all.front().workflow_base_dir);
}

// Creates nothing when no folder is found, whereas get_asset_directory then falls back to the user
// root.
void ensure_asset_directories(const std::string& kind, const WorkflowRef& workflow) {
    if (auto folder = get_workflow_directory(workflow)) fs::create_directories(*folder / asset_folder_name(kind));
}

fs::path get_asset_directory(const std::string& kind, const WorkflowRef& workflow) {
    auto folder = get_workflow_directory(workflow);
    fs::path dir = (folder ? *folder : workflow_environment().user_root) / asset_folder_name(kind);
    fs::create_directories(dir);
    return dir;
}

std::string to_workspace_relative_path(const std::string& path) {
    const fs::path absolute = absolute_in_workspace(path);
    if (auto rel = inside(absolute, workflow_environment().working_dir)) {
        std::string text = rel->generic_string();
        // The working folder itself comes out as ".", which would otherwise turn into "./.".
        if (text == ".") return "./";
        return text.rfind("./", 0) == 0 ? text : "./" + text;
    }
    return absolute.generic_string();
}

// A relative input is read against the working folder, so a path already in workflow form must be
// resolved first. With the workflow in /w/f, /w/f/x/a.png becomes "x/a.png" and /w/x/a.png becomes
// "./x/a.png".
std::string to_workflow_relative_path(const std::string& path, const WorkflowRef& workflow) {
    if (auto folder = get_workflow_directory(workflow))
        if (auto rel = inside(absolute_in_workspace(path), fs::path(*folder).lexically_normal()))
            if (*rel != ".") return rel->generic_string();
    return to_workspace_relative_path(path);
}

std::string resolve_workflow_path_in(const std::string& path, const std::optional<fs::path>& folder) {
    if (path.empty()) return "";
    const std::string p = slashes(path);
    const fs::path as_path(p);
    if (as_path.is_absolute()) return as_path.lexically_normal().string();
    if (p.rfind("./", 0) == 0 || p.rfind("../", 0) == 0)
        return (workflow_environment().working_dir / as_path).lexically_normal().string();
    const fs::path base = folder ? *folder : workflow_environment().working_dir;
    return (base / as_path).lexically_normal().string();
}

std::string resolve_workflow_path(const std::string& path, const WorkflowRef& workflow) {
    if (path.empty()) return "";
    // Absolute, "./" and "../" paths do not depend on the workflow, so they skip the lookup, which
    // may load all workflows.
    const std::string p = slashes(path);
    if (fs::path(p).is_absolute() || p.rfind("./", 0) == 0 || p.rfind("../", 0) == 0)
        return resolve_workflow_path_in(p, std::nullopt);
    return resolve_workflow_path_in(p, get_workflow_directory(workflow));
}

std::string import_asset_to_workflow(const std::string& source_path, const std::string& kind,
                                     const WorkflowRef& workflow) {
    if (source_path.empty()) return "";
    const fs::path source = absolute_in_workspace(source_path);
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return source_path;
    const fs::path target_dir = get_asset_directory(kind, workflow);
    // Links are resolved on both sides, so a source reached through a link into the folder is
    // recognised and not copied again.
    const fs::path canonical_dir = fs::weakly_canonical(target_dir);
    if (inside(fs::weakly_canonical(source), canonical_dir))
        return to_workflow_relative_path(source.string(), workflow);
    const std::string stem = source.stem().string(), ext = source.extension().string();
    fs::path target = target_dir / source.filename();
    // For a.png the names tried are a.png, a_2.png, a_3.png, until one is free.
    for (int n = 2; fs::exists(target); ++n) target = target_dir / (stem + "_" + std::to_string(n) + ext);
    // With no overwrite option the copy throws if the target has appeared since the check, so an
    // existing file is not replaced.
    fs::copy_file(source, target, fs::copy_options::none);
    fs::last_write_time(target, fs::last_write_time(source));
    return to_workflow_relative_path(target.string(), workflow);
}

fs::path generate_capture_path(const std::string& kind, const WorkflowRef& workflow) {
    const fs::path dir = get_asset_directory(kind, workflow);
    const double now = workflow_environment().time().now();
    const auto seconds = static_cast<std::time_t>(now);
    // The fraction of the second becomes microseconds: 1700000000.25 gives 250000. The clamp below
    // keeps the field at six digits, also for a clock before 1970, where the fraction is negative.
    const auto micros = static_cast<long>((now - static_cast<double>(seconds)) * 1e6);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    const std::string prefix = kind == "template" ? "template" : "ocr";
    return dir / fmt::format("{}_{}_{:06d}.png", prefix, stamp, std::clamp(micros, 0L, 999999L));
}

}  // namespace kv
