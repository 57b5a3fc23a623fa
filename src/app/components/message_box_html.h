#pragma once

#include "fluent/message_box_base.h"

class QLabel;
class QUrl;

namespace kv {

// A message box whose content is rich text with clickable links. A link opens with the desktop's
// handler, but only an http or https address (the text may come from outside); other links are
// refused with a warning. The buttons stand cancel first, yes second.
class MessageBoxHtml : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    MessageBoxHtml(const QString& title, const QString& content, QWidget* parent = nullptr);

    QLabel* htmlLabel() const { return htmlLabel_; }

    // True for the link addresses the dialog opens.
    static bool isOpenableLink(const QUrl& url);
    // Opens `link` when it is openable; false otherwise (or when the handler failed).
    static bool openLink(const QString& link);

private:
    QLabel* htmlLabel_;
};

}  // namespace kv
