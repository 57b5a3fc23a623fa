#pragma once

#include <opencv2/core/types.hpp>

namespace kv {

class GameFacade;

namespace finds {

// A point of the reference frame on the screen: inside the game's client area as a capture of the
// whole client places and scales it (a window away from the origin, a client of another size or
// shape). The last capture is no guide: after a find in a region its position is the region's.
cv::Point on_screen(GameFacade& facade, cv::Point reference);

}  // namespace finds
}  // namespace kv
