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

// The same image of `screen` without loading the page again: the page the browser already shows
// (after render_screen) opens the screen itself, as a new load on it would draw it (the state it
// loaded with, images and fonts in). Much quicker than a load, which fetches the scene and its
// images anew. Throws std::runtime_error when the page cannot show it.
cv::Mat render_loaded_screen(SimBrowser& browser, const std::string& screen);

}  // namespace kv::test
