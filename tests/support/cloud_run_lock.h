#pragma once

namespace kv::test {

// Held while a test runs the program in the cloud edition. The program ends every browser that
// carries its cloud marker when it starts and when it leaves, so two such runs side by side would
// close each other's browsers: they take turns instead. Re-entrant within one process. Taken by
// `RunnerFolder` only, never by a test that starts another test process holding it.
class CloudRunLock {
public:
    CloudRunLock();
    ~CloudRunLock();
    CloudRunLock(const CloudRunLock&) = delete;
    CloudRunLock& operator=(const CloudRunLock&) = delete;
};

}  // namespace kv::test
