/*
 * Maps each mode key to a factory and runs the mode that the factory builds. The constructor only
 * copies raw JSON out of the configuration; parsing waits until a factory is called, so a
 * malformed team or range surfaces from run or run_memory_one. The free functions create a manager
 * per call and therefore read the configuration anew each time.
 */
#include "tasks/challenge/challenge.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "tasks/challenge/apocalyptic.h"
#include "tasks/challenge/memory_of_chaos.h"
#include "tasks/challenge/memory_one.h"
#include "tasks/challenge/pure_fiction.h"

namespace kv::challenge {
namespace {

template <class Mode>
std::function<std::unique_ptr<BaseChallenge>()> weekly(TaskContext& ctx, const std::string& prefix) {
    // The values as they are now: later changes to the file do not reach a running mode.
    const nlohmann::json team1 = ctx.config.get_value(prefix + "_team1", nullptr);
    const nlohmann::json team2 = ctx.config.get_value(prefix + "_team2", nullptr);
    const nlohmann::json level = ctx.config.get_value(prefix + "_level", nullptr);
    // The JSON is captured by copy but ctx by reference, so the context must outlive the factory
    // and the mode it builds.
    return [&ctx, prefix, team1, team2, level]() -> std::unique_ptr<BaseChallenge> {
        // A null value is not an array, so the parsers turn it into a ChallengeConfigError.
        return std::make_unique<Mode>(ctx, parse_team(team1, prefix + "_team1"), parse_team(team2, prefix + "_team2"),
                                      parse_level_range(level, prefix + "_level"));
    };
}

}  // namespace

ChallengeManager::ChallengeManager(TaskContext& ctx) : ctx_(ctx) {
    game_modes_["memoryofchaos"] = weekly<MemoryOfChaos>(ctx, "forgottenhall");
    game_modes_["purefiction"] = weekly<PureFiction>(ctx, "purefiction");
    game_modes_["apocalyptic"] = weekly<Apocalyptic>(ctx, "apocalyptic");
    const nlohmann::json memory_team = ctx.config.get_value("daily_memory_one_team", nullptr);
    game_modes_["memoryone"] = [&ctx, memory_team]() -> std::unique_ptr<BaseChallenge> {
        return std::make_unique<MemoryOne>(ctx, parse_team(memory_team, "daily_memory_one_team"));
    };
}

ChallengeManager::~ChallengeManager() = default;

void ChallengeManager::run(const std::string& mode) {
    auto it = game_modes_.find(mode);
    // MemoryOne derives directly from BaseChallenge, so the cast to WeeklyChallenge below would be
    // undefined behaviour for it; its key is refused although the map holds it.
    if (it == game_modes_.end() || mode == "memoryone") throw std::invalid_argument("unknown challenge mode: " + mode);
    std::unique_ptr<BaseChallenge> built = it->second();
    static_cast<WeeklyChallenge&>(*built).run();
}

bool ChallengeManager::run_memory_one(int count) {
    std::unique_ptr<BaseChallenge> built = game_modes_.at("memoryone")();
    return static_cast<MemoryOne&>(*built).run(count);
}

void start(TaskContext& ctx, const std::string& mode, int count) {
    // This path does not consult daily_memory_one_enable and drops the win result, unlike
    // start_memory_one.
    if (mode == "memoryone") {
        ChallengeManager(ctx).run_memory_one(count);
        return;
    }
    ChallengeManager(ctx).run(mode);
}

bool start_memory_one(TaskContext& ctx, int count) {
    if (!ctx.config.get_value("daily_memory_one_enable", false).get<bool>()) return false;
    return ChallengeManager(ctx).run_memory_one(count);
}

}  // namespace kv::challenge
