#pragma once

#include <string>

#include "platform/clipboard.h"

namespace kv::platform {

// The CLIPBOARD selection through Debian's xclip: setting leaves an xclip process serving the
// selection until another program takes it over, as the X selection model needs an owner.
class XclipClipboard final : public Clipboard {
public:
    // `display_name` empty: $DISPLAY.
    explicit XclipClipboard(std::string display_name = {});

    void set_text(const std::string& text) override;
    std::optional<std::string> text() override;

private:
    std::string display_;
};

}  // namespace kv::platform
