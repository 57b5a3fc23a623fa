#pragma once

#include <filesystem>

#include "module/workflow/workflow_document.h"

namespace kv {

// Writes a deflate ZIP of the workflow: workflow.yaml (serialised afresh) and every file below
// its templates/ and ocr/ folders. Throws std::invalid_argument "工作流目录不存在" when the
// record has no existing folder; archive and file errors raise too. An existing file at
// `zip_path` is replaced only by a complete archive.
void export_workflow_to_zip(const Workflow& workflow, const std::filesystem::path& zip_path);

// Unpacks a workflow ZIP into a new folder of the user root and returns its record (not made
// unique and not saved: the caller names it and saves its list). Every member, its data and the
// workflow.yaml are checked before anything is written, and again while writing: only folders and
// regular files, at most 2000 members and 100 MB unpacked, at most 100 times the archive's size
// past 8 MB, a workflow.yaml of at most 2 MB. Throws std::invalid_argument: "不是有效的 ZIP 文件",
// "ZIP 文件包含不安全路径，已拒绝导入", "ZIP 中未找到 workflow.yaml", "workflow.yaml 格式无效" and the
// bound's own message; no new folder stays after a failure.
Workflow import_workflow_from_zip(const std::filesystem::path& zip_path);

}  // namespace kv
