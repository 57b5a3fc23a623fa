/*
 * Checks how the notification hub turns settings into channels, filters by level, collects batches
 * and goes on or stops when a channel fails. The fixture bundles environment, factory and hub; its
 * add() registers an in-memory channel that records what it is sent, and the tests compare that
 * record with the captured log. The interrupt test works on a cancellation flag that lives outside
 * the fixture, so it has to reset the flag after each use. The last test bypasses the hub and runs
 * the image pipeline directly, decoding the JPEG it returns to check sizes and colours.
 */
#include "module/notification/notification.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "module/notification/image_pipeline.h"
#include "platform/cancellation.h"
#include "support/notify_env.h"
#include "utils/image_codec.h"

namespace kv {
namespace {

// A message as the channel received it. The image holds encoded bytes, and an empty optional means
// that the text came without a picture.
struct Sent {
    std::string title, content;
    std::optional<std::string> image;
};

class RecordingNotifier final : public Notifier {
public:
    // The images flag goes to the base class and tells the hub whether this channel takes
    // pictures; fail makes each send throw after it has been recorded.
    RecordingNotifier(LogSink& log, bool images, bool fail = false)
        : Notifier(nlohmann::json::object(), log, images), fail_(fail) {}
    void send(const std::string& title, const std::string& content, const std::optional<std::string>& image) override {
        // Recorded before the throw, so a failing channel still shows that it was tried.
        sent.push_back({title, content, image});
        if (fail_) throw std::runtime_error("service refused");
    }
    std::vector<Sent> sent;

private:
    bool fail_;
};

cv::Mat decode(const std::string& bytes) {
    // The pixel check further down reads the result as Vec3b, which relies on a colour JPEG
    // decoding to three 8-bit channels.
    return ImageCodec::decode(bytes, ImageCodec::kUnchanged);
}

// The order of the members matters: the factory is built from env, and the hub from env.log and
// the factory. Members are initialized in declaration order and destroyed in reverse, so env has
// to stay first.
struct Hub {
    test::ChannelEnv env;
    NotifierFactory factory{env.services()};
    Notification hub{"Korvell", env.log, factory};
    // The hub and the test share the returned object, so what the hub sends can be read from it
    // afterwards.
    std::shared_ptr<RecordingNotifier> add(const std::string& name, bool images, bool fail = false) {
        auto n = std::make_shared<RecordingNotifier>(env.log, images, fail);
        hub.set_notifier(name, n);
        return n;
    }
};

TEST(NotificationHub, InitBuildsEnabledChannelsAndSkipsOnlyTheOneThatRefusesItsSettings) {
    Hub h;
    // The middle part of a key names the channel and the rest its parameter: notify_telegram_token
    // is the token of telegram. Four channels are switched on and two of them survive; smtp has a
    // host but is switched off, so it must not appear either.
    nlohmann::json config = {
        {"notify_level", "error"},
        {"notify_send_images", false},
        {"notify_telegram_enable", true},
        {"notify_telegram_token", "t"},
        {"notify_telegram_api_url", ""},
        {"notify_meow_enable", true},          // no nickname: refuses
        {"notify_webhook_enable", true},
        {"notify_webhook_url", "http://127.0.0.1:9/hook"},
        {"notify_winotify_enable", true},      // toasts only exist on Windows
        {"notify_smtp_enable", false},
        {"notify_smtp_host", "mail"},
    };
    h.hub.init_notifiers(config);
    EXPECT_EQ(h.hub.notifier_names(), (std::vector<std::string>{"telegram", "webhook"}));
    EXPECT_EQ(h.hub.level_filter(), "error");
    EXPECT_FALSE(h.hub.image_enable());
    EXPECT_TRUE(h.env.log.has("E", "meow")) << h.env.log.all();

    // An invalid level keeps the previous filter; the master switch leaves no channel.
    config["notify_level"] = "loud";
    h.hub.init_notifiers(config);
    EXPECT_EQ(h.hub.level_filter(), "error");
    config["notification_enable"] = false;
    // The hub still holds telegram and webhook from the calls before, so the empty list shows that
    // initializing again replaces the old channels rather than adding to them.
    h.hub.init_notifiers(config);
    EXPECT_TRUE(h.hub.notifier_names().empty());
}

TEST(NotificationHub, EmptyParametersAreLeftOutSoChannelsUseTheirDefaults) {
    Hub h;
    h.hub.init_notifiers({{"notify_telegram_enable", true}, {"notify_telegram_token", "abc"},
                          {"notify_telegram_api_url", ""}, {"notify_telegram_userid", 42},
                          {"notify_telegram_proxies", {{"nested", "kept"}}}});
    auto tg = h.hub.notifier("telegram");
    ASSERT_TRUE(tg);
    // Only the empty api_url is gone. The user id stays a JSON number and the nested object is
    // passed on whole, not turned into text.
    EXPECT_EQ(tg->params(), (nlohmann::json{{"token", "abc"}, {"userid", 42}, {"proxies", {{"nested", "kept"}}}}));
}

TEST(NotificationHub, LevelFilterDropsNonErrorsAndLogsWhy) {
    Hub h;
    auto ch = h.add("a", false);
    h.hub.set_level_filter("error");
    // The last argument is the message's own level. An "all" message under the "error" filter
    // reaches no channel, but its text is still written to the log.
    h.hub.notify("hello", std::nullopt, "all");
    EXPECT_TRUE(ch->sent.empty());
    EXPECT_TRUE(h.env.log.has("I", "通知被过滤（级别：全部，过滤器：仅错误）"));
    EXPECT_TRUE(h.env.log.has("I", "内容: hello"));
    h.hub.notify("boom", std::nullopt, "error");
    ASSERT_EQ(ch->sent.size(), 1u);
    EXPECT_EQ(ch->sent[0].title, "Korvell");

    // Caught by hand because the message text is checked as well as the type. FAIL() leaves the
    // test if nothing is thrown.
    try {
        h.hub.set_level_filter("loud");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "无效的通知级别: loud. 可选值: all（全部） 或 error（仅错误）");
    }
}

TEST(NotificationHub, AFailingChannelIsLoggedAndTheNextStillSends) {
    Hub h;
    // "bad" comes before "good" both by insertion and by name, so the second send really follows
    // the failure.
    auto bad = h.add("bad", false, true);
    auto good = h.add("good", false);
    h.hub.notify("x");
    EXPECT_EQ(bad->sent.size(), 1u);
    EXPECT_EQ(good->sent.size(), 1u);
    EXPECT_TRUE(h.env.log.has("E", "bad 通知发送失败: service refused"));
    EXPECT_TRUE(h.env.log.has("I", "good 通知发送完成"));
}

// A channel whose send is broken off by Ctrl+C: the interrupt arrives while it waits on its
// service, which then fails the way an aborted request does.
class InterruptedNotifier final : public Notifier {
public:
    explicit InterruptedNotifier(LogSink& log) : Notifier(nlohmann::json::object(), log, false) {}
    void send(const std::string&, const std::string&, const std::optional<std::string>&) override {
        ++calls;
        // The flag is set first and then an ordinary runtime_error is thrown, so the hub can tell
        // an interrupt from a service failure only by asking the cancellation, not by the
        // exception's type.
        platform::cancellation().cancel();
        throw std::runtime_error("request aborted");
    }
    int calls = 0;
};

TEST(NotificationHub, CtrlCDuringASendEndsTheSendsWithTheInterrupt) {
    Hub h;
    auto first = h.add("first", false);
    auto hung = std::make_shared<InterruptedNotifier>(h.env.log);
    h.hub.set_notifier("hung", hung);
    auto later = h.add("later", false);
    // Checked with EXPECT rather than ASSERT, so that the reset below runs even if this fails; a
    // flag left set would disturb the sends that follow, in this test and in later ones of the
    // same process.
    EXPECT_THROW(h.hub.notify("x"), platform::Cancelled);
    platform::cancellation().reset();
    EXPECT_EQ(first->sent.size(), 1u);
    EXPECT_EQ(hung->calls, 1);
    EXPECT_TRUE(later->sent.empty()) << "a channel after the interrupt was still sent to";
    EXPECT_FALSE(h.env.log.has("E", "hung 通知发送失败")) << h.env.log.all();

    // Cancelled before the sends begin: none is tried.
    platform::cancellation().cancel();
    EXPECT_THROW(h.hub.notify("y"), platform::Cancelled);
    platform::cancellation().reset();
    // Still the one message from the first round, so "y" was not sent.
    EXPECT_EQ(first->sent.size(), 1u);
}

TEST(NotificationHub, ImagesGoOnlyToChannelsThatTakeThemAndAreNeverDecodedOtherwise) {
    Hub h;
    auto text_only = h.add("text", false);
    // These bytes cannot be decoded, so any attempt would leave an error in the log. Its absence
    // shows that decoding waits until a channel wants the picture.
    h.hub.notify("x", NotifyImage::from_bytes("not an image"));
    ASSERT_EQ(text_only->sent.size(), 1u);
    EXPECT_FALSE(text_only->sent[0].image);
    EXPECT_FALSE(h.env.log.has("E", "图片解析失败")) << "decoded although no channel takes pictures";

    auto pictures = h.add("pics", true);
    h.hub.notify("y", NotifyImage::from_bytes(test::jpeg_of(2400, 1350)));
    ASSERT_TRUE(pictures->sent.back().image);
    cv::Mat got = decode(*pictures->sent.back().image);
    // The picture is fitted into 1920 x 1080 with its proportions kept: 2400 x 0.8 = 1920 and 1350
    // x 0.8 = 1080.
    EXPECT_EQ(got.cols, 1920);
    EXPECT_EQ(got.rows, 1080);
    EXPECT_FALSE(text_only->sent.back().image);
    EXPECT_TRUE(h.env.log.has("I", "准备发送 pics 通知（级别：全部，图片：是）"));

    // A broken picture still lets the text go out.
    h.hub.notify("z", NotifyImage::from_bytes("garbage"));
    EXPECT_EQ(pictures->sent.back().content, "z");
    EXPECT_FALSE(pictures->sent.back().image);
    EXPECT_TRUE(h.env.log.has("E", "图片解析失败"));
}

TEST(NotificationHub, BatchSendsOneNumberedMessageWithOneStackedPicture) {
    Hub h;
    auto ch = h.add("pics", true);
    // With this filter the two "all" messages would be dropped if sent alone. Inside a batch they
    // are held, and the level is judged for the whole batch at the flush.
    h.hub.set_level_filter("error");
    h.hub.start_batch();
    h.hub.notify("first", NotifyImage::from_bytes(test::jpeg_of(1920, 300)), "all");
    h.hub.notify("second", std::nullopt, "error");
    h.hub.notify("third", NotifyImage::from_bytes(test::jpeg_of(960, 200)), "all");
    EXPECT_TRUE(ch->sent.empty());
    // The extra text becomes the last numbered item, here the fourth.
    h.hub.flush_batch("extra");
    ASSERT_EQ(ch->sent.size(), 1u) << "the error in the batch lets it pass the error filter";
    EXPECT_EQ(ch->sent[0].content, "1. first\n2. second\n3. third\n4. extra");
    ASSERT_TRUE(ch->sent[0].image);
    cv::Mat merged = decode(*ch->sent[0].image);
    EXPECT_EQ(merged.cols, 1920);
    // The pictures are brought to the widest one's width: 960 x 200 becomes 1920 x 400, which
    // under 1920 x 300 makes 700 rows. The message without a picture adds no rows.
    EXPECT_EQ(merged.rows, 300 + 400) << "the 960-wide picture is doubled";
    EXPECT_FALSE(h.hub.batch_mode());

    // Empty batch, no extra: nothing. Flush without a batch: the extra alone, unnumbered.
    h.hub.start_batch();
    h.hub.flush_batch();
    EXPECT_EQ(ch->sent.size(), 1u);
    // The filter is opened first because the lone extra has no error message beside it to carry it
    // through.
    h.hub.set_level_filter("all");
    h.hub.flush_batch("alone");
    ASSERT_EQ(ch->sent.size(), 2u);
    EXPECT_EQ(ch->sent[1].content, "alone");
}

TEST(ImagePipeline, MergesWithoutSizeLimitButWithinJpegAndFlattensAlphaOnWhite) {
    test::RecordingLog log;
    ImagePipeline pipeline(log);
    std::vector<NotifyImage> shots;
    for (int w : {1920, 960, 1920}) shots.push_back(NotifyImage::from_mat(cv::Mat(108, w, CV_8UC3, cv::Scalar(0, 0, 0))));
    auto merged = pipeline.merge(shots);
    ASSERT_TRUE(merged);
    auto jpeg = pipeline.process(*merged, false);
    ASSERT_TRUE(jpeg);
    cv::Mat m = decode(*jpeg);
    EXPECT_EQ(m.cols, 1920);
    // The 960-wide picture is scaled by 1920 / 960 = 2, so its 108 rows become 216 and the stack
    // is 432 high.
    EXPECT_EQ(m.rows, 108 + 216 + 108);
    EXPECT_TRUE(log.has("D", "图片合并完成，共 3 张，尺寸: (1920, 432)"));

    // Seventy screenshot-high pictures are 75600 px tall: still encodable, scaled to JPEG's limit.
    std::vector<NotifyImage> many(70, NotifyImage::from_mat(cv::Mat(1080, 64, CV_8UC3, cv::Scalar(9, 9, 9))));
    auto tall = pipeline.process(*pipeline.merge(many), false);
    ASSERT_TRUE(tall);
    cv::Mat t = decode(*tall);
    EXPECT_LE(t.rows, JPEG_MAX_SIDE);
    // The lower bound shows that the picture shrinks only as far as the format demands and not to
    // screen size.
    EXPECT_GT(t.rows, 60000);

    // A fully transparent pixel becomes white, an opaque one keeps its colour.
    cv::Mat rgba(2, 2, CV_8UC4, cv::Scalar(0, 0, 255, 0));
    // OpenCV orders the channels blue, green, red, alpha, so all four pixels are red and only this
    // one is opaque.
    rgba.at<cv::Vec4b>(0, 0) = cv::Vec4b(0, 0, 255, 255);
    const std::vector<unsigned char> png = ImageCodec::encode_png(rgba);
    auto flat = pipeline.process(NotifyImage::from_bytes(std::string(png.begin(), png.end())));
    ASSERT_TRUE(flat);
    cv::Mat f = decode(*flat);
    // Blue and green were 0 in the transparent pixel and rise only if it is blended onto white;
    // merely dropping the alpha would leave it red. The threshold of 200 leaves room for JPEG
    // loss.
    EXPECT_GT(f.at<cv::Vec3b>(1, 1)[0], 200);
    EXPECT_GT(f.at<cv::Vec3b>(1, 1)[1], 200);

    // A file that cannot be read gives an empty result and a log entry instead of an exception.
    EXPECT_FALSE(pipeline.process(NotifyImage::from_path("/no/such/file.png")));
    EXPECT_TRUE(log.has("E", "图片读取失败"));
}

}  // namespace
}  // namespace kv
