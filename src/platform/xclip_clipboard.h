#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.h"

namespace kv::platform {

// The CLIPBOARD selection through Debian's xclip: setting leaves an xclip process serving the
// selection (the X selection model needs an owner) until another program takes it over or this
// object goes: the serving processes it started end with it, so none outlives the program.
class XclipClipboard final : public Clipboard {
public:
    // `display_name` empty: $DISPLAY.
    explicit XclipClipboard(std::string display_name = {});
    ~XclipClipboard() override;
    XclipClipboard(const XclipClipboard&) = delete;
    XclipClipboard& operator=(const XclipClipboard&) = delete;

    void set_text(const std::string& text) override;
    std::optional<std::string> text() override;

    // The xclip processes serving what this object set that still run.
    std::vector<pid_t> serving() const;

private:
    std::string display_;
    mutable std::mutex mutex_;
    // Each serving process with the file name on its command line, which no other process has.
    std::vector<std::pair<pid_t, std::string>> servers_;
};

}  // namespace kv::platform
