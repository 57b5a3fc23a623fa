/*
 * Runs each piece of work on its own thread, paired with a shared done flag that lets a later
 * start() pick out and join ended threads without waiting on busy ones.
 */
#include "utils/worker_threads.h"

#include <utility>

namespace kv {

WorkerThreads::~WorkerThreads() { join_all(); }

void WorkerThreads::start(std::function<void()> work) {
    std::vector<Worker> finished;
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            // Moved out before the erase: destroying or overwriting a joinable std::thread would
            // terminate the process.
            finished.push_back(std::move(*it));
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    // The flag is already set, so each join waits only for a thread's last steps.
    for (Worker& w : finished) w.thread.join();
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([work = std::move(work), done] {
                            // The flag is set however the work ends; an escaping exception would
                            // end the process, so the work catches its own.
                            struct Mark {
                                std::atomic<bool>& flag;
                                ~Mark() { flag = true; }
                            } mark{*done};
                            work();
                        }),
                        done});
}

void WorkerThreads::join_all() {
    std::vector<Worker> all;
    {
        std::lock_guard lock(mutex_);
        // Joining happens outside the lock, so work that calls start() meanwhile cannot deadlock.
        all.swap(workers_);
    }
    for (Worker& w : all)
        if (w.thread.joinable()) w.thread.join();
}

}  // namespace kv
