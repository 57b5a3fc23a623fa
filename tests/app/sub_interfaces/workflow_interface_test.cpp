// The workflow page on a temporary working folder with one read-only example and the real store:
// the workflow operations, the step tree and its selection rule, export and import, and the run
// requests it hands to the task console.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "../qt_wait.h"
#include "../recording_task_console.h"
#include "app/common/launcher_exit.h"
#include "app/components/workflow_info_dialog.h"
#include "app/sub_interfaces/workflow_interface.h"
#include "fluent/combo_box.h"
#include "fluent/info_bar.h"
#include "fluent/line_edit.h"
#include "fluent/message_box.h"
#include "fluent/push_button.h"
#include "fluent/round_menu.h"
#include "fluent/state_tool_tip.h"
#include "module/workflow/workflow_store.h"
#include "platform/files.h"
#include "support/workflow_folders.h"
#include "utils/shell_words.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The colon in this name is the full-width character, so it can stand unquoted after "name: " in
// YAML; an ASCII colon followed by a space would break the mapping.
const char* kExampleName = "示例：领取邮件";

// Steps: 0 wait, 1 if (0 click_text, 1 wait), 2 for (no children), 3 press_key.
const char* kStepsYaml = R"(name: 日常
steps:
  - {type: wait, seconds: 2}
  - type: if
    text: 开始挑战
    children:
      - {type: click_text, text: 开始挑战}
      - {type: wait}
  - {type: for, count: 3}
  - {type: press_key, key: esc}
)";

// Keeps the order of the given list, so comparisons built on it check the order of the workflows
// as well as their names.
std::vector<std::string> names_of(const std::vector<Workflow>& all) {
    std::vector<std::string> out;
    for (const auto& w : all) out.push_back(w.name);
    return out;
}

// Drives a real page over a real store, while the dialogs and the game checks are answered by
// scripted hooks. A test fills the answer queues, calls a page operation directly, then compares
// what the hooks recorded, what the page shows and what the store holds on disk.
class WorkflowPageTest : public ::testing::Test {
protected:
    // The example is written here, before any page exists, so the first page already lists it. The
    // hooks capture this and read the flags at call time, so a test may flip a flag such as
    // gameRunning while the page lives. Replacing a hook itself is different: the page receives
    // the hooks when it is built, so this must come before the first page() call or be followed by
    // page_.reset().
    WorkflowPageTest() : console(nullptr) {
        folders.write_workflow(
            folders.example_root(), "mail",
            std::string("name: ") + kExampleName + "\nsteps: [{type: wait}, {type: press_key, key: esc}]\n");
        // Records title, placeholder and offered text joined by "|", then plays the next queued
        // answer. A null QString accepts the offered text, as a user does who just confirms.
        hooks.askName = [this](QWidget*, const QString& title, const QString& placeholder,
                               const QString& text) -> std::optional<QString> {
            asked << title + "|" + placeholder + "|" + text;
            // An empty queue acts as a cancelled dialog, so an operation the test did not script
            // changes nothing.
            if (names.empty()) return std::nullopt;
            auto answer = names.front();
            names.pop_front();
            return answer.isNull() ? text : answer;
        };
        hooks.editStep = [this](QWidget*, const std::optional<WorkflowStep>& s,
                                const Workflow&) -> std::optional<WorkflowStep> {
            // Recorded before the queue is looked at, so edited counts each opened dialog,
            // cancelled ones included. The entry is empty when the page asks for a new step and
            // holds the current step when it edits one.
            edited.push_back(s);
            if (steps.empty()) return std::nullopt;
            auto answer = steps.front();
            steps.pop_front();
            return answer;
        };
        hooks.confirmDelete = [this](QWidget*, const QString& title, const QString& text) {
            confirmations << title + "|" + text;
            return confirm;
        };
        hooks.notice = [this](QWidget*, const QString& title, const QString& text) { notices << title + "|" + text; };
        // With withConsole false the page gets a null console and has to cope with having nowhere
        // to send a run.
        hooks.console = [this]() -> TaskConsole* { return withConsole ? &console : nullptr; };
        hooks.showConsole = [this] { ++consoleShown; };
        hooks.isGameRunning = [this] { return gameRunning; };
        hooks.switchToGame = [this] { return gameRaised; };
        hooks.isCloudGame = [this] { return cloudGame; };
        hooks.isCloudGameRunning = [this] { return cloudBrowser; };
        hooks.openFolder = [this](const QString& folder) {
            opened << folder;
            return true;
        };
        // The request is recorded even when captureAccepted makes the answer a refusal, so
        // captures shows which requests reached the tool, not which of them succeeded.
        hooks.startCapture = [this](const std::string& kind, const std::optional<std::string>& name) {
            captures << QString::fromStdString(kind + "|" + name.value_or("none"));
            return captureAccepted;
        };
        // The path contains a space on purpose: the page has to pass it on whole as the program,
        // not as two words.
        hooks.runnerPath = [] { return QString("/opt/korvell/Korvell Rurodavir"); };
        hooks.saveFile = [this](QWidget*, const QString& title, const QString& proposed, const QString& filter) {
            dialogs << title + "|" + proposed + "|" + filter;
            return chosenFile;
        };
        // Both file dialogs share one lambda, so they answer with the same chosenFile. An export
        // followed by an import therefore reads back the archive just written, without setting the
        // path again.
        hooks.openFile = hooks.saveFile;
    }

