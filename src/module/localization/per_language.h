#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "module/localization/localization.h"

namespace kv {

// A value made of translated texts, built once per UI language on first use in it: after a
// language change the next use builds it in the new language. Values of earlier languages are
// kept, so a reference handed out stays valid for the life of the process.
template <typename T>
class PerLanguage {
public:
    explicit PerLanguage(std::function<T()> build) : build_(std::move(build)) {}

    const T& get() {
        const std::string code = get_current_language();
        {
            std::lock_guard lock(mutex_);
            if (auto it = values_.find(code); it != values_.end()) return it->second;
        }
        // Built outside the lock: building may use other values of this kind.
        T value = build_();
        std::lock_guard lock(mutex_);
        return values_.emplace(code, std::move(value)).first->second;
    }

private:
    std::function<T()> build_;
    std::mutex mutex_;
    std::map<std::string, T> values_;
};

}  // namespace kv
