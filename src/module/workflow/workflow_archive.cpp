#include "module/workflow/workflow_archive.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/localization/localization.h"
#include "module/update/downloader.h"
#include "module/update/extractor.h"
#include "module/workflow/workflow_environment.h"
#include "module/workflow/workflow_store.h"
#include "platform/files.h"
#include "utils/archive_api.h"
#include "utils/yaml_document.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

using ReaderPtr = std::unique_ptr<archive, int (*)(archive*)>;

std::runtime_error archive_error(archive* a, const std::string& what) {
    const ArchiveApi& la = archive_api();
    const char* reason = la.archive_error_string(a);
    return std::runtime_error(what + ": " + (reason ? reason : "unknown error"));
}

// Whether the file is a readable ZIP archive: every member header can be read.
bool is_zip_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const ArchiveApi& la = archive_api();
    ReaderPtr a(la.archive_read_new(), la.archive_read_free);
    la.archive_read_support_format_zip_seekable(a.get());
    if (la.archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) return false;
    archive_entry* entry = nullptr;
    for (;;) {
        int r = la.archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) return true;
        if (r < ARCHIVE_WARN) return false;
        la.archive_read_data_skip(a.get());
    }
}

void add_file(archive* zip, const fs::path& source, const std::string& member) {
    const ArchiveApi& la = archive_api();
    std::string data = platform::read_file(source);
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(la.archive_entry_new(), la.archive_entry_free);
    la.archive_entry_set_pathname(entry.get(), member.c_str());
    la.archive_entry_set_filetype(entry.get(), AE_IFREG);
    la.archive_entry_set_perm(entry.get(), 0644);
    la.archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    std::error_code ec;
    auto mtime = fs::last_write_time(source, ec);
    if (!ec) {
        auto since = std::chrono::file_clock::to_sys(mtime).time_since_epoch();
        la.archive_entry_set_mtime(entry.get(), std::chrono::duration_cast<std::chrono::seconds>(since).count(), 0);
    }
    if (la.archive_write_header(zip, entry.get()) != ARCHIVE_OK) throw archive_error(zip, member);
    if (!data.empty() && la.archive_write_data(zip, data.data(), data.size()) < 0) throw archive_error(zip, member);
}

// A temporary file that is removed whatever happens.
struct TempFile {
    fs::path path;
    ~TempFile() {
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
    }
};

}  // namespace

void export_workflow_to_zip(const Workflow& workflow, const fs::path& zip_path) {
    std::error_code ec;
    if (!workflow.workflow_base_dir || workflow.workflow_base_dir->empty() ||
        !fs::is_directory(*workflow.workflow_base_dir, ec))
        throw std::invalid_argument(tr("工作流目录不存在"));
    const fs::path folder(*workflow.workflow_base_dir);

    TempFile yaml;
    std::string pattern = (fs::temp_directory_path() / "korvell-workflow-XXXXXX.yaml").string();
    int fd = mkstemps(pattern.data(), 5);
    if (fd < 0) throw std::runtime_error("无法创建临时文件：" + pattern);
    ::close(fd);
    yaml.path = pattern;
    platform::atomic_write(yaml.path, YamlDocument().dump(workflow_to_json(workflow)));

    // Written beside the target and renamed over it once complete.
    TempFile part;
    part.path = zip_path;
    part.path += ".part";
    {
        const ArchiveApi& la = archive_api();
        std::unique_ptr<archive, int (*)(archive*)> zip(la.archive_write_new(), la.archive_write_free);
        la.archive_write_set_format_zip(zip.get());
        la.archive_write_set_options(zip.get(), "zip:compression=deflate");
        if (la.archive_write_open_filename(zip.get(), part.path.c_str()) != ARCHIVE_OK)
            throw archive_error(zip.get(), zip_path.string());
        add_file(zip.get(), yaml.path, WORKFLOW_FILE);
        for (const char* sub : {TEMPLATE_DIR_NAME, OCR_DIR_NAME}) {
            const fs::path dir = folder / sub;
            if (!fs::is_directory(dir, ec)) continue;
            std::vector<fs::path> files;
            for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
                if (it->is_regular_file() && !it->is_symlink()) files.push_back(it->path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files) add_file(zip.get(), file, file.lexically_relative(folder).generic_string());
        }
        if (la.archive_write_close(zip.get()) != ARCHIVE_OK) throw archive_error(zip.get(), zip_path.string());
    }
    fs::rename(part.path, zip_path);
    part.path.clear();
}

Workflow import_workflow_from_zip(const fs::path& zip_path) {
    if (!is_zip_file(zip_path)) throw std::invalid_argument(tr("不是有效的 ZIP 文件"));
    ensure_workflow_directories();
    const auto& env = workflow_environment();
    std::set<std::string> taken = lower_case_entry_names(env.user_root);
    const std::string dir_name = new_workflow_folder_name(taken);
    const fs::path folder = env.user_root / dir_name;
    fs::create_directory(folder);
    auto fail = [&](const std::string& message) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        return std::invalid_argument(message);
    };
    try {
        const fs::path real_folder = fs::canonical(folder);
        const std::string unsafe = tr("ZIP 文件包含不安全路径，已拒绝导入");
        std::vector<std::string> members;
        try {
            members = list_safe_members(zip_path);  // refuses "..", absolute names, links, devices
        } catch (const ExtractionError&) {
            throw std::invalid_argument(unsafe);
        }
        for (const auto& member : members) {
            const fs::path target = fs::weakly_canonical(real_folder / member);
            const std::string rel = target.lexically_relative(real_folder).generic_string();
            if (rel.empty() || rel == ".." || rel.rfind("../", 0) == 0) throw std::invalid_argument(unsafe);
        }
        extract(zip_path, real_folder);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        throw;
    }
    const fs::path file = folder / WORKFLOW_FILE;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw fail(tr("ZIP 中未找到 workflow.yaml"));
    std::optional<nlohmann::ordered_json> doc;
    try {
        doc = read_workflow_file(file);
    } catch (const std::exception&) {
        doc.reset();
    }
    if (!doc) throw fail(tr("workflow.yaml 格式无效"));
    Workflow w = normalize_workflow(*doc);
    w.workflow_source = "user";
    w.workflow_dir_name = dir_name;
    w.workflow_base_dir = folder.string();
    w.workflow_read_only = false;
    return w;
}

}  // namespace kv
