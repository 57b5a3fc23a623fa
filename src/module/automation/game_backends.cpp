/*
 * Holds the process's back ends under one mutex, replaced whole and handed out by copy.
 */
#include "module/automation/game_backends.h"

#include <mutex>
#include <stdexcept>

#include "module/localization/localization.h"

namespace kv {

namespace {

std::mutex g_mutex;
GameBackends g_backends;

}  // namespace

void set_game_backends(GameBackends backends) {
    std::lock_guard lock(g_mutex);
    g_backends = std::move(backends);
}

GameBackends game_backends() {
    std::lock_guard lock(g_mutex);
    // Only make_input is required; an empty page_capture is returned as it is.
    if (!g_backends.make_input) throw std::runtime_error(tr("游戏的输入方式尚未接入"));
    return g_backends;
}

}  // namespace kv
