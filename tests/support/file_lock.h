#pragma once

#include <string>

namespace kv::test {

// Opens (creating it) the file at `path` and takes an exclusive advisory lock on it (a shared one
// with `shared`: shared holders go together, an exclusive one waits for all of them and they for
// it); the lock lasts until the returned descriptor is closed. Without `wait`, a lock held
// elsewhere gives -1 at once; -1 also when the file cannot be opened or locked.
int lock_file(const std::string& path, bool wait, bool shared = false);

}  // namespace kv::test
