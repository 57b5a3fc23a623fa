/*
 * Shows the warp records kept in a file and lets the user fetch, import, export and clear them.
 * The file is the source of truth: setContent() renders it, and showRendering() puts the result on
 * the page and updates the buttons. Fetching and importing run on worker threads that report back
 * through signals, while exports and clearing run directly in their click handlers. The flags
 * fetching_ and importing_ keep the two workers apart, and applyButtonStates() must run after
 * either flag or fileLoads_ changes. Dialogs and the fetch environment come through hooks_, which
 * a caller can replace.
 */
#include "app/sub_interfaces/warp_interface.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScroller>
#include <QScrollerProperties>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "app/common/desktop_opener.h"
#include "app/common/file_chooser.h"
#include "app/common/launcher_exit.h"
#include "app/common/qt_text.h"
#include "app/common/style_sheet.h"
#include "app/tools/warp_file.h"
#include "app/tools/warp_formats.h"
#include "app/tools/warp_sheet.h"
#include "app/tools/warp_thread.h"
#include "fluent/flow_layout.h"
#include "fluent/icon.h"
#include "fluent/info_bar.h"
#include "fluent/message_box.h"
#include "fluent/push_button.h"
#include "fluent/state_tool_tip.h"
#include "fluent/theme.h"
#include "fluent/tool_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kv {

namespace fs = std::filesystem;
using fluent::FluentIcon;

namespace {

constexpr const char* kEmptyText = tr_noop(
    "抽卡记录为空，请先打开游戏内抽卡记录，再点击更新数据即可。\n\n"
    "你也可以从其他支持 UIGF/SRGF 数据格式的应用导入数据，例如 StarRail Warp Export 或 Starward 等。\n\n"
    "复制链接功能可用于小程序或其他软件。");
// Where the records cannot be fetched, the empty page says so instead of asking for the fetch.
constexpr const char* kEmptyTextNoFetch = tr_noop(
    "抽卡记录为空。在此平台上无法更新数据：抽卡记录的链接取自 Windows 版游戏客户端的日志和网页缓存，"
    "因此“更新数据”“更新完整数据”和“复制链接”不可用。\n\n"
    "你可以从其他支持 UIGF/SRGF 数据格式的应用导入数据，例如 StarRail Warp Export 或 Starward 等。");
constexpr const char* kNoFetchReason =
    tr_noop("此平台无法获取抽卡记录：链接取自 Windows 版游戏客户端的日志和网页缓存");

void successBar(const char* title, QWidget* page) {
    fluent::InfoBar::success(q(kv::tr(title)), QString(), page, 1000);
}

void errorBar(const char* title, QWidget* page) {
    fluent::InfoBar::error(q(kv::tr(title)), QString(), page, 1000);
}

fs::path pathOf(const QString& file) {
    // Goes through UTF-8 explicitly, so file names with Chinese characters do not depend on the
    // narrow system encoding on Windows.
    return fs::u8path(file.toStdString());
}

}  // namespace

