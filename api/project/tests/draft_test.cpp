// Drafts and their folders: the draft root and manager folders, the "draft.plist" list file as
// python3's plistlib and xmllint see it, ids that would leave the draft root, and ZanfoDraft over
// real project files (which operations change the modified time, covers, copies of project files).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/project/KTPFileSystem.h"
#include "api/project/ZanfoDraft.h"
#include "api/project/ZanfoDraftManager.h"
#include "api/project/ZanfoDraftUtils.h"
#include "api/project/ZanfoEditorBaseProject.h"
#include "api/project/tests/support/DraftProjects.h"
#include "api/project/tests/support/ManagerTaskTest.h"
#include "engine/core/task/MainQueue.h"
#include "platform/DataRoot.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;

// Far enough in the past that a time stamped during the test cannot equal it, so an equal value
// proves the time was not touched.
constexpr const char* kDraftTestOldTime = "2001-02-03T04:05:06Z";

// The project file as a fresh project reads it.
std::shared_ptr<ZanfoEditorBaseProject> DraftTestReadProject(const std::string& task) {
    // A new object is loaded for each call, so the checks see what is on disk and not what a draft
    // holds in memory. A file that does not load gives null.
    auto project = std::make_shared<ZanfoEditorBaseProject>();
    return project->load(KTPFileSystem::ProjectFilePath(task)) ? project : nullptr;
}

// The strings of a property-list file as plistlib reads them, one a line.
testkit::CommandResult DraftTestPlistlib(const std::string& file) {
    // The asserts make python exit with an error if the file is anything but a list of strings,
    // and callers see that in ok(). The doubled backslash reaches python as its own newline
    // escape, while the single one ends a line of the script.
    return testkit::RunCommand(
        "python3 -c 'import plistlib,sys\n"
        "v=plistlib.load(open(sys.argv[1],\"rb\"))\n"
        "assert isinstance(v,list) and all(isinstance(s,str) for s in v)\n"
        "sys.stdout.write(\"\".join(s+\"\\n\" for s in v))' " +
        testkit::ShellQuote(file));
}

class DraftTest : public project_test::ManagerTaskTest {
  protected:
    std::string Documents() const { return root_ + "/home/Documents"; }
};

TEST_F(DraftTest, FoldersPerManagerIdAndRefusedIds) {
    const std::string root = ZanfoDraftUtils::RootDir();
    EXPECT_EQ(root, Documents() + "/com.kelbri.sdk/draft");
    // Asking for the folder also creates it; the same holds for the folder of a single manager
    // below.
    EXPECT_TRUE(fs::is_directory(root));
    const std::string first = ZanfoDraftUtils::DraftRootWithId("m1");
    EXPECT_EQ(first, root + "/m1");
    EXPECT_TRUE(fs::is_directory(first));
    const std::string list = ZanfoDraftUtils::InfoListWithId("m2");
    EXPECT_EQ(list, root + "/m2/draft.plist");
    EXPECT_TRUE(fs::is_directory(root + "/m2"));
    // Only the folder is made for the list path. The file itself stays absent, so "no list yet"
    // remains visible.
    EXPECT_FALSE(fs::exists(list));
    const std::string task = ZanfoDraftUtils::CreateTaskWithId("m1");
    EXPECT_TRUE(fs::is_directory(task));
    const std::string name = fs::path(task).filename().string();
    EXPECT_EQ(fs::path(task).parent_path().string(), first);
    ASSERT_EQ(name.size(), 36u);
    for (size_t i = 0; i < name.size(); ++i) {
        // The 36 characters are groups of 8, 4, 4, 4 and 12 with hyphens between them: the first
        // hyphen is at 8, the next at 8 + 5 = 13, then 18 and 23.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // Lower-case letters are excluded, which leaves the digits and A to F.
        EXPECT_TRUE(hyphen ? name[i] == '-' : std::isxdigit(name[i]) && !std::islower(name[i]))
            << name;
    }
    EXPECT_NE(ZanfoDraftUtils::CreateTaskWithId("m1"), task);

    // Ids that are no single path component are refused and create nothing.
    for (const std::string& id :
         {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
          std::string("../escape"), std::string("a..b"), std::string("a\0b", 3)}) {
        // PrintToString escapes the zero byte, so a failure names the id in full.
        SCOPED_TRACE(testing::PrintToString(id));
        EXPECT_EQ(ZanfoDraftUtils::DraftRootWithId(id), "");
        EXPECT_EQ(ZanfoDraftUtils::CreateTaskWithId(id), "");
        EXPECT_EQ(ZanfoDraftUtils::InfoListWithId(id), "");
        EXPECT_TRUE(ZanfoDraftUtils::ReadListWitId(id).empty());
        EXPECT_FALSE(ZanfoDraftUtils::WriteList({Documents() + "/t"}, id));
        EXPECT_EQ(ZanfoDraftManager::initWithId(id), nullptr);
    }
    // This is where "../escape" would land if it were simply joined to the root. The folder "a"
    // checked next would come from "a/b", or from the id with the zero byte cut short.
    EXPECT_FALSE(fs::exists(root + "/../escape"));
    EXPECT_FALSE(fs::exists(root + "/a"));
}

