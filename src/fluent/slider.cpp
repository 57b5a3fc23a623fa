/*
 * Applies the kit's slider sheet to a QSlider and leaves its behaviour unchanged.
 */
#include "fluent/slider.h"

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

Slider::Slider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
    FluentStyleSheet(FluentStyleSheet::Slider).apply(this);
}

}  // namespace kv::fluent
