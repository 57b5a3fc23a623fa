#pragma once

// The scripted game seen through a client of another size and place: a facade that answers in
// the conventions of the real one for a game window whose client area is `size` at `origin` on
// the screen. Captures are scaled to the 1920x1080 reference as the real capture does
// (`CaptureSnapshot::scale_factor` = 1920 / width, `position` = the crop's screen corner with its
// size in reference pixels); absolute boxes and click points are screen pixels; relative boxes
// are screen pixels for "text", capture pixels for the image types. Inputs reach the scripted
// game converted back to its reference frame, so its scenes and input log stay as written.
//
//     test::ScaledClient wide(env.game, {2560, 1440}, {200, 100});
//     TaskContext ctx{wide, *env.screen, env.config(), env.logger, env.clock, env.hub};

#include <memory>

#include "module/automation/game_facade.h"

namespace kv::test {

class ScriptedGame;

// Clients of other sizes, shapes and places on the screen, for a click that must land on the same
// part of the game on every one.
struct ClientShape {
    const char* name;
    cv::Size size;
    cv::Point origin;
};
inline const ClientShape kClientShapes[] = {
    {"the reference client", {1920, 1080}, {0, 0}},
    {"larger, away from the origin", {2560, 1440}, {200, 100}},
    {"smaller", {1280, 720}, {40, 30}},
    {"four by three", {1920, 1440}, {200, 100}},
    {"wider than sixteen by nine", {2560, 1080}, {0, 50}},
};

class ScaledClient final : public GameFacade {
public:
    ScaledClient(ScriptedGame& game, cv::Size size, cv::Point origin);

    std::shared_ptr<const CaptureSnapshot> take_screenshot(const Crop& crop,
                                                           std::optional<bool> use_background_screenshot,
                                                           bool prefer_frame_screenshot) override;
    std::shared_ptr<const CaptureSnapshot> screenshot() const override { return shot_; }
    FindResult find_element(const nlohmann::json& target, const std::string& find_type,
                            const FindOptions& options) override;
    bool click_element(const nlohmann::json& target, const std::string& find_type, const FindOptions& options,
                       const ClickOptions& click) override;
    bool click_element_with_pos(const Box& coordinates, const ClickOptions& click, int cnt) override;
    std::vector<Box> find_image_with_multiple_targets(const std::string& target, double threshold,
                                                      std::optional<double> scale, bool relative) override;
    std::optional<std::string> get_single_line_text(const Crop& crop,
                                                    const std::optional<std::vector<std::string>>& blacklist,
                                                    int max_retries, double retry_delay) override;
    void perform_ocr() override;
    const std::vector<OcrLine>& ocr_result() const override;
    const std::optional<std::string>& matched_text() const override;
    Box calculate_text_position(const std::array<cv::Point2f, 4>& box, bool relative) const override;
    Crop calculate_crop_with_pos(cv::Point left_top, cv::Size size) override;
    bool is_rgb_ratio_above_threshold(const Crop& crop, const nlohmann::json& rgb, const nlohmann::json& threshold,
                                      const nlohmann::json& tolerance, bool take_screenshot) override;
    bool mouse_click(int x, int y) override;
    bool mouse_down(int x, int y) override;
    bool mouse_up() override;
    bool mouse_move(int x, int y) override;
    bool mouse_scroll(int count, int direction, bool pause) override;
    bool press_key(const std::string& key, double wait_time) override;
    bool press_key_down(const std::string& key) override;
    bool press_key_up(const std::string& key) override;
    bool secretly_press_key(const std::string& key, double wait_time) override;
    bool press_mouse(double wait_time) override;
    bool secretly_write(const std::string& text, double interval) override;
    void _debug_clear() override;

    // Reference point <-> screen point.
    cv::Point to_screen(cv::Point reference) const;
    cv::Point to_reference(cv::Point screen) const;

private:
    void remember(const Crop& crop);
    Box box_out(const Box& reference, bool relative, bool screen_pixels_when_relative) const;

    ScriptedGame& game_;
    cv::Size size_;
    cv::Point origin_;
    std::shared_ptr<const CaptureSnapshot> shot_;
};

}  // namespace kv::test
