#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace kv::test {

class SimBrowser;
class SimServer;

// Opens the simulated game on `screen` in a headless browser, waits until the page has drawn it
// (scene, images and fonts loaded) and returns the viewport as a BGR image. Throws
// std::runtime_error when the page does not get ready in time.
cv::Mat render_screen(SimBrowser& browser, const SimServer& server, const std::string& screen,
                      double timeout_s = 15);

}  // namespace kv::test
