/*
 * Runs the runner's notifications end to end: a real hub is set up from webhook settings and posts
 * to a local HTTP server, whose recorded requests are then taken apart. The tests cover filling
 * the message templates, the test notification with the project picture, the error path that has
 * to empty an open batch first, and a server that is gone. Form parts are looked up by name, so
 * their order in the request does not matter.
 */
#include "module/notification/runner_notifications.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "module/notification/notification.h"
#include "support/http_server.h"
#include "support/notify_env.h"
#include "support/test_paths.h"
#include "utils/image_codec.h"

namespace kv {
namespace {

using nlohmann::json;
using test::LoopbackServer;
using test::ScriptedResponse;

// TestMessage keeps a placeholder on purpose: it is sent without a value for it, and the tests
// expect the braces to arrive untouched.
const json kTemplates = {{"Title", "Korvell"}, {"TestMessage", "测试 {error}"}, {"ErrorOccurred", "发生错误: {error}"}};
const std::filesystem::path kPicture = kv::test::source_dir() / "assets/app/images/Korvell.jpg";

json webhook_config(const std::string& url) {
    return {{"notify_webhook_enable", true}, {"notify_webhook_url", url}, {"notify_template", kTemplates}};
}

cv::Mat decode(const std::string& bytes) {
    return ImageCodec::decode(bytes);
}

TEST(RunnerNotifications, TemplatesFillInOnePass) {
    // The inserted value itself contains {error}. A second pass over the result would replace it
    // again, so the text has to come out exactly as it was given.
    EXPECT_EQ(fill_notify_template(kTemplates, "ErrorOccurred", {{"error", "bad {error} {x}"}}), "发生错误: bad {error} {x}");
    EXPECT_EQ(fill_notify_template(kTemplates, "TestMessage"), "测试 {error}");
    EXPECT_EQ(fill_notify_template(kTemplates, "Missing"), "");
}

TEST(RunnerNotifications, TestNotificationGoesToTheWebhookWithTheProjectPicture) {
    test::ChannelEnv env;
    LoopbackServer server;
    server.on("POST", "/hook", ScriptedResponse{200, "{}"});
    NotifierFactory factory(env.services());
    Notification hub("Korvell", env.log, factory);
    hub.init_notifiers(webhook_config(server.url("/hook")));
    send_test_notification(hub, kTemplates, kPicture);

    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    std::map<std::string, test::RecordedPart> parts;
    for (const auto& p : got[0].parts) parts[p.name] = p;
    // Indexing the map with a name that was not sent yields an empty part, so a missing field
    // shows up as a failed comparison.
    EXPECT_EQ(parts["title"].content, "Korvell");
    EXPECT_EQ(parts["content"].content, "测试 {error}");
    EXPECT_EQ(parts["image"].content_type, "image/jpeg");
    cv::Mat picture = decode(parts["image"].content);
    // Equal sizes hold only while the project picture fits the hub's size limit; a larger one
    // would arrive scaled down.
    EXPECT_EQ(picture.size(), ImageCodec::read(kPicture).size());
}

TEST(RunnerNotifications, ErrorPathSendsTheBatchFirstThenTheErrorWithItsScreenshot) {
    test::ChannelEnv env;
    LoopbackServer server;
    server.on("POST", "/hook", ScriptedResponse{200, "{}"});
    NotifierFactory factory(env.services());
    Notification hub("Korvell", env.log, factory);
    hub.init_notifiers(webhook_config(server.url("/hook")));
    std::string wide = test::jpeg_of(640, 100), narrow = test::jpeg_of(320, 100);
    // The batch is deliberately left open here. send_error_notification has to flush it before
    // sending the error, which is why two requests are expected, in that order.
    hub.start_batch();
    hub.notify("one", NotifyImage::from_bytes(wide));
    hub.notify("two");
    hub.notify("three", NotifyImage::from_bytes(narrow));
    auto shot = env.dir.write("error.jpg", test::jpeg_of(200, 50));
    send_error_notification(hub, fill_notify_template(kTemplates, "ErrorOccurred", {{"error", "x"}}), shot);

    auto got = server.requests();
    ASSERT_EQ(got.size(), 2u);
    std::map<std::string, test::RecordedPart> batch, error;
    for (const auto& p : got[0].parts) batch[p.name] = p;
    for (const auto& p : got[1].parts) error[p.name] = p;
    EXPECT_EQ(batch["content"].content, "1. one\n2. two\n3. three");
    cv::Mat stacked = decode(batch["image"].content);
    EXPECT_EQ(stacked.cols, 640);
    // The 320-wide picture is doubled to 640 x 200 and stacked under the 640 x 100 one, giving 300
    // rows.
    EXPECT_EQ(stacked.rows, 100 + 200);
    EXPECT_EQ(error["content"].content, "发生错误: x");
    EXPECT_EQ(decode(error["image"].content).size(), cv::Size(200, 50));
}

TEST(RunnerNotifications, ServerDownIsLoggedWithoutTheSecret) {
    test::ChannelEnv env;
    int port;
    {
        // The server lives only inside this block. Once it is destroyed its port is closed, which
        // gives an address where a connection should be refused.
        LoopbackServer gone;
        port = gone.port();
    }
    NotifierFactory factory(env.services());
    Notification hub("Korvell", env.log, factory);
    hub.init_notifiers(webhook_config("http://127.0.0.1:" + std::to_string(port) + "/hook/SECRET?key=SECRET2"));
    EXPECT_NO_THROW(send_test_notification(hub, kTemplates, kPicture));
    // The failure text appears twice because the hub writes its own prefix and then the channel's
    // exception message, which carries the masked address.
    EXPECT_TRUE(env.log.has(
        "E", "webhook 通知发送失败: Webhook 通知发送失败 (http://127.0.0.1:" + std::to_string(port) + "/***)"))
        << env.log.all();
    EXPECT_FALSE(env.log.has("I", "通知发送完成")) << env.log.all();
    EXPECT_EQ(env.log.all().find("SECRET"), std::string::npos) << env.log.all();
}

}  // namespace
}  // namespace kv
