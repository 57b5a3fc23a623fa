/*
 * Produces pictures of single game screens through the browser. One path loads the page and polls
 * it until it reports the wanted screen as ready; the other asks a page that is already loaded to
 * switch, so a load has to come first. Both end by decoding the browser's PNG screenshot.
 */
#include "sim/sim_render.h"

#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "sim/sim_browser.h"
#include "sim/sim_server.h"
#include "utils/image_codec.h"

namespace kv::test {

namespace {

cv::Mat viewport(SimBrowser& browser, const std::string& screen) {
    cv::Mat image = ImageCodec::decode(browser.screenshot_png());
    if (image.empty()) throw std::runtime_error("the screenshot of screen " + screen + " is not a PNG");
    return image;
}

}  // namespace

cv::Mat render_screen(SimBrowser& browser, const SimServer& server, const std::string& screen, double timeout_s) {
    browser.navigate(server.url(screen));
    auto& clock = platform::clock();
    const double end = clock.monotonic() + timeout_s;
    for (;;) {
        // Null until the page's script has defined simState, so the loop goes on polling.
        const auto st = browser.execute("return window.simState ? window.simState() : null;");
        if (st.is_object() && st.value("ready", false) && st.value("screen", "") == screen) break;
        // Checked after the poll, so even a timeout of 0 looks at the page once.
        if (clock.monotonic() >= end)
            throw std::runtime_error("the simulated game did not draw screen " + screen + ": " + st.dump());
        clock.sleep(0.05);
    }
    // One more frame, so the compositor has painted what the page has laid out.
    browser.execute("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))));");
    return viewport(browser, screen);
}

// The name is passed through a JSON dump, which quotes and escapes it into a JavaScript string
// literal. A page without simOpen returns null and ends in the exception.
cv::Mat render_loaded_screen(SimBrowser& browser, const std::string& screen) {
    // The page resolves once the screen's images are in and two more frames are painted.
    const auto shown = browser.execute("return window.simOpen ? window.simOpen(" + nlohmann::json(screen).dump() +
                                       ") : null;");
    if (!shown.is_string() || shown.get<std::string>() != screen)
        throw std::runtime_error("the simulated game did not open screen " + screen + ": " + shown.dump());
    return viewport(browser, screen);
}

}  // namespace kv::test
