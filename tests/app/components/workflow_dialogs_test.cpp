// The workflow dialogs: the step dialog's rows per kind and condition, its loading, clamping,
// checks and stored record; the info dialog's version rule; the name dialog.
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/common/file_chooser.h"
#include "app/components/input_dialog.h"
#include "app/components/step_edit_dialog.h"
#include "app/components/workflow_info_dialog.h"
#include "fluent/check_box.h"
#include "fluent/combo_box.h"
#include "fluent/double_spin_box.h"
#include "fluent/info_bar.h"
#include "fluent/line_edit.h"
#include "fluent/plain_text_edit.h"
#include "fluent/push_button.h"
#include "fluent/spin_box.h"
#include "module/workflow/workflow_store.h"
#include "platform/files.h"
#include "support/workflow_folders.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// Returns each bar as "title|content", so a test compares both parts in one string. The filter
// asks isHidden() and not isVisible(): these dialogs are mostly never shown, and a child of an
// unshown dialog counts as not visible even when its bar was raised.
QStringList bars(QWidget* dialog) {
    QStringList out;
    for (auto* bar : dialog->findChildren<fluent::InfoBar*>())
        if (!bar->isHidden()) out << bar->title() + "|" + bar->content();
    return out;
}

// Runs the sparse JSON a test writes through normalize_step first, so a case names just the keys
// it cares about and the dialog receives a complete WorkflowStep.
WorkflowStep step(const ojson& stored) {
    return normalize_step(stored);
}

// Googletest builds a new fixture object for each test, so folders and workflow start fresh and
// files left by one test's workflow do not reach the next. SetUp relies on folders being
// constructed already, since it takes the workflow's path from it.
class StepDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        workflow.name = "测试";
        workflow.workflow_dir_name = "9d0e4c1a-0000-4000-8000-000000000001";
        // Built from the directory name set just above, so the two fields agree on where the
        // workflow lives.
        workflow.workflow_base_dir = (folders.user_root() / *workflow.workflow_dir_name).string();
        // Creates the base folder without a "templates" folder in it. The browsing tests depend on
        // that: one makes the folder itself, another puts a plain file in its place.
        fs::create_directories(*workflow.workflow_base_dir);
    }
    // The chooser outlives a test body, and the ones installed below capture that body's locals by
    // reference. Clearing it here keeps a later call from reaching destroyed variables.
    void TearDown() override { set_file_chooser({}); }

    test::WorkflowFolders folders;
    Workflow workflow;
};

TEST_F(StepDialogTest, NewStepOpensAsClickTextWithTheDefaults) {
    StepEditDialog dialog(std::nullopt, workflow);
    // It adds a step; given one, it edits it.
    EXPECT_EQ(dialog.windowTitle(), "添加步骤");
    EXPECT_EQ(dialog.titleLabel()->text(), "添加步骤");
    EXPECT_EQ(StepEditDialog(normalize_step({{"type", "wait"}}), workflow).titleLabel()->text(), "编辑步骤");
    // The kit's dialog, as wide as the old window: room for a caption, a field and its browse button.
    dialog.show();
    // Measured while the dialog is on show, because a widget that was never shown may not have its
    // laid-out size yet.
    EXPECT_GE(dialog.widget()->width(), 600);
    dialog.hide();
    EXPECT_EQ(dialog.typeCombo->currentText(), "点击文字");
    // The list is compared as a whole, so this pins the order of the rows as well as which ones
    // appear.
    EXPECT_EQ(dialog.visibleRows(),
              QStringList({"text", "crop", "retries", "include", "click_action", "press_duration"}));
    EXPECT_EQ(dialog.rowLabel("crop"), "检测区域");
    // The decimal fields are compared by text to pin the displayed precision too: two places here,
    // one for seconds. Fields whose rows are hidden for this kind, such as seconds and count, must
    // hold their defaults as well, ready for a change of kind.
    EXPECT_EQ(dialog.thresholdSpin->text(), "0.90");
    EXPECT_EQ(dialog.retriesSpin->value(), 1);
    EXPECT_EQ(dialog.secondsSpin->text(), "1.0");
    EXPECT_EQ(dialog.countSpin->value(), 1);
    EXPECT_EQ(dialog.maxIterationsSpin->value(), 20);
    EXPECT_EQ(dialog.keyDurationSpin->text(), "0.10");
    EXPECT_EQ(dialog.pressDurationSpin->text(), "0.10");
    EXPECT_EQ(dialog.keyActionCombo->currentText(), "点击");
    EXPECT_EQ(dialog.clickActionCombo->currentText(), "点击");
    EXPECT_EQ(dialog.conditionCombo->currentText(), "文字存在");
    EXPECT_EQ(dialog.audioEdit->text(), "./assets/audio/pa.mp3");
    // The screen combo holds the graph's reachable screens from main, main first.
    ASSERT_EQ(dialog.screenCombo->count(), 3);
    EXPECT_EQ(dialog.screenCombo->itemText(0), "主界面 (main)");
    EXPECT_EQ(dialog.screenCombo->itemText(2), "邮件 (mail)");
}

