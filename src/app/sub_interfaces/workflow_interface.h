#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>

#include "fluent/scroll_area.h"
#include "module/workflow/workflow_document.h"

class QAction;
class QLabel;
class QPoint;
class QTreeWidget;
class QTreeWidgetItem;

namespace kv {

namespace fluent {
class ComboBox;
class MessageBox;
class PrimaryPushButton;
class PushButton;
class RoundMenu;
class StateToolTip;
}  // namespace fluent

class TaskConsole;

// A step's place in a workflow: indexes from the top-level steps through `children`.
using StepPath = std::vector<int>;
// "0/1/2", the form the runner reads.
QString step_path_text(const StepPath& path);

// The texts of the workflow info dialog after 保存 (trimmed).
struct WorkflowInfoTexts {
    QString author, version, description;
};

// What the workflow page reaches outside itself. Every empty entry takes the launcher's own:
// dialogs, the main window's task console, the game front end, the tool manager and the desktop.
struct WorkflowPageHooks {
    using FileDialog =
        std::function<QString(QWidget* parent, const QString& title, const QString& proposed, const QString& filter)>;
    FileDialog openFile;
    FileDialog saveFile;
    // The name dialog: the trimmed name, or none when cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& placeholder,
                                         const QString& text)>
        askName;
    // The step dialog: the confirmed step, or none when cancelled.
    std::function<std::optional<WorkflowStep>(QWidget* parent, const std::optional<WorkflowStep>& step,
                                              const Workflow& workflow)>
        editStep;
    std::function<std::optional<WorkflowInfoTexts>(QWidget* parent, const Workflow& workflow)> editInfo;
    // A confirmation with "删除" and "取消": true for 删除.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> confirmDelete;
    // A message box with only its OK button; the text is shown as plain text.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> notice;
    // The main window's task console (null when the page is not in a main window) and the switch
    // to its page.
    std::function<TaskConsole*()> console;
    std::function<void()> showConsole;
    // The game front end: whether a game window exists, and bringing it to the front.
    std::function<bool()> isGameRunning;
    std::function<bool()> switchToGame;
    // The cloud edition: whether it is chosen, and whether its browser runs (windowed or
    // headless), whose page the runner captures; no desktop window is needed then.
    std::function<bool()> isCloudGame;
    std::function<bool()> isCloudGameRunning;
    // Opens the screenshot window in workflow-capture mode on a fresh capture; false when refused.
    std::function<bool(const std::string& kind, const std::optional<std::string>& workflow_name)> startCapture;
    // Opens a folder in the desktop's file browser; false when that failed.
    std::function<bool(const QString& folder)> openFolder;
    // The runner's absolute path.
    std::function<QString()> runnerPath;
    // Opens the step menu at a global position and waits for the choice.
    std::function<void(fluent::RoundMenu& menu, const QPoint& globalPos)> execMenu;
};

// The workflow editor page: the workflows of the store in a combo, their creation, renaming,
// deletion, description, import and export, the selected workflow's step tree with its step
// operations, and runs of the whole workflow or one step through the task console. Every change
// is written at once through the workflow store; there is no unsaved state.
class WorkflowInterface : public fluent::ScrollArea {
    Q_OBJECT
public:
    explicit WorkflowInterface(QWidget* parent = nullptr, WorkflowPageHooks hooks = {});
    // An import still running is dropped: its worker (or, when it has finished, the page) removes
    // the folder it unpacked, so no workflow the page never showed appears at the next start.
    ~WorkflowInterface() override;

    // The list as last loaded or edited; entry i is combo item i.
    const std::vector<Workflow>& workflows() const { return workflows_; }
    // The combo's workflow (none when the list is empty).
    const Workflow* currentWorkflow() const;
    // The selected step's path, by the rules of the tree (see the definition).
    std::optional<StepPath> selectedPath() const;
    // Selects the tree item of a path; false when the tree has none.
    bool selectPath(const StepPath& path);
    QTreeWidgetItem* itemOfPath(const StepPath& path) const;
    QString treeWorkflowName() const { return treeWorkflowName_; }

