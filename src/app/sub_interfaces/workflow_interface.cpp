/*
 * Builds the page on which workflows are listed, edited, imported, exported and started.
 * workflows_ is the page's working copy of the store: an operation changes it and calls save(),
 * then rebuilds the combo box and the step tree where they show the change, while a failed save
 * reloads what is stored. Steps are addressed by index paths such as 0/2/1, which link tree items,
 * nested step lists and the runner's arguments. Dialogs, game checks and the console are reached
 * through hooks_, whose empty entries get defaults before the page is built. An import runs on a
 * worker thread and comes back through a shared, locked job in finishImport().
 */
#include "app/sub_interfaces/workflow_interface.h"

#include <QAction>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QThread>
#include <QResizeEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/common/desktop_opener.h"
#include "app/common/file_chooser.h"
#include "app/common/launcher_exit.h"
#include "app/common/qt_text.h"
#include "app/common/style_sheet.h"
#include "app/components/input_dialog.h"
#include "app/components/step_edit_dialog.h"
#include "app/components/workflow_info_dialog.h"
#include "app/main_window.h"
#include "app/task_console.h"
#include "app/tools/screenshot_app.h"  // the manager header holds a pointer to its window
#include "app/tools/tool_manager.h"
#include "fluent/card_widget.h"
#include "fluent/combo_box.h"
#include "fluent/flow_layout.h"
#include "fluent/fluent_style_sheet.h"
#include "fluent/icon.h"
#include "fluent/info_bar.h"
#include "fluent/message_box.h"
#include "fluent/push_button.h"
#include "fluent/round_menu.h"
#include "fluent/state_tool_tip.h"
#include "fluent/tool_button.h"
#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "module/game/game_controller.h"
#include "module/game/game_controller_base.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/workflow/workflow_archive.h"
#include "module/workflow/workflow_assets.h"
#include "module/workflow/workflow_store.h"
#include "platform/process.h"
#include "utils/shell_words.h"

namespace kv {

namespace {

// The shipped examples are named in the source language and shown in the UI's; the user's own
// workflows keep the names they were given.
QString shown_name(const Workflow& workflow) {
    return q(workflow.workflow_source == "example" ? kv::tr(workflow.name) : workflow.name);
}

}  // namespace

namespace fs = std::filesystem;
using fluent::FluentIcon;

namespace {

// Reverses step_path_text(): "0/2/1" becomes {0, 2, 1}. An empty text, an empty piece as in
// "0//1", a piece that is not a number or a negative index makes the whole path invalid, so a
// caller does not get half a path.
std::optional<StepPath> parsePath(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    StepPath path;
    for (const QString& piece : text.split(QLatin1Char('/'))) {
        bool ok = false;
        const int index = piece.toInt(&ok);
        if (!ok || index < 0) return std::nullopt;
        path.push_back(index);
    }
    return path;
}

// One call into the game front end; a front end that cannot be had counts as no game window.
bool askGame(bool (GameControllerBase::*question)()) {
    try {
        // Both obtaining the front end and asking it may throw, so the two stay inside one try
        // block and either failure becomes "no".
        return (get_game_controller().*question)();
    } catch (const std::exception& e) {
        log().warning("获取游戏窗口失败：" + std::string(e.what()));
        return false;
    }
}

// Whether the cloud edition's browser runs; a front end that cannot be had counts as none.
bool askCloudBrowser() {
    try {
        // The cast yields null when the current front end is not the cloud one, and that counts as
        // no running browser, without a warning in the log.
        auto* cloud = dynamic_cast<CloudGameController*>(&get_game_controller());
        return cloud && cloud->is_game_browser_running();
    } catch (const std::exception& e) {
        log().warning("获取云游戏浏览器失败：" + std::string(e.what()));
        return false;
    }
}

}  // namespace

// The text serves as the key of a tree item and as the step argument of the runner, so its format
// has to stay in step with parsePath(). {0, 2, 1} gives "0/2/1"; an empty path gives an empty
// text, which parsePath() rejects.
QString step_path_text(const StepPath& path) {
    QStringList pieces;
    for (int index : path) pieces << QString::number(index);
    return pieces.join(QLatin1Char('/'));
}

WorkflowInterface::WorkflowInterface(QWidget* parent, WorkflowPageHooks hooks)
    : fluent::ScrollArea(parent), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("workflowInterface"));
    installDefaultHooks();
    buildPage();
    std::optional<QString> current;
    try {
        // A failure to read the stored name leaves current unset, and _refresh_workflow_combo()
        // then falls back to the first workflow, so the page still opens.
        current = q(get_current_workflow_name());
    } catch (const std::exception& e) {
        log().warning("读取当前流程失败：" + std::string(e.what()));
    }
    _refresh_workflow_combo(current);
    // The combo box is filled with its signals blocked, so onWorkflowChanged() does not run and
    // the tree has to be built explicitly. The order matters: the tree shows the workflow the
    // combo box points at.
    _refresh_tree();
}

