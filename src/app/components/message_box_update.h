#pragma once

#include "app/components/message_box_html.h"

namespace kv {

namespace fluent {
class PrimaryPushSettingCard;
}

// Release notes as rich text (at least 500 px wide) and the two update channels under them. The
// cards' "立即更新" clicks are the caller's to connect.
class MessageBoxHtmlUpdate : public MessageBoxHtml {
    Q_OBJECT
public:
    MessageBoxHtmlUpdate(const QString& title, const QString& content, QWidget* parent = nullptr);

    fluent::PrimaryPushSettingCard* githubUpdateCard() const { return githubUpdateCard_; }
    fluent::PrimaryPushSettingCard* mirrorchyanUpdateCard() const { return mirrorchyanUpdateCard_; }

private:
    fluent::PrimaryPushSettingCard* githubUpdateCard_;
    fluent::PrimaryPushSettingCard* mirrorchyanUpdateCard_;
};

// The release dialog: accepted ("手动下载") asks the caller to open the release page; rejected
// ("好的") does nothing.
class MessageBoxUpdate : public MessageBoxHtmlUpdate {
    Q_OBJECT
public:
    MessageBoxUpdate(const QString& title, const QString& content, QWidget* parent = nullptr);
};

}  // namespace kv
