#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/cancellation.h"
#include "support/http_server.h"
#include "utils/http_client.h"

namespace kv {
namespace {

TEST(HttpInterrupt, HeadComesBeforeTheBodyAndAnInterruptEndsAStalledStream) {
    test::LoopbackServer server;
    std::atomic<bool> release{false};
    server.raw().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 206;
        res.set_header("Content-Range", "bytes 0-99/100");
        res.set_content_provider(100, "application/octet-stream",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0) return sink.write("0123456789", 10);
                                     // Stalls well past the request's time-out unless released.
                                     for (int i = 0; i < 6000 && !release; ++i)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                     return false;
                                 });
    });
    auto interrupt = std::make_shared<HttpInterrupt>();
    HttpRequest req;
    req.url = server.url("/slow");
    req.interrupt = interrupt;
    // Only the interrupt can end the request before this: a time-out instead means it did not work.
    req.timeout_s = 20;
    long head_status = 0;
    std::string range;
    std::size_t body = 0;
    req.on_response = [&](const HttpResponse& head) {
        head_status = head.status;
        range = head.header("Content-Range").value_or("");
        return body == 0;  // before any body byte
    };
    req.on_data = [&](const char*, std::size_t n) {
        body += n;
        interrupt->interrupt();  // from here on the stream stalls
        return true;
    };
    // How fast the interrupt acts is measured in bench/update_cancel.cpp.
    try {
        CurlHttpClient().send(req);
        ADD_FAILURE() << "expected the interrupted request to fail";
    } catch (const HttpError& e) {
        EXPECT_TRUE(e.aborted());
        EXPECT_FALSE(e.timed_out()) << e.what();
    }
    release = true;
    EXPECT_EQ(head_status, 206);
    EXPECT_EQ(range, "bytes 0-99/100");
    EXPECT_EQ(body, 10u);
}

TEST(HttpInterrupt, CancellingTheProgramsWorkEndsAStalledRequestBeforeItsTimeOut) {
    test::LoopbackServer server;
    std::atomic<bool> release{false}, arrived{false};
    server.raw().Post("/hook", [&](const httplib::Request&, httplib::Response& res) {
        arrived = true;
        // A service that never answers while the test runs.
        for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("late", "text/plain");
    });
    HttpRequest req;
    req.method = "POST";
    req.url = server.url("/hook");
    req.body = "{}";
    req.timeout_s = 25;
    std::thread ctrl_c([&] {
        for (int i = 0; i < 1000 && !arrived; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        platform::cancellation().cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        CurlHttpClient().send(req);
        ADD_FAILURE() << "expected the cancelled request to fail";
    } catch (const HttpError& e) {
        EXPECT_TRUE(e.aborted()) << e.what();
        EXPECT_FALSE(e.timed_out()) << e.what();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ctrl_c.join();
    platform::cancellation().reset();
    release = true;
    // Well inside the request's 25 s: only the cancellation can have ended it.
    EXPECT_LT(seconds, 15) << "the request waited for its time-out";
}

}  // namespace
}  // namespace kv
