/*
 * Holds the fixed table of instance kinds and answers lookups in it. The attempt count for a run
 * comes from the configuration and is checked against the table's maximum, so a type has to be in
 * the table before its setting is read.
 */
#include "tasks/power/instance_types.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "tasks/game/game_text.h"

namespace kv {

namespace {

const InstanceType kTypes[] = {
    {"拟造花萼（金）", 10, 24}, {"拟造花萼（赤）", 10, 24}, {"凝滞虚影", 30, 8},
    {"侵蚀隧洞", 40, 6},        {"饰品提取", 40, 6},        {"历战余响", 30, 3},
};

}  // namespace

std::span<const InstanceType> instance_types() {
    return kTypes;
}

const InstanceType& instance_type(const std::string& name) {
    for (const auto& t : kTypes)
        if (name == t.name) return t;
    throw std::invalid_argument(fill(tr("未知的副本类型: {type}"), {{"type", name}}));
}

bool is_calyx(const std::string& type) {
    return type.find("拟造花萼") != std::string::npos;
}

int attempts_per_run(const Config& config, Logger& logger, const std::string& type) {
    const InstanceType& kind = instance_type(type);
    const nlohmann::json counts = config.get_value("instance_names_challenge_count", nlohmann::json::object());
    // A missing setting gives the maximum without a warning; the check also keeps the const lookup
    // below away from an absent key.
    if (!counts.is_object() || !counts.contains(type)) return kind.max_attempts;
    const nlohmann::json& value = counts[type];
    // A float counts when it has no fraction: 6.0 passes as 6, while 6.5 falls through to the
    // warning.
    const bool whole = value.is_number_integer() ||
                       (value.is_number_float() && value.get<double>() == static_cast<long long>(value.get<double>()));
    if (whole) {
        const long long n =
            value.is_number_integer() ? value.get<long long>() : static_cast<long long>(value.get<double>());
        // The range is tested as long long, before the narrowing to int.
        if (n >= 1 && n <= kind.max_attempts) return static_cast<int>(n);
    }
    logger.warning(fill(tr("{type} 挑战次数设置错误，已自动调整为 {n}"),
                        {{"type", type}, {"n", std::to_string(kind.max_attempts)}}));
    return kind.max_attempts;
}

}  // namespace kv