WarpInterface::WarpInterface(QWidget* parent, WarpPageHooks hooks)
    : fluent::ScrollArea(parent), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("warpInterface"));
    // Empty hooks get their defaults here, so the handlers call openFile, saveFile and confirm
    // without checking them. The fetchEnv hook may stay empty; fetchEnv() checks it on each call.
    if (!hooks_.openFile) hooks_.openFile = &choose_file;
    if (!hooks_.saveFile) hooks_.saveFile = &choose_save_file;
    if (!hooks_.confirm)
        hooks_.confirm = [](QWidget* p, const QString& title, const QString& text) {
            fluent::MessageBox box(title, text, p ? p->window() : nullptr);
            box.setYesText(q(kv::tr("确认")));
            box.setCancelText(q(kv::tr("取消")));
            // Its one use clears the records for good.
            box.setDestructive(true);
            return box.exec() == QDialog::Accepted;
        };

    titleLabel = new QLabel(q(kv::tr("抽卡记录")), this);
    titleLabel->setObjectName(QStringLiteral("warpLabel"));
    titleLabel->move(36, 30);

    // The button bar belongs to the page, not to the scrolled view_, so it stays in place while
    // the records scroll.
    auto* buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("warpButtons"));
    buttons_ = buttons;
    // The buttons wrap onto a second row in a narrow window (see resizeEvent).
    auto* row = new fluent::FlowLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setHorizontalSpacing(8);
    row->setVerticalSpacing(8);
    updateBtn = new fluent::PrimaryPushButton(FluentIcon::Sync, q(kv::tr("更新数据")), buttons);
    updateFullBtn = new fluent::PushButton(FluentIcon::Sync, q(kv::tr("更新完整数据")), buttons);
    importBtn = new fluent::PushButton(FluentIcon::Pen, q(kv::tr("导入数据")), buttons);
    exportBtn = new fluent::PushButton(FluentIcon::SaveCopy, q(kv::tr("导出数据")), buttons);
    exportExcelBtn = new fluent::PushButton(FluentIcon::SaveCopy, q(kv::tr("导出Excel")), buttons);
    copyLinkBtn = new fluent::PushButton(FluentIcon::Share, q(kv::tr("复制链接")), buttons);
    clearBtn = new fluent::PushButton(FluentIcon::Delete, q(kv::tr("清空")), buttons);
    for (QWidget* button :
         {static_cast<QWidget*>(updateBtn), static_cast<QWidget*>(updateFullBtn), static_cast<QWidget*>(importBtn),
          static_cast<QWidget*>(exportBtn), static_cast<QWidget*>(exportExcelBtn), static_cast<QWidget*>(copyLinkBtn),
          static_cast<QWidget*>(clearBtn)})
        row->addWidget(button);
    buttons->move(35, 80);

    view_ = new QWidget(this);
    view_->setObjectName(QStringLiteral("view"));
    vBoxLayout_ = new QVBoxLayout(view_);
    vBoxLayout_->setContentsMargins(36, 0, 36, 0);
    contentLabel = new QLabel(view_);
    contentLabel->setObjectName(QStringLiteral("contentLabel"));
    contentLabel->setWordWrap(true);
    contentLabel->setMaximumWidth(800);
    vBoxLayout_->addWidget(contentLabel, 0, Qt::AlignTop);
    // The stretch takes the spare height, which keeps a short text at the top of the page.
    vBoxLayout_->addStretch(1);

    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Needs buttons_ with all its buttons in the layout, since the height of the bar is computed
    // from them. resizeEvent() repeats it when the width changes.
    placeButtons();
    setWidget(view_);
    setWidgetResizable(true);
    StyleSheet(StyleSheet::WARP_INTERFACE).apply(this);

    QScroller::grabGesture(viewport(), QScroller::LeftMouseButtonGesture);
    QScrollerProperties properties = QScroller::scroller(viewport())->scrollerProperties();
    properties.setScrollMetric(QScrollerProperties::OvershootDragDistanceFactor, 0.05);
    properties.setScrollMetric(QScrollerProperties::OvershootScrollDistanceFactor, 0.05);
    properties.setScrollMetric(QScrollerProperties::DecelerationFactor, 0.5);
    QScroller::scroller(viewport())->setScrollerProperties(properties);

    // applyButtonStates() leaves this button alone; it stays off until a fetch reports
    // WarpStatus::COPY.
    copyLinkBtn->setEnabled(false);
    if (!fetchAvailable())
        for (QWidget* button : {static_cast<QWidget*>(updateBtn), static_cast<QWidget*>(updateFullBtn),
                                static_cast<QWidget*>(copyLinkBtn)})
            button->setToolTip(q(kv::tr(kNoFetchReason)));
    connect(updateBtn, &QPushButton::clicked, this, &WarpInterface::onUpdate);
    connect(updateFullBtn, &QPushButton::clicked, this, &WarpInterface::onUpdateFull);
    connect(importBtn, &QPushButton::clicked, this, &WarpInterface::onImport);
    connect(exportBtn, &QPushButton::clicked, this, &WarpInterface::onExport);
    connect(exportExcelBtn, &QPushButton::clicked, this, &WarpInterface::onExportExcel);
    connect(copyLinkBtn, &QPushButton::clicked, this, &WarpInterface::onCopyLink);
    connect(clearBtn, &QPushButton::clicked, this, &WarpInterface::onClear);
    // The rendered HTML depends on the theme, so a theme change needs a fresh rendering and not
    // just a new style sheet. With the page as context object, the connection ends when the page
    // does.
    connect(&fluent::ThemeManager::instance(), &fluent::ThemeManager::themeChanged, this, [this] { setContent(); });

    // Comes last because it writes to the label and sets the state of the buttons, which must all
    // exist by now.
    setContent();
}

WarpInterface::~WarpInterface() {
    // The tooltips are children of the window, not of the page, so they would outlive it. Deleting
    // a null pointer does nothing, so no check is needed when none is showing.
    delete stateTooltip.data();
    delete importTooltip.data();
    // Only asks the import to stop and does not wait for it; the thread object deletes itself
    // after it has finished.
    if (import_thread) import_thread->requestInterruption();
}

