// The runner loads only what it uses: OpenCV's image codecs and contrib modules would bring GDAL,
// HDF5, OpenEXR and more into every start (four times the start-up time, three times the memory).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "support/test_paths.h"

namespace kv {
namespace {

TEST(RunnerLibraries, NoHeavyImageStackIsLinked) {
    const std::filesystem::path runner = kv::test::dist_dir() / "Korvell Rurodavir";
    ASSERT_TRUE(std::filesystem::exists(runner)) << runner;
    const auto r = platform::run_process({"ldd", {runner.string()}}, 30);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The program's own pixel libraries are there, so the listing is the real one.
    EXPECT_NE(r.output.find("libopencv_core"), std::string::npos) << r.output;
    for (const char* heavy : {"libgdal", "libhdf5", "libOpenEXR", "libIlmImf", "libopencv_imgcodecs",
                              "libopencv_wechat_qrcode", "libopencv_dnn", "libdcmdata",
                              // the QR reader is loaded when a QR login needs it
                              "libzbar",
                              // the HTTP and mail client, archives, cryptography and the PAC engine are
                              // opened at their first use (with them would come TLS, Kerberos, LDAP, XML...)
                              "libcurl", "libarchive", "libcrypto", "libssl", "libpacparser", "libgnutls",
                              "libxml2"})
        EXPECT_EQ(r.output.find(heavy), std::string::npos) << heavy << " is linked:\n" << r.output;
}

// Each unit test runs in a process of its own and the end-to-end tests start the test window
// many times: the image codec stack would cost every such start 0.18 s.
TEST(TestProgramLibraries, NoHeavyImageStackIsLinked) {
    const std::filesystem::path programs[] = {std::filesystem::read_symlink("/proc/self/exe"),
                                              kv::test::test_bin_dir() / "kv_test_window"};
    for (const auto& program : programs) {
        ASSERT_TRUE(std::filesystem::exists(program)) << program;
        const auto r = platform::run_process({"ldd", {program.string()}}, 30);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("libopencv_core"), std::string::npos) << program << ":\n" << r.output;
        for (const char* heavy : {"libgdal", "libhdf5", "libOpenEXR", "libopencv_imgcodecs"})
            EXPECT_EQ(r.output.find(heavy), std::string::npos) << program << " links " << heavy << ":\n" << r.output;
    }
}

}  // namespace
}  // namespace kv
