#pragma once

#include "fluent/message_box_base.h"

class QWidget;

namespace kv {

// Hides, closes and schedules for deletion every info bar that is a child of `widget`, so that no
// bar still animates while its dialog is torn down. A failing step is skipped; the rest still run.
void _cleanup_infobars(QWidget* widget);

// A dialog that clears its info bars before it closes, whichever way it closes.
class InfoBarClearingMessageBox : public fluent::MessageBoxBase {
public:
    using fluent::MessageBoxBase::MessageBoxBase;

    void accept() override;
    void reject() override;
};

}  // namespace kv
