#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv {

class Logger;
struct Crop;

// What reading the stamina acts on: the screen graph's walk and one OCR line of a region.
struct StaminaReader {
    std::function<void(const std::string& screen_id)> change_to;
    std::function<std::optional<std::string>(const Crop& crop, const std::vector<std::string>& blacklist)> read_line;
    Logger& logger;
};

// Stamina ("开拓力") of the account, read from the counter on the map screen.
class Power {
public:
    // The counter's region in the 1920x1080 reference.
    static constexpr int COUNTER_X = 1588, COUNTER_Y = 35, COUNTER_W = 198, COUNTER_H = 56;

    // Stamina, 0 when unreadable. The top-up from reserved stamina or fuel belongs to the
    // stamina routine; this reading is the one the game start's loop wait and notice use.
    static int get(StaminaReader& reader);
    // The whole number before the first "/" of the counter's text ("1300" read for "/300"
    // counts as the slash); no value outside 0..999 or when there is none.
    static std::optional<int> parse_stamina(std::string text);
};

}  // namespace kv
