#pragma once

// Keys held down on the game for a movement: every key still held is released when the guard
// goes, on every way out, errors included (a key left down stays down after the program ends).

#include <set>
#include <string>

#include "module/automation/game_facade.h"

namespace kv::divergent {

class HeldKeys {
public:
    explicit HeldKeys(GameFacade& facade) : facade_(facade) {}
    ~HeldKeys() {
        try {
            release_all();
        } catch (...) {
            // A cancelled run raises on input: nothing more can be sent then.
        }
    }
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

    void hold(const std::string& key) {
        if (held_.insert(key).second) facade_.press_key_down(key);
    }
    // `key` may be the held entry itself: it is copied before the entry goes.
    void release(const std::string& key) {
        const std::string copy = key;
        if (held_.erase(copy) != 0) facade_.press_key_up(copy);
    }
    void release_all() {
        while (!held_.empty()) release(*held_.begin());
    }
    bool holding(const std::string& key) const { return held_.count(key) != 0; }

private:
    GameFacade& facade_;
    std::set<std::string> held_;
};

}  // namespace kv::divergent