    // The operations of the buttons, the tree and its menu.
    void _refresh_workflow_combo(const std::optional<QString>& selected_name = std::nullopt);
    void _refresh_tree(const std::optional<StepPath>& selected_path = std::nullopt);
    void _create_workflow();
    void _rename_workflow();
    void _delete_workflow();
    void _edit_workflow_info();
    void _export_workflow();
    // Asks for the archive, then unpacks and checks it on a worker; the workflow is added (or the
    // failure shown) when the worker reports back. The import button stays off until then.
    void _import_workflow();
    // Whether an import's worker has not reported back yet.
    bool importing() const { return importJob_ != nullptr; }
    void _add_step();
    void _add_child_step();
    void _edit_selected_step();
    void _delete_selected_step();
    void _move_selected_step(int offset);
    void _show_step_context_menu(const QPoint& pos);
    void _run_current_workflow();
    void _run_selected_step();
    void _stop_current_workflow();
    void _start_capture(const std::string& kind = "template");
    void _open_directory();

    // The step menu for the current selection (the caller owns it).
    fluent::RoundMenu* createStepMenu();
    // The request a run hands to the console: the whole workflow, or the step at `path`.
    QVariantMap runRequest(const Workflow& workflow, const std::optional<StepPath>& path) const;
    // The tree's height for its visible rows (it never scrolls).
    int treeHeightForRows() const;

    // The message box of the page's notices: title, text as plain text, only its OK button.
    static fluent::MessageBox* createNoticeBox(QWidget* parent, const QString& title, const QString& text);

    QLabel* titleLabel;
    QLabel* summaryTitle;
    fluent::ComboBox* workflowCombo;
    fluent::PushButton* createButton;
    fluent::PushButton* renameButton;
    fluent::PushButton* deleteButton;
    fluent::PushButton* infoButton;
    fluent::PrimaryPushButton* runButton;
    fluent::PushButton* stopButton;
    fluent::PushButton* captureButton;
    fluent::PushButton* openFolderButton;
    fluent::PushButton* importButton;
    fluent::PushButton* exportButton;
    fluent::PushButton* addStepButton;
    fluent::PushButton* addChildButton;
    fluent::PushButton* editStepButton;
    fluent::PushButton* deleteStepButton;
    fluent::PushButton* moveUpButton;
    fluent::PushButton* moveDownButton;
    QTreeWidget* stepTree;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPage();
    void installDefaultHooks();
    void onWorkflowChanged(int index);
    void updateActionState();
    bool editable() const;
    bool selectedIsControl() const;
    int currentIndex() const;
    Workflow* current();
    // The list holding the step at `path` (its parent's children or the top level), null when the
    // path leads nowhere.
    std::vector<WorkflowStep>* listOf(const StepPath& path);
    const WorkflowStep* stepAt(const StepPath& path) const;
    void addTreeItems(QTreeWidgetItem* parent, const std::vector<WorkflowStep>& steps, const StepPath& parentPath);
    void updateTreeHeight();
    // Shares the tree's width between the step names and their descriptions by what they need.
    void fitTreeColumns();
    // Writes the list; on failure the error bar shows and the list is read again from disk.
    bool save();
    void insertStep(const WorkflowStep& step, bool asChild);
    void runWorkflow(const std::optional<StepPath>& path);
    // Whether the game window exists and came to the front; else the 启动游戏 warning.
    bool gameReady();
    std::vector<std::string> namesExcept(int skip) const;
    struct ImportJob;
    // Takes a finished import's workflow (or failure) into the list, on the GUI thread.
    void finishImport(const std::shared_ptr<ImportJob>& job);

    WorkflowPageHooks hooks_;
    std::vector<Workflow> workflows_;
    // The user folders of the list as last loaded: a save deletes only those the page dropped.
    std::set<std::string> listedFolders_;
    QMap<QString, QTreeWidgetItem*> pathItemMap_;
    QString treeWorkflowName_;
    QWidget* view_;
    // The running import, shared with its worker; none when no import runs.
    std::shared_ptr<ImportJob> importJob_;
    QPointer<fluent::StateToolTip> importTooltip_;
};

}  // namespace kv
