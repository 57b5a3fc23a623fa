#pragma once

#include <string>

namespace kv::challenge {

// The challenge modes on the process-wide facade, screen graph, configuration, logger, clock
// and notification hub.
void start_in_process(const std::string& mode, int count = 1);
bool start_memory_one_in_process(int count = 1);

}  // namespace kv::challenge
