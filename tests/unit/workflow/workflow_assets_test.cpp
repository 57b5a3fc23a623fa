// Stored path forms, asset import, capture names and ZIP export and import of a workflow.
#include "module/workflow/workflow_assets.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "module/workflow/workflow_archive.h"
#include "module/workflow/workflow_store.h"
#include "platform/files.h"
#include "support/archive_builder.h"
#include "support/env_guard.h"
#include "support/workflow_folders.h"
#include "utils/yaml_document.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::ArchiveMember;

// Gives the tests two stored user workflows. Most work on Second, in folder w2, whose path is kept
// in `folder`; First, in w1, is there so that lookups have a wrong candidate to pick and a
// fallback to land on.
class WorkflowAssetsTest : public ::testing::Test {
protected:
    WorkflowAssetsTest() {
        f.write_workflow(f.user_root(), "w1", "name: First\n");
        folder = f.write_workflow(f.user_root(), "w2", "name: Second\nauthor: me\n");
    }
    // The result is dereferenced unchecked, so a workflow named Second must be on disk whenever
    // this is called.
    Workflow second() { return *get_workflow_by_name("Second"); }
    test::WorkflowFolders f;
    fs::path folder;
};

TEST_F(WorkflowAssetsTest, PathFormsResolveToTheSameFile) {
    const std::string root = f.root().string();
    struct Case {
        std::string stored;
        std::string resolved;
    };
    // The prefix decides the base. A bare path belongs to the workflow's folder, with either kind
    // of slash; one starting with ./ or ../ is taken from the root; an absolute path only has its
    // dots folded, so /opt/x/../y becomes /opt/y. Empty stays empty instead of turning into the
    // folder itself.
    const std::vector<Case> cases = {
        {"templates/a.png", (folder / "templates/a.png").string()},
        {"templates\\a.png", (folder / "templates/a.png").string()},
        {"./assets/a.png", root + "/assets/a.png"},
        {"../elsewhere/a.png", (f.root().parent_path() / "elsewhere/a.png").string()},
        {"/opt/x/../y/a.png", "/opt/y/a.png"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_workflow_path(c.stored, second()), c.resolved) << c.stored;

    // The reverse picks the nearest base: inside the workflow's folder gives a bare path,
    // elsewhere under the root gives ./, and anything outside stays absolute.
    EXPECT_EQ(to_workflow_relative_path((folder / "templates/a.png").string(), second()), "templates/a.png");
    EXPECT_EQ(to_workflow_relative_path(root + "/assets/a.png", second()), "./assets/a.png");
    EXPECT_EQ(to_workflow_relative_path("/opt/y/a.png", second()), "/opt/y/a.png");
    EXPECT_EQ(to_workspace_relative_path("assets/b.png"), "./assets/b.png");
    // One path of each stored form must survive resolving and shortening unchanged, so that
    // loading and saving a workflow again doesn't rewrite its paths.
    for (const auto& stored :
         {std::string("templates/a.png"), std::string("./assets/a.png"), std::string("/opt/y/a.png")})
        EXPECT_EQ(to_workflow_relative_path(resolve_workflow_path(stored, second()), second()), stored);
}

TEST_F(WorkflowAssetsTest, WorkflowDirectoryLookup) {
    EXPECT_EQ(get_workflow_directory(second()), folder);
    EXPECT_EQ(get_workflow_directory("Second"), folder);
    EXPECT_EQ(get_workflow_directory("nobody"), f.user_root() / "w1");  // the first loaded workflow
    // With no argument the lookup follows the current workflow, so this has to be set first.
    set_current_workflow_name("Second");
    EXPECT_EQ(get_workflow_directory(), folder);
    Workflow unsaved;
    unsaved.name = "Second";
    EXPECT_EQ(get_workflow_directory(unsaved), folder);  // looked up by name
}

TEST_F(WorkflowAssetsTest, ImportCopiesOnceAndNumbersTakenNames) {
    // The two files share a name but differ in content, so the second import can neither reuse nor
    // overwrite the first.
    const auto picked = f.dir.write("pick/enemy.png", "one");
    const auto other = f.dir.write("other/enemy.png", "two");
    // Thirty hours back, so that the check below can tell a copied timestamp from one set at the
    // time of the import.
    fs::last_write_time(picked, fs::file_time_type::clock::now() - std::chrono::hours(30));

    EXPECT_EQ(import_asset_to_workflow(picked.string(), "template", second()), "templates/enemy.png");
    EXPECT_EQ(fs::last_write_time(folder / "templates/enemy.png"), fs::last_write_time(picked));
    // The first free number is 2; there is no enemy_1.png.
    EXPECT_EQ(import_asset_to_workflow(other.string(), "template", second()), "templates/enemy_2.png");
    EXPECT_EQ(platform::read_file(folder / "templates/enemy_2.png"), "two");
    // A file already in the folder is not copied again.
    EXPECT_EQ(import_asset_to_workflow((folder / "templates/enemy.png").string(), "template", second()),
              "templates/enemy.png");
    EXPECT_FALSE(fs::exists(folder / "templates/enemy_3.png"));
    // Names are taken per folder: enemy.png is still free under ocr, so no number is added.
    EXPECT_EQ(import_asset_to_workflow(picked.string(), "ocr", second()), "ocr/enemy.png");
    EXPECT_EQ(import_asset_to_workflow("", "template", second()), "");
    // A source that doesn't exist is handed back as given, without an error.
    EXPECT_EQ(import_asset_to_workflow("missing.png", "template", second()), "missing.png");
}

TEST_F(WorkflowAssetsTest, CaptureNamesComeFromTheClock) {
    test::EnvGuard tz;
    tz.set("TZ", "UTC");
    // Makes the C library read the changed TZ; without it, local time could still follow the zone
    // in force before.
    tzset();
    // 3723.5 seconds are 1 h, 2 min and 3.5 s, and the half second becomes the 500000 microseconds
    // at the end of the name.
    f.clock.set_now(1767225600.0 + 3723.5);  // 2026-01-01 01:02:03.5 UTC
    EXPECT_EQ(generate_capture_path("template", second()), folder / "templates/template_20260101_010203_500000.png");
    // The region kind uses ocr for both its file prefix and its folder.
    EXPECT_EQ(generate_capture_path("region", second()).filename(), "ocr_20260101_010203_500000.png");
    EXPECT_TRUE(fs::is_directory(folder / "ocr"));
    // The call only proposes a name; writing the image is left to the caller.
    EXPECT_FALSE(fs::exists(generate_capture_path("template", second())));
}

TEST_F(WorkflowAssetsTest, ExportImportRoundTrip) {
    f.dir.write("config/workflows/w2/templates/a.png", "A-PNG");
    f.dir.write("config/workflows/w2/templates/deep/b.png", "B-PNG");
    f.dir.write("config/workflows/w2/ocr/ocr_1.png", "OCR");
    // Lies in the workflow's folder but outside templates and ocr, so it must not reach the
    // archive.
    f.dir.write("config/workflows/w2/notes.txt", "not exported");
    Workflow w = second();
    // These steps exist only in memory, as the w2 file on disk has none. Finding them after the
    // import shows that the export writes the object it was given and doesn't just pack the stored
    // file.
    w.steps = {normalize_step(YamlDocument::parse_value("{type: find_image, template_path: templates/a.png}"))};
    const fs::path zip = f.root() / "out.zip";
    // An older file already at the target has to be replaced, not refused or appended to.
    platform::atomic_write(zip, "old file");
    export_workflow_to_zip(w, zip);

    Workflow back = import_workflow_from_zip(zip);
    const fs::path target(*back.workflow_base_dir);
    // Second still exists, so the import must get a folder of its own and leave the original
    // alone. The name is kept all the same, and two workflows then share it.
    EXPECT_NE(target, folder);
    EXPECT_EQ(target.parent_path(), f.user_root());
    EXPECT_EQ(back.name, "Second");
    EXPECT_EQ(back.author, "me");
    EXPECT_EQ(back.steps, w.steps);
    EXPECT_EQ(back.workflow_source, "user");
    EXPECT_FALSE(back.read_only());
    EXPECT_EQ(platform::read_file(target / "templates/a.png"), "A-PNG");
    EXPECT_EQ(platform::read_file(target / "templates/deep/b.png"), "B-PNG");
    EXPECT_EQ(platform::read_file(target / "ocr/ocr_1.png"), "OCR");
    EXPECT_FALSE(fs::exists(target / "notes.txt"));
    // No partly written file may remain beside the finished archive.
    EXPECT_FALSE(fs::exists(zip.string() + ".part"));
}

TEST_F(WorkflowAssetsTest, ExportNeedsAFolderAndLeavesNoTemporaryFile) {
    test::EnvGuard env;
    const fs::path tmp = f.root() / "tmp";
    fs::create_directories(tmp);
    // Points temporary files at an empty folder of the test's own, so a leftover shows up as an
    // entry there.
    env.set("TMPDIR", tmp.string());
    Workflow example = second();
    example.workflow_read_only = true;  // examples export like user workflows
    export_workflow_to_zip(example, f.root() / "ex.zip");
    EXPECT_TRUE(fs::is_empty(tmp));

    Workflow loose;
    try {
        export_workflow_to_zip(loose, f.root() / "x.zip");
        ADD_FAILURE() << "exported a workflow without a folder";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "工作流目录不存在");
    }
    // A folder that is named but doesn't exist is refused with the same exception type as having
    // none.
    loose.workflow_base_dir = (f.root() / "gone").string();
    EXPECT_THROW(export_workflow_to_zip(loose, f.root() / "x.zip"), std::invalid_argument);
    // A target that cannot be written raises, and still no temporary file stays.
    EXPECT_ANY_THROW(export_workflow_to_zip(second(), f.root() / "no/such/dir/x.zip"));
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(WorkflowAssetsTest, ImportRefusals) {
    std::vector<ArchiveMember> many_members = {{"workflow.yaml", "name: X\n"}};
    // 2000 images and workflow.yaml make 2001 members, one over the limit.
    for (int i = 0; i < 2000; ++i) many_members.push_back({"templates/" + std::to_string(i) + ".png", "x"});
    struct Case {
        const char* what;
        std::vector<ArchiveMember> members;
        const char* error;
        const char* format = "zip";
    };
    // Sizes are picked so the intended limit answers. The large workflow.yaml is 2 MiB plus 11
    // bytes, just past 2048 KB; it also packs very small, yet the size message is expected. The 9
    // MiB of zeros stay well under the 100 MB total, so only their packing ratio, far above 100,
    // can be the reason.
    const std::vector<Case> cases = {
        {"parent name", {{"workflow.yaml", "name: X\n"}, {"../x", "evil"}}, "ZIP 文件包含不安全路径，已拒绝导入"},
        {"nested parent",
         {{"workflow.yaml", "name: X\n"}, {"templates/../../x", "evil"}},
         "ZIP 文件包含不安全路径，已拒绝导入"},
        {"absolute name",
         {{"/tmp/korvell-evil", "evil"}, {"workflow.yaml", "name: X\n"}},
         "ZIP 文件包含不安全路径，已拒绝导入"},
        {"link member",
         {{"workflow.yaml", "name: X\n"}, {"templates/link", "/etc/passwd", ArchiveMember::Kind::Symlink}},
         "ZIP 文件包含不安全路径，已拒绝导入"},
        {"no workflow.yaml", {{"templates/a.png", "x"}}, "ZIP 中未找到 workflow.yaml"},
        {"workflow.yaml below the top", {{"inner/workflow.yaml", "name: X\n"}}, "ZIP 中未找到 workflow.yaml"},
        {"a list document", {{"workflow.yaml", "- 1\n- 2\n"}}, "workflow.yaml 格式无效"},
        {"broken yaml", {{"workflow.yaml", "name: [\n"}}, "workflow.yaml 格式无效"},
        {"a tar archive", {{"workflow.yaml", "name: X\n"}}, "不是有效的 ZIP 文件", "tar"},
        {"a folder named like the workflow file", {{"workflow.yaml/", "", ArchiveMember::Kind::Dir}},
         "ZIP 中未找到 workflow.yaml"},
        {"too many members", many_members, "ZIP 中的文件过多（上限 2000 个），已拒绝导入"},
        {"a workflow.yaml no real workflow reaches",
         {{"workflow.yaml", "name: X\n# " + std::string(2u * 1024 * 1024, 'x') + "\n"}},
         "workflow.yaml 过大（上限 2048 KB），已拒绝导入"},
        {"a member a thousand times its packed size",
         {{"workflow.yaml", "name: X\n"}, {"templates/zero.png", std::string(9u * 1024 * 1024, '\0')}},
         "ZIP 压缩比异常（超过 100 倍），已拒绝导入"},
    };
    for (const auto& c : cases) {
        const fs::path zip = f.root() / "in.zip";
        test::write_archive(zip, c.members, c.format);
        // Taken before each attempt, so a refused import that leaves a half-filled folder behind
        // is noticed.
        const auto before = f.folder_names(f.user_root());
        try {
            import_workflow_from_zip(zip);
            ADD_FAILURE() << c.what << ": imported";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.what;
        }
        EXPECT_EQ(f.folder_names(f.user_root()), before) << c.what;
        // The absolute name in the table must not have been written outside the workflow folders.
        EXPECT_FALSE(fs::exists("/tmp/korvell-evil"));
    }
    platform::atomic_write(f.root() / "text.zip", "plain text");
    EXPECT_THROW(import_workflow_from_zip(f.root() / "text.zip"), std::invalid_argument);
    EXPECT_THROW(import_workflow_from_zip(f.root() / "missing.zip"), std::invalid_argument);
}

// The offset of the 32-bit field at `field` of each record with `signature` in a ZIP's bytes.
std::vector<std::size_t> zip_fields(const std::string& zip, std::uint32_t signature, std::size_t field) {
    std::vector<std::size_t> out;
    // ZIP stores numbers low byte first, so 0x02014b50 is searched for as the bytes 50 4B 01 02.
    const std::string sig{static_cast<char>(signature & 0xFF), static_cast<char>((signature >> 8) & 0xFF),
                          static_cast<char>((signature >> 16) & 0xFF), static_cast<char>(signature >> 24)};
    for (std::size_t at = zip.find(sig); at != std::string::npos; at = zip.find(sig, at + 4))
        out.push_back(at + field);
    return out;
}

TEST_F(WorkflowAssetsTest, AMemberThatClaimsToBeHugeIsRefusedBeforeAnythingIsWritten) {
    const fs::path zip = f.root() / "claims.zip";
    test::write_archive(zip, {{"workflow.yaml", "name: Claims\n"}, {"templates/a.png", "small"}});
    std::string bytes = platform::read_file(zip);
    // Every record of the archive now says its member unpacks to 1.9 GB.
    const auto central = zip_fields(bytes, 0x02014b50, 24);
    // One central directory entry per member. The search looks at raw bytes, so the count also
    // confirms that nothing else matched before the bytes are overwritten.
    ASSERT_EQ(central.size(), 2u);
    // Low byte first, these four bytes are 0x78000000, or 2,013,265,920. The explicit length is
    // needed because the literal begins with NULs. Replacing four bytes with four keeps the
    // remaining offsets valid.
    for (std::size_t at : central) bytes.replace(at, 4, std::string("\x00\x00\x00\x78", 4));
    // The local header in front of each member holds the same size at offset 22, so both records
    // are changed and agree with each other.
    for (std::size_t at : zip_fields(bytes, 0x04034b50, 22)) bytes.replace(at, 4, std::string("\x00\x00\x00\x78", 4));
    platform::atomic_write(zip, bytes);
    const auto before = f.folder_names(f.user_root());
    try {
        import_workflow_from_zip(zip);
        ADD_FAILURE() << "imported";
    } catch (const std::invalid_argument& e) {
        // The members really hold only a few bytes, so this total can come only from the declared
        // sizes.
        EXPECT_STREQ(e.what(), "ZIP 解压后过大（上限 100 MB），已拒绝导入");
    }
    EXPECT_EQ(f.folder_names(f.user_root()), before);
}

TEST_F(WorkflowAssetsTest, AWorkflowFileOverItsBoundIsNeverLoadedAndTheOthersStillAre) {
    // The padding is a YAML comment, so the document is valid and only its size can keep it from
    // loading.
    f.write_workflow(f.user_root(), "huge", "name: Huge\n# " + std::string(2u * 1024 * 1024, 'x') + "\n");
    // Text a list cannot turn into JSON text without U+FFFD: read as its code points now.
    f.write_workflow(f.user_root(), "escapes", "name: Escapes\nsteps:\n  - {type: find_text, text: [\"\\N\"], crop: [\"\\_\"]}\n");
    const auto names = [] {
        std::vector<std::string> out;
        for (const auto& w : load_workflows(false)) out.push_back(w.name);
        return out;
    }();
    // Huge is missing and the rest follow the order of their folders: escapes, w1, w2.
    EXPECT_EQ(names, (std::vector<std::string>{"Escapes", "First", "Second"}));
    // A skipped workflow has to leave a trace in the log, as the returned list gives no hint of
    // it.
    EXPECT_NE(f.log_text().find("workflow.yaml 过大"), std::string::npos) << f.log_text();
    EXPECT_NO_THROW(load_workflow_execution_payload("Second"));
}

TEST_F(WorkflowAssetsTest, EmptyWorkflowFileImportsAsTheDefaultName) {
    const fs::path zip = f.root() / "empty.zip";
    // An empty workflow.yaml counts as present and gets defaults, unlike a list document, which is
    // refused as invalid.
    test::write_archive(zip, {{"workflow.yaml", ""}, {"ocr/r.png", "R"}});
    Workflow w = import_workflow_from_zip(zip);
    EXPECT_EQ(w.name, "示例流程");
    EXPECT_TRUE(w.steps.empty());
    EXPECT_TRUE(fs::exists(fs::path(*w.workflow_base_dir) / "ocr/r.png"));
    // The caller names it and saves its list.
    auto all = load_workflows();
    std::vector<std::string> names;
    for (const auto& x : all) names.push_back(x.name);
    // Looks for the name anywhere in a freshly loaded list: the import must already be on disk
    // under its default name, while its position is left open.
    EXPECT_NE(std::find(names.begin(), names.end(), "示例流程"), names.end());
}

}  // namespace
}  // namespace kv
