#pragma once

#include <QStringList>

class QComboBox;

namespace kv {

// Gives an editable combo box a completer over `items` that ignores case and matches anywhere
// inside an item.
void setup_completer(QComboBox* combo_box, const QStringList& items);

}  // namespace kv
