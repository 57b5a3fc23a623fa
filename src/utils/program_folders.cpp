#include "utils/program_folders.h"

#include "module/localization/localization.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv {

namespace {

namespace fs = std::filesystem;

// 0 when a file can be created and removed in `dir`, else the errno of the step that failed.
int write_check(const fs::path& dir) {
    const fs::path probe = dir / (".write-check-" + std::to_string(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    if (::unlink(probe.c_str()) != 0) return errno;
    return 0;
}

std::string unwritable(const fs::path& dir, int error) {
    std::string text = tr("文件夹 {path} 无法写入（{error}），程序无法启动");
    std::error_code ec;
    const fs::path shown = fs::weakly_canonical(dir, ec);
    text.replace(text.find("{path}"), 6, (ec ? dir : shown).string());
    text.replace(text.find("{error}"), 7, std::strerror(error));
    return text;
}

}  // namespace

std::optional<std::string> check_program_folders(const fs::path& folder) {
    if (int error = write_check(folder)) return unwritable(folder, error);
    const fs::path logs = folder / "logs";
    struct stat st {};
    if (::lstat(logs.c_str(), &st) != 0) {
        // Missing: the logger creates it in the folder just found writable. Nothing is created
        // here, so a start that ends before its logger (usage errors) leaves no folder behind.
        if (errno == ENOENT) return std::nullopt;
        return unwritable(logs, errno);
    }
    if (int error = write_check(logs)) return unwritable(logs, error);
    return std::nullopt;
}

}  // namespace kv
