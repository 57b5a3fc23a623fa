// Which configuration keys hold secrets.
#include "app/common/secret_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

// A key is secret if it is exactly mirrorchyan_cdk, or if it starts with notify_, has a non-empty
// channel and then a secret parameter name, compared without regard to case. So
// notify_matrix_access_TOKEN matches, notify__token fails for its empty channel, and github_token
// fails for its prefix.
TEST(SecretSettings, MirrorKeyAndSecretNotificationParameters) {
    const struct {
        const char* key;
        bool secret;
    } cases[] = {
        {"mirrorchyan_cdk", true},
        {"notify_telegram_token", true},
        {"notify_smtp_password", true},
        {"notify_wechatworkapp_corpsecret", true},
        {"notify_wechatworkbot_key", true},
        {"notify_serverchan3_sendkey", true},
        {"notify_lark_sign", true},
        {"notify_wechatworkbot_webhook_url", true},
        {"notify_matrix_access_TOKEN", true},
        {"notify_smtp_Password", true},
        {"notify_telegram_userid", false},
        {"notify_telegram_enable", false},
        {"notify_smtp_host", false},
        {"notify_webhook_url", false},  // the channel is named webhook, its parameter is not
        {"notify_template", false},
        {"notify_level", false},
        {"notify__token", false},
        {"mirrorchyan_cdk_x", false},
        {"github_token", false},
        {"update_source", false},
    };
    // The key is streamed because the table carries no row names, so a failure would otherwise
    // show two booleans.
    for (const auto& c : cases) EXPECT_EQ(is_secret_setting(c.key), c.secret) << c.key;
}

}  // namespace
}  // namespace kv
