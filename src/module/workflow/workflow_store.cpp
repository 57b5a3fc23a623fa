/*
 * Loads, saves and selects workflows kept as one folder each under a user root and a read-only
 * example root. Loading runs from folder to read_workflow_file to normalize_workflow, then makes
 * names unique across both roots. Saving holds a file lock while it writes the user records and
 * then prunes folders the caller had listed but dropped. The selection is stored as a name in its
 * own file, so resolving it loads the workflows, repairs included.
 */
#include "module/workflow/workflow_store.h"
#include "platform/outside_file.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <random>

#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/workflow/workflow_environment.h"
#include "platform/files.h"
#include "utils/yaml_document.h"

namespace fs = std::filesystem;

namespace kv {

using ojson = nlohmann::ordered_json;

namespace {

std::string lower(std::string s) {
    // std::tolower is undefined for negative values, which bytes of a non-ASCII name can be where
    // char is signed.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string strip_store_text(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

struct ExampleList {
    std::set<std::string> allowed;  // empty: every example
    std::string default_workflow;
};

// A missing, unparsable or non-mapping list comes back empty, and load_root then filters nothing:
// a damaged list shows every example rather than none.
ExampleList read_example_list(const WorkflowEnvironment& env) {
    ExampleList list;
    const fs::path file = env.example_root / OFFICIAL_WORKFLOWS_FILE;
    std::error_code ec;
    if (!fs::exists(file, ec)) return list;
    ojson doc;
    try {
        doc = YamlDocument::parse_value(platform::read_regular_file(file, platform::kMaxTextFileBytes));
    } catch (const std::exception& e) {
        env.log().error("读取官方流程列表失败：" + file.string() + "：" + e.what());
        return list;
    }
    if (!doc.is_object()) return list;
    if (auto it = doc.find("allowed_workflows"); it != doc.end() && it->is_array())
        for (const auto& entry : *it) {
            if (entry.is_null()) continue;
            std::string name = strip_store_text(value_text(entry));
            // A blank entry must not get in: it would make the set non-empty, and load_root would
            // then leave out examples that no entry names.
            if (!name.empty()) list.allowed.insert(name);
        }
    if (auto it = doc.find("default_workflow"); it != doc.end() && !it->is_null())
        list.default_workflow = strip_store_text(value_text(*it));
    return list;
}

std::vector<Workflow> load_root(const WorkflowEnvironment& env, const fs::path& root, bool examples,
                                const std::set<std::string>& allowed) {
    std::vector<Workflow> out;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return out;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root, ec)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting keeps the load order, and with it which of
    // two equal names gets changed, the same from call to call.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (!allowed.empty() && !allowed.count(name)) continue;
        const fs::path folder = root / name;
        const fs::path file = folder / WORKFLOW_FILE;
        // Also passes over plain files in the root, such as the lock file and the current-workflow
        // file beside the user folders.
        if (!fs::is_directory(folder, ec) || !fs::is_regular_file(file, ec)) continue;
        // One bad workflow is left out; the others still load.
        std::optional<ojson> doc;
        Workflow w;
        try {
            doc = read_workflow_file(file);
            if (doc) w = normalize_workflow(*doc);
        } catch (const std::exception& e) {
            env.log().error("读取工作流失败：" + file.string() + "：" + e.what());
            continue;
        }
        if (!doc) {
            env.log().error("工作流文件不是映射，已跳过：" + file.string());
            continue;
        }
        // Set after normalize_workflow, so the root a workflow was found in decides its source and
        // whether it is read-only, whatever the document says.
        w.workflow_source = examples ? "example" : "user";
        w.workflow_dir_name = name;
        w.workflow_base_dir = folder.string();
        w.workflow_read_only = examples;
        out.push_back(std::move(w));
    }
    return out;
}

// Whether a folder holds a workflow.yaml that exists but does not load.
bool holds_broken_workflow(const fs::path& folder) {
    const fs::path file = folder / WORKFLOW_FILE;
    std::error_code ec;
    // A folder without the file does not count as broken, so save_workflows may still delete it
    // when the caller listed it.
    if (!fs::exists(file, ec)) return false;
    try {
        return !read_workflow_file(file).has_value();
    } catch (const std::exception&) {
        return true;
    }
}

}  // namespace

std::set<std::string> lower_case_entry_names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return names;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(lower(entry.path().filename().string()));
    return names;
}

std::string new_workflow_folder_name(std::set<std::string>& taken) {
    // One generator per thread, seeded on first use, so concurrent callers need no lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (;;) {
        unsigned char b[16];
        for (int i = 0; i < 16; i += 8) {
            auto v = rng();
            for (int k = 0; k < 8; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
        }
        // The high half of byte 6 becomes the UUID version, 4: 0xab turns into 0x4b.
        b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
        // The top two bits of byte 8 become the variant, binary 10: 0xff turns into 0xbf.
        b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
        static const char* hex = "0123456789abcdef";
        std::string s;
        for (int i = 0; i < 16; ++i) {
            // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit grouping.
            if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
            s += hex[b[i] >> 4];
            s += hex[b[i] & 0x0f];
        }
        // The text is lower-case already, so it compares directly with the lower-cased names.
        // Inserting it also reserves it for the next new record of the same save.
        if (taken.insert(s).second) return s;
    }
}