    // Builds the page on first use, so a test can first arrange folders, flags and hooks. After
    // page_.reset() the next call builds a fresh page that loads the store again.
    WorkflowInterface& page() {
        if (!page_) page_ = std::make_unique<WorkflowInterface>(nullptr, hooks);
        return *page_;
    }
    void select(const QString& name) { page().workflowCombo->setCurrentIndex(page().workflowCombo->findText(name)); }
    // Hidden bars are left out, as they remain children of the page. It reads page_ directly, so
    // the page has to exist already.
    QStringList bars() const {
        QStringList out;
        for (auto* bar : page_->findChildren<fluent::InfoBar*>())
            if (!bar->isHidden()) out << bar->title() + "|" + bar->content();
        return out;
    }
    WorkflowStep wait(double seconds) { return normalize_step({{"type", "wait"}, {"seconds", seconds}}); }
    // The user workflow "日常" of kStepsYaml, selected.
    void withStepsWorkflow() {
        // The file is written before select() touches the page. In a test that has no page yet,
        // select() then builds one that finds this workflow on its first load.
        folders.write_workflow(folders.user_root(), "5a3e8f0c-0000-4000-8000-000000000001", kStepsYaml);
        select("日常");
    }
    // An import unpacks on its worker: asks for the archive, then waits for the worker's report.
    void importAndWait() {
        page()._import_workflow();
        // A failed ASSERT in a helper ends the helper, not the calling test, so after a timeout
        // the test goes on and its later checks fail too.
        ASSERT_TRUE(test::qt_wait_until([&] { return !page().importing(); }, 30000));
    }
    // Asks the store, not the page, so a check through it proves that a change was saved. The name
    // has to exist there.
    std::vector<WorkflowStep> stored(const std::string& name) { return get_workflow_by_name(name)->steps; }
    // Gives the selected path as text, one index per level: "1/0" is the first child of the second
    // top-level step. "none" stands for no selection.
    std::string path() {
        const auto p = page().selectedPath();
        return p ? step_path_text(*p).toStdString() : "none";
    }

    // Declared first and thus destroyed last: page_ goes before the hooks, the console and the
    // temporary folders it works with.
    test::WorkflowFolders folders;
    test::RecordingTaskConsole console;
    WorkflowPageHooks hooks;
    std::unique_ptr<WorkflowInterface> page_;
    std::deque<QString> names;  // a null entry keeps the offered text
    std::deque<WorkflowStep> steps;
    std::vector<std::optional<WorkflowStep>> edited;
    QStringList asked, confirmations, notices, opened, dialogs;
    QString chosenFile;
    QStringList captures;
    // The defaults let a desktop run and a capture through, so a test states just the condition it
    // wants to fail.
    bool confirm = true, withConsole = true, gameRunning = true, gameRaised = true, captureAccepted = true;
    bool cloudGame = false, cloudBrowser = false;
    int consoleShown = 0;
};

// The second offer already carries the number 2, because the first workflow took the plain name.
// The third answer is typed with blanks around it; they are trimmed, the bare name is taken, and
// it becomes "新建流程 3".
TEST_F(WorkflowPageTest, CreatingAndRenamingKeepNamesUnique) {
    names = {QString(), QString(), QString("  新建流程  "), QString(kExampleName)};
    page()._create_workflow();
    page()._create_workflow();
    page()._create_workflow();
    EXPECT_EQ(asked.value(0), "新建流程|请输入流程名称|新建流程");
    EXPECT_EQ(asked.value(1), "新建流程|请输入流程名称|新建流程 2");
    // User workflows are listed in the order of their random folder names.
    auto listed = names_of(load_workflows());
    // The sort skips the first entry, so the comparison still proves that the example is listed
    // ahead of the user workflows.
    std::sort(listed.begin() + 1, listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{kExampleName, "新建流程", "新建流程 2", "新建流程 3"}));
    EXPECT_EQ(page().workflowCombo->currentText(), "新建流程 3");
    EXPECT_EQ(get_current_workflow_name(), "新建流程 3");

    // Renaming to its own name keeps it; to another workflow's name makes it unique.
    names = {QString(), QString(kExampleName)};
    // The null answer returns the workflow's present name. Its own entry must not count as a
    // clash, or each confirmed rename without a change would add a number.
    page()._rename_workflow();
    EXPECT_EQ(asked.last(), "重命名流程|请输入新的流程名称|新建流程 3");
    EXPECT_EQ(page().workflowCombo->currentText(), "新建流程 3");
    page()._rename_workflow();
    EXPECT_EQ(page().workflowCombo->currentText(), QString(kExampleName) + " 2");
    EXPECT_TRUE(get_workflow_by_name(std::string(kExampleName) + " 2").has_value());
    EXPECT_FALSE(get_workflow_by_name("新建流程 3").has_value());
}

