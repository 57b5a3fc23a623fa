// The game client's region that a capture covers, from the capture of a crop: its corner on the
// screen and its size in client pixels, on clients of the reference size, larger (captured at
// the reference scale) and away from the origin, and for the cloud page.
#include "module/automation/client_region.h"

#include <gtest/gtest.h>

#include "module/automation/game_facade.h"

namespace kv {
namespace {

TEST(ClientRegion, FromTheCaptureOfACrop) {
    const Crop whole;
    const Crop labels{540 / 1920.0, 406 / 1080.0, 1156 / 1920.0, 516 / 1080.0};
    struct Case {
        const char* name;
        Crop crop;
        platform::Rect position;  // as the capture stores it: the crop's corner, its size in capture pixels
        double scale;
        ClientRegion want;
    } cases[] = {
        {"1920x1080 client at the origin, whole", whole, {0, 0, 1920, 1080}, 1, {0, 0, 1920, 1080}},
        {"1920x1080 client at the origin, a crop", labels, {540, 406, 1156, 516}, 1, {0, 0, 1920, 1080}},
        {"1920x1080 client away from the origin", labels, {640, 436, 1156, 516}, 1, {100, 30, 1920, 1080}},
        {"2560x1440 client at (200, 100), scaled to the reference", labels, {920, 641, 1156, 516}, 0.75,
         {200, 100, 2560, 1440}},
        {"2560x1440, the capture's size truncated", labels, {920, 641, 1155, 515}, 0.75, {200, 100, 2560, 1440}},
        {"2560x1440 at (200, 100), whole", whole, {200, 100, 1920, 1080}, 0.75, {200, 100, 2560, 1440}},
        {"cloud page of 1600x900", labels, {450, 338, 963, 430}, 1, {0, 0, 1600, 900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureSnapshot shot;
        shot.position = c.position;
        shot.scale_factor = shot.scale_y = c.scale;
        const ClientRegion got = client_region_of_capture(&shot, c.crop);
        // A capture's size is whole pixels: a pixel lost to truncation is at most 1/(scale*crop)
        // client pixels, and the corner at most one.
        EXPECT_NEAR(got.width, c.want.width, 3);
        EXPECT_NEAR(got.height, c.want.height, 3);
        EXPECT_NEAR(got.left, c.want.left, 1);
        EXPECT_NEAR(got.top, c.want.top, 1);
        EXPECT_DOUBLE_EQ(got.scale_x, c.scale);
    }

    CaptureSnapshot empty;
    empty.position = {300, 200, 0, 0};
    const CaptureSnapshot* const none_or_empty[] = {nullptr, &empty};
    for (const CaptureSnapshot* shot : none_or_empty) {
        const ClientRegion none = client_region_of_capture(shot, labels);
        EXPECT_EQ(none.corner(), cv::Point(0, 0)) << "no capture: the reference at the origin";
        EXPECT_EQ(none.width, 1920);
        EXPECT_EQ(none.height, 1080);
    }
}

TEST(ClientRegion, CapturePixelsBecomeClientPixels) {
    CaptureSnapshot shot;
    shot.position = {200, 100, 1920, 1080};
    shot.scale_factor = shot.scale_y = 0.75;
    const ClientRegion wide = client_region_of_capture(&shot);
    EXPECT_EQ(wide.to_client({150, 300}), cv::Point(200, 400));
    EXPECT_EQ(wide.to_client({150, 300}) + wide.corner(), cv::Point(400, 500));
    shot.scale_factor = shot.scale_y = 1;
    EXPECT_EQ(client_region_of_capture(&shot).to_client({150, 300}), cv::Point(150, 300));
}

}  // namespace
}  // namespace kv