TEST_F(DraftTest, ListFileRoundTripsAndOutsideToolsReadIt) {
    // The first path needs its & and < escaped in XML, the second has bytes outside ASCII and a
    // folder literally named $HOME, and the third lies outside the home folder.
    const std::vector<std::string> paths = {
        Documents() + "/com.kelbri.sdk/draft/m/A&B <draft>",
        Documents() + "/\xE8\x8D\x89\xE7\xA8\xBF/$HOME/t",
        root_ + "/elsewhere/task",
    };
    ASSERT_TRUE(ZanfoDraftUtils::WriteList(paths, "m"));
    EXPECT_EQ(ZanfoDraftUtils::ReadListWitId("m"), paths);
    EXPECT_TRUE(ZanfoDraftUtils::ReadListWitId("other").empty());

    const std::string file = ZanfoDraftUtils::InfoListWithId("m");
    const testkit::CommandResult lint =
        testkit::RunCommand("xmllint --noout " + testkit::ShellQuote(file) + " 2>&1");
    EXPECT_TRUE(lint.ok() && lint.output.empty()) << lint.output;
    const testkit::CommandResult read = DraftTestPlistlib(file);
    ASSERT_TRUE(read.ok());
    // Only the home folder at the front is replaced. The $HOME inside the second path is stored as
    // it is and must not be expanded on reading, and the path outside the home stays absolute.
    EXPECT_EQ(read.output,
              "$HOME/Documents/com.kelbri.sdk/draft/m/A&B <draft>\n"
              "$HOME/Documents/\xE8\x8D\x89\xE7\xA8\xBF/$HOME/t\n" +
                  root_ + "/elsewhere/task\n");

    // An empty list is a list file with an empty array.
    ASSERT_TRUE(ZanfoDraftUtils::WriteList({}, "m"));
    EXPECT_TRUE(ZanfoDraftUtils::ReadListWitId("m").empty());
    const testkit::CommandResult empty = DraftTestPlistlib(file);
    EXPECT_TRUE(empty.ok() && empty.output.empty());
}

TEST_F(DraftTest, MovedContainerReadsUnderTheNewHome) {
    const std::string oldHome = root_ + "/home";
    ASSERT_TRUE(
        ZanfoDraftUtils::WriteList({oldHome + "/Documents/t1", oldHome + "/Documents/t2"}, "m"));
    const std::string newHome = root_ + "/moved";
    // The list file moves along with the folder, and the data root is then pointed at the new
    // place, so the reader finds the same file there. Its $HOME prefix now expands to the new
    // folder.
    fs::rename(oldHome, newHome);
    platform::SetDataRoot(newHome);
    // Neither task folder was created: reading the list does not check that its paths exist.
    EXPECT_EQ(ZanfoDraftUtils::ReadListWitId("m"),
              (std::vector<std::string>{newHome + "/Documents/t1", newHome + "/Documents/t2"}));
}

TEST_F(DraftTest, UnreadableListsReadEmptyAndFailedWritesReport) {
    const std::string file = ZanfoDraftUtils::InfoListWithId("m");
    // In the last text one entry is a valid string, but the integer beside it spoils the whole
    // list; the result is empty and not the single path "a".
    for (const std::string& text :
         {std::string("not xml"), std::string("<plist><dict/></plist>"),
          std::string("<plist><array><string>a</string><integer>1</integer></array></plist>")}) {
        ASSERT_TRUE(testkit::WriteFileText(file, text));
        EXPECT_TRUE(ZanfoDraftUtils::ReadListWitId("m").empty()) << text;
    }
    // A path XML cannot carry is refused; the old file stays.
    EXPECT_FALSE(ZanfoDraftUtils::WriteList({Documents() + "/a\x01" + "b"}, "m"));
    EXPECT_EQ(testkit::ReadFileText(file),
              "<plist><array><string>a</string><integer>1</integer>"
              "</array></plist>");
    // So is a write that cannot replace the file.
    fs::remove(file);
    // A folder with something in it now stands at the file's path, and neither a rename nor a
    // plain remove can replace that.
    fs::create_directories(file + "/inside");
    EXPECT_FALSE(ZanfoDraftUtils::WriteList({Documents() + "/t"}, "m"));
    EXPECT_TRUE(ZanfoDraftUtils::ReadListWitId("m").empty());
}