TEST_F(WorkflowPageTest, TheExampleIsReadOnlyButRunsExportsAndOpensItsFolder) {
    // A second, editable workflow is in the list, so the refused deletion below comes from the
    // example being read-only and not from the rule that one workflow has to remain.
    withStepsWorkflow();
    select(kExampleName);
    auto& p = page();
    ASSERT_EQ(p.workflowCombo->itemText(0), kExampleName);
    // The casts give the list one element type, since the buttons need not share a class. The text
    // printed on failure tells which button was wrong.
    for (QWidget* w :
         {(QWidget*)p.renameButton, (QWidget*)p.deleteButton, (QWidget*)p.infoButton, (QWidget*)p.captureButton,
          (QWidget*)p.addStepButton, (QWidget*)p.addChildButton, (QWidget*)p.editStepButton,
          (QWidget*)p.deleteStepButton, (QWidget*)p.moveUpButton, (QWidget*)p.moveDownButton})
        EXPECT_FALSE(w->isEnabled()) << qobject_cast<QPushButton*>(w)->text().toStdString();
    for (QWidget* w : {(QWidget*)p.createButton, (QWidget*)p.runButton, (QWidget*)p.stopButton,
                       (QWidget*)p.openFolderButton, (QWidget*)p.importButton, (QWidget*)p.exportButton})
        EXPECT_TRUE(w->isEnabled()) << qobject_cast<QPushButton*>(w)->text().toStdString();

    // The operations that change it do nothing, even when called directly.
    names = {QString("别名")};
    // Answers are queued so that a dialog opened by mistake would be accepted and leave a trace.
    // The empty records below then show that each operation stopped before asking anything.
    steps = {wait(1)};
    p._rename_workflow();
    p._add_step();
    p._edit_selected_step();
    p._delete_selected_step();
    p._delete_workflow();
    p._move_selected_step(1);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(edited.empty());
    EXPECT_TRUE(confirmations.isEmpty());
    EXPECT_EQ(stored(kExampleName).size(), 2u);

    p._run_current_workflow();
    ASSERT_EQ(console.requests.size(), 1);
    EXPECT_EQ(console.requests[0]["args"].toString().toStdString(),
              "--workflow-name '" + std::string(kExampleName) + "'");
    p._open_directory();
    EXPECT_EQ(opened, QStringList{QString::fromStdString((folders.example_root() / "mail/templates").string())});
    // The chosen name has no suffix, so the export has to add it: "out/mail" becomes
    // "out/mail.zip", and the bar names the file really written.
    chosenFile = QString::fromStdString((folders.root() / "out/mail").string());
    fs::create_directories(folders.root() / "out");
    p._export_workflow();
    EXPECT_TRUE(fs::is_regular_file(folders.root() / "out/mail.zip"));
    EXPECT_EQ(bars().last(), "导出成功|" + chosenFile + ".zip");
}

TEST_F(WorkflowPageTest, TheLastWorkflowCannotBeDeletedAndBrokenSiblingsStay) {
    // Has to happen before the first page() call, so that the page finds a store with no workflow
    // at all.
    fs::remove_all(folders.example_root());
    page();  // an empty store gets the default workflow
    ASSERT_EQ(names_of(page().workflows()), std::vector<std::string>{"示例流程"});
    page()._delete_workflow();
    EXPECT_EQ(bars(), QStringList{"无法删除|至少需要保留一个流程"});
    // The refusal comes before the question: a user is not asked to confirm something that will
    // not be done.
    EXPECT_TRUE(confirmations.isEmpty());

    names = {QString("第二个")};
    page()._create_workflow();
    // This folder appears after the page loaded its list, and its YAML cannot be parsed, so it
    // never becomes a workflow in the list. Its template image stands for user data that a later
    // delete or save must leave alone.
    const fs::path broken = folders.user_root() / "0b0b0b0b-0000-4000-8000-00000000000b";
    fs::create_directories(broken / "templates");
    platform::atomic_write(broken / "workflow.yaml", "name: [unclosed\n");
    platform::atomic_write(broken / "templates/keep.png", "png");
    const auto second = page().currentWorkflow()->workflow_dir_name.value();
    // The same deletion runs twice, first declined and then confirmed, which shows that the answer
    // decides and that a declined one leaves the folder in place.
    confirm = false;
    page()._delete_workflow();
    EXPECT_TRUE(fs::exists(folders.user_root() / second));
    confirm = true;
    page()._delete_workflow();
    EXPECT_EQ(confirmations.last(), "删除流程|确认删除当前流程吗？此操作会同时删除已保存的模板图片。");
    EXPECT_FALSE(fs::exists(folders.user_root() / second));
    EXPECT_TRUE(fs::exists(broken / "templates/keep.png"));
    EXPECT_EQ(page().workflowCombo->currentText(), "示例流程");
    EXPECT_EQ(names_of(page().workflows()), std::vector<std::string>{"示例流程"});
}

