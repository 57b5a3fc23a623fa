#pragma once

#include <memory>
#include <string>
#include <vector>

namespace cv {
class Mat;
}

namespace kv {

// What the game start needs of the front ends and the maker's launcher, as small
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
