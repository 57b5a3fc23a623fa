#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace kv::test {

class LoopbackServer;

// The cloud edition's page on the simulated game's server: "/cloud" with its login frame, QR
// code, welcome card, queue dialogs and the game player (an iframe of the simulated game).
// Tests set what the page shows and play the phone's part (scan, expiry).
class SimCloudPage {
public:
    struct Settings {
        std::optional<int> paid = 120;      // paid play time in minutes; nullopt: no element
        std::optional<int> free = 30;       // free play time in minutes; nullopt: no element
        bool choose_queue = true;           // the queue choice dialog comes first
        bool sticky_queue_choice = false;   // the dialog never goes away
        double queue_seconds = 2;           // time in the queue
        bool same_link_on_refresh = false;  // a refreshed code carries the same link
        bool auto_scan = false;             // the first code served counts as scanned
        bool scan_every_code = false;       // with auto_scan: every code served does (a person clicking again)
        std::string game_start = "main";    // the game's first screen in the player
    };

    SimCloudPage(LoopbackServer& server, std::filesystem::path page_dir);

    void set(const Settings& settings);
    // The link the last code served encodes, and how many codes were served.
    std::string last_link() const;
    int codes_served() const;
    // The phone scanned the code; the page confirms the login a moment later.
    void scan();
    // The phone scanned the code and confirmed at once: the page never shows the scan.
    void confirm();
    // The code shown expires; the page shows its expired notice.
    void expire();
    // The token the page puts into its login cookie.
    std::string token() const;

private:
    mutable std::mutex mutex_;
    Settings settings_;
    std::string link_;
    int served_ = 0;
    std::string state_ = "none";
    double scanned_at_ = 0;
    std::string token_;
};

// A PNG of a QR code (libqrencode) that encodes `text`, 8 pixels a module with a quiet zone.
std::string qr_png(const std::string& text);

}  // namespace kv::test
