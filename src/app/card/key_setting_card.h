#pragma once

#include <QString>

#include <string>

#include "app/card/push_setting_card.h"

namespace kv {

// The stored name of a key ("f5", "esc", "shift", "a", ...), empty for a key without a name.
std::string key_name(int qt_key, const QString& text);
// How a stored key name is shown: "f10" as F10, "a" as A, "esc" as Esc, "1" as 1.
QString key_display(const QString& name);

// Captures a key: while its button is held, every named key pressed is written at once.
class PushSettingCardKey : public CustomPushSettingCard {
    Q_OBJECT
public:
    PushSettingCardKey(const QString& text, const QIcon& icon, const QString& title, const QString& configname,
                       QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void capture(int qt_key, const QString& text);
    QString text_;
};

}  // namespace kv
