#pragma once

#include <QString>

#include <mutex>

namespace kv {

class LogInterface;

// How worker threads (notification sender, post-run action) write into the console: through the
// page's logMessage, delivered on the GUI thread. The page detaches it when it goes, so a worker
// that outlives the page writes nowhere.
class LogRelay {
public:
    explicit LogRelay(LogInterface* page) : page_(page) {}
    // From any thread.
    void write(const QString& text);
    void detach() {
        std::lock_guard lock(mutex_);
        page_ = nullptr;
    }

private:
    std::mutex mutex_;
    LogInterface* page_;
};

}  // namespace kv
