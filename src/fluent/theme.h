#pragma once

#include <QColor>
#include <QObject>

namespace kv::fluent {

// Light or dark look; Auto follows the system answer the application supplies.
enum class Theme { Light, Dark, Auto };

// The one process-wide theme state: mode, theme colour and the system answer used by Auto.
// Widgets with registered style sheets are restyled on every change (see style_sheet.h).
class ThemeManager : public QObject {
    Q_OBJECT
public:
    static ThemeManager& instance();

    Theme theme() const { return theme_; }
    // The theme in effect: Auto resolved through the system answer (light when none was given).
    Theme effectiveTheme() const;
    bool isDark() const { return effectiveTheme() == Theme::Dark; }
    QColor themeColor() const { return color_; }
    Theme systemTheme() const { return system_; }

    // `lazy`: visible widgets are restyled now, hidden ones when they are next shown.
    void setTheme(Theme theme, bool lazy = false);
    void setThemeColor(const QColor& color, bool lazy = false);
    // The system's light/dark answer (Light or Dark); an Auto theme follows it.
    void setSystemTheme(Theme theme, bool lazy = false);

signals:
    // Fired once per change of the effective theme (not for a no-change).
    void themeChanged(kv::fluent::Theme effective);
    void themeColorChanged(const QColor& color);

private:
    ThemeManager();
    void changed(Theme before, bool lazy);

    Theme theme_ = Theme::Light;
    Theme system_ = Theme::Light;
    QColor color_{0x00, 0x9f, 0xaa};
};

// Short forms of the manager's operations.
Theme theme();
Theme effectiveTheme();
bool isDarkTheme();
QColor themeColor();
void setTheme(Theme theme, bool lazy = false);
void setThemeColor(const QColor& color, bool lazy = false);

// "light" or "dark" for the given theme (Auto resolved first).
QString themeName(Theme theme);

}  // namespace kv::fluent
