/*
 * Runs a notice whose acknowledgement is held back until enough time has passed. exec() stamps the
 * opening time, acknowledge() compares against it, and reject() lets a rejection through only
 * while acknowledge() is ending the dialog.
 */
#include "app/components/message_box_disclaimer.h"

#include <QLabel>

#include "app/components/infobar_cleanup.h"
#include "fluent/info_bar.h"
#include "fluent/push_button.h"
#include "module/localization/localization.h"
#include "platform/clock.h"

namespace kv {

MessageBoxDisclaimer::MessageBoxDisclaimer(const QString& title, const QString& content, QWidget* parent,
                                           platform::Clock* clock)
    : MessageBoxHtml(title, content, parent),
      clock_(clock ? clock : &platform::clock()),
      openedAt_(clock_->monotonic()) {
    yesButton()->setText(QString::fromStdString(kv::tr("退出")));
    cancelButton()->setText(QString::fromStdString(kv::tr("我已知晓")));
    htmlLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setEscapeRejects(false);
    // Removes the button's existing links to this dialog, so a press runs acknowledge() alone.
    disconnect(cancelButton(), nullptr, this, nullptr);
    connect(cancelButton(), &QPushButton::clicked, this, &MessageBoxDisclaimer::acknowledge);
}

int MessageBoxDisclaimer::exec() {
    // Time between construction and opening must not count as reading time.
    openedAt_ = clock_->monotonic();
    return MessageBoxHtml::exec();
}

void MessageBoxDisclaimer::acknowledge() {
    const double now = clock_->monotonic();
    if (now - openedAt_ < kMinimumReadingSeconds) {
        fluent::InfoBar::error(QString::fromUtf8(kTooShortTitle), QString(), this, 5000, true);
        // A refused press restarts the wait: opened at 100 s, a press at 104 is refused and the
        // next one counts from 114.
        openedAt_ = now;
        return;
    }
    _cleanup_infobars(this);
    acknowledging_ = true;
    MessageBoxHtml::reject();
    acknowledging_ = false;
}

void MessageBoxDisclaimer::accept() {
    _cleanup_infobars(this);
    MessageBoxHtml::accept();
}

void MessageBoxDisclaimer::reject() {
    if (acknowledging_) MessageBoxHtml::reject();
}

}  // namespace kv
