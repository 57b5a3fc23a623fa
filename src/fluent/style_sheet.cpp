/*
 * Reads style sheet files and hands sheets to the registry, which does the actual styling. The
 * registry calls content() back for each sheet of a widget, joins the texts, and passes the result
 * through applyThemeColor before setting it.
 */
#include "fluent/style_sheet.h"

#include <QFile>
#include <QWidget>

#include "fluent/fluent_log.h"
#include "fluent/style_sheet_registry.h"

namespace kv::fluent {

QString readStyleSheetFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warnOnce(QStringLiteral("qss:") + path,
                 QStringLiteral("style sheet \"%1\" cannot be read: %2").arg(path, file.errorString()));
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QString StyleSheetBase::content(Theme theme) const {
    return readStyleSheetFile(path(theme));
}

void StyleSheetBase::apply(QWidget* widget, Theme theme) const {
    // The registry gets a clone because the sheet itself may be a temporary, as in
    // FluentStyleSheet(...).apply(this). The `false` makes it drop the widget's earlier sheets.
    if (widget) StyleSheetRegistry::instance().set(widget, clone(), false, theme);
}

void StyleSheetBase::add(QWidget* widget, Theme theme) const {
    if (widget) StyleSheetRegistry::instance().set(widget, clone(), true, theme);
}

void setCustomStyleSheet(QWidget* widget, const QString& lightQss, const QString& darkQss) {
    if (widget) StyleSheetRegistry::instance().setCustom(widget, lightQss, darkQss);
}

namespace {

QString hex(const QColor& c) {
    return c.name(QColor::HexRgb);
}

}  // namespace

QString applyThemeColor(const QString& qss) {
    // Text without any token comes back unchanged.
    if (!qss.contains(QLatin1Char('@'))) return qss;
    const QColor color = themeColor();
    const bool dark = isDarkTheme();
    // Longest tokens first, so @themeColor does not eat the start of @themeColorHover.
    const QColor hover = dark ? color.lighter(110) : color.darker(108);
    const QColor pressed = dark ? color.darker(115) : color.darker(118);
    // Black text is used only on a light theme colour. The default 0x009faa has lightness (0 +
    // 170) / 2 / 255 = 0.33, so its text is white.
    const QColor text = color.lightnessF() > 0.72 ? QColor(0, 0, 0) : QColor(255, 255, 255);
    QString out = qss;
    out.replace(QStringLiteral("@themeColorPressed"), hex(pressed));
    out.replace(QStringLiteral("@themeColorHover"), hex(hover));
    out.replace(QStringLiteral("@themeColorText"), hex(text));
    out.replace(QStringLiteral("@themeColor"), hex(color));
    return out;
}

}  // namespace kv::fluent