TEST_F(DraftTest, OpensOnlyFoldersWhoseProjectLoads) {
    const std::string docs = Documents();
    fs::create_directories(docs + "/empty");
    fs::create_directories(docs + "/old");
    // This folder holds only a project file at the old path, which is not enough to open it as a
    // draft.
    ASSERT_TRUE(testkit::WriteFileText(KTPFileSystem::OldProjectFilePath(docs + "/old"), "{}"));
    fs::create_directories(docs + "/text");
    ASSERT_TRUE(testkit::WriteFileText(KTPFileSystem::ProjectFilePath(docs + "/text"), "nope"));
    fs::create_directories(docs + "/newer");
    // Well-formed JSON with a title is still refused here because of its version.
    ASSERT_TRUE(testkit::WriteFileText(KTPFileSystem::ProjectFilePath(docs + "/newer"),
                                       "{\"Version\": 2, \"Title\": \"t\"}"));
    for (const char* name : {"missing", "empty", "old", "text", "newer"})
        EXPECT_EQ(ZanfoDraft::initWithTaskPath(docs + "/" + name), nullptr) << name;

    ASSERT_TRUE(project_test::WriteDraftProject(task_, "t", kDraftTestOldTime, 3.5));
    const std::shared_ptr<ZanfoDraft> draft = ZanfoDraft::initWithTaskPath(task_);
    ASSERT_TRUE(draft);
    // The id and the creation time were not passed in; the helper that writes the project derives
    // the one from the title and fixes the other.
    EXPECT_EQ(draft->projectId(), "id-t");
    EXPECT_EQ(draft->title(), "t");
    EXPECT_EQ(draft->createTime(), "2000-01-01T00:00:00Z");
    EXPECT_EQ(draft->modifiedTime(), kDraftTestOldTime);
    EXPECT_EQ(draft->duration(), 3.5);
    EXPECT_EQ(draft->taskPath(), task_);
    EXPECT_EQ(draft->projectFilePath(), ProjectFile());
    ASSERT_TRUE(draft->project());
    // The draft and its project share one cover object, unlike the title, which the draft holds
    // for itself as shown below.
    EXPECT_EQ(draft->cover(), draft->project()->cover());
    EXPECT_EQ(draft->templateSource(), draft->project()->templateSource());
    // Setters change the draft only.
    draft->setTitle("other");
    EXPECT_EQ(draft->project()->title(), "t");
}

TEST_F(DraftTest, OnlyRenameTitleChangesTheModifiedTime) {
    ASSERT_TRUE(project_test::WriteDraftProject(task_, "t", kDraftTestOldTime, 3.5));
    const std::string image = root_ + "/picture.jpg";
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=red:s=32x32 -frames:v 1 " +
                                testkit::ShellQuote(image)));
    const std::shared_ptr<ZanfoDraft> draft = ZanfoDraft::initWithTaskPath(task_);
    ASSERT_TRUE(draft);

    EXPECT_TRUE(draft->changeProjectId("new-id"));
    EXPECT_TRUE(draft->save());
    EXPECT_TRUE(draft->updateCoverPath(image));
    // The file is read after all three operations, so a new time stamped by one of them would show
    // here.
    std::shared_ptr<ZanfoEditorBaseProject> stored = DraftTestReadProject(task_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->projectId(), "new-id");
    // The stored path is the cover file of the task folder and not the picture outside, so the
    // draft does not depend on the original image.
    EXPECT_EQ(stored->cover()->path(), KTPFileSystem::CoverFilePath(task_));
    EXPECT_EQ(stored->modifiedTime(), kDraftTestOldTime);
    EXPECT_EQ(draft->modifiedTime(), kDraftTestOldTime);
    EXPECT_EQ(draft->projectId(), "new-id");
    EXPECT_EQ(draft->cover(), draft->project()->cover());

    EXPECT_TRUE(draft->renameTitle("renamed"));
    stored = DraftTestReadProject(task_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title(), "renamed");
    EXPECT_NE(stored->modifiedTime(), kDraftTestOldTime);
    // The new time must reach the file and the draft alike, or the order of a draft list would
    // differ from what is stored.
    EXPECT_EQ(draft->modifiedTime(), stored->modifiedTime());
    EXPECT_EQ(draft->title(), "renamed");
}

