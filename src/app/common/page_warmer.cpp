#include "app/common/page_warmer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QWidget>

namespace kv {

void warm_page(QWidget& page) {
    // Style sheets are applied on the first polish, which a show does for the whole tree.
    page.ensurePolished();
    // Hidden widgets keep their layout requests until they are shown: run them now, parents
    // first, so each child is laid out at the size its parent gives it.
    QList<QWidget*> widgets{&page};
    widgets += page.findChildren<QWidget*>();
    for (QWidget* w : std::as_const(widgets))
        if (QLayout* layout = w->layout()) layout->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

}  // namespace kv
