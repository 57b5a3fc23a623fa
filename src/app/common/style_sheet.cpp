/*
 * Maps a sheet kind to its file name and theme folder, then passes the text read by the base class
 * through the font rewriting. The kind is the only state, so a copy stands for the same sheet.
 */
#include "app/common/style_sheet.h"

#include "app/common/sheet_fonts.h"
#include "app/ui_language.h"

namespace kv {

StyleSheet::StyleSheet(Kind kind) : kind_(kind) {}

QString StyleSheet::nameOf(Kind kind) {
    switch (kind) {
        case SAMPLE_CARD:
            return QStringLiteral("sample_card");
        case HOME_INTERFACE:
            return QStringLiteral("home_interface");
        case SETTING_INTERFACE:
            return QStringLiteral("setting_interface");
        case HELP_INTERFACE:
            return QStringLiteral("help_interface");
        case WARP_INTERFACE:
            return QStringLiteral("warp_interface");
        case TOOLS_INTERFACE:
            return QStringLiteral("tools_interface");
        case WORKFLOW_INTERFACE:
            return QStringLiteral("workflow_interface");
        case LOG_INTERFACE:
            return QStringLiteral("log_interface");
        case PIVOT:
            return QStringLiteral("pivot");
    }
    // A value outside the enum gives a null string.
    return {};
}

QString StyleSheet::name() const {
    return nameOf(kind_);
}

QString StyleSheet::path(fluent::Theme theme) const {
    // The folder comes from the theme's name, so Auto has to become a real theme first.
    if (theme == fluent::Theme::Auto) theme = fluent::effectiveTheme();
    return QStringLiteral("./assets/app/qss/%1/%2.qss").arg(fluent::themeName(theme), name());
}

QString StyleSheet::content(fluent::Theme theme) const {
    const QString text = fluent::StyleSheetBase::content(theme);
    // Stays false when the language can't be read: the sheet is then still delivered, with the
    // fonts for other languages.
    bool korean = false;
    try {
        korean = ui_language_now() == "ko_KR";
    } catch (...) {
    }
    return QString::fromStdString(rewrite_sheet_fonts(text.toStdString(), current_sheet_platform(), korean));
}

// The copy is shared and doesn't depend on the life of the original, which is often a temporary.
std::shared_ptr<const fluent::StyleSheetBase> StyleSheet::clone() const {
    return std::make_shared<StyleSheet>(*this);
}

}  // namespace kv
