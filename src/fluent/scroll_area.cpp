#include "fluent/scroll_area.h"

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

ScrollArea::ScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // Transparent through every layer: the area, its viewport and (by the selector) the content.
    setStyleSheet(QStringLiteral("QScrollArea{background: transparent; border: none;}"));
    viewport()->setAutoFillBackground(false);
    setKitScrollBars(this);
}

void ScrollArea::setWidget(QWidget* widget) {
    QScrollArea::setWidget(widget);
    if (widget) widget->setAutoFillBackground(false);
}

}  // namespace kv::fluent
