#pragma once

#include <optional>

class QThread;

namespace kv {

// Ends the launcher with `status` through the normal return from main instead of std::exit: the
// event loop is asked to end (at once when it runs, else main returns before starting it), so
// windows, pages and their threads are torn down in order before static objects are destroyed.
void request_launcher_exit(int status);
// The status asked for, if an end was asked for.
std::optional<int> requested_launcher_exit();

// A thread with no owner that deletes itself once finished (a fetch that outlives the page that
// started it): the launcher waits for it before main returns, see finish_unowned_threads().
void keep_until_exit(QThread* thread);
// Asks every such thread still running to stop, then waits for it. Called by main once the
// event loop and the window are gone.
void finish_unowned_threads();

}  // namespace kv
