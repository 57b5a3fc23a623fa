#pragma once

#include <span>
#include <string>

namespace kv {

class Config;
class Logger;

// One kind of instance: its name in the game (the key used everywhere), the stamina one attempt
// costs and the most attempts one run can chain.
struct InstanceType {
    const char* name;
    int cost;
    int max_attempts;
};

// Every instance type in the game's order, with the per-run maxima the launcher's dialogs offer.
std::span<const InstanceType> instance_types();

// The table of instance types; throws std::invalid_argument naming a type outside it.
const InstanceType& instance_type(const std::string& name);
bool is_calyx(const std::string& type);

// Attempts per run wanted for `type` (`instance_names_challenge_count`): a value outside 1 to
// the type's maximum, or one that is not a number, becomes the maximum with a warning.
int attempts_per_run(const Config& config, Logger& logger, const std::string& type);

}  // namespace kv
