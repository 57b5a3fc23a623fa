/*
 * Wraps an existing facade and hands each call on with its arguments and result unchanged. A
 * test's subclass overrides the calls it wants to fail and leaves the rest to the wrapped object.
 * The wrapper keeps no state beyond the reference, so captures, OCR lines and recorded inputs stay
 * with the wrapped facade.
 */
#pragma once

// A facade that passes every call to another one: a test derives from it and changes the few
// calls whose failure it shows (a find that misses, an input that breaks).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/automation/game_facade.h"

namespace kv::test {

// The overrides declare no default arguments, so a call made through this type must pass every
// one. A virtual with a body that is later added to GameFacade needs a forwarder here too, or the
// base version would run on the wrapper.
class ForwardingFacade : public GameFacade {
public:
    explicit ForwardingFacade(GameFacade& inner) : inner_(inner) {}
    std::shared_ptr<const CaptureSnapshot> take_screenshot(const Crop& c, std::optional<bool> b, bool p) override {
        return inner_.take_screenshot(c, b, p);
    }
    std::shared_ptr<const CaptureSnapshot> screenshot() const override { return inner_.screenshot(); }
    FindResult find_element(const nlohmann::json& t, const std::string& type, const FindOptions& o) override {
        return inner_.find_element(t, type, o);
    }
    // The whole click is done by the wrapped object, which calls its own find and mouse methods. A
    // subclass that makes only find_element miss therefore doesn't make click_element miss; it has
    // to override both.
    bool click_element(const nlohmann::json& t, const std::string& type, const FindOptions& o,
                       const ClickOptions& c) override {
        return inner_.click_element(t, type, o, c);
    }
    bool click_element_with_pos(const Box& b, const ClickOptions& c, int n) override {
        return inner_.click_element_with_pos(b, c, n);
    }
    std::vector<Box> find_image_with_multiple_targets(const std::string& t, double th, std::optional<double> s,
                                                      bool r) override {
        return inner_.find_image_with_multiple_targets(t, th, s, r);
    }
    std::optional<std::string> get_single_line_text(const Crop& c, const std::optional<std::vector<std::string>>& b,
                                                    int m, double d) override {
        return inner_.get_single_line_text(c, b, m, d);
    }
    void perform_ocr() override { inner_.perform_ocr(); }
    // Returns a reference into the wrapped facade, not a copy, so it shows whatever that object
    // holds at the time. The same goes for matched_text().
    const std::vector<OcrLine>& ocr_result() const override { return inner_.ocr_result(); }
    const std::optional<std::string>& matched_text() const override { return inner_.matched_text(); }
    Box calculate_text_position(const std::array<cv::Point2f, 4>& b, bool r) const override {
        return inner_.calculate_text_position(b, r);
    }
    Crop calculate_crop_with_pos(cv::Point p, cv::Size s) override { return inner_.calculate_crop_with_pos(p, s); }
    bool is_rgb_ratio_above_threshold(const Crop& c, const nlohmann::json& rgb, const nlohmann::json& th,
                                      const nlohmann::json& tol, bool take) override {
        return inner_.is_rgb_ratio_above_threshold(c, rgb, th, tol, take);
    }
    bool mouse_click(int x, int y) override { return inner_.mouse_click(x, y); }
    bool mouse_down(int x, int y) override { return inner_.mouse_down(x, y); }
    bool mouse_up() override { return inner_.mouse_up(); }
    bool mouse_move(int x, int y) override { return inner_.mouse_move(x, y); }
    bool mouse_scroll(int c, int d, bool p) override { return inner_.mouse_scroll(c, d, p); }
    bool press_key(const std::string& k, double w) override { return inner_.press_key(k, w); }
    bool press_key_down(const std::string& k) override { return inner_.press_key_down(k); }
    bool press_key_up(const std::string& k) override { return inner_.press_key_up(k); }
    bool secretly_press_key(const std::string& k, double w) override { return inner_.secretly_press_key(k, w); }
    bool press_mouse(double w) override { return inner_.press_mouse(w); }
    bool secretly_write(const std::string& t, double i) override { return inner_.secretly_write(t, i); }

private:
    // Not owned: the wrapped facade must outlive this one. It is private, so a subclass reaches it
    // through ForwardingFacade::find_element and the like.
    GameFacade& inner_;
};

}  // namespace kv::test
