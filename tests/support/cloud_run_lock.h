#pragma once

namespace kv::test {

// Whether this process and what it starts see a process space of their own (tests/e2e_main.cpp):
// the first process of the /proc they read is this binary, not the machine's.
bool own_process_space();

// Held while a test runs the program in the cloud edition. The program ends every browser that
// carries its cloud marker when it starts and when it leaves, so two such runs side by side would
// close each other's browsers: they take turns instead, unless each has a process space of its
// own, where the programs see only their own run's browsers. Re-entrant within one process. Taken
// by `RunnerFolder` only, never by a test that starts another test process holding it.
class CloudRunLock {
public:
    CloudRunLock();
    ~CloudRunLock();
    CloudRunLock(const CloudRunLock&) = delete;
    CloudRunLock& operator=(const CloudRunLock&) = delete;
};

}  // namespace kv::test
