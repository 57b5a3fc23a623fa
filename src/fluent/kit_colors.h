#pragma once

#include <QColor>

#include <functional>

class QObject;

namespace kv::fluent::colors {

// Colours of the painted widgets of the kit for the theme in effect, read at paint time.
bool dark();
QColor accent();
QColor windowBackground();
QColor cardBackground();
QColor cardHover();
QColor cardPressed();
QColor cardBorder();
QColor text();
QColor secondaryText();
QColor subtleHover();
QColor subtlePressed();

// Runs `onChange` (in `context`'s thread, while `context` lives) after every theme change.
void onThemeChanged(QObject* context, std::function<void()> onChange);

}  // namespace kv::fluent::colors