// The page's own delete confirmations open on "取消": Enter, pressed at once, keeps the workflow
// and the step.
TEST_F(WorkflowPageTest, DeleteConfirmationsOpenOnCancelAndEnterKeepsTheData) {
    hooks.confirmDelete = nullptr;  // the page's own dialog
    withStepsWorkflow();
    // QApplication::focusWidget() is null unless a window of the application is active, so the
    // page has to be shown and active before the focus of a dialog can be checked.
    page().show();
    page().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page()));
    ASSERT_EQ(page().workflowCombo->currentText(), "日常");
    page().selectPath({0});
    ASSERT_EQ(path(), "0");
    const auto before = names_of(page().workflows());

    struct Case {
        const char* name;
        std::function<void()> open;
    };
    const Case cases[] = {{"step", [&] { page()._delete_selected_step(); }},
                          {"workflow", [&] { page()._delete_workflow(); }}};
    // Each case opens a confirmation that holds up open() until it is closed. The timers are
    // therefore started first; they fire while the dialog waits and do the looking and the key
    // press from there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* focused = nullptr;
        QString yes;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (auto* box : page().findChildren<fluent::MessageBox*>()) {
                if (!box->isVisible()) continue;
                // Stopped before the key press, so that one box is handled once even if events are
                // processed during the press.
                poll.stop();
                focused = QApplication::focusWidget();
                yes = box->yesButton()->text();
                EXPECT_EQ(focused, box->cancelButton())
                    << "opens with the focus on " << (focused ? focused->metaObject()->className() : "nothing");
                QTest::keyClick(box, Qt::Key_Return);
                // If Enter did not close the box, it is closed here so that open() can return and
                // the case ends with a failed check instead of waiting for the time limit.
                if (box->isVisible()) box->done(-1);
            }
        });
        QTimer bound;  // never hang the suite
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [&] {
            for (auto* box : page().findChildren<fluent::MessageBox*>()) box->done(-1);
        });
        poll.start();
        bound.start(10000);
        c.open();
        // Stays null when no visible box was found before the time limit, and also when the box
        // opened without any widget holding the focus.
        EXPECT_NE(focused, nullptr) << "no confirmation came";
        EXPECT_EQ(yes, "删除");
    }
    EXPECT_EQ(page().workflowCombo->currentText(), "日常");
    EXPECT_EQ(stored("日常").size(), 4u) << "Enter deleted the step";
    EXPECT_EQ(names_of(page().workflows()), before) << "Enter deleted the workflow";
}

TEST_F(WorkflowPageTest, AFolderAddedByHandAfterTheListWasShownSurvivesTheNextSave) {
    fs::remove_all(folders.example_root());
    page();
    names = {QString("第二个")};
    page()._create_workflow();
    // Creating a workflow selects it, so the current workflow is the second one here. Its folder
    // name is kept because the entry is gone from the list after the deletion.
    const auto second = page().currentWorkflow()->workflow_dir_name.value();
    // Copied in by hand while the page shows its list.
    const fs::path hand = folders.user_root() / "hand-made";
    fs::create_directories(hand / "templates");
    platform::atomic_write(hand / "workflow.yaml", "name: 手工\nsteps: []\n");
    platform::atomic_write(hand / "templates/keep.png", "png");
    confirm = true;
    // Deleting makes the page write and reload while its list does not know the hand-made folder.
    // Absence from that list must not be taken as a reason to remove a folder.
    page()._delete_workflow();
    EXPECT_FALSE(fs::exists(folders.user_root() / second));
    EXPECT_TRUE(fs::exists(hand / "templates/keep.png"));
    EXPECT_EQ(names_of(page().workflows()), (std::vector<std::string>{"示例流程", "手工"}));
}

TEST_F(WorkflowPageTest, TheTreeShowsEveryStepWithItsPathAndHeight) {
    withStepsWorkflow();
    QTreeWidget* tree = page().stepTree;
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    QTreeWidgetItem* block = page().itemOfPath({1});
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->text(0), "如果 · 文字存在 · 开始挑战");
    EXPECT_EQ(block->text(1), "子步骤 2 个");
    EXPECT_TRUE(block->isExpanded());
    EXPECT_EQ(page().itemOfPath({1, 0})->text(0), "点击文字 · 开始挑战");
    // An elided cell shows its whole text on hover.
    EXPECT_EQ(block->toolTip(0), block->text(0));
    EXPECT_EQ(page().itemOfPath({1, 0})->toolTip(1), page().itemOfPath({1, 0})->text(1));
    // Each item carries its path as text under UserRole, which ties a tree row to its step: the
    // second child of the second step holds "1/1".
    EXPECT_EQ(page().itemOfPath({1, 1})->data(0, Qt::UserRole).toString(), "1/1");
    EXPECT_EQ(path(), "0");  // the first step is selected
    EXPECT_EQ(page().treeWorkflowName(), "日常");
    EXPECT_EQ(tree->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // The tree has no vertical scroll bar, so its height has to follow the rows in view. With the
    // block open these are 4 top-level rows and 2 children; closing it leaves 4, hence the height
    // drops by two rows.
    const int expanded = tree->height();
    EXPECT_EQ(expanded, page().treeHeightForRows());
    block->setExpanded(false);
    // sizeHintForRow gives no positive value when it has no row to measure; 34 then serves as the
    // row height.
    const int row = tree->sizeHintForRow(0) > 0 ? tree->sizeHintForRow(0) : 34;
    EXPECT_EQ(tree->height(), expanded - 2 * row);
}

