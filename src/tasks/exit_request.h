#pragma once

namespace kv {

// Thrown by a task that ends the process with a status (a game stop ends with 0). The runner's
// error path lets it pass untouched; it is no std::exception, so a task's retry loop that catches
// those lets it through as well.
struct ExitRequest {
    int status = 0;
};

}  // namespace kv
