#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "module/update/tool_services.h"

namespace kv {

// Makes sure a usable interpreter (3.7 or later, 64-bit, with pip) is stored in
// `python_exe_path` for the outside tools' source mode.
class PythonChecker {
public:
    // `windows`: the platform fact (the installer runs only there); `switch_to_game` brings the
    // game window back after an installation.
    PythonChecker(ToolServices services, bool windows, std::function<void()> switch_to_game = {});

    // The stored interpreter, else the first good one on PATH; else the warnings and, on Windows,
    // the installer. Off Windows an interpreter that cannot be found raises.
    void run();
    // Downloads the installer (its digest must match the configured one), runs it and stores the
    // interpreter it installed.
    void install();
    bool check(const std::string& path);

    // Every "python3" and "python" program on PATH, in PATH order.
    static std::vector<std::string> find_on_path();

private:
    ToolServices services_;
    bool windows_;
    std::function<void()> switch_to_game_;
};

}  // namespace kv
