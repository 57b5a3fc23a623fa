#pragma once

#include <QLocale>

#include <string>

namespace kv {

// The locale of the widget kit's translator for a resolved UI language; anything that is not
// zh_TW, ja_JP, ko_KR or en_US gets Chinese (China).
QLocale kit_locale_for(const std::string& ui_language);

// The launcher's resolved UI language ("auto" already replaced by the detected one), set at
// start-up and by a language change, kept for the life of the process and never written to the
// configuration file. Empty before start-up has chosen it.
std::string& ui_language_now();

// Installs Qt's own translations (standard dialogs and buttons: "Look in", "Cancel", ...) for a
// resolved UI language in place of the ones installed before; false when Qt has none for it
// (then Qt's English texts show). English needs none.
bool install_qt_translations(const std::string& ui_language);

// The configured `ui_language` (default "zh_CN") with "auto" replaced by `detected`.
std::string resolve_ui_language(const std::string& configured, const std::string& detected);

}  // namespace kv
