/*
 * Turns Qt key codes into short stored names, turns those names into display text, and lets a card
 * capture a new key. A key press reaches eventFilter, which hands it to capture; that names the
 * key, writes it and then updates the card. This happens just while the button is held down, and
 * other events go on to the base class.
 */
#include "app/card/key_setting_card.h"

#include <QKeyEvent>

#include "app/card/card_config.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/notification/notify_text.h"

namespace kv {

std::string key_name(int qt_key, const QString& text) {
    // Qt numbers these keys in sequence, so the distance from F1 gives the number: for F5 it is 4,
    // plus 1 makes "f5".
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12) return "f" + std::to_string(qt_key - Qt::Key_F1 + 1);
    // Matched by code before the text is looked at: Space would otherwise be named by its
    // printable blank, and Tab or Return carry control characters that the test below rejects.
    switch (qt_key) {
        case Qt::Key_Escape:
            return "esc";
        case Qt::Key_Tab:
            return "tab";
        case Qt::Key_Space:
            return "space";
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return "enter";
        case Qt::Key_Backspace:
            return "backspace";
        case Qt::Key_Delete:
            return "delete";
        case Qt::Key_Insert:
            return "insert";
        case Qt::Key_Home:
            return "home";
        case Qt::Key_End:
            return "end";
        case Qt::Key_PageUp:
            return "pageup";
        case Qt::Key_PageDown:
            return "pagedown";
        case Qt::Key_Up:
            return "up";
        case Qt::Key_Down:
            return "down";
        case Qt::Key_Left:
            return "left";
        case Qt::Key_Right:
            return "right";
        case Qt::Key_Shift:
            return "shift";
        case Qt::Key_Control:
            return "ctrl";
        case Qt::Key_Alt:
            return "alt";
        default:
            break;
    }
    // Lower case makes A with and without Shift the same name, "a". Control characters are not
    // printable and get no name.
    if (text.size() == 1 && text.at(0).isPrint()) return text.toLower().toStdString();
    // One printable character outside the Basic Multilingual Plane.
    if (text.size() == 2 && text.at(0).isHighSurrogate()) return text.toLower().toStdString();
    return {};
}

QString key_display(const QString& name) {
    // The code below reads the first character, so empty text has to leave here.
    if (name.isEmpty()) return name;
    if (name.size() > 1 && name.at(0) == QLatin1Char('f')) {
        bool digits = true;
        for (qsizetype i = 1; i < name.size(); ++i) digits = digits && name.at(i).isDigit();
        if (digits) return QLatin1Char('F') + name.mid(1);
    }
    if (name.size() == 1 && name.at(0).isLetter()) return name.toUpper();
    // "esc" becomes Esc; a digit such as "1" has no upper case and stays as it is.
    return name.at(0).toUpper() + name.mid(1);
}

PushSettingCardKey::PushSettingCardKey(const QString& text, const QIcon& icon, const QString& title,
                                       const QString& configname, QWidget* parent)
    : CustomPushSettingCard(text, icon, title, configname, QString(), parent), text_(text) {
    const nlohmann::json stored = card_config().get_value(configname.toStdString());
    setContent(key_display(stored.is_string() ? qs(stored.get<std::string>()) : QString()));
    button->installEventFilter(this);
    connect(button, &QPushButton::pressed, this, [this] { button->setText(qs(kv::tr("按下要绑定的按键"))); });
    // Letting go also replaces the confirmation that capture has put on the button.
    connect(button, &QPushButton::released, this, [this] { button->setText(qs(kv::tr("按住以修改"))); });
}

bool PushSettingCardKey::eventFilter(QObject* watched, QEvent* event) {
    if (watched == button && event->type() == QEvent::KeyPress && button->isDown()) {
        auto* key = static_cast<QKeyEvent*>(event);
        capture(key->key(), key->text());
        // Ends the event here, so Tab or Space is captured as a key and does not move the focus or
        // work the button.
        return true;
    }
    return CustomPushSettingCard::eventFilter(watched, event);
}

void PushSettingCardKey::capture(int qt_key, const QString& text) {
    const std::string name = key_name(qt_key, text);
    if (name.empty()) return;
    // Each named key overwrites the one before, so the last one pressed during a hold is what
    // stays stored.
    if (!write_setting(this, configname.toStdString(), name)) return;
    const QString shown = key_display(qs(name));
    setContent(shown);
    button->setText(qs(kv::trf("已改为 {}", shown.toStdString())));
}

}  // namespace kv