TEST_F(StepDialogTest, RowsFollowTheKindAndTheCondition) {
    struct Case {
        const char* type;
        // Empty for the kinds whose rows do not depend on a condition.
        const char* condition;
        QStringList rows;
    } cases[] = {
        {"click_image", "", {"template", "crop", "threshold", "retries", "click_action", "press_duration"}},
        {"click_text", "", {"text", "crop", "retries", "include", "click_action", "press_duration"}},
        {"click_crop", "", {"crop", "click_action", "press_duration"}},
        {"find_image", "", {"template", "crop", "threshold", "retries"}},
        {"find_text", "", {"text", "crop", "retries", "include"}},
        {"play_audio", "", {"audio"}},
        {"send_message", "", {"text", "with_screenshot"}},
        {"switch_screen", "", {"target_screen"}},
        {"press_key", "", {"key", "key_duration", "key_action"}},
        {"wait", "", {"seconds"}},
        {"for", "", {"count"}},
        {"stop_workflow", "", {}},
        {"break", "", {}},
        {"continue", "", {}},
        {"if", "image_exists", {"condition", "template", "crop", "threshold"}},
        {"if", "image_not_exists", {"condition", "template", "crop", "threshold"}},
        {"if", "text_exists", {"condition", "text", "crop", "include"}},
        {"if", "text_not_exists", {"condition", "text", "crop", "include"}},
        {"if", "last_result", {"condition"}},
        {"if", "last_result_failed", {"condition"}},
        {"while", "image_exists", {"condition", "template", "crop", "threshold", "max_iterations"}},
        {"while", "text_not_exists", {"condition", "text", "crop", "max_iterations", "include"}},
        {"while", "last_result", {"condition", "max_iterations"}},
    };
    // One dialog switched through every case, as a user would: the rows follow each change.
    StepEditDialog dialog(std::nullopt, workflow);
    for (const auto& c : cases) {
        // The combo is searched by its visible label, so the stored condition id is translated
        // first. Kinds without a condition put it on text_exists, which must not add rows to
        // theirs.
        const int condition = dialog.conditionCombo->findText(
            QString::fromStdString(condition_type_label(*c.condition ? c.condition : "text_exists")));
        // The condition is set before the kind, so a change of kind has to read the condition
        // already chosen. Between two neighbouring "if" cases the kind index stays the same and Qt
        // signals no change for it, so there the condition combo alone must refresh the rows.
        dialog.conditionCombo->setCurrentIndex(condition);
        dialog.typeCombo->setCurrentIndex(dialog.typeCombo->findData(QString(c.type)));
        EXPECT_EQ(dialog.visibleRows(), c.rows) << c.type << " " << c.condition;
        // A dialog opened on such a step shows the same rows.
        StepEditDialog opened(step({{"type", c.type}, {"condition_type", c.condition}}), workflow);
        EXPECT_EQ(opened.visibleRows(), c.rows) << c.type << " " << c.condition;
    }
}

