#pragma once

#include <QPixmap>
#include <QString>

#include <variant>

#include "fluent/message_box_base.h"

class QLabel;

namespace kv {

// The image of a message box: none, a picture, or the path of an image file.
using MessageBoxPicture = std::variant<std::monostate, QPixmap, QString>;

// A message box with a picture directly under its text block, centred and scaled to its label.
// A path that cannot be loaded gives an empty picture; the dialog still opens.
class MessageBoxImage : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    MessageBoxImage(const QString& title, const QString& content, const MessageBoxPicture& image,
                    QWidget* parent = nullptr);

    // The label holding the picture; null when the dialog has no image.
    QLabel* imageLabel() const { return imageLabel_; }

private:
    QLabel* imageLabel_ = nullptr;
};

// The support dialog: the picture under the text and one button "下次一定".
class MessageBoxSupport : public MessageBoxImage {
    Q_OBJECT
public:
    MessageBoxSupport(const QString& title, const QString& content, const QString& imagePath,
                      QWidget* parent = nullptr);
};

// An announcement: selectable content, the picture under it and one button "收到".
class MessageBoxAnnouncement : public MessageBoxImage {
    Q_OBJECT
public:
    MessageBoxAnnouncement(const QString& title, const QString& content, const MessageBoxPicture& image,
                           QWidget* parent = nullptr);
};

}  // namespace kv
