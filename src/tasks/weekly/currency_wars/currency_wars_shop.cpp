// The strategies' shop and selling: purchase costs, the trailblazer, the shop scan, the
// purchases of the aglaea and seele strategies and the sales by their keep-sets.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"
#include "tasks/weekly/currency_wars/currency_wars.h"

namespace kv {

using namespace currency_wars;

namespace {

const std::string kAglaea3 = "./assets/images/share/aglaea/aglaea3.png";
const std::string kSeele3 = "./assets/images/share/aglaea/seele3.png";
// The shop opens and closes with the same button: open_shop and close_shop both click here, so
// their calls must alternate, and a stray extra click would flip the state.
const cv::Rect kShopButton{1591, 958, 66, 46};
// Area of the one capture that serves a whole pass: rescan_if_stale reads its text, then shop_has
// and try_buy_character work on that result.
const cv::Rect kShopScan{344, 19, 1370, 526};

std::string shop_str(long long v) {
    return std::to_string(v);
}

}  // namespace

// ---- costs and the trailblazer ----

std::optional<std::string> CurrencyWars::get_remembrance_trailblazer_name() const {
    return trailblazer_name(ctx_.config.get_string("currencywars_remembrance_trailblazer_name", ""));
}

// Empty when the name has no known cost. The trailblazer's configured name goes along because that
// character is looked up under it.
std::optional<int> CurrencyWars::get_character_purchase_cost(const std::string& name) const {
    return character_purchase_cost(name, get_remembrance_trailblazer_name());
}

// An unknown cost counts as not affordable, so purchase stops before clicking such a character.
// Having exactly the price is enough: money 3 against cost 3 passes.
bool CurrencyWars::can_afford_character(int money, const std::string& name) const {
    const auto cost = get_character_purchase_cost(name);
    return cost && money >= *cost;
}

// With no known cost the money comes back unchanged. purchase calls this after
// can_afford_character has passed, so there the cost exists and the result is not negative.
int CurrencyWars::spend_character_purchase_cost(int money, const std::string& name) const {
    const auto cost = get_character_purchase_cost(name);
    return cost ? money - *cost : money;
}

// ---- OCR helpers ----

std::vector<std::string> CurrencyWars::_get_ocr_texts_in_crop(const cv::Rect& r) {
    // The capture and its OCR result stay in the facade after this returns. rescan_if_stale
    // ignores the returned list and relies on that state alone.
    ctx_.facade.take_screenshot(finds::region(r.x, r.y, r.width, r.height), std::nullopt, true);
    ctx_.facade.perform_ocr();
    std::vector<std::string> out;
    for (const auto& line : ctx_.facade.ocr_result()) out.push_back(line.text);
    return out;
}

// Returns the matching target, not the text it was found in. The order of texts decides first,
// then that of targets: for the text "xab" and targets "b", "a" with include set, the answer is
// "b".
std::optional<std::string> CurrencyWars::_find_text_in_texts(const std::vector<std::string>& texts,
                                                             const std::vector<std::string>& targets, bool include) {
    for (const auto& text : texts)
        for (const auto& target : targets)
            if (include ? text.find(target) != std::string::npos : text == target) return target;
    return std::nullopt;
}

// ---- the shop ----

void CurrencyWars::open_shop(int* money) {
    // Reads the money once the shop is open. From then on the callers keep their own count, which
    // purchase and refresh lower without reading the screen again.
    ctx_.logger.info(tr("打开商店购买角色"));
    click_region(kShopButton);
    sleep(2);
    *money = check_money();
    shop_scan_stale_ = true;
}

void CurrencyWars::close_shop(bool bought) {
    ctx_.logger.info(tr("关闭商店"));
    click_region(kShopButton);
    sleep(2);
    // The character status is read again after the shop is closed, and that step is skipped when
    // nothing was bought.
    if (bought) check_character_status();
}

// Lets several purchase attempts share one scan. open_shop, purchase and refresh set the flag
// because they change what the shop shows, and this is where it is cleared.
void CurrencyWars::rescan_if_stale() {
    if (!shop_scan_stale_) return;
    _get_ocr_texts_in_crop(kShopScan);
    shop_scan_stale_ = false;
}

// Matches against the capture already held, so rescan_if_stale has to run first in the same pass.
bool CurrencyWars::shop_has(const std::string& template_path, double threshold) {
    FindOptions o = finds::image(threshold);
    o.take_screenshot = false;
    return ctx_.facade.find_element(template_path, "image", o).found();
}

// True means the name was found in the last scan and clicked. The character is marked as tracked
// at once, and later purchases with only_untracked then skip it.
bool CurrencyWars::try_buy_character(const std::string& name, double wait_time) {
    const std::string n = trim(name);
    if (n.empty()) return false;
    // The card is clicked where the last scan read it: no new capture, no new OCR.
    FindOptions o = finds::text();
    o.take_screenshot = false;
    o.need_ocr = false;
    if (!ctx_.facade.click_element(n, "text", o)) return false;
    ctx_.logger.info(fill(tr("尝试购买{name}"), {{"name", n}}));
    mark_tracked_character(n);
    sleep(wait_time);
    return true;
}

// The cheap checks come first, so nothing is clicked for a tracked or unaffordable character.
// Money drops only after a click: 10 with a cost of 3 leaves 7, while all failing paths leave it
// as it was.
bool CurrencyWars::purchase(const std::string& name, int* money, bool only_untracked, double wait_time) {
    if (only_untracked && has_tracked_character(name)) return false;
    if (!can_afford_character(*money, name)) return false;
    if (!try_buy_character(name, wait_time)) return false;
    *money = spend_character_purchase_cost(*money, name);
    shop_scan_stale_ = true;
    return true;
}

// Lowers the local count by the refresh price of 2 without checking the balance, so the callers
// test their own minimum first.
void CurrencyWars::refresh(int* money) {
    ctx_.facade.press_key("d", 0.2);
    ctx_.logger.info(tr("刷新角色列表"));
    sleep(1);
    *money -= 2;
    shop_scan_stale_ = true;
}

// Buys at most one character per pass, in priority order, then starts over with a new scan. The
// loop ends when the team is complete or the money no longer allows a refresh. Purchases and
// refreshes both lower the money, which bounds the loop.
void CurrencyWars::buy_aglaea(bool only_aglaea) {
    const auto trailblazer = get_remembrance_trailblazer_name();
    int money = 0;
    bool bought = false;
    open_shop(&money);
    while (true) {
        rescan_if_stale();
        if (!has_aglaea_three_star && shop_has(kAglaea3)) {
            ctx_.logger.info(tr("检测到阿格莱雅三星"));
            has_aglaea_three_star = true;
            // The scan is still fresh, so the next pass reuses it. With the flag now set this
            // branch is skipped and the pass goes on to the other characters.
            continue;
        }
        // Copies are bought even though the character is already tracked, until three stars are
        // seen. The others below are bought only while untracked.
        bool got = !has_aglaea_three_star && purchase("阿格莱雅", &money, false, 5);
        if (!only_aglaea) {
            // Once got is true the remaining names are passed over, so a success ends the pass and
            // the next one reads the changed shop.
            for (const char* n : {"风堇", "缇宝", "藿藿", "星期日"})
                if (!got) got = purchase(n, &money, true);
            if (!got && trailblazer) got = purchase(*trailblazer, &money, true);
            for (const char* n : {"符玄", "银狼", "花火"})
                if (!got) got = purchase(n, &money, true);
        }
        if (got) {
            bought = true;
            continue;
        }
        // Three stars and these three tracked characters complete the core team. The flag it sets
        // also leads to buy_aglaea2 below.
        if (has_aglaea_three_star && has_tracked_character("风堇") && has_tracked_character("缇宝") &&
            has_tracked_character("藿藿")) {
            allow_buy_experience = true;
            break;
        }
        // While three stars are missing, money 3 still pays for a refresh and leaves 1. Afterwards
        // the minimum is 4, and with only_aglaea set there is no further refresh.
        if ((!has_aglaea_three_star && money >= 3) || (!only_aglaea && money >= 4)) {
            refresh(&money);
            continue;
        }
        break;
    }
    close_shop(bought);
    // buy_aglaea2 opens the shop itself with the same button, so it must follow close_shop.
    if (allow_buy_experience) buy_aglaea2();
}

void CurrencyWars::buy_aglaea2() {
    const auto trailblazer = get_remembrance_trailblazer_name();
    // The order is the buying priority; the trailblazer, if there is one, goes between these and
    // the last three.
    std::vector<std::string> wanted = {"瓦尔特", "昔涟", "星期日"};
    if (trailblazer) wanted.push_back(*trailblazer);
    for (const char* n : {"符玄", "银狼", "花火"}) wanted.push_back(n);
    const bool last_boss = current_stage == last_boss_stage(war_type());
    int money = 0;
    bool bought = false;
    open_shop(&money);
    while (true) {
        rescan_if_stale();
        bool got = false;
        for (const auto& n : wanted)
            if (!got) got = purchase(n, &money, true);
        if (got) {
            bought = true;
            continue;
        }
        // Below level 9 the visit takes what the shop already offers and does not pay for a
        // refresh, except at the last boss stage.
        if (current_level < 9 && !last_boss) break;
        // Refreshes go on only while one of these two is missing. Money 8 allows one refresh, and
        // the remaining 6 ends the loop if nothing is bought.
        if (money >= 7 && !(has_tracked_character("瓦尔特") && has_tracked_character("昔涟"))) {
            refresh(&money);
            continue;
        }
        break;
    }
    close_shop(bought);
}

void CurrencyWars::buy_seele() {
    // Fixed before the shop opens. Within the visit it changes only when three stars are detected,
    // not when a purchase first sets has_seele.
    int phase = seele_phase(has_seele, has_seele_three_star, current_level);
    ctx_.logger.info(fill(tr("希儿策略购买阶段: {phase}"), {{"phase", shop_str(phase)}}));
    const auto list = seele_shopping_list(get_remembrance_trailblazer_name());
    int money = 0;
    bool bought = false;
    open_shop(&money);
    while (true) {
        rescan_if_stale();
        if (!has_seele_three_star && shop_has(kSeele3)) {
            ctx_.logger.info(tr("检测到希儿三星"));
            has_seele_three_star = true;
            // Three stars end the hunt for copies, so the phase moves on: at level 8 to 5, which
            // does not refresh, at level 9 to 6, which may.
            phase = current_level < 9 ? 5 : 6;
            continue;
        }
        // Each copy bought restarts the pass with a new scan, so further copies come before the
        // rest of the list.
        if (!has_seele_three_star && purchase("希儿", &money, false, 5)) {
            bought = true;
            if (!has_seele) {
                has_seele = true;
                ctx_.logger.info(tr("成功获得希儿"));
            }
            continue;
        }
        // Everything wanted that this one scan offers.
        for (const auto& n : list)
            if (purchase(n, &money, true)) bought = true;
        // Phases other than 2, 4 and 6 leave this false and end after the current offer. In phase
        // 2, money 5 buys one refresh and leaves 3; phase 6 also needs a listed character that is
        // still untracked.
        bool again = false;
        if (phase == 2) again = money >= 5;
        else if (phase == 4) again = money >= 3;
        else if (phase == 6)
            again = money >= 7 &&
                    std::any_of(list.begin(), list.end(), [&](const auto& n) { return !has_tracked_character(n); });
        if (!again) break;
        refresh(&money);
    }
    close_shop(bought);
}

// ---- selling by the keep-sets ----

void CurrencyWars::sell_by_keep_set_from(Zone zone, const std::set<std::string>& keep, const std::string& log) {
    auto& list = list_of(zone);
    const auto& slots = slots_of(zone);
    // Walks the shorter of the two lists, so a character without a slot position is not touched.
    // Indexes stay valid during the sales because a sold entry is emptied, not erased.
    for (int i = 0; i < static_cast<int>(list.size()) && i < static_cast<int>(slots.size()); ++i) {
        if (!list[i].name || keep.count(*list[i].name)) continue;
        ctx_.logger.info(fill(log, {{"name", *list[i].name}}));
        // The entry is emptied only when the sale reports success; otherwise the character stays
        // recorded in its slot.
        if (_sell_single_character(i, &slots)) list[i] = {};
    }
}

void CurrencyWars::sell_characters_aglaea_strategy() {
    sell_by_keep_set_from(Zone::Prepare, keep_set(Strategy::Aglaea, get_remembrance_trailblazer_name()),
                          tr("准备席角色 {name} 不符合条件，尝试出售"));
}

// Sells from the front and back rows first, then from the preparation seats. The deployed names
// are collected in between, so a character just sold from a row does not make its copy on a seat
// count as a duplicate.
void CurrencyWars::sell_characters_seele_strategy() {
    const auto keep = keep_set(Strategy::Seele, get_remembrance_trailblazer_name());
    sell_by_keep_set_from(Zone::Forward, keep, tr("前台角色 {name} 不符合条件，尝试出售"));
    sell_by_keep_set_from(Zone::Backward, keep, tr("后台角色 {name} 不符合条件，尝试出售"));
    std::set<std::string> deployed;
    for (const auto* row : {&forward_characters, &backward_characters})
        for (const auto& c : *row)
            if (c.name) deployed.insert(*c.name);
    for (int i = 0; i < static_cast<int>(prepare_characters.size()); ++i) {
        const auto& c = prepare_characters[i];
        if (!c.name) continue;
        const std::string name = *c.name;
        // Three cases: a name outside the keep-set is sold, a kept name that is already deployed
        // is sold as a duplicate, and the rest stays. 希儿 is exempt from the duplicate rule, as
        // buy_seele keeps collecting copies until three stars.
        if (!keep.count(name)) {
            ctx_.logger.info(fill(tr("准备席角色 {name} 不符合条件，尝试出售"), {{"name", name}}));
        } else if (name != "希儿" && deployed.count(name)) {
            ctx_.logger.info(fill(tr("准备席角色 {name} 已在前/后台，出售重复"), {{"name", name}}));
        } else {
            continue;
        }
        if (_sell_single_character(i)) prepare_characters[i] = {};
    }
}

}  // namespace kv