TEST_F(WorkflowPageTest, InsertingAddsAfterTheSelectionOrAtTheEnd) {
    withStepsWorkflow();
    // Each insertion takes the next answer, so the seconds tell which call stored which step: 5
    // after the selected child, 6 at the end of the block, 7 into the empty block, 8 at the top
    // level.
    steps = {wait(5), wait(6), wait(7), wait(8)};
    // A child selected: right after it inside the same block.
    page().selectPath({1, 0});
    // The block held 1/0 and 1/1. The new step becomes 1/1 and the old second child moves to 1/2,
    // so the append that follows lands at 1/3 and makes four children.
    page()._add_step();
    EXPECT_EQ(path(), "1/1");
    EXPECT_DOUBLE_EQ(stored("日常")[1].children[1].seconds, 5.0);
    // As a child of a control step: at the end of its children.
    page().selectPath({1});
    EXPECT_TRUE(page().addChildButton->isEnabled());
    page()._add_child_step();
    EXPECT_EQ(path(), "1/3");
    EXPECT_EQ(stored("日常")[1].children.size(), 4u);
    // Into an empty block.
    page().selectPath({2});
    page()._add_child_step();
    EXPECT_EQ(path(), "2/0");
    // No selection: at the end of the top level.
    page().stepTree->setCurrentItem(nullptr);
    EXPECT_EQ(path(), "none");
    page()._add_step();
    EXPECT_EQ(path(), "4");
    EXPECT_DOUBLE_EQ(stored("日常")[4].seconds, 8.0);
    EXPECT_FALSE(edited.front().has_value());  // new steps open the dialog without a step

    // Children only under if / for / while, and only with a selection.
    page().selectPath({0});
    // The button is off, yet the operation is also called directly, since it has to refuse by
    // itself. The two refusals have different texts: a wait step cannot hold children, and without
    // a selection there is no parent.
    EXPECT_FALSE(page().addChildButton->isEnabled());
    page()._add_child_step();
    page().stepTree->setCurrentItem(nullptr);
    page()._add_child_step();
    EXPECT_EQ(bars().mid(bars().size() - 2), QStringList({"无法添加子步骤|只有 if / for / while 才能包含子步骤",
                                                          "无法添加子步骤|请先选中一个 if / for / while 节点"}));
    EXPECT_EQ(edited.size(), 4u);  // the refusals opened no dialog
}