// Each case opens a step that lacks one required value, confirms it, expects the refusal, repairs
// the field and confirms again in the same dialog. A failed attempt must therefore leave the
// dialog usable.
TEST_F(StepDialogTest, EachCheckKeepsTheDialogOpenWithItsBar) {
    struct Case {
        ojson stored;
        const char* error;
        std::function<void(StepEditDialog&)> fix;
        // Runs after the dialog has opened, for a field that cannot start out blank from the
        // stored record. Audio needs it, because the field is filled with the default path; the
        // other cases keep this empty default.
        std::function<void(StepEditDialog&)> blank = [](auto&) {};
    } cases[] = {
        {{{"type", "click_image"}}, "请选择模板图片", [](auto& d) { d.templateEdit->setText("templates/a.png"); }},
        {{{"type", "find_image"}}, "请选择模板图片", [](auto& d) { d.templateEdit->setText("a.png"); }},
        {{{"type", "click_text"}, {"text", "   "}}, "请输入目标文字", [](auto& d) { d.textEdit->setText("开始"); }},
        {{{"type", "find_text"}}, "请输入目标文字", [](auto& d) { d.textEdit->setText("开始"); }},
        {{{"type", "click_crop"}}, "点击坐标需要填写检测区域", [](auto& d) { d.cropEdit->setText("(0, 0, 1, 1)"); }},
        {{{"type", "play_audio"}},
         "请输入音频文件路径",
         [](auto& d) { d.audioEdit->setText("a.mp3"); },
         [](auto& d) { d.audioEdit->setText(" "); }},
        {{{"type", "send_message"}}, "请输入消息内容", [](auto& d) { d.textEdit->setText("完成"); }},
        {{{"type", "switch_screen"}, {"target_screen", "island"}},
         "目标界面不可切换",
         [](auto& d) { d.screenCombo->setCurrentIndex(2); }},
        {{{"type", "press_key"}}, "请输入按键名", [](auto& d) { d.keyEdit->setText("esc"); }},
        {{{"type", "if"}, {"condition_type", "image_not_exists"}},
         "图片条件需要选择模板图片",
         [](auto& d) { d.templateEdit->setText("a.png"); }},
        {{{"type", "while"}, {"condition_type", "text_exists"}},
         "文字条件需要填写目标文字",
         [](auto& d) { d.textEdit->setText("开始"); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        StepEditDialog dialog(step(c.stored), workflow);
        c.blank(dialog);
        dialog.okButton->click();
        // Compared with Accepted and not with Rejected, since what matters is that the click did
        // not confirm the step.
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // Equality with a one-element list also proves that a single bar is showing, not one for
        // each field that could be wrong.
        EXPECT_EQ(bars(&dialog), QStringList{QString("保存失败|") + c.error});
        c.fix(dialog);
        dialog.okButton->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

// The dialog must still open when the screen graph cannot be loaded: the exception is not allowed
// out of the constructor, and the failure appears as an empty combo that validation refuses.
TEST_F(StepDialogTest, WithoutAScreenGraphTheScreenComboIsEmptyAndRefused) {
    WorkflowEnvironment broken = folders.env();
    // The return type has to be spelled out: the body only throws, so the lambda would otherwise
    // deduce void and not fit a callable that returns Screen&.
    broken.screen = []() -> Screen& { throw std::runtime_error("screens.json missing"); };
    // Installed before the dialog is built, because the combo's count is read straight after
    // construction.
    set_workflow_environment(broken);
    StepEditDialog dialog(step({{"type", "switch_screen"}}), workflow);
    EXPECT_EQ(dialog.screenCombo->count(), 0);
    EXPECT_FALSE(dialog.validate());
    // Nothing selected has its own message, different from the one for a stored target that is not
    // reachable.
    EXPECT_EQ(bars(&dialog), QStringList{"保存失败|请选择目标界面"});
}

TEST_F(StepDialogTest, AnUnreachableStoredTargetIsShownLast) {
    StepEditDialog dialog(step({{"type", "switch_screen"}, {"target_screen", "island"}}), workflow);
    // Three reachable screens plus the stored one, which is appended at index 3 and selected.
    // Opening the step thus keeps its target instead of silently moving it to the first screen;
    // confirming it is still refused, as the checks test shows.
    ASSERT_EQ(dialog.screenCombo->count(), 4);
    EXPECT_EQ(dialog.screenCombo->currentIndex(), 3);
    EXPECT_EQ(dialog.screenCombo->currentText(), "孤岛 (island)");
    EXPECT_EQ(dialog.get_step_data().target_screen, "island");
    // A blank target leaves the first screen; an id the graph does not know is its own name.
    EXPECT_EQ(StepEditDialog(step({{"type", "switch_screen"}}), workflow).screenCombo->currentText(), "主界面 (main)");
    StepEditDialog unknown(step({{"type", "switch_screen"}, {"target_screen", "gone"}}), workflow);
    EXPECT_EQ(unknown.screenCombo->currentText(), "gone (gone)");
}

// Out-of-range and unknown values are brought into range on opening: 150 retries become 99, 9000
// seconds become 3600, 0.876 rounds to 0.88 and 0.123 to 0.12. Seconds and key duration have no
// row for find_image, yet the same limits apply to them.
TEST_F(StepDialogTest, StoredValuesAreClampedRoundedAndNormalised) {
    StepEditDialog dialog(step({{"type", "find_image"},
                                {"max_retries", 150},
                                {"threshold", 0.876},
                                {"seconds", 9000},
                                {"key_duration", 0.123},
                                {"click_action", "release"},
                                {"key_action", "hold"},
                                {"crop", ojson::array({0.1, 0.2, 0.3, 0.4})}}),
                          workflow);
    EXPECT_EQ(dialog.retriesSpin->value(), 99);
    EXPECT_EQ(dialog.clickActionCombo->currentText(), "松开");
    // "hold" is not a known key action and falls back to the plain press, while the valid
    // "release" above is kept.
    EXPECT_EQ(dialog.keyActionCombo->currentText(), "点击");
    // A crop stored as an array of numbers is shown, and later returned, in its text form.
    EXPECT_EQ(dialog.cropEdit->text(), "(0.1, 0.2, 0.3, 0.4)");
    const WorkflowStep data = dialog.get_step_data();
    EXPECT_EQ(data.max_retries, 99);
    EXPECT_DOUBLE_EQ(data.threshold, 0.88);
    EXPECT_DOUBLE_EQ(data.seconds, 3600.0);
    EXPECT_DOUBLE_EQ(data.key_duration, 0.12);
    EXPECT_EQ(data.click_action, "release");
    EXPECT_EQ(data.key_action, "press_and_release");
    EXPECT_EQ(data.crop, "(0.1, 0.2, 0.3, 0.4)");

    // An unknown kind opens as click_image, unlike a new step, which opens as click_text. The kind
    // read back is the fallback, so confirming such a step replaces the unknown one.
    StepEditDialog unknown(step({{"type", "teleport"}, {"template_path", "a.png"}}), workflow);
    EXPECT_EQ(unknown.typeCombo->currentText(), "点击图片");
    EXPECT_EQ(unknown.get_step_data().type, "click_image");
}

// Sub-steps have no row in the dialog, so it must carry them from the opened step into the result.
// They survive a change among "for", "while" and "if", and are dropped for a kind that cannot hold
// them.
TEST_F(StepDialogTest, ChildrenStayOnlyWithControlKinds) {
    const ojson stored = {{"type", "if"},
                          {"text", "开始"},
                          {"children", ojson::array({{{"type", "wait"}}, {{"type", "press_key"}, {"key", "a"}}})}};
    for (const char* kind : {"for", "while", "if"}) {
        StepEditDialog dialog(step(stored), workflow);
        dialog.typeCombo->setCurrentIndex(dialog.typeCombo->findData(QString(kind)));
        const WorkflowStep data = dialog.get_step_data();
        EXPECT_EQ(data.type, kind);
        // An assertion that stops the test, since the next check indexes the second child; that
        // child's key shows the order and content were kept too.
        ASSERT_EQ(data.children.size(), 2u) << kind;
        EXPECT_EQ(data.children[1].key, "a");
    }
    StepEditDialog dialog(step(stored), workflow);
    dialog.typeCombo->setCurrentIndex(dialog.typeCombo->findData(QString("wait")));
    EXPECT_TRUE(dialog.get_step_data().children.empty());
}

// The stored record has the same shape whatever the kind: a confirmed wait still writes the fields
// of the other kinds.
TEST_F(StepDialogTest, AConfirmedWaitHasEveryKeyAndTheDefaultAudio) {
    StepEditDialog dialog(step({{"type", "wait"}, {"seconds", 2.5}}), workflow);
    // A blank audio path does not block a wait, because the audio check applies to play_audio. The
    // record gets the default path in its place.
    dialog.audioEdit->setText("   ");
    dialog.textEdit->setText("  keep me  ");  // a hidden row keeps its value
    dialog.okButton->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const ojson stored = step_to_json(dialog.get_step_data());
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored.items()) keys.push_back(key);
    // ordered_json iterates in insertion order, so this compares the sequence of the keys and not
    // just their presence. Adding or moving a field in step_to_json means changing this list.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "type",      "text",           "audio_path",     "target_screen", "template_path",
                        "threshold", "crop",           "include",        "max_retries",   "seconds",
                        "count",     "condition_type", "max_iterations", "children",      "with_screenshot",
                        "key",       "key_duration",   "key_action",     "click_action",  "press_duration"}));
    EXPECT_EQ(stored["audio_path"], "./assets/audio/pa.mp3");
    // The hidden text is kept but trimmed of its outer spaces.
    EXPECT_EQ(stored["text"], "keep me");
    EXPECT_EQ(stored["seconds"], 2.5);
}

