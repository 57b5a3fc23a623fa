/*
 * Passes screen operations on to the automation facade auto_ and lets callers name an operation as
 * a string with JSON arguments. For such calls perform() picks the branch, bind() merges
 * positional and named arguments into one object, need() and maybe() read values from it, and
 * find_options() and click_options() fill the option structs; bad arguments throw before the
 * facade method is called. stored_capture_bgr() hands out the stored capture as BGR and caches its
 * own conversion under mutex_. screen() builds one driver and one Screen on first use and returns
 * that same Screen from then on.
 */
#include "module/screen/automation_screen_driver.h"

#include <stdexcept>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/automation/automation.h"
#include "module/config/config.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "platform/clock.h"

namespace kv {

using nlohmann::json;

namespace {

// Positional and named arguments merged into one object by the operation's parameter order.
json bind(const std::string& op, const std::vector<const char*>& params, const json& args, const json& named) {
    // For mouse_scroll, args [3] and named {"pause": false} become {"count": 3, "pause": false}.
    // JSON null has size 0 and nothing to iterate, so null for either input means no arguments.
    if (args.size() > params.size())
        throw std::invalid_argument(op + "() takes at most " + std::to_string(params.size()) + " arguments");
    json out = json::object();
    for (std::size_t i = 0; i < args.size(); ++i) out[params[i]] = args[i];
    for (auto it = named.begin(); it != named.end(); ++it) {
        bool known = false;
        for (const char* p : params) known = known || it.key() == p;
        if (!known) throw std::invalid_argument(op + "() got an unexpected keyword argument '" + it.key() + "'");
        // out already holds the positional values, so a name found there was given twice, as with
        // "x" named in a mouse_move that also has a first positional argument.
        if (out.contains(it.key())) throw std::invalid_argument(op + "() got multiple values for '" + it.key() + "'");
        out[it.key()] = it.value();
    }
    return out;
}

// Checks presence only: an explicit null passes and fails later, where it is converted to a type.
// The result refers into a, so a must outlive it. The check comes first because operator[] on a
// const object requires the key to exist.
const json& need(const std::string& op, const json& a, const char* name) {
    if (!a.contains(name)) throw std::invalid_argument(op + "() missing required argument '" + std::string(name) + "'");
    return a[name];
}

Crop crop_of(const json& v) {
    const auto c = v.get<std::vector<double>>();
    if (c.size() != 4) throw std::invalid_argument("a crop has four values");
    return {c[0], c[1], c[2], c[3]};
}

// Converting to int drops fractions, so [12.7, 5] gives the point (12, 5).
cv::Point point_of(const json& v) {
    const auto p = v.get<std::vector<int>>();
    if (p.size() != 2) throw std::invalid_argument("a point has two values");
    return {p[0], p[1]};
}

// A missing key and an explicit null both give nullopt, which lets callers fall back to a default;
// a value of the wrong type still throws.
template <typename T>
std::optional<T> maybe(const json& a, const char* name) {
    if (!a.contains(name) || a[name].is_null()) return std::nullopt;
    return a[name].get<T>();
}

// The order is that of the positional arguments, so a new name put in the middle would change the
// meaning of existing calls.
const std::vector<const char*> kFindParams = {
    "target", "find_type", "threshold", "max_retries", "crop", "take_screenshot", "relative", "scale_range",
    "include", "need_ocr", "source", "source_type", "pixel_bgr", "position", "retry_delay",
    "use_background_screenshot", "prefer_frame_screenshot"};
// Not the find list with extras at its end: offset and action stand before retry_delay, so the
// fifteenth positional argument is retry_delay for find_element but offset here.
const std::vector<const char*> kClickParams = {
    "target", "find_type", "threshold", "max_retries", "crop", "take_screenshot", "relative", "scale_range",
    "include", "need_ocr", "source", "source_type", "pixel_bgr", "position", "offset", "action", "retry_delay",
    "use_background_screenshot", "press_duration", "prefer_frame_screenshot"};

// Reads the merged object of find_element or click_element and passes over keys that belong to
// click_options(). Fields set inside an if keep the default of FindOptions when the argument is
// missing; those assigned directly become nullopt.
FindOptions find_options(const json& a) {
    FindOptions o;
    o.threshold = maybe<double>(a, "threshold");
    if (auto v = maybe<int>(a, "max_retries")) o.max_retries = *v;
    if (auto v = maybe<std::vector<double>>(a, "crop")) o.crop = crop_of(*v);
    if (auto v = maybe<bool>(a, "take_screenshot")) o.take_screenshot = *v;
    if (auto v = maybe<bool>(a, "relative")) o.relative = *v;
    // One argument fills one of two fields by its shape: 1.5 sets scale, while [0.8, 1.2] sets
    // scale_range.
    if (a.contains("scale_range") && !a["scale_range"].is_null()) {
        if (a["scale_range"].is_number()) {
            o.scale = a["scale_range"].get<double>();
        } else {
            const auto r = a["scale_range"].get<std::vector<double>>();
            if (r.size() != 2) throw std::invalid_argument("scale_range has two values");
            o.scale_range = std::make_pair(r[0], r[1]);
        }
    }
    o.include = maybe<bool>(a, "include");
    if (auto v = maybe<bool>(a, "need_ocr")) o.need_ocr = *v;
    o.source = maybe<std::string>(a, "source");
    o.source_type = maybe<std::string>(a, "source_type");
    if (auto v = maybe<std::vector<int>>(a, "pixel_bgr")) {
        if (v->size() != 3) throw std::invalid_argument("pixel_bgr has three values");
        o.pixel_bgr = std::array<int, 3>{(*v)[0], (*v)[1], (*v)[2]};
    }
    if (auto v = maybe<std::string>(a, "position")) o.position = *v;
    if (auto v = maybe<double>(a, "retry_delay")) o.retry_delay = *v;
    o.use_background_screenshot = maybe<bool>(a, "use_background_screenshot");
    if (auto v = maybe<bool>(a, "prefer_frame_screenshot")) o.prefer_frame_screenshot = *v;
    return o;
}

// Also serves click_element_with_pos, whose parameters use the same three names.
ClickOptions click_options(const json& a) {
    ClickOptions c;
    if (a.contains("offset") && !a["offset"].is_null()) c.offset = point_of(a["offset"]);
    if (auto v = maybe<std::string>(a, "action")) c.action = *v;
    if (auto v = maybe<double>(a, "press_duration")) c.press_duration = *v;
    return c;
}

}  // namespace

void AutomationScreenDriver::take_screenshot() { auto_.take_screenshot(); }

// On false, out and origin keep what they held before, so the caller must check the result before
// using them.
bool AutomationScreenDriver::look_at_area(const cv::Rect& area, cv::Mat& out, cv::Point& origin) {
    auto look = auto_.look_at_area(area);
    if (!look) return false;
    out = std::move(look->bgr);
    origin = look->origin;
    return true;
}

std::shared_ptr<const cv::Mat> AutomationScreenDriver::stored_capture_bgr() {
    // Holding this pointer keeps the capture alive. When its own BGR frame is returned, the result
    // shares ownership of the whole capture, so it stays valid after a newer one is stored.
    const auto shot = auto_.screenshot();
    if (!shot || shot->empty()) return nullptr;
    // The facade's own BGR frame, shared as long as this capture is the stored one.
    if (!shot->bgr.empty()) return std::shared_ptr<const cv::Mat>(shot, &shot->bgr);
    // Guards converted_ and converted_from_ together, so callers asking at the same time for one
    // capture convert it once and never see a frame paired with the wrong source.
    std::lock_guard lock(mutex_);
    // Captures are told apart by address. Because converted_from_ keeps the old one alive, a new
    // capture cannot reuse that address and pass for it.
    if (converted_from_ != shot) {
        // A new image is made for each conversion; writing into the previous one would change a
        // frame that earlier callers may still hold.
        auto bgr = std::make_shared<cv::Mat>();
        cv::cvtColor(shot->image(), *bgr, cv::COLOR_RGB2BGR);
        converted_ = std::move(bgr);
        converted_from_ = shot;
    }
    return converted_;
}

std::optional<double> AutomationScreenDriver::find_image(const std::string& path, double threshold,
                                                         bool take_screenshot) {
    FindOptions o;
    o.threshold = threshold;
    o.take_screenshot = take_screenshot;
    // Only the score of the result is passed on; the other find options stay at their defaults.
    return auto_.find_element(path, "image_threshold", o).score;
}

bool AutomationScreenDriver::click_image(const std::string& path, double threshold, bool take_screenshot) {
    FindOptions o;
    o.threshold = threshold;
    o.take_screenshot = take_screenshot;
    return auto_.click_element(path, "image", o);
}

void AutomationScreenDriver::press_key(const std::string& key) { auto_.press_key(key); }

// The order matters: perform_ocr() is given no image, so the capture has to be refreshed first,
// and the results are read after it. Only the text of each line is returned.
std::vector<std::string> AutomationScreenDriver::read_texts() {
    auto_.take_screenshot();
    auto_.perform_ocr();
    std::vector<std::string> out;
    for (const auto& line : auto_.ocr_result()) out.push_back(line.text);
    return out;
}

// Each branch binds against its own parameter list, so unknown, surplus or doubled arguments are
// refused per operation. What the find and click calls return is dropped; the caller learns of a
// failure only through an exception.
void AutomationScreenDriver::perform(const std::string& op, const json& args, const json& named) {
    if (op == "press_key" || op == "secretly_press_key") {
        const json a = bind(op, {"key", "wait_time"}, args, named);
        const auto key = need(op, a, "key").get<std::string>();
        // A wait_time of null counts as not given and also becomes 0.2.
        const double wait = maybe<double>(a, "wait_time").value_or(0.2);
        op == "press_key" ? auto_.press_key(key, wait) : auto_.secretly_press_key(key, wait);
    } else if (op == "press_key_down" || op == "press_key_up") {
        const json a = bind(op, {"key"}, args, named);
        const auto key = need(op, a, "key").get<std::string>();
        op == "press_key_down" ? auto_.press_key_down(key) : auto_.press_key_up(key);
    } else if (op == "press_mouse") {
        const json a = bind(op, {"wait_time"}, args, named);
        auto_.press_mouse(maybe<double>(a, "wait_time").value_or(0.2));
    } else if (op == "mouse_click" || op == "mouse_move" || op == "mouse_down") {
        const json a = bind(op, {"x", "y"}, args, named);
        const int x = need(op, a, "x").get<int>(), y = need(op, a, "y").get<int>();
        if (op == "mouse_click") auto_.mouse_click(x, y);
        else if (op == "mouse_move") auto_.mouse_move(x, y);
        else auto_.mouse_down(x, y);
    } else if (op == "mouse_up") {
        // The result is not needed: with an empty parameter list, bind() throws on any argument at
        // all.
        bind(op, {}, args, named);
        auto_.mouse_up();
    } else if (op == "mouse_scroll") {
        const json a = bind(op, {"count", "direction", "pause"}, args, named);
        auto_.mouse_scroll(need(op, a, "count").get<int>(), maybe<int>(a, "direction").value_or(-1),
                           maybe<bool>(a, "pause").value_or(true));
    } else if (op == "take_screenshot") {
        const json a = bind(op, {"crop", "use_background_screenshot", "prefer_frame_screenshot"}, args, named);
        // A missing or null crop becomes a default Crop, while a crop without exactly four values
        // throws in crop_of().
        const Crop crop = a.contains("crop") && !a["crop"].is_null() ? crop_of(a["crop"]) : Crop{};
        auto_.take_screenshot(crop, maybe<bool>(a, "use_background_screenshot"),
                              maybe<bool>(a, "prefer_frame_screenshot").value_or(true));
    } else if (op == "find_element") {
        // a has to stay a named local, since need() returns references into it that the call below
        // uses.
        const json a = bind(op, kFindParams, args, named);
        auto_.find_element(need(op, a, "target"), need(op, a, "find_type").get<std::string>(), find_options(a));
    } else if (op == "click_element") {
        const json a = bind(op, kClickParams, args, named);
        auto_.click_element(need(op, a, "target"), need(op, a, "find_type").get<std::string>(), find_options(a),
                            click_options(a));
    } else if (op == "click_element_with_pos") {
        const json a = bind(op, {"coordinates", "offset", "action", "cnt", "press_duration"}, args, named);
        const json& box = need(op, a, "coordinates");
        // The shape is checked before the points are indexed. [[10, 20], [110, 60]] becomes a Box
        // of the points (10, 20) and (110, 60); point_of() then checks that each has two values.
        if (!box.is_array() || box.size() != 2) throw std::invalid_argument("coordinates are two points");
        auto_.click_element_with_pos(Box{point_of(box[0]), point_of(box[1])}, click_options(a),
                                     maybe<int>(a, "cnt").value_or(1));
    } else {
        // Reached when no name above matched; the wording follows Python's error for a missing
        // attribute.
        throw std::invalid_argument("'Automation' object has no attribute '" + op + "'");
    }
}

Screen& screen() {
    // The driver is declared first because graph is constructed with it; statics are destroyed in
    // reverse order, so graph goes before the driver. If constructing graph throws, the next call
    // tries again with the driver already built.
    static AutomationScreenDriver driver(automation());
    static Screen graph("./assets/config/screens.json", log(), cfg(), driver, platform::clock());
    return graph;
}

}  // namespace kv
