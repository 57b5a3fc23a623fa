// The settings page's catalogue (offscreen, English UI): every row exists with its card class on
// its tab or in its card's fold-out, shows its translated title, and the shipped defaults hold
// its key with the type the card stores.
#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "../card/card_test_support.h"
#include "app/card/combo_box_setting_card.h"
#include "app/card/expandable_setting_card.h"
#include "app/card/range_setting_card.h"
#include "app/sub_interfaces/setting_interface.h"
#include "app/ui_language.h"
#include "fluent/expand_setting_card.h"
#include "fluent/setting_card.h"
#include "fluent/setting_card_group.h"
#include "fluent/slider.h"
#include "module/localization/localization.h"
#include "support/test_paths.h"

namespace kv {
namespace {

using nlohmann::json;

// The JSON kinds a default may be required to have; has_type maps each to a JSON predicate. The
// kinds overlap: a stored 5 satisfies Int and Number but not Float, while 5.0 satisfies Number and
// Float but not Int. None marks cards such as currencywars_preset or link_qq, for which the first
// test skips the defaults lookup altogether.
enum class Type { None, Bool, Int, Number, Float, Text, List, Map };

// One expected card, read by the first test. Two pointers may be null, and each null changes what
// is checked: a null foldOf means the card must sit directly on its tab, a null title skips the
// title comparison. The tab must not be null, because it is compared with a std::string.
struct Row {
    // Used twice: to find the card through page.card(), and, unless type is None, as the key that
    // must exist in the defaults file.
    const char* key;  // the card's key, or its name for a key-less card
    // The namespace-qualified name that metaObject()->className() reports. It is matched exactly,
    // so a card replaced by a subclass with its own Q_OBJECT fails here even though casts to the
    // base would still succeed.
    const char* cls;
    // The object name of the card group. The comparison is case-sensitive, and the names do not
    // share one style: compare PowerInterface with programInterface.
    const char* tab;
    // Holds the key of the holder, not its class or title, because the holder is also fetched with
    // page.card(). That holder must be a fluent::ExpandSettingCard.
    const char* foldOf;  // the expandable card holding it, or nullptr
    // The source text is itself the argument given to kv::tr, so it must match the source string
    // character for character, quotes and full-width brackets included. Some rows with a null
    // title are checked by TemplatedTitlesAndLiteralCardsInEnglish instead.
    const char* title;   // as written in the source, before translation
    // Follows what is stored, not how the card looks: weekly_divergent_level is a combo box but
    // expects Int, while universe_timeout is a slider that accepts any Number.
    Type type;
};

// Short names for class names used in the table. They are compared as text with the runtime class
// name, so renaming a class or moving it to another namespace breaks no build but fails the rows
// that use it.
constexpr const char* S1 = "kv::SwitchSettingCard1";
constexpr const char* TS = "kv::TimestampSwitchSettingCard";
constexpr const char* ES = "kv::ExpandableSwitchSettingCard";
constexpr const char* ETS = "kv::ExpandableTimestampSwitchSettingCard";
constexpr const char* EC = "kv::ExpandableComboBoxSettingCard";
constexpr const char* C2 = "kv::ComboBoxSettingCard2";
constexpr const char* R1 = "kv::RangeSettingCard1";
constexpr const char* DATE = "kv::PushSettingCardDate";
constexpr const char* EVAL = "kv::PushSettingCardEval";
// These two carry the kv::fluent namespace because their rows expect the general widget class
// itself rather than a card class from kv.
constexpr const char* PUSH = "kv::fluent::PushSettingCard";
constexpr const char* PRIMARY = "kv::fluent::PrimaryPushSettingCard";

// The loop runs from this table to the page, so a new card is covered by the first test only once
// it has a row here. Rows are looked up one by one by key, so their order has no effect and a
// fold-out row may come before its holder. For example, borrow_scroll_times must be a
// RangeSettingCard1 inside the fold-out of borrow_enable, within the PowerInterface group, with an
// integer default.
const Row kRows[] = {
    // 体力
    {"power_enable", S1, "PowerInterface", nullptr, "启用清体力", Type::Bool},
    {"power_plan", "kv::PushSettingCardPowerPlan", "PowerInterface", nullptr, "体力计划", Type::List},
    {"instance_type", "kv::ExpandableComboBoxSettingCardInstanceType", "PowerInterface", nullptr, "副本类型",
     Type::Text},
    {"instance_team_enable", "kv::InstanceTeamSettingCard", "PowerInterface", "instance_type", "自动切换队伍",
     Type::Bool},
    {"tp_before_instance", S1, "PowerInterface", "instance_type", "清体力前传送至任意锚点", Type::Bool},
    {"use_reserved_trailblaze_power", S1, "PowerInterface", "instance_type", "使用后备开拓力", Type::Bool},
    {"use_fuel", S1, "PowerInterface", "instance_type", "使用燃料", Type::Bool},
    {"break_down_level_four_relicset", S1, "PowerInterface", "instance_type",
     "自动分解四星遗器（建议在游戏内配置结算遗器时自动分解）", Type::Bool},
    {"merge_immersifier", "kv::SwitchSettingCardImmersifier", "PowerInterface", "instance_type",
     "体力优先合成沉浸器（建议直接通过饰品提取获取位面饰品）", Type::Bool},
    {"instance_names_challenge_count", "kv::PushSettingCardInstanceChallengeCount", "PowerInterface", "instance_type",
     "副本最大连续挑战次数（通常不建议修改保持默认即可）", Type::Map},
    {"instance_names", "kv::PushSettingCardInstance", "PowerInterface", nullptr, "副本名称", Type::Map},
    {"borrow_enable", ES, "PowerInterface", nullptr, "启用使用支援角色", Type::Bool},
    {"borrow_character_enable", S1, "PowerInterface", "borrow_enable", "强制使用支援角色", Type::Bool},
    {"borrow_friends", "kv::PushSettingCardFriends", "PowerInterface", "borrow_enable", "支援列表", Type::List},
    {"borrow_scroll_times", R1, "PowerInterface", "borrow_enable", "滚动查找次数", Type::Int},
    {"build_target_enable", ES, "PowerInterface", nullptr, "启用培养目标", Type::Bool},
    {"build_target_scheme", C2, "PowerInterface", "build_target_enable", "识别方案", Type::Text},
    {"build_target_ornament_weekly_count", R1, "PowerInterface", "build_target_enable", "每周饰品提取次数", Type::Int},
    {"build_target_use_user_instance_when_only_erosion_and_ornament", S1, "PowerInterface", "build_target_enable",
     "仅识别到侵蚀隧洞/饰品提取时使用自定义副本", Type::Bool},
    {"echo_of_war_enable", "kv::ExpandableSwitchSettingCardEchoofwar", "PowerInterface", nullptr, "启用历战余响",
     Type::Bool},
    {"echo_of_war_timestamp", DATE, "PowerInterface", "echo_of_war_enable", "上次完成历战余响的时间", Type::Number},
    // 日常
    {"daily_enable", ETS, "DailyInterface", nullptr, "启用每日实训", Type::Bool},
    {"daily_material_enable", S1, "DailyInterface", "daily_enable", "通过 “合成材料” 完成任务", Type::Bool},
    {"daily_memory_one_enable", S1, "DailyInterface", "daily_enable", "通过 “回忆一” 完成任务", Type::Bool},
    {"daily_memory_one_team", "kv::PushSettingCardTeam", "DailyInterface", "daily_enable", "回忆一队伍", Type::List},
    {"activity_enable", ES, "DailyInterface", nullptr, "启用活动检测", Type::Bool},
    {"activity_dailycheckin_enable", S1, "DailyInterface", "activity_enable", "每日签到", Type::Bool},
    {"activity_gardenofplenty_enable", "kv::SwitchSettingCardGardenofplenty", "DailyInterface", "activity_enable",
     "花藏繁生", Type::Bool},
    {"activity_realmofthestrange_enable", S1, "DailyInterface", "activity_enable", "异器盈界", Type::Bool},
    {"activity_planarfissure_enable", S1, "DailyInterface", "activity_enable", "位面分裂", Type::Bool},
    {"activity_journey_highlights_notification_enable", S1, "DailyInterface", "activity_enable", "活动热点通知",
     Type::Bool},
    {"reward_enable", ES, "DailyInterface", nullptr, "启用奖励领取", Type::Bool},
    {"reward_dispatch_enable", S1, "DailyInterface", "reward_enable", "委托", Type::Bool},
    {"reward_mail_enable", S1, "DailyInterface", "reward_enable", "邮件", Type::Bool},
    {"reward_assist_enable", S1, "DailyInterface", "reward_enable", "支援", Type::Bool},
    {"reward_quest_enable", S1, "DailyInterface", "reward_enable", "每日实训", Type::Bool},
    {"reward_srpass_enable", S1, "DailyInterface", "reward_enable", "无名勋礼", Type::Bool},
    {"reward_redemption_code_enable", S1, "DailyInterface", "reward_enable", "兑换码", Type::Bool},
    {"reward_achievement_enable", S1, "DailyInterface", "reward_enable", "成就", Type::Bool},
    {"reward_message_enable", S1, "DailyInterface", "reward_enable", "短信", Type::Bool},
    {"asset_manager_enable", ES, "DailyInterface", nullptr, "启用资产管理", Type::Bool},
    {"asset_self_molding_resin_enable", TS, "DailyInterface", "asset_manager_enable", "启用「每月自动合成自塑尘脂」",
     Type::Bool},
    {"asset_ember_special_pass_enable", TS, "DailyInterface", "asset_manager_enable", nullptr, Type::Bool},
    {"asset_ember_regular_pass_enable", TS, "DailyInterface", "asset_manager_enable", nullptr, Type::Bool},
    {"asset_ember_tracks_of_destiny_enable", TS, "DailyInterface", "asset_manager_enable", nullptr, Type::Bool},
    {"asset_lc3_star_superimpose_enable", S1, "DailyInterface", "asset_manager_enable", "启用「3星光锥自动叠加」",
     Type::Bool},
    // 货币战争
    {"currencywars_enable", TS, "CurrencywarsInterface", nullptr, "启用「货币战争」积分奖励", Type::Bool},
    {"currencywars_preset", "kv::DualPushSettingCard", "CurrencywarsInterface", nullptr, "快捷配置", Type::None},
    {"currencywars_type", C2, "CurrencywarsInterface", nullptr, "类别", Type::Text},
    {"currencywars_bonus_enable", S1, "CurrencywarsInterface", nullptr, "自动执行位面饰品快速提取", Type::Bool},
    {"currencywars_rank_difficulty", C2, "CurrencywarsInterface", nullptr, "职级难度", Type::Text},
    {"currencywars_strategy", EC, "CurrencywarsInterface", nullptr, "货币战争策略", Type::Text},
    {"currencywars_remembrance_trailblazer_name", "kv::PushSettingCardStr", "CurrencywarsInterface",
     "currencywars_strategy", "「开拓者•记忆」名称", Type::Text},
    {"currencywars_strategy_restart_on_special_tags", S1, "CurrencywarsInterface", "currencywars_strategy",
     "遇到特定词条时接受重开", Type::Bool},
    {"currencywars_fast_mode", S1, "CurrencywarsInterface", "currencywars_strategy", "启用速通模式", Type::Bool},
    // 差分宇宙
    {"weekly_divergent_enable", TS, "UniverseInterface", nullptr, "启用「差分宇宙」积分奖励", Type::Bool},
    {"weekly_divergent_type", C2, "UniverseInterface", nullptr, "类别", Type::Text},
    {"weekly_divergent_bonus_enable", S1, "UniverseInterface", nullptr, "自动执行饰品提取", Type::Bool},
    {"weekly_divergent_level", C2, "UniverseInterface", nullptr, "难度等级", Type::Int},
    {"divergent_station_priority_enable", "kv::StationPrioritySettingCard", "UniverseInterface", nullptr, "站点优先级",
     Type::Bool},
    {"weekly_divergent_stable_mode", S1, "UniverseInterface", nullptr, "启用低性能兼容模式", Type::Bool},
    {"universe_enable", ES, "UniverseInterface", nullptr, "启用模拟宇宙/差分宇宙 (Auto_Simulated_Universe)",
     Type::Bool},
    {"universe_category", C2, "UniverseInterface", "universe_enable", "类别", Type::Text},
    {"divergent_type", C2, "UniverseInterface", "universe_enable", "选择差分宇宙时类别", Type::Text},
    {"universe_bonus_enable", S1, "UniverseInterface", "universe_enable", "自动领取模拟宇宙沉浸奖励", Type::Bool},
    {"universe_frequency", C2, "UniverseInterface", "universe_enable", "运行频率", Type::Text},
    {"universe_count", R1, "UniverseInterface", "universe_enable", "运行次数", Type::Int},
    {"run_counter", "kv::PushSettingCardAction", "UniverseInterface", "universe_enable", "差分宇宙已完成次数",
     Type::None},
    {"universe_fate", C2, "UniverseInterface", "universe_enable", "命途（仅模拟宇宙生效）", Type::Text},
    {"universe_difficulty", R1, "UniverseInterface", "universe_enable", "难度 (0为不配置，仅模拟宇宙生效)", Type::Int},
    {"universe_operation_mode", C2, "UniverseInterface", "universe_enable", "运行模式", Type::Text},
    {"universe_enable_gpu", S1, "UniverseInterface", "universe_enable", "启用模拟宇宙 GPU 加速", Type::Bool},
    {"universe_timeout", R1, "UniverseInterface", "universe_enable", "模拟宇宙/差分宇宙超时", Type::Number},
    {"universe_timestamp", DATE, "UniverseInterface", "universe_enable", "上次运行模拟宇宙/差分宇宙的时间",
     Type::Number},
    // 锄大地 (built, not offered here)
    {"fight_enable", ETS, "FightInterface", nullptr, "启用锄大地 (Fhoe-Rail)", Type::Bool},
    {"fight_operation_mode", C2, "FightInterface", "fight_enable", "运行模式", Type::Text},
    {"fight_timeout", R1, "FightInterface", "fight_enable", "锄大地超时", Type::Number},
    {"fight_team_enable", "kv::SwitchSettingCardTeam", "FightInterface", nullptr, "自动切换队伍", Type::Bool},
    {"fight_map_version", C2, "FightInterface", nullptr, "地图版本", Type::Text},
    {"fight_main_map", C2, "FightInterface", nullptr, "优先星球", Type::Text},
    {"fight_allow_snack_buy", C2, "FightInterface", nullptr, "购买秘技零食并合成零食", Type::Text},
    {"fight_allow_map_buy", C2, "FightInterface", nullptr, "购买代币与过期邮包", Type::Text},
    // 逐光捡金
    {"forgottenhall_enable", ETS, "ImmortalGameInterface", nullptr, "启用混沌回忆", Type::Bool},
    {"forgottenhall_level", EVAL, "ImmortalGameInterface", "forgottenhall_enable", "关卡范围", Type::List},
    {"forgottenhall_team1", "kv::PushSettingCardTeamWithSwap", "ImmortalGameInterface", "forgottenhall_enable",
     "混沌回忆队伍配置", Type::List},
    {"purefiction_enable", ETS, "ImmortalGameInterface", nullptr, "启用虚构叙事", Type::Bool},
    {"purefiction_level", EVAL, "ImmortalGameInterface", "purefiction_enable", "关卡范围", Type::List},
    {"purefiction_team1", "kv::PushSettingCardTeamWithSwap", "ImmortalGameInterface", "purefiction_enable",
     "虚构叙事队伍配置", Type::List},
    {"apocalyptic_enable", ETS, "ImmortalGameInterface", nullptr, "启用末日幻影", Type::Bool},
    {"apocalyptic_level", EVAL, "ImmortalGameInterface", "apocalyptic_enable", "关卡范围", Type::List},
    {"apocalyptic_team1", "kv::PushSettingCardTeamWithSwap", "ImmortalGameInterface", "apocalyptic_enable",
     "末日幻影队伍配置", Type::List},
    // 程序
    {"log_level", "kv::ComboBoxSettingCardLog", "programInterface", nullptr, "日志等级", Type::Text},
    {"game_path", PUSH, "programInterface", nullptr, "游戏路径", Type::Text},
    {"update_via_launcher", ES, "programInterface", nullptr, "通过启动器更新游戏", Type::Bool},
    {"launcher_path", PUSH, "programInterface", "update_via_launcher", "米哈游启动器路径", Type::Text},
    {"update_game_timeout", R1, "programInterface", "update_via_launcher", "更新游戏超时时间（时）", Type::Int},
    {"start_game_timeout", R1, "programInterface", nullptr, "启动游戏超时时间（分）", Type::Int},
    {"pause_after_success", S1, "programInterface", nullptr, "成功后暂停程序", Type::Bool},
    {"exit_after_failure", S1, "programInterface", nullptr, "失败后直接退出", Type::Bool},
    {"after_finish", EC, "programInterface", nullptr, "任务完成后", Type::Text},
    {"loop_mode", C2, "programInterface", "after_finish", "循环模式（请改用日志界面的定时运行功能）", Type::Text},
    {"scheduled_time", "kv::TimePickerSettingCard1", "programInterface", "after_finish", "定时任务时间", Type::Text},
    {"power_limit", R1, "programInterface", "after_finish", "循环运行再次启动所需开拓力", Type::Int},
    {"refresh_hour", R1, "programInterface", "after_finish", "游戏刷新时间", Type::Int},
    {"script_path", PUSH, "programInterface", "after_finish", "脚本或程序路径(选择运行脚本时生效)", Type::Text},
    {"play_audio", S1, "programInterface", nullptr, "声音提示", Type::Bool},
    {"close_window_action", C2, "programInterface", nullptr, "关闭窗口时", Type::Text},
    {"window_memory", C2, "programInterface", nullptr, "窗口记忆", Type::Text},
    // 云游戏
    {"cloud_game_enable", S1, "cloudGameInterface", nullptr, "使用“云·星穹铁道”", Type::Bool},
    {"browser_type", EC, "cloudGameInterface", nullptr, "浏览器类型", Type::Text},
    {"browser_download_use_mirror", S1, "cloudGameInterface", "browser_type", "使用国内镜像下载浏览器和驱动",
     Type::Bool},
    {"browser_persistent_enable", S1, "cloudGameInterface", "browser_type",
     "保存浏览器数据（游戏的登录状态和本地数据）", Type::Bool},
    {"browser_scale_factor", C2, "cloudGameInterface", "browser_type", "浏览器画面缩放（DPI）", Type::Float},
    {"browser_launch_argument", EVAL, "cloudGameInterface", "browser_type", "浏览器启动参数", Type::List},
    {"cloud_game_fullscreen_enable", S1, "cloudGameInterface", nullptr, "全屏运行", Type::Bool},
    {"browser_headless_enable", ES, "cloudGameInterface", nullptr, "启用无窗口模式（后台运行）", Type::Bool},
    {"browser_headless_restart_on_not_logged_in", S1, "cloudGameInterface", "browser_headless_enable",
     "未登录时自动切换为有窗口模式", Type::Bool},
    {"cloud_game_max_queue_time", R1, "cloudGameInterface", nullptr, "最大排队等待时间（分钟）", Type::Int},
    // 推送: the master card and its fold-out (the channel cards are the notification tests' part)
    {"notification_enable", ES, "NotifyInterface", nullptr, "启用消息推送", Type::Bool},
    {"notify_test", PRIMARY, "NotifyInterface", "notification_enable", "测试消息推送", Type::None},
    {"notify_level", C2, "NotifyInterface", "notification_enable", "通知级别", Type::Text},
    {"notify_merge", S1, "NotifyInterface", "notification_enable", "通知合并", Type::Bool},
    {"notify_send_images", S1, "NotifyInterface", "notification_enable", "推送图片", Type::Bool},
    {"notify_template", "kv::PushSettingCardNotifyTemplate", "NotifyInterface", "notification_enable", "消息推送格式",
     Type::Map},
    {"notify_webhook_enable", ES, "NotifyInterface", nullptr, nullptr, Type::Bool},
    // 杂项
    {"auto_battle_detect_enable", S1, "KeybindingInterface", nullptr, "启用自动战斗和二倍速检测", Type::Bool},
    {"ocr_gpu_acceleration", C2, "KeybindingInterface", nullptr, "OCR 加速模式", Type::Text},
    {"auto_set_resolution_enable", S1, "KeybindingInterface", nullptr, "启用自动修改分辨率并关闭自动 HDR", Type::Bool},
    {"auto_set_game_path_enable", S1, "KeybindingInterface", nullptr, "启用自动配置游戏路径", Type::Bool},
    {"use_background_screenshot", S1, "KeybindingInterface", nullptr, "优先使用后台截图", Type::Bool},
    {"logon", "kv::StartKorvellRurodavirSwitchSettingCard", "KeybindingInterface", nullptr, "在用户登录时启动",
     Type::None},
    {"hotkey", "kv::SwitchSettingCardHotkey", "KeybindingInterface", nullptr, "修改按键", Type::None},
    // 账号
    {"accounts", "kv::AccountsCard", "AccountsInterface", nullptr, nullptr, Type::None},
    // 关于
    {"link_homepage", PRIMARY, "AboutInterface", nullptr, "项目主页", Type::None},
    {"link_bilibili", PRIMARY, "AboutInterface", nullptr, "哔哩哔哩", Type::None},
    {"link_qq", PRIMARY, "AboutInterface", nullptr, "QQ群", Type::None},
    {"about", PRIMARY, "AboutInterface", nullptr, "关于", Type::None},
    {"update_source", "kv::ExpandableComboBoxSettingCardUpdateSource", "AboutInterface", nullptr, "更新源", Type::Text},
    {"check_update", S1, "AboutInterface", "update_source", "启动时检测更新", Type::Bool},
    {"update_full_enable", S1, "AboutInterface", "update_source", "更新时下载完整包", Type::Bool},
    {"update_download_proxy", "kv::PushSettingCardStr", "AboutInterface", "update_source", "下载代理", Type::Text},
    {"mirrorchyan_cdk", "kv::PushSettingCardMirrorchyan", "AboutInterface", nullptr, "Mirror 酱 CDK", Type::Text},
    {"ui_language", "kv::ComboBoxSettingCardLanguage", "AboutInterface", nullptr, nullptr, Type::Text},
};

// Keys edited by a card beside its own key, with their types.
const std::pair<const char*, Type> kSecondKeys[] = {
    {"divergent_station_priority", Type::Map},
    {"divergent_station_disabled", Type::List},
    {"hotkey_technique", Type::Text},
    {"hotkey_map", Type::Text},
    {"hotkey_warp", Type::Text},
    {"hotkey_auto_battle", Type::Text},
    {"hotkey_stop_task", Type::Text},
    {"instance_team_number", Type::Text},
    {"instance_teams", Type::List},
    {"merge_immersifier_limit", Type::Int},
    {"echo_of_war_start_day_of_week", Type::Int},
    {"last_run_timestamp", Type::Number},
    {"activity_gardenofplenty_instance_type", Type::Text},
    {"asset_self_molding_resin_timestamp", Type::Number},
    {"asset_ember_special_pass_timestamp", Type::Number},
    {"asset_ember_regular_pass_timestamp", Type::Number},
    {"asset_ember_tracks_of_destiny_timestamp", Type::Number},
    {"currencywars_timestamp", Type::Number},
    {"weekly_divergent_timestamp", Type::Number},
    {"fight_timestamp", Type::Number},
    {"fight_team_number", Type::Text},
    {"forgottenhall_timestamp", Type::Number},
    {"forgottenhall_team2", Type::List},
    {"purefiction_timestamp", Type::Number},
    {"purefiction_team2", Type::List},
    {"apocalyptic_timestamp", Type::Number},
    {"apocalyptic_team2", Type::List},
    {"update_prerelease_enable", Type::Bool},
    {"divergent_universe_daily_completed_count", Type::Int},
    {"divergent_universe_daily_completed_timestamp", Type::Number},
    {"divergent_universe_weekly_completed_count", Type::Int},
    {"divergent_universe_weekly_completed_timestamp", Type::Number},
    {"project_homepage_url", Type::Text},
    {"project_bilibili_url", Type::Text},
    {"project_qq_group_url", Type::Text},
};

// Tells whether a default has the expected kind by how the value is stored, without any
// conversion: the text "5" is not an Int and 0 is not a Bool. A JSON null fails each kind except
// None. The switch has no default branch, which lets a compiler warn when a new Type is added
// without a case.
bool has_type(const json& v, Type t) {
    switch (t) {
        case Type::None:
            return true;
        case Type::Bool:
            return v.is_boolean();
        case Type::Int:
            // True for signed and unsigned storage alike, but false for a float with a whole value
            // such as 5.0.
            return v.is_number_integer();
        case Type::Number:
            return v.is_number();
        case Type::Float:
            // Stricter than Number: the value has to be stored as a float, so browser_scale_factor
            // would fail with a default held as the integer 1.
            return v.is_number_float();
        case Type::Text:
            return v.is_string();
        case Type::List:
            return v.is_array();
        case Type::Map:
            return v.is_object();
    }
    // Each enumerator returns above; this line covers a value outside the enum and gives the
    // function a return on each path.
    return false;
}

// Reads the title a card shows. Both casts are needed because an expandable card keeps its title
// on an inner header card, not on itself. A widget of neither kind gives an empty string, which
// then shows up as a title mismatch in the caller rather than a crash.
QString title_of(QWidget* card) {
    if (auto* c = qobject_cast<fluent::SettingCard*>(card)) return c->titleLabel()->text();
    // The visible header of an expandable card is a card of its own, reached through card(), and
    // its label holds the title.
    if (auto* c = qobject_cast<fluent::ExpandSettingCard*>(card)) return c->card()->titleLabel()->text();
    return {};
}

// Gives the object name of the nearest SettingCardGroup above the card, or an empty string if
// there is none. Since it climbs through any widgets in between, a card in a fold-out reports the
// same tab as its holder. The card must not be null.
QString group_of(QWidget* card) {
    // Starts at the parent, so the card itself is never taken for the group, and stops when a
    // widget has no parent widget.
    for (QWidget* w = card->parentWidget(); w; w = w->parentWidget())
        if (auto* group = qobject_cast<fluent::SettingCardGroup*>(w)) return group->objectName();
    return {};
}

// Runs each test with English texts. GoogleTest makes a new fixture object per test, so each gets
// its own store, built before SetUp and destroyed after TearDown. The pages are locals of the test
// bodies, so they are gone before the language is switched back and before the store goes.
class SettingCatalogue : public ::testing::Test {
protected:
    // Sets both the current language code and the loaded texts. It runs before the test body
    // creates its page, so the cards are built with English already in place.
    void SetUp() override {
        ui_language_now() = "en_US";
        load_language("en_US");
    }
    // The language is state outside the fixture, so leaving it at en_US would reach later tests in
    // the same process. GoogleTest calls this even when an ASSERT ended the body early. It sets
    // zh_CN outright instead of restoring a remembered value.
    void TearDown() override {
        ui_language_now() = "zh_CN";
        load_language("zh_CN");
    }
    // Being a member, it exists before any page is constructed and outlives it.
    test::CardStore store;
};

// Checks each row against the live page and the defaults file, then the second keys against the
// file alone. EXPECT failures let the loop go on, so one run can report several wrong rows. An
// ASSERT failure, such as a missing card, leaves the test at once, and the rows after it are not
// checked.
TEST_F(SettingCatalogue, EveryRowIsOnItsTabWithItsTranslatedTitleAndItsDefault) {
    SettingInterface page;
    // The loop below reaches for cards on many tabs, so all of them are requested up front.
    page.ensureAllCards();
    // Reads the example configuration from the source tree, so the values under test are the
    // shipped ones and not whatever the store currently holds.
    const auto shipped =
        store.config().read_file_config((kv::test::source_dir() / "assets/config/config.example.yaml").string());
    // Must be fatal, because the next line dereferences the result.
    ASSERT_TRUE(shipped.has_value());
    // The parentheses matter: with braces, nlohmann::json can take the value as a one-element
    // array, and every key lookup would fail. Because the object is const, operator[] cannot
    // insert a missing key and must not be called for one, so each lookup below follows a
    // contains() check.
    const json defaults(*shipped);
    for (const Row& row : kRows) {
        // Adds the key to each failure message in this iteration; without it a failure would name
        // only the source line shared by all rows.
        SCOPED_TRACE(row.key);
        QWidget* card = page.card(QString::fromLatin1(row.key));
        // Fatal, since the checks below dereference the card.
        ASSERT_NE(card, nullptr);
        EXPECT_STREQ(card->metaObject()->className(), row.cls);
        EXPECT_EQ(group_of(card).toStdString(), row.tab);
        // The group check above cannot tell a card on the tab from one in a fold-out, as both
        // report the same group. This branch settles which of the two it is.
        if (row.foldOf) {
            auto* holder = qobject_cast<fluent::ExpandSettingCard*>(page.card(QString::fromLatin1(row.foldOf)));
            ASSERT_NE(holder, nullptr);
            // Accepts any depth below view(), so layout widgets between the fold-out and the card
            // do no harm. Testing against view() and not the holder means a card placed in the
            // header does not count.
            EXPECT_TRUE(holder->view()->isAncestorOf(card)) << "not in the fold-out of " << row.foldOf;
        } else {
            // Requires the tab to be the immediate parent. If power_plan were moved into the
            // fold-out of instance_type, its group would still be PowerInterface, but this
            // comparison would fail.
            EXPECT_EQ(card->parentWidget(), page.findChild<QWidget*>(QString::fromLatin1(row.tab)))
                << "not directly on its tab";
        }
        if (row.title) {
            const QString english = qs(kv::tr(row.title));
            // Keeps the next check meaningful: if the translation came back equal to the source
            // text, a card showing untranslated Chinese would match it and pass.
            EXPECT_NE(english.toStdString(), row.title) << "no English text";
            EXPECT_EQ(title_of(card).toStdString(), english.toStdString());
        }
        // Cards marked None have no value of their own to look up, so their key need not be in the
        // file.
        if (row.type != Type::None) {
            // Fatal because the const operator[] below requires the key to exist.
            ASSERT_TRUE(defaults.contains(row.key)) << "missing from the defaults file";
            EXPECT_TRUE(has_type(defaults[row.key], row.type)) << defaults[row.key].dump();
        }
    }
    // These keys have no card registered for them in this table, so only their presence and kind
    // in the defaults file are checked, not any widget.
    for (const auto& [key, type] : kSecondKeys) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(defaults.contains(key));
        EXPECT_TRUE(has_type(defaults[key], type)) << defaults[key].dump();
    }
}

// What a fresh installation shows is a value its card can hold: every slider's default lies in
// its range, every combo's default is one of its entries.
TEST_F(SettingCatalogue, EveryDefaultLiesInItsCardsRange) {
    SettingInterface page;
    page.ensureAllCards();
    const auto shipped =
        store.config().read_file_config((kv::test::source_dir() / "assets/config/config.example.yaml").string());
    ASSERT_TRUE(shipped.has_value());
    const json defaults(*shipped);
    // Compares numbers by value whatever their storage, so an entry of 1 matches a default of 1.0.
    // Other pairs use plain JSON equality, so the text "1" does not match the number 1.
    auto same = [](const json& a, const json& b) {
        if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
        return a == b;
    };
    int ranges = 0;
    // Collects the sliders from the page itself instead of kRows, so a range card is checked here
    // even if it has no row. The search is recursive and reaches cards inside fold-outs.
    for (auto* card : page.findChildren<RangeSettingCard1*>()) {
        const std::string key = card->configname.toStdString();
        SCOPED_TRACE(key);
        ASSERT_TRUE(defaults.contains(key));
        // Must come before get<double>(), which throws for a value that is not a number.
        ASSERT_TRUE(defaults[key].is_number()) << defaults[key].dump();
        // Read as double because some slider keys may hold fractions. With a maximum of 10, a
        // default of 10.5 fails here, while cutting it to an int first would let it pass.
        const double value = defaults[key].get<double>();
        // Both ends count as inside the range, so a default equal to the minimum or maximum is
        // accepted.
        EXPECT_GE(value, card->slider()->minimum());
        EXPECT_LE(value, card->slider()->maximum());
        ++ranges;
    }
    // Without a lower bound the test would pass with nothing checked if the search found no cards.
    // The table lists eleven cards of this class, so there is room to remove one before this
    // number needs changing.
    EXPECT_GE(ranges, 10);
    int combos = 0;
    // Shared by both kinds of combo card. An ASSERT inside a lambda returns only from the lambda,
    // so a missing key fails the test but the remaining combos are still checked, unlike in the
    // slider loop above. ASSERT also requires the lambda to return nothing.
    auto check_combo = [&](const QString& configname, const ComboEntries& entries) {
        const std::string key = configname.toStdString();
        SCOPED_TRACE(key);
        ASSERT_TRUE(defaults.contains(key));
        // Matches against the second half of each entry, the one compared with the stored setting.
        // An empty entry list finds nothing and so fails.
        const bool found = std::any_of(entries.begin(), entries.end(),
                                       [&](const ComboEntry& e) { return same(e.second, defaults[key]); });
        EXPECT_TRUE(found) << "default " << defaults[key].dump() << " is no entry";
        ++combos;
    };
    // findChildren also returns instances of derived classes, so specialised combos built on
    // either class are included. The expandable combos need their own search below because the
    // cast is made per class.
    for (auto* card : page.findChildren<ComboBoxSettingCard2*>()) check_combo(card->configname, card->comboEntries());
    for (auto* card : page.findChildren<ExpandableComboBoxSettingCard*>())
        check_combo(card->configname, card->comboEntries());
    // The same guard as for the sliders, counting both kinds of combo together; a combo whose key
    // was missing is not counted.
    EXPECT_GE(combos, 10);
}

// Covers titles that have no single source string in kRows: those built from a template and a
// name, and one that is the same in every language. The expected texts are put together here from
// separate translations.
TEST_F(SettingCatalogue, TemplatedTitlesAndLiteralCardsInEnglish) {
    // Only three cards are needed, and each is fetched by key, so this test does not call
    // ensureAllCards().
    SettingInterface page;
    const QString pass = qs(kv::tr("星轨专票"));
    // The template is translated while it still contains {}, and the translated name is put in
    // afterwards. The English template must therefore keep the {} marker, or the name would be
    // missing from the expected title.
    EXPECT_EQ(title_of(page.card("asset_ember_special_pass_enable")),
              qs(kv::tr("启用「每月自动购买{}」")).replace(QStringLiteral("{}"), pass));
    // Looser than the check above: the translated name only has to appear somewhere in the title,
    // so the wording around it is not tested here.
    EXPECT_TRUE(title_of(page.card("asset_ember_tracks_of_destiny_enable")).contains(qs(kv::tr("命运的足迹"))));
    // The language card shows every language at once, the same in every UI language.
    EXPECT_EQ(title_of(page.card("ui_language")),
              QStringLiteral("界面语言 / 界面語言 / 日本語 / 인터페이스 언어 / UI Language"));
}

}  // namespace
}  // namespace kv