// Fills in just the hooks the caller left empty, so a test can replace one dialog and keep the
// others. After this the rest of the page calls these hooks without checking them for null.
void WorkflowInterface::installDefaultHooks() {
    if (!hooks_.openFile) hooks_.openFile = &choose_file;
    if (!hooks_.saveFile) hooks_.saveFile = &choose_save_file;
    if (!hooks_.askName)
        hooks_.askName = [](QWidget* p, const QString& title, const QString& placeholder,
                            const QString& text) -> std::optional<QString> {
            InputDialog dialog(title, placeholder, text, p ? p->window() : nullptr);
            // A dismissed dialog gives nullopt, which is distinct from an accepted empty text. The
            // callers stop on nullopt and change nothing.
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return dialog.text();
        };
    if (!hooks_.editStep)
        hooks_.editStep = [](QWidget* p, const std::optional<WorkflowStep>& step,
                             const Workflow& workflow) -> std::optional<WorkflowStep> {
            StepEditDialog dialog(step, workflow, p ? p->window() : nullptr);
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return dialog.get_step_data();
        };
    if (!hooks_.editInfo)
        hooks_.editInfo = [](QWidget* p, const Workflow& workflow) -> std::optional<WorkflowInfoTexts> {
            WorkflowInfoDialog dialog(workflow, p ? p->window() : nullptr);
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return WorkflowInfoTexts{dialog.author(), dialog.version(), dialog.description()};
        };
    if (!hooks_.confirmDelete)
        hooks_.confirmDelete = [](QWidget* p, const QString& title, const QString& text) {
            fluent::MessageBox box(title, text, p ? p->window() : nullptr);
            box.setYesText(q(kv::tr("删除")));
            box.setCancelText(q(kv::tr("取消")));
            box.setDestructive(true);
            return box.exec() == QDialog::Accepted;
        };
    if (!hooks_.notice)
        hooks_.notice = [](QWidget* p, const QString& title, const QString& text) {
            // The box has the window as its parent, which would otherwise keep it until the window
            // goes. Owning it here deletes it as soon as the modal call returns.
            std::unique_ptr<fluent::MessageBox> box(createNoticeBox(p ? p->window() : nullptr, title, text));
            box->exec();
        };
    if (!hooks_.console)
        hooks_.console = [this]() -> TaskConsole* {
            // The window is looked up at the time of the call, since the page may be placed in the
            // main window after it was constructed. On a page outside a MainWindow the cast gives
            // null and there is no console.
            auto* main = qobject_cast<MainWindow*>(window());
            return main ? main->logInterface : nullptr;
        };
    if (!hooks_.showConsole)
        hooks_.showConsole = [this] {
            auto* main = qobject_cast<MainWindow*>(window());
            if (main && main->logInterface) main->switchTo(main->logInterface->page());
        };
    if (!hooks_.isGameRunning) hooks_.isGameRunning = [] { return askGame(&GameControllerBase::is_game_running); };
    if (!hooks_.switchToGame) hooks_.switchToGame = [] { return askGame(&GameControllerBase::switch_to_game); };
    if (!hooks_.isCloudGame) hooks_.isCloudGame = [] { return cfg().get_bool("cloud_game_enable", false); };
    if (!hooks_.isCloudGameRunning) hooks_.isCloudGameRunning = &askCloudBrowser;
    if (!hooks_.startCapture) hooks_.startCapture = &tool_manager::start_workflow_capture;
    if (!hooks_.openFolder) hooks_.openFolder = &open_url;
    if (!hooks_.runnerPath)
        hooks_.runnerPath = [] { return QDir::current().absoluteFilePath(q(platform::exe_name("Korvell Rurodavir"))); };
    if (!hooks_.execMenu) hooks_.execMenu = [](fluent::RoundMenu& menu, const QPoint& pos) { menu.exec(pos); };
}

// Returns a box that has not been shown yet. The caller runs and deletes it, as the default notice
// hook does; the parent may be null.
fluent::MessageBox* WorkflowInterface::createNoticeBox(QWidget* parent, const QString& title, const QString& text) {
    auto* box = new fluent::MessageBox(title, text, parent);
    // Texts of imported archives are outside input: never rendered as rich text.
    if (box->contentLabel()) box->contentLabel()->setTextFormat(Qt::PlainText);
    box->titleLabel()->setTextFormat(Qt::PlainText);
    box->setYesText(q(kv::tr("确定")));
    box->hideCancelButton();
    return box;
}

