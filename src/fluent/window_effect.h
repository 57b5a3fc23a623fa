#pragma once

class QWidget;

namespace kv::fluent {

// The translucent Mica backdrop option. X11 has no such backdrop: the call is accepted and does
// nothing, and reports that no effect is active.
bool setMicaEffectEnabled(QWidget* window, bool enabled);

}  // namespace kv::fluent
