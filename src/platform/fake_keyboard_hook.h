/*
 * Simulates global key hooks in memory: callbacks are stored under increasing handles, and a
 * simulated press runs those whose key name matches, in the order they were added. The held keys
 * and the callback table share one mutex, which is not held while callbacks run. The public sets
 * and flags are read under that mutex but can be changed without it, so set them up before other
 * threads use the object.
 */
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/keyboard_hook.h"

namespace kv::platform {

// A keyboard for tests: `press` runs the callbacks of a key on the calling thread, `hold` and
// `release` set what `is_pressed` answers; keys in `unreadable` make it throw.
class FakeKeyboardHook final : public KeyboardHook {
public:
    std::set<std::string> held;
    std::set<std::string> unreadable;
    bool refuse_install = false;
    bool refuse_remove = false;

    Handle add_press_callback(const std::string& key, std::function<void()> on_press) override {
        std::lock_guard lock(mutex_);
        if (refuse_install) throw std::runtime_error("the fake keyboard refuses the hook");
        const Handle h = next_++;
        callbacks_[h] = {key, std::move(on_press)};
        return h;
    }
    bool is_pressed(const std::string& key) override {
        std::lock_guard lock(mutex_);
        if (unreadable.count(key)) throw std::runtime_error("cannot read key " + key);
        return held.count(key) > 0;
    }
    void remove(Handle handle) override {
        std::lock_guard lock(mutex_);
        if (refuse_remove) throw std::runtime_error("the fake keyboard refuses the removal");
        if (!callbacks_.erase(handle)) throw std::runtime_error("no such hook");
    }

    // Presses `key` (held while its callbacks run) and releases it again.
    void press(const std::string& key) {
        // Callbacks run from a copy, outside the lock, so one may add or remove hooks without
        // deadlocking on the mutex. A hook removed during the press still runs if its turn had not
        // come.
        std::map<Handle, Entry> copy;
        bool was_held = false;
        {
            std::lock_guard lock(mutex_);
            copy = callbacks_;
            // insert reports false for a key already held, so pressing "a" after hold("a") leaves
            // it held.
            was_held = !held.insert(key).second;
        }
        for (auto& [h, e] : copy)
            if (e.key == key) e.on_press();
        std::lock_guard lock(mutex_);
        if (!was_held) held.erase(key);
    }
    void hold(const std::string& key) {
        std::lock_guard lock(mutex_);
        held.insert(key);
    }
    void release(const std::string& key) {
        std::lock_guard lock(mutex_);
        held.erase(key);
    }
    std::size_t installed() {
        std::lock_guard lock(mutex_);
        return callbacks_.size();
    }
    std::set<std::string> installed_keys() {
        std::lock_guard lock(mutex_);
        std::set<std::string> keys;
        for (auto& [h, e] : callbacks_) keys.insert(e.key);
        return keys;
    }

private:
    struct Entry {
        std::string key;
        std::function<void()> on_press;
    };
    std::mutex mutex_;
    std::map<Handle, Entry> callbacks_;
    Handle next_ = 1;
};

}  // namespace kv::platform
