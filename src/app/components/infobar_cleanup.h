#pragma once

class QWidget;

namespace kv {

// Hides, closes and schedules for deletion every info bar that is a child of `widget`, so that no
// bar still animates while its dialog is torn down. A failing step is skipped; the rest still run.
void _cleanup_infobars(QWidget* widget);

}  // namespace kv
