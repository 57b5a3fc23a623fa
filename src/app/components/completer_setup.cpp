/*
 * Builds a completer owned by the combo box; a null box is ignored.
 */
#include "app/components/completer_setup.h"

#include <QComboBox>
#include <QCompleter>
#include <QStringList>

namespace kv {

void setup_completer(QComboBox* combo_box, const QStringList& items) {
    if (!combo_box) return;
    auto* completer = new QCompleter(items, combo_box);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    // A box that is not editable ignores this call.
    combo_box->setCompleter(completer);
}

}  // namespace kv
