#pragma once

#include <optional>
#include <string>

namespace kv::platform {

// The desktop clipboard (text only).
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Throws std::runtime_error when the clipboard cannot be set.
    virtual void set_text(const std::string& text) = 0;
    // nullopt when the clipboard holds no text.
    virtual std::optional<std::string> text() = 0;
};

// The process-wide clipboard.
Clipboard& clipboard();

}  // namespace kv::platform
