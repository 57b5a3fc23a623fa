// The workflow folders on a temporary working folder: the default workflow, unique names,
// saving and deleting, the selected name and the runner's read-only payload load.
#include "module/workflow/workflow_store.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "module/workflow/workflow_screens.h"
#include "platform/files.h"
#include "support/test_paths.h"
#include "support/workflow_folders.h"
#include "utils/yaml_document.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Keeps the list's order, so comparing the result with a vector checks the order of the workflows
// as well as their names.
std::vector<std::string> names_of(const std::vector<Workflow>& all) {
    std::vector<std::string> out;
    for (const auto& w : all) out.push_back(w.name);
    return out;
}

std::string read(const fs::path& p) {
    return platform::read_file(p);
}

// gtest builds a new fixture object for each TEST_F, so the folders one test fills are not the
// ones the next test reads.
class WorkflowStoreTest : public ::testing::Test {
protected:
    test::WorkflowFolders f;
};

// Loading is not a pure read here: with both roots empty, load_workflows itself writes a user
// folder holding the default workflow.
TEST_F(WorkflowStoreTest, EmptyRootsCreateTheDefaultWorkflow) {
    auto all = load_workflows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "示例流程");
    EXPECT_EQ(all[0].steps, create_default_workflow().steps);
    EXPECT_EQ(all[0].workflow_source, "user");
    auto folders = f.folder_names(f.user_root());
    ASSERT_EQ(folders.size(), 1u);
    // 32 hex digits and 4 hyphens make 36 characters. The version digit opens the third group, at
    // index 8 + 1 + 4 + 1 = 14.
    EXPECT_EQ(folders[0].size(), 36u);
    EXPECT_EQ(folders[0][14], '4');  // a version-4 UUID
    EXPECT_TRUE(fs::is_directory(f.user_root() / folders[0] / "templates"));
    EXPECT_EQ(all[0].workflow_dir_name, folders[0]);
    // The written file holds every field of every step.
    auto doc = YamlDocument::parse_value(read(f.user_root() / folders[0] / "workflow.yaml"));
    // Counts the keys of one child step as written to disk, so adding or dropping a stored step
    // field changes this number.
    EXPECT_EQ(doc["steps"][0]["children"][0].size(), 20u);
    EXPECT_EQ(doc.begin().key(), "name");
}

// Folders are taken in the order of their names: f1 claims "A" first, and f2 gets the suffix. The
// new name also goes to f2's file, while f1's file keeps its own.
TEST_F(WorkflowStoreTest, DuplicateNamesAreRenamedAndRewritten) {
    f.write_workflow(f.user_root(), "f1", "name: A\n");
    f.write_workflow(f.user_root(), "f2", "name: A\nsteps: [{type: wait}]\n");
    auto all = load_workflows();
    EXPECT_EQ(names_of(all), (std::vector<std::string>{"A", "A 2"}));
    EXPECT_EQ(all[1].workflow_dir_name, "f2");
    EXPECT_EQ(YamlDocument::parse_value(read(f.user_root() / "f2/workflow.yaml"))["name"], "A 2");
    EXPECT_EQ(YamlDocument::parse_value(read(f.user_root() / "f1/workflow.yaml"))["name"], "A");
}

// Examples come before user workflows in the list, so the example claims the name first, although
// nothing but the user's file can be changed to settle the clash.
TEST_F(WorkflowStoreTest, AnExampleKeepsItsNameAndTheUserWorkflowYields) {
    f.write_workflow(f.example_root(), "ex", "name: A\n");
    f.write_workflow(f.user_root(), "u1", "name: A\n");
    auto all = load_workflows();
    EXPECT_EQ(names_of(all), (std::vector<std::string>{"A", "A 2"}));
    EXPECT_TRUE(all[0].read_only());
    EXPECT_EQ(YamlDocument::parse_value(read(f.user_root() / "u1/workflow.yaml"))["name"], "A 2");
    // The example's file is never written.
    EXPECT_EQ(read(f.example_root() / "ex/workflow.yaml"), "name: A\n");
}

