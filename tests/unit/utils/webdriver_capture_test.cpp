// The page capture's answer read in place gives what the general reader gives: the same bytes for
// every answer it accepts and the same error for every other; base64 keeps its rules at speed.
#include "utils/webdriver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "support/http_server.h"
#include "utils/http_client.h"

namespace kv {
namespace {

using nlohmann::json;

// The same seed gives the same bytes on every run, since the standard fixes the output of mt19937,
// so a failing length or text can be reproduced.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

TEST(Base64, DecodesWhatItEncodedAtEveryLength) {
    // Every remainder of the three-byte groups, around the four-character runs, and a capture's size.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 70; ++n) lengths.push_back(n);
    // 3 MiB divides evenly by three, so the extra 2 bytes leave a partial last group and force one
    // pad at the end of a text of 4,194,308 characters.
    lengths.push_back(3 * 1024 * 1024 + 2);
    for (const std::size_t n : lengths) {
        const std::string bytes = random_bytes(n, static_cast<unsigned>(n));
        ASSERT_EQ(base64_decode(base64_encode(bytes)), bytes) << n << " bytes";
    }
}

TEST(Base64, KeepsItsRulesForBlanksAlphabetsPaddingAndBadCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::string bytes;  // ignored when `throws`
        bool throws = false;
    };
    // The bits regroup as 62, 63, 62, 63, the only two digits on which the standard and URL-safe
    // alphabets differ.
    const std::string bin("\xfb\xff\xbf", 3);  // "+/+/" in the standard alphabet
    // A digit carries 6 bits. "TWE" has 18, enough for two whole bytes, while the last digit of
    // "TWFuT" brings 6 and yields none. The NUL row passes its length explicitly, because a plain
    // literal would end at the NUL.
    const std::vector<Case> cases = {
        {"plain", "TWFu", "Man"},
        {"two groups", "TWFuTWFu", "ManMan"},
        {"one pad", "TWE=", "Ma"},
        {"two pads", "TQ==", "M"},
        {"no pads", "TWE", "Ma"},
        {"a lone last digit gives no byte", "TWFuT", "Man"},
        {"blanks anywhere", " T\tW\r\nF u ", "Man"},
        {"blanks inside a long run", "TWFuTWFu TWFuTWFu\nTWFu", "ManManManManMan"},
        {"url-safe alphabet", "-_-_", bin},
        {"standard alphabet", "+/+/", bin},
        {"text after the first pad is ignored", "TQ==TWFu$$", "M"},
        {"a pad ends a long run", "TWFuTWFuTQ==TWFu", "ManManM"},
        {"empty", "", ""},
        {"only blanks", " \n", ""},
        {"bad character in a run", "TWFuT$Fu", "", true},
        {"bad character at the start", "$TWFu", "", true},
        {"non-ASCII byte", "TWFu\xc3\xa9", "", true},
        {"NUL byte", std::string("TW\0u", 4), "", true},
        {"form feed is no blank", "TW\fFu", "", true},
    };
    for (const auto& c : cases) {
        if (c.throws) {
            EXPECT_THROW(base64_decode(c.text), std::runtime_error) << c.name;
        } else {
            EXPECT_EQ(base64_decode(c.text), c.bytes) << c.name;
        }
    }
}

TEST(Base64, BlanksAndTheOtherAlphabetChangeNothingInALongText) {
    // 4099 is 3 * 1366 + 1, so the text has 1367 groups, 5468 characters, and ends in two pads.
    const std::string bytes = random_bytes(4099, 11);
    const std::string text = base64_encode(bytes);
    std::mt19937 rng(5);
    std::string blanks, urlsafe;
    for (char c : text) {
        // Puts one of the four blanks before roughly every seventh character, so blanks fall at
        // varying places within the four-character groups.
        if (rng() % 7 == 0) blanks += " \n\r\t"[rng() % 4];
        blanks += c;
        urlsafe += c == '+' ? '-' : c == '/' ? '_' : c;
    }
    EXPECT_EQ(base64_decode(blanks), bytes);
    EXPECT_EQ(base64_decode(urlsafe), bytes);
    // One bad character anywhere before the padding is an error.
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, text.size() / 2, text.size() - 3}) {
        std::string bad = text;
        bad[at] = '*';
        EXPECT_THROW(base64_decode(bad), std::runtime_error) << "at " << at;
    }
}

