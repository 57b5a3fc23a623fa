/*
 * Checks that the depth counter ignores brackets inside strings and that the guard accepts nesting
 * of exactly kMaxJsonDepth but throws one level deeper.
 */
#include "utils/json_depth.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(JsonDepth, CountsNestingOutsideStringsOnly) {
    struct Case {
        std::string text;
        std::size_t depth;
    } cases[] = {
        {"", 0},
        {"1", 0},
        {"[]", 1},
        {R"({"a": [1, {"b": []}]})", 4},
        {R"(["[[[[", "\"[[", {}])", 2},  // brackets in strings, escaped quotes included
        {"]]]][", 1},                     // stray closers never go below zero
        {std::string(100000, '[') + std::string(100000, ']'), 100000},
    };
    for (const auto& c : cases) EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.text.substr(0, 40);
    // The openers are never closed, so the guard judges the depth reached and not whether the text
    // is complete JSON.
    EXPECT_NO_THROW(require_json_depth(std::string(kMaxJsonDepth, '[')));
    EXPECT_THROW(require_json_depth(std::string(kMaxJsonDepth + 1, '[')), std::runtime_error);
}

}  // namespace
}  // namespace kv
