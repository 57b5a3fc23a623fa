// Stands in for a program of a temporary installation (launcher, runner, updater): records each
// start with its arguments in "dummy-runs.log" beside itself, then optionally stays running.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/clock.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    std::string line = kv::platform::exe_path().filename().string();
    double sleep_s = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        line += "\t" + arg;
        if (arg == "--sleep" && i + 1 < argc) sleep_s = std::stod(argv[i + 1]);
    }
    line += "\n";
    std::string log = (kv::platform::exe_dir() / "dummy-runs.log").string();
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
    if (sleep_s > 0) kv::platform::clock().sleep(sleep_s);
    return 0;
}