// What a call gave: its bytes, or the kind and text of its error.
struct Outcome {
    bool ok = false;
    std::string bytes;
    std::string kind;
    std::string what;
    // Compares all four fields, so two failures are equal only if both their kind and their
    // message agree.
    bool operator==(const Outcome&) const = default;
};

// Runs the call and turns its result or exception into a value that can be compared. Handlers are
// tried from the top, so a WebDriverError keeps its own label whatever it derives from.
// json::exception needs its own handler because it is not a std::runtime_error. Other exception
// types pass through and fail the test.
template <typename F>
Outcome outcome(F&& call) {
    Outcome o;
    try {
        o.bytes = call();
        // Set only after the call has returned, so a throw leaves ok false and bytes empty.
        o.ok = true;
    } catch (const WebDriverError& e) {
        o.kind = "webdriver", o.what = e.what();
    } catch (const json::exception& e) {
        o.kind = "json", o.what = e.what();
    } catch (const std::runtime_error& e) {
        o.kind = "runtime", o.what = e.what();
    }
    return o;
}

// GoogleTest prints a mismatch through this; giving the size keeps 30,001 raw bytes out of the
// log.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    if (o.ok) return os << "bytes(" << o.bytes.size() << ")";
    return os << o.kind << ": " << o.what;
}

