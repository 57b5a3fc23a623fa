#pragma once

namespace kv {

class GameFacade;
class Logger;
namespace platform {
class Clock;
}

// What the auto-dialogue engine recognises and presses on the game window, each question with its
// own capture of the region it concerns. Holds no state of its own: only what it acts through.
class SceneDetector {
public:
    SceneDetector(GameFacade& facade, platform::Clock& clock, Logger& logger);

    // A dialogue shows: a start icon (the three share one capture), the continue arrow or the
    // hide button.
    bool is_dialog_scene();
    // Clicks the skip button (found by the skip model) and tells whether it went away within 1 s.
    bool detect_skip_button();
    // Clicks the confirm button, searching up to max_retries captures of the whole window.
    bool click_confirm(int max_retries = 30, double retry_delay = 0.1);
    // Whether any option icon shows (the four share one capture).
    bool has_dialog_options();
    // Clicks the select icon, else the exit icon; true when one was clicked.
    bool click_dialog_option();
    bool is_auto_battle_off();
    // Phone-message screens: the grey bands and the close button.
    void handle_phone_dialogs();
    // The game's click-to-close prompt, anywhere in the window.
    void click_close();
    // Clicks the continue arrow (the engine's passes press it themselves).
    bool click_continue();
    void move_mouse_to_click_pos();

private:
    GameFacade& facade_;
    platform::Clock& clock_;
    Logger& logger_;
};

}  // namespace kv
