#include "module/automation/pixel_conversion.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace kv {
namespace {

// Every case against cv::cvtColor: widths around the 16-pixel steps (the last pixels of a row go
// one by one), padded source rows as the display hands them out, and a destination that is a part
// of a larger frame, whose surroundings must stay as they were; split over threads and on the
// calling thread alone.
TEST(BgrxToBgr, GivesCvtColorsPixelsAndWritesOnlyItsOwnPart) {
    struct Case {
        const char* name;
        int width;
        int height;
        int source_padding;  // bytes after each source row
        cv::Rect in_frame;   // where the destination lies in a larger frame
        int threads = 0;     // OpenCV's threads for this case (0: as the process has them)
    };
    const Case cases[] = {
        {"one pixel", 1, 1, 0, {0, 0, 1, 1}},
        {"one short of a step", 15, 3, 0, {0, 0, 15, 3}},
        {"one step", 16, 2, 0, {0, 0, 16, 2}},
        {"a step and one", 17, 5, 0, {0, 0, 17, 5}},
        {"padded rows", 33, 7, 12, {0, 0, 33, 7}},
        {"inside a frame", 31, 9, 4, {5, 2, 31, 9}},
        {"a full client, split over threads", 1920, 1080, 0, {0, 0, 1920, 1080}},
        {"a full client, split over two threads", 1920, 1080, 0, {0, 0, 1920, 1080}, 2},
        {"a full client, split over eight threads", 1920, 1080, 0, {0, 0, 1920, 1080}, 8},
        {"a wide crop inside a frame", 1003, 301, 36, {7, 11, 1003, 301}},
    };
    cv::RNG rng(19);
    for (const auto& c : cases)
        for (const bool on_this_thread : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (on_this_thread ? ", on the calling thread" : ""));
            cv::Mat rows(c.height, c.width * 4 + c.source_padding, CV_8UC1);
            rng.fill(rows, cv::RNG::UNIFORM, 0, 256);
            const cv::Mat bgrx(c.height, c.width, CV_8UC4, rows.data, rows.step);

            const cv::Scalar untouched(7, 77, 177);
            cv::Mat frame(c.in_frame.y + c.height + 3, c.in_frame.x + c.width + 2, CV_8UC3, untouched);
            cv::Mat part = frame(c.in_frame);
            const uchar* kept_at = part.data;
            const int threads_before = cv::getNumThreads();
            if (c.threads) cv::setNumThreads(c.threads);
            if (on_this_thread)
                bgrx_to_bgr_on_this_thread(bgrx, part);
            else
                bgrx_to_bgr(bgrx, part);
            cv::setNumThreads(threads_before);

            cv::Mat want;
            cv::cvtColor(bgrx, want, cv::COLOR_BGRA2BGR);
            ASSERT_EQ(part.data, kept_at) << "converted somewhere else than the frame";
            EXPECT_EQ(cv::norm(part, want, cv::NORM_INF), 0);
            cv::Mat outside = cv::Mat::ones(frame.size(), CV_8UC1);
            outside(c.in_frame).setTo(0);
            cv::Mat changed;
            cv::compare(frame, cv::Mat(frame.size(), CV_8UC3, untouched), changed, cv::CMP_NE);
            cv::Mat changed_any;
            cv::reduce(changed.reshape(1, static_cast<int>(frame.total())), changed_any, 1, cv::REDUCE_MAX);
            EXPECT_EQ(cv::countNonZero(changed_any.reshape(1, frame.rows) & outside), 0) << "wrote outside its part";
        }
}

}  // namespace
}  // namespace kv
