/*
 * Fills the table through which the daily routine reaches the task classes for redemption, power,
 * rewards, synthesis, challenges and the weekly modes. Filling it runs no task; work starts when
 * the routine calls an entry. Entries either call a static or free function with the context or
 * build a task object for that one call, so nothing held in such an object carries over to the
 * next call.
 */
#include "tasks/daily/daily_wiring.h"

#include "module/update/tool_services.h"
#include "tasks/activity/activity.h"
#include "tasks/activity/redemption.h"
#include "tasks/challenge/challenge.h"
#include "tasks/base/task_context.h"
#include "tasks/daily/daily.h"
#include "tasks/daily/ember_exchange.h"
#include "tasks/daily/synthesis.h"
#include "tasks/power/build_target.h"
#include "tasks/power/echoofwar.h"
#include "tasks/power/power.h"
#include "tasks/reward/reward.h"
#include "tasks/tools/fight.h"
#include "tasks/tools/universe.h"
#include "tasks/weekly/currency_wars/currency_wars.h"
#include "tasks/weekly/divergent_universe/divergent_universe.h"

namespace kv {

DailyCalls daily_calls(TaskContext& ctx) {
    // The lambdas copy this pointer, not the context, so the context must outlive the returned
    // table and any copy made of it.
    TaskContext* c = &ctx;
    DailyCalls calls;
    calls.redemption_get = [c] { return Redemption(*c).get(); };
    calls.init_build_targets = [c] { BuildTarget::init_build_targets(*c); };
    calls.activities = [c] { Activity::start(*c); };
    calls.echo_of_war = [c] { return Echoofwar::start(*c); };
    calls.power_run = [c] { return Power(*c).run(); };
    calls.reward_start = [c] { Reward::start(*c); };
    calls.reward_specific = [c](const std::string& type) { return Reward::start_specific(*c, type); };
    calls.self_molding_resin = [c] { return Synthesis::self_molding_resin(*c); };
    calls.lc3star_superimpose = [c] { return Synthesis::lc3star_superimpose(*c); };
    calls.material = [c] { return Synthesis::material(*c); };
    calls.ember_exchange = [c] { return EmberExchange::start(*c); };
    calls.check_currency_wars_score = [c] { return CurrencyWars(*c).check_currency_wars_score(); };
    calls.currency_wars_start = [c] { run_currency_wars(*c); };
    // Checking the score and starting a run each build their own object; what the check leaves in
    // its object is not there for the run.
    calls.check_divergent_universe_score = [c] { return DivergentUniverse(*c).check_divergent_universe_score(); };
    calls.divergent_start = [c] { return DivergentUniverse(*c).start(); };
    // Takes config, logger and clock singly instead of the context. They are looked up through the
    // pointer at call time, not when the table is built.
    calls.get_recorded_run_count = [c](const std::string& cycle) {
        return DivergentUniverse::get_recorded_run_count(c->config, c->logger, c->clock, cycle);
    };
    calls.challenge_start = [c](const std::string& mode) { challenge::start(*c, mode); };
    calls.start_memory_one = [c](int count) { return challenge::start_memory_one(*c, count); };
    calls.fight_start = [c] { return Fight(*c, default_tool_services()).start(); };
    calls.universe_start = [c] { return Universe(*c, default_tool_services()).start(); };
    calls.universe_run_daily = [c] { return Universe(*c, default_tool_services()).run_daily(); };
    return calls;
}

}  // namespace kv