TEST_F(WorkflowStoreTest, ExampleListFiltersAndNamesTheDefault) {
    f.write_workflow(f.example_root(), "one", "name: One\n");
    f.write_workflow(f.example_root(), "two", "name: Two\n");
    // The entries are folder names. The padded ' two ' still matches and the empty entry selects
    // nothing. The result keeps the folder order, One before Two, not the order of this list.
    platform::atomic_write(f.example_root() / "official_workflows.yaml",
                           "allowed_workflows: [' two ', '', one]\ndefault_workflow: two\n");
    f.write_workflow(f.user_root(), "u", "name: Mine\n");
    EXPECT_EQ(names_of(load_workflows()), (std::vector<std::string>{"One", "Two", "Mine"}));
    platform::atomic_write(f.example_root() / "official_workflows.yaml", "allowed_workflows: [two]\n");
    EXPECT_EQ(names_of(load_workflows()), (std::vector<std::string>{"Two", "Mine"}));
    // A list with nothing but blank entries filters nothing, so both examples and the user's
    // workflow come back: three names.
    platform::atomic_write(f.example_root() / "official_workflows.yaml", "allowed_workflows: ['  ']\n");
    EXPECT_EQ(names_of(load_workflows()).size(), 3u);
}

// A user folder is deleted by a save only if the caller had it in its list and then dropped it.
// Folders that could not be loaded, or that the caller never saw, must survive, because their
// content exists nowhere else in the saved list.
TEST_F(WorkflowStoreTest, SaveDeletesDroppedFoldersButKeepsBrokenAndUnlistedOnes) {
    f.write_workflow(f.user_root(), "keep", "name: Keep\n");
    auto gone = f.write_workflow(f.user_root(), "gone", "name: Gone\n");
    f.dir.write("config/workflows/gone/templates/t.png", "png");
    f.write_workflow(f.user_root(), "broken", "name: [unclosed\n");
    // Valid YAML, but the top level is a sequence and not a mapping, so it is left out of the list
    // just like the file that does not parse.
    f.write_workflow(f.user_root(), "listdoc", "- 1\n- 2\n");
    f.write_workflow(f.example_root(), "ex", "name: Ex\n");
    auto all = load_workflows();
    EXPECT_EQ(names_of(all), (std::vector<std::string>{"Ex", "Gone", "Keep"}));
    EXPECT_NE(f.log_text().find("broken"), std::string::npos);

    std::vector<Workflow> kept;
    for (const auto& w : all)
        if (w.name != "Gone") kept.push_back(w);
    // No folder name is set, which is what makes the save create a new folder for this entry.
    Workflow added;
    added.name = "New";
    added.steps = {normalize_step(nlohmann::ordered_json{{"type", "wait"}})};
    kept.push_back(added);
    // A folder added by hand after the list was loaded, with its templates.
    f.write_workflow(f.user_root(), "hand", "name: Hand\n");
    f.dir.write("config/workflows/hand/templates/t.png", "png");
    // The second argument is the set of folders known at load time. "gone" is in it but not in
    // kept, so it is deleted; "hand" is in neither, so it stays and is only logged.
    save_workflows(kept, listed_workflow_folders(all));

    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(f.user_root() / "hand/templates/t.png"));
    EXPECT_NE(f.log_text().find("流程目录不在当前列表中，已保留：" + (f.user_root() / "hand").string()),
              std::string::npos)
        << f.log_text();
    EXPECT_TRUE(fs::exists(f.user_root() / "broken/workflow.yaml"));
    EXPECT_TRUE(fs::exists(f.user_root() / "listdoc/workflow.yaml"));
    EXPECT_NE(f.log_text().find("保留其目录"), std::string::npos);
    // The example stays first in any case, so only the names after it are sorted before the
    // comparison.
    auto names = names_of(load_workflows());  // the new folder's random name sorts anywhere
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Ex", "Hand", "Keep", "New"}));
    EXPECT_FALSE(fs::exists(f.example_root() / "ex/templates"));  // read-only entries are skipped
    // The record handed in is unchanged: its folder name exists only on disk.
    EXPECT_FALSE(added.workflow_dir_name);
}

