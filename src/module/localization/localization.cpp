#include "module/localization/localization.h"

namespace kv {

// Interim: the source text as it stands, until the language tables arrive.
std::string tr(std::string_view source) { return std::string(source); }

}  // namespace kv
