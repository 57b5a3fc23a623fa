// Stands in for the runner under the task console: its behaviour is a list of steps taken from
// $KV_FAKE_RUNNER when set, else from its first argument, separated by ",". Steps:
//   colors         log lines with colour codes around the level, and one that lost its ESC
//   split          "中" written as two pieces 50 ms apart, cut inside the character
//   escaped        the text \u4e2d\u6587 written with its backslashes
//   invalid        a line holding one byte that is no UTF-8
//   lines:N        N lines "line 1" .. "line N"
//   say:TEXT       TEXT and a line break
//   env            the environment variables the console sets or removes, and the working folder
//   args           every argument on a line of its own
//   grandchild:F   starts a grandchild that ignores SIGTERM and writes its pid to the file F
//   ignore-term    this process ignores SIGTERM from now on
//   sleep:S        sleeps S seconds
//   crash          ends by SIGSEGV (no core file)
//   exit:N         ends with status N (the default end is 0)
//   record:F       writes its first argument (the task id) to the file F
// Every write goes straight to file descriptor 1, unbuffered, as the real runner's logger does.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

void out(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(1, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (const char c : text) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

std::string env_line(const char* name) {
    const char* v = std::getenv(name);
    return std::string(name) + (v ? "=" + std::string(v) : " unset") + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const char* from_env = std::getenv("KV_FAKE_RUNNER");
    const std::string script = from_env ? from_env : (argc > 1 ? argv[1] : "");
    for (const auto& step : split(script, ',')) {
        const auto colon = step.find(':');
        const std::string name = step.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (name == "colors") {
            out("12:00:00 | \x1b[32mINFO\x1b[0m | 第一行\n");
            out("12:00:01 | \x1b[1;31mERROR\x1b[0m | [Error] 第二行\n");
            out("[32m孤立的颜色[0m\n");
        } else if (name == "split") {
            out("前\xe4");  // the first byte of 中
            pause_ms(50);
            out("\xb8\xad后\n");
        } else if (name == "escaped") {
            out("\\u4e2d\\u6587\n");
        } else if (name == "invalid") {
            out("a\xffz\n");
        } else if (name == "lines") {
            const int n = std::atoi(value.c_str());
            for (int i = 1; i <= n; ++i) out("line " + std::to_string(i) + "\n");
        } else if (name == "say") {
            out(value + "\n");
        } else if (name == "env") {
            out(env_line("KORVELL_GUI_STARTED"));
            out(env_line("PYTHONUNBUFFERED"));
            out(env_line("QT_PLUGIN_PATH"));
            out(env_line("QML2_IMPORT_PATH"));
            char cwd[4096];
            out(std::string("cwd=") + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n");
        } else if (name == "args") {
            out("argc=" + std::to_string(argc - 1) + "\n");
            for (int i = 1; i < argc; ++i) out("arg=" + std::string(argv[i]) + "\n");
        } else if (name == "grandchild") {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::signal(SIGTERM, SIG_IGN);
                for (int i = 0; i < 600; ++i) pause_ms(100);
                ::_exit(0);
            }
            if (pid < 0) return 9;
            if (!value.empty()) {
                const std::string tmp = value + ".tmp";
                if (FILE* f = std::fopen(tmp.c_str(), "w")) {
                    std::fprintf(f, "%d\n", static_cast<int>(pid));
                    std::fclose(f);
                    std::rename(tmp.c_str(), value.c_str());
                }
            }
            out("grandchild " + std::to_string(pid) + "\n");
        } else if (name == "ignore-term") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (name == "sleep") {
            pause_ms(static_cast<int>(std::atof(value.c_str()) * 1000));
        } else if (name == "crash") {
            rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
            ::signal(SIGSEGV, SIG_DFL);
            ::raise(SIGSEGV);
        } else if (name == "record") {
            const std::string tmp = value + ".tmp";
            if (FILE* f = std::fopen(tmp.c_str(), "w")) {
                std::fprintf(f, "%s\n", argc > 1 ? argv[1] : "");
                std::fclose(f);
                std::rename(tmp.c_str(), value.c_str());
            }
        } else if (name == "exit") {
            return std::atoi(value.c_str());
        } else if (!name.empty()) {
            out("kv_fake_runner: unknown step " + name + "\n");
            return 1;
        }
    }
    return 0;
}
