/*
 * Turns saved window settings into an opening size and position, and a window's state back into
 * settings. read_stored_window fills a StoredWindow, place_window fits it to a screen area, and
 * window_state_to_store returns the pairs to write. The functions share no state; the memory
 * string decides in both directions whether size and position count.
 */
#include "app/window_geometry.h"

#include "module/config/config.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kv {

namespace {

// Floats lose their fraction, so 1200.7 becomes 1200. The range test comes before the cast because
// converting a double outside long long is undefined; NaN fails both comparisons and counts as no
// number.
std::optional<long long> number(const nlohmann::json& value) {
    if (value.is_number_integer() || value.is_number_unsigned()) return value.get<long long>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (d > -1e9 && d < 1e9) return static_cast<long long>(d);
    }
    return std::nullopt;
}

bool keeps_size(const std::string& memory) { return memory == "size" || memory == "size_and_position"; }
bool keeps_position(const std::string& memory) { return memory == "position" || memory == "size_and_position"; }

}  // namespace

StoredWindow read_stored_window(const Config& config) {
    StoredWindow stored;
    nlohmann::json memory = config.get_value("window_memory", "size");
    stored.memory = memory.is_string() ? memory.get<std::string>() : std::string();
    stored.width = number(config.get_value("window_width"));
    stored.height = number(config.get_value("window_height"));
    stored.x = number(config.get_value("window_x"));
    stored.y = number(config.get_value("window_y"));
    stored.maximized = config.get_bool("window_maximized", false);
    return stored;
}

WindowPlacement place_window(const StoredWindow& stored, const QRect& area) {
    WindowPlacement placement;
    int width = kMinWindowWidth;
    int height = kMinWindowHeight;
    if (keeps_size(stored.memory)) {
        // Clamped before narrowing, so a huge stored value cannot wrap around.
        width = static_cast<int>(std::clamp<long long>(stored.width.value_or(kMinWindowWidth), kMinWindowWidth, 1 << 20));
        height =
            static_cast<int>(std::clamp<long long>(stored.height.value_or(kMinWindowHeight), kMinWindowHeight, 1 << 20));
    }
    placement.size = QSize(width, height);
    // Both coordinates are needed; with just one stored, the window is centred.
    if (keeps_position(stored.memory) && stored.x && stored.y) {
        const long long right = static_cast<long long>(area.left()) + area.width() - 1;
        const long long bottom = static_cast<long long>(area.top()) + area.height() - 1;
        // For an area at 0 with width 1920 and a window 960 wide, right is 1919 and the limit 959:
        // a stored 1500 becomes 959 and -50 becomes 0. If the window is wider than the area, the
        // inner max keeps its left edge at the area's.
        long long x = std::max<long long>(area.left(), std::min(*stored.x, std::max<long long>(area.left(), right - width)));
        long long y = std::max<long long>(area.top(), std::min(*stored.y, std::max<long long>(area.top(), bottom - height)));
        placement.position = QPoint(static_cast<int>(x), static_cast<int>(y));
    } else {
        placement.position = QPoint(area.width() / 2 - width / 2, area.height() / 2 - height / 2);
    }
    // With "position" or "none" the stored flag is ignored.
    placement.maximized = keeps_size(stored.memory) && stored.maximized;
    return placement;
}

std::vector<std::pair<std::string, nlohmann::json>> window_state_to_store(const std::string& memory, bool maximized,
                                                                      const QRect& geometry) {
    std::vector<std::pair<std::string, nlohmann::json>> out;
    out.emplace_back("window_maximized", maximized);
    if (maximized) return out;
    if (keeps_size(memory)) {
        out.emplace_back("window_width", geometry.width());
        out.emplace_back("window_height", geometry.height());
    }
    if (keeps_position(memory)) {
        out.emplace_back("window_x", geometry.x());
        out.emplace_back("window_y", geometry.y());
    }
    return out;
}

}  // namespace kv
