/*
 * Keeps the clipboard text in memory, so what set_text stores, text returns, and no value means
 * nothing was set.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace kv::platform {

class FakeClipboard final : public Clipboard {
public:
    std::optional<std::string> content;
    void set_text(const std::string& text) override { content = text; }
    std::optional<std::string> text() override { return content; }
};

}  // namespace kv::platform
