#pragma once

#include <QString>
#include <memory>

#include "fluent/theme.h"

class QWidget;

namespace kv::fluent {

// A named style sheet with one text per theme. Applying it to a widget registers the widget: every
// theme or theme-colour change applies the sheet's content again (nothing else needs to).
// Sheets may use the colour tokens @themeColor, @themeColorHover, @themeColorPressed and
// @themeColorText (text on the theme colour); they are filled in when the sheet is applied.
class StyleSheetBase {
public:
    virtual ~StyleSheetBase() = default;

    virtual QString name() const = 0;
    // The sheet file for `theme` (Auto resolved to the theme in effect by the caller or here).
    virtual QString path(Theme theme) const = 0;
    // The file's text; a missing or unreadable file gives "" and one logged warning per path.
    virtual QString content(Theme theme) const;
    // A copy the registry keeps for as long as the widget lives.
    virtual std::shared_ptr<const StyleSheetBase> clone() const = 0;
    // Called on the widget each time the sheet is applied (before the text is set).
    virtual void prepare(QWidget* /*widget*/) const {}

    // Gives `widget` this sheet's content for `theme` (Auto: the theme in effect) and registers it.
    // Replaces the sheets applied before; the per-theme custom style is kept.
    void apply(QWidget* widget, Theme theme = Theme::Auto) const;
    // As apply, but keeps the sheets applied before and appends this one after them.
    void add(QWidget* widget, Theme theme = Theme::Auto) const;
};

// Reads a sheet file the way the base does ("" and one warning when missing).
QString readStyleSheetFile(const QString& path);

// A light and a dark text appended to the widget's registered sheets (re-applied on theme change).
void setCustomStyleSheet(QWidget* widget, const QString& lightQss, const QString& darkQss);

// Fills the theme-colour tokens of `qss` with the current theme colour.
QString applyThemeColor(const QString& qss);

}  // namespace kv::fluent
