#pragma once

namespace kv {

struct TaskContext;

// The daily-training photo: the camera screen, "f" until the photo preview shows.
class Photo {
public:
    static const char* const PREVIEW;
    explicit Photo(TaskContext& ctx) : ctx_(ctx) {}
    // True when the preview showed; a failure on the way is logged and gives false.
    bool photograph();

private:
    TaskContext& ctx_;
};

}  // namespace kv