bool WarpInterface::fetchAvailable() {
#ifdef _WIN32
    return true;
#else
    return false;  // the game's log and web cache are files of the Windows client
#endif
}

WarpFetchEnv WarpInterface::fetchEnv() const {
    // The hook replaces the whole environment. Without it the values are gathered anew for each
    // fetch, so changed service settings apply from the next fetch on.
    if (hooks_.fetchEnv) return hooks_.fetchEnv();
    WarpFetchEnv env;
    env.folder = hooks_.folder;
    env.profile = warp_profile_folder();
    env.service = warp_service_settings(cfg());
    return env;
}

void WarpInterface::applyButtonStates() {
    // Updating, importing and clearing change the record file, so they are off while either worker
    // runs. The exports only read it and depend on fileLoads_ alone: during a fetch with a loaded
    // file, the two export buttons stay on and the other buttons set here are off.
    const bool busy = fetching_ || importing_;
    updateBtn->setEnabled(fetchAvailable() && !busy);
    updateFullBtn->setEnabled(fetchAvailable() && !busy);
    importBtn->setEnabled(!busy);
    clearBtn->setEnabled(fileLoads_ && !busy);
    exportBtn->setEnabled(fileLoads_);
    exportExcelBtn->setEnabled(fileLoads_);
}

void WarpInterface::setContent() {
    // Reads and renders on the calling thread, in the palette now in use.
    const WarpRendering rendering = render_warp_file(warpFile(), fluent::isDarkTheme() ? "dark" : "light");
    showRendering(rendering.loads, q(rendering.html));
}

void WarpInterface::showRendering(bool loads, const QString& html) {
    // Must be set before applyButtonStates(), which reads it. The import handler calls this method
    // directly with HTML the worker has already made, which saves a second rendering on the page's
    // thread.
    fileLoads_ = loads;
    if (fileLoads_) {
        contentLabel->setTextFormat(Qt::RichText);
        contentLabel->setText(html);
    } else {
        // The format is set in both branches because the same label switches between them. The
        // empty text relies on its "\n" breaks, which rich text would collapse into spaces.
        contentLabel->setTextFormat(Qt::PlainText);
        contentLabel->setText(q(kv::tr(fetchAvailable() ? kEmptyText : kEmptyTextNoFetch)));
    }
    applyButtonStates();
}

void WarpInterface::onUpdate() {
    warpExport(this, QStringLiteral("normal"));
}

void WarpInterface::onUpdateFull() {
    warpExport(this, QStringLiteral("full"));
}

void WarpInterface::onImport() {
    // The disabled button already stops clicks; this also covers direct calls.
    if (importing_ || fetching_) return;
    const QString file =
        hooks_.openFile(this, q(kv::tr("导入抽卡记录")), QString(), q(kv::tr("UIGF / SRGF 格式 (*.json)")));
    if (file.isEmpty()) return;
    // Drops the fraction, so 1700000000.9 becomes 1700000000.
    const auto now = static_cast<std::time_t>(std::floor(platform::clock().now()));
    // A file of the allowed size takes about a second to read, check, write and render: all of it
    // runs on the worker, the page only shows what it reports.
    auto* thread = new WarpImportThread(pathOf(file), hooks_.folder, now, fluent::isDarkTheme() ? "dark" : "light");
    import_thread = thread;
    importing_ = true;
    applyButtonStates();

    auto* tip = new fluent::StateToolTip(q(kv::tr("抽卡记录")), q(kv::tr("正在导入抽卡记录...")), window());
    // The tip stands for running work, so the user gets no button to dismiss it early; endImport()
    // removes it.
    tip->closeButton()->hide();
    tip->move(tip->getSuitablePos());
    tip->show();
    importTooltip = tip;

    // No parent: a page destroyed meanwhile never destroys a running thread; the launcher waits for
    // it before it ends.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    keep_until_exit(thread);
    // The page is the context object, so the handler runs on the page's thread although the worker
    // emits the signal, and it is dropped if the page is destroyed first.
    connect(thread, &WarpImportThread::imported, this,
            [this](bool loads, const QString& html, const QString& theme) {
                // Runs before the new content is shown, so that importing_ is already false when
                // the button states are worked out.
                endImport();
                // The theme changed meanwhile: render the new file in the palette now in use.
                if (theme != QLatin1String(fluent::isDarkTheme() ? "dark" : "light"))
                    setContent();
                else
                    showRendering(loads, html);
                successBar(tr_noop("导入成功(＾∀＾●)"), this);
            });
    connect(thread, &WarpImportThread::refused, this, [this](const QString& bound) {
        endImport();
        // An empty text means a failure without a particular bound, which gets the short general
        // message.
        if (bound.isEmpty()) {
            errorBar(tr_noop("导入失败(╥╯﹏╰╥)"), this);
            return;
        }
        // Which bound the file passed, so the user knows it was not a broken file.
        fluent::InfoBar::error(q(kv::tr("导入失败(╥╯﹏╰╥)")), bound, this, 5000);
    });
    // A worker that ended without a report (it cannot, short of an interruption) frees the page.
    connect(thread, &QThread::finished, this, [this, thread] {
        // After a normal report endImport() has already cleared importing_ and import_thread, so
        // this does nothing. Comparing the pointer keeps a late signal of an old thread from
        // ending an import started after it.
        if (importing_ && import_thread == thread) {
            endImport();
            errorBar(tr_noop("导入失败(╥╯﹏╰╥)"), this);
        }
    });
    // Started only after all connections are made, so no report can be missed.
    thread->start();
}

