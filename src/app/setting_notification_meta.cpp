/*
 * Holds the fixed table that tells the settings page how to present the known notification
 * channels: icon, name, description, picture support and the parameters with their titles and
 * hints. build fills it, notifyProviderMeta keeps the single instance, and the lookups walk it by
 * exact name. The order of the entries matters, since notifyProviderPosition returns the index by
 * which the channel cards are sorted. Texts marked with tr_noop stay in the source language and
 * are translated by the caller, so the table does not depend on the language in force when it is
 * first used.
 */
#include "app/setting_notification_meta.h"

#include "module/localization/localization.h"

namespace kv {

namespace {

using fluent::FluentIcon;

// An empty hint is different from a missing entry: createNotifyParamCards leaves the description
// blank for it, while a parameter without an entry gets a general sentence.
constexpr const char* kNone = "";
// The shared hints are marked with tr_noop here, where the literal stands, because the entries
// below pass only the constant.
constexpr const char* kOptional = tr_noop("可选参数");
constexpr const char* kAccessTokenOptional = tr_noop("可选参数，Access Token");
constexpr const char* kPrivateUser = tr_noop("可选参数，私聊接收用户 ID");
constexpr const char* kGroup = tr_noop("可选参数，群聊接收群组 ID");
// Used by two channels whose parameters differ in name: "proxies" for Telegram and "proxy" for
// Matrix.
constexpr const char* kProxy =
    tr_noop("可选参数，例如 127.0.0.1:7890 或 socks5://127.0.0.1:7890，不填则使用系统 PAC 代理");

// An entry lists, in order, the channel name, icon, display name, whether that name is translated,
// description, picture support, parameters and optionally a full enable title. A parameter lists
// name, title, hint and optionally the switch flag. Channel and parameter names must match the
// configuration keys letter for letter, or the page treats them as unknown. Moving an entry moves
// its card on the page.
std::vector<NotifyProviderMeta> build() {
    std::vector<NotifyProviderMeta> t;
    // The empty parameter list makes this a plain switch card. The entry exists on every platform,
    // but getNotifyProviderNames drops the channel outside Windows.
    t.push_back({"winotify", FluentIcon::Info, "Windows", false, tr_noop("Windows 原生通知"), false, {}});
    // The parameter names are what follows the channel's prefix in the key: "token" describes
    // "notify_telegram_token".
    t.push_back({"telegram",
                 FluentIcon::Mail,
                 "Telegram",
                 false,
                 tr_noop("通常需要可访问 Telegram 网络"),
                 true,
                 {{"token", tr_noop("机器人令牌"),
                   tr_noop("创建机器人→在 Telegram 中打开 @BotFather→发送 /newbot→按提示完成后获取令牌")},
                  {"userid", tr_noop("用户/群组 ID"), tr_noop("接收通知的用户 ID 或群组 ID（以 - 开头）")},
                  {"api_url", tr_noop("自定义 API 地址"),
                   tr_noop("可选参数，自定义 Telegram API 地址，例如 tg-api.example.com")},
                  {"proxies", tr_noop("代理配置"), kProxy}}});
    // The trailing true on the last parameter makes it a switch; the parameters without it are
    // edited as text.
    t.push_back({"matrix",
                 FluentIcon::Mail,
                 "Matrix",
                 false,
                 tr_noop("适用于 Matrix 协议"),
                 true,
                 {{"homeserver", tr_noop("服务器地址"), tr_noop("服务器地址，例如 https://matrix.example.org")},
                  {"device_id", tr_noop("设备 ID"), tr_noop("设备 ID，通常是 10 位大写字母或数字")},
                  {"user_id", tr_noop("用户 ID"), tr_noop("用户 ID，例如 @someone:example.org")},
                  {"access_token", tr_noop("访问令牌"), tr_noop("登录后分配的 Access Token")},
                  {"room_id", tr_noop("房间 ID"), tr_noop("目标房间 ID，例如 !abcdefghij:example.org")},
                  {"proxy", tr_noop("代理配置"), kProxy},
                  {"separately_text_media", tr_noop("文字与图片分开发送"),
                   tr_noop("是否分开发送文字和图片，避免部分客户端不显示文字"), true}}});
    // Here the display name is marked for translation and the flag after it is true. The two
    // belong together: with false the page would show the source text in each language.
    t.push_back({"serverchanturbo",
                 FluentIcon::Mail,
                 tr_noop("Server酱·Turbo版"),
                 true,
                 tr_noop("微信推送，适合轻量通知"),
                 false,
                 {{"sctkey", tr_noop("SendKey"), tr_noop("在 https://sct.ftqq.com/sendkey 获取的 SendKey")},
                  {"channel", tr_noop("发送通道"), kOptional},
                  {"openid", tr_noop("接收人 OpenID"), kOptional}}});
    // A channel of its own beside "serverchanturbo", with a differently named key parameter:
    // "sendkey" here, "sctkey" there.
    t.push_back({"serverchan3",
                 FluentIcon::Mail,
                 tr_noop("Server酱³"),
                 true,
                 tr_noop("Server酱³ APP 推送"),
                 false,
                 {{"sendkey", tr_noop("SendKey"), tr_noop("在 https://sc3.ft07.com/sendkey 获取的 SendKey")}}});
    // "isarchive" and "autocopy" carry no switch flag, so they are typed as text; a typed 1 is
    // then stored as the number 1 by parseNotifyValue.
    t.push_back({"bark",
                 FluentIcon::Mail,
                 "Bark",
                 false,
                 tr_noop("适合 iOS 设备推送"),
                 false,
                 {{"key", tr_noop("推送密钥"), tr_noop("在 Bark APP 中获取的唯一标识符")},
                  {"group", tr_noop("分组名"), tr_noop("可选参数，Bark 通知的分组名")},
                  {"icon", tr_noop("图标地址"), tr_noop("可选参数，通知图标的 URL")},
                  {"isarchive", tr_noop("归档"), tr_noop("可选参数：1 归档，0 不归档")},
                  {"sound", tr_noop("提示音"), tr_noop("可选参数，自定义提示音名称")},
                  {"url", tr_noop("服务地址"), tr_noop("可选参数，自定义 Bark 服务的 URL")},
                  {"copy", tr_noop("复制内容"), tr_noop("可选参数，通知点击后复制内容")},
                  {"autocopy", tr_noop("自动复制"), tr_noop("可选参数，是否自动复制")},
                  {"cipherkey", tr_noop("加密密钥"), tr_noop("可选参数，推送加密密钥，需在 Bark APP 中配置相同的密钥")},
                  {"ciphermethod", tr_noop("加密算法"),
                   tr_noop("可选参数，支持 cbc 或 ecb，需与 Bark APP 中配置的算法一致")}}});
    // "From" and "To" are written with capitals because the lookup is case-sensitive; "from" would
    // find no entry and show the bare parameter name as its title. The last three parameters are
    // switches.
    t.push_back({"smtp",
                 FluentIcon::Mail,
                 "SMTP",
                 false,
                 tr_noop("常用于邮箱提醒"),
                 true,
                 {{"host", tr_noop("SMTP 服务器"), kNone},
                  {"user", tr_noop("用户名/邮箱"), kNone},
                  {"password", tr_noop("密码/授权码"), tr_noop("部分邮箱需要填写授权码（如 QQ 邮箱）")},
                  {"From", tr_noop("发件人"), tr_noop("可选参数，发件人邮箱，默认使用 user")},
                  {"To", tr_noop("收件人"), tr_noop("可选参数，收件人邮箱，默认使用 user")},
                  {"port", tr_noop("端口"), tr_noop("可选参数，端口，默认 465")},
                  {"ssl", tr_noop("启用 SSL"), tr_noop("可选参数，是否启用 SSL"), true},
                  {"starttls", tr_noop("启用 STARTTLS"), tr_noop("可选参数，是否启用 STARTTLS"), true},
                  {"ssl_unverified", tr_noop("跳过证书验证"), tr_noop("可选参数，是否跳过 SSL 证书验证"), true}}});
    // Shares the hints for the token, the private user and the group with the next entry, so a
    // change to one of those constants shows in both channels.
    t.push_back({"onebot",
                 FluentIcon::Mail,
                 "OneBot",
                 false,
                 tr_noop("适用于 OneBot 协议"),
                 true,
                 {{"endpoint", tr_noop("服务地址"), tr_noop("OneBot 服务端点地址，例如 http://127.0.0.1:5700")},
                  {"token", tr_noop("访问令牌"), kAccessTokenOptional},
                  {"user_id", tr_noop("私聊用户 ID"), kPrivateUser},
                  {"group_id", tr_noop("群组 ID"), kGroup}}});
    // "message_type" accepts words, not on and off, so it stays a text parameter and its hint
    // names the two values.
    t.push_back({"gocqhttp",
                 FluentIcon::Mail,
                 "Go-cqhttp",
                 false,
                 tr_noop("Go-cqhttp 项目已停止维护"),
                 true,
                 {{"endpoint", tr_noop("服务地址"), kNone},
                  {"message_type", tr_noop("消息类型"), tr_noop("消息类型：private 或 group")},
                  {"token", tr_noop("访问令牌"), kAccessTokenOptional},
                  {"user_id", tr_noop("私聊用户 ID"), kPrivateUser},
                  {"group_id", tr_noop("群组 ID"), kGroup}}});
    // No field here marks a parameter as secret. Whether the edit box masks "secret" is decided by
    // is_secret_setting from the full configuration key.
    t.push_back({"dingtalk",
                 FluentIcon::Mail,
                 tr_noop("钉钉"),
                 true,
                 tr_noop("钉钉机器人推送"),
                 false,
                 {{"token", tr_noop("机器人令牌"), kNone},
                  {"secret", tr_noop("加签密钥"), tr_noop("可选参数，安全加签密钥")}}});
    // The order of the parameters inside an entry does not reach the page: createNotifyParamCards
    // follows the configuration's order and only looks up titles and hints here.
    t.push_back({"pushplus",
                 FluentIcon::Mail,
                 "Pushplus",
                 false,
                 tr_noop("Pushplus 通知服务"),
                 false,
                 {{"token", tr_noop("推送令牌"), kNone},
                  {"channel", tr_noop("推送渠道"), kOptional},
                  {"webhook", tr_noop("Webhook 地址"), tr_noop("可选参数，Webhook URL")},
                  {"callbackUrl", tr_noop("回调地址"), tr_noop("可选参数，回调 URL")}}});
    // Picture support does not change the card itself; channel_content adds the note "（支持图片）" to
    // the description.
    t.push_back({"wechatworkbot",
                 FluentIcon::Mail,
                 tr_noop("企业微信机器人"),
                 true,
                 tr_noop("企业微信机器人消息推送"),
                 true,
                 {{"key", tr_noop("机器人 Key"), kNone},
                  {"webhook_url", tr_noop("Webhook 地址"), tr_noop("可选参数，企业微信机器人 Webhook URL")}}});
    // Separate from "wechatworkbot", because each channel has its own enable key and its own set
    // of parameters.
    t.push_back({"wechatworkapp",
                 FluentIcon::Mail,
                 tr_noop("企业微信应用"),
                 true,
                 tr_noop("企业微信应用消息推送"),
                 true,
                 {{"corpid", tr_noop("企业 ID"), kNone},
                  {"corpsecret", tr_noop("应用密钥"), kNone},
                  {"agentid", tr_noop("应用 AgentId"), kNone},
                  {"touser", tr_noop("接收用户"), tr_noop("可选参数，接收用户，@all 表示全员")}}});
    // A parameter entry has no place for limits, so the range of "priority" is told to the user in
    // its hint.
    t.push_back({"gotify",
                 FluentIcon::Mail,
                 "Gotify",
                 false,
                 tr_noop("Gotify 私有通知服务"),
                 false,
                 {{"url", tr_noop("服务地址"), tr_noop("Gotify 服务器 URL，例如 https://gotify.example.com")},
                  {"token", tr_noop("访问令牌"), tr_noop("Gotify 应用的 Access Token")},
                  {"priority", tr_noop("优先级"),
                   tr_noop("可选参数，通知优先级，范围 1-10，越高优先级越高。1-3:仅图标，4-7:图标 + 声音，8-10:图标 + "
                           "声音 + 震动")}}});
    t.push_back({"discord",
                 FluentIcon::Mail,
                 "Discord",
                 false,
                 tr_noop("Discord Webhook 推送"),
                 false,
                 {{"webhook", tr_noop("Webhook 地址"), kNone},
                  {"username", tr_noop("显示用户名"), tr_noop("可选参数，显示用户名")},
                  {"avatar_url", tr_noop("头像地址"), tr_noop("可选参数，头像 URL")},
                  {"color", tr_noop("消息颜色"), tr_noop("可选参数，嵌入消息颜色，十六进制颜色值（如：0x3498db）")}}});
    t.push_back({"pushdeer",
                 FluentIcon::Mail,
                 "Pushdeer",
                 false,
                 tr_noop("Pushdeer 通知服务"),
                 false,
                 {{"token", tr_noop("推送令牌"), tr_noop("Pushdeer Token")},
                  {"url", tr_noop("服务地址"), tr_noop("可选参数，自定义 Pushdeer 服务地址")}}});
    // Nothing in the table links parameters to each other: the cards for "appid" and "secret"
    // appear whether or not "imageenable" is switched on, and their hints say when they are
    // needed.
    t.push_back({"lark",
                 FluentIcon::Mail,
                 tr_noop("飞书"),
                 true,
                 tr_noop("飞书机器人推送"),
                 true,
                 {{"webhook", tr_noop("Webhook 地址"), kNone},
                  {"content", tr_noop("消息内容"), kNone},
                  {"keyword", tr_noop("关键词"), tr_noop("可选参数，关键词安全校验内容")},
                  {"sign", tr_noop("签名"), tr_noop("可选参数，签名安全校验参数")},
                  {"imageenable", tr_noop("启用图片"), tr_noop("是否发送图片"), true},
                  {"appid", tr_noop("应用 AppId"), tr_noop("发送图片时必填：飞书应用 AppId")},
                  {"secret", tr_noop("应用 Secret"), tr_noop("发送图片时必填：飞书应用 Secret")}}});
    // A single parameter is enough for the expandable card; only an empty list leads to the plain
    // switch.
    t.push_back({"meow",
                 FluentIcon::Mail,
                 "MeoW",
                 false,
                 tr_noop("适合 鸿蒙NEXT 设备推送"),
                 false,
                 {{"nickname", tr_noop("昵称"), kNone}}});
    // "chat_type" chooses between the values 1 and 9, which a switch could not express, so it is
    // typed as text.
    t.push_back({"kook",
                 FluentIcon::Mail,
                 "KOOK",
                 false,
                 tr_noop("KOOK 机器人推送"),
                 true,
                 {{"token", tr_noop("机器人令牌"), tr_noop("KOOK 机器人的 Token")},
                  {"target_id", tr_noop("目标 ID"), tr_noop("接收消息的用户 ID 或频道 ID")},
                  {"chat_type", tr_noop("聊天类型"), tr_noop("可选参数，1 为私聊，9 为频道")}}});
    // The names in braces are shown to the user as written: hints go through kv::tr and not
    // through kv::trf, which fills in placeholders.
    t.push_back({"webhook",
                 FluentIcon::Share,
                 "Webhook",
                 false,
                 tr_noop("可自定义请求方法、请求头和请求体"),
                 true,
                 {{"url", tr_noop("接收地址"), kNone},
                  {"method", tr_noop("请求方法"), tr_noop("可选参数，HTTP 方法，默认 POST")},
                  {"headers", tr_noop("请求头"),
                   tr_noop("可选参数，请求头 JSON 格式字符串，如：{\"Authorization\": \"Bearer your-token\"}")},
                  {"body", tr_noop("请求体"),
                   tr_noop("可选参数，请求体模板 JSON 格式字符串，支持 {title}/{content}/{image} 占位符")}}});
    // The one entry with its own enable title. The usual pattern would put the display name into
    // "启用 {} 通知" and give "启用 自定义通知 通知", with the last word doubled. As the last entry, at index
    // 20, it comes after the other listed channels.
    t.push_back({"custom",
                 FluentIcon::Code,
                 tr_noop("自定义通知"),
                 true,
                 tr_noop("自定义 HTTP 请求推送"),
                 true,
                 {{"url", tr_noop("请求地址"), tr_noop("请求地址，OneBot 可填写 send_msg 接口 URL")},
                  {"method", tr_noop("请求方法"), tr_noop("请求方法，通常 get 或 post")},
                  {"datatype", tr_noop("数据类型"), tr_noop("数据类型，通常为 data 或 json")},
                  {"image", tr_noop("图片模板"), tr_noop("可选参数，图片消息模板，{image} 会替换为 Base64")},
                  {"data", tr_noop("数据模板"), tr_noop("请求体模板，{message} 会替换为标题和内容")}},
                 tr_noop("启用自定义通知")});
    return t;
}

}  // namespace

const std::vector<NotifyProviderMeta>& notifyProviderMeta() {
    // Built on the first call and not changed afterwards. The language makes this initialisation
    // thread-safe, and since the vector does not grow again, the pointers handed out by the
    // lookups stay valid while the program runs.
    static const std::vector<NotifyProviderMeta> table = build();
    return table;
}

// Compares the characters of the name exactly, case included. Null means that the table does not
// know the channel, and callers must be ready for it, since the names come from the configuration.
const NotifyProviderMeta* findNotifyProvider(std::string_view name) {
    for (const auto& provider : notifyProviderMeta())
        if (provider.name == name) return &provider;
    return nullptr;
}

// Searches one channel only, because the same parameter name can mean different things: "token" is
// titled "机器人令牌" for Telegram but "访问令牌" for OneBot. The result points into the given provider and
// lives no longer than it.
const NotifyParamMeta* findNotifyParam(const NotifyProviderMeta& provider, std::string_view name) {
    for (const auto& param : provider.params)
        if (param.name == name) return &param;
    return nullptr;
}

// Gives the index in the table, 0 for "winotify" and 1 for "telegram", as the sort key for the
// channel cards.
int notifyProviderPosition(std::string_view name) {
    const auto& table = notifyProviderMeta();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].name == name) return static_cast<int>(i);
    // Must stay above the last index, now 20, and equal to the 999 that the comparison in
    // getNotifyProviderNames tests for; otherwise unknown channels would no longer be sorted by
    // name at the end.
    return 999;
}

}  // namespace kv
