/*
 * Finds or installs an interpreter and stores its path in the settings. run tries the stored path,
 * then the candidates from find_on_path, and falls back to install; check is the gate for all
 * three, so no path is stored before it has passed. check is more than a test, since it can
 * install pip into the interpreter it is given. The download and the installer's run each repeat
 * after a failure, while missing installer settings raise an error before either starts.
 */
#include "tasks/tools/python_checker.h"

#include <unistd.h>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "module/update/downloader.h"
#include "module/update/fastest_mirror.h"
#include "module/update/update_handler.h"
#include "module/update/version_check.h"
#include "tasks/exit_request.h"
#include "tasks/tools/tool_process.h"
#include "utils/command.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// Words are counted from 0 and split at whitespace: word("Python 3.11.5", 1) is "3.11.5". Too few
// words give an empty string.
std::string word(const std::string& text, std::size_t index) {
    std::istringstream in(text);
    std::string w;
    for (std::size_t i = 0; i <= index; ++i)
        if (!(in >> w)) return {};
    return w;
}

// The last path component of an address, without its query.
std::string address_file_name(const std::string& url) {
    // "a/b/setup.exe?x=1" gives "setup.exe". The query goes first, because it may hold slashes of
    // its own; without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole
    // text.
    std::string path = url.substr(0, url.find_first_of("?#"));
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

PythonChecker::PythonChecker(ToolServices services, bool windows, std::function<void()> switch_to_game)
    : services_(std::move(services)), windows_(windows), switch_to_game_(std::move(switch_to_game)) {}

// Runs the interpreter for its version, its architecture and its pip, in that order, so that pip
// is not installed into one that is too old or 32-bit.
bool PythonChecker::check(const std::string& path) {
    Logger& log = services_.log();
    const auto version_answer = subprocess_with_stdout({path, "-V"});
    if (!version_answer || version_answer->rfind("Python ", 0) != 0) return false;
    const std::string version = word(*version_answer, 1);
    if (is_update_available("3.7", version)) {
        log.error(trf("Python 版本过低: {version} < 3.7", fmt::arg("version", version)));
        return false;
    }
    log.debug(trf("Python 版本: {version}", fmt::arg("version", version)));

    const auto arch = subprocess_with_stdout({path, "-c", "import platform; print(platform.architecture()[0])"});
    if (!arch || arch->empty()) {
        log.error(tr("无法获取 Python 架构"));
        return false;
    }
    log.debug(trf("Python 架构: {answer}", fmt::arg("answer", *arch)));
    if (arch->find("32") != std::string::npos) {
        log.error(tr("不支持 32 位 Python"));
        return false;
    }

    const auto pip = subprocess_with_stdout({path, "-m", "pip", "-V"});
    if (pip && pip->rfind("pip ", 0) == 0) {
        log.debug(trf("pip 版本: {version}", fmt::arg("version", word(*pip, 1))));
        return true;
    }
    log.debug(tr("开始安装 pip"));
    const fs::path bootstrap = services_.program_folder / "assets" / "config" / "get-pip.py";
    // Stays -1 when the bootstrap cannot be started, which then counts as a failed installation.
    int status = -1;
    try {
        status = run_and_wait({path, bootstrap.string(), "-i", FastestMirror::get_pypi_mirror(services_)});
    } catch (const std::runtime_error& e) {
        log.debug(e.what());
    }
    if (status == 0) {
        log.debug(tr("pip 安装完成"));
        return true;
    }
    log.error(tr("pip 安装失败"));
    return false;
}

std::vector<std::string> PythonChecker::find_on_path() {
    std::vector<std::string> found;
    std::set<std::string> seen;
    const char* path_env = std::getenv("PATH");
    std::istringstream dirs(path_env ? path_env : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        // Folder order comes before name order: a "python" in an earlier folder is listed ahead of
        // a "python3" in a later one.
        for (const char* name : {"python3", "python"}) {
            const fs::path candidate = fs::path(dir) / name;
            // The error_code form keeps an unreadable PATH entry from throwing; it is merely
            // skipped.
            std::error_code ec;
            if (!fs::is_regular_file(candidate, ec) || ::access(candidate.c_str(), X_OK) != 0) continue;
            // Paths are compared as text: a folder listed twice in PATH adds its programs once,
            // while two names linked to one program both stay.
            if (seen.insert(candidate.string()).second) found.push_back(candidate.string());
        }
    }
    return found;
}

void PythonChecker::run() {
    Logger& log = services_.log();
    const std::string stored = services_.cfg().get_string("python_exe_path", "");
    // A stored path that fails stays in the settings until a candidate or a new installation
    // replaces it.
    if (!stored.empty() && check(stored)) return;
    for (const auto& candidate : find_on_path()) {
        if (!check(candidate)) continue;
        services_.cfg().set_value("python_exe_path", candidate);
        log.debug(trf("Python 路径更新成功: {path}", fmt::arg("path", candidate)));
        return;
    }
    log.warning(tr("没有在环境变量中找到可用的 Python 路径"));
    log.warning(tr("如果已经修改了环境变量，请尝试重启程序，包括图形界面"));
    log.warning(tr("可以通过在 cmd 中输入 python -V 自行判断是否成功"));
    log.warning(tr("也可卸载后重新运行或在 config.yaml 中手动修改 python_exe_path"));
    // The installer is a Windows program: elsewhere the interpreter is the user's to provide.
    if (!windows_) throw std::runtime_error(tr("没有在环境变量中找到可用的 Python 路径"));
    log.warning(tr("== 即将开始自动安装 Python 3.11.5 64bit =="));
    services_.pause_and_continue();
    install();
}

void PythonChecker::install() {
    Logger& log = services_.log();
    const std::string address = services_.cfg().get_string("python_installer_url", "");
    const std::string expected = normalize_sha256(services_.cfg().get_string("python_installer_sha256", ""));
    // Nothing is run that was not checked against a digest the user's settings hold.
    if (address.empty()) throw std::runtime_error(trf("未设置 {key}", fmt::arg("key", "python_installer_url")));
    if (expected.empty())
        throw std::runtime_error(trf("未设置有效的 SHA-256: {key}", fmt::arg("key", "python_installer_sha256")));
    const fs::path folder = fs::temp_directory_path();
    const fs::path installer = folder / address_file_name(address);
    for (;;) {
        try {
            fs::create_directories(folder);
            log.info(trf("开始下载: {address}", fmt::arg("address", address)));
            download_with_progress(services_, address, installer);
            const std::string actual = file_sha256(installer);
            // A mismatch deletes the file and throws into the handler below, so it is reported
            // like a failed download and fetched again after the pause.
            if (actual != expected) {
                std::error_code ec;
                fs::remove(installer, ec);
                throw std::runtime_error(build_checksum_mismatch_detail(expected, actual));
            }
            log.info(trf("下载完成: {path}", fmt::arg("path", installer.string())));
            // A downloaded file carries no permission to run here; the digest has been checked.
            fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add);
            break;
        } catch (const std::exception& e) {
            log.error(trf("下载失败: {error}", fmt::arg("error", e.what())));
            services_.pause_and_retry();
        }
    }
    // A loop of its own, so that a failed installation runs the same file again without a new
    // download.
    for (;;) {
        std::string error;
        try {
            const int status = run_and_wait({installer.string(), "/passive", "InstallAllUsers=0", "PrependPath=1",
                                             "Include_launcher=0", "Include_test=0"});
            if (status == 0) {
                log.info(tr("安装完成"));
                break;
            }
            error = "exit status " + std::to_string(status);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        log.error(trf("安装失败: {error}", fmt::arg("error", error)));
        services_.pause_and_retry();
    }
    std::error_code ec;
    // remove gives false without an error when the file was already gone, hence the separate "not
    // found" text.
    if (fs::remove(installer, ec))
        log.info(trf("清理完成: {path}", fmt::arg("path", installer.string())));
    else
        log.error(trf("清理失败: {error}", fmt::arg("error", ec ? ec.message() : std::string("not found"))));

    // The installer changes PATH for programs started later, not for this process, so a new search
    // of PATH could miss the interpreter. The per-user default folder of Python 3.11 is checked
    // instead; if no usable interpreter is there, the restart message below follows.
    const char* local_app_data = std::getenv("LocalAppData");
    if (local_app_data && *local_app_data) {
        const fs::path python = fs::path(local_app_data) / "Programs" / "Python" / "Python311" / "python.exe";
        if (check(python.string())) {
            services_.cfg().set_value("python_exe_path", python.string());
            if (switch_to_game_) switch_to_game_();
            return;
        }
    }
    log.info(tr("安装完成，请重启程序，包括图形界面"));
    services_.pause_always();
    throw ExitRequest{0};
}

}  // namespace kv
