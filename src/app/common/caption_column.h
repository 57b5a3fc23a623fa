#pragma once

#include <QStringList>

#include <vector>

class QLabel;

namespace kv {

// The width `label` needs to show `text` on one line, in the font its style gives it.
int caption_text_width(QLabel* label, const QString& text);

// A caption before its field: its designed width and the texts it may show (empty: its own text).
struct Caption {
    QLabel* label;
    int width;
    QStringList texts;
};

// Gives each caption of a column its designed width while every text it may show fits there; once
// one does not (a longer language), every caption of the column takes the widest text's width, so
// the fields beside them still start on one line.
void fit_caption_column(const std::vector<Caption>& column);

}  // namespace kv
