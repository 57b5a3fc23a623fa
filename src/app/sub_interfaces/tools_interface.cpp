/*
 * Builds the tools page and answers its cards. The constructor creates the cards, stacks them in
 * one group and connects the signals of four of them; the redemption code card gets no handler
 * here. The auto-dialogue and screenshot handlers work through tools(), while the frame-rate
 * handler builds a GameRegistry for each click. Touch mode is the longest path: it reads its paths
 * from card_config(), asks for consent, checks the files, writes the settings and only then starts
 * a detached program. The frame-rate and touch-mode handlers turn a std::exception into a warning
 * bar.
 */
#include "app/sub_interfaces/tools_interface.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QScroller>
#include <QScrollerProperties>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "app/card/auto_plot_setting_card.h"
#include "app/card/card_config.h"
#include "app/card/push_setting_card_code.h"
#include "app/common/file_chooser.h"
#include "app/common/signal_bus.h"
#include "app/common/style_sheet.h"
#include "app/tools/screenshot_app.h"  // tool_manager.h needs the whole type
#include "app/tools/tool_manager.h"
#include "app/tools/unlocker_settings.h"
#include "fluent/icon.h"
#include "fluent/info_bar.h"
#include "fluent/message_box.h"
#include "fluent/push_button.h"
#include "fluent/push_setting_card.h"
#include "fluent/setting_card_group.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "platform/registry_store.h"
#include "utils/registry/game_registry.h"

