#include "tasks/power/power.h"

#include <cctype>

#include "module/automation/crop.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "tasks/game/game_text.h"

namespace kv {

std::optional<int> Power::parse_stamina(std::string text) {
    for (std::size_t pos = text.find("1300"); pos != std::string::npos; pos = text.find("1300", pos + 4))
        text.replace(pos, 4, "/300");
    std::string kept;
    for (char c : text)
        if (c != '?') kept += c;
    const std::string head = kept.substr(0, kept.find('/'));
    std::string digits;
    for (char c : head) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits += c;
    }
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    return std::stoi(digits);
}

int Power::get(StaminaReader& reader) {
    // A walk that fails is the run's failure, not an unreadable counter.
    reader.change_to("map");
    int stamina = 0;
    try {
        const Crop counter{COUNTER_X / 1920.0, COUNTER_Y / 1080.0, COUNTER_W / 1920.0, COUNTER_H / 1080.0};
        auto line = reader.read_line(counter, {"+", "米", "*"});
        if (!line) throw std::runtime_error(tr("未识别到文字"));
        auto value = parse_stamina(*line);
        if (!value) throw std::runtime_error(*line);
        stamina = *value;
    } catch (const std::exception& e) {
        reader.logger.error(fill(tr("识别开拓力失败: {error}"), {{"error", e.what()}}));
        stamina = 0;
    }
    reader.logger.info(fill(tr("开拓力: {stamina}/300"), {{"stamina", std::to_string(stamina)}}));
    return stamina;
}

}  // namespace kv
