// The settings page's program tabs: the runner around a run, the cloud edition, miscellaneous
// switches and the about tab, with their path pickers, links, release check and confirmation.
#include <QStringList>

#include <nlohmann/json.hpp>

#include "app/accounts_interface.h"
#include "app/card/card_config.h"
#include "app/card/combo_box_setting_card.h"
#include "app/card/dialog_setting_card.h"
#include "app/card/expandable_setting_card.h"
#include "app/card/hotkey_setting_card.h"
#include "app/card/logon_setting_card.h"
#include "app/card/push_setting_card.h"
#include "app/card/range_setting_card.h"
#include "app/card/switch_setting_card.h"
#include "app/common/desktop_opener.h"
#include "app/hotkey_interface.h"
#include "app/setting_notification.h"
#include "app/sub_interfaces/setting_interface.h"
#include "app/update/update_thread.h"
#include "fluent/icon.h"
#include "fluent/info_bar.h"
#include "fluent/push_button.h"
#include "fluent/push_setting_card.h"
#include "fluent/setting_card_group.h"
#include "module/config/config.h"
#include "module/localization/localization.h"

#include <QUrl>

namespace kv {

namespace {

using fluent::FluentIcon;

QIcon program_icon(FluentIcon i) {
    return fluent::icon(i);
}

// A card whose setting nothing acts on here: no browser or driver is downloaded on this platform
// (the installed Chromium and its driver are used), so the card is shown disabled with the reason.
template <typename Card>
Card* disabled_here(Card* card) {
#ifndef _WIN32
    // Disabled rather than left out, so the card still exists and can be registered under its key
    // as on Windows. The reason is set after construction, so it takes the place of the content
    // given to the constructor.
    card->setEnabled(false);
    card->setContent(qs(kv::tr("此平台不下载浏览器和驱动，使用系统中安装的 Chromium")));
#endif
    // Handed back with its own type, not as a base card, so the call can be nested directly inside
    // keep(...).
    return card;
}

// Reads a setting as display text. A missing value of null, a number or any other type that is not
// a JSON string gives an empty QString, so a path card is simply blank and openUrl ends in its
// warning.
QString stored_text_of(const char* key) {
    const nlohmann::json value = card_config().get_value(key);
    // The type test has to come first: get<std::string>() throws when the JSON value is not a
    // string. fromStdString reads the bytes as UTF-8, so paths with Chinese characters come
    // through intact.
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

#ifdef _WIN32
// A constant instead of an #ifdef at each use: both branches of the tests below are compiled on
// every platform, so a branch meant for one system must still build on the other.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The OCR modes offered: DirectML and OpenVINO exist on Windows only, elsewhere the CPU engine.
ComboEntries ocr_modes() {
    // Each entry pairs a label with the value that stands for it in the configuration. The labels
    // may be translated, the values must not be. Windows gets six entries (auto, gpu, onnx_dml,
    // cpu, openvino_cpu, onnx_cpu), other systems three (auto, cpu, onnx_cpu).
    ComboEntries modes = {{qs(kv::tr("自动")), "auto"}};
    // "cpu" is written in both branches because on Windows it sits between the DirectML and
    // OpenVINO entries; moving it out would change the order of the list.
    if (kWindows)
        modes.insert(modes.end(), {{QStringLiteral("GPU"), "gpu"},
                                   {QStringLiteral("ONNXRuntime (DirectML)"), "onnx_dml"},
                                   {QStringLiteral("CPU"), "cpu"},
                                   {QStringLiteral("OpenVINO (CPU)"), "openvino_cpu"}});
    else
        modes.push_back({QStringLiteral("CPU"), "cpu"});
    modes.push_back({QStringLiteral("ONNXRuntime (CPU)"), "onnx_cpu"});
    return modes;
}

}  // namespace

// Sets up the tabs in two phases. The group pointers are created here and each is paired in
// pendingCards_ with the member function that fills it later. This must run before any of those
// builders, because they add cards to the group pointers assigned here. The accounts group is the
// exception: it comes with its contents and so has no pending entry.
void SettingInterface::initProgramCards() {
    // The groups now, empty; the cards of each when its tab is first shown.
    ProgramGroup = new fluent::SettingCardGroup(qs(kv::tr("程序设置")), scrollWidget);
    CloudGameGroup = new fluent::SettingCardGroup(qs(kv::tr("云崩铁设置")), scrollWidget);
    MiscGroup = new fluent::SettingCardGroup(qs(kv::tr("杂项")), scrollWidget);
    NotifyGroup = new fluent::SettingCardGroup(qs(kv::tr("消息推送")), scrollWidget);
    AboutGroup = new fluent::SettingCardGroup(qs(kv::tr("关于")), scrollWidget);
    // ---- 账号 ----
    AccountsGroup = accounts_interface([](const char* text) { return qs(kv::tr(text)); }, scrollWidget);
    // The accounts card is made inside accounts_interface, so it is looked up by type among the
    // group's children. findChild returns null when there is no such child, and that null would
    // then be what gets registered.
    keep("accounts", AccountsGroup->findChild<AccountsCard*>());
    // Each builder names its group itself, so the pairs must match: a group registered with
    // another group's builder would stay empty while the cards went to the wrong tab. A new group
    // filled on demand needs its own line here.
    pendingCards_.insert(ProgramGroup, &SettingInterface::buildProgramCards);
    pendingCards_.insert(CloudGameGroup, &SettingInterface::buildCloudGameCards);
    pendingCards_.insert(MiscGroup, &SettingInterface::buildMiscCards);
    pendingCards_.insert(NotifyGroup, &SettingInterface::buildNotifyCards);
    pendingCards_.insert(AboutGroup, &SettingInterface::buildAboutCards);
}

// Creates the cards of the program tab, registers each through keep under its setting's key, nests
// the dependent ones in expandable cards and connects the path buttons last. keep returns the card
// it was given, which is why creation, registration and assignment fit in one expression. The
// three path cards are held in members as well as in the key registry.
void SettingInterface::buildProgramCards() {
    // ---- 程序 ----
    auto* logLevel = keep("log_level", new ComboBoxSettingCardLog(
                                           "log_level", program_icon(FluentIcon::Info), qs(kv::tr("日志等级")),
                                           QString(), {{qs(kv::tr("简洁")), "INFO"}, {qs(kv::tr("详细")), "DEBUG"}}));
    // This card type receives finished text, not a configuration key. The path shown is the one
    // stored when the tab is built, so displaying a newly chosen path is up to the code that
    // handles the click.
    gamePathCard = keep("game_path", new fluent::PushSettingCard(qs(kv::tr("修改")), program_icon(FluentIcon::Folder),
                                                                 qs(kv::tr("游戏路径")), stored_text_of("game_path")));
    auto* viaLauncher = keep("update_via_launcher",
                             new ExpandableSwitchSettingCard("update_via_launcher", program_icon(FluentIcon::Download),
                                                             qs(kv::tr("通过启动器更新游戏"))));
    launcherPathCard = keep(
        "launcher_path", new fluent::PushSettingCard(qs(kv::tr("修改")), program_icon(FluentIcon::Folder),
                                                     qs(kv::tr("米哈游启动器路径")), stored_text_of("launcher_path")));
    // The nested timeout is counted in hours, from 1 to 24, unlike the start timeout below, which
    // is in minutes. The bounds are in the unit named by the label, so changing one means changing
    // the other.
    viaLauncher->addSettingCards({
        launcherPathCard,
        keep("update_game_timeout",
             new RangeSettingCard1("update_game_timeout", {1, 24}, program_icon(FluentIcon::Warning),
                                   qs(kv::tr("更新游戏超时时间（时）")), QString())),
    });
    // Minutes here, from 10 to 60.
    auto* startTimeout = keep("start_game_timeout",
                              new RangeSettingCard1("start_game_timeout", {10, 60}, program_icon(FluentIcon::Warning),
                                                    qs(kv::tr("启动游戏超时时间（分）")), QString()));
    // This switch and the next have opposite senses: one turns pausing on after a success, the
    // other turns pausing off after a failure. By their descriptions, with both off a failed run
    // pauses and a successful one does not.
    auto* pause =
        keep("pause_after_success",
             new SwitchSettingCard1(program_icon(FluentIcon::Accept), qs(kv::tr("成功后暂停程序")),
                                    qs(kv::tr("如果勾选，除非循环模式，执行成功后暂停程序。")), "pause_after_success"));
    auto* exitFailure = keep(
        "exit_after_failure",
        new SwitchSettingCard1(program_icon(FluentIcon::Close), qs(kv::tr("失败后直接退出")),
                               qs(kv::tr("如果勾选，那么失败后直接退出，否则失败后暂停程序。")), "exit_after_failure"));
    // The second half of each pair is the stored value and has to stay fixed whatever the UI
    // language; only the first half is translated. Two of the values give meaning to cards nested
    // below: "RunScript" to the script path, "Loop" to the loop settings.
    auto* afterFinish =
        keep("after_finish", new ExpandableComboBoxSettingCard(
                                 "after_finish", program_icon(FluentIcon::Setting), qs(kv::tr("任务完成后")),
                                 qs(kv::tr("“退出”指退出游戏，不再建议使用循环模式，请改用日志界面的定时运行功能")),
                                 {{qs(kv::tr("无")), "None"},
                                  {qs(kv::tr("退出")), "Exit"},
                                  {qs(kv::tr("关机")), "Shutdown"},
                                  {qs(kv::tr("睡眠")), "Sleep"},
                                  {qs(kv::tr("休眠")), "Hibernate"},
                                  {qs(kv::tr("重启")), "Restart"},
                                  {qs(kv::tr("注销")), "Logoff"},
                                  {qs(kv::tr("关闭显示器")), "TurnOffDisplay"},
                                  {qs(kv::tr("运行脚本")), "RunScript"},
                                  {qs(kv::tr("循环")), "Loop"}}));
    scriptPathCard =
        keep("script_path", new fluent::PushSettingCard(qs(kv::tr("修改")), program_icon(FluentIcon::Folder),
                                                        qs(kv::tr("脚本或程序路径(选择运行脚本时生效)")),
                                                        stored_text_of("script_path")));
    // Which nested card matters depends on the choices made: with loop_mode "scheduled" it is the
    // time, with "power" it is the power limit from 10 to 300. refresh_hour is an hour of the day,
    // hence 0 to 23, and by its own description it also decides how task state is judged, so it
    // counts even when no loop is used.
    afterFinish->addSettingCards({
        keep("loop_mode",
             new ComboBoxSettingCard2("loop_mode", program_icon(FluentIcon::Sync),
                                      qs(kv::tr("循环模式（请改用日志界面的定时运行功能）")), QString(),
                                      {{qs(kv::tr("定时任务")), "scheduled"}, {qs(kv::tr("根据开拓力")), "power"}})),
        keep("scheduled_time", new TimePickerSettingCard1("scheduled_time", program_icon(FluentIcon::Sync),
                                                          qs(kv::tr("定时任务时间")), QString())),
        keep("power_limit",
             new RangeSettingCard1("power_limit", {10, 300}, program_icon(FluentIcon::SpeedHigh),
                                   qs(kv::tr("循环运行再次启动所需开拓力")), qs(kv::tr("游戏刷新后优先级更高")))),
        keep("refresh_hour",
             new RangeSettingCard1("refresh_hour", {0, 23}, program_icon(FluentIcon::Refresh),
                                   qs(kv::tr("游戏刷新时间")), qs(kv::tr("用于循环运行及判断任务状态，默认凌晨四点")))),
        scriptPathCard,
    });
    auto* audio = keep("play_audio", new SwitchSettingCard1(program_icon(FluentIcon::Music), qs(kv::tr("声音提示")),
                                                            qs(kv::tr("任务完成后列车长唱歌提示帕！")), "play_audio"));
    // "ask" leaves the decision to a dialog at closing time; the other two values settle it in
    // advance.
    auto* closeAction =
        keep("close_window_action",
             new ComboBoxSettingCard2("close_window_action", program_icon(FluentIcon::Close), qs(kv::tr("关闭窗口时")),
                                      qs(kv::tr("选择关闭窗口时的默认行为，也可以在关闭时由对话框询问")),
                                      {{qs(kv::tr("询问")), "ask"},
                                       {qs(kv::tr("最小化到托盘")), "minimize"},
                                       {qs(kv::tr("关闭程序")), "close"}}));
    // One setting encodes two independent choices, size and position, so all four combinations are
    // listed, including neither.
    auto* windowMemory =
        keep("window_memory", new ComboBoxSettingCard2("window_memory", program_icon(FluentIcon::SaveAs),
                                                       qs(kv::tr("窗口记忆")), qs(kv::tr("选择启动时恢复的窗口状态")),
                                                       {{qs(kv::tr("记忆窗口大小")), "size"},
                                                        {qs(kv::tr("记忆窗口位置")), "position"},
                                                        {qs(kv::tr("记忆窗口大小和位置")), "size_and_position"},
                                                        {qs(kv::tr("都不记忆")), "none"}}));
    // The game path and the maker's launcher work through the platform layer: shown here too.
    ProgramGroup->addSettingCards({logLevel, gamePathCard, viaLauncher, startTimeout, pause, exitFailure, afterFinish,
                                   audio, closeAction, windowMemory});
    // The connections wait until the three cards exist, since connect needs a real sender. Two of
    // them are nested in expandable cards, which makes no difference: the signal comes from the
    // card itself, not from its container.
    connect(gamePathCard, &fluent::PushSettingCard::clicked, this, &SettingInterface::onGamePathCardClicked);
    connect(launcherPathCard, &fluent::PushSettingCard::clicked, this, &SettingInterface::onLauncherPathCardClicked);
    connect(scriptPathCard, &fluent::PushSettingCard::clicked, this, &SettingInterface::onScriptPathCardClicked);
}

// Fills the cloud tab with five top-level cards. The browser options hang under the browser type
// and the login fallback under the windowless switch, so those are reached by expanding their
// parent.
void SettingInterface::buildCloudGameCards() {
    // ---- 云游戏 ----
    auto* cloud = keep("cloud_game_enable",
                       new SwitchSettingCard1(program_icon(FluentIcon::Cloud), qs(kv::tr("使用“云·星穹铁道”")),
                                              qs(kv::tr("开启后，将改用云·星穹铁道来执行清体力等自动化任务。无需固定窗"
                                                        "口，可在后台运行。（模拟宇宙和锄大地仍需保持窗口全屏）")),
                                              "cloud_game_enable"));
    // Off Windows every program forces the cloud edition on, so the switch would change nothing.
    if (!kWindows) cloud->setEnabled(false);
    auto* browserType =
        keep("browser_type",
             new ExpandableComboBoxSettingCard("browser_type", program_icon(FluentIcon::Code), qs(kv::tr("浏览器类型")),
                                               qs(kv::tr("建议保持默认的“集成（Chrome For Testing）”效果最好")),
                                               {{qs(kv::tr("集成（Chrome For Testing）")), "integrated"},
                                                {QStringLiteral("Chrome"), "chrome"},
                                                {QStringLiteral("Edge"), "edge"}}));
    // The scale entries are built ahead of the card because one label is translated and the others
    // are not. Their stored values are doubles, not strings: "67%" is paired with 0.67. The null
    // label marks the unscaled entry, which becomes the translated 100% text with 1.0.
    ComboEntries scales;
    const std::pair<const char*, double> scaleTable[] = {{"50%", 0.5},  {"67%", 0.67},  {"75%", 0.75}, {"80%", 0.8},
                                                         {"90%", 0.9},  {nullptr, 1.0}, {"110%", 1.1}, {"125%", 1.25},
                                                         {"150%", 1.5}, {"175%", 1.75}, {"200%", 2.0}};
    // The null test must stay in front of fromLatin1, which would turn a null pointer into an
    // empty string and leave a blank line in the list. Latin-1 is enough because the literal
    // labels are plain digits and a percent sign.
    for (const auto& [label, factor] : scaleTable)
        scales.emplace_back(label ? QString::fromLatin1(label) : qs(kv::tr("无缩放（100%）")), factor);
    // The mirror switch passes through disabled_here before keep, so it is registered under its
    // key on every platform, even where it cannot be changed.
    browserType->addSettingCards({
        keep("browser_download_use_mirror", disabled_here(new SwitchSettingCard1(
                                                 program_icon(FluentIcon::Download),
                                                 qs(kv::tr("使用国内镜像下载浏览器和驱动")), QString(),
                                                 "browser_download_use_mirror"))),
        keep("browser_persistent_enable",
             new SwitchSettingCard1(program_icon(FluentIcon::SaveAs),
                                    qs(kv::tr("保存浏览器数据（游戏的登录状态和本地数据）")), QString(),
                                    "browser_persistent_enable")),
        keep("browser_scale_factor",
             new ComboBoxSettingCard2(
                 "browser_scale_factor", program_icon(FluentIcon::SpeedHigh), qs(kv::tr("浏览器画面缩放（DPI）")),
                 qs(kv::tr("非 1920x1080 屏幕下，云游戏画面无法铺满屏幕，可以调整这个值改变画面缩放")), scales)),
        keep("browser_launch_argument",
             new PushSettingCardEval(qs(kv::tr("修改")), program_icon(FluentIcon::Code), qs(kv::tr("浏览器启动参数")),
                                     "browser_launch_argument")),
    });
    auto* fullscreen = keep("cloud_game_fullscreen_enable",
                            new SwitchSettingCard1(program_icon(FluentIcon::Home), qs(kv::tr("全屏运行")), QString(),
                                                   "cloud_game_fullscreen_enable"));
    auto* headless = keep("browser_headless_enable",
                          new ExpandableSwitchSettingCard("browser_headless_enable", program_icon(FluentIcon::Cloud),
                                                          qs(kv::tr("启用无窗口模式（后台运行）")),
                                                          qs(kv::tr("不支持模拟宇宙和锄大地"))));
    // According to its text, the nested switch picks what happens when a windowless run finds no
    // login: on, the browser is restarted with a window; off, a QR code login is tried without
    // one.
    headless->addSettingCards(
        {keep("browser_headless_restart_on_not_logged_in",
              new SwitchSettingCard1(program_icon(FluentIcon::Refresh), qs(kv::tr("未登录时自动切换为有窗口模式")),
                                     qs(kv::tr("开启后：在无窗口模式检测到未登录时，将自动以有窗口模式重启浏览器以便登"
                                               "录；关闭后：将在无窗口模式下尝试二维码登录。")),
                                     "browser_headless_restart_on_not_logged_in"))});
    // Minutes, from 1 to 120.
    auto* queue = keep("cloud_game_max_queue_time",
                       new RangeSettingCard1("cloud_game_max_queue_time", {1, 120}, program_icon(FluentIcon::Warning),
                                             qs(kv::tr("最大排队等待时间（分钟）")), QString()));
    CloudGameGroup->addSettingCards({cloud, browserType, fullscreen, headless, queue});
}

// Adds the cards in up to three steps so that the order holds on each platform: the common ones
// first, the debug switch on Windows only, and the hotkey card last.
void SettingInterface::buildMiscCards() {
    // ---- 杂项 ----
    MiscGroup->addSettingCards({
        keep("auto_battle_detect_enable",
             new SwitchSettingCard1(program_icon(FluentIcon::Play), qs(kv::tr("启用自动战斗和二倍速检测")),
                                    qs(kv::tr("游戏启动前通过修改注册表或本地存储开启自动战斗和二倍速，并在清体力、货币"
                                              "战争和逐光捡金场景中检测并保持自动战斗状态")),
                                    "auto_battle_detect_enable")),
        keep("ocr_gpu_acceleration",
             new ComboBoxSettingCard2(
                 "ocr_gpu_acceleration", program_icon(FluentIcon::SpeedHigh), qs(kv::tr("OCR 加速模式")),
                 kWindows
                     ? qs(kv::tr("设置 OCR 引擎与加速后端。自动模式会优先尝试 DirectML，若不可用则回退到 CPU 引擎。"))
                     : qs(kv::tr("设置 OCR 引擎与加速后端。此系统上没有 DirectML 和 OpenVINO，各模式都在 CPU 上运行 "
                                 "ONNXRuntime。")),
                 ocr_modes())),
        // The resolution, game-path and background-capture switches work through the platform
        // layer here as well: shown.
        keep("auto_set_resolution_enable",
             new SwitchSettingCard1(program_icon(FluentIcon::Setting), qs(kv::tr("启用自动修改分辨率并关闭自动 HDR")),
                                    qs(kv::tr("通过软件启动游戏会自动修改 1920x1080 分辨率并关闭自动 "
                                              "HDR，不影响手动启动游戏（支持国服和国际服）")),
                                    "auto_set_resolution_enable")),
        keep("auto_set_game_path_enable",
             new SwitchSettingCard1(
                 program_icon(FluentIcon::Folder), qs(kv::tr("启用自动配置游戏路径")),
                 qs(kv::tr("通过快捷方式、官方启动器、运行中的游戏进程等方式尝试自动配置游戏路径（支持国服和国际服）")),
                 "auto_set_game_path_enable")),
        keep("use_background_screenshot",
             new SwitchSettingCard1(program_icon(FluentIcon::Camera), qs(kv::tr("优先使用后台截图")),
                                    qs(kv::tr("默认开启，可以避免悬浮窗等干扰")), "use_background_screenshot")),
        keep("logon",
             new StartKorvellRurodavirSwitchSettingCard(
                 program_icon(FluentIcon::Play), qs(kv::tr("在用户登录时启动")),
                 kWindows ? qs(kv::tr("通过任务计划程序在开机后自动执行完整运行模式（可能还需要自行配置电脑无需"
                                      "输入密码自动登录）"))
                          : qs(kv::tr("登录桌面时通过桌面的自动启动项（XDG autostart）自动执行完整运行模式（可能还需要"
                                      "自行配置无需输入密码自动登录）")))),
    });
    // Elsewhere this card is not created at all, in contrast to the mirror switch, which is shown
    // disabled. Code that looks up "debug_mode_enable" among the kept cards must therefore expect
    // to find nothing off Windows.
    if (kWindows) {
        // The detection overlay draws only on Windows.
        MiscGroup->addSettingCard(keep(
            "debug_mode_enable",
            new SwitchSettingCard1(
                program_icon(FluentIcon::DeveloperTools), qs(kv::tr("启用调试模式")),
                qs(kv::tr(
                    "开启后会在屏幕上实时绘制检测范围框（透明悬浮窗），用于调试自动化识别效果。仅 Windows 生效。")),
                "debug_mode_enable")));
    }
    // The card is given a function that makes the dialog, not a finished dialog, so a
    // HotkeyInterface comes into being only when that function is called, with the widget passed
    // in as its parent. The declared QDialog* return type keeps the card independent of the
    // concrete class.
    MiscGroup->addSettingCard(
        keep("hotkey",
             new SwitchSettingCardHotkey(program_icon(FluentIcon::Edit), qs(kv::tr("修改按键")),
                                         qs(kv::tr("配置秘技、地图、跃迁、停止任务等按键设置")),
                                         [](QWidget* parent) -> QDialog* { return new HotkeyInterface(parent); })));
}

// addNotificationCards creates the notification cards and returns pointers to them; what is left
// to do here is to register those pointers under their keys.
void SettingInterface::buildNotifyCards() {
    // ---- 推送 ----
    const NotificationCards notify = addNotificationCards(NotifyGroup);
    keep("notification_enable", notify.notifyEnableCard);
    keep("notify_test", notify.testNotifyCard);
    keep("notify_level", notify.notifyLevelCard);
    keep("notify_merge", notify.notifyMergeCard);
    keep("notify_send_images", notify.notifySendImagesCard);
    keep("notify_template", notify.notifyTemplateCard);
    // The provider names and the enable cards are matched by position alone: name i belongs to
    // card i. Both must therefore be in the same order, or a card is registered under another
    // channel's key. The loop ends at the shorter of the two, so extra names or extra cards go
    // unregistered. A provider called "abc" gets the key "notify_abc_enable".
    const std::vector<std::string> channels = getNotifyProviderNames();
    for (std::size_t i = 0; i < channels.size() && i < notify.notifyEnableGroup.size(); ++i)
        keep(qs("notify_" + channels[i] + "_enable"), notify.notifyEnableGroup[i]);
}

// Creates the about tab's cards, then wires them: three open a configured link, one starts the
// release check, and the startup-check switch gets a hook that can refuse a change. The wiring
// comes after creation because it uses the pointers made above it.
void SettingInterface::buildAboutCards() {
    // ---- 关于 ----
    auto* homepage = keep("link_homepage", new fluent::PrimaryPushSettingCard(
                                               qs(kv::tr("项目主页")), program_icon(FluentIcon::Home),
                                               qs(kv::tr("项目主页")), stored_text_of("project_homepage_url")));
    auto* bilibili =
        keep("link_bilibili", new fluent::PrimaryPushSettingCard(
                                  qs(kv::tr("立即前往")), program_icon(FluentIcon::Play), qs(kv::tr("哔哩哔哩")),
                                  qs(kv::tr("欢迎关注我们的B站账号，获取最新动态和教程"))));
    auto* qq =
        keep("link_qq", new fluent::PrimaryPushSettingCard(qs(kv::tr("加入群聊")), program_icon(FluentIcon::Share),
                                                           qs(kv::tr("QQ群")), QString()));
    // The space before the version number is added outside the translated text, so translations
    // need not end in a blank.
    aboutCard = keep(
        "about", new fluent::PrimaryPushSettingCard(
                     qs(kv::tr("检查更新")), program_icon(FluentIcon::Info), qs(kv::tr("关于")),
                     qs(kv::tr("当前版本：")) + QStringLiteral(" ") + QString::fromStdString(card_config().version())));
    // One card edits two settings: the source, stored as a string under "update_source", and the
    // release channel, stored as a boolean under "update_prerelease_enable". The second list of
    // entries belongs to the second key.
    auto* updateSource =
        keep("update_source",
             new ExpandableComboBoxSettingCardUpdateSource(
                 "update_source", program_icon(FluentIcon::Cloud), qs(kv::tr("更新源")), parent_, QString(),
                 {{qs(kv::tr("海外源")), "GitHub"}, {qs(kv::tr("Mirror 酱")), "MirrorChyan"}},
                 "update_prerelease_enable", {{qs(kv::tr("正式版")), false}, {qs(kv::tr("公测版")), true}}));
    // Held in a member so that the hook at the end of this function can be attached to it.
    // Switching the check on passes at once; switching it off goes through confirmCheckUpdateOff,
    // whose result decides whether the change is kept.
    checkUpdateCard =
        keep("check_update", new SwitchSettingCard1(program_icon(FluentIcon::Sync), qs(kv::tr("启动时检测更新")),
                                                    QString(), "check_update"));
    QString proxyHint = qs(kv::tr("留空则使用系统代理；支持 {} 和 {}"));
    // Replaces only the first placeholder, by position. indexOf gives -1 when a translation has
    // none, and then the text is left as it is.
    if (const auto at = proxyHint.indexOf(QStringLiteral("{}")); at >= 0)
        proxyHint.replace(at, 2, QStringLiteral("http://"));
    proxyHint.replace(QStringLiteral("{}"), QStringLiteral("socks5://"));
    updateSource->addSettingCards({
        checkUpdateCard,
        keep("update_full_enable",
             new SwitchSettingCard1(program_icon(FluentIcon::Download), qs(kv::tr("更新时下载完整包")),
                                    qs(kv::tr("更新将包含依赖组件，建议保持开启。若关闭此选项，需自行手动更新依赖组件，"
                                              "可能会导致出现不可预期的错误。")),
                                    "update_full_enable")),
        keep("update_download_proxy",
             new PushSettingCardStr(qs(kv::tr("修改")), program_icon(FluentIcon::Share), qs(kv::tr("下载代理")),
                                    "update_download_proxy", nullptr, proxyHint)),
    });
    auto* mirror = keep("mirrorchyan_cdk",
                        new PushSettingCardMirrorchyan(qs(kv::tr("修改")), program_icon(FluentIcon::Cloud),
                                                       qs(kv::tr("Mirror 酱 CDK")), parent_, "mirrorchyan_cdk"));
    // Literal in every UI language: each language names itself.
    auto* language = keep(
        "ui_language",
        new ComboBoxSettingCardLanguage(
            "ui_language", program_icon(FluentIcon::Setting),
            QStringLiteral("界面语言 / 界面語言 / 日本語 / 인터페이스 언어 / UI Language"),
            QStringLiteral(
                "切换后即时生效 / 切換後即時生效 / 切り替え後すぐ適用 / 변경 즉시 적용 / Takes effect immediately"),
            {{QStringLiteral("自动"), "auto"},
             {QStringLiteral("简体中文"), "zh_CN"},
             {QStringLiteral("繁體中文"), "zh_TW"},
             {QStringLiteral("日本語"), "ja_JP"},
             {QStringLiteral("한국어"), "ko_KR"},
             {QStringLiteral("English"), "en_US"}}));
    // Seven cards go into the group directly. The three nested under the update source are not
    // listed, as they already belong to that card.
    AboutGroup->addSettingCards({homepage, bilibili, qq, aboutCard, updateSource, mirror, language});
    // The lambda keeps the key as a bare pointer and not as a copy, so callers must pass a string
    // that outlives the connection, as the literals below do. The address is looked up at the
    // click, so a changed setting takes effect without rebuilding the tab.
    auto link = [this](fluent::PushSettingCard* card, const char* key) {
        connect(card, &fluent::PushSettingCard::clicked, this, [this, key] { openUrl(key); });
    };
    link(homepage, "project_homepage_url");
    link(bilibili, "project_bilibili_url");
    link(qq, "project_qq_group_url");
    // The parent is chosen at the click, not when the tab is built: parent_ if it is set,
    // otherwise the window that contains this page at that moment.
    connect(aboutCard, &fluent::PushSettingCard::clicked, this, [this] { checkUpdate(parent_ ? parent_ : window()); });
    // Asked before the write: a cancelled change is never written.
    checkUpdateCard->setConfirmHook([this](bool checked) { return checked || confirmCheckUpdateOff(); });
}

// Opens the page stored under the key in the desktop's browser. An unusable address and a failed
// launch end in the same warning, which shows the address so the user can see or copy what was
// configured.
void SettingInterface::openUrl(const char* key) {
    const QString address = stored_text_of(key);
    // QUrl returns the scheme in lower case, so "HTTPS" passes the comparison below too. A host
    // name written without a scheme has an empty one and is refused, as is a file address.
    const QUrl url(address);
    // Only web pages: the address is read from the configuration file.
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        fluent::InfoBar::warning(qs(kv::tr("无法打开链接")), address, this, 3000, true);
        // Leaves before open_url, so a refused address never reaches the desktop.
        return;
    }
    // open_url reports failure through its return value; without this check a click that opened
    // nothing would give the user no sign.
    if (!open_url(address)) fluent::InfoBar::warning(qs(kv::tr("无法打开链接")), address, this, 3000, true);
}

// Makes the page react when an expandable card opens or closes. findChildren searches all levels,
// so cards inside groups are found, but only those that exist at the time of the call.
// Qt::UniqueConnection lets this run again over cards already connected without the slot firing
// twice; it works with a member function as the slot, not with a lambda.
void SettingInterface::connectSignalToSlot() {
    // The groups built so far; the others connect theirs when they are built (ensureCards).
    for (auto* expandable : findChildren<ExpandableSettingCard*>())
        connect(expandable, &ExpandableSettingCard::expandStateChanged, this,
                &SettingInterface::onExpandableCardStateChanged, Qt::UniqueConnection);
}

}  // namespace kv