std::optional<ojson> read_workflow_file(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    // When the size cannot be read, the value is meaningless and the check is skipped; the read
    // below still gets the same limit.
    if (!ec && size > MAX_WORKFLOW_FILE_BYTES)
        throw std::runtime_error(workflow_file_too_large(static_cast<std::uint64_t>(size)));
    ojson doc = YamlDocument::parse_value(platform::read_regular_file(file, MAX_WORKFLOW_FILE_BYTES));
    if (doc.is_null()) return ojson::object();
    if (!doc.is_object()) return std::nullopt;
    return doc;
}

void write_workflow_file(const fs::path& file, const Workflow& workflow) {
    // The old file supplies only the layout, the values come from the record. If it is absent or
    // does not parse, an empty layout is used and the save goes on.
    YamlDocument layout;
    if (auto old = platform::try_read_file(file)) {
        try {
            layout = YamlDocument::parse(*old);
        } catch (const std::exception&) {
            layout = YamlDocument();  // nothing worth keeping
        }
    }
    platform::atomic_write(file, layout.dump(workflow_to_json(workflow)));
}

void ensure_workflow_directories() {
    const auto& env = workflow_environment();
    fs::create_directories(env.user_root);
    fs::create_directories(env.example_root);
}

std::vector<Workflow> load_workflows(bool persist) {
    const auto& env = workflow_environment();
    ensure_workflow_directories();
    ExampleList list = read_example_list(env);
    std::vector<Workflow> examples = load_root(env, env.example_root, true, list.allowed);
    std::vector<Workflow> users = load_root(env, env.user_root, false, {});
    if (examples.empty() && users.empty()) {
        if (persist) {
            // No listed folders are passed, so this save deletes nothing, even when user folders
            // exist and merely failed to load.
            save_workflows({create_default_workflow()});
            // save_workflows takes its records as const, so the folder name it chose is learned by
            // reading back.
            users = load_root(env, env.user_root, false, {});
        } else {
            Workflow w = create_default_workflow();
            w.workflow_source = "user";
            w.workflow_read_only = false;
            users.push_back(std::move(w));
        }
    }
    std::vector<std::string> seen;
    // Examples claim their names first, so a user workflow that clashes with one is the one
    // renamed. A changed example name stays in memory, as saving skips read-only records.
    for (auto& w : examples) {
        w.name = duplicate_workflow_name(w.name, seen);
        seen.push_back(w.name);
    }
    bool renamed = false;
    for (auto& w : users) {
        std::string unique = duplicate_workflow_name(w.name, seen);
        if (unique != w.name) renamed = true;
        w.name = unique;
        seen.push_back(w.name);
    }
    if (renamed && persist) {
        std::vector<Workflow> all = examples;
        all.insert(all.end(), users.begin(), users.end());
        save_workflows(all);
        users = load_root(env, env.user_root, false, {});
    }
    examples.insert(examples.end(), users.begin(), users.end());
    return examples;
}

// Rounds the size up to whole KB, so a file one byte over the limit (2097153 bytes) shows as 2049
// KB against 2048, not as equal to it.
std::string workflow_file_too_large(std::uint64_t size) {
    return std::string(WORKFLOW_FILE) + " 过大（" + std::to_string((size + 1023) / 1024) + " KB，上限 " +
           std::to_string(MAX_WORKFLOW_FILE_BYTES / 1024) + " KB）";
}

