#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/workflow/workflow_document.h"

namespace kv {

// The workflow folders: read-only examples under assets/config/workflows, user workflows under
// config/workflows (one random-UUID folder each, holding workflow.yaml, templates/ and ocr/), and
// the selected name in config/workflows/.current. Nothing is kept between calls: every operation
// reads the folders afresh, so the launcher's editor and the runner can share them.

void ensure_workflow_directories();

// Every loadable example (read-only), then every user workflow, names made unique. With
// `persist`, the repairs are written (the default workflow when nothing exists, renamed
// duplicates); without, they stay in memory (the runner writes no workflow files). Never raises
// on a bad file: it is logged and left out.
std::vector<Workflow> load_workflows(bool persist = true);

// Writes every user workflow of the list and deletes the user folders named in `listed_folders`
// (the folders of the list the caller loaded) that the list no longer holds, except one whose
// workflow.yaml exists but does not load. A folder the caller never listed is kept (a warning
// names it). Read-only entries are skipped. File-system errors of the writes raise.
void save_workflows(const std::vector<Workflow>& workflows, const std::set<std::string>& listed_folders = {});
// The folder names of the user workflows of a loaded list.
std::set<std::string> listed_workflow_folders(const std::vector<Workflow>& workflows);

// No real workflow.yaml comes near this size; a larger one is refused unread.
inline constexpr std::uint64_t MAX_WORKFLOW_FILE_BYTES = 2u * 1024 * 1024;
// "workflow.yaml 过大（N KB，上限 M KB）".
std::string workflow_file_too_large(std::uint64_t size);

// The selected workflow's name, repaired and written back when .current names none that exists.
std::string get_current_workflow_name();
void set_current_workflow_name(const std::string& name);

// A copy of the first workflow named exactly `name`; loads afresh when `workflows` is empty.
std::optional<Workflow> get_workflow_by_name(const std::string& name, const std::vector<Workflow>& workflows = {});

bool is_workflow_read_only(const Workflow& workflow);
bool is_workflow_read_only(const std::string& name);  // empty: the current workflow
bool is_workflow_read_only();

// What the runner plays: the named workflow, or the one-step workflow of the step at the path.
// Writes nothing. Throws std::invalid_argument "workflow not found: <name>" and the step-path
// errors of get_workflow_step_by_path.
Workflow load_workflow_execution_payload(const std::string& workflow_name,
                                         const std::optional<std::string>& step_path = std::nullopt);

// A random version-4 UUID text that differs, ignoring case, from every name in `taken` (it is
// added there).
std::string new_workflow_folder_name(std::set<std::string>& taken_lower_case);
// The names of the entries of a folder, lower-cased (empty when it is missing).
std::set<std::string> lower_case_entry_names(const std::filesystem::path& folder);

// Reads a workflow.yaml: the document when it is a mapping (an empty document counts as an empty
// mapping); nullopt for another kind of document. Throws on read or parse failure, and for a file
// over MAX_WORKFLOW_FILE_BYTES (not read).
std::optional<nlohmann::ordered_json> read_workflow_file(const std::filesystem::path& file);
// Writes the record's stored form (name, steps, info fields) atomically, keeping the comments of
// the file already there when it parses.
void write_workflow_file(const std::filesystem::path& file, const Workflow& workflow);

}  // namespace kv
