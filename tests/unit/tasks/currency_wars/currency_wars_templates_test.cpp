// The item bar's templates tell the items apart: each item found at 0.9 where it lies, and no
// other item's template reaching 0.9 on it, on a bar-coloured canvas as the item bar shows them.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "utils/image_utils.h"

namespace kv {
namespace {

const std::vector<std::string> kItems = {"shoe",  "boots",      "propeller", "wrench", "stove", "token",
                                         "projector", "projector2", "firestorm", "chainsaw", "e1", "e2",
                                         "e3",    "e4",         "e5",        "e6",     "e7"};

cv::Mat item(const std::string& name) {
    const auto image = ImageUtils::read_image("./assets/images/share/aglaea/" + name + ".png");
    if (!image) ADD_FAILURE() << name << ".png missing: run build/tests/sim_cut_templates";
    return image ? *image : cv::Mat();
}

// The item alone on the bar's dark ground, with room around it.
cv::Mat on_bar(const cv::Mat& icon) {
    cv::Mat bar(icon.rows * 3, icon.cols * 3, CV_8UC3, cv::Scalar(42, 26, 21));
    icon.copyTo(bar(cv::Rect(icon.cols, icon.rows, icon.cols, icon.rows)));
    return bar;
}

TEST(CurrencyWarsTemplates, EveryItemMatchesOnlyItself) {
    std::vector<cv::Mat> icons;
    for (const auto& name : kItems) icons.push_back(item(name));
    for (const auto& icon : icons) ASSERT_FALSE(icon.empty());
    for (std::size_t shown = 0; shown < kItems.size(); ++shown) {
        const cv::Mat bar = on_bar(icons[shown]);
        for (std::size_t wanted = 0; wanted < kItems.size(); ++wanted) {
            const auto [score, at] = ImageUtils::scale_and_match_template(bar, icons[wanted], 0.9);
            if (shown == wanted) {
                EXPECT_GE(score, 0.9) << kItems[wanted];
                EXPECT_EQ(at, cv::Point(icons[shown].cols, icons[shown].rows)) << kItems[wanted];
            } else {
                EXPECT_LT(score, 0.9) << kItems[wanted] << " found on " << kItems[shown];
            }
        }
    }
}

}  // namespace
}  // namespace kv
