#include "tasks/weekly/currency_wars/currency_wars_choice_rules.h"

#include <algorithm>

namespace kv::currency_wars {

namespace {

bool has_text(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool any_contains(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return has_text(t, part); });
}

void add_once(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

}  // namespace

const std::vector<std::string>& seele_basic_item_order() {
    static const std::vector<std::string> order = {"轮滑鞋", "折叠小刀", "幸运星"};
    return order;
}

std::vector<std::string> aglaea_character_picks(const std::optional<std::string>& trailblazer) {
    std::vector<std::string> out = {"瓦尔特", "昔涟"};
    if (trailblazer) out.push_back(*trailblazer);
    for (const char* n : {"星期日", "符玄", "银狼", "花火", "风堇", "藿藿", "缇宝"}) out.push_back(n);
    return out;
}

std::vector<std::string> seele_supply_characters(const std::optional<std::string>& trailblazer,
                                                 const TrackedTest& tracked) {
    std::vector<std::string> all = {"瓦尔特"};
    if (trailblazer) all.push_back(*trailblazer);
    for (const char* n : {"刻律德菈", "符玄", "花火", "佩拉", "风堇", "缇宝"}) all.push_back(n);
    std::vector<std::string> out;
    for (const auto& n : all)
        if (!tracked(n)) add_once(out, n);
    return out;
}

std::vector<std::string> seele_character_picks(bool has_seele, bool has_seele_three_star,
                                               const std::optional<std::string>& trailblazer,
                                               const TrackedTest& tracked) {
    if (!(has_seele && has_seele_three_star)) return {"希儿"};
    return seele_supply_characters(trailblazer, tracked);
}

std::vector<std::string> seele_basic_items(const std::set<std::string>& missing, int firestorm_count,
                                           int chainsaw_count) {
    std::vector<std::string> out;
    for (const auto& n : seele_basic_item_order())
        if (missing.count(n)) out.push_back(n);
    if (firestorm_count < 2 || chainsaw_count < 1) add_once(out, "折叠小刀");
    if (firestorm_count < 2) add_once(out, "轮滑鞋");
    if (chainsaw_count < 1) add_once(out, "幸运星");
    return out;
}

std::vector<std::string> seele_advanced_items(int firestorm_count, int chainsaw_count) {
    std::vector<std::string> out;
    if (firestorm_count < 2) out.push_back("火力风暴潮");
    if (chainsaw_count < 1) out.push_back("高周波电锯");
    return out;
}

const std::vector<std::string>& investment_white_list(Strategy strategy) {
    static const std::vector<std::string> aglaea = {
        "昼之半神概念股", "能量概念股",   "火药味",     "过剩经费",     "红钻贵族",     "蓝钻贵族",
        "增发货币",       "成功经验",     "二手市场",   "昼之半神邀请", "量子同频邀请", "能量邀请",
        "特权阶级",       "公司军火更新", "超光速提拔", "自由市场",     "优势火力论",   "淘金客"};
    static const std::vector<std::string> seele = {"量子同频契约", "人才储备", "量子同频邀请", "贝洛伯格概念股",
                                                   "长线利好",     "增发货币", "经济过热",     "经济严重过热",
                                                   "钢铁美学",     "量子力学", "枪在手"};
    static const std::vector<std::string> none;
    switch (strategy) {
        case Strategy::Aglaea:
            return aglaea;
        case Strategy::Seele:
            return seele;
        default:
            return none;
    }
}

const std::vector<std::string>& investment_black_list() {
    static const std::vector<std::string> list = {"深井角斗场", "佩佩客串",     "钻石商人", "现金为王", "降本增效",
                                                  "大裁员",     "人力重组",     "全员晋升", "节省工位", "奋斗协议",
                                                  "专家研讨会", "快请专家",     "英雄登场", "命运礼物", "独家代言",
                                                  "全都要",     "广聚天下英才", "阿哈大悦", "好运来"};
    return list;
}

std::optional<std::string> first_listed_entry(const std::vector<std::string>& texts,
                                              const std::vector<std::string>& list) {
    for (const auto& text : texts)
        for (const auto& entry : list)
            if (has_text(text, entry)) return entry;
    return std::nullopt;
}

SpecialUnits special_units_of(const std::vector<std::string>& texts) {
    SpecialUnits out;
    if (any_contains(texts, "姵姵") || any_contains(texts, "佩佩") || any_contains(texts, "叽米")) out.peipei = 1;
    if (any_contains(texts, "财富宝钻")) out.diamond = any_contains(texts, "多元化团队") ? 2 : 1;
    return out;
}

const BossTags& boss_tags(Strategy strategy) {
    static const BossTags aglaea = {
        {"沉重脚步", "能量逃逸", "忍无可忍", "同步行动", "决战在即", "战个痛快", "正当防卫", "免死金牌", "榜样激励",
         "永久创伤", "变宝为废", "额外打击"},
        {"雷之熄火", "一鼓作气", "应激反应", "灼热轰炸", "忽快忽慢", "成长的烦恼", "极速制冷", "坠入陷阱"},
        "阿格莱雅"};
    static const BossTags seele = {{"极速制冷", "量子熄火", "免死金牌", "忽快忽慢", "坠入陷阱", "沉重脚步", "忍无可忍",
                                    "同步行动", "正当防卫", "榜样激励", "永久创伤", "变宝为废", "额外打击"},
                                   {"一鼓作气", "应激反应", "决战在即", "战个痛快"},
                                   "希儿"};
    return strategy == Strategy::Seele ? seele : aglaea;
}

std::optional<BossTagHit> restarting_boss_tag(Strategy strategy, const std::vector<std::string>& lines) {
    const BossTags& tags = boss_tags(strategy);
    auto listed = [](const std::vector<std::string>& list, const std::string& line) {
        return std::find(list.begin(), list.end(), line) != list.end();
    };
    int second_kind = 0;
    for (const auto& line : lines) {
        if (listed(tags.at_once, line)) return BossTagHit{line, false};
        if (listed(tags.twice, line) && ++second_kind >= 2) return BossTagHit{line, true};
    }
    return std::nullopt;
}

std::optional<std::string> parse_weekly_score(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos || text.find('/', slash + 1) != std::string::npos) return std::nullopt;
    const std::string got = text.substr(0, slash);
    const std::string total = text.substr(slash + 1);
    if (!all_digits(got) || !all_digits(total) || total != FULL_WEEKLY_SCORE) return std::nullopt;
    return got;
}

}  // namespace kv::currency_wars