TEST_F(WorkflowPageTest, EditingDeletingAndMovingFollowTheSelectionRule) {
    withStepsWorkflow();
    // Edit replaces the step in place and keeps its path selected.
    steps = {normalize_step({{"type", "press_key"}, {"key", "f"}})};
    // The second child is a wait step. The dialog has to receive exactly that step, and the answer
    // takes its place at the same path, so the number of children stays the same.
    page().selectPath({1, 1});
    page()._edit_selected_step();
    ASSERT_TRUE(edited.back().has_value());
    EXPECT_EQ(edited.back()->type, "wait");
    EXPECT_EQ(path(), "1/1");
    EXPECT_EQ(stored("日常")[1].children[1].key, "f");

    // The rows build on each other, so their order matters. Moving "for" up turns the block from
    // step 1 into step 2, which is why the deletions address 2/1 and then 2/0. Deleting the last
    // sibling selects the one before it; deleting the only child selects the first top-level step;
    // deleting the first step selects its successor, now at 0.
    struct Case {
        const char* action;
        StepPath at;
        std::string selected;
        std::vector<std::string> top;  // the stored top-level kinds afterwards
    } cases[] = {
        {"up", {1, 0}, "1/0", {"wait", "if", "for", "press_key"}},    // the block's first: nothing
        {"down", {3}, "3", {"wait", "if", "for", "press_key"}},       // the last: nothing
        {"down", {1, 0}, "1/1", {"wait", "if", "for", "press_key"}},  // within the block
        {"up", {2}, "1", {"wait", "for", "if", "press_key"}},
        {"delete", {2, 1}, "2/0", {"wait", "for", "if", "press_key"}},
        {"delete", {2, 0}, "0", {"wait", "for", "if", "press_key"}},  // the only child went
        {"delete", {0}, "0", {"for", "if", "press_key"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + step_path_text(c.at).toStdString());
        ASSERT_TRUE(page().selectPath(c.at));
        // action is a plain char pointer, so it is turned into a std::string to compare the text
        // and not the address.
        if (std::string(c.action) == "up") page()._move_selected_step(-1);
        if (std::string(c.action) == "down") page()._move_selected_step(1);
        if (std::string(c.action) == "delete") page()._delete_selected_step();
        EXPECT_EQ(path(), c.selected);
        std::vector<std::string> kinds;
        for (const auto& s : stored("日常")) kinds.push_back(s.type);
        EXPECT_EQ(kinds, c.top);
    }
    EXPECT_EQ(confirmations.last(), "删除步骤|确认删除当前步骤吗？");
    // The children moved only within their block, which the deletions then emptied.
    EXPECT_TRUE(stored("日常")[1].children.empty());
}

TEST_F(WorkflowPageTest, TheStepMenuFollowsTheSelection) {
    withStepsWorkflow();
    // Builds a new menu for each call, as the enabled entries depend on the selection at that
    // moment, and frees it afterwards. Disabled entries are marked "(off)", so one comparison
    // covers order, text and state.
    auto entries = [&] {
        std::unique_ptr<fluent::RoundMenu> menu(page().createStepMenu());
        QStringList out;
        for (QAction* a : menu->actions())
            out << (a->isSeparator() ? QString("-") : a->text() + (a->isEnabled() ? "" : " (off)"));
        return out;
    };
    page().selectPath({1});
    EXPECT_EQ(entries(), QStringList({"执行选中步骤", "运行流程", "-", "添加步骤", "添加子步骤", "编辑步骤", "删除步骤",
                                      "-", "上移", "下移"}));
    // A wait step at the end of its block: it cannot take children and has no sibling below, yet
    // it can still move up.
    page().selectPath({1, 1});
    EXPECT_EQ(entries(), QStringList({"执行选中步骤", "运行流程", "-", "添加步骤", "添加子步骤 (off)", "编辑步骤",
                                      "删除步骤", "-", "上移", "下移 (off)"}));
    // A right click on empty space clears the selection first.
    QPoint shownAt;
    // The hook is set after the page was built, so the page is dropped and built again to receive
    // it. The replacement notes the position and returns at once, where a real menu would wait for
    // a choice.
    hooks.execMenu = [&](fluent::RoundMenu&, const QPoint& at) { shownAt = at; };
    page_.reset();
    // The point is given in viewport coordinates and lies far below the last row, so no item is
    // hit. The menu has to open at the same point in screen coordinates.
    page()._show_step_context_menu(QPoint(5, 5000));
    EXPECT_EQ(path(), "none");
    EXPECT_EQ(entries(), QStringList({"执行选中步骤 (off)", "运行流程", "-", "添加步骤", "添加子步骤 (off)",
                                      "编辑步骤 (off)", "删除步骤 (off)", "-", "上移 (off)", "下移 (off)"}));
    EXPECT_EQ(shownAt, page().stepTree->viewport()->mapToGlobal(QPoint(5, 5000)));
}

TEST_F(WorkflowPageTest, RunRequestsRoundTripThroughTheConsolesSplitter) {
    // Each name holds something a command line splitter may treat specially: blanks, quotes, a
    // dollar sign, backticks or a backslash. If the quoting were wrong, the name would arrive
    // split or altered.
    for (const char* name : {"每日 流程", "日常", "it's", "say \"hi\"", "$HOME 和 `x`", "a\\b c", "  空格  "}) {
        SCOPED_TRACE(name);
        // The same folder is rewritten in each round, so the page is rebuilt to load the new name,
        // and the old requests are cleared to keep the count at two.
        page_.reset();
        console.requests.clear();
        // "name: " takes bytes 0 to 5 and the two characters of 日常 take three UTF-8 bytes each,
        // bytes 6 to 11. That range is replaced by the name as a JSON string, whose quotes and
        // escapes YAML reads too. Changing the first line of kStepsYaml breaks these offsets.
        folders.write_workflow(folders.user_root(), "5a3e8f0c-0000-4000-8000-000000000002",
                               std::string(kStepsYaml).replace(6, 6, nlohmann::json(name).dump()));
        // The name is read back because the store may tidy it, for instance the blanks around the
        // last one. The example is listed first, so the last entry is the workflow just written.
        const std::string stored_name = load_workflows().back().name;
        select(QString::fromStdString(stored_name));
        page().selectPath({1, 0});
        page()._run_selected_step();
        page()._run_current_workflow();
        ASSERT_EQ(console.requests.size(), 2);
        const QVariantMap step = console.requests[0];
        // Compares the words after splitting, not the raw text: the name has to come out as one
        // word, however it was quoted.
        EXPECT_EQ(shell_split(step["args"].toString().toStdString()),
                  (std::vector<std::string>{"--workflow-name", stored_name, "--workflow-step-path", "1/0"}));
        EXPECT_EQ(step["name"].toString().toStdString(), "流程编排 - " + stored_name + " - 点击文字 · 开始挑战");
        EXPECT_EQ(step["program"].toString(), "/opt/korvell/Korvell Rurodavir");
        EXPECT_EQ(step["timeout"].toInt(), 0);
        EXPECT_EQ(shell_split(console.requests[1]["args"].toString().toStdString()),
                  (std::vector<std::string>{"--workflow-name", stored_name}));
        EXPECT_EQ(console.requests[1]["name"].toString().toStdString(), "流程编排 - " + stored_name);
    }
    EXPECT_GT(consoleShown, 0);
}

TEST_F(WorkflowPageTest, RunsAreRefusedWhileATaskRunsOrWithoutTheGame) {
    withStepsWorkflow();
    console.running = true;
    page()._run_current_workflow();
    EXPECT_EQ(bars(), QStringList{"任务正在运行|请先停止当前任务后再启动新任务"});
    // A refusal because of a running task still brings the console forward, where that task can be
    // seen; the refusals for the missing game below leave the counter at 1.
    EXPECT_EQ(consoleShown, 1);

    console.running = false;
    // Two different conditions lead to the same message: the game does not run, or it runs but its
    // window cannot be brought to the front.
    gameRunning = false;
    page()._run_selected_step();
    gameRunning = true;
    gameRaised = false;
    page()._run_current_workflow();
    EXPECT_EQ(bars().mid(1), QStringList({"启动游戏|无法获取游戏窗口截图，请确认游戏窗口已打开",
                                          "启动游戏|无法获取游戏窗口截图，请确认游戏窗口已打开"}));
    EXPECT_TRUE(console.requests.isEmpty());
    EXPECT_EQ(consoleShown, 1);

    // Without a console nothing starts and nothing fails; stop reaches the console.
    gameRaised = true;
    withConsole = false;
    page()._run_current_workflow();
    page()._stop_current_workflow();
    withConsole = true;
    page()._stop_current_workflow();
    EXPECT_TRUE(console.requests.isEmpty());
    // Two stops were requested, but just the second had a console to reach, so one call is
    // recorded.
    EXPECT_EQ(console.calls, QStringList{"stopTask user"});
}

// The cloud edition, also headless, has no window on the desktop: a run needs its browser, whose
// page the runner captures.
TEST_F(WorkflowPageTest, TheCloudGameRunsWithoutADesktopWindow) {
    withStepsWorkflow();
    cloudGame = true;
    // Both desktop checks would refuse a run. The request still goes out, which shows that the
    // cloud edition depends on its browser instead.
    gameRunning = false;
    gameRaised = false;
    cloudBrowser = true;
    page()._run_current_workflow();
    ASSERT_EQ(console.requests.size(), 1);
    EXPECT_TRUE(bars().isEmpty()) << bars().join(", ").toStdString();
    EXPECT_EQ(consoleShown, 1);

    cloudBrowser = false;
    page()._run_selected_step();
    EXPECT_EQ(console.requests.size(), 1);
    EXPECT_EQ(bars(), QStringList{"启动游戏|云游戏尚未启动，请先点击“启动游戏”"});
}

TEST_F(WorkflowPageTest, CaptureOpensTheScreenshotToolForTheWorkflow) {
    withStepsWorkflow();
    page().captureButton->click();
    EXPECT_EQ(captures, QStringList{"template|日常"});
    EXPECT_EQ(console.logLines, QStringList{"截图窗口已打开，请框选后保存为流程素材\n"});
    EXPECT_EQ(bars(), QStringList{"已打开截图工具|截图窗口已打开，请框选后保存为流程素材"});

    // Refused: without the game window, for an example, and when the tool refuses the request.
    gameRaised = false;
    page()._start_capture();
    gameRaised = true;
    select(kExampleName);
    page()._start_capture();
    select("日常");
    captureAccepted = false;
    page()._start_capture();
    // The second entry comes from the request the tool refused. Neither the missing window nor the
    // example got as far as the tool.
    EXPECT_EQ(captures, QStringList({"template|日常", "template|日常"}));
    // One new bar for three failed attempts: the missing window is reported here, while the
    // example and the tool's refusal add no bar from the page.
    EXPECT_EQ(bars().mid(1), QStringList{"启动游戏|无法获取游戏窗口截图，请确认游戏窗口已打开"});
    EXPECT_EQ(console.logLines.size(), 1);
}

TEST_F(WorkflowPageTest, ExportSanitisesTheNameAndImportAddsAUniqueCopy) {
    // The name is single-quoted in YAML, so the backslash stays a plain character. Author and
    // description hold markup to show later that it is displayed as text.
    folders.write_workflow(folders.user_root(), "5a3e8f0c-0000-4000-8000-000000000003",
                           "name: 'a/b\\c'\nauthor: <b>阿七</b>\ndescription: <img src=x>先登录\n"
                           "steps: [{type: click_image, template_path: templates/go.png}]\n");
    const fs::path folder = folders.user_root() / "5a3e8f0c-0000-4000-8000-000000000003";
    fs::create_directories(folder / "templates");
    fs::create_directories(folder / "ocr");
    platform::atomic_write(folder / "templates/go.png", "png");
    platform::atomic_write(folder / "ocr/area.png", "ocr");
    select("a/b\\c");

    // The suffix is recognised whatever its case, so "flow.ZIP" is kept and gets no second ".zip".
    // The proposed name, in contrast, is made from the workflow name with each slash and backslash
    // turned into an underscore: a/b\c gives a_b_c.zip.
    chosenFile = QString::fromStdString((folders.root() / "flow.ZIP").string());
    page()._export_workflow();
    EXPECT_TRUE(dialogs.last().startsWith("导出流程|")) << dialogs.last().toStdString();
    EXPECT_TRUE(dialogs.last().endsWith("/a_b_c.zip|ZIP 文件 (*.zip)")) << dialogs.last().toStdString();
    ASSERT_TRUE(fs::is_regular_file(folders.root() / "flow.ZIP"));

    importAndWait();
    EXPECT_EQ(page().workflowCombo->currentText(), "a/b\\c 2");
    const Workflow copy = *get_workflow_by_name("a/b\\c 2");
    // The steps match although the copy lives in another folder, because template_path is relative
    // to the workflow's own folder. The images therefore have to travel in the archive, as the
    // next checks confirm.
    EXPECT_EQ(copy.steps, get_workflow_by_name("a/b\\c")->steps);
    EXPECT_EQ(platform::read_file(fs::path(*copy.workflow_base_dir) / "templates/go.png"), "png");
    EXPECT_EQ(platform::read_file(fs::path(*copy.workflow_base_dir) / "ocr/area.png"), "ocr");
    EXPECT_EQ(notices, QStringList{"流程说明|作者：<b>阿七</b>\n\n<img src=x>先登录"});
    // The box shows such texts as they are, never as rich text.
    std::unique_ptr<fluent::MessageBox> box(WorkflowInterface::createNoticeBox(nullptr, "流程说明", notices[0]));
    EXPECT_EQ(box->contentLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->contentLabel()->text(), notices[0]);
    EXPECT_TRUE(box->cancelButton()->isHidden());

    // A broken archive changes nothing; a missing folder fails the export with the store's text.
    platform::atomic_write(folders.root() / "broken.zip", "not a zip");
    chosenFile = QString::fromStdString((folders.root() / "broken.zip").string());
    const auto before = names_of(load_workflows());
    importAndWait();
    EXPECT_EQ(notices.last(), "导入失败|不是有效的 ZIP 文件");
    EXPECT_EQ(names_of(load_workflows()), before);
    // The folder goes while the page still lists the workflow, so the export starts normally and
    // fails in the store, whose message has to reach the notice.
    fs::remove_all(folder);
    select("a/b\\c");
    chosenFile = QString::fromStdString((folders.root() / "again.zip").string());
    page()._export_workflow();
    EXPECT_EQ(notices.last(), "导出失败|工作流目录不存在");
}

TEST_F(WorkflowPageTest, ImportUnpacksOnAWorkerAndAPageGoneMeanwhileLeavesNoFolder) {
    withStepsWorkflow();
    chosenFile = QString::fromStdString((folders.root() / "steps.zip").string());
    page()._export_workflow();
    ASSERT_TRUE(fs::is_regular_file(folders.root() / "steps.zip"));
    const auto folderNames = folders.folder_names(folders.user_root());

    // The test does not run the event loop between this call and the checks below, so the import
    // is still open from the page's point of view, however fast the worker is.
    page()._import_workflow();
    // Back at once: the page is free, says what runs and takes no second import meanwhile.
    ASSERT_TRUE(page().importing());
    EXPECT_FALSE(page().importButton->isEnabled());
    auto tips = page().findChildren<fluent::StateToolTip*>();
    ASSERT_EQ(tips.size(), 1);
    EXPECT_EQ(tips[0]->title(), "导入流程");
    EXPECT_EQ(tips[0]->content(), "正在导入流程...");
    const int dialogsBefore = dialogs.size();
    // The count of file dialogs stays the same, so the second import is turned away before it asks
    // for an archive.
    page()._import_workflow();
    EXPECT_EQ(dialogs.size(), dialogsBefore);
    EXPECT_EQ(page().workflowCombo->currentText(), "日常");
    ASSERT_TRUE(test::qt_wait_until([&] { return !page().importing(); }, 30000));
    EXPECT_TRUE(page().importButton->isEnabled());
    EXPECT_TRUE(page().findChildren<fluent::StateToolTip*>().isEmpty());
    EXPECT_EQ(page().workflowCombo->currentText(), "日常 2");
    EXPECT_EQ(stored("日常 2"), stored("日常"));
    EXPECT_EQ(folders.folder_names(folders.user_root()).size(), folderNames.size() + 1);

    // The window closes (or the page is rebuilt) during an import: its folder goes with it.
    const auto namesBefore = names_of(load_workflows());
    const auto foldersBefore = folders.folder_names(folders.user_root());
    page()._import_workflow();
    ASSERT_TRUE(page().importing());
    // The page goes without waiting for the report. finish_unowned_threads() has to come before
    // the folders are listed, as the worker may still be unpacking until then.
    page_.reset();
    finish_unowned_threads();  // as the launcher does before it ends
    EXPECT_EQ(folders.folder_names(folders.user_root()), foldersBefore);
    EXPECT_EQ(names_of(load_workflows()), namesBefore);
}

TEST_F(WorkflowPageTest, InfoIsStoredThroughTheDialogAndEmptyFieldsAreDropped) {
    withStepsWorkflow();
    // Uses the real dialog without showing it: the click on the confirm button runs its own
    // checks, and the result tells whether they accepted the input.
    hooks.editInfo = [](QWidget*, const Workflow& w) -> std::optional<WorkflowInfoTexts> {
        WorkflowInfoDialog dialog(w);
        dialog.authorEdit->setText("   ");
        dialog.yesButton()->click();
        if (dialog.result() != QDialog::Accepted) return std::nullopt;
        return WorkflowInfoTexts{dialog.author(), dialog.version(), dialog.description()};
    };
    page_.reset();
    select("日常");
    page()._edit_workflow_info();
    const Workflow w = *get_workflow_by_name("日常");
    // The YAML gives no version and the test types none, so 1.0.0 is a filled-in default. The
    // author made of blanks and the empty description are stored as absent, not as empty strings.
    EXPECT_EQ(w.version, "1.0.0");
    EXPECT_FALSE(w.author.has_value());
    EXPECT_FALSE(w.description.has_value());
}

TEST_F(WorkflowPageTest, AFailedWriteShowsTheBarAndTheStoredState) {
    withStepsWorkflow();
    // The workflow's folder turns into a file behind the page's back: the write fails.
    const fs::path folder = folders.user_root() / "5a3e8f0c-0000-4000-8000-000000000001";
    // A file now stands where the folder was, so nothing can be written below that path. Removing
    // the folder alone would not do, since a save could simply create it again.
    fs::remove_all(folder);
    platform::atomic_write(folder, "in the way");
    steps = {wait(9)};
    page()._add_step();
    ASSERT_FALSE(bars().isEmpty());
    EXPECT_TRUE(bars().last().startsWith("保存失败|")) << bars().last().toStdString();
    // What the page shows is read back from disk: the example alone.
    EXPECT_EQ(names_of(page().workflows()), std::vector<std::string>{kExampleName});
    // The two rows are the steps of the example. The step that could not be saved must not linger
    // in the tree as if it were stored.
    EXPECT_EQ(page().stepTree->topLevelItemCount(), 2);
}

}  // namespace
}  // namespace kv