void WarpInterface::endImport() {
    importing_ = false;
    // The thread is only forgotten here, not deleted; its own finished signal takes care of that.
    import_thread = nullptr;
    delete importTooltip.data();
    applyButtonStates();
}

void WarpInterface::onExport() {
    try {
        WarpFileRead read = read_warp_file(warpFile());
        // A file that loads but holds no records counts as a failure here, whereas onExportExcel()
        // accepts it.
        if (read.status != WarpFileRead::Status::Loaded || !read.store->has_records())
            throw std::runtime_error("no records to export");
        const QString proposed = QStringLiteral("UIGF_") + q(read.store->get_uid()) + QStringLiteral(".json");
        const QString file =
            hooks_.saveFile(this, q(kv::tr("导出抽卡记录")), proposed, q(kv::tr("UIGF 格式 (*.json)")));
        // A cancelled dialog leaves quietly, with neither a success nor an error bar.
        if (file.isEmpty()) return;
        const nlohmann::ordered_json srgf = read.store->export_data();
        // The chosen name decides the format, whatever its case: "a.SRGF.json" is written as SRGF,
        // while "UIGF_123.json" is converted to UIGF first.
        const bool asSrgf = file.toLower().endsWith(QStringLiteral(".srgf.json"));
        platform::atomic_write(pathOf(file), dump_warp_json(asSrgf ? srgf : srgf_to_uigf_hkrpg(srgf)));
        // Opens the folder of the exported file. The result is ignored because the file is already
        // written, so a folder that does not open still counts as a successful export.
        _start_file(QFileInfo(file).absolutePath());
    } catch (const std::exception&) {
        errorBar(tr_noop("导出失败(╥╯﹏╰╥)"), this);
        return;
    }
    successBar(tr_noop("导出成功(＾∀＾●)"), this);
}

void WarpInterface::onExportExcel() {
    try {
        WarpFileRead read = read_warp_file(warpFile());
        if (read.status != WarpFileRead::Status::Loaded) throw std::runtime_error("warp.json does not load");
        const std::string uid = read.store->get_uid();
        // A store without a uid gets the word for "unknown" in the proposed name, so the name
        // never ends in a bare underscore.
        const QString proposed = q(kv::tr("抽卡记录")) + QStringLiteral("_") + q(uid.empty() ? kv::tr("未知") : uid) +
                                 QStringLiteral(".xlsx");
        const QString file =
            hooks_.saveFile(this, q(kv::tr("导出为 Excel 文件")), proposed, q(kv::tr("Excel 文件 (*.xlsx)")));
        if (file.isEmpty()) return;
        // The sheet is built from the store read before the dialog opened, so a fetch that
        // rewrites the file meanwhile does not change this export.
        write_warp_xlsx(pathOf(file), build_warp_sheet(*read.store));
        _start_file(QFileInfo(file).absolutePath());
    } catch (const std::exception&) {
        errorBar(tr_noop("导出失败(╥╯﹏╰╥)"), this);
        return;
    }
    successBar(tr_noop("导出成功(＾∀＾●)"), this);
}

void WarpInterface::onCopyLink() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The link arrives through warplinkSignal during a fetch and is empty until then.
    if (warplink.isEmpty() || !clipboard) {
        errorBar(tr_noop("复制失败(╥╯﹏╰╥)"), this);
        return;
    }
    clipboard->setText(warplink);
    successBar(tr_noop("复制成功(＾∀＾●)"), this);
}

