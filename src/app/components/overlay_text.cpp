/*
 * Turns streamed console text into a short window of lines and computes where a panel goes over a
 * client area. append() strips colour codes, joins the rest to the unfinished line of earlier
 * calls and moves completed lines into the window, which body() renders.
 */
#include "app/components/overlay_text.h"

#include <algorithm>

namespace kv {

namespace {

constexpr int kMargin = 14;

// ESC [ digits and semicolons, one letter.
std::string strip_colour(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
            // "ESC[31m" is dropped whole; without the closing letter the ESC is copied like any
            // other character.
            if (j < text.size() && ((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z'))) {
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

}  // namespace

void OverlayLines::append(std::string_view text) {
    if (text.empty()) return;
    const std::string clean = strip_colour(text);
    std::string whole = pending_;
    whole.reserve(whole.size() + clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i) {
        if (clean[i] == '\r') {
            whole += '\n';
            // CR LF counts as one line break, so no empty line appears between the two.
            if (i + 1 < clean.size() && clean[i + 1] == '\n') ++i;
        } else {
            whole += clean[i];
        }
    }
    std::size_t start = 0;
    for (;;) {
        const auto lf = whole.find('\n', start);
        if (lf == std::string::npos) break;
        lines_.push_back(whole.substr(start, lf - start));
        if (lines_.size() > kMaxLines) lines_.pop_front();
        start = lf + 1;
    }
    pending_ = whole.substr(start);
}

void OverlayLines::clear() {
    lines_.clear();
    pending_.clear();
}

std::string OverlayLines::body() const {
    std::deque<const std::string*> shown;
    for (const auto& l : lines_) shown.push_back(&l);
    // With 14 complete lines this makes 15 entries; the oldest is then left out of the text but
    // stays in lines_.
    if (!pending_.empty()) shown.push_back(&pending_);
    while (shown.size() > kMaxLines) shown.pop_front();
    std::string out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (i) out += '\n';
        out += *shown[i];
    }
    return out;
}

OverlayPlacement overlay_placement(int left, int top, int right, int bottom, double scale) {
    // Written as a negation so that NaN also falls back to 1.0.
    if (!(scale > 0)) scale = 1.0;
    OverlayPlacement p;
    p.width = static_cast<int>((right - left) * 0.34 / scale);
    p.height = static_cast<int>((bottom - top) * 0.26 / scale);
    p.x = static_cast<int>((left + kMargin) / scale);
    // Sits at the bottom edge, but never above the top margin. For top 0, bottom 1080 and scale 2,
    // the height is 140 and y is (1080 - 280 - 14) / 2 = 393.
    p.y = static_cast<int>(std::max<double>(top + kMargin, bottom - p.height * scale - kMargin) / scale);
    return p;
}

}  // namespace kv