// Creates the widgets and connects them last, without loading data: the lists stay empty until the
// constructor calls the two refresh methods. The title is a child of the page and not of view_, so
// it stays in place while the cards scroll.
void WorkflowInterface::buildPage() {
    titleLabel = new QLabel(q(kv::tr("流程编排")), this);
    titleLabel->setObjectName(QStringLiteral("workflowLabel"));
    titleLabel->move(36, 30);

    view_ = new QWidget(this);
    view_->setObjectName(QStringLiteral("view"));
    auto* viewLayout = new QVBoxLayout(view_);
    viewLayout->setContentsMargins(36, 0, 36, 0);
    viewLayout->setSpacing(18);

    // The summary card: the workflow and its operations.
    auto* summary = new fluent::CardWidget(view_);
    summary->setObjectName(QStringLiteral("workflowSummaryCard"));
    auto* summaryLayout = new QVBoxLayout(summary);
    summaryLayout->setContentsMargins(20, 20, 20, 20);
    summaryLayout->setSpacing(14);
    summaryTitle = new QLabel(q(kv::tr("像快捷指令一样拼流程")) + QLatin1Char(' ') + q(kv::tr("【测试版】")), summary);
    summaryTitle->setObjectName(QStringLiteral("workflowSummaryTitle"));
    summaryLayout->addWidget(summaryTitle);

    auto* pickRow = new QHBoxLayout();
    pickRow->setSpacing(8);
    pickRow->addWidget(new QLabel(q(kv::tr("当前流程")), summary));
    workflowCombo = new fluent::ComboBox(summary);
    workflowCombo->setObjectName(QStringLiteral("workflowCombo"));
    pickRow->addWidget(workflowCombo, 1);
    summaryLayout->addLayout(pickRow);

    // The operations wrap onto more rows in a narrow window.
    auto* manageRow = new fluent::FlowLayout();
    manageRow->setHorizontalSpacing(8);
    manageRow->setVerticalSpacing(8);
    createButton = new fluent::PushButton(FluentIcon::Add, q(kv::tr("新建流程")), summary);
    renameButton = new fluent::PushButton(FluentIcon::Edit, q(kv::tr("重命名")), summary);
    deleteButton = new fluent::PushButton(FluentIcon::Delete, q(kv::tr("删除流程")), summary);
    infoButton = new fluent::PushButton(FluentIcon::Info, q(kv::tr("流程信息")), summary);
    for (QWidget* w : {createButton, renameButton, deleteButton, infoButton}) manageRow->addWidget(w);
    summaryLayout->addLayout(manageRow);

    auto* runRow = new fluent::FlowLayout();
    runRow->setHorizontalSpacing(8);
    runRow->setVerticalSpacing(8);
    runButton = new fluent::PrimaryPushButton(FluentIcon::Play, q(kv::tr("运行流程")), summary);
    stopButton = new fluent::PushButton(FluentIcon::Close, q(kv::tr("停止流程")), summary);
    captureButton = new fluent::PushButton(FluentIcon::Camera, q(kv::tr("采集图像模板")), summary);
    openFolderButton = new fluent::PushButton(FluentIcon::Folder, q(kv::tr("打开模板目录")), summary);
    importButton = new fluent::PushButton(FluentIcon::Download, q(kv::tr("导入流程")), summary);
    exportButton = new fluent::PushButton(FluentIcon::SaveAs, q(kv::tr("导出流程")), summary);
    for (QWidget* w : {static_cast<QWidget*>(runButton), static_cast<QWidget*>(stopButton),
                       static_cast<QWidget*>(captureButton), static_cast<QWidget*>(openFolderButton),
                       static_cast<QWidget*>(importButton), static_cast<QWidget*>(exportButton)})
        runRow->addWidget(w);
    summaryLayout->addLayout(runRow);
    viewLayout->addWidget(summary);

    // The editor card: the step tree and its operations.
    auto* editor = new fluent::CardWidget(view_);
    editor->setObjectName(QStringLiteral("workflowEditorCard"));
    auto* editorLayout = new QVBoxLayout(editor);
    editorLayout->setContentsMargins(20, 20, 20, 20);
    // Rows close together: the tree keeps more of a small window below its buttons.
    editorLayout->setSpacing(8);
    auto* header = new QHBoxLayout();
    auto* treeTitle = new QLabel(q(kv::tr("步骤树")), editor);
    treeTitle->setObjectName(QStringLiteral("workflowTreeTitle"));
    header->addWidget(treeTitle);
    header->addSpacing(8);
    auto* hint = new QLabel(q(kv::tr("控制节点支持添加子步骤")), editor);
    hint->setObjectName(QStringLiteral("workflowTreeHint"));
    header->addWidget(hint);
    header->addStretch(1);
    // Moving sits at the title's right: the row below keeps the four step operations on one line
    // at the smallest window.
    moveUpButton = new fluent::PushButton(q(kv::tr("上移")), editor);
    moveDownButton = new fluent::PushButton(q(kv::tr("下移")), editor);
    header->addWidget(moveUpButton);
    header->addWidget(moveDownButton);
    editorLayout->addLayout(header);

    // Like the operations above, the step operations wrap in a narrow window rather than widen the
    // card past the page's right margin.
    auto* stepRow = new fluent::FlowLayout();
    stepRow->setHorizontalSpacing(8);
    stepRow->setVerticalSpacing(8);
    addStepButton = new fluent::PushButton(FluentIcon::Add, q(kv::tr("添加步骤")), editor);
    addChildButton = new fluent::PushButton(FluentIcon::AddTo, q(kv::tr("添加子步骤")), editor);
    editStepButton = new fluent::PushButton(FluentIcon::Edit, q(kv::tr("编辑步骤")), editor);
    deleteStepButton = new fluent::PushButton(FluentIcon::Delete, q(kv::tr("删除步骤")), editor);
    for (QWidget* w : {addStepButton, addChildButton, editStepButton, deleteStepButton}) stepRow->addWidget(w);
    editorLayout->addLayout(stepRow);

    stepTree = new QTreeWidget(editor);
    stepTree->setObjectName(QStringLiteral("stepTree"));
    stepTree->setColumnCount(2);
    stepTree->setHeaderLabels({q(kv::tr("步骤")), q(kv::tr("说明"))});
    // Both columns keep a share of the width (fitTreeColumns): neither the names nor the
    // descriptions are squeezed to nothing by the other, and the user may still drag the border.
    stepTree->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    stepTree->header()->setStretchLastSection(true);
    // The filter feeds eventFilter(), which refits the columns when the width of the visible area
    // changes.
    stepTree->viewport()->installEventFilter(this);
    stepTree->setAlternatingRowColors(false);
    stepTree->setSelectionMode(QAbstractItemView::SingleSelection);
    stepTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The tree is given a fixed height that fits its visible rows (updateTreeHeight), so the page
    // does the scrolling and the tree needs no bars of its own.
    stepTree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stepTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A double click opens the step for editing; expanding on the same gesture would also fold or
    // unfold a control step.
    stepTree->setExpandsOnDoubleClick(false);
    stepTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The kit's table look (dark in dark theme), its selection in the accent colour.
    fluent::FluentStyleSheet(fluent::FluentStyleSheet::Views).apply(stepTree);
    editorLayout->addWidget(stepTree);
    viewLayout->addWidget(editor);
    viewLayout->addStretch(1);

    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The top margin keeps the scrolled content below the title, which sits at y = 30 on the page
    // itself.
    setViewportMargins(0, 80, 0, 20);
    setWidget(view_);
    setWidgetResizable(true);
    StyleSheet(StyleSheet::WORKFLOW_INTERFACE).apply(this);

    // This reacts to a choice made by the user; the refresh code blocks the signal while it
    // refills the box.
    connect(workflowCombo, &QComboBox::currentIndexChanged, this, &WorkflowInterface::onWorkflowChanged);
    connect(createButton, &QPushButton::clicked, this, [this] { _create_workflow(); });
    connect(renameButton, &QPushButton::clicked, this, [this] { _rename_workflow(); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { _delete_workflow(); });
    connect(infoButton, &QPushButton::clicked, this, [this] { _edit_workflow_info(); });
    connect(runButton, &QPushButton::clicked, this, [this] { _run_current_workflow(); });
    connect(stopButton, &QPushButton::clicked, this, [this] { _stop_current_workflow(); });
    connect(captureButton, &QPushButton::clicked, this, [this] { _start_capture("template"); });
    connect(openFolderButton, &QPushButton::clicked, this, [this] { _open_directory(); });
    connect(importButton, &QPushButton::clicked, this, [this] { _import_workflow(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { _export_workflow(); });
    connect(addStepButton, &QPushButton::clicked, this, [this] { _add_step(); });
    connect(addChildButton, &QPushButton::clicked, this, [this] { _add_child_step(); });
    connect(editStepButton, &QPushButton::clicked, this, [this] { _edit_selected_step(); });
    connect(deleteStepButton, &QPushButton::clicked, this, [this] { _delete_selected_step(); });
    connect(moveUpButton, &QPushButton::clicked, this, [this] { _move_selected_step(-1); });
    connect(moveDownButton, &QPushButton::clicked, this, [this] { _move_selected_step(1); });
    // Both signals are needed: selectedPath() reads the current item, which can change separately
    // from the selection, and the button for adding a child step depends on it.
    connect(stepTree, &QTreeWidget::itemSelectionChanged, this, [this] { updateActionState(); });
    connect(stepTree, &QTreeWidget::currentItemChanged, this, [this] { updateActionState(); });
    // With the height fixed and the scroll bars off, rows opened by expanding would be cut off
    // unless the height is computed again; collapsing likewise would leave a gap.
    connect(stepTree, &QTreeWidget::itemExpanded, this, [this] { updateTreeHeight(); });
    connect(stepTree, &QTreeWidget::itemCollapsed, this, [this] { updateTreeHeight(); });
    connect(stepTree, &QTreeWidget::itemDoubleClicked, this, [this] { _edit_selected_step(); });
    connect(stepTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { _show_step_context_menu(pos); });
}

// ---- the list and the selection

int WorkflowInterface::currentIndex() const {
    // Gives -1 only for an empty list. Otherwise the result is a valid index: when the combo box
    // has no selection, or still points past the end because a workflow was just erased, the first
    // workflow stands in. With three workflows and the last one erased, index 2 becomes 0.
    if (workflows_.empty()) return -1;
    const int i = workflowCombo->currentIndex();
    return i >= 0 && i < static_cast<int>(workflows_.size()) ? i : 0;
}

const Workflow* WorkflowInterface::currentWorkflow() const {
    const int i = currentIndex();
    return i < 0 ? nullptr : &workflows_[static_cast<std::size_t>(i)];
}

// The pointer leads into workflows_, so it must not be kept across anything that grows, shrinks or
// reloads that vector. That includes save(), which reloads it on failure.
Workflow* WorkflowInterface::current() {
    const int i = currentIndex();
    return i < 0 ? nullptr : &workflows_[static_cast<std::size_t>(i)];
}

bool WorkflowInterface::editable() const {
    const Workflow* w = currentWorkflow();
    return w && !is_workflow_read_only(*w);
}

// Finds the list that contains the addressed step, not the step itself: {2} gives the workflow's
// top-level steps, {2, 0, 1} gives the children of step 0 inside step 2. The leading indices are
// checked on the way down, but the last one is not; the caller has to check it against the size of
// the list.
std::vector<WorkflowStep>* WorkflowInterface::listOf(const StepPath& path) {
    Workflow* w = current();
    if (!w || path.empty()) return nullptr;
    std::vector<WorkflowStep>* list = &w->steps;
    for (std::size_t depth = 0; depth + 1 < path.size(); ++depth) {
        const int i = path[depth];
        if (i < 0 || i >= static_cast<int>(list->size())) return nullptr;
        list = &(*list)[static_cast<std::size_t>(i)].children;
    }
    return list;
}

const WorkflowStep* WorkflowInterface::stepAt(const StepPath& path) const {
    // The cast lets this const method share the walk in listOf(); the list is only read here. A
    // non-null result of listOf() also means the path is not empty, which path.back() below relies
    // on.
    const auto* list = const_cast<WorkflowInterface*>(this)->listOf(path);
    if (!list) return nullptr;
    const int i = path.back();
    return i >= 0 && i < static_cast<int>(list->size()) ? &(*list)[static_cast<std::size_t>(i)] : nullptr;
}

// Gives the path of the current tree item only while the tree and the data agree. Between a refill
// of the combo box and the rebuild of the tree, the items may belong to another workflow, and the
// name check then turns the stale path away.
std::optional<StepPath> WorkflowInterface::selectedPath() const {
    const Workflow* w = currentWorkflow();
    if (!w || treeWorkflowName_ != q(w->name)) return std::nullopt;
    QTreeWidgetItem* item = stepTree->currentItem();
    if (!item) return std::nullopt;
    const QString key = item->data(0, Qt::UserRole).toString();
    // The item must be the one registered under its own key. An unknown key yields a null pointer
    // from the map, which differs from item as well.
    if (key.isEmpty() || pathItemMap_.value(key) != item) return std::nullopt;
    const auto path = parsePath(key);
    if (!path || !stepAt(*path)) return std::nullopt;
    return path;
}

// Returns null for a path without an item, since the map gives a default value for a missing key.
// selectPath() turns that into false.
QTreeWidgetItem* WorkflowInterface::itemOfPath(const StepPath& path) const {
    return pathItemMap_.value(step_path_text(path));
}

bool WorkflowInterface::selectPath(const StepPath& path) {
    QTreeWidgetItem* item = itemOfPath(path);
    if (!item) return false;
    stepTree->setCurrentItem(item);
    return true;
}

bool WorkflowInterface::selectedIsControl() const {
    const auto path = selectedPath();
    const WorkflowStep* step = path ? stepAt(*path) : nullptr;
    return step && is_control_step_type(step->type);
}

std::vector<std::string> WorkflowInterface::namesExcept(int skip) const {
    // Passing -1 matches no index and so returns the names of the whole list; a valid index leaves
    // out that workflow, which a rename needs.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < workflows_.size(); ++i)
        if (static_cast<int>(i) != skip) names.push_back(workflows_[i].name);
    return names;
}

// Derives the enabled state of the buttons from the data, so it has to run after a change of
// workflow, selection or import state. Read-only workflows can still be run and exported. With an
// empty list the buttons keep their former state.
void WorkflowInterface::updateActionState() {
    if (workflows_.empty()) return;
    const bool edit = editable();
    for (QWidget* w : {static_cast<QWidget*>(renameButton), static_cast<QWidget*>(infoButton),
                       static_cast<QWidget*>(captureButton), static_cast<QWidget*>(addStepButton),
                       static_cast<QWidget*>(editStepButton), static_cast<QWidget*>(deleteStepButton),
                       static_cast<QWidget*>(moveUpButton), static_cast<QWidget*>(moveDownButton)})
        w->setEnabled(edit);
    // The last workflow cannot be deleted; _delete_workflow() checks the same limit again for
    // calls that do not come from the button.
    deleteButton->setEnabled(edit && workflows_.size() > 1);
    addChildButton->setEnabled(edit && selectedIsControl());
    for (QWidget* w :
         {static_cast<QWidget*>(importButton), static_cast<QWidget*>(exportButton), static_cast<QWidget*>(createButton),
          static_cast<QWidget*>(runButton), static_cast<QWidget*>(stopButton), static_cast<QWidget*>(openFolderButton)})
        w->setEnabled(true);
    // Must follow the loop above, which has just enabled this button along with the others: a
    // refresh during a running import would otherwise allow a second one.
    importButton->setEnabled(!importing());
}

// ---- refreshing

void WorkflowInterface::_refresh_workflow_combo(const std::optional<QString>& selected_name) {
    try {
        workflows_ = load_workflows();
        // The folders are noted straight after loading, so they describe the stored state and not
        // later edits; save() passes them on together with the edited list.
        listedFolders_ = listed_workflow_folders(workflows_);
    } catch (const std::exception& e) {
        // Only a failed repair write raises here; the page then shows what it held.
        log().error("读取流程失败：" + std::string(e.what()));
        fluent::InfoBar::error(q(kv::tr("保存失败")), q(e.what()), this, 5000);
    }
    // A requested name counts only if a loaded workflow has it. Otherwise name stays empty and the
    // first workflow is chosen, as after a delete.
    QString name;
    if (selected_name) {
        for (const auto& w : workflows_)
            if (q(w.name) == *selected_name) name = *selected_name;
    }
    if (name.isEmpty() && !workflows_.empty()) name = q(workflows_.front().name);

    {
        // Without the blocker, adding the first item to the emptied box would make it current and
        // run onWorkflowChanged(), which would store the first workflow as the user's choice and
        // rebuild the tree halfway through the refill.
        const QSignalBlocker block(workflowCombo);
        workflowCombo->clear();
        int index = -1;
        for (std::size_t i = 0; i < workflows_.size(); ++i) {
            workflowCombo->addItem(shown_name(workflows_[i]));
            // Compares the stored name, not the translated one that is shown, and keeps the first
            // match.
            if (index < 0 && q(workflows_[i].name) == name) index = static_cast<int>(i);
        }
        workflowCombo->setCurrentIndex(index);
    }
    if (!name.isEmpty()) {
        try {
            // Failing to store the choice costs no more than the remembered selection, so it is
            // logged and the page carries on.
            set_current_workflow_name(name.toStdString());
        } catch (const std::exception& e) {
            log().warning("保存当前流程失败：" + std::string(e.what()));
        }
    }
    updateActionState();
}

// Adds one level of steps and calls itself for the children. A null parent means the top level.
// The path is extended by the index at each level, so the second child of the first step gets {0,
// 1} and the key "0/1".
void WorkflowInterface::addTreeItems(QTreeWidgetItem* parent, const std::vector<WorkflowStep>& steps,
                                     const StepPath& parentPath) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        StepPath path = parentPath;
        path.push_back(static_cast<int>(i));
        const auto [title, detail] = summarize_step(steps[i]);
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(stepTree);
        item->setText(0, q(title));
        item->setText(1, q(detail));
        // A cell too narrow for its text elides it: the whole text shows on hover.
        item->setToolTip(0, item->text(0));
        item->setToolTip(1, item->text(1));
        const QString key = step_path_text(path);
        // The same key goes into the item and into the map. selectedPath() checks one against the
        // other, so the two must be written together.
        item->setData(0, Qt::UserRole, key);
        pathItemMap_.insert(key, item);
        addTreeItems(item, steps[i].children, path);
    }
}

// Rebuilds the tree from the current workflow and selects the given step, or the first one when
// there is no path or it no longer exists. Earlier item pointers are invalid afterwards.
void WorkflowInterface::_refresh_tree(const std::optional<StepPath>& selected_path) {
    // The name is cleared first and set again near the end. Clearing and selecting emit signals
    // that reach selectedPath(), and the empty name makes it answer "nothing selected" while tree
    // and map are incomplete.
    treeWorkflowName_.clear();
    // The map is emptied before the items are destroyed, so that a signal sent by clear() finds no
    // pointers to deleted items in it.
    pathItemMap_.clear();
    stepTree->clear();
    if (const Workflow* w = currentWorkflow()) addTreeItems(nullptr, w->steps, {});
    // Expanding waits until the children exist, because an item without children has nothing to
    // open. as_const keeps the loop from detaching a shared copy of the container.
    for (QTreeWidgetItem* item : std::as_const(pathItemMap_))
        if (item->childCount() > 0) item->setExpanded(true);
    if (!(selected_path && selectPath(*selected_path)) && stepTree->topLevelItemCount() > 0)
        stepTree->setCurrentItem(stepTree->topLevelItem(0));
    if (const Workflow* w = currentWorkflow()) treeWorkflowName_ = q(w->name);
    updateTreeHeight();
    fitTreeColumns();
    // Needed although selecting an item already triggered it: those earlier calls ran while the
    // tree name was empty, so they saw no selected control step.
    updateActionState();
}

// Gives the first column the width its longest text needs, held between 40 % and 65 % of the
// visible width; the stretched last column takes the rest. At a width of 500 the limits are 200
// and 325: a need of 150 gives 200, 260 stays 260, and 400 gives 325.
void WorkflowInterface::fitTreeColumns() {
    const int width = stepTree->viewport()->width();
    if (width <= 0) return;
    // What each column needs for its longest text (its header's included).
    const int names = static_cast<const QAbstractItemView*>(stepTree)->sizeHintForColumn(0);
    const int nameWidth = std::clamp(std::max(names, stepTree->header()->sectionSizeHint(0)), width * 2 / 5,
                                     width * 13 / 20);
    if (stepTree->columnWidth(0) != nameWidth) stepTree->setColumnWidth(0, nameWidth);
}

bool WorkflowInterface::eventFilter(QObject* watched, QEvent* event) {
    if (stepTree && watched == stepTree->viewport() && event->type() == QEvent::Resize) {
        auto* resize = static_cast<QResizeEvent*>(event);
        // Only a change of width refits. Expanding a step changes the height, and refitting then
        // would undo a column border the user has dragged.
        if (resize->size().width() != resize->oldSize().width()) fitTreeColumns();
    }
    // The event is passed on and not consumed, so the tree still handles its own resize.
    return fluent::ScrollArea::eventFilter(watched, event);
}

// Counts the rows visible now and takes the height of the first row for each of them. Two
// top-level steps, one of them expanded with two plain children, make 4 rows; at 34 pixels a row,
// a header of 30 and a frame of 1 the result is 30 + 2 + 136 + 4 = 172.
int WorkflowInterface::treeHeightForRows() const {
    int rowHeight = stepTree->sizeHintForRow(0);
    // An empty tree has no first row and reports no usable height, so a fixed value steps in;
    // together with the minimum of one row below, the tree keeps a visible body.
    if (rowHeight <= 0) rowHeight = 34;
    std::function<int(QTreeWidgetItem*)> visible = [&](QTreeWidgetItem* item) {
        int rows = 1;
        if (item->isExpanded())
            for (int i = 0; i < item->childCount(); ++i) rows += visible(item->child(i));
        return rows;
    };
    int rows = 0;
    for (int i = 0; i < stepTree->topLevelItemCount(); ++i) rows += visible(stepTree->topLevelItem(i));
    const int header = stepTree->header()->isHidden() ? 0 : stepTree->header()->sizeHint().height();
    return header + 2 * stepTree->frameWidth() + std::max(1, rows) * rowHeight + 4;
}

void WorkflowInterface::updateTreeHeight() {
    stepTree->setFixedHeight(treeHeightForRows());
}

void WorkflowInterface::onWorkflowChanged(int index) {
    // An emptied combo box reports -1, which names no workflow.
    if (index < 0 || index >= static_cast<int>(workflows_.size())) return;
    try {
        set_current_workflow_name(workflows_[static_cast<std::size_t>(index)].name);
    } catch (const std::exception& e) {
        log().warning("保存当前流程失败：" + std::string(e.what()));
    }
    // Runs even if the choice could not be stored, so the tree follows the combo box in either
    // case.
    _refresh_tree();
}

// Writes the whole list. On success the widgets are left alone and the caller refreshes what it
// changed; on failure the error is shown, the stored state is loaded again and false tells the
// caller to stop.
bool WorkflowInterface::save() {
    try {
        save_workflows(workflows_, listedFolders_);
        return true;
    } catch (const std::exception& e) {
        log().error("保存流程失败：" + std::string(e.what()));
        fluent::InfoBar::error(q(kv::tr("保存失败")), q(e.what()), this, 5000);
    }
    // The page shows what is stored, never an unsaved change.
    const Workflow* w = currentWorkflow();
    // The name is copied into a QString before the call, because the reload replaces the vector
    // that w points into.
    _refresh_workflow_combo(w ? std::optional<QString>(q(w->name)) : std::nullopt);
    _refresh_tree();
    return false;
}

// ---- workflows

void WorkflowInterface::_create_workflow() {
    const std::vector<std::string> names = namesExcept(-1);
    const QString proposed = q(duplicate_workflow_name(kv::tr("新建流程"), names));
    const auto name = hooks_.askName(this, q(kv::tr("新建流程")), q(kv::tr("请输入流程名称")), proposed);
    if (!name) return;
    Workflow created;
    // The typed name is made unique once more, since the user may have replaced the proposal with
    // a name that is already taken.
    created.name = duplicate_workflow_name(name->trimmed().toStdString(), names);
    workflows_.push_back(created);
    if (!save()) return;
    // created is still valid here because the list received a copy; a reference into workflows_
    // would not survive this reload.
    _refresh_workflow_combo(q(created.name));
    _refresh_tree();
}

void WorkflowInterface::_rename_workflow() {
    if (!editable()) return;
    const int index = currentIndex();
    const auto name =
        hooks_.askName(this, q(kv::tr("重命名流程")), q(kv::tr("请输入新的流程名称")), q(current()->name));
    if (!name) return;
    // The workflow's own name is left out of the comparison, so confirming the dialog without a
    // change does not count as a clash with itself.
    const std::string unique = duplicate_workflow_name(name->trimmed().toStdString(), namesExcept(index));
    current()->name = unique;
    if (!save()) return;
    _refresh_workflow_combo(q(unique));
    _refresh_tree();
}

void WorkflowInterface::_delete_workflow() {
    if (!editable()) return;
    if (workflows_.size() <= 1) {
        fluent::InfoBar::warning(q(kv::tr("无法删除")), q(kv::tr("至少需要保留一个流程")), this, 3000);
        return;
    }
    if (!hooks_.confirmDelete(this, q(kv::tr("删除流程")),
                              q(kv::tr("确认删除当前流程吗？此操作会同时删除已保存的模板图片。"))))
        return;
    workflows_.erase(workflows_.begin() + currentIndex());
    if (!save()) return;
    // No name is passed because the selected workflow is gone; the first remaining one becomes
    // current.
    _refresh_workflow_combo();
    _refresh_tree();
}

void WorkflowInterface::_edit_workflow_info() {
    if (!editable()) return;
    const auto info = hooks_.editInfo(this, *current());
    if (!info) return;
    // Fetched after the dialog has closed: the dialog runs an event loop in which a finished
    // import can add to or reload workflows_, and a pointer taken before it could be stale.
    Workflow* w = current();
    // Turns blank text into an unset value: "  " clears the field, " 1.2 " is stored as "1.2".
    auto keep = [](const QString& text) -> std::optional<std::string> {
        const QString trimmed = text.trimmed();
        return trimmed.isEmpty() ? std::nullopt : std::optional<std::string>(trimmed.toStdString());
    };
    w->author = keep(info->author);
    w->version = keep(info->version);
    w->description = keep(info->description);
    // The result is not needed: these texts appear neither in the combo box nor in the tree, and a
    // failed save refreshes the page by itself.
    save();
}

void WorkflowInterface::_export_workflow() {
    const Workflow* w = currentWorkflow();
    if (!w) return;
    QString safe = q(w->name);
    // Separators in a workflow name would be read as folders in the proposed path; "a/b" is
    // proposed as "a_b.zip".
    safe.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    const QString proposed = QDir(QDir::homePath()).filePath(safe + QStringLiteral(".zip"));
    QString path = hooks_.saveFile(this, q(kv::tr("导出流程")), proposed, q(kv::tr("ZIP 文件 (*.zip)")));
    if (path.isEmpty()) return;
    // The check ignores case, so "flow" becomes "flow.zip" while "flow.ZIP" stays as chosen.
    if (!path.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive)) path += QStringLiteral(".zip");
    try {
        // toStdString() gives UTF-8, and u8path reads it as such; a plain narrow path would use
        // the system's code page on Windows and garble non-ASCII names.
        export_workflow_to_zip(*w, fs::u8path(path.toStdString()));
    } catch (const std::exception& e) {
        hooks_.notice(this, q(kv::tr("导出失败")), q(e.what()));
        return;
    }
    fluent::InfoBar::success(q(kv::tr("导出成功")), path, this, 4000);
}

