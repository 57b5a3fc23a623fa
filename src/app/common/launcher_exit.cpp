#include "app/common/launcher_exit.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <vector>

namespace kv {

namespace {

// Trivially destructible: read by main after the window is gone.
std::optional<int> requested;

// Never destroyed: only main's thread touches it, and it is emptied before main returns.
std::vector<QPointer<QThread>>& unowned() {
    static auto* threads = new std::vector<QPointer<QThread>>;
    return *threads;
}

}  // namespace

void request_launcher_exit(int status) {
    if (!requested) requested = status;
    if (QCoreApplication::instance()) QCoreApplication::exit(*requested);
}

std::optional<int> requested_launcher_exit() { return requested; }

}  // namespace kv

namespace kv {

void keep_until_exit(QThread* thread) {
    auto& threads = unowned();
    std::erase_if(threads, [](const QPointer<QThread>& t) { return t.isNull(); });
    threads.emplace_back(thread);
}

void finish_unowned_threads() {
    std::vector<QPointer<QThread>> threads;
    threads.swap(unowned());
    for (const QPointer<QThread>& t : threads) {
        if (!t) continue;
        t->requestInterruption();
        t->quit();
    }
    for (const QPointer<QThread>& t : threads)
        if (t) t->wait();
}

}  // namespace kv
