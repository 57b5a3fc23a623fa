/*
 * Measures the width captions need for their texts and sets one column's labels to fixed widths
 * that fit.
 */
#include "app/common/caption_column.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

namespace kv {

// Polishing first applies the style's font, which the measurement depends on. A negative indent
// means automatic and is counted as 0.
int caption_text_width(QLabel* label, const QString& text) {
    label->ensurePolished();
    const QFontMetrics fm(label->font());
    const int line =
        std::max(fm.horizontalAdvance(text),
                 fm.boundingRect(QRect(0, 0, 4000, 400), Qt::AlignLeft | Qt::TextSingleLine, text).width());
    const QMargins margins = label->contentsMargins();
    return line + margins.left() + margins.right() + 2 * label->margin() + std::max(label->indent(), 0);
}

void fit_caption_column(const std::vector<Caption>& column) {
    int widest = 0;
    bool fits = true;
    for (const Caption& c : column) {
        const QStringList texts = c.texts.isEmpty() ? QStringList{c.label->text()} : c.texts;
        for (const QString& text : texts) {
            const int need = caption_text_width(c.label, text);
            widest = std::max(widest, need);
            fits = fits && need <= c.width;
        }
    }
    // Designed widths count too: if a caption designed at 80 needs 90 and another is designed at
    // 100, all become 100.
    if (!fits)
        for (const Caption& c : column) widest = std::max(widest, c.width);
    for (const Caption& c : column) c.label->setFixedWidth(fits ? c.width : widest);
}

}  // namespace kv
