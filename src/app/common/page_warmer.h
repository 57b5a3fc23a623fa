#pragma once

class QWidget;

namespace kv {

// Makes a page that is built but not shown ready to show at once: its style sheets applied to
// every widget and its layouts run at its present size. Its first show then only paints.
void warm_page(QWidget& page);

}  // namespace kv