TEST_F(StepDialogTest, BrowsingBringsFilesIntoTheWorkflow) {
    const fs::path picked = folders.dir.write("pictures/start.png", "png bytes");
    fs::create_directories(fs::path(*workflow.workflow_base_dir) / "templates");
    // Occupies the name the picked file would get, so the import has to choose another: start.png
    // becomes start_2.png.
    platform::atomic_write(fs::path(*workflow.workflow_base_dir) / "templates/start.png", "taken");
    QString startedIn;
    // Stands in for the system's file dialog: it records the folder the browse starts in and
    // answers with the prepared path.
    set_file_chooser([&](QWidget*, const QString&, const QString& folder, const QString&) {
        startedIn = folder;
        return QString::fromStdString(picked.string());
    });
    StepEditDialog dialog(step({{"type", "click_image"}}), workflow);
    dialog.templateBrowseButton->click();
    EXPECT_EQ(startedIn.toStdString(), (fs::path(*workflow.workflow_base_dir) / "templates").string());
    EXPECT_EQ(dialog.templateEdit->text(), "templates/start_2.png");
    // Reading the copy back shows it holds the picked file's bytes and not those of the file that
    // already had the name.
    EXPECT_EQ(platform::read_file(fs::path(*workflow.workflow_base_dir) / "templates/start_2.png"), "png bytes");

    // Audio is not copied: a file below the working folder is stored "./"-relative.
    const fs::path sound = folders.dir.write("assets/audio/ding.mp3", "mp3");
    set_file_chooser([&](QWidget*, const QString&, const QString& folder, const QString&) {
        startedIn = folder;
        return QString::fromStdString(sound.string());
    });
    // The step is still a click_image, so the audio row is hidden. click() works regardless, as it
    // needs an enabled button and not a visible one.
    dialog.audioBrowseButton->click();
    EXPECT_EQ(startedIn.toStdString(), (folders.root() / "assets/audio").string());
    EXPECT_EQ(dialog.audioEdit->text(), "./assets/audio/ding.mp3");

    // Cancelling changes nothing.
    set_file_chooser([](QWidget*, const QString&, const QString&, const QString&) { return QString(); });
    // An empty path is how the chooser reports a cancel; it must not be taken as a file or clear
    // the field.
    dialog.templateBrowseButton->click();
    EXPECT_EQ(dialog.templateEdit->text(), "templates/start_2.png");
}

