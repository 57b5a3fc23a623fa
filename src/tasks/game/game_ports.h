#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace cv {
class Mat;
}

namespace kv {

struct FindOptions;

// What the game start needs of the front ends, the facade and the maker's launcher, as small
// interfaces: the start logic runs on fakes under a fake clock in tests, and the real classes
// are adapted to them in one place (game_wiring.cpp).

// The local client of one start attempt, with the run settings it writes around the launch.
class LocalClient {
public:
    virtual ~LocalClient() = default;
    virtual bool switch_to_game() = 0;
    virtual void check_resolution(int width, int height) = 0;
    virtual void change_resolution(int width, int height) = 0;
    virtual void change_auto_hdr(const std::string& status) = 0;
    virtual void restore_resolution() = 0;
    virtual void restore_auto_hdr() = 0;
    virtual void change_auto_battle(bool status) = 0;
    virtual bool start_game_process() = 0;
    virtual bool stop_game() = 0;
};

// The cloud edition's browser front end.
class CloudClient {
public:
    virtual ~CloudClient() = default;
    virtual bool start_game_process() = 0;
    virtual bool is_in_game() = 0;
    virtual bool enter_cloud_game() = 0;
    virtual bool stop_game() = 0;
};

// The automation facade as the login probes use it. Finders never raise on a miss.
class GameEyes {
public:
    virtual ~GameEyes() = default;
    virtual bool find_element(const nlohmann::json& target, const std::string& find_type, const FindOptions& options) = 0;
    virtual bool click_element(const nlohmann::json& target, const std::string& find_type,
                               const FindOptions& options) = 0;
    // A new capture taken from the screen rather than from the window in the background.
    virtual void take_screenshot_from_screen() = 0;
    virtual void press_mouse() = 0;
    virtual void press_key(const std::string& key) = 0;
    // Types without logging the text.
    virtual bool secretly_write(const std::string& text, double interval) = 0;
};

// The maker's launcher: its process and window.
class LauncherClient {
public:
    virtual ~LauncherClient() = default;
    virtual bool start_game_process(const std::string& argument) = 0;
    virtual bool switch_to_game() = 0;
    virtual bool stop_game() = 0;
};

// Text finds over the launcher's window.
class LauncherEyes {
public:
    virtual ~LauncherEyes() = default;
    virtual bool click_text(const std::string& text) = 0;
    virtual bool find_text(const std::string& text) = 0;
    // The last capture of the launcher's window (empty before the first).
    virtual cv::Mat screenshot() = 0;
};

}  // namespace kv
