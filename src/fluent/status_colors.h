#pragma once

#include <QColor>

namespace kv::fluent {

// The four feedback kinds of info bars and teaching tips.
enum class InfoBarKind { Success, Warning, Error, Information };

// The kind's icon colour and its bar background, per theme.
QColor statusIconColor(InfoBarKind kind, bool dark);
QColor statusBackground(InfoBarKind kind, bool dark);
QColor statusBorder(InfoBarKind kind, bool dark);

}  // namespace kv::fluent
