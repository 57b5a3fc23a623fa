#pragma once

#include <string>

namespace kv {

enum class SheetPlatform { Windows, MacOS, Linux };

// The launcher's sheets name Windows font families; this replaces them with the families of
// `platform` (and of the Korean UI where that differs). A family is matched with its quotes,
// single or double, and the replacement names are written in the same quotes ("sans-serif"
// unquoted), so "Microsoft YaHei" never matches inside "Microsoft YaHei Light".
std::string rewrite_sheet_fonts(std::string text, SheetPlatform platform, bool korean);

// The platform this program was built for.
SheetPlatform current_sheet_platform();

}  // namespace kv
