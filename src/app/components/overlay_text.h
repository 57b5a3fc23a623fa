#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace kv {

// The overlay's text: the last 14 complete lines and the line still being written.
class OverlayLines {
public:
    static constexpr std::size_t kMaxLines = 14;

    // Adds output text: colour sequences go, CR LF and lone CR become LF, complete lines join
    // the window (the oldest drop out), the rest becomes the pending line.
    void append(std::string_view text);
    void clear();
    // What the panel shows: the window's lines plus a non-empty pending line, at most the last
    // 14, joined by LF.
    std::string body() const;

    const std::deque<std::string>& lines() const { return lines_; }
    const std::string& pending() const { return pending_; }

private:
    std::deque<std::string> lines_;
    std::string pending_;
};

// Where the overlay goes over a client area given in physical screen pixels, in the logical
// pixels of a screen with device-pixel ratio `scale`.
struct OverlayPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const OverlayPlacement&) const = default;
};

OverlayPlacement overlay_placement(int left, int top, int right, int bottom, double scale);

}  // namespace kv
