/*
 * Puts an optional picture below the text of a message box and derives two one-button dialogs from
 * it. The base constructor resolves the variant to a pixmap, limits its width and adds the label;
 * the derived constructors then only change buttons and text interaction.
 */
#include "app/components/message_box_image.h"

#include <QLabel>
#include <QVBoxLayout>

#include "fluent/push_button.h"
#include "module/localization/localization.h"

namespace kv {

MessageBoxImage::MessageBoxImage(const QString& title, const QString& content, const MessageBoxPicture& image,
                                 QWidget* parent)
    : fluent::MessageBoxBase(title, content, parent) {
    QPixmap picture;
    if (const auto* pixmap = std::get_if<QPixmap>(&image)) {
        picture = *pixmap;
    } else if (const auto* path = std::get_if<QString>(&image)) {
        picture = QPixmap(*path);  // an unreadable file gives an empty picture
    } else {
        // With no image the constructor stops here and imageLabel_ keeps its null default. An
        // unreadable path goes on and gets an empty label instead.
        return;
    }
    imageLabel_ = new QLabel(widget());
    imageLabel_->setObjectName(QStringLiteral("imageLabel"));
    imageLabel_->setAlignment(Qt::AlignCenter);
    imageLabel_->setScaledContents(false);
    if (!picture.isNull()) {
        // Scaled to the label: no wider than the content column, aspect kept.
        const int width = std::min(picture.width(), 560);
        // Only shrinks: 1120x800 becomes 560x400, while a picture 300 wide keeps its size.
        imageLabel_->setPixmap(picture.scaledToWidth(width, Qt::SmoothTransformation));
    }
    textLayout()->addWidget(imageLabel_, 0, Qt::AlignHCenter);
}

// The path string selects the QString alternative of the variant, so the base class loads the
// file.
MessageBoxSupport::MessageBoxSupport(const QString& title, const QString& content, const QString& imagePath,
                                     QWidget* parent)
    : MessageBoxImage(title, content, imagePath, parent) {
    yesButton()->setText(QString::fromStdString(kv::tr("下次一定")));
    hideCancelButton();
}

MessageBoxAnnouncement::MessageBoxAnnouncement(const QString& title, const QString& content,
                                               const MessageBoxPicture& image, QWidget* parent)
    : MessageBoxImage(title, content, image, parent) {
    yesButton()->setText(QString::fromStdString(kv::tr("收到")));
    hideCancelButton();
    if (contentLabel()) contentLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

}  // namespace kv
