#include "sim/sim_render.h"

#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/clock.h"
#include "sim/sim_browser.h"
#include "sim/sim_server.h"

namespace kv::test {

cv::Mat render_screen(SimBrowser& browser, const SimServer& server, const std::string& screen, double timeout_s) {
    browser.navigate(server.url(screen));
    auto& clock = platform::clock();
    const double end = clock.monotonic() + timeout_s;
    for (;;) {
        const auto st = browser.execute("return window.simState ? window.simState() : null;");
        if (st.is_object() && st.value("ready", false) && st.value("screen", "") == screen) break;
        if (clock.monotonic() >= end)
            throw std::runtime_error("the simulated game did not draw screen " + screen + ": " + st.dump());
        clock.sleep(0.05);
    }
    // One more frame, so the compositor has painted what the page has laid out.
    browser.execute("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))));");
    const std::string png = browser.screenshot_png();
    std::vector<unsigned char> bytes(png.begin(), png.end());
    cv::Mat image = cv::imdecode(bytes, cv::IMREAD_COLOR);
    if (image.empty()) throw std::runtime_error("the screenshot of screen " + screen + " is not a PNG");
    return image;
}

}  // namespace kv::test