// The launcher's editor and a runner may save at once: a save waits while another holds the
// list's lock (it would otherwise pick a new folder name the other is about to take), and goes on
// once the other is done.
TEST_F(WorkflowStoreTest, ASaveWaitsWhileAnotherSaveHoldsTheListsLock) {
    // This first load creates the default workflow, so the user root exists for the lock file and
    // the folder list taken below has an entry to compare with.
    load_workflows();
    const fs::path lock_file = f.user_root() / ".workflows.lock";
    auto other = platform::FileLock::try_lock(lock_file);
    ASSERT_NE(other, nullptr);
    const std::vector<std::string> before = f.folder_names(f.user_root());

    std::mutex mutex;
    std::condition_variable changed;
    bool busy = false, saved = false;
    // The callback captures locals by reference, so it has to be removed before this test returns.
    // Events for other lock files, or other than Busy, are ignored; Busy shows that the save
    // really met the held lock.
    platform::set_lock_observer([&](const fs::path& path, platform::LockEvent event) {
        if (path != lock_file || event != platform::LockEvent::Busy) return;
        std::lock_guard lock(mutex);
        busy = true;
        changed.notify_all();
    });
    Workflow added;
    added.name = "New";
    added.steps = {normalize_step(nlohmann::ordered_json{{"type", "wait"}})};
    std::thread saver([&] {
        save_workflows({added});
        std::lock_guard lock(mutex);
        saved = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        // Waiting for either flag ends the wait at once if the save wrongly runs through, and the
        // 30 seconds keep a stuck save from blocking here forever.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return busy || saved; });
        EXPECT_TRUE(busy) << "the save did not wait for the list's lock";
        EXPECT_FALSE(saved);
        // Still the same folders: the waiting save must not have created its new one before it
        // gets the lock.
        EXPECT_EQ(f.folder_names(f.user_root()), before);
    }
    // Gives up the lock, which lets the waiting save go on.
    other.reset();
    {
        // The inner block frees the mutex before the join. If the wait timed out with the mutex
        // still held, the saver could never set its flag and the join would deadlock.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return saved; });
        EXPECT_TRUE(saved);
    }
    saver.join();
    // Cleared after the join, when the saver thread can no longer be inside the callback.
    platform::set_lock_observer(nullptr);
    // One folder more, not a replacement: the save was given no list of known folders, and the
    // default workflow's folder is kept although it is missing from the saved list.
    EXPECT_EQ(f.folder_names(f.user_root()).size(), before.size() + 1);
}

// Saving updates the existing document instead of writing a fresh one, so a comment on its own
// line and one behind a value both survive, even when a key is added.
TEST_F(WorkflowStoreTest, SaveKeepsTheCommentsOfTheFile) {
    f.write_workflow(f.user_root(), "c", "# my notes\nname: C # the name\nsteps: []\n");
    auto all = load_workflows();
    all[0].description = "desc";
    save_workflows(all);
    const std::string text = read(f.user_root() / "c/workflow.yaml");
    EXPECT_NE(text.find("# my notes"), std::string::npos) << text;
    EXPECT_NE(text.find("# the name"), std::string::npos) << text;
    EXPECT_EQ(YamlDocument::parse_value(text)["description"], "desc");
}

// A stored name that matches no workflow falls back to the default example, then to the first
// workflow in the list. The repaired name is written back to the file.
TEST_F(WorkflowStoreTest, CurrentNameIsRepaired) {
    f.write_workflow(f.example_root(), "a_ex", "name: First\n");
    f.write_workflow(f.example_root(), "b_ex", "name: Chosen\n");
    // The default is given as the folder name b_ex, while the current name is the workflow's own
    // name, "Chosen".
    platform::atomic_write(f.example_root() / "official_workflows.yaml", "default_workflow: b_ex\n");
    f.write_workflow(f.user_root(), "u", "name: Mine\n");
    const fs::path current = f.user_root() / ".current";

    set_current_workflow_name("  Mine \n");
    EXPECT_EQ(read(current), "Mine");
    EXPECT_EQ(get_current_workflow_name(), "Mine");

    set_current_workflow_name("Deleted");
    EXPECT_EQ(get_current_workflow_name(), "Chosen");
    EXPECT_EQ(read(current), "Chosen");

    // No folder is called "missing", so the second fallback applies: "First", from a_ex, heads the
    // list.
    platform::atomic_write(f.example_root() / "official_workflows.yaml", "default_workflow: missing\n");
    set_current_workflow_name("Deleted");
    EXPECT_EQ(get_current_workflow_name(), "First");
    EXPECT_EQ(read(current), "First");

    // Without an argument the question is about the current workflow, by now the example "First".
    // An unknown name counts as not read-only.
    EXPECT_TRUE(is_workflow_read_only());
    EXPECT_FALSE(is_workflow_read_only("Mine"));
    EXPECT_FALSE(is_workflow_read_only("nobody"));
}

TEST_F(WorkflowStoreTest, RunnerPayloadWritesNothing) {
    f.write_workflow(f.user_root(), "f1", "name: A\nsteps: [{type: for, count: 2, children: [{type: wait}]}]\n");
    f.write_workflow(f.user_root(), "f2", "name: A\n");
    std::map<fs::path, fs::file_time_type> before;
    // Maps each path under config to its write time, folders included, so an added, removed or
    // rewritten entry makes two snapshots differ.
    auto snapshot = [&] {
        std::map<fs::path, fs::file_time_type> out;
        for (const auto& e : fs::recursive_directory_iterator(f.root() / "config"))
            out[e.path()] = fs::last_write_time(e.path());
        return out;
    };
    before = snapshot();

    Workflow whole = load_workflow_execution_payload("A");
    EXPECT_EQ(whole.steps.size(), 1u);
    EXPECT_EQ(whole.workflow_dir_name, "f1");
    Workflow second = load_workflow_execution_payload("A 2");  // unique in memory only
    EXPECT_EQ(second.workflow_dir_name, "f2");
    // The path holds zero-based indexes: step 0 is the "for" loop, and its child 0 is the wait.
    // The payload's name joins the workflow's name and the step's summary; the one second is a
    // default, as the file gives no duration.
    Workflow one = load_workflow_execution_payload("A", "0/0");
    EXPECT_EQ(one.name, "A - 等待 · 1.0 秒");
    EXPECT_EQ(one.workflow_base_dir, whole.workflow_base_dir);
    // Blanks around a lone slash name no step and raise no error, unlike "0/x" below.
    EXPECT_EQ(load_workflow_execution_payload("A", " / ").steps.size(), 1u);

    // Turns a throw into its message. A call that returns normally gives "no error", so a missing
    // exception fails the comparison too.
    auto error_of = [](auto call) -> std::string {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(error_of([] { load_workflow_execution_payload("不存在"); }), "workflow not found: 不存在");
    EXPECT_EQ(error_of([] { load_workflow_execution_payload("A", "0/x"); }), "invalid workflow step path: 0/x");
    // A well-formed index, but the workflow has a single top-level step, so only 0 is in range.
    EXPECT_EQ(error_of([] { load_workflow_execution_payload("A", "3"); }), "workflow step path out of range: 3");
    // Taken after the failing calls as well, so those must leave the disk untouched too.
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(YamlDocument::parse_value(read(f.user_root() / "f2/workflow.yaml"))["name"], "A");
}

// On the same empty roots load_workflows would create a folder; the runner's load gives equal
// steps and leaves the user root empty.
TEST_F(WorkflowStoreTest, RunnerPayloadOnEmptyRootsUsesTheDefaultInMemory) {
    Workflow w = load_workflow_execution_payload("示例流程");
    EXPECT_EQ(w.steps, create_default_workflow().steps);
    EXPECT_TRUE(f.folder_names(f.user_root()).empty());
}

// An unknown screen gives an empty target list, its own key as the display name, and false for
// reachability.
TEST_F(WorkflowStoreTest, ScreenQuestionsNeverRaise) {
    EXPECT_EQ(get_switchable_screen_targets(), (std::vector<std::pair<std::string, std::string>>{
                                                   {"main", "主界面"}, {"menu", "菜单"}, {"mail", "邮件"}}));
    EXPECT_EQ(get_switchable_screen_targets("menu", false).size(), 2u);
    EXPECT_TRUE(get_switchable_screen_targets("nowhere").empty());
    EXPECT_EQ(get_switchable_screen_name("mail"), "邮件");
    EXPECT_EQ(get_switchable_screen_name("nowhere"), "nowhere");
    EXPECT_EQ(get_switchable_screen_name(""), "");
    EXPECT_TRUE(can_change_to_screen_from_main("mail"));
    EXPECT_FALSE(can_change_to_screen_from_main("island"));
    EXPECT_FALSE(can_change_to_screen_from_main(""));

    // A graph that cannot be built gives the quiet answers.
    WorkflowEnvironment broken = f.env();
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void, which does not fit a function returning Screen&.
    broken.screen = []() -> Screen& { throw std::runtime_error("配置文件不存在：screens.json"); };
    set_workflow_environment(broken);
    EXPECT_TRUE(get_switchable_screen_targets().empty());
    EXPECT_EQ(get_switchable_screen_name("mail"), "mail");
    // "mail" was reachable a few lines above, so this also shows that the earlier answer is not
    // reused once the environment has changed.
    EXPECT_FALSE(can_change_to_screen_from_main("mail"));
    EXPECT_NE(f.log_text().find("配置文件不存在"), std::string::npos);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The shipped example loads, is the default selection, and names screens the shipped graph
// reaches from "main".
TEST(ShippedWorkflows, ExampleLoadsAndItsScreensAreReachable) {
    test::WorkflowFolders f;
    const fs::path shipped = kv::test::source_dir() / "assets/config/workflows";
    fs::create_directories(f.example_root());
    // Works on a copy, so nothing the calls below write can land in the source tree.
    fs::copy(shipped, f.example_root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Replaces the fixture's small graph with the shipped one. The ULL suffix matters: 8 << 30 is
    // 2^33, too large for a 32-bit int.
    f.graph.emplace(kv::test::source_dir() / "assets/config/screens.json", f.logger, f.config.get(), f.driver, f.clock,
                    [] { return 8ULL << 30; });
    EXPECT_EQ(get_current_workflow_name(), "示例：领取邮件");
    auto w = get_workflow_by_name("示例：领取邮件");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->read_only());
    ASSERT_FALSE(w->steps.empty());
    // The pointers lead into w's own steps, so w must stay alive and unchanged while they are
    // used.
    std::vector<const WorkflowStep*> all;
    // A named std::function, since a lambda held in auto cannot call itself by name. It adds each
    // step before its children, so nested steps are checked as well.
    std::function<void(const std::vector<WorkflowStep>&)> walk = [&](const std::vector<WorkflowStep>& steps) {
        for (const auto& s : steps) {
            all.push_back(&s);
            walk(s.children);
        }
    };
    walk(w->steps);
    for (const auto* s : all) {
        if (s->type == "switch_screen") {
            EXPECT_TRUE(can_change_to_screen_from_main(s->target_screen)) << s->target_screen;
        }
        // Runs for every step, whatever its type, so the crop value of a step that sets none has
        // to parse too.
        EXPECT_NO_THROW(parse_crop_expression(s->crop)) << s->crop.dump();
    }
    EXPECT_EQ(summarize_step(w->steps[0]).first, "切换界面 · 邮件");
}

}  // namespace
}  // namespace kv
