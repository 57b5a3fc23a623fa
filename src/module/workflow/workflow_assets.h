#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "module/workflow/workflow_document.h"

namespace kv {

// Which workflow an asset operation is about: a record, a name, or nothing (the workflow named
// in .current, else the first one).
struct WorkflowRef {
    std::optional<Workflow> record;
    std::optional<std::string> name;
    WorkflowRef() = default;
    WorkflowRef(const Workflow& w) : record(w) {}         // NOLINT(google-explicit-constructor)
    WorkflowRef(std::string n) : name(std::move(n)) {}    // NOLINT(google-explicit-constructor)
    WorkflowRef(const char* n) : name(std::string(n)) {}  // NOLINT(google-explicit-constructor)
};

// Asset kinds: "template" names the templates folder, any other kind the ocr folder.
std::string asset_folder_name(const std::string& kind);

// The workflow's folder, or no value when no workflow exists.
std::optional<std::filesystem::path> get_workflow_directory(const WorkflowRef& workflow = {});
void ensure_asset_directories(const std::string& kind, const WorkflowRef& workflow = {});
// The kind's asset folder (created), inside the workflow's folder, else inside the user root.
std::filesystem::path get_asset_directory(const std::string& kind, const WorkflowRef& workflow = {});

// Copies a picked file into the kind's folder (stem_2, stem_3 ... when the name is taken) and
// returns the path to store in a step. An empty source gives ""; a source that is not a file is
// returned unchanged; a file already in the folder is not copied.
std::string import_asset_to_workflow(const std::string& source_path, const std::string& kind,
                                     const WorkflowRef& workflow = {});
// A new capture's full path: <kind folder>/<template|ocr>_YYYYmmdd_HHMMSS_micros.png (local time
// of the platform clock). The file is not created.
std::filesystem::path generate_capture_path(const std::string& kind, const WorkflowRef& workflow = {});

// "./x/y" below the working folder, else the absolute path with "/" separators.
std::string to_workspace_relative_path(const std::string& path);
// Relative to the workflow's folder (no "./") when inside it, else the workspace form.
std::string to_workflow_relative_path(const std::string& path, const WorkflowRef& workflow = {});
// Absolute path of a stored path: absolute as given (normalised); "./" and "../" against the
// working folder; other relative paths against the workflow's folder, else the working folder.
std::string resolve_workflow_path(const std::string& path, const WorkflowRef& workflow = {});
// The same with the workflow's folder given (no lookup, nothing loaded or written).
std::string resolve_workflow_path_in(const std::string& path, const std::optional<std::filesystem::path>& folder);

}  // namespace kv
