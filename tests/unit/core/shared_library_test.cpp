// Libraries opened on first use: what a missing library or function tells its caller, and the
// tables the programs use are complete.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/archive_api.h"
#include "utils/crypto_api.h"
#include "utils/curl_api.h"
#include "utils/shared_library.h"

namespace kv {
namespace {

struct TwoFunctions {
    decltype(&::strlen) strlen = nullptr;
    decltype(&::strlen) second = nullptr;
};

std::string error_of(const std::function<void()>& use) {
    try {
        use();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Each case binds through its own call site (one table per call site, as in the programs).
const TwoFunctions& absent_library() {
    return library_table<TwoFunctions>("libkv-absent-library.so.7", "test reader",
                                       [](SharedLibrary& library, TwoFunctions& table) {
                                           library.bind(table.strlen, "strlen");
                                           library.bind(table.second, "strlen");
                                       });
}

const TwoFunctions& absent_function() {
    return library_table<TwoFunctions>("libc.so.6", "text helper", [](SharedLibrary& library, TwoFunctions& table) {
        library.bind(table.strlen, "strlen");
        library.bind(table.second, "kv_no_such_function");
    });
}

const TwoFunctions& complete() {
    return library_table<TwoFunctions>("libc.so.6", "text helper", [](SharedLibrary& library, TwoFunctions& table) {
        library.bind(table.strlen, "strlen");
        library.bind(table.second, "strlen");
    });
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsAnErrorAtEveryUseNamingIt) {
    struct Case {
        const char* name;
        const TwoFunctions& (*load)();
        std::vector<std::string> said;  // parts of the error, in this order
    };
    const Case cases[] = {
        {"library not there", absent_library, {"test reader unavailable: ", "libkv-absent-library.so.7"}},
        {"function not there", absent_function, {"text helper unavailable: ", "libc.so.6", "kv_no_such_function"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int use = 0; use < 2; ++use) {  // the failure is kept, not forgotten after the first use
            const std::string error = error_of([&] { c.load(); });
            std::size_t at = 0;
            for (const auto& part : c.said) {
                at = error.find(part, at);
                EXPECT_NE(at, std::string::npos) << "'" << part << "' missing in: " << error;
                if (at == std::string::npos) break;
            }
        }
    }
    // A found function is the library's own.
    const TwoFunctions& found = complete();
    ASSERT_NE(found.strlen, nullptr);
    EXPECT_EQ(found.strlen("korvell"), 7u);
    EXPECT_EQ(&complete(), &found);  // opened once
}

TEST(SharedLibrary, TheTablesOfTheFeatureLibrariesAreComplete) {
#define KV_EXPECT_BOUND(name) EXPECT_NE(api.name, nullptr) << #name;
    {
        const CurlApi& api = curl_api();
        KV_CURL_FUNCTIONS(KV_EXPECT_BOUND)
        EXPECT_STREQ(api.curl_easy_strerror(CURLE_OK), "No error");
    }
    {
        const ArchiveApi& api = archive_api();
        KV_ARCHIVE_FUNCTIONS(KV_EXPECT_BOUND)
    }
    {
        const CryptoApi& api = crypto_api();
        KV_CRYPTO_FUNCTIONS(KV_EXPECT_BOUND)
        unsigned char digest[32];
        api.SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, digest);
        EXPECT_EQ(digest[0], 0xba);  // SHA-256("abc") = ba7816bf...
        EXPECT_EQ(digest[31], 0xad);
    }
#undef KV_EXPECT_BOUND
}

}  // namespace
}  // namespace kv
