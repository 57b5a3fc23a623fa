#pragma once

// The divergent universe's stage header ("（2/13）第一位面-事件" at the top left of a stage): its
// reading, the station name's normal form, the stage key and the kind of station.

#include <optional>
#include <string>

namespace kv::divergent {

struct StageHeader {
    int current = 0;
    int total = 0;
    std::string plane;                   // 一, 二 or 三
    std::optional<std::string> station;  // as read, nullopt when the header has none
};

// The header found anywhere in an OCR line, matched on code points (full-width and ASCII brackets
// and dashes, digits by their value). Totals 13, 17 and 20 only; a stage number outside 1 to the
// total is a misread (nullopt). With 13 stages the number decides the plane: 1-4 一, 5-9 二, 10-13 三.
std::optional<StageHeader> parse_stage_header(const std::string& line);

// No name: "未知". Spaces stripped; one of the thirteen keywords stays; any other name becomes the
// first keyword sharing a character with it, or stays as read when none does.
std::string normalize_station(const std::optional<std::string>& raw_station);

// "{current}/{total}|第{plane}位面|{station}".
std::string stage_key(int current, int total, const std::string& plane, const std::string& station);
// The four parts of a stage key.
struct StageKey {
    int current = 0;
    int total = 0;
    std::string plane;
    std::string station;
};
std::optional<StageKey> parse_stage_info(const std::string& stage_value);

enum class StationKind { battle, free, event, other };
StationKind station_kind(const std::string& station);

}  // namespace kv::divergent