// What an import's worker hands to the page. The worker fills it once; whoever comes last (the
// page taking it, or the page's destructor, or the worker finding the page gone) decides.
struct WorkflowInterface::ImportJob {
    // Guards the fields below, which the worker and the page's thread share. The job is held
    // through shared_ptr by both sides, so it outlives whichever ends first.
    std::mutex mutex;
    bool done = false;
    bool abandoned = false;
    std::optional<Workflow> workflow;
    std::string error;
};

namespace {

// Removes the folder an import unpacked that nobody will list.
void dropImportedFolder(const std::optional<Workflow>& workflow) {
    if (!workflow || !workflow->workflow_base_dir || workflow->workflow_base_dir->empty()) return;
    std::error_code ec;
    // The error_code form does not throw, which matters because this runs in a destructor and on
    // the worker outside its try block. A folder that cannot be removed is left behind.
    fs::remove_all(fs::path(*workflow->workflow_base_dir), ec);
}

}  // namespace

WorkflowInterface::~WorkflowInterface() {
    // The tooltip is a child of the window and would outlast the page. If the window has already
    // destroyed it, the QPointer is null and the delete does nothing.
    delete importTooltip_.data();
    if (!importJob_) return;
    std::lock_guard lock(importJob_->mutex);
    // The destructor does not wait for the worker. Under the lock exactly one side cleans up: if
    // the worker is done, its folder is removed here; otherwise the worker finds the flag and
    // removes it.
    importJob_->abandoned = true;
    if (importJob_->done) dropImportedFolder(importJob_->workflow);
}

