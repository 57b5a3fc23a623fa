#pragma once

#include <QScrollArea>

namespace kv::fluent {

// A scroll area without a frame on a transparent background, so the page behind shows through;
// its viewport margins can be set from outside (pages keep a band above the scrolled content).
class ScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollArea(QWidget* parent = nullptr);

    // QScrollArea fills the content widget's background; here it stays transparent.
    void setWidget(QWidget* widget);

    using QAbstractScrollArea::setViewportMargins;
    using QAbstractScrollArea::viewportMargins;
};

}  // namespace kv::fluent
