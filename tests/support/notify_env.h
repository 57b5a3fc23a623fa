/*
 * Lets notification tests build a notifier over real clients and read back what it logged.
 * ChannelEnv::make packs its clients and registry with the caller's hosts into NotifierServices,
 * has a factory create the notifier by name and hands it the environment's recorder. A log call is
 * stored as one "level text" string under a mutex, so a test may read while another thread logs.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "module/notification/log_sink.h"
#include "module/notification/notifier.h"
#include "module/notification/notifier_factory.h"
#include "module/notification/push_client.h"
#include "platform/registry_store.h"
#include "support/temp_dir.h"
#include "utils/http_client.h"
#include "utils/smtp_client.h"

namespace kv::test {

// Keeps every log line with its level ("D", "I", "W", "E").
class RecordingLog final : public LogSink {
public:
    void debug(std::string_view m) override { add("D", m); }
    void info(std::string_view m) override { add("I", m); }
    void warning(std::string_view m) override { add("W", m); }
    void error(std::string_view m) override { add("E", m); }
    // Copies under the lock, so all() and has() walk a snapshot. They must not lock the mutex
    // themselves, as std::mutex is not recursive.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string all() const {
        std::string out;
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }
    // The level must open the line: has("W", "timeout") accepts "W read timeout" but not "E
    // timeout".
    bool has(const std::string& level, const std::string& text) const {
        for (const auto& l : lines())
            if (l.rfind(level + " ", 0) == 0 && l.find(text) != std::string::npos) return true;
        return false;
    }

private:
    void add(const char* level, std::string_view m) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(level) + " " + std::string(m));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The real clients with a private registry store, hosts pointed at nothing by default.
struct ChannelEnv {
    // Members are built top down, so dir must stay above registry, and http above push.
    TempDir dir{"korvell-notify"};
    CurlHttpClient http;
    CurlSmtpClient smtp;
    HttpPushClient push{http};
    platform::RegistryStore registry{dir / "registry.json"};
    RecordingLog log;

    NotifierServices services(ServiceHosts hosts = {}, std::string ca_bundle = {}, double timeout_s = 5) {
        return NotifierServices{http, smtp, push, registry, std::move(hosts), std::move(ca_bundle), timeout_s};
    }
    std::unique_ptr<Notifier> make(const std::string& name, const nlohmann::json& params, ServiceHosts hosts = {},
                                   std::string ca_bundle = {}, double timeout_s = 5) {
        NotifierFactory factory(services(std::move(hosts), std::move(ca_bundle), timeout_s));
        return factory.create_notifier(name, params, log);
    }
};

// A small JPEG of the given size (a plain colour), for channels that carry pictures.
std::string jpeg_of(int width, int height);

}  // namespace kv::test
