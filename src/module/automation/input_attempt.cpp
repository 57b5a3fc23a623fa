/*
 * Runs one input action and logs its outcome, turning a std::exception into false while anything
 * else thrown passes through to the caller.
 */
#include "module/automation/input_attempt.h"

#include <exception>

#include "module/logger/logger.h"

namespace kv {

bool attempt_input(Logger& logger, const std::function<void()>& act, const std::string& done, const std::string& failed,
                   bool quote_error) {
    try {
        act();
    } catch (const std::exception& e) {
        logger.error(quote_error ? failed + e.what() : failed);
        return false;
    }
    logger.debug(done);
    return true;
}

}  // namespace kv
