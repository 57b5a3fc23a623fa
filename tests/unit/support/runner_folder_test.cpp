// The run folder's own assets: a file put there is seen by the folder only; the build's assets
// stay as they are and every other entry stays reachable.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/runner_folder.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(RunnerFolderAssets, PutAssetWritesIntoTheFolderOnly) {
    const fs::path dist = kv::test::dist_dir();
    test::TempDir src{"korvell-asset-src"};
    std::ofstream(src.path() / "one.onnx") << "first";
    std::ofstream(src.path() / "two.onnx") << "second";

    test::RunnerFolder folder("korvell-put-asset");
    struct Case {
        std::string relative;
        std::string source;
    };
    // A new file in an existing folder, a second one beside it, a replaced one, a new folder.
    for (const Case& c : {Case{"model/divergent.onnx", "one.onnx"}, Case{"model/other.onnx", "two.onnx"},
                          Case{"model/divergent.onnx", "two.onnx"}, Case{"extra/deep/x.onnx", "one.onnx"}}) {
        SCOPED_TRACE(c.relative);
        folder.put_asset(c.relative, src.path() / c.source);
        EXPECT_EQ(read(folder.path() / "assets" / c.relative), read(src.path() / c.source));
        EXPECT_FALSE(fs::exists(dist / "assets" / c.relative));
    }
    // The rest of the build's assets is still there, through links.
    EXPECT_TRUE(fs::exists(folder.path() / "assets/config/config.example.yaml"));
    EXPECT_TRUE(fs::exists(folder.path() / "assets/model/ocr"));
    EXPECT_TRUE(fs::is_symlink(folder.path() / "assets/config"));
    EXPECT_FALSE(fs::is_symlink(folder.path() / "assets/model"));

    for (const char* bad : {"../escape.onnx", "/tmp/abs.onnx", ""})
        EXPECT_THROW(folder.put_asset(bad, src.path() / "one.onnx"), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace kv
