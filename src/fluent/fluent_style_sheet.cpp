/*
 * Turns a sheet kind into a file name and that name into a resource path per theme, leaving the
 * reading and applying to StyleSheetBase. The name is the only state a sheet carries, so sheets
 * made from a kind and from a string behave alike when their names match.
 */
#include "fluent/fluent_style_sheet.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QVariant>
#include <QWidget>

#include "fluent/fluent_resources.h"

namespace kv::fluent {

QString FluentStyleSheet::nameOf(Kind kind) {
    switch (kind) {
        case Controls:
            return QStringLiteral("controls");
        case Button:
            return QStringLiteral("button");
        case SwitchButton:
            return QStringLiteral("switch_button");
        case CheckBox:
            return QStringLiteral("check_box");
        case Label:
            return QStringLiteral("label");
        case ComboBox:
            return QStringLiteral("combo_box");
        case ComboPopup:
            return QStringLiteral("combo_popup");
        case SpinBox:
            return QStringLiteral("spin_box");
        case LineEdit:
            return QStringLiteral("line_edit");
        case Slider:
            return QStringLiteral("slider");
        case TextView:
            return QStringLiteral("text_view");
        case Views:
            return QStringLiteral("views");
        case InfoBar:
            return QStringLiteral("info_bar");
        case TeachingTip:
            return QStringLiteral("teaching_tip");
        case StateToolTip:
            return QStringLiteral("state_tool_tip");
        case Menu:
            return QStringLiteral("menu");
        case Dialog:
            return QStringLiteral("dialog");
        case SettingCard:
            return QStringLiteral("setting_card");
        case ScrollBar:
            return QStringLiteral("scroll_bar");
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new kind lacks a case.
    return {};
}

QString FluentStyleSheet::path(Theme theme) const {
    return QStringLiteral(":/kv_fluent/qss/%1/%2.qss").arg(themeName(theme), name_);
}

// The path points into the compiled-in resources, so they must be registered before the base class
// is asked for the text.
QString FluentStyleSheet::content(Theme theme) const {
    ensureFluentResources();
    return StyleSheetBase::content(theme);
}

// Copies the concrete type, so the overrides here still work through the base pointer.
std::shared_ptr<const StyleSheetBase> FluentStyleSheet::clone() const {
    return std::make_shared<FluentStyleSheet>(*this);
}

// Matching by name also covers a sheet built from the string "setting_card". An unset property
// reads as false, so the property is written once and not again on later calls.
void FluentStyleSheet::prepare(QWidget* widget) const {
    // The setting-card sheet styles the frame it is applied to through this property.
    if (name_ == nameOf(SettingCard) && !widget->property("fluentCard").toBool())
        widget->setProperty("fluentCard", true);
}

// The area must not be null; it is dereferenced unchecked.
void setKitScrollBars(QAbstractScrollArea* area) {
    FluentStyleSheet(FluentStyleSheet::ScrollBar).apply(area->verticalScrollBar());
    FluentStyleSheet(FluentStyleSheet::ScrollBar).apply(area->horizontalScrollBar());
}

}  // namespace kv::fluent
