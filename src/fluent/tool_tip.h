#pragma once

class QWidget;

namespace kv::fluent {

// The kit's tool tip for the whole application, in place of Qt's: a rounded panel in the theme's
// colours beside the pointer, with a widget's tool tip or an item view's item tip. Qt's own tips
// (shown by code directly) take the theme's colours too. Installed once; later calls do nothing.
void installToolTips();

// The kit's tip shown now, null when none is (for tests).
QWidget* shownToolTip();

}  // namespace kv::fluent