void save_workflows(const std::vector<Workflow>& workflows, const std::set<std::string>& listed_folders) {
    const auto& env = workflow_environment();
    ensure_workflow_directories();
    // The launcher's editor and a runner may save at once: under the lock each sees the folders
    // the other made, so no two new workflows take one folder name.
    platform::LockWait wait;
    wait.purpose = tr("保存工作流列表");
    const platform::FileLock lock(env.user_root / ".workflows.lock", wait);
    std::set<std::string> taken = lower_case_entry_names(env.user_root);
    std::set<std::string> kept;
    for (const auto& record : workflows) {
        if (record.read_only()) continue;
        // A record that has a folder name keeps it, even if the workflow was renamed; only one
        // without a name gets a new folder.
        std::string dir = record.workflow_dir_name.value_or("");
        if (dir.empty()) dir = new_workflow_folder_name(taken);
        const fs::path folder = env.user_root / dir;
        fs::create_directories(folder);
        write_workflow_file(folder / WORKFLOW_FILE, record);
        fs::create_directories(folder / TEMPLATE_DIR_NAME);
        kept.insert(dir);
    }
    std::error_code ec;
    // Paths are gathered first and deleted after the loop, because changing a directory while
    // iterating over it leaves open what the iterator returns.
    std::vector<fs::path> remove;
    for (const auto& entry : fs::directory_iterator(env.user_root, ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory(ec) || kept.count(name)) continue;
        // Tested before the listing, so a folder the caller did list is kept too if its file has
        // become unreadable.
        if (holds_broken_workflow(entry.path())) {
            env.log().warning("工作流文件无法读取，保留其目录：" + entry.path().string());
            continue;
        }
        // Only a folder the caller listed and then dropped is deleted: one added by hand or by
        // another program meanwhile is not the caller's to remove.
        if (!listed_folders.count(name)) {
            env.log().warning("流程目录不在当前列表中，已保留：" + entry.path().string());
            continue;
        }
        // With a and b listed and only a in the saved list, b is removed, while a folder c that
        // appeared meanwhile stays.
        remove.push_back(entry.path());
    }
    // Errors land in ec and are dropped: a folder that cannot be removed does not fail a save
    // whose records are already written.
    for (const auto& folder : remove) fs::remove_all(folder, ec);
}

// Take this from the list as loaded, before editing it: computed after a removal it would lack the
// dropped folder, and save_workflows would keep that folder.
std::set<std::string> listed_workflow_folders(const std::vector<Workflow>& workflows) {
    std::set<std::string> out;
    for (const auto& w : workflows)
        if (!w.read_only() && w.workflow_dir_name && !w.workflow_dir_name->empty()) out.insert(*w.workflow_dir_name);
    return out;
}

std::string get_current_workflow_name() {
    const auto& env = workflow_environment();
    ensure_workflow_directories();
    const fs::path file = env.user_root / CURRENT_WORKFLOW_FILE;
    std::string current = strip_store_text(platform::try_read_file(file).value_or(""));
    // Loads with persist on, so asking for the current name may write repaired workflows.
    std::vector<Workflow> all = load_workflows();
    for (const auto& w : all)
        if (w.name == current) return current;
    std::string fallback;
    ExampleList list = read_example_list(env);
    // The configured default is a folder name, not a display name, hence the match on
    // workflow_dir_name. Without a match the first workflow is taken, an example if any loaded.
    if (!list.default_workflow.empty())
        for (const auto& w : all)
            if (w.workflow_source == "example" && w.workflow_dir_name == list.default_workflow) {
                fallback = w.name;
                break;
            }
    if (fallback.empty() && !all.empty()) fallback = all.front().name;
    platform::atomic_write(file, fallback);
    return fallback;
}

void set_current_workflow_name(const std::string& name) {
    const auto& env = workflow_environment();
    ensure_workflow_directories();
    // The name is not checked against the existing workflows; get_current_workflow_name replaces
    // an unknown one when it is next read.
    platform::atomic_write(env.user_root / CURRENT_WORKFLOW_FILE, strip_store_text(name));
}

std::optional<Workflow> get_workflow_by_name(const std::string& name, const std::vector<Workflow>& workflows) {
    if (name.empty()) return std::nullopt;
    // An empty list means "load them", not "search nothing", and that load may write repairs. The
    // caller's list is searched in place, without a copy.
    const std::vector<Workflow> loaded = workflows.empty() ? load_workflows() : std::vector<Workflow>{};
    const auto& list = workflows.empty() ? loaded : workflows;
    for (const auto& w : list)
        if (w.name == name) return w;
    return std::nullopt;
}

bool is_workflow_read_only(const Workflow& workflow) {
    return workflow.read_only();
}

bool is_workflow_read_only(const std::string& name) {
    const std::string target = name.empty() ? get_current_workflow_name() : name;
    auto w = get_workflow_by_name(target);
    // An unknown name counts as not read-only.
    return w && w->read_only();
}

bool is_workflow_read_only() {
    return is_workflow_read_only(std::string());
}

Workflow load_workflow_execution_payload(const std::string& workflow_name,
                                         const std::optional<std::string>& step_path) {
    // Loading without persist keeps the runner from writing workflow files. That list holds at
    // least the in-memory default, so get_workflow_by_name does not start its own persisting load.
    auto workflow = get_workflow_by_name(workflow_name, load_workflows(false));
    if (!workflow) throw std::invalid_argument("workflow not found: " + workflow_name);
    const ojson path = step_path ? ojson(*step_path) : ojson();
    // With no step path, or one that parses to nothing, the whole workflow is played.
    if (!parse_workflow_step_path(path)) return *workflow;
    auto one = build_selected_step_workflow(*workflow, path);
    if (!one) throw std::invalid_argument("invalid workflow step path: " + step_path.value_or(""));
    return *one;
}

}  // namespace kv
