/*
 * Builds a label styled by the kit's Label sheet; the text constructor delegates, so both apply
 * it.
 */
#include "fluent/subtitle_label.h"

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

SubtitleLabel::SubtitleLabel(QWidget* parent) : QLabel(parent) {
    FluentStyleSheet(FluentStyleSheet::Label).apply(this);
}

SubtitleLabel::SubtitleLabel(const QString& text, QWidget* parent) : SubtitleLabel(parent) {
    setText(text);
}

}  // namespace kv::fluent
