/*
 * Decides at each call which front end drives the game and passes that decision on to the
 * automation facades. wire_game_front_ends registers the cloud source and then binds two
 * callbacks; each callback asks get_game_controller again when it runs, so a changed setting
 * counts without binding anew. The registered source is shared state and is read and replaced
 * under a mutex.
 */
#include "module/game/game_controller.h"

#include <mutex>
#include <stdexcept>

#include "module/automation/cloud_capture_source.h"
#include "module/automation/game_backends.h"
#include "module/automation/input_base.h"
#include "module/game/cloud_game_controller.h"
#include "module/config/config.h"
#include "module/game/game_controller_base.h"
#include "module/game/local_game_controller.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"

namespace kv {

namespace {

std::mutex g_cloud_mutex;
CloudGameSource g_cloud;

}  // namespace

GameControllerBase& select_game_controller(Config& cfg, LocalGameController& local, const CloudGameSource& cloud) {
    if (cfg.get_bool("cloud_game_enable", false)) {
        if (!cloud) throw std::runtime_error(tr("云游戏前端不可用"));
        return cloud();
    }
    local.reload_config(cfg);
    return local;
}

GameControllerBase& get_game_controller() {
    CloudGameSource cloud;
    {
        // Only the copy happens under the lock. The source itself is called after the release, so
        // a slow one does not block set_cloud_game_source.
        std::lock_guard lock(g_cloud_mutex);
        cloud = g_cloud;
    }
    return select_game_controller(cfg(), local_game(), cloud);
}

LocalGameController& local_game() {
    static LocalGameController instance(cfg(), GameDesktop::system(), &log());
    return instance;
}

void set_cloud_game_source(CloudGameSource source) {
    std::lock_guard lock(g_cloud_mutex);
    g_cloud = std::move(source);
}

void bind_game_backends() {
    GameBackends backends;
    backends.make_input = [] { return get_game_controller().get_input_handler(); };
    // The cast yields null when the chosen front end, such as the local one, is no
    // CloudCaptureSource.
    backends.page_capture = [] { return dynamic_cast<CloudCaptureSource*>(&get_game_controller()); };
    set_game_backends(std::move(backends));
}

void wire_game_front_ends() {
    register_cloud_game();
    bind_game_backends();
}

}  // namespace kv
