/*
 * Builds a text browser styled by the TextView sheet that does not open external links.
 */
#include "fluent/text_browser.h"

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

TextBrowser::TextBrowser(QWidget* parent) : QTextBrowser(parent) {
    setOpenExternalLinks(false);
    FluentStyleSheet(FluentStyleSheet::TextView).apply(this);
}

}  // namespace kv::fluent
