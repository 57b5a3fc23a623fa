/*
 * Keeps the theme state and spreads its changes. Each setter stores its value, has the registry
 * restyle widgets, then emits the signal, so slots run after the sheets are updated; the free
 * functions just forward to the one manager.
 */
#include "fluent/theme.h"

#include "fluent/style_sheet_registry.h"

namespace kv::fluent {

ThemeManager& ThemeManager::instance() {
    static ThemeManager* manager = new ThemeManager;  // lives for the whole process
    return *manager;
}

ThemeManager::ThemeManager() {
    // Registered under the qualified name used in the signal, so queued connections can carry the
    // value.
    qRegisterMetaType<kv::fluent::Theme>("kv::fluent::Theme");
}

Theme ThemeManager::effectiveTheme() const {
    if (theme_ != Theme::Auto) return theme_;
    return system_ == Theme::Dark ? Theme::Dark : Theme::Light;
}

void ThemeManager::changed(Theme before, bool lazy) {
    const Theme now = effectiveTheme();
    // Going from Light to Auto while the system answer is Light changes theme_ but not the look,
    // so nothing is restyled or emitted.
    if (now == before) return;
    StyleSheetRegistry::instance().updateAll(lazy);
    emit themeChanged(now);
}

void ThemeManager::setTheme(Theme theme, bool lazy) {
    // Must be read before theme_ is overwritten, or changed() would see no difference.
    const Theme before = effectiveTheme();
    theme_ = theme;
    changed(before, lazy);
}

void ThemeManager::setSystemTheme(Theme theme, bool lazy) {
    const Theme before = effectiveTheme();
    // Auto is stored as Light, so system_ is always a concrete theme.
    system_ = theme == Theme::Dark ? Theme::Dark : Theme::Light;
    changed(before, lazy);
}

void ThemeManager::setThemeColor(const QColor& color, bool lazy) {
    if (!color.isValid() || color == color_) return;
    // Stored before updateAll(), because applyThemeColor reads it back while filling the tokens.
    color_ = color;
    StyleSheetRegistry::instance().updateAll(lazy);
    emit themeColorChanged(color_);
}

Theme theme() {
    return ThemeManager::instance().theme();
}
Theme effectiveTheme() {
    return ThemeManager::instance().effectiveTheme();
}
bool isDarkTheme() {
    return ThemeManager::instance().isDark();
}
QColor themeColor() {
    return ThemeManager::instance().themeColor();
}
void setTheme(Theme theme, bool lazy) {
    ThemeManager::instance().setTheme(theme, lazy);
}
void setThemeColor(const QColor& color, bool lazy) {
    ThemeManager::instance().setThemeColor(color, lazy);
}

QString themeName(Theme theme) {
    if (theme == Theme::Auto) theme = effectiveTheme();
    return theme == Theme::Dark ? QStringLiteral("dark") : QStringLiteral("light");
}

}  // namespace kv::fluent
