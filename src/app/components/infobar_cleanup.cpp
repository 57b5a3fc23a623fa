/*
 * Removes the info bars that Qt finds at any depth below a widget, and makes a dialog do so on
 * accept and on reject before the base class ends it.
 */
#include "app/components/infobar_cleanup.h"

#include <QPointer>
#include <QWidget>

#include "fluent/info_bar.h"

namespace kv {

void _cleanup_infobars(QWidget* widget) {
    if (!widget) return;
    QList<fluent::InfoBar*> bars;
    try {
        bars = widget->findChildren<fluent::InfoBar*>();
    } catch (...) {
        return;
    }
    for (fluent::InfoBar* bar : bars) {
        // Hiding or closing may destroy the bar; the QPointer then reads null and the remaining
        // steps are skipped.
        QPointer<fluent::InfoBar> guard(bar);
        try {
            if (guard) guard->hide();
        } catch (...) {
        }
        try {
            if (guard) guard->close();
        } catch (...) {
        }
        try {
            if (guard) guard->deleteLater();
        } catch (...) {
        }
    }
}

void InfoBarClearingMessageBox::accept() {
    _cleanup_infobars(this);
    fluent::MessageBoxBase::accept();
}

void InfoBarClearingMessageBox::reject() {
    _cleanup_infobars(this);
    fluent::MessageBoxBase::reject();
}

}  // namespace kv
