#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kv {

// SRGF v1.0 object to a UIGF v4.1 object with one `hkrpg` account. Throws std::runtime_error
// ("Invalid SRGF input") when `info` or `list` is missing, and when the time zone is neither a
// number nor numeric text.
nlohmann::ordered_json srgf_to_uigf_hkrpg(const nlohmann::ordered_json& srgf);

// UIGF object to an SRGF v1.0 object, from the first `hkrpg` account only. Throws
// std::runtime_error ("Invalid UIGF input") when `info` or a non-empty `hkrpg` array is missing.
nlohmann::ordered_json uigf_to_srgf_hkrpg(const nlohmann::ordered_json& uigf);

// "srgf", "uigf" or "neither".
std::string detect_format(const nlohmann::ordered_json& data);

}  // namespace kv
