#pragma once

#include <functional>
#include <string>

namespace kv {

class Logger;

// One input operation as every back end performs it: `act` sends the input; when it returns,
// `done` is logged at debug level and the result is true; when it throws an error of the back
// end, the error line is `failed` followed by the error's own text (or `failed` alone when
// `quote_error` is false, for input whose text must stay out of the log) and the result is false.
// platform::Cancelled is not an error of the back end: it passes through.
bool attempt_input(Logger& logger, const std::function<void()>& act, const std::string& done, const std::string& failed,
                   bool quote_error = true);

}  // namespace kv
