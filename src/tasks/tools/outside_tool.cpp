/*
 * Keeps an outside tool installed and ready to run, driven by the settings keys and file lists of
 * its ToolSpec. before_start leads the way: a missing file triggers the virtual update, for which
 * update_from_release and update_from_source are the building blocks, and both of these end in
 * install. In source mode an interpreter and then the packages follow. The requirements setting
 * links the two halves: a source update clears it and a finished package installation sets it.
 */
#include "tasks/tools/outside_tool.h"

#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "module/update/fastest_mirror.h"
#include "module/update/update_handler.h"
#include "tasks/base/task_context.h"
#include "tasks/exit_request.h"
#include "tasks/tools/python_checker.h"
#include "tasks/tools/release_query.h"

namespace kv {

namespace fs = std::filesystem;

// The spec is held by reference, so it must outlive the tool.
OutsideTool::OutsideTool(ToolServices services, const ToolSpec& spec, TaskContext* ctx)
    : ctx_(ctx), services_(std::move(services)), spec_(spec) {}

TaskContext& OutsideTool::game() const {
    if (!ctx_) throw std::logic_error("the tool was built without the game's context");
    return *ctx_;
}

bool OutsideTool::windows() const {
    return ctx_ && ctx_->windows;
}

fs::path OutsideTool::folder() const {
    return fs::path(cfg().get_string(spec_.folder_key, ""));
}

std::string OutsideTool::mode() const {
    return cfg().get_string(spec_.mode_key, "exe");
}

fs::path checked_tool_folder(const Config& config, const std::string& key, const fs::path& program_folder) {
    const std::string text = config.get_string(key, "");
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        throw std::runtime_error(trf("工具路径无效: {key} 为空", fmt::arg("key", key)));
    std::error_code ec;
    const fs::path tool = fs::weakly_canonical(fs::absolute(text), ec);
    const fs::path program = fs::weakly_canonical(fs::absolute(program_folder), ec);
    // The program's path is taken relative to the tool's. With the program in /opt/app, a tool
    // folder /opt gives "app" and /opt/app gives ".", both refused; /opt/app/tools gives ".." and
    // /opt/other gives "../app", both accepted.
    const fs::path rel = program.lexically_relative(tool);
    if (!rel.empty() && *rel.begin() != "..")
        throw std::runtime_error(trf("工具路径无效: {key} 不能是程序所在的文件夹或其上级: {path}", fmt::arg("key", key),
                                     fmt::arg("path", text)));
    return fs::path(text);
}

fs::path OutsideTool::checked_folder() const {
    return checked_tool_folder(cfg(), spec_.folder_key, services_.program_folder);
}

void OutsideTool::install(const std::string& url, const std::string& extract_name, const std::string& sha256) {
    const fs::path target = checked_folder();
    std::optional<fs::path> remove_first;
    // Only an installation under the release's extract name has the old subfolder removed first;
    // one under a different source name passes no folder to remove.
    if (spec_.delete_folder && extract_name == spec_.extract_name) remove_first = target / *spec_.delete_folder;
    UpdateHandler(services_, url, target, extract_name, remove_first, sha256).run();
}

void OutsideTool::update_from_release(const std::string& repo) {
    // Called for its exception alone: a refused folder stops here, before the query.
    checked_folder();
    const std::string owner = cfg().get_string(spec_.owner_key, "");
    const std::string url = FastestMirror::get_github_api_mirror(cfg(), owner, repo);
    const auto release = query_release(services_, url);
    if (!release) return;
    const auto& assets = release->contains("assets") ? (*release)["assets"] : nlohmann::json::array();
    if (!assets.is_array() || assets.empty()) {
        log().error(tr("没有找到可用更新，请稍后再试"));
        services_.pause_on_error();
        throw ExitRequest{0};
    }
    const ReleaseAsset asset = release_asset(assets.front(), url);
    install(FastestMirror::get_github_mirror(asset.url), spec_.extract_name, asset.sha256);
}

void OutsideTool::update_from_source() {
    checked_folder();
    // Cleared before the download, so that even an update that fails midway makes the next source
    // start install the packages again.
    cfg().set_value(spec_.requirements_key, false);
    std::string host = cfg().get_string("tool_source_host", "https://github.com");
    while (!host.empty() && host.back() == '/') host.pop_back();
    const std::string owner = cfg().get_string(spec_.owner_key, "");
    install(host + "/" + owner + "/" + spec_.source_archive, spec_.source_extract_name);
}

void OutsideTool::check_path() {
    const auto& files = mode() == "source" ? spec_.source_files : spec_.exe_files;
    const fs::path dir = folder();
    for (const auto& f : files) {
        // One missing file is enough: the whole tool is updated once and the remaining files are
        // not looked at.
        if (fs::exists(dir / f)) continue;
        log().warning(trf(spec_.missing_message, fmt::arg("path", dir.string())));
        update();
        return;
    }
}

void OutsideTool::check_requirements() {
    if (cfg().get_bool(spec_.requirements_key, false)) return;
    log().info(tr("开始安装依赖"));
    const std::string python = cfg().get_string("python_exe_path", "");
    const fs::path dir = folder();
    try {
        // Its status does not matter: an old pip still installs.
        run_and_wait(
            {python, "-m", "pip", "install", "-i", FastestMirror::get_pypi_mirror(services_), "pip", "--upgrade"}, dir);
    } catch (const std::runtime_error& e) {
        log().debug(e.what());
    }
    // Status 0 is the only way to the success lines below. The status starts at -1 on each pass,
    // so a pip that cannot be started counts as a failure too.
    for (;;) {
        int status = -1;
        try {
            status = run_and_wait({python, "-m", "pip", "install", "-i", FastestMirror::get_pypi_mirror(services_),
                                   "-r", "requirements.txt"},
                                  dir);
        } catch (const std::runtime_error& e) {
            log().debug(e.what());
        }
        if (status == 0) break;
        log().error(tr("依赖安装失败"));
        services_.pause_and_retry();
    }
    log().info(tr("依赖安装成功"));
    cfg().set_value(spec_.requirements_key, true);
}

bool OutsideTool::before_start() {
    // The order matters: an update in check_path may clear the requirements setting, and
    // check_requirements runs the interpreter that PythonChecker has stored.
    check_path();
    if (mode() == "source") {
        PythonChecker(services_, windows(), ctx_ ? ctx_->switch_to_game : std::function<void()>()).run();
        check_requirements();
    }
    return true;
}

double OutsideTool::timeout_seconds() const {
    const nlohmann::json value = cfg().get_value(spec_.timeout_key, 0);
    // The type is tested before the conversion: the text "2" is refused like a negative number,
    // while 1.5 passes and gives 5400 seconds.
    if (!value.is_number() || value.get<double>() < 0)
        throw std::runtime_error(trf("配置项 {key} 不是有效的数字: {value}", fmt::arg("key", spec_.timeout_key),
                                     fmt::arg("value", value.dump())));
    return value.get<double>() * 3600;
}

ToolEnvironment OutsideTool::run_environment() const {
    if (mode() == "exe") return std::nullopt;
    auto env = cfg().env();
    // The interpreter found during this run goes first too, not only the one stored at start.
    const std::string python = cfg().get_string("python_exe_path", "");
    if (!python.empty()) {
        const std::string dir = fs::path(python).parent_path().string();
        std::string& path = env["PATH"];
        // With the interpreter in /opt/py/bin, a PATH of /usr/bin becomes /opt/py/bin:/usr/bin,
        // and one that already starts with that folder stays as it is. An empty PATH becomes the
        // folder alone, since a trailing colon would add the current directory to the search.
        if (path.rfind(dir + ":", 0) != 0 && path != dir) path = path.empty() ? dir : dir + ":" + path;
    }
    return env;
}

std::vector<std::string> OutsideTool::python_command(const std::string& script) const {
    return {cfg().get_string("python_exe_path", ""), script};
}

}  // namespace kv
