#pragma once

#include "module/update/tool_services.h"

namespace kv {

// The frame-rate unlocker that the launcher uses: its latest "Unlocker…exe" is fetched as
// "unlocker.exe" into genshin_starRail_fps_unlocker_path (nothing to unpack).
class Genshin_StarRail_fps_unlocker {
public:
    explicit Genshin_StarRail_fps_unlocker(ToolServices services) : services_(std::move(services)) {}
    void update();

private:
    ToolServices services_;
};

}  // namespace kv
