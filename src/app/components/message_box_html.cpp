/*
 * Shows rich text in a message box and decides what happens when a link in it is clicked. The
 * label reports the click, openLink() parses and checks the address, and only then does it go to
 * the desktop.
 */
#include "app/components/message_box_html.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "app/common/desktop_opener.h"
#include "fluent/push_button.h"
#include "module/logger/logger.h"

namespace kv {

MessageBoxHtml::MessageBoxHtml(const QString& title, const QString& content, QWidget* parent)
    : fluent::MessageBoxBase(title, QString(), parent) {
    // The rich-text label takes the plain content label's place and look.
    QLabel* plain = contentLabel();
    htmlLabel_ = new QLabel(content, widget());
    htmlLabel_->setObjectName(QStringLiteral("contentLabel"));
    htmlLabel_->setTextFormat(Qt::RichText);
    htmlLabel_->setWordWrap(true);
    htmlLabel_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // With this off, QLabel emits linkActivated instead of opening the link itself, so each click
    // passes through openLink().
    htmlLabel_->setOpenExternalLinks(false);
    htmlLabel_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    htmlLabel_->setContextMenuPolicy(Qt::NoContextMenu);
    if (plain) {
        htmlLabel_->setFont(plain->font());
        htmlLabel_->setStyleSheet(plain->styleSheet());
    }
    // Only after the font and style sheet have been copied from the plain label.
    removeContentLabel();
    textLayout()->addWidget(htmlLabel_, 0, Qt::AlignTop);
    connect(htmlLabel_, &QLabel::linkActivated, this, [](const QString& link) { openLink(link); });

    // Both buttons are taken out first so that they can go back in the wanted order with equal
    // stretch.
    buttonLayout()->removeWidget(yesButton());
    buttonLayout()->removeWidget(cancelButton());
    buttonLayout()->addWidget(cancelButton(), 1, Qt::AlignVCenter);
    buttonLayout()->addWidget(yesButton(), 1, Qt::AlignVCenter);
}

bool MessageBoxHtml::isOpenableLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // The host test also refuses an http address that names no host; file and mailto links already
    // fail on the scheme.
    return url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https");
}

bool MessageBoxHtml::openLink(const QString& link) {
    const QUrl url(link);
    if (!isOpenableLink(url)) {
        log().warning("Link not opened (only http and https addresses are): " + link.toStdString());
        return false;
    }
    return open_url(url.toString(QUrl::FullyEncoded));
}

}  // namespace kv
