#pragma once

#include <filesystem>

namespace kv::test {

// Folders of the source tree and the build, for tests and benchmarks. They come from one generated
// source file instead of the compiler's command line, so a clone at another path still finds every
// other object in the compiler cache.
std::filesystem::path source_dir();    // the repository's root
std::filesystem::path dist_dir();      // the run folder: programs, assets, the ONNX Runtime library
std::filesystem::path test_bin_dir();  // the test binaries and their helper programs

}  // namespace kv::test
