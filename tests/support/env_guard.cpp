/*
 * Changes environment variables for a test and puts them back in the destructor, using the values
 * saved before the first change.
 */
#include "support/env_guard.h"

#include <cstdlib>

namespace kv::test {

void EnvGuard::remember(const std::string& name) {
    // Only the first value counts: after 1, set to 2, then 3, the destructor restores 1.
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

EnvGuard& EnvGuard::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

EnvGuard& EnvGuard::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    return *this;
}

EnvGuard::~EnvGuard() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

}  // namespace kv::test