void WarpInterface::onClear() {
    if (!hooks_.confirm(this, q(kv::tr("清空抽卡记录")), q(kv::tr("确定要清空抽卡记录吗？此操作不可撤销。")))) return;
    std::error_code ec;
    // This overload does not throw; it returns false both on an error and when there was no file.
    // Only the error sets ec, which is how the message below tells the two apart.
    if (!fs::remove(warpFile(), ec)) {
        const std::string reason = ec ? ec.message() : "no such file";
        std::printf("清空抽卡记录失败: %s\n", reason.c_str());
        std::fflush(stdout);
        errorBar(tr_noop("清空失败(╥╯﹏╰╥)"), this);
        return;
    }
    // Renders again from the file that is now gone, which brings back the empty text and turns off
    // the export and clear buttons.
    setContent();
    successBar(tr_noop("清空完成(＾∀＾●)"), this);
}

bool WarpInterface::_start_file(const QString& folder) {
    return open_url(folder);
}

// Runs one fetch for the page, with type "normal" or "full" passed on to the thread. It returns
// right after starting the thread; everything later happens in the signal handlers below.
void warpExport(WarpInterface* page, const QString& type) {
    // A fetch would race the import's write; the buttons are off until the import reports back.
    if (page->importing_) return;
    auto* tip = new fluent::StateToolTip(q(kv::tr("抽卡记录")), q(kv::tr("正在获取跃迁数据...")), page->window());
    tip->closeButton()->hide();
    tip->move(tip->getSuitablePos());
    tip->show();
    page->stateTooltip = tip;
    // Set before the thread starts, so the update, import and clear buttons are off for the whole
    // fetch.
    page->fetching_ = true;
    page->applyButtonStates();

    auto* thread = new WarpThread(type, page->fetchEnv());
    page->warp_thread = thread;
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    keep_until_exit(thread);
    // In this and the next two connections the page is the context object, so the captured pointer
    // is not used after the page is destroyed.
    QObject::connect(thread, &WarpThread::infoSignal, page, [page](const QString& text, const QString& title) {
        // The tip may already be gone, in which case the progress text is dropped.
        if (!page->stateTooltip) return;
        page->stateTooltip->setContent(text);
        if (!title.isEmpty()) page->stateTooltip->setTitle(title);
    });
    QObject::connect(thread, &WarpThread::warplinkSignal, page, [page](const QString& link) { page->warplink = link; });
    QObject::connect(thread, &WarpThread::warpSignal, page, [page](WarpStatus status) {
        switch (status) {
            case WarpStatus::SUCCESS:
            case WarpStatus::FAILURE:
                if (page->stateTooltip) {
                    // Only success sets a closing text; after a failure the tip keeps the last
                    // message that came through infoSignal.
                    if (status == WarpStatus::SUCCESS)
                        page->stateTooltip->setContent(q(kv::tr("跃迁数据获取完成(＾∀＾●)")));
                    page->stateTooltip->setState(true);
                }
                // The page lets go of the tip without deleting it, unlike importTooltip, which
                // endImport() deletes.
                page->stateTooltip = nullptr;
                // SUCCESS and FAILURE are the only reports that end the busy state. UPDATE and
                // COPY arrive as steps on the way and leave fetching_ alone.
                page->fetching_ = false;
                page->applyButtonStates();
                break;
            case WarpStatus::UPDATE:
                // Shows the records as the file holds them now, while the buttons stay in their
                // busy state.
                page->setContent();
                break;
            case WarpStatus::COPY:
                // Set directly because applyButtonStates() does not handle this button; nothing on
                // the page turns it off again afterwards.
                page->copyLinkBtn->setEnabled(WarpInterface::fetchAvailable());
                break;
        }
    });
    thread->start();
}

void WarpInterface::placeButtons() {
    // The button rows span the page (less its margins); the scrolled view starts below them.
    const int width = std::max(this->width() - 70, 200);
    const int height = buttons_->layout()->heightForWidth(width);
    buttons_->setFixedSize(width, height);
    // The 80 matches the y position of the bar, and 8 is the gap below it. One row 32 high gives a
    // top margin of 120; two such rows with their spacing of 8 are 72 high and give 160.
    setViewportMargins(0, 80 + height + 8, 0, 20);
}

void WarpInterface::resizeEvent(QResizeEvent* event) {
    fluent::ScrollArea::resizeEvent(event);
    // The wrapping depends on the width alone. New viewport margins can cause another resize
    // event, and skipping changes of height only keeps that from going round in circles.
    if (event->size().width() != event->oldSize().width()) placeButtons();
}

}  // namespace kv