namespace kv {

namespace {

// A text setting that must hold a value.
QString required_text(const char* key) {
    const nlohmann::json value = card_config().get_value(key);
    // Only a value that is not a string throws; an empty string passes, so callers that need text
    // must check for it. The message reaches the user through the warning bar of
    // onCloudTouchCardClicked().
    if (!value.is_string()) throw std::runtime_error(std::string("the setting ") + key + " has no value");
    return QString::fromStdString(value.get<std::string>());
}

// Resolves a relative path against the process's current directory and folds "." and "..": with
// /app as the current directory, "./a/../b" becomes "/app/b". An empty path would give the current
// directory itself.
QString absolute(const QString& path) {
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

}  // namespace

FpsToggle toggle_game_fps(GameRegistry& registry) {
    const std::optional<int> fps = registry.get_game_fps();
    // An empty optional never equals 120, so a missing entry takes the same branch as 60 or 90 and
    // ends at 120.
    if (fps == 120) {
        registry.set_game_fps(60);
        return FpsToggle::Restored60;
    }
    registry.set_game_fps(120);
    return FpsToggle::Unlocked120;
}

ToolsInterface::ToolsInterface(QWidget* parent) : fluent::ScrollArea(parent) {
    using fluent::FluentIcon;
    scrollWidget_ = new QWidget(this);
    scrollWidget_->setObjectName(QStringLiteral("scrollWidget"));
    vBoxLayout_ = new QVBoxLayout(scrollWidget_);
    // A child of the page, not of scrollWidget_, so the heading stays in place while the cards
    // scroll beneath it.
    toolsLabel_ = new QLabel(qs(kv::tr("工具箱")), this);
    toolsLabel_->setObjectName(QStringLiteral("toolsLabel"));
    ToolsGroup_ = new fluent::SettingCardGroup(qs(kv::tr("工具箱")), scrollWidget_);
    // toolsLabel_ already shows the same text.
    ToolsGroup_->titleLabel()->setHidden(true);

    automaticPlotCard = new AutoPlotSettingCard(
        fluent::icon(FluentIcon::Music), qs(kv::tr("自动对话")),
        qs(kv::tr("进入剧情页面后自动开始运行，支持大于等于 1920*1080 的 16:9 分辨率，不支持云·星穹铁道")),
        ToolsGroup_);
    gameScreenshotCard = new fluent::PushSettingCard(
        qs(kv::tr("捕获")), fluent::icon(FluentIcon::ClippingTool), qs(kv::tr("游戏截图")),
        qs(kv::tr("检查程序获取的图像是否正确，支持OCR识别文字（可用于自行排查异常）")), ToolsGroup_);
    unlockfpsCard = new fluent::PushSettingCard(
        qs(kv::tr("解锁")), fluent::icon(FluentIcon::SpeedHigh), qs(kv::tr("解锁帧率")),
        qs(kv::tr("通过修改注册表解锁120帧率，如已解锁，再次点击将恢复60帧率（支持国服和国际服）")), ToolsGroup_);
    redemptionCodeCard = new PushSettingCardCode(qs(kv::tr("执行")), fluent::icon(FluentIcon::BookShelf),
                                                 qs(kv::tr("兑换码")), QStringLiteral("redemption_code"), this);
    cloudTouchCard = new fluent::PushSettingCard(
        qs(kv::tr("启动")), fluent::icon(FluentIcon::Cloud), qs(kv::tr("触屏模式")),
        qs(kv::tr("以云游戏移动端 UI 的方式启动游戏，可搭配 UU远程 平板触控模式，启动后会将命令复制到剪贴板内")),
        ToolsGroup_);

    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The 80 pixels at the top keep the scrolled cards clear of the fixed heading, which sits at y
    // = 30.
    setViewportMargins(0, 80, 0, 20);
    setWidget(scrollWidget_);
    setWidgetResizable(true);
    setObjectName(QStringLiteral("toolsInterface"));
    StyleSheet(StyleSheet::TOOLS_INTERFACE).apply(this);

    // Lets the user scroll by dragging with the left mouse button. The two overshoot factors are
    // fractions of the viewport size: at 0.05, a viewport 600 pixels high can be pulled about 30
    // pixels past its end.
    QScroller::grabGesture(viewport(), QScroller::LeftMouseButtonGesture);
    QScroller* scroller = QScroller::scroller(viewport());
    QScrollerProperties props = scroller->scrollerProperties();
    props.setScrollMetric(QScrollerProperties::OvershootDragDistanceFactor, 0.05);
    props.setScrollMetric(QScrollerProperties::OvershootScrollDistanceFactor, 0.05);
    props.setScrollMetric(QScrollerProperties::DecelerationFactor, 0.5);
    // scrollerProperties() returned a copy, so the new metrics count only once they are set back.
    scroller->setScrollerProperties(props);

    toolsLabel_->move(36, 30);
    ToolsGroup_->addSettingCard(automaticPlotCard);
    ToolsGroup_->addSettingCard(gameScreenshotCard);
    ToolsGroup_->addSettingCard(unlockfpsCard);
    ToolsGroup_->addSettingCard(redemptionCodeCard);
    ToolsGroup_->addSettingCard(cloudTouchCard);
    // The group's title is hidden, and so is the gap under it: the first card starts at the top.
    for (int i = 0; i < ToolsGroup_->vBoxLayout()->count(); ++i) {
        QLayoutItem* item = ToolsGroup_->vBoxLayout()->itemAt(i);
        if (item && item->spacerItem()) {
            // takeAt() removes the item from the layout and hands over its ownership, hence the
            // delete. The loop stops at once because only the first spacer is to go and the later
            // indexes have shifted.
            delete ToolsGroup_->vBoxLayout()->takeAt(i);
            break;
        }
    }
    vBoxLayout_->setSpacing(28);
    vBoxLayout_->setContentsMargins(36, 10, 36, 0);
    vBoxLayout_->addWidget(ToolsGroup_);

    // Touch mode starts a Windows program that writes into the game's memory, and the frame rate
    // lives in the Windows client's registry values, which the game here never reads: not here.
#ifndef _WIN32
    for (fluent::PushSettingCard* card : {cloudTouchCard, unlockfpsCard}) {
        // A disabled card emits no clicks, so the connections made below can stay the same on
        // every platform.
        card->setEnabled(false);
        card->setContent(qs(kv::tr("仅在 Windows 上可用")));
    }
#endif

    connect(automaticPlotCard, &AutoPlotSettingCard::switchChanged, this, &ToolsInterface::onAutoPlotSwitchChanged);
    connect(automaticPlotCard, &AutoPlotSettingCard::optionsChanged, this, &ToolsInterface::onAutoPlotOptionsChanged);
    connect(gameScreenshotCard, &fluent::PushSettingCard::clicked, this, &ToolsInterface::onGameScreenshotCardClicked);
    connect(unlockfpsCard, &fluent::PushSettingCard::clicked, this, &ToolsInterface::onUnlockfpsCardClicked);
    connect(cloudTouchCard, &fluent::PushSettingCard::clicked, this, &ToolsInterface::onCloudTouchCardClicked);
}

ToolManager& ToolsInterface::tools() {
    // Looked up on each call, so toolManager may be set after construction, and the process-wide
    // instance is not touched while it is set.
    return toolManager ? *toolManager : tool_manager::instance();
}

void ToolsInterface::onAutoPlotSwitchChanged(bool checked) {
    if (checked) {
        // The options go over before the start, so the tool begins with what the card shows now,
        // including changes made while the switch was off.
        tools().update_plot_options(automaticPlotCard->getOptions());
        tools().start("plot");
        fluent::InfoBar::success(qs(kv::tr("自动对话已启动")), QString(), this, 1000);
    } else {
        tools().stop_plot();
        fluent::InfoBar::info(qs(kv::tr("自动对话已停止")), QString(), this, 1000);
    }
}

void ToolsInterface::onAutoPlotOptionsChanged(const nlohmann::ordered_json& options) {
    // While the switch is off the options go over at the next switch-on.
    if (automaticPlotCard->getSwitchState()) tools().update_plot_options(options);
}

void ToolsInterface::onGameScreenshotCardClicked() {
    // The dialog itself knows two results, accepted and rejected, but the user has three choices.
    // The extra button sets a flag and rejects, so a rejection with the flag set means "pick a
    // file" and one without it means "cancel".
    fluent::MessageBox box(qs(kv::tr("截图来源")), qs(kv::tr("请选择截图方式")), window());
    if (box.contentLabel()) box.contentLabel()->setMinimumWidth(500);
    box.setYesText(qs(kv::tr("捕获游戏窗口")));
    box.setCancelText(qs(kv::tr("取消")));
    auto* pick = new fluent::PushButton(qs(kv::tr("手动选择图片")), box.buttonGroup());
    box.buttonLayout()->insertWidget(1, pick, 1, Qt::AlignVCenter);
    bool choose = false;
    // Capturing the locals by reference works because exec() blocks until the dialog closes, and
    // the connection ends with box.
    connect(pick, &QPushButton::clicked, &box, [&box, &choose] {
        choose = true;
        box.reject();
    });
    const bool capture = box.exec() == QDialog::Accepted;
    if (capture) {
        tools().start("screenshot");
        return;
    }
    if (!choose) return;
    const QString file = choose_file(window(), qs(kv::tr("选择图片")), QDir::currentPath(),
                                     qs(kv::tr("图片文件")) + QStringLiteral(" (*.png *.jpg *.jpeg *.bmp *.webp)"));
    // An empty name starts nothing and shows no message.
    if (!file.isEmpty()) tools().start_screenshot_from_file(file.toStdString());
}

void ToolsInterface::onUnlockfpsCardClicked() {
    try {
        // The store is chosen at click time, so registryStore can also be set after construction.
        GameRegistry registry(registryStore ? *registryStore : platform::RegistryStore::instance());
        if (toggle_game_fps(registry) == FpsToggle::Restored60)
            fluent::InfoBar::info(qs(kv::tr("恢复60成功 (＾∀＾●)")), QString(), this, 1000);
        else
            fluent::InfoBar::success(qs(kv::tr("解锁120成功 (＾∀＾●)")), QString(), this, 1000);
    } catch (const std::exception&) {
        // Every std::exception gets this same advice, to set the game's graphics quality to custom
        // and retry, because a missing graphics value is one of the cases that make the toggle
        // throw.
        fluent::InfoBar::warning(qs(kv::tr("解锁失败")), qs(kv::tr("请将游戏图像质量修改为自定义后重试")), this, 5000);
    }
}

bool ToolsInterface::confirmTouchMode() {
    struct Step {
        const char* title;
        const char* content;
    };
    // The table holds the untranslated texts; kv::tr() runs in the loop, so each box appears in
    // the language in use at that moment even though the table is static.
    static const Step steps[] = {
        {tr_noop("此功能依赖第三方程序实现"), tr_noop("https://github.com/winTEuser/Genshin_StarRail_fps_unlocker\n"
                                                      "使用本功能产生的所有问题与本项目与开发者团队无关，是否继续？")},
        {tr_noop("再次确认：可能存在风险"), tr_noop("工作原理是通过 WriteProcessMemory 把代码写进游戏，是否继续？")},
        {tr_noop("最终确认：请谨慎操作"), tr_noop("确认继续并允许启用触屏模式？")},
    };
    for (const Step& step : steps) {
        fluent::MessageBox box(qs(kv::tr(step.title)), qs(kv::tr(step.content)), window());
        box.setYesText(qs(kv::tr("确认")));
        box.setCancelText(qs(kv::tr("取消")));
        // The first refusal ends the sequence, and the later boxes are not shown.
        if (box.exec() != QDialog::Accepted) return false;
    }
    return true;
}

void ToolsInterface::onCloudTouchCardClicked() {
    try {
        const QString folder = absolute(required_text("genshin_starRail_fps_unlocker_path"));
        const QString exe = QDir(folder).absoluteFilePath(QStringLiteral("unlocker.exe"));
        const QString settings = QDir(folder).absoluteFilePath(QStringLiteral("hoyofps_config.ini"));
        // Both settings are read before the confirmations, so a missing one fails before the user
        // has to answer anything.
        const QString game_path = required_text("game_path");

        const nlohmann::json allow = card_config().get_value("genshin_starRail_fps_unlocker_allow");
        if (allow.is_boolean() && !allow.get<bool>()) {
            if (!confirmTouchMode()) return;
            // Stored as soon as all three boxes are accepted and before the path checks, so a
            // wrong game path or a missing program does not bring the questions back on the next
            // click. A refusal stores nothing, so the next click asks again.
            card_config().set_value("genshin_starRail_fps_unlocker_allow", true);
        }

        // The empty case is kept apart because absolute() would turn it into the current
        // directory, which exists and would pass the check below.
        const QString game = game_path.isEmpty() ? QString() : absolute(game_path);
        if (game.isEmpty() || !QFileInfo::exists(game)) {
            fluent::InfoBar::warning(qs(kv::tr("游戏路径配置错误(╥╯﹏╰╥)")),
                                     qs(kv::tr("请在“设置”-->“程序”中配置正确的游戏路径")), this, 5000);
            return;
        }
        if (!QFileInfo::exists(exe)) {
            // Without the program this click only starts the update task; touch mode itself needs
            // another click once the program is there.
            start_task(QStringLiteral("mobileui_update"));
            return;
        }
        // Must come before the launch, so that the program finds the game path in its settings
        // when it starts. The path is written with the platform's own separators, which are
        // backslashes on Windows.
        prepare_unlocker_settings(settings.toStdString(), QDir::toNativeSeparators(game).toStdString());

        const QStringList args = {QStringLiteral("-HKSR"), QStringLiteral("-EnableMobileUI")};
        // The detached program outlives this application and runs with its own folder as working
        // directory. A failed start throws into the catch below, so no command is copied.
        if (!QProcess::startDetached(exe, args, folder)) throw std::runtime_error("cannot start " + exe.toStdString());
        const QString command =
            QStringLiteral("cd \"%1\" && \"%2\" %3")
                .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(exe), args.join(QLatin1Char(' ')));
        QGuiApplication::clipboard()->setText(command);
        fluent::InfoBar::success(qs(kv::tr("启动成功(＾∀＾●)")), qs(kv::tr("已将命令复制到剪贴板")), this, 2000);
    } catch (const std::exception& e) {
        fluent::InfoBar::warning(qs(kv::tr("启动失败")), QString::fromUtf8(e.what()), this, 5000);
    }
}

}  // namespace kv