void WorkflowInterface::_import_workflow() {
    if (importing()) return;
    const QString path = hooks_.openFile(this, q(kv::tr("导入流程")), QDir::homePath(), q(kv::tr("ZIP 文件 (*.zip)")));
    if (path.isEmpty()) return;
    auto job = std::make_shared<ImportJob>();
    const fs::path zip = fs::u8path(path.toStdString());
    // Unpacking a large archive within its bounds takes a while: it runs on a worker without a
    // parent, which the launcher waits for before it ends.
    QThread* thread = QThread::create([job, zip] {
        std::optional<Workflow> workflow;
        std::string error;
        try {
            workflow = import_workflow_from_zip(zip);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            // An exception leaving the thread function would end the program, so unknown types are
            // caught too.
            error = "unknown failure";
        }
        // The lock is taken only after unpacking, so a closing page waits for a few assignments at
        // most and not for the archive.
        std::lock_guard lock(job->mutex);
        if (job->abandoned) {
            dropImportedFolder(workflow);
            return;
        }
        job->workflow = std::move(workflow);
        job->error = std::move(error);
        job->done = true;
    });
    // Recording the job before the thread starts lets finishImport() recognise it and the
    // destructor abandon it.
    importJob_ = job;
    importButton->setEnabled(false);
    auto* tip = new fluent::StateToolTip(q(kv::tr("导入流程")), q(kv::tr("正在导入流程...")), window());
    tip->closeButton()->hide();
    tip->move(tip->getSuitablePos());
    tip->show();
    importTooltip_ = tip;
    // With the page as context, the call is queued to the page's thread, where widgets may be
    // touched, and is dropped if the page is gone. Both connections are made before start(), so a
    // quick worker cannot finish unnoticed.
    connect(thread, &QThread::finished, this, [this, job] { finishImport(job); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    keep_until_exit(thread);
    thread->start();
}

// Runs on the page's thread once the worker has ended: takes the result, clears the import state,
// then either reports the error or lists the workflow under a unique name and shows its
// description.
void WorkflowInterface::finishImport(const std::shared_ptr<ImportJob>& job) {
    if (job != importJob_) return;
    std::optional<Workflow> imported;
    std::string error;
    {
        std::lock_guard lock(job->mutex);
        imported = std::move(job->workflow);
        // An optional that was moved from still counts as holding a value, so it is reset to leave
        // no second claim on the folder in the job.
        job->workflow.reset();
        error = job->error;
    }
    // From here the destructor finds no job and leaves the unpacked folder alone; it now belongs
    // to the workflow about to be listed.
    importJob_.reset();
    delete importTooltip_.data();
    importButton->setEnabled(true);
    if (!imported) {
        hooks_.notice(this, q(kv::tr("导入失败")), q(error));
        return;
    }
    imported->name = duplicate_workflow_name(imported->name, namesExcept(-1));
    workflows_.push_back(*imported);
    if (!save()) return;
    _refresh_workflow_combo(q(imported->name));
    _refresh_tree();
    const QString description = q(imported->description.value_or(""));
    // The notice appears just for workflows with a description; an author alone does not bring it
    // up.
    if (description.isEmpty()) return;
    const QString author = q(imported->author.value_or(""));
    QString text = description;
    if (!author.isEmpty()) text = q(kv::tr("作者")) + q(kv::colon()) + author + QStringLiteral("\n\n") + description;
    hooks_.notice(this, q(kv::tr("流程说明")), text);
}

// ---- runs and tools

QVariantMap WorkflowInterface::runRequest(const Workflow& workflow, const std::optional<StepPath>& path) const {
    QString name = q(kv::tr("流程编排")) + QStringLiteral(" - ") + shown_name(workflow);
    // The stored name is passed, not the translated one used for the title above, so the argument
    // does not depend on the interface language.
    std::vector<std::string> args = {"--workflow-name", workflow.name};
    if (path) {
        if (const WorkflowStep* step = stepAt(*path)) name += QStringLiteral(" - ") + q(summarize_step(*step).first);
        args.push_back("--workflow-step-path");
        args.push_back(step_path_text(*path).toStdString());
    }
    QVariantMap request;
    request.insert(QStringLiteral("name"), name);
    request.insert(QStringLiteral("program"), hooks_.runnerPath());
    // The arguments travel as one string, so they are joined with shell quoting; a workflow name
    // with spaces then remains a single argument.
    request.insert(QStringLiteral("args"), q(shell_join(args)));
    request.insert(QStringLiteral("timeout"), 0);
    return request;
}

// Tells whether a run or a capture can begin and shows the warning itself, so callers simply
// return on false. For a local game it also has the side effect of switching to the game window.
bool WorkflowInterface::gameReady() {
    if (hooks_.isCloudGame()) {
        // The runner attaches to the running browser and captures its page, also headless.
        if (hooks_.isCloudGameRunning()) return true;
        fluent::InfoBar::warning(q(kv::tr("启动游戏")), q(kv::tr("云游戏尚未启动，请先点击“启动游戏”")), this, 5000);
        return false;
    }
    // The order matters: switching is tried only once the game is known to run.
    if (hooks_.isGameRunning() && hooks_.switchToGame()) return true;
    fluent::InfoBar::warning(q(kv::tr("启动游戏")), q(kv::tr("无法获取游戏窗口截图，请确认游戏窗口已打开")), this,
                             5000);
    return false;
}

void WorkflowInterface::runWorkflow(const std::optional<StepPath>& path) {
    const Workflow* w = currentWorkflow();
    if (!w) return;
    TaskConsole* console = hooks_.console();
    // Checked before gameReady(), so a refused start does not pull the game to the front; the
    // console is shown instead to reveal the task in progress.
    if (console && console->isTaskRunning()) {
        fluent::InfoBar::warning(q(kv::tr("任务正在运行")), q(kv::tr("请先停止当前任务后再启动新任务")), this, 5000);
        hooks_.showConsole();
        return;
    }
    if (!gameReady()) return;
    if (!console) return;
    // The request is complete before the view changes, so the task starts from the workflow that
    // was current at the click.
    const QVariantMap request = runRequest(*w, path);
    hooks_.showConsole();
    console->startTask(request);
}

void WorkflowInterface::_run_current_workflow() {
    runWorkflow(std::nullopt);
}

void WorkflowInterface::_run_selected_step() {
    const auto selected = selectedPath();
    // Without a valid selection nothing runs; passing the empty value on would start the whole
    // workflow instead.
    if (!selected) return;
    runWorkflow(selected);
}

void WorkflowInterface::_stop_current_workflow() {
    if (TaskConsole* console = hooks_.console()) console->stopTask(true);
}

// Needs an editable workflow, because the images are saved as its material. When the capture
// window does not open, the method ends without a success message; a missing console merely skips
// the log line.
void WorkflowInterface::_start_capture(const std::string& kind) {
    if (!editable()) return;
    if (!gameReady()) return;
    if (!hooks_.startCapture(kind, current()->name)) return;
    const QString line = q(kv::tr("截图窗口已打开，请框选后保存为流程素材"));
    if (TaskConsole* console = hooks_.console()) console->postLogMessage(line + QLatin1Char('\n'));
    fluent::InfoBar::success(q(kv::tr("已打开截图工具")), line, this, 2500);
}

void WorkflowInterface::_open_directory() {
    const Workflow* w = currentWorkflow();
    if (!w) return;
    QString folder;
    try {
        // Finding the folder may throw, which is reported apart from the later case where the
        // folder is known but the desktop fails to open it.
        folder = q(get_asset_directory("template", *w).string());
    } catch (const std::exception& e) {
        fluent::InfoBar::error(q(kv::tr("打开目录失败")), q(e.what()), this, 5000);
        return;
    }
    if (!hooks_.openFolder(folder)) fluent::InfoBar::error(q(kv::tr("打开目录失败")), folder, this, 5000);
}

}  // namespace kv