TEST(WebDriverCapture, AnswersReadInPlaceGiveWhatTheGeneralReaderGives) {
    const std::string image = random_bytes(30001, 3);
    const std::string data = base64_encode(image);
    std::string escaped = data;  // the same text with its slashes escaped, as JSON allows
    // After the insert, `at` is on the new backslash and the slash is one further, so stepping by
    // 2 passes both. A smaller step would find the same slash again and never finish.
    for (std::size_t at = 0; (at = escaped.find('/', at)) != std::string::npos; at += 2) escaped.insert(at, "\\");
    std::string deep = "{\"value\":{\"x\":";
    // Forty nested arrays stand before the data, so a reader has to get past them to reach it.
    for (int i = 0; i < 40; ++i) deep += "[";
    for (int i = 0; i < 40; ++i) deep += "]";
    deep += ",\"data\":\"" + data + "\"}}";

    // `bytes`: what both readers must give; nullopt: both must fail (`any`: whatever the general
    // reader makes of it).
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<std::string> bytes;
        // Set on rows where only agreement between the two readers matters, such as a repeated
        // key, and no fixed result is demanded.
        bool any = false;
    };
    const auto fails = std::nullopt;
    // Mind the two kinds of literal. In a raw string, \t stays two characters, a valid JSON escape
    // that becomes a tab and is then skipped as a blank by base64. In an ordinary string it is a
    // real tab byte, which JSON forbids inside a string, so that row must fail.
    const std::vector<Case> cases = {
        {"the usual answer", 200, "{\"value\":{\"data\":\"" + data + "\"}}", image},
        {"blanks between tokens", 200, " {\n \"value\" : {\t\"data\" : \"" + data + "\" } }\r\n", image},
        {"other members around", 200,
         "{\"sessionId\":\"s\",\"value\":{\"a\":[true,false,null,{\"b\":\"c\"}],\"data\":\"" + data +
             "\",\"z\":{}},\"more\":[]}",
         image},
        {"a number beside", 200, "{\"value\":{\"data\":\"" + data + "\",\"n\":-1.5e3}}", image},
        {"escaped slashes in the data", 200, "{\"value\":{\"data\":\"" + escaped + "\"}}", image},
        {"an escaped key", 200, "{\"value\":{\"d\\u0061ta\":\"" + data + "\"}}", image},
        {"non-ASCII text beside", 200, "{\"value\":{\"note\":\"\xc3\xa9\",\"data\":\"" + data + "\"}}", image},
        {"deep nesting beside", 200, deep, image},
        {"padding", 200, R"({"value":{"data":"TQ=="}})", "M"},
        {"an escaped tab inside the data", 200, R"({"value":{"data":"T W\tF u"}})", "Man"},
        {"text after the padding", 200, R"({"value":{"data":"TQ==TWFu"}})", "M"},
        {"empty data", 200, R"({"value":{"data":""}})", ""},
        {"no data", 200, R"({"value":{"other":"x"}})", ""},
        {"a byte order mark", 200, "\xef\xbb\xbf{\"value\":{\"data\":\"TWFu\"}}", fails, true},
        {"the key twice", 200, R"({"value":{"data":"TWFu","data":"TQ=="}})", fails, true},
        {"value twice", 200, R"({"value":{"data":"TQ=="},"value":{"data":"TWFu"}})", fails, true},
        {"value is null", 200, R"({"value":null})", fails},
        {"no value", 200, R"({"data":"TWFu"})", fails},
        {"data is a number", 200, R"({"value":{"data":5}})", fails},
        {"data is an object", 200, R"({"value":{"data":{"x":"TWFu"}}})", fails},
        {"an error answer", 500, R"({"value":{"error":"unknown error","message":"cannot capture\nstack"}})", fails},
        {"an error beside the data", 200, R"({"value":{"data":"TWFu","error":"no such window","message":"gone"}})",
         fails},
        {"a good body with a bad status", 404, R"({"value":{"data":"TWFu"}})", fails},
        {"truncated", 200, "{\"value\":{\"data\":\"" + data.substr(0, 1000), fails},
        {"truncated after the data", 200, "{\"value\":{\"data\":\"" + data + "\"", fails},
        {"not JSON", 200, "<html>busy</html>", fails},
        {"empty body", 200, "", fails},
        {"trailing text", 200, "{\"value\":{\"data\":\"" + data + "\"}} x", fails},
        {"a raw line break in the data", 200, "{\"value\":{\"data\":\"TW\nFu\"}}", fails},
        {"a raw tab in the data", 200, "{\"value\":{\"data\":\"TW\tFu\"}}", fails},
        {"a bad base64 character", 200, R"({"value":{"data":"TW$u"}})", fails},
        {"bad UTF-8 beside", 200, "{\"value\":{\"note\":\"\xff\",\"data\":\"TWFu\"}}", fails},
        {"an unescaped quote in a member", 200, "{\"value\":{\"a\":\"x\"y\",\"data\":\"TWFu\"}}", fails},
    };

    test::LoopbackServer server;
    std::string answer;
    int status = 200;
    // The handler captures by reference, so the loop changes the reply simply by assigning
    // `answer` and `status` before its calls. The path holds the same session id, s1, that the
    // driver is given.
    server.on("POST", "/session/s1/goog/cdp/execute", [&](const test::RecordedRequest&) {
        return test::ScriptedResponse{status, answer, "application/json; charset=utf-8", {}};
    });
    CurlHttpClient http;
    WebDriver driver(server.url(), "s1", http);
    const json params = {{"format", "jpeg"}, {"quality", 100}};

    for (const auto& c : cases) {
        answer = c.body;
        status = c.status;
        // The general reader, as captures were read before: the command's value, its "data".
        const Outcome general = outcome(
            [&] { return base64_decode(driver.execute_cdp_cmd("Page.captureScreenshot", params).value("data", "")); });
        // Sends a second request for the same row; the server gives both readers the same reply.
        const Outcome in_place = outcome([&] { return driver.capture_screenshot(params); });
        // Stands before the `any` check, so those rows are still held to agreement; only the fixed
        // expectation is skipped.
        EXPECT_EQ(in_place, general) << c.name;
        if (c.any) continue;
        if (c.bytes) {
            EXPECT_EQ(in_place, (Outcome{true, *c.bytes, "", ""})) << c.name;
        } else {
            EXPECT_FALSE(in_place.ok) << c.name;
        }
    }

    // The request is the capture command with its parameters, as before.
    const auto requests = server.requests();
    // Stops the test here if nothing was recorded, since back() on an empty vector is undefined.
    ASSERT_FALSE(requests.empty());
    // The last recorded request comes from capture_screenshot, the second call of each pass. Both
    // sides are compared as parsed JSON, so member order and spacing don't matter.
    EXPECT_EQ(json::parse(requests.back().body),
              (json{{"cmd", "Page.captureScreenshot"}, {"params", {{"format", "jpeg"}, {"quality", 100}}}}));
}

TEST(WebDriverCapture, ANoAnswerIsAnHttpError) {
    CurlHttpClient http;
    test::LoopbackServer server;
    // Taken while the server runs; once it is stopped, the address has no listener and the request
    // gets no answer at all.
    const std::string url = server.url();
    server.stop();
    WebDriver driver(url, "s1", http);
    EXPECT_THROW(driver.capture_screenshot({{"format", "jpeg"}}), HttpError);
}

}  // namespace
}  // namespace kv