TEST_F(DraftTest, UpdateCoverPathReplacesTheCover) {
    ASSERT_TRUE(project_test::WriteDraftProject(task_, "t", kDraftTestOldTime, 3.5));
    const std::string cover = KTPFileSystem::CoverFilePath(task_);
    ASSERT_TRUE(testkit::WriteFileText(cover, "old cover"));
    const std::string image = root_ + "/new.jpg";
    ASSERT_TRUE(testkit::WriteFileText(image, "new cover"));
    const std::shared_ptr<ZanfoDraft> draft = ZanfoDraft::initWithTaskPath(task_);
    ASSERT_TRUE(draft);

    EXPECT_TRUE(draft->updateCoverPath(image));
    EXPECT_EQ(testkit::ReadFileText(cover), "new cover");
    // No backup of the old cover is left behind after a successful replacement.
    EXPECT_FALSE(fs::exists(cover + ".backup"));
    // Its own cover file copies nothing.
    EXPECT_TRUE(draft->updateCoverPath(cover));
    EXPECT_EQ(testkit::ReadFileText(cover), "new cover");
    // No file, or a folder, changes nothing.
    EXPECT_FALSE(draft->updateCoverPath(root_ + "/missing.jpg"));
    EXPECT_FALSE(draft->updateCoverPath(root_));

    // A copy that fails keeps the cover source as it was.
    const std::shared_ptr<ZanfoDraft> moved =
        ZanfoDraft::initWithTaskPath(root_ + "/gone", DraftTestReadProject(task_));
    // The path is taken by value, so a later change of the shared cover source could not alter
    // what it is compared with.
    const std::optional<std::string> before = moved->cover()->path();
    EXPECT_FALSE(moved->updateCoverPath(image));
    EXPECT_EQ(moved->cover()->path(), before);
    EXPECT_FALSE(fs::exists(root_ + "/gone"));
}

TEST_F(DraftTest, CreateWithProjectFileNeverOverwritesAFolder) {
    const std::string source = Documents() + "/source";
    ASSERT_TRUE(project_test::WriteDraftProject(source, "src", kDraftTestOldTime, 3.5));
    const std::string file = KTPFileSystem::ProjectFilePath(source);

    const std::string fresh = Documents() + "/fresh";
    const std::shared_ptr<ZanfoDraft> draft = ZanfoDraft::CreateWithProjectFile(file, fresh);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->title(), "src");
    EXPECT_EQ(draft->taskPath(), fresh);
    // The call sets up a full task folder, with its video folder, and not just the copied project
    // file.
    EXPECT_TRUE(fs::is_directory(KTPFileSystem::VideoDirPath(fresh)));

    // A folder that holds a project keeps it (and its other parts) when the copy is refused.
    ASSERT_TRUE(project_test::WriteDraftProject(task_, "mine", kDraftTestOldTime, 3.5));
    ASSERT_TRUE(testkit::WriteFileText(KTPFileSystem::VideoDirPath(task_) + "/part.mp4", "x"));
    // The folder already exists, so the call is refused before anything in it changes; what it
    // must leave in place is checked next.
    EXPECT_EQ(ZanfoDraft::CreateWithProjectFile(file, task_), nullptr);
    ASSERT_TRUE(DraftTestReadProject(task_));
    EXPECT_EQ(DraftTestReadProject(task_)->title(), "mine");
    EXPECT_TRUE(fs::exists(KTPFileSystem::VideoDirPath(task_) + "/part.mp4"));

    // A folder this call made goes again.
    EXPECT_EQ(ZanfoDraft::CreateWithProjectFile(root_ + "/missing.json", Documents() + "/new"),
              nullptr);
    // The source file is missing, so the copy fails and must clear away the folder it made for it.
    // Together with the case above: only a folder made by this call may be removed.
    EXPECT_FALSE(fs::exists(Documents() + "/new"));
}

}  // namespace
}  // namespace zanfo
