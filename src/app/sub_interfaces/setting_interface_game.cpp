// The settings page's game tabs: stamina, daily routine, currency wars, divergent universe, the
// overworld-farming tool and the three challenge modes. Display texts are translated; stored
// values never are.
#include <QStringList>

#include <nlohmann/json.hpp>

#include "app/card/card_config.h"
#include "app/card/combo_box_setting_card.h"
#include "app/card/dialog_setting_card.h"
#include "app/card/expandable_setting_card.h"
#include "app/card/instance_setting_card.h"
#include "app/card/push_setting_card.h"
#include "app/card/range_setting_card.h"
#include "app/card/switch_combo_setting_card.h"
#include "app/card/switch_setting_card.h"
#include "app/card/team_setting_card.h"
#include "app/components/station_priority_setting_card.h"
#include "app/sub_interfaces/setting_interface.h"
#include "fluent/icon.h"
#include "fluent/setting_card_group.h"
#include "module/localization/localization.h"

namespace kv {

namespace {

using fluent::FluentIcon;
using nlohmann::json;

// Gives the card constructors below one spelling for their icon argument: whatever fluent::icon
// returns for the enum value leaves here as a QIcon.
QIcon game_icon(FluentIcon i) {
    return fluent::icon(i);
}

// "不配置" / "启用" / "停用" of the overworld tool's purchase switches.
ComboEntries purchase_entries() {
    // Three states rather than two, so these keys use a combo box and not a switch. The stored
    // values have mixed types: the first entry stores a text, the other two store JSON booleans,
    // and code that reads the key has to accept both. The first label is translated while its
    // stored text stays Chinese, so changing the UI language does not change what the file holds.
    return {{qs(kv::tr("不配置")), "不配置"}, {qs(kv::tr("启用")), true}, {qs(kv::tr("停用")), false}};
}

// Shared by universe_operation_mode and fight_operation_mode, so a value added or renamed here
// changes what both keys can hold.
ComboEntries operation_mode_entries() {
    return {{qs(kv::tr("集成")), "exe"}, {qs(kv::tr("源码")), "source"}};
}

// Shared by weekly_divergent_type and divergent_type. The two cards offer the same choices but
// write separate keys, so picking "cycle" in one leaves the other as it was.
ComboEntries divergent_type_entries() {
    return {{qs(kv::tr("常规演算")), "normal"}, {qs(kv::tr("周期演算")), "cycle"}};
}

}  // namespace

// Sets up six empty tabs and leaves their content for later. scrollWidget is handed to each group
// as its parent, so it has to exist before this runs. Until a group's builder has run, the card
// fields that builder fills, such as currencywarsPresetCard or universeEnableCard, are still
// nullptr; code that needs one must have the tab's cards built first.
void SettingInterface::initGameCards() {
    // The groups now, empty; the cards of each when its tab is first shown.
    PowerGroup = new fluent::SettingCardGroup(qs(kv::tr("体力设置")), scrollWidget);
    DailyGroup = new fluent::SettingCardGroup(qs(kv::tr("日常设置")), scrollWidget);
    CurrencywarsGroup = new fluent::SettingCardGroup(qs(kv::tr("货币")), scrollWidget);
    UniverseGroup = new fluent::SettingCardGroup(qs(kv::tr("差分宇宙")), scrollWidget);
    FightGroup = new fluent::SettingCardGroup(qs(kv::tr("锄地")), scrollWidget);
    ImmortalGameGroup = new fluent::SettingCardGroup(qs(kv::tr("逐光捡金")), scrollWidget);
    // The group pointer is the hash key and the member function pointer is what to run for it. A
    // builder is meant to run once per group: a second run would add a second set of cards to the
    // tab and make keep() point each key at the newer card. A new tab needs both a group above and
    // an entry here, or its cards are never built.
    pendingCards_.insert(PowerGroup, &SettingInterface::buildPowerCards);
    pendingCards_.insert(DailyGroup, &SettingInterface::buildDailyCards);
    pendingCards_.insert(CurrencywarsGroup, &SettingInterface::buildCurrencywarsCards);
    pendingCards_.insert(UniverseGroup, &SettingInterface::buildUniverseCards);
    pendingCards_.insert(FightGroup, &SettingInterface::buildFightCards);
    pendingCards_.insert(ImmortalGameGroup, &SettingInterface::buildImmortalGameCards);
}

// The pattern of all the builders: create a card, register it through keep(), nest child cards in
// expandable ones, then hand the top-level cards to the group. A key usually appears twice, once
// for keep() and once for the card's constructor. The two must agree, because the first decides
// what card(key) finds and the second names the setting the card works on. Texts are translated at
// the moment the builder runs.
void SettingInterface::buildPowerCards() {
    // ---- 体力 ----
    auto* powerEnable =
        keep("power_enable",
             new SwitchSettingCard1(
                 game_icon(FluentIcon::Play), qs(kv::tr("启用清体力")),
                 qs(kv::tr("仅影响完整运行和“日常”中的历战余响与清体力，不影响单独执行“清体力”任务")), "power_enable"));
    // Uses the caption for "configure" on its button where the neighbouring push cards say
    // "modify"; power_plan is both its key and its lookup name.
    auto* powerPlan = keep("power_plan", new PushSettingCardPowerPlan(qs(kv::tr("配置")), game_icon(FluentIcon::Edit),
                                                                      qs(kv::tr("体力计划")), "power_plan"));
    // These are labels, already translated when they reach the card, so in another UI language
    // they differ from the values in the file. Do not compare them with stored types.
    const QStringList instanceTypes{qs(kv::tr("拟造花萼（金）")), qs(kv::tr("拟造花萼（赤）")), qs(kv::tr("凝滞虚影")),
                                    qs(kv::tr("侵蚀隧洞")), qs(kv::tr("饰品提取"))};
    // Shown translated; the card stores the raw Chinese type.
    auto* instanceType = keep("instance_type", new ExpandableComboBoxSettingCardInstanceType(
                                                   "instance_type", game_icon(FluentIcon::Info), qs(kv::tr("副本类型")),
                                                   QString(), instanceTypes));
    // The children appear in the order of this list. The team card is given no key by its
    // constructor call, so "instance_team_enable" here is just the name it is registered under;
    // renaming it changes the lookup and not what the card edits. The other children get their key
    // as a constructor argument as well.
    instanceType->addSettingCards({
        keep("instance_team_enable",
             new InstanceTeamSettingCard(game_icon(FluentIcon::Edit), qs(kv::tr("自动切换队伍")), QString())),
        keep("tp_before_instance",
             new SwitchSettingCard1(game_icon(FluentIcon::Sync), qs(kv::tr("清体力前传送至任意锚点")), QString(),
                                    "tp_before_instance")),
        keep("use_reserved_trailblaze_power",
             new SwitchSettingCard1(
                 game_icon(FluentIcon::CheckBox), qs(kv::tr("使用后备开拓力")),
                 qs(kv::tr("单次上限300点，全部使用需要将“任务完成后”选项修改为“循环”，然后点击“完整运行”")),
                 "use_reserved_trailblaze_power")),
        keep("use_fuel", new SwitchSettingCard1(
                             game_icon(FluentIcon::CheckBox), qs(kv::tr("使用燃料")),
                             qs(kv::tr("单次上限5个，全部使用需要将“任务完成后”选项修改为“循环”，然后点击“完整运行”")),
                             "use_fuel")),
        keep("break_down_level_four_relicset",
             new SwitchSettingCard1(game_icon(FluentIcon::Delete),
                                    qs(kv::tr("自动分解四星遗器（建议在游戏内配置结算遗器时自动分解）")),
                                    qs(kv::tr("侵蚀隧洞、饰品提取、历战余响和模拟宇宙完成后自动分解四星及以下遗器")),
                                    "break_down_level_four_relicset")),
        keep("merge_immersifier",
             new SwitchSettingCardImmersifier(game_icon(FluentIcon::AddTo),
                                              qs(kv::tr("体力优先合成沉浸器（建议直接通过饰品提取获取位面饰品）")),
                                              qs(kv::tr("达到指定上限后停止")), "merge_immersifier")),
        keep("instance_names_challenge_count",
             new PushSettingCardInstanceChallengeCount(qs(kv::tr("修改")), game_icon(FluentIcon::Edit),
                                                       qs(kv::tr("副本最大连续挑战次数（通常不建议修改保持默认即可）")),
                                                       "instance_names_challenge_count")),
    });
    // Stays at the top level of the tab, next to the instance type card, and is not one of that
    // card's children.
    auto* instanceNames =
        keep("instance_names", new PushSettingCardInstance(qs(kv::tr("修改")), game_icon(FluentIcon::Pen),
                                                           qs(kv::tr("副本名称")), "instance_names"));
    // The expandable switch takes its key as the first argument, whereas SwitchSettingCard1 takes
    // it last. Keep that in mind when turning one kind into the other, since keys and texts can
    // both be strings.
    auto* borrow = keep("borrow_enable", new ExpandableSwitchSettingCard("borrow_enable", game_icon(FluentIcon::Share),
                                                                         qs(kv::tr("启用使用支援角色"))));
    // The scroll count is limited to 1 through 10, so zero cannot be chosen and at least one
    // scroll is always configured through this card.
    borrow->addSettingCards({
        keep("borrow_character_enable",
             new SwitchSettingCard1(game_icon(FluentIcon::Heart), qs(kv::tr("强制使用支援角色")),
                                    qs(kv::tr("无论何时都要使用支援角色，即使日常实训中的要求已经完成")),
                                    "borrow_character_enable")),
        keep("borrow_friends", new PushSettingCardFriends(qs(kv::tr("修改")), game_icon(FluentIcon::Edit),
                                                          qs(kv::tr("支援列表")), "borrow_friends")),
        keep("borrow_scroll_times",
             new RangeSettingCard1("borrow_scroll_times", {1, 10}, game_icon(FluentIcon::Refresh),
                                   qs(kv::tr("滚动查找次数")), QString())),
    });
    // The description given here promises a fallback: when no build target can be obtained, the
    // instances configured by the other cards of this tab are used. Those settings therefore still
    // matter while this switch is on.
    auto* buildTarget =
        keep("build_target_enable",
             new ExpandableSwitchSettingCard(
                 "build_target_enable", game_icon(FluentIcon::Accept), qs(kv::tr("启用培养目标")),
                 qs(kv::tr("根据培养目标刷取行迹与遗器副本，如果无法获取培养目标则回退到默认的副本设置"))));
    // The scheme stores "instance" or "drop". The weekly count runs from 0 to 7 and, by its
    // description, splits the runs once the target has enough resources: with 2, two runs go to
    // ornament extraction and the remaining ones to the erosion tunnels; with 0, all go to the
    // tunnels.
    buildTarget->addSettingCards({
        keep("build_target_scheme",
             new ComboBoxSettingCard2("build_target_scheme", game_icon(FluentIcon::Info), qs(kv::tr("识别方案")),
                                      qs(kv::tr("副本名称识别会进入挑战页读取副本信息；掉落物识别根据列表中的掉落物匹配"
                                                "副本，异常时可尝试切换方案")),
                                      {{qs(kv::tr("副本名称识别")), "instance"}, {qs(kv::tr("掉落物识别")), "drop"}})),
        keep("build_target_ornament_weekly_count",
             new RangeSettingCard1("build_target_ornament_weekly_count", {0, 7}, game_icon(FluentIcon::Refresh),
                                   qs(kv::tr("每周饰品提取次数")),
                                   qs(kv::tr("目标有足够资源后，执行饰品提取的次数，其余时间执行侵蚀隧洞")))),
        keep("build_target_use_user_instance_when_only_erosion_and_ornament",
             new SwitchSettingCard1(
                 game_icon(FluentIcon::CheckBox), qs(kv::tr("仅识别到侵蚀隧洞/饰品提取时使用自定义副本")),
                 qs(kv::tr("开启后，当培养目标仅包含侵蚀隧洞和饰品提取时，清体力将改用你在体力设置中配置的副本")),
                 "build_target_use_user_instance_when_only_erosion_and_ornament")),
    });
    // Uses its own card class instead of the plain expandable switch, because the description also
    // offers a choice of the weekday from which the runs start, and no child card below covers
    // that.
    auto* echo = keep("echo_of_war_enable",
                      new ExpandableSwitchSettingCardEchoofwar(
                          "echo_of_war_enable", game_icon(FluentIcon::Sync), qs(kv::tr("启用历战余响")),
                          qs(kv::tr("每周体力优先完成三次「历战余响」，支持配置从周几后开始执行，仅限完整运行生效"))));
    // The time of the last completion is an ordinary editable setting with its own key, so it is
    // registered separately and can be found by card("echo_of_war_timestamp").
    echo->addSettingCards(
        {keep("echo_of_war_timestamp",
              new PushSettingCardDate(qs(kv::tr("修改")), game_icon(FluentIcon::Edit),
                                      qs(kv::tr("上次完成历战余响的时间")), "echo_of_war_timestamp"))});
    // This list fixes the order on the tab, which differs from nothing but itself: the order of
    // creation above has no effect. Child cards are left out because they were already given to
    // their expandable card; listing one here as well would place the same widget twice.
    PowerGroup->addSettingCards({powerEnable, powerPlan, instanceType, instanceNames, borrow, buildTarget, echo});
}

// Builds four expandable cards. The reward and asset children come partly from tables, so adding a
// similar entry means adding a row and not another block. The first card works on two keys, and
// its time key, last_run_timestamp, does not share the daily_ prefix of the switch key, so it
// cannot be derived from it.
void SettingInterface::buildDailyCards() {
    // ---- 日常 ----
    auto* daily = keep("daily_enable", new ExpandableTimestampSwitchSettingCard(
                                           "daily_enable", "last_run_timestamp", game_icon(FluentIcon::Play),
                                           qs(kv::tr("启用每日实训")), qs(kv::tr("上次检测到完成日常的时间"))));
    // The team card belongs with the switch before it: the switch's description asks for a team to
    // be configured before it is turned on. Nothing here enforces that order.
    daily->addSettingCards({
        keep("daily_material_enable",
             new SwitchSettingCard1(game_icon(FluentIcon::AddTo), qs(kv::tr("通过 “合成材料” 完成任务")),
                                    qs(kv::tr("请确保背包中有足够的 “熄灭原核” 用于合成 “微光原核” ")),
                                    "daily_material_enable")),
        keep("daily_memory_one_enable",
             new SwitchSettingCard1(game_icon(FluentIcon::CheckBox), qs(kv::tr("通过 “回忆一” 完成任务")),
                                    qs(kv::tr("请解锁混沌回忆并配置了队伍后再打开该选项")), "daily_memory_one_enable")),
        keep("daily_memory_one_team", new PushSettingCardTeam(qs(kv::tr("修改")), game_icon(FluentIcon::Edit),
                                                              qs(kv::tr("回忆一队伍")), "daily_memory_one_team")),
    });
    // One master switch with a child switch per activity. Each child has its own key, so the
    // individual choices are stored separately from the master switch.
    auto* activity = keep(
        "activity_enable",
        new ExpandableSwitchSettingCard("activity_enable", game_icon(FluentIcon::Home), qs(kv::tr("启用活动检测"))));
    // The garden card has its own class while the two other double-reward activities use the plain
    // switch, so a change to SwitchSettingCard1 does not necessarily reach all three.
    activity->addSettingCards({
        keep("activity_dailycheckin_enable",
             new SwitchSettingCard1(game_icon(FluentIcon::Accept), qs(kv::tr("每日签到")),
                                    qs(kv::tr("自动领取「星轨专票」或「星琼」，包含巡星之礼、巡光之礼和庆典祝礼活动")),
                                    "activity_dailycheckin_enable")),
        keep("activity_gardenofplenty_enable",
             new SwitchSettingCardGardenofplenty(game_icon(FluentIcon::Heart), qs(kv::tr("花藏繁生")),
                                                 qs(kv::tr("存在双倍次数时体力优先「拟造花萼」")),
                                                 "activity_gardenofplenty_enable")),
        keep("activity_realmofthestrange_enable",
             new SwitchSettingCard1(game_icon(FluentIcon::Heart), qs(kv::tr("异器盈界")),
                                    qs(kv::tr("存在双倍次数时体力优先「侵蚀隧洞」")),
                                    "activity_realmofthestrange_enable")),
        keep("activity_planarfissure_enable",
             new SwitchSettingCard1(game_icon(FluentIcon::Heart), qs(kv::tr("位面分裂")),
                                    qs(kv::tr("存在双倍次数时体力优先「饰品提取」")), "activity_planarfissure_enable")),
        keep("activity_journey_highlights_notification_enable",
             new SwitchSettingCard1(game_icon(FluentIcon::Camera), qs(kv::tr("活动热点通知")),
                                    qs(kv::tr("每次运行时发送带有活动热点截图的通知")),
                                    "activity_journey_highlights_notification_enable")),
    });
    auto* reward = keep(
        "reward_enable",
        new ExpandableSwitchSettingCard("reward_enable", game_icon(FluentIcon::Download), qs(kv::tr("启用奖励领取"))));
    // Filled by the loop and handed over in one call afterwards, so the children end up in the
    // order of the table rows.
    QList<QWidget*> rewardCards;
    // Each row pairs a configuration key with an untranslated title. tr_noop marks the literal for
    // translation and leaves it as it is; the translation itself happens in the loop, in the
    // language current at that time. Calling kv::tr on a bare variable without this marking would
    // hide the text from a tool that collects literals.
    const std::pair<const char*, const char*> rewards[] = {
        {"reward_dispatch_enable", tr_noop("委托")},    {"reward_mail_enable", tr_noop("邮件")},
        {"reward_assist_enable", tr_noop("支援")},      {"reward_quest_enable", tr_noop("每日实训")},
        {"reward_srpass_enable", tr_noop("无名勋礼")},  {"reward_redemption_code_enable", tr_noop("兑换码")},
        {"reward_achievement_enable", tr_noop("成就")}, {"reward_message_enable", tr_noop("短信")},
    };
    // The key from the row serves both as lookup name and as the card's setting, so the two cannot
    // drift apart. The row {"reward_mail_enable", "邮件"} gives a switch titled with the translation
    // of 邮件 that card("reward_mail_enable") finds.
    for (const auto& [key, title] : rewards)
        rewardCards << keep(key,
                            new SwitchSettingCard1(game_icon(FluentIcon::Download), qs(kv::tr(title)), QString(), key));
    reward->addSettingCards(rewardCards);
    // Its children are gathered in three steps below: one monthly synthesis card, three monthly
    // purchase cards from a table, and one plain switch.
    auto* asset = keep("asset_manager_enable",
                       new ExpandableSwitchSettingCard("asset_manager_enable", game_icon(FluentIcon::SaveCopy),
                                                       qs(kv::tr("启用资产管理"))));
    QList<QWidget*> assetCards;
    // This card edits two keys, the switch and the time of the last success, but is registered
    // under the switch key alone. Looking up "asset_self_molding_resin_timestamp" therefore finds
    // no card.
    assetCards << keep(
        "asset_self_molding_resin_enable",
        new TimestampSwitchSettingCard(game_icon(FluentIcon::AddTo), qs(kv::tr("启用「每月自动合成自塑尘脂」")),
                                       qs(kv::tr("每月自动尝试合成 2 个自塑尘脂，成功后记录时间，并在每月 1 号刷新")),
                                       "asset_self_molding_resin_enable", "asset_self_molding_resin_timestamp",
                                       qs(kv::tr("上次完成自塑尘脂合成的时间"))));
    // The first column is a key prefix and not a whole key: the loop appends _enable and
    // _timestamp to it. The second is the item name, marked for translation and translated in the
    // loop.
    const std::pair<const char*, const char*> passes[] = {
        {"asset_ember_special_pass", tr_noop("星轨专票")},
        {"asset_ember_regular_pass", tr_noop("星轨通票")},
        {"asset_ember_tracks_of_destiny", tr_noop("命运的足迹")},
    };
    // Gives one card per row. The three texts of each card are shared templates with a {} for the
    // item name, so a new item needs a row here and a translation of its name, not new sentences.
    for (const auto& [prefix, item] : passes) {
        const QString name = qs(kv::tr(item));
        // The template is translated first and the translated name put in afterwards, so
        // translations are looked up with the {} still in place and must keep it. With 星轨专票 in
        // Chinese, 启用「每月自动购买{}」 becomes 启用「每月自动购买星轨专票」. The text is taken by value because
        // QString::replace changes the string it is called on. The lambda refers to this
        // iteration's name and must not outlive it.
        auto fill = [&name](QString text) { return text.replace(QStringLiteral("{}"), name); };
        // For the first row this gives "asset_ember_special_pass_enable", and the matching time
        // key built below is "asset_ember_special_pass_timestamp". The prefixes are plain ASCII,
        // so fromLatin1 converts them without loss.
        const QString key = QString::fromLatin1(prefix) + QStringLiteral("_enable");
        assetCards << keep(
            key,
            new TimestampSwitchSettingCard(
                game_icon(FluentIcon::Download), fill(qs(kv::tr("启用「每月自动购买{}」"))),
                fill(qs(kv::tr("每月自动尝试在余烬兑换中购买「{}」，点击最大值并确认后记录时间，并在每月 1 号刷新"))),
                key, QString::fromLatin1(prefix) + QStringLiteral("_timestamp"),
                fill(qs(kv::tr("上次完成{}购买的时间")))));
    }
    // A plain switch with no time key, unlike the monthly cards before it, since its description
    // names no monthly limit to keep track of.
    assetCards << keep(
        "asset_lc3_star_superimpose_enable",
        new SwitchSettingCard1(game_icon(FluentIcon::AddTo), qs(kv::tr("启用「3星光锥自动叠加」")),
                               qs(kv::tr("自动将3星光锥进行叠加以节省背包空间")), "asset_lc3_star_superimpose_enable"));
    asset->addSettingCards(assetCards);
    DailyGroup->addSettingCards({daily, activity, reward, asset});
}

// Five of the cards go into fields and not just local variables, because code outside this builder
// works with them, such as the presets. They are assigned the first time the tab's cards are
// built.
void SettingInterface::buildCurrencywarsCards() {
    // ---- 货币战争 ----
    auto* cwEnable =
        keep("currencywars_enable",
             new TimestampSwitchSettingCard(game_icon(FluentIcon::Play), qs(kv::tr("启用「货币战争」积分奖励")),
                                            QString(), "currencywars_enable", "currencywars_timestamp",
                                            qs(kv::tr("上次检测到完成货币战争积分奖励的时间"))));
    // Not tied to a configuration key: the constructor gets two button captions and no key, and
    // "currencywars_preset" is merely the name for card(). What the buttons do comes from the two
    // connections at the end of this builder.
    currencywarsPresetCard =
        keep("currencywars_preset",
             new DualPushSettingCard(qs(kv::tr("提升晋升等级")), qs(kv::tr("提升职级等级")),
                                     game_icon(FluentIcon::SpeedHigh), qs(kv::tr("快捷配置")), QString()));
    currencywarsTypeCard =
        keep("currencywars_type",
             new ComboBoxSettingCard2("currencywars_type", game_icon(FluentIcon::Info), qs(kv::tr("类别")), QString(),
                                      {{qs(kv::tr("标准博弈")), "normal"}, {qs(kv::tr("超频博弈")), "overclock"}}));
    auto* cwBonus = keep("currencywars_bonus_enable",
                         new SwitchSettingCard1(game_icon(FluentIcon::Download), qs(kv::tr("自动执行位面饰品快速提取")),
                                                qs(kv::tr("在领取积分奖励后自动执行位面饰品快速提取消耗深度沉浸器")),
                                                "currencywars_bonus_enable"));
    // The stored values are the words "highest", "current" and "lowest", which do not depend on
    // the language or on the order of the entries, so the entries can be reordered without
    // changing existing files.
    currencywarsRankDifficultyCard =
        keep("currencywars_rank_difficulty",
             new ComboBoxSettingCard2("currencywars_rank_difficulty", game_icon(FluentIcon::Info),
                                      qs(kv::tr("职级难度")), QString(),
                                      {{qs(kv::tr("最高职级")), "highest"},
                                       {qs(kv::tr("当前职级")), "current"},
                                       {qs(kv::tr("最低职级")), "lowest"}}));
    // The last label is joined from two separately translated parts, the name and a test-version
    // mark. The stored value is just "seele", so dropping the mark later would not affect saved
    // settings.
    currencywarsStrategyCard =
        keep("currencywars_strategy",
             new ExpandableComboBoxSettingCard(
                 "currencywars_strategy", game_icon(FluentIcon::Code), qs(kv::tr("货币战争策略")),
                 qs(kv::tr(
                     "提升晋升等级，推荐在最低职级选择默认策略。提升职级等级，推荐在最高职级选择阿格莱雅或希儿策略。")),
                 {{qs(kv::tr("默认")), "default"},
                  {qs(kv::tr("阿格莱雅")), "aglaea"},
                  {qs(kv::tr("希儿")) + qs(kv::tr("【测试版】")), "seele"}}));
    // Created ahead of the list below so that the field is set, then nested there as the last
    // child of the strategy card.
    currencywarsFastModeCard =
        keep("currencywars_fast_mode",
             new SwitchSettingCard1(game_icon(FluentIcon::SpeedHigh), qs(kv::tr("启用速通模式")),
                                    qs(kv::tr("开启后，仅在首领节点尝试装备武器，只推荐在最低职级时开启")),
                                    "currencywars_fast_mode"));
    // The name card's description says the aglaea and seele strategies skip this character while
    // no name is set, so leaving it empty is a valid state and not an error.
    currencywarsStrategyCard->addSettingCards({
        keep("currencywars_remembrance_trailblazer_name",
             new PushSettingCardStr(qs(kv::tr("修改")), game_icon(FluentIcon::Pen), qs(kv::tr("「开拓者•记忆」名称")),
                                    "currencywars_remembrance_trailblazer_name", nullptr,
                                    qs(kv::tr("未配置时，阿格莱雅/希儿策略将跳过该角色，需要填入自己游戏名称")))),
        keep("currencywars_strategy_restart_on_special_tags",
             new SwitchSettingCard1(game_icon(FluentIcon::Refresh), qs(kv::tr("遇到特定词条时接受重开")),
                                    qs(kv::tr("根据所选策略，在遇到特定词条或词条组合时允许重开")),
                                    "currencywars_strategy_restart_on_special_tags")),
        currencywarsFastModeCard,
    });
    // The fast mode card is missing from this list on purpose of layout: it is already a child of
    // the strategy card.
    CurrencywarsGroup->addSettingCards({cwEnable, currencywarsPresetCard, currencywarsTypeCard, cwBonus,
                                        currencywarsRankDifficultyCard, currencywarsStrategyCard});
    // The connections are made here because the card does not exist before this builder runs. The
    // left button applies the promotion preset and the right one the rank preset, matching the
    // order of the captions given to the constructor; swap the captions and these two connections
    // together.
    connect(currencywarsPresetCard, &DualPushSettingCard::leftClicked, this,
            &SettingInterface::applyCurrencywarsPromotionPreset);
    connect(currencywarsPresetCard, &DualPushSettingCard::rightClicked, this,
            &SettingInterface::applyCurrencywarsRankPreset);
}

// Builds two independent sets of settings on one tab: the weekly_divergent_ cards for the weekly
// point reward, and an expandable card for the external simulated-universe tool with its own type,
// difficulty and timeout. Similar titles in the two sets belong to different keys.
void SettingInterface::buildUniverseCards() {
    // ---- 差分宇宙 ----
    auto* wdEnable =
        keep("weekly_divergent_enable",
             new TimestampSwitchSettingCard(game_icon(FluentIcon::Play), qs(kv::tr("启用「差分宇宙」积分奖励")),
                                            QString(), "weekly_divergent_enable", "weekly_divergent_timestamp",
                                            qs(kv::tr("上次检测到完成差分宇宙积分奖励的时间"))));
    auto* wdType = keep("weekly_divergent_type",
                        new ComboBoxSettingCard2("weekly_divergent_type", game_icon(FluentIcon::Info),
                                                 qs(kv::tr("类别")), QString(), divergent_type_entries()));
    auto* wdBonus = keep("weekly_divergent_bonus_enable",
                         new SwitchSettingCard1(game_icon(FluentIcon::Download), qs(kv::tr("自动执行饰品提取")),
                                                qs(kv::tr("在领取积分奖励后自动执行饰品提取消耗沉浸器")),
                                                "weekly_divergent_bonus_enable"));
    // Stored as the numbers 1 to 6 and not as texts, so a reader of the key has to expect an
    // integer.
    ComboEntries levels;
    const QString difficulty = qs(kv::tr("难度"));
    // The Unicode Roman numerals one to five, used as single characters. The loop below runs over
    // exactly these five, so its bound has to follow the size of this array.
    const QChar numerals[] = {QChar(0x2160), QChar(0x2161), QChar(0x2162), QChar(0x2163), QChar(0x2164)};
    // The stored level is one more than the index: i = 0 gives 难度 Ⅰ with value 1, and i = 4 gives
    // 难度 Ⅴ with value 5.
    for (int i = 0; i < 5; ++i) levels.emplace_back(difficulty + QLatin1Char(' ') + numerals[i], i + 1);
    // The label shows the numeral for ten, yet the stored value is 6, the next after the loop's
    // last. Do not derive the value from the numeral.
    levels.emplace_back(difficulty + QLatin1Char(' ') + QChar(0x2169) + qs(kv::tr("（星阶模式）")), 6);
    auto* wdLevel =
        keep("weekly_divergent_level", new ComboBoxSettingCard2("weekly_divergent_level", game_icon(FluentIcon::Info),
                                                                qs(kv::tr("难度等级")), QString(), levels));
    // The constructor gets no key, so the name passed to keep() serves the lookup alone and the
    // card class decides which settings it works on.
    auto* wdStation = keep("divergent_station_priority_enable",
                           new StationPrioritySettingCard(game_icon(FluentIcon::Setting), qs(kv::tr("站点优先级")),
                                                          qs(kv::tr("自定义差分宇宙「选择下一站」的站点优先级"))));
    auto* wdStable =
        keep("weekly_divergent_stable_mode",
             new SwitchSettingCard1(
                 game_icon(FluentIcon::SpeedHigh), qs(kv::tr("启用低性能兼容模式")),
                 qs(kv::tr("建议仅在低性能设备开启，可以提高事件和随意门交互的成功率（云游戏强制使用此模式）")),
                 "weekly_divergent_stable_mode"));
    // Kept in a field so that the confirmation hook can be attached at the end of this builder.
    // The hook lets switching off through at once, since !checked is already true and no dialog is
    // asked for; switching on depends on the answer from confirmUniverseEnable().
    universeEnableCard =
        keep("universe_enable", new ExpandableSwitchSettingCard(
                                    "universe_enable", game_icon(FluentIcon::Play),
                                    qs(kv::tr("启用模拟宇宙/差分宇宙 (Auto_Simulated_Universe)")),
                                    qs(kv::tr("通常用于反复刷取遗器经验和灵之珠泪（代替敌方掉落素材）直到每周上限"))));
    // Ten entries, the first meaning "not configured". Each literal does double duty as
    // translation source and stored value, so correcting the wording of one would also change what
    // is written to the file and no longer match existing settings.
    ComboEntries fates;
    // Shown translated, stored as the Chinese name in every language.
    for (const char* fate : {tr_noop("不配置"), tr_noop("存护"), tr_noop("记忆"), tr_noop("虚无"), tr_noop("丰饶"),
                             tr_noop("巡猎"), tr_noop("毁灭"), tr_noop("欢愉"), tr_noop("繁育"), tr_noop("智识")})
        fates.emplace_back(qs(kv::tr(fate)), fate);
    // Takes two callbacks in place of a key: one supplies the text to show, the other carries out
    // the reset. Both call back into this page, and "run_counter" is a lookup name and not a
    // setting.
    universeRunCountCard =
        keep("run_counter",
             new PushSettingCardAction(
                 qs(kv::tr("重置次数")), game_icon(FluentIcon::Refresh), qs(kv::tr("差分宇宙已完成次数")),
                 [this] { return getDivergentUniverseRunCountText(); }, [this] { resetDivergentUniverseRunCount(); }));
    // Zero has a meaning of its own in two of the ranges: universe_count 0 leaves the number of
    // runs to the tool's own logic, and universe_difficulty 0 means not configured. The timeout
    // starts at 1 because it is a number of hours, up to 24. Some children apply to one category
    // only, as their texts say, but all of them are added whatever category is selected.
    universeEnableCard->addSettingCards({
        keep("universe_category",
             new ComboBoxSettingCard2("universe_category", game_icon(FluentIcon::Info), qs(kv::tr("类别")), QString(),
                                      {{qs(kv::tr("差分宇宙")), "divergent"}, {qs(kv::tr("模拟宇宙")), "universe"}})),
        keep("divergent_type",
             new ComboBoxSettingCard2("divergent_type", game_icon(FluentIcon::Info), qs(kv::tr("选择差分宇宙时类别")),
                                      QString(), divergent_type_entries())),
        keep("universe_bonus_enable",
             new SwitchSettingCard1(game_icon(FluentIcon::Download), qs(kv::tr("自动领取模拟宇宙沉浸奖励")),
                                    qs(kv::tr("类别为“模拟宇宙”时，自动领取沉浸奖励")), "universe_bonus_enable")),
        keep("universe_frequency",
             new ComboBoxSettingCard2("universe_frequency", game_icon(FluentIcon::Sync), qs(kv::tr("运行频率")),
                                      QString(), {{qs(kv::tr("每周")), "weekly"}, {qs(kv::tr("每天")), "daily"}})),
        keep("universe_count",
             new RangeSettingCard1("universe_count", {0, 34}, game_icon(FluentIcon::Refresh), qs(kv::tr("运行次数")),
                                   qs(kv::tr("注意中途停止不会计数，0 代表不指定，使用模拟宇宙原版逻辑")))),
        universeRunCountCard,
        keep("universe_fate", new ComboBoxSettingCard2("universe_fate", game_icon(FluentIcon::Info),
                                                       qs(kv::tr("命途（仅模拟宇宙生效）")), QString(), fates)),
        keep("universe_difficulty", new RangeSettingCard1("universe_difficulty", {0, 5}, game_icon(FluentIcon::Info),
                                                          qs(kv::tr("难度 (0为不配置，仅模拟宇宙生效)")), QString())),
        keep("universe_operation_mode",
             new ComboBoxSettingCard2("universe_operation_mode", game_icon(FluentIcon::Code), qs(kv::tr("运行模式")),
                                      QString(), operation_mode_entries())),
        keep("universe_enable_gpu",
             new SwitchSettingCard1(game_icon(FluentIcon::SpeedHigh), qs(kv::tr("启用模拟宇宙 GPU 加速")),
                                    qs(kv::tr("开启后可能提升运行速度，若出现错误、异常或不稳定，请关闭此选项")),
                                    "universe_enable_gpu")),
        keep("universe_timeout", new RangeSettingCard1("universe_timeout", {1, 24}, game_icon(FluentIcon::Warning),
                                                       qs(kv::tr("模拟宇宙/差分宇宙超时")),
                                                       qs(kv::tr("超过设定时间强制停止（单位小时）")))),
        keep("universe_timestamp",
             new PushSettingCardDate(qs(kv::tr("修改")), game_icon(FluentIcon::Edit),
                                     qs(kv::tr("上次运行模拟宇宙/差分宇宙的时间")), "universe_timestamp")),
    });
    UniverseGroup->addSettingCards({wdEnable, wdType, wdBonus, wdLevel, wdStation, wdStable, universeEnableCard});
    // Asked before the write: a cancelled change is never written.
    universeEnableCard->setConfirmHook([this](bool checked) { return !checked || confirmUniverseEnable(); });
}

// Settings for the farming tool. Its main switch also carries the time of the last run, so
// fight_timestamp has no entry of its own in cards_ and is reached through the fight_enable card.
void SettingInterface::buildFightCards() {
    // ---- 锄大地 ----
    auto* fight = keep("fight_enable", new ExpandableTimestampSwitchSettingCard(
                                           "fight_enable", "fight_timestamp", game_icon(FluentIcon::Play),
                                           qs(kv::tr("启用锄大地 (Fhoe-Rail)")), qs(kv::tr("上次运行锄大地的时间"))));
    fight->addSettingCards({
        keep("fight_operation_mode",
             new ComboBoxSettingCard2("fight_operation_mode", game_icon(FluentIcon::Code), qs(kv::tr("运行模式")),
                                      QString(), operation_mode_entries())),
        keep("fight_timeout",
             new RangeSettingCard1("fight_timeout", {1, 24}, game_icon(FluentIcon::Warning), qs(kv::tr("锄大地超时")),
                                   qs(kv::tr("超过设定时间强制停止（单位小时）")))),
    });
    // One card for two keys, the switch and the team number. It is registered under
    // fight_team_enable, so a lookup by fight_team_number finds nothing.
    auto* fightTeam =
        keep("fight_team_enable", new SwitchSettingCardTeam(game_icon(FluentIcon::Edit), qs(kv::tr("自动切换队伍")),
                                                            QString(), "fight_team_enable", "fight_team_number"));
    // The "not configured" entry stores its Chinese text, like the purchase switches, whereas the
    // main map card below stores "0" for the same label. The two conventions are not
    // interchangeable.
    auto* mapVersion =
        keep("fight_map_version", new ComboBoxSettingCard2("fight_map_version", game_icon(FluentIcon::Info),
                                                           qs(kv::tr("地图版本")), QString(),
                                                           {{qs(kv::tr("不配置")), "不配置"},
                                                            {qs(kv::tr("默认（疾跑）")), "default"},
                                                            {qs(kv::tr("黄泉专用")), "HuangQuan"}}));
    // "0" to "4" are texts, 5 and 6 numbers: the runner copies the value into the tool as it is.
    auto* mainMap = keep("fight_main_map", new ComboBoxSettingCard2("fight_main_map", game_icon(FluentIcon::Home),
                                                                    qs(kv::tr("优先星球")), QString(),
                                                                    {{qs(kv::tr("不配置")), "0"},
                                                                     {qs(kv::tr("空间站")), "1"},
                                                                     {qs(kv::tr("雅利洛")), "2"},
                                                                     {qs(kv::tr("仙舟")), "3"},
                                                                     {qs(kv::tr("匹诺康尼")), "4"},
                                                                     {qs(kv::tr("翁法罗斯")), 5},
                                                                     {qs(kv::tr("二相乐园")), 6}}));
    // This and the next card share one entry list, so each can hold the text 不配置, true or false. A
    // reader that treats the value as a plain boolean would miss the first case.
    auto* snack = keep("fight_allow_snack_buy",
                       new ComboBoxSettingCard2("fight_allow_snack_buy", game_icon(FluentIcon::AddTo),
                                                qs(kv::tr("购买秘技零食并合成零食")), QString(), purchase_entries()));
    auto* mapBuy = keep("fight_allow_map_buy",
                        new ComboBoxSettingCard2("fight_allow_map_buy", game_icon(FluentIcon::AddTo),
                                                 qs(kv::tr("购买代币与过期邮包")), QString(), purchase_entries()));
    FightGroup->addSettingCards({fight, fightTeam, mapVersion, mainMap, snack, mapBuy});
}

// The three modes have identical settings that differ in key prefix and texts, so one loop builds
// them all from a table. A further mode with the same set of keys would need just another row.
void SettingInterface::buildImmortalGameCards() {
    // ---- 逐光捡金 ----
    struct Mode {
        // Start of every key of the mode; the loop appends _enable, _timestamp, _level, _team1 and
        // _team2.
        const char* prefix;
        // This and the two texts below hold untranslated literals, which the loop passes to kv::tr
        // when it builds the card.
        const char* title;
        const char* timeTitle;
        const char* teamTitle;
    };
    const Mode modes[] = {
        {"forgottenhall", tr_noop("启用混沌回忆"), tr_noop("上次运行混沌回忆的时间"), tr_noop("混沌回忆队伍配置")},
        {"purefiction", tr_noop("启用虚构叙事"), tr_noop("上次运行虚构叙事的时间"), tr_noop("虚构叙事队伍配置")},
        {"apocalyptic", tr_noop("启用末日幻影"), tr_noop("上次运行末日幻影的时间"), tr_noop("末日幻影队伍配置")},
    };
    for (const Mode& mode : modes) {
        const QString p = QString::fromLatin1(mode.prefix);
        // For "purefiction" this registers the card as "purefiction_enable" and has it also work
        // on "purefiction_timestamp". As elsewhere, the time key gets no entry of its own.
        auto* card = keep(p + QStringLiteral("_enable"),
                          new ExpandableTimestampSwitchSettingCard(
                              p + QStringLiteral("_enable"), p + QStringLiteral("_timestamp"),
                              game_icon(FluentIcon::Play), qs(kv::tr(mode.title)), qs(kv::tr(mode.timeTitle))));
        // The team card covers both teams of the mode but is registered under the _team1 key, so
        // card("purefiction_team2") finds no card while card("purefiction_team1") finds the one
        // that edits both.
        card->addSettingCards({
            keep(p + QStringLiteral("_level"),
                 new PushSettingCardEval(qs(kv::tr("修改")), game_icon(FluentIcon::Edit), qs(kv::tr("关卡范围")),
                                         p + QStringLiteral("_level"))),
            keep(p + QStringLiteral("_team1"),
                 new PushSettingCardTeamWithSwap(game_icon(FluentIcon::Edit), qs(kv::tr(mode.teamTitle)),
                                                 p + QStringLiteral("_team1"), p + QStringLiteral("_team2"))),
        });
        // Cards are added one at a time inside the loop, so the order of the table rows is the
        // order on the tab.
        ImmortalGameGroup->addSettingCard(card);
    }
}

}  // namespace kv
