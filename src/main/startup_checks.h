#pragma once

#include <string>

namespace kv {

class Logger;
struct CommandLine;

// Reads, once at start-up, the files the chosen action relies on: the registry store for every
// action; the screen graph, the OCR models and their character table for the actions that touch
// the game. A broken or missing file is logged once, with its name, and the result is false, so
// the start ends before any browser or game is touched.
bool check_startup_files(Logger& logger, const CommandLine& args);

}  // namespace kv
