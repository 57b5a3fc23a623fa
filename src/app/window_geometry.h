#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kv {

class Config;

// The window's stored state as the configuration holds it. A value that is not a number counts
// as not stored.
struct StoredWindow {
    std::string memory = "size";  // "size", "position", "size_and_position", "none"; others restore nothing
    std::optional<long long> width, height, x, y;
    bool maximized = false;
};

StoredWindow read_stored_window(const Config& config);

struct WindowPlacement {
    QSize size;
    QPoint position;
    bool maximized = false;
};

inline constexpr int kMinWindowWidth = 960;
inline constexpr int kMinWindowHeight = 640;

// Where the window opens on a screen whose available area is `area`: the remembered size (at
// least 960 x 640), the remembered position clamped into the area, else centred.
WindowPlacement place_window(const StoredWindow& stored, const QRect& area);

// What the quit stores, in order: `window_maximized` always; a maximised window keeps the size and
// position stored before; otherwise the size and/or position as `memory` says.
std::vector<std::pair<std::string, nlohmann::json>> window_state_to_store(const std::string& memory, bool maximized,
                                                                      const QRect& geometry);

}  // namespace kv
