#pragma once

#include "app/components/message_box_html.h"

namespace kv {

namespace platform {
class Clock;
}

// The first-run notice. "退出" (accepted) declines at once. "我已知晓" (rejected) acknowledges,
// but only 10 s or more after the dialog was opened or after the last refused press; earlier the
// dialog stays and shows an error bar. Escape and other closing gestures do nothing: only the
// button acknowledges. Time comes from the monotonic scale of `clock`.
class MessageBoxDisclaimer : public MessageBoxHtml {
    Q_OBJECT
public:
    static constexpr double kMinimumReadingSeconds = 10.0;
    static constexpr const char* kTooShortTitle = "阅读时间太短了，多停留一会吧(＾∀＾●)";

    MessageBoxDisclaimer(const QString& title, const QString& content, QWidget* parent = nullptr,
                         platform::Clock* clock = nullptr);

    // Records the opening time, then runs the dialog modally. Accepted = declined.
    int exec() override;
    // The "我已知晓" button.
    void acknowledge();
    void accept() override;
    // Any rejection other than the button is ignored.
    void reject() override;

private:
    platform::Clock* clock_;
    double openedAt_;
    bool acknowledging_ = false;
};

}  // namespace kv