TEST_F(StepDialogTest, ATemplateThatCannotBeBroughtInLeavesTheFieldAndShowsTheBar) {
    // The templates folder cannot be made: a file stands in its place.
    platform::atomic_write(fs::path(*workflow.workflow_base_dir) / "templates", "not a folder");
    const fs::path picked = folders.dir.write("pictures/start.png", "png bytes");
    set_file_chooser([&](QWidget*, const QString&, const QString&, const QString&) {
        return QString::fromStdString(picked.string());
    });
    // Starts with a template already set, so the test can tell an untouched field from one that
    // was cleared or given the failed path.
    StepEditDialog dialog(step({{"type", "click_image"}, {"template_path", "templates/old.png"}}), workflow);
    dialog.browseTemplate();
    EXPECT_EQ(dialog.templateEdit->text(), "templates/old.png");
    const QStringList shown = bars(&dialog);
    ASSERT_EQ(shown.size(), 1);
    // The title alone is pinned, because the text after the bar depends on how the file operation
    // failed.
    EXPECT_TRUE(shown[0].startsWith("保存失败|")) << shown[0].toStdString();
}

// Blank passes and outer spaces are ignored. Otherwise three dotted numbers are required, with
// optional "-" and "+" parts that may not be empty. A leading zero is refused in "01.0.0" but
// accepted in "1.0.0-01", and the last rows show that non-ASCII letters and digits do not count.
TEST(WorkflowInfoDialogTest, VersionRule) {
    struct Case {
        const char* version;
        bool ok;
    } cases[] = {
        {"1.2.3", true},    {"1.0.0-beta.1+build.5", true},
        {"", true},         {"  2.0.0  ", true},
        {"1.0.0-01", true}, {"0.0.0+x-y", true},
        {"1.0", false},     {"01.0.0", false},
        {"v1.0.0", false},  {"1.0.0-", false},
        {"1.0.0+", false},  {"1.0.0-a..b", false},
        {"1.0.0-ä", false}, {"1.0.0 beta", false},
        {"１.0.0", false},
    };
    Workflow w;
    for (const auto& c : cases) {
        // A new dialog for each case, so an accepted result or a visible hint cannot carry over to
        // the next version.
        WorkflowInfoDialog dialog(w);
        dialog.versionEdit->setText(QString::fromUtf8(c.version));
        dialog.yesButton()->click();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.ok) << c.version;
        // The hint must be hidden exactly when the version is accepted. isHidden() gives the
        // answer although the dialog is never shown.
        EXPECT_EQ(dialog.versionHint->isHidden(), c.ok) << c.version;
    }
}

