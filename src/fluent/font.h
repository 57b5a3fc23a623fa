#pragma once

#include <QFont>

class QWidget;

namespace kv::fluent {

// The kit's font: the platform's UI families at `pixelSize` px and `weight`.
QFont getFont(int pixelSize = 14, QFont::Weight weight = QFont::Normal);
// Gives `widget` that font (pixel size and weight on its current families).
void setFont(QWidget* widget, int pixelSize = 14, QFont::Weight weight = QFont::Normal);

}  // namespace kv::fluent
