// Evaluates a proxy auto-config script for one address, alone in a process of its own. The PAC
// engine has no way to interrupt a script: the program that needs the answer starts this one
// (posix_spawn, never a fork of its own threaded process), gives it a time limit and ends it when
// the limit passes. Memory and processor time are bounded here as well, so a script that fills
// memory or spins ends this process and nothing else.
//
//   korvell-pac-eval SCRIPT_FILE URL HOST
//
// The answer ("PROXY a:1; DIRECT") goes to standard output with exit status 0; a script that does
// not parse, a failed call or an oversized answer writes the reason and exits with 2.
#include <pacparser.h>
#include <sys/resource.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr rlim_t kMemoryBytes = rlim_t{512} << 20;
constexpr rlim_t kCpuSeconds = 30;  // a backstop: the caller's limit is far shorter
constexpr std::size_t kMaxScriptBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 10;

std::string g_errors;

int collect_error(const char* fmt, va_list args) {
    char buf[512];
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    if (g_errors.size() < 2048) g_errors += buf;
    return n;
}

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

int fail(const std::string& message) {
    std::fputs(message.c_str(), stdout);
    std::fflush(stdout);
    return 2;
}

// The address space the process holds now, in bytes (0 when unknown): its code and libraries, and
// in a sanitizer build the terabytes the sanitizer reserved before main.
rlim_t address_space_now() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::strtoull(line.c_str() + 7, nullptr, 10)) << 10;
    return 0;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Memory the bound refuses is the engine's out-of-memory, as in the plain build, not a report.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: korvell-pac-eval SCRIPT_FILE URL HOST\n", stderr);
        return 64;
    }
    // The script may take this much beyond what the program holds at start.
    const rlim_t memory_bound = address_space_now() + kMemoryBytes;
    const rlimit memory{memory_bound, memory_bound};
    const rlimit cpu{kCpuSeconds, kCpuSeconds};
    setrlimit(RLIMIT_AS, &memory);
    setrlimit(RLIMIT_CPU, &cpu);

    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return fail("PAC script could not be read");
    std::string script;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        script.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (script.size() > kMaxScriptBytes) return fail("PAC script larger than 1 MiB");
    }

    pacparser_set_error_printer(collect_error);
    if (!pacparser_init()) return fail("PAC engine could not start");
    if (!pacparser_parse_pac_string(script.c_str())) return fail("PAC script does not parse: " + trimmed(g_errors));
    // The answer belongs to the engine (its cleanup frees it); the process ends right after.
    const char* answer = pacparser_find_proxy(argv[2], argv[3]);
    if (!answer) return fail("PAC FindProxyForURL failed: " + trimmed(g_errors));
    const std::size_t length = std::strlen(answer);
    if (length > kMaxAnswerBytes) return fail("PAC answer longer than 64 KiB");
    std::fwrite(answer, 1, length, stdout);
    std::fflush(stdout);
    pacparser_cleanup();
    return 0;
}
