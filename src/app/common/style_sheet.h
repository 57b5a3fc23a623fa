#pragma once

#include "fluent/style_sheet.h"

namespace kv {

// The launcher's own style sheets, read from "./assets/app/qss/{light|dark}/{name}.qss" (relative
// to the working folder) with their Windows font families rewritten for this platform and the UI
// language in effect. Applying one registers the widget with the kit, which applies it again on
// every theme change.
class StyleSheet : public fluent::StyleSheetBase {
public:
    enum Kind {
        SAMPLE_CARD,
        HOME_INTERFACE,
        SETTING_INTERFACE,
        HELP_INTERFACE,
        WARP_INTERFACE,
        TOOLS_INTERFACE,
        WORKFLOW_INTERFACE,
        LOG_INTERFACE,
        PIVOT,
    };

    // Implicit, so a member reads as the sheet: StyleSheet(StyleSheet::PIVOT).apply(widget).
    StyleSheet(Kind kind);  // NOLINT(google-explicit-constructor)

    Kind kind() const { return kind_; }
    // The file name without extension ("sample_card", ...).
    static QString nameOf(Kind kind);

    QString name() const override;
    // Auto is resolved to the theme in effect.
    QString path(fluent::Theme theme) const override;
    QString content(fluent::Theme theme) const override;
    std::shared_ptr<const fluent::StyleSheetBase> clone() const override;

private:
    Kind kind_;
};

}  // namespace kv
