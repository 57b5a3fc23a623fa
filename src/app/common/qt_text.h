#pragma once

#include <QString>

#include <string>

#include "module/localization/localization.h"

namespace kv {

// A UTF-8 text as a QString.
inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A source text translated into the current language, as a QString.
inline QString t(const char* source) {
    return q(kv::tr(source));
}

}  // namespace kv
