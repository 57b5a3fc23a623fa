/*
 * Buys the enabled items of the ember exchange once per monthly refresh, steering the game by OCR
 * and image matches. `start` picks the due items from the config, then a `Shop` walks to the tab,
 * and for each item finds its name on the page, reads the card above it, opens the dialog, sets
 * the quantity and confirms. Items whose card is not accepted on the first pass get a second one
 * after a scroll to the bottom, and only there does a sold-out card count as done. An item's
 * timestamp is saved only when it was bought or accepted as sold out, so other items stay due. All
 * steps share the facade's latest capture and OCR result, which each new capture or OCR replaces.
 */
#include "tasks/daily/ember_exchange.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "module/automation/game_facade.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "module/ocr/ocr.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/base.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "utils/date.h"

namespace kv {

// The right-hand strip of the screen, x 1240 to 1920 over the full height. It keeps the search for
// the shop entry away from the same word elsewhere.
const Crop EmberExchange::MENU_TEXT_CROP = finds::region(1240, 0, 680, 1080);
const Crop EmberExchange::EMBER_TAB_CROP = finds::region(571, 110, 186, 42);
// A 10 by 10 spot around (960, 540), the middle of the reference screen, used only to park the
// pointer before scrolling.
const Crop EmberExchange::RETRY_SCROLL_CENTER_CROP = finds::region(955, 535, 10, 10);
const Crop EmberExchange::PLUS_BUTTON_CROP = finds::region(860, 500, 560, 240);
const Crop EmberExchange::CONFIRM_BUTTON_CROP = finds::region(987, 710, 362, 61);
const Crop EmberExchange::SUCCESS_POPUP_CROP = finds::region(700, 730, 540, 240);
// The second text is the start of the first, so a line whose end the OCR lost still matches.
const std::vector<std::string> EmberExchange::SUCCESS_TEXTS = {"点击空白处关闭", "点击空白处"};
// The two differ only in a look-alike last character, so either reading of the OCR marks a card as
// sold out.
const std::vector<std::string> EmberExchange::SOLD_OUT_TEXTS = {"已售馨", "已售罄"};
// The full-width colon and slash are alternatives, not members of a bracket class, because in
// UTF-8 they take several chars and a class of a char regex matches one char at a time. The `\s*`
// parts also match line breaks, which the joined attempt in `exchange_count` relies on.
const std::regex EmberExchange::EXCHANGE_COUNT_PATTERN(
    "可兑换(?::|：)?\\s*(\\d+)\\s*(?:/|／)\\s*(\\d+)");

// The last number is the total the card must show; `inspect` refuses a card with another total.
// The list is a function-local static, so the pointers to its items that `start` collects stay
// valid.
const std::vector<EmberExchangeItem>& EmberExchange::ITEMS() {
    static const std::vector<EmberExchangeItem> items = {
        {"星轨专票", "asset_ember_special_pass_enable", "asset_ember_special_pass_timestamp", 5},
        {"星轨通票", "asset_ember_regular_pass_enable", "asset_ember_regular_pass_timestamp", 5},
        {"命运的足迹", "asset_ember_tracks_of_destiny_enable", "asset_ember_tracks_of_destiny_timestamp", 2},
    };
    return items;
}

// Tries each line by itself first, then all lines joined, so a count split over two OCR lines is
// still read. "可兑换：3 / 5" gives (3, 5) at once; "可兑换" followed by "3/5" gives (3, 5) only through
// the joined text.
std::optional<std::pair<int, int>> EmberExchange::exchange_count(const std::vector<std::string>& lines) {
    const auto read = [](const std::string& text) -> std::optional<std::pair<int, int>> {
        std::smatch m;
        if (!std::regex_search(text, m, EXCHANGE_COUNT_PATTERN)) return std::nullopt;
        // Digits too long for an int make `stoi` throw; that counts as no reading and does not end
        // the run.
        try {
            return std::make_pair(std::stoi(m[1]), std::stoi(m[2]));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    for (std::string line : lines) {
        // Works on a copy of the line. Dropping these ASCII bytes cannot damage the Chinese text,
        // since every byte of a multi-byte UTF-8 character is 0x80 or above.
        std::erase_if(line, [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        if (const auto found = read(line)) return found;
    }
    std::string joined;
    // Uses the lines as read, blanks included; the line break between two of them is skipped by
    // the pattern's `\s*`.
    for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
    return read(joined);
}

namespace {

using Item = EmberExchangeItem;
using Purchase = EmberExchange::Purchase;

std::string quoted(const Item& item) { return std::string("「") + item.display_name + "」"; }

// The facade takes a crop target as an array in the order x, y, w, h, with the values the `Crop`
// already holds.
nlohmann::json crop_target(const Crop& c) { return nlohmann::json::array({c.x, c.y, c.w, c.h}); }

// The walk and purchases of one run.
class Shop {
public:
    explicit Shop(TaskContext& ctx) : ctx_(ctx) {}

    // Presses esc until the screen is recognised as "main" or "menu", with at most six looks. A
    // recognised screen other than these two is backed out of as well. Used both before the walk
    // and after the purchases.
    bool reach_known_screen() {
        for (int i = 0; i < 6; ++i) {
            if (ctx_.screen.get_current_screen(false, 1)) {
                const auto current = ctx_.screen.current_screen();
                if (current == "main" || current == "menu") return true;
            }
            ctx_.facade.press_key("esc");
            ctx_.clock.sleep(1.2);
        }
        ctx_.logger.warning(tr("未能回到可识别界面，无法继续执行余烬兑换"));
        return false;
    }

    // Polls until the text shows or `DIALOG_TIMEOUT` has passed. The look comes before the
    // deadline test, so there is at least one look, and one more after the last pause even if that
    // pause ran past the deadline.
    bool wait_for_text(const std::string& text, const Crop& crop = {}) {
        const double deadline = ctx_.clock.monotonic() + EmberExchange::DIALOG_TIMEOUT;
        while (true) {
            if (ctx_.facade.find_element(text, "text", finds::containing(crop))) return true;
            if (ctx_.clock.monotonic() >= deadline) return false;
            ctx_.clock.sleep(EmberExchange::POLL_PAUSE);
        }
    }

    // Goes from main or menu to the shop, the exchange shop and the ember tab. The results of the
    // clicks are not used; each step is judged by whether the text of the next page appears, so a
    // click that lands but opens nothing is noticed too.
    bool walk_to_ember_tab() {
        if (!reach_known_screen()) return false;
        if (ctx_.screen.current_screen() != "menu") {
            ctx_.screen.change_to("menu");
            ctx_.clock.sleep(1);
        }
        ctx_.facade.click_element("商店", "text", finds::containing(EmberExchange::MENU_TEXT_CROP, 8, 0.8));
        ctx_.clock.sleep(EmberExchange::ITEM_CLICK_PAUSE);
        if (!wait_for_text("兑换商店")) {
            ctx_.logger.error(tr("从手机菜单进入商店失败"));
            return false;
        }
        ctx_.facade.click_element("兑换商店", "text", finds::containing({}, 8, 0.8));
        ctx_.clock.sleep(EmberExchange::ITEM_CLICK_PAUSE);
        if (!wait_for_text("余烬兑换")) {
            ctx_.logger.error(tr("进入兑换商店失败"));
            return false;
        }
        // The tab's text reads the same whether it is selected or not, so its light background
        // colour decides. The colour is tested before each click, so a tab that is already open is
        // not clicked.
        bool selected = false;
        for (int i = 0; i < 5 && !selected; ++i) {
            selected = ctx_.facade.is_rgb_ratio_above_threshold(EmberExchange::EMBER_TAB_CROP,
                                                                nlohmann::json::array({224, 224, 225}), 0.7, 0.01);
            if (!selected) {
                ctx_.facade.click_element(crop_target(EmberExchange::EMBER_TAB_CROP), "crop");
                ctx_.clock.sleep(0.8);
            }
        }
        if (!selected) {
            ctx_.logger.error(tr("进入余烬兑换失败"));
            return false;
        }
        ctx_.clock.sleep(EmberExchange::ITEM_CLICK_PAUSE);
        return true;
    }

    // The pause gives the dialog time to close before the next item takes its capture.
    void close_dialog() {
        ctx_.facade.press_key("esc");
        ctx_.clock.sleep(EmberExchange::AFTER_CLOSE_PAUSE);
    }

    // What `inspect` accepts: either `remaining` above 0 with `sold_out` false, or 0 with
    // `sold_out` true. `inspect` leaves `name_box` empty and `find_card` fills it in.
    struct Card {
        Box name_box;
        int remaining = 0;
        bool sold_out = false;
    };

    // Reads the card above a name line; `rel` and `size` give the line and the capture.
    std::optional<Card> inspect(const Item& item, const Box& rel, const cv::Size& size, bool accept_sold_out) {
        // Pixels are divided by the capture size because a `Crop` holds fractions of the screen.
        const double cx = (rel.top_left.x + rel.bottom_right.x) / 2.0 / size.width;
        const double top = static_cast<double>(rel.top_left.y) / size.height;
        // The region ends at the middle of the name and at its top edge. On a 1920x1080 capture, a
        // name from x 400 to 500 with its top at 600 gives x 318 to 450 and y 396 to 600.
        Crop region{cx - EmberExchange::ITEM_INFO_WIDTH, top - EmberExchange::ITEM_INFO_HEIGHT,
                    EmberExchange::ITEM_INFO_WIDTH, EmberExchange::ITEM_INFO_HEIGHT};
        // Near the screen edge the region is shifted inwards and keeps its size: a name with its
        // top at 100 would start it at -104, so it starts at 0.
        region.x = std::clamp(region.x, 0.0, 1.0 - region.w);
        region.y = std::clamp(region.y, 0.0, 1.0 - region.h);
        // This replaces the full-page capture and its OCR result, so nothing from the page may be
        // read through the facade after this point.
        ctx_.facade.take_screenshot(region);
        ctx_.facade.perform_ocr();
        auto lines = ctx_.facade.ocr_result();
        // Takes the smallest y and x of all points of the box, so a tilted box or another point
        // order does not matter.
        const auto corner = [](const OcrLine& l) {
            float top = l.box[0].y, left = l.box[0].x;
            for (const auto& p : l.box) {
                top = std::min(top, p.y);
                left = std::min(left, p.x);
            }
            return std::make_pair(top, left);
        };
        // Top to bottom, then left to right: `exchange_count` joins the lines in this order, and
        // the label must come before its numbers.
        std::stable_sort(lines.begin(), lines.end(), [&](const OcrLine& a, const OcrLine& b) { return corner(a) < corner(b); });
        std::vector<std::string> texts;
        bool sold_out = false, bargain = false;
        for (const auto& l : lines) {
            texts.push_back(l.text);
            for (const auto& s : EmberExchange::SOLD_OUT_TEXTS) sold_out = sold_out || l.text.find(s) != std::string::npos;
            bargain = bargain || l.text.find("超值") != std::string::npos;
        }
        const std::string name = quoted(item);
        // The name can also stand under a card that is not the offer wanted, so a card with
        // neither the "超值" mark nor a sold-out text is refused.
        if (!bargain && !sold_out) {
            ctx_.logger.info(name + tr("上方区域未识别到“超值”，跳过"));
            return std::nullopt;
        }
        const auto count = EmberExchange::exchange_count(texts);
        // A sold-out card may show no count. It is accepted only when the caller allows it;
        // otherwise the result is empty and the item goes to the second pass.
        if (!count) {
            if (accept_sold_out && sold_out) {
                ctx_.logger.info(name + tr("未识别到可兑换数量，但识别到已售罄，视为本月已处理"));
                return Card{{}, 0, true};
            }
            std::string joined;
            for (const auto& t : texts) joined += (joined.empty() ? "" : "\n") + t;
            ctx_.logger.info(name + trf("上方区域未识别到可兑换数量，OCR结果：{lines}",
                                        fmt::arg("lines", joined.empty() ? tr("空") : joined)));
            return std::nullopt;
        }
        const auto [remaining, total] = *count;
        ctx_.logger.info(trf("检测到{name}可兑换：{remaining}/{total}", fmt::arg("name", name), fmt::arg("remaining", remaining),
                             fmt::arg("total", total)));
        // Guards against a misread count or another card with the same name: "3/5" is refused for
        // an item whose limit is 2.
        if (total != item.exchange_limit) {
            ctx_.logger.info(trf("{name}识别到的上限为 {total}，预期为 {limit}，跳过", fmt::arg("name", name),
                                 fmt::arg("total", total), fmt::arg("limit", item.exchange_limit)));
            return std::nullopt;
        }
        if (remaining == 0) {
            // A card marked sold out is this month's business done, whether or not it still shows its count.
            if (accept_sold_out && sold_out) {
                ctx_.logger.info(trf("{name}可兑换数量为 0，但识别到已售罄，视为本月已处理", fmt::arg("name", name)));
                return Card{{}, 0, true};
            }
            ctx_.logger.info(trf("{name}当前可兑换数量为 0，跳过", fmt::arg("name", name)));
            return std::nullopt;
        }
        return Card{{}, remaining, false};
    }

    // Looks at each line containing the item's name, in OCR order, and returns the first whose
    // card `inspect` accepts, with the place to click added.
    std::optional<Card> find_card(const Item& item, bool accept_sold_out) {
        const auto shot = ctx_.facade.take_screenshot();
        ctx_.facade.perform_ocr();
        struct Line {
            std::string text;
            double score;
            Box rel, abs;
        };
        // Texts and both positions are copied for all matches first, because `inspect` replaces
        // the capture and the OCR result this loop reads. `rel` serves to cut out the card, `abs`
        // to click.
        std::vector<Line> named;
        for (const auto& l : ctx_.facade.ocr_result())
            if (l.text.find(item.display_name) != std::string::npos)
                named.push_back({l.text, l.score, ctx_.facade.calculate_text_position(l.box, true),
                                 ctx_.facade.calculate_text_position(l.box, false)});
        for (const auto& line : named) {
            ctx_.logger.debug(trf("找到{name}文字：{text} 相似度：{score}", fmt::arg("name", quoted(item)),
                                  fmt::arg("text", line.text), fmt::arg("score", fmt::format("{:.2f}", line.score))));
            if (auto card = inspect(item, line.rel, shot->size(), accept_sold_out)) {
                card->name_box = line.abs;
                return card;
            }
        }
        ctx_.logger.warning(trf("未找到符合购买条件的{name}", fmt::arg("name", quoted(item))));
        return std::nullopt;
    }

    // Waits for the popup that proves the purchase, reports it and closes it. False means it did
    // not show within the timeout, and `purchase` then counts the item as failed.
    bool close_success_popup(const Item& item) {
        const double deadline = ctx_.clock.monotonic() + EmberExchange::DIALOG_TIMEOUT;
        while (true) {
            // The text search runs only when the picture was not found; either one yields the box
            // that is clicked later.
            FindResult found = ctx_.facade.find_element(EmberExchange::CLOSE_IMAGE, "image",
                                                        finds::image(0.8, 1, EmberExchange::SUCCESS_POPUP_CROP));
            if (!found.box)
                found = ctx_.facade.find_element(nlohmann::json(EmberExchange::SUCCESS_TEXTS), "text",
                                                 finds::containing(EmberExchange::SUCCESS_POPUP_CROP));
            if (found.box) {
                // Captured before the click, while the popup is still on screen, so that the
                // notification shows it.
                const cv::Mat picture = ctx_.facade.take_screenshot()->bgr_frame();
                Base::send_notification_with_screenshot(
                    ctx_, trf("余烬兑换购买成功：{name}", fmt::arg("name", item.display_name)), "all", picture);
                ctx_.clock.sleep(1.0);
                ctx_.facade.click_element_with_pos(*found.box);
                ctx_.clock.sleep(EmberExchange::AFTER_CLOSE_PAUSE);
                return true;
            }
            if (ctx_.clock.monotonic() >= deadline) return false;
            ctx_.clock.sleep(EmberExchange::POLL_PAUSE);
        }
    }

    // The confirm button, found as picture or as text, stands for the whole dialog. Without this
    // check the plus clicks could go to the shop page.
    bool dialog_shows() {
        const double deadline = ctx_.clock.monotonic() + EmberExchange::DIALOG_TIMEOUT;
        while (true) {
            if (ctx_.facade.find_element(EmberExchange::CONFIRM_IMAGE, "image",
                                         finds::image(0.88, 1, EmberExchange::CONFIRM_BUTTON_CROP)) ||
                ctx_.facade.find_element("确认", "text", finds::containing(EmberExchange::CONFIRM_BUTTON_CROP)))
                return true;
            if (ctx_.clock.monotonic() >= deadline) return false;
            ctx_.clock.sleep(EmberExchange::POLL_PAUSE);
        }
    }

    // Buys all that remains of one item. `accept_sold_out` is false on the pass before the scroll
    // and true after it: a card not found then gives `Retry` first and `Failed` the second time.
    // Once the name has been clicked, each failure closes the dialog, so the next item starts from
    // the list.
    Purchase purchase(const Item& item, bool accept_sold_out) {
        const std::string name = quoted(item);
        const auto card = find_card(item, accept_sold_out);
        if (!card) return accept_sold_out ? Purchase::Failed : Purchase::Retry;
        // Returns before any click; no dialog has been opened, so there is none to close.
        if (card->sold_out) {
            ctx_.logger.info(name + tr("已售罄，本月视为已处理"));
            return Purchase::SoldOut;
        }
        ctx_.logger.info(trf("尝试购买{name}", fmt::arg("name", name)));
        if (!ctx_.facade.click_element_with_pos(card->name_box)) {
            ctx_.logger.warning(trf("点击{name}失败", fmt::arg("name", name)));
            return Purchase::Failed;
        }
        ctx_.clock.sleep(EmberExchange::ITEM_CLICK_PAUSE);
        if (!dialog_shows()) {
            ctx_.logger.warning(trf("未进入{name}购买界面", fmt::arg("name", name)));
            close_dialog();
            return Purchase::Failed;
        }
        // The dialog starts at a quantity of one, so 5 remaining need 4 clicks on plus and 1
        // remaining needs none.
        if (card->remaining > 1) {
            const int clicks = card->remaining - 1;
            ctx_.logger.info(trf("{name}需要点击加号 {n} 次", fmt::arg("name", name), fmt::arg("n", clicks)));
            for (int i = 1; i <= clicks; ++i) {
                // A missed plus click gives up the purchase instead of buying fewer; a partial
                // purchase would be stamped as done for the month.
                if (!ctx_.facade.click_element(EmberExchange::PLUS_BUTTON_IMAGE, "image",
                                               finds::image(0.85, 6, EmberExchange::PLUS_BUTTON_CROP, 0.3))) {
                    ctx_.logger.warning(trf("{name}第 {i} 次点击加号失败", fmt::arg("name", name), fmt::arg("i", i)));
                    close_dialog();
                    return Purchase::Failed;
                }
                ctx_.clock.sleep(EmberExchange::QUANTITY_CLICK_PAUSE);
            }
        }
        ctx_.clock.sleep(EmberExchange::BEFORE_CONFIRM_PAUSE);
        // The text click is tried only when the picture click failed, so confirm is not pressed
        // twice.
        if (!ctx_.facade.click_element(EmberExchange::CONFIRM_IMAGE, "image",
                                       finds::image(0.88, 6, EmberExchange::CONFIRM_BUTTON_CROP, 0.8)) &&
            !ctx_.facade.click_element("确认", "text", finds::containing(EmberExchange::CONFIRM_BUTTON_CROP, 6, 0.8))) {
            ctx_.logger.warning(trf("未找到{name}购买界面的确认按钮", fmt::arg("name", name)));
            close_dialog();
            return Purchase::Failed;
        }
        ctx_.clock.sleep(EmberExchange::AFTER_CONFIRM_PAUSE);
        // Without the popup the purchase is not taken as made and no timestamp is saved; a later
        // run reads the card's count anew.
        if (!close_success_popup(item)) {
            ctx_.logger.warning(trf("未检测到{name}购买成功弹窗", fmt::arg("name", name)));
            close_dialog();
            return Purchase::Failed;
        }
        ctx_.logger.info(trf("{name}购买完成", fmt::arg("name", name)));
        return Purchase::Success;
    }

    // The pointer is moved over the list first, since the wheel acts on what lies under it. An
    // exception is turned into false, which makes `start` leave out the second pass.
    bool scroll_to_bottom() {
        try {
            ClickOptions move;
            move.action = "move";
            ctx_.facade.click_element(crop_target(EmberExchange::RETRY_SCROLL_CENTER_CROP), "crop", {}, move);
            ctx_.clock.sleep(EmberExchange::ACTION_PAUSE);
            ctx_.facade.mouse_scroll(EmberExchange::RETRY_SCROLL_COUNT, -1, false);
            ctx_.clock.sleep(EmberExchange::ITEM_CLICK_PAUSE);
            return true;
        } catch (const std::exception& e) {
            ctx_.logger.warning(trf("余烬兑换下滚补扫失败: {error}", fmt::arg("error", e.what())));
            return false;
        }
    }

    // From "menu" one more change leads to "main"; on "main" there is nothing to do. An error of
    // that change is only logged, so it does not alter the result of purchases already made.
    void back_to_main() {
        if (!reach_known_screen()) {
            ctx_.logger.warning(tr("余烬兑换结束后未能回到主界面，请检查当前游戏画面"));
            return;
        }
        if (ctx_.screen.current_screen() != "menu") return;
        try {
            ctx_.screen.change_to("main");
        } catch (const std::exception& e) {
            ctx_.logger.warning(trf("余烬兑换结束后返回主界面失败: {error}", fmt::arg("error", e.what())));
        }
    }

private:
    TaskContext& ctx_;
};

}  // namespace

// Sorts out the due items before touching the game, so a run with nothing enabled or nothing due
// returns without leaving the current screen.
bool EmberExchange::start(TaskContext& ctx) {
    int enabled = 0;
    std::vector<const Item*> due;
    const int hour = static_cast<int>(ctx.config.get_int("refresh_hour", 4));
    for (const Item& item : ITEMS()) {
        if (!ctx.config.get_bool(item.enable_key, false)) {
            ctx.logger.info(trf("每月自动购买{name}未开启", fmt::arg("name", quoted(item))));
            continue;
        }
        ++enabled;
        // A stamp that is not a number counts as 0, so a text or null in the config does not make
        // `get<double>` throw.
        const nlohmann::json stamp = ctx.config.get_value(item.timestamp_key, 0);
        const double timestamp = stamp.is_number() ? stamp.get<double>() : 0.0;
        if (Date::is_next_month_x_am(ctx.clock, timestamp, hour))
            due.push_back(&item);
        else
            ctx.logger.info(trf("{name}自动购买尚未刷新", fmt::arg("name", quoted(item))));
    }
    if (enabled == 0) {
        ctx.logger.info(tr("余烬兑换每月自动购买未开启"));
        return false;
    }
    if (due.empty()) {
        ctx.logger.info(tr("余烬兑换每月自动购买尚未刷新"));
        return true;
    }
    ctx.logger.hr(tr("准备进行余烬兑换每月购买"), 2);
    Shop shop(ctx);
    bool reached = false, any = false;
    try {
        reached = shop.walk_to_ember_tab();
        if (!reached) {
            ctx.logger.error(tr("进入余烬兑换失败"));
        } else {
            std::vector<const Item*> again;
            // Only items with `Retry` are queued for after the scroll. `Failed` ones were found
            // but went wrong in the dialog, and are left to a later run.
            for (const Item* item : due) {
                const Purchase result = shop.purchase(*item, false);
                if (result == Purchase::Retry) again.push_back(item);
                if (result == Purchase::Success || result == Purchase::SoldOut) {
                    // Saved right after each item, so an exception on a later item does not lose
                    // the record of this one.
                    ctx.config.save_timestamp(item->timestamp_key);
                    any = true;
                } else {
                    ctx.logger.warning(trf("{name}购买未完成，本次不记录时间", fmt::arg("name", quoted(*item))));
                }
            }
            if (!again.empty()) {
                std::string names;
                for (const Item* item : again) names += (names.empty() ? "" : "、") + std::string(item->display_name);
                ctx.logger.info(trf("检测到未命中商品：{names}，准备下滚后补扫", fmt::arg("names", names)));
                if (shop.scroll_to_bottom()) {
                    for (const Item* item : again) {
                        // With true, `purchase` cannot return `Retry`, so an item gets at most two
                        // tries in one run.
                        const Purchase result = shop.purchase(*item, true);
                        if (result == Purchase::Success || result == Purchase::SoldOut) {
                            ctx.config.save_timestamp(item->timestamp_key);
                            any = true;
                        } else {
                            ctx.logger.warning(
                                trf("{name}下滚补扫后仍未完成，本次不记录时间", fmt::arg("name", quoted(*item))));
                        }
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        ctx.logger.error(trf("余烬兑换每月自动购买失败: {error}", fmt::arg("error", e.what())));
    }
    // Outside the try block, so the way back is also taken after a failed walk or an exception.
    shop.back_to_main();
    // Both flags are set outside the try block's scope: an item bought before an exception still
    // makes the result true.
    return reached && any;
}

}  // namespace kv
