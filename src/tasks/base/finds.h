#pragma once

// Shorthands for the finds tasks make: regions in pixels of the 1920x1080 reference frame, and
// the options of a text or template find with its attempts (1 s apart unless given).

#include <string>

#include "module/automation/game_facade.h"

namespace kv::finds {

// (x, y, width, height) of the 1920x1080 frame as fractions of the client area.
inline Crop region(int x, int y, int w, int h) {
    return Crop{x / 1920.0, y / 1080.0, w / 1920.0, h / 1080.0};
}

// A text find: lines equal to the target, or containing it with `include`.
inline FindOptions text(Crop crop = {}, int attempts = 1, bool include = false, double delay = 1.0) {
    FindOptions o;
    o.crop = crop;
    o.max_retries = attempts;
    o.include = include;
    o.retry_delay = delay;
    return o;
}
inline FindOptions containing(Crop crop = {}, int attempts = 1, double delay = 1.0) {
    return text(crop, attempts, true, delay);
}

// A template find at a threshold.
inline FindOptions image(double threshold, int attempts = 1, Crop crop = {}, double delay = 1.0) {
    FindOptions o;
    o.threshold = threshold;
    o.max_retries = attempts;
    o.crop = crop;
    o.retry_delay = delay;
    return o;
}

}  // namespace kv::finds
