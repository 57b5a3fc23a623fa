/*
 * Runs a Python mail sink as a child process and hands its received mails to a test. The
 * constructor returns only once the child has printed its port, so `port()` is usable from then
 * on. Child and test share the `mail` folder: `wait_for_messages` polls it for `.eml` files. The
 * destructor kills the process tree.
 */
#include "support/smtp_server.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "support/test_paths.h"

namespace kv::test {

SmtpTestServer::SmtpTestServer(Mode mode, const std::filesystem::path& dir, const std::filesystem::path& cert,
                               const std::filesystem::path& key, const std::string& user, const std::string& password)
    : out_(dir / "mail") {
    // Created up front because `wait_for_messages` iterates the folder, and iterating a missing
    // one throws.
    std::filesystem::create_directories(out_);
    platform::ProcessSpec spec;
    // Debian's interpreter carries Debian's aiosmtpd; a pyenv one on PATH would not.
    spec.program = "/usr/bin/python3";
    spec.args = {kv::test::source_dir().string() + "/tests/support/smtp_sink.py", "--mode",
                 mode == Mode::Plain ? "plain" : mode == Mode::StartTls ? "starttls" : "tls", "--out", out_.string()};
    if (mode != Mode::Plain) spec.args.insert(spec.args.end(), {"--cert", cert.string(), "--key", key.string()});
    if (!user.empty()) spec.args.insert(spec.args.end(), {"--user", user, "--password", password});
    // Without this Python buffers output written to a pipe, and the port line could stay in the
    // child while the loop below waits.
    spec.env["PYTHONUNBUFFERED"] = "1";
    process_ = platform::Process::start(spec, true);
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        output += process_->read_some(0.5);
        auto at = output.find("PORT ");
        // The newline must have arrived too, or a split read such as "PORT 40" of "PORT 40123"
        // would give port 40. The number starts 5 characters after the match.
        if (at != std::string::npos && output.find('\n', at) != std::string::npos) {
            port_ = std::stoi(output.substr(at + 5));
            return;
        }
        if (!process_->running()) break;
    }
    // The destructor does not run when a constructor throws, so the child is stopped here.
    process_->kill_tree(1);
    throw std::runtime_error("SMTP test server did not start: " + output);
}

SmtpTestServer::~SmtpTestServer() {
    if (process_) process_->kill_tree(1);
}

// Reads at least once, even with a zero timeout. At the deadline it returns what is there, which
// can be fewer than `n`; it can also return more.
std::vector<std::string> SmtpTestServer::wait_for_messages(std::size_t n, double timeout_s) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    std::vector<std::string> messages;
    do {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(out_))
            if (e.path().extension() == ".eml") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        // Each pass rereads the whole folder, so the previous pass's messages are dropped first.
        messages.clear();
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            messages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (messages.size() >= n) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return messages;
}

}  // namespace kv::test
