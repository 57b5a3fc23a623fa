/*
 * Runs three item tasks by image and text matches: synthesising a common material, synthesising
 * self-molding resin, and superimposing 3-star light cones in the bag. The two syntheses open a
 * category through `Chain`, whose steps throw `StepMissing` when their target is absent, so a
 * break anywhere ends in the one failure branch of the task. The light cone task works without
 * `Chain`: it sweeps the bag repeatedly, since a missing target there is normal and only means
 * moving on.
 */
#include "tasks/daily/synthesis.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "module/automation/game_facade.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/base.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"

namespace kv {

namespace {

// A step of a chain that did not find what it clicks.
struct StepMissing {};

// Click steps that must succeed: each either finds its target and pauses for the screen to follow,
// or throws `StepMissing`. That type is not a `std::exception`, so callers need a catch of its own
// for it.
class Chain {
public:
    explicit Chain(TaskContext& ctx) : ctx_(ctx) {}

    void click_image(const char* path, double threshold, int attempts, double pause, Crop crop = {}) {
        if (!ctx_.facade.click_element(path, "image", finds::image(threshold, attempts, crop))) throw StepMissing{};
        ctx_.clock.sleep(pause);
    }
    void click_text(const char* text, const Crop& crop, int attempts, double pause) {
        if (!ctx_.facade.click_element(text, "text", finds::text(crop, attempts))) throw StepMissing{};
        ctx_.clock.sleep(pause);
    }
    // Filter, category and confirm of the synthesiser.
    void open_category(const char* category) {
        ctx_.screen.change_to("material");
        ctx_.clock.sleep(2);
        click_image(Synthesis::FILTER, 0.9, 10, 2);
        click_text(category, finds::region(478, 350, 981, 399), 10, 2);
        click_image(Synthesis::CONFIRM, 0.9, 10, 2);
    }

private:
    TaskContext& ctx_;
};

std::string box_text(const Box& b) {
    return fmt::format("({}, {}, {}, {})", b.top_left.x, b.top_left.y, b.bottom_right.x, b.bottom_right.y);
}

}  // namespace

bool Synthesis::material(TaskContext& ctx) {
    if (!ctx.config.get_bool("daily_material_enable", true)) return false;
    try {
        ctx.logger.hr(tr("准备合成材料"), 2);
        Chain chain(ctx);
        chain.open_category("通用培养材料");
        // The click's result is not used; the picture of the selected state decides, and up to
        // four rounds are made for it. Once it is selected, a missing button throws and is not
        // retried.
        for (int i = 0; i < 4; ++i) {
            ctx.facade.click_element(NUCLEAR, "image", finds::image(0.85, 10));
            ctx.clock.sleep(2);
            if (!ctx.facade.find_element(NUCLEAR_SELECTED, "image", finds::image(0.85, 10))) continue;
            chain.click_image(SYNTHESIS_BUTTON, 0.9, 10, 2);
            chain.click_image(CONFIRM, 0.9, 10, 2);
            chain.click_image(CLOSE, 0.8, 10, 2);
            ctx.logger.info(tr("合成材料完成"));
            return true;
        }
        // Reached only when no round selected the material; throwing shares the failure message
        // with the missing steps.
        throw StepMissing{};
    } catch (const StepMissing&) {
        ctx.logger.error(tr("合成材料失败"));
    } catch (const std::exception& e) {
        ctx.logger.error(trf("合成材料失败: {error}", fmt::arg("error", e.what())));
    }
    return false;
}

bool Synthesis::self_molding_resin(TaskContext& ctx) {
    try {
        ctx.logger.hr(tr("准备合成自塑尘脂"), 2);
        Chain chain(ctx);
        chain.open_category("遗器培养材料");
        const Crop items = finds::region(75, 103, 421, 331);
        // Two pictures of the same item are tried, both only within the item list; one hit is
        // enough.
        if (!ctx.facade.click_element(RESIN, "image", finds::image(0.9, 1, items)) &&
            !ctx.facade.click_element(RESIN2, "image", finds::image(0.9, 1, items)))
            throw StepMissing{};
        ctx.clock.sleep(1);
        // Checks the name in the detail panel, so that a wrong picture match does not lead to
        // synthesising another item.
        if (!ctx.facade.find_element("自塑尘脂", "text", finds::text(finds::region(1088, 125, 193, 61))))
            throw StepMissing{};
        ctx.clock.sleep(1);
        // At the limit there is nothing to make; this counts as success and saves the timestamp
        // like a finished synthesis.
        if (ctx.facade.find_element("已达上限", "text", finds::text(finds::region(1087, 848, 200, 44)))) {
            ctx.logger.info(tr("自塑尘脂已达上限，无需合成"));
            ctx.config.save_timestamp("asset_self_molding_resin_timestamp");
            return true;
        }
        // Optional: without a plus button the synthesis goes on with the quantity already set.
        if (ctx.facade.click_element(PLUS, "image", finds::image(0.9, 1, finds::region(1520, 832, 86, 69))))
            ctx.clock.sleep(2);
        chain.click_image(SYNTHESIS_BUTTON, 0.9, 10, 2);
        chain.click_image(CONFIRM, 0.9, 10, 2);
        // Only located here and clicked after the notification, so that its screenshot still shows
        // the result.
        const FindResult close = ctx.facade.find_element(CLOSE, "image", finds::image(0.8, 10));
        if (!close.box) throw StepMissing{};
        Base::send_notification_with_screenshot(ctx, tr("自塑尘脂合成完成"), "all");
        ctx.clock.sleep(1);
        ctx.facade.click_element_with_pos(*close.box);
        ctx.clock.sleep(2);
        ctx.config.save_timestamp("asset_self_molding_resin_timestamp");
        ctx.logger.info(tr("自塑尘脂合成完成"));
        return true;
    } catch (const StepMissing&) {
        ctx.logger.error(tr("自塑尘脂合成失败"));
    } catch (const std::exception& e) {
        ctx.logger.error(trf("自塑尘脂合成失败: {error}", fmt::arg("error", e.what())));
    }
    return false;
}

bool Synthesis::lc3star_superimpose(TaskContext& ctx) {
    try {
        ctx.logger.hr(tr("准备3星光锥自动叠加"), 2);
        ctx.screen.change_to("bag_lc");
        ctx.logger.info(tr("点击排序按钮"));
        const FindResult filter = ctx.facade.find_element(FILTER, "image", finds::image(0.9));
        if (!filter.box) return false;
        ClickOptions right;
        right.offset = {150, 0};
        // The filter button serves as an anchor only: the click lands 150 pixels to its right, on
        // the sort button.
        ctx.facade.click_element_with_pos(*filter.box, right);
        ctx.clock.sleep(1);
        ctx.logger.info(tr("按稀有度排序"));
        if (!ctx.facade.click_element(RARITY, "image", finds::image(0.9))) return false;
        ctx.logger.info(tr("升序排序光锥"));
        // Clicked to turn descending into ascending, which brings low rarities to the front. Its
        // absence is no error, so the result is not used.
        ctx.facade.click_element(DESCEND, "image", finds::image(0.9));

        ctx.logger.hr(tr("开始叠加3星光锥"), 0);
        int misses = 0, sweeps = 0;
        const auto clicked = [&](const char* path) { return ctx.facade.click_element(path, "image", finds::image(0.9)); };
        // Ends after `MISSES_TO_STOP` sweeps in a row without a 3-star cone. Finding one resets
        // the count even if nothing gets superimposed, so the sweep limit is what bounds a cone
        // that is found again and again.
        while (misses < MISSES_TO_STOP) {
            if (sweeps == MAX_SWEEPS) {
                ctx.logger.warning(trf("3星光锥叠加已达到 {count} 轮上限，停止查找", fmt::arg("count", MAX_SWEEPS)));
                break;
            }
            ++sweeps;
            bool found = false, ended = false;
            // The stored capture still shows the bag when the badge before clicked nothing.
            bool unchanged = false;
            for (const char* id : {"four", "three", "two", "one"}) {
                if (ended) break;
                if (!unchanged) ctx.facade.take_screenshot();
                const std::string badge = std::string("./assets/images/share/lc/") + id + ".png";
                const std::vector<Box> matches = ctx.facade.find_image_with_multiple_targets(badge, 0.82);
                unchanged = matches.empty();
                std::optional<Box> target;
                for (const Box& match : matches) {
                    ctx.logger.info(tr("检测到光锥位置: ") + box_text(match));
                    ctx.facade.click_element_with_pos(match);
                    // The region to check starts 30 pixels below the badge at its left edge: a
                    // badge from (200, 300) to (240, 340) gives x 200 to 280 and y 370 to 430.
                    const Crop below = ctx.facade.calculate_crop_with_pos(
                        cv::Point(match.top_left.x, match.bottom_right.y + 30), cv::Size(80, 60));
                    // One capture of the region answers all three rarity marks.
                    FindOptions mark = finds::image(0.85, 1, below);
                    const bool r3 = ctx.facade.find_element(THREE_RARITY, "image", mark).found();
                    mark.take_screenshot = false;
                    const bool r4 = ctx.facade.find_element(FOUR_RARITY, "image", mark).found();
                    mark.threshold = 0.86;
                    const bool r5 = ctx.facade.find_element(FIVE_RARITY, "image", mark).found();
                    ctx.logger.info(trf("光锥详情检测结果: 3星:{r3}, 4星:{r4}, 5星:{r5}", fmt::arg("r3", r3 ? "True" : "False"),
                                        fmt::arg("r4", r4 ? "True" : "False"), fmt::arg("r5", r5 ? "True" : "False")));
                    // Tested before the 3-star mark, so a cone that matches both is skipped. One
                    // that matches no mark is passed over too.
                    if (r4 || r5) {
                        ctx.logger.info(tr("跳过4星、5星光锥"));
                        continue;
                    }
                    if (r3) {
                        target = match;
                        break;
                    }
                }
                if (!target) continue;
                found = true;
                ctx.logger.info(tr("找到3星光锥位置: ") + box_text(*target));
                ctx.facade.click_element_with_pos(*target);
                if (!clicked(DETAIL)) continue;
                ctx.clock.sleep(3);
                if (!clicked(SUPERIMPOSE)) continue;
                ctx.clock.sleep(2);
                if (clicked(AUTO_SUPERIMPOSE)) {
                    ctx.clock.sleep(2);
                    bool superimposed = false;
                    if (clicked(SUPERIMPOSE_CONFIRM)) {
                        ctx.clock.sleep(2);
                        superimposed = clicked(LC_CLOSE);
                    }
                    ctx.clock.sleep(2);
                    ctx.facade.press_key("esc", 3);
                    // Selects the cone again and scrolls on a little, so that the next sweep does
                    // not start at the same place.
                    if (!superimposed) {
                        ctx.logger.info(tr("没有进行叠加"));
                        ctx.facade.click_element_with_pos(*target);
                        ctx.facade.mouse_scroll(5, -1);
                    }
                    ctx.logger.info(tr("3星光锥叠加完成，继续查找"));
                    // Ends this sweep after the current badge; the bag may have changed, so the
                    // next sweep begins with a new capture.
                    ended = true;
                } else {
                    // No automatic superimposing was offered: goes back to the bag and scrolls
                    // past the cone. The sweep continues with the next badge on a new capture, as
                    // `unchanged` is false here.
                    ctx.clock.sleep(2);
                    ctx.facade.press_key("esc", 3);
                    ctx.facade.click_element_with_pos(*target);
                    ctx.facade.mouse_scroll(5, -1);
                }
            }
            if (found) {
                misses = 0;
            } else {
                // No badge gave a 3-star cone in this view, so a longer scroll brings up the next
                // part of the bag.
                ctx.facade.mouse_scroll(25, -1);
                ++misses;
            }
        }
    } catch (const std::exception& e) {
        ctx.logger.error(trf("3星光锥自动叠加失败: {error}", fmt::arg("error", e.what())));
    }
    return false;
}

}  // namespace kv