TEST(WorkflowInfoDialogTest, FieldsOfferOneZeroZeroAndTrim) {
    Workflow w;
    w.author = "阿七";
    w.description = "先登录";
    WorkflowInfoDialog dialog(w);
    EXPECT_EQ(dialog.titleLabel()->text(), "流程信息");
    EXPECT_EQ(dialog.authorEdit->text(), "阿七");
    // The workflow has no version yet, so the field offers "1.0.0"; a stored version takes its
    // place at the end of the test.
    EXPECT_EQ(dialog.versionEdit->text(), "1.0.0");
    EXPECT_EQ(dialog.descriptionEdit->toPlainText(), "先登录");
    EXPECT_EQ(dialog.yesButton()->text(), "保存");
    dialog.authorEdit->setText("  阿七  ");
    dialog.descriptionEdit->setPlainText("\n先登录\n");
    // The accessors trim, line breaks included, while the fields keep what was typed.
    EXPECT_EQ(dialog.author(), "阿七");
    EXPECT_EQ(dialog.description(), "先登录");
    w.version = "2.1.0";
    EXPECT_EQ(WorkflowInfoDialog(w).versionEdit->text(), "2.1.0");
}

// A name of spaces counts as blank and keeps the dialog open. The same dialog then accepts a real
// name, with Return taking the place of the button.
TEST(InputDialogTest, BlankNamesAreRefusedAndEnterConfirms) {
    InputDialog dialog("新建流程", "请输入流程名称", "新建流程 2");
    EXPECT_EQ(dialog.lineEdit->text(), "新建流程 2");
    EXPECT_EQ(dialog.lineEdit->placeholderText(), "请输入流程名称");
    dialog.lineEdit->setText("   ");
    dialog.yesButton()->click();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    dialog.lineEdit->setText("  日常  ");
    // Shown first because the confirmation now comes from a key event sent to the field, not from
    // clicking the button directly.
    dialog.show();
    QTest::keyClick(dialog.lineEdit, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.text(), "日常");
}

}  // namespace
}  // namespace kv
