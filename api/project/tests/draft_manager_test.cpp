// The draft manager over real task folders: list order and its file as plistlib reads it, one
// draft per task path, the delegate told of changes only, drafts that do not open kept in the file
// until their folders vanish, removals that stay inside task folders, and copies (to a fresh
// folder, and onto a listed draft through a folder swapped in only once the copy loads).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoDraft.h"
#include "api/project/ZanfoDraftManager.h"
#include "api/project/ZanfoDraftUtils.h"
#include "api/project/ZanfoEditorProject.h"
#include "api/project/tests/support/DraftProjects.h"
#include "api/project/tests/support/ManagerTaskTest.h"
#include "engine/core/task/MainQueue.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> DraftManagerTestTitles(
    const std::vector<std::shared_ptr<ZanfoDraft>>& list) {
    std::vector<std::string> titles;
    for (const auto& draft : list) titles.push_back(draft->title().value_or("(none)"));
    return titles;
}

// Records each list the manager reports, as titles.
class DraftManagerTestRecorder : public ZanfoDraftManagerDelegate {
  public:
    void onZanfoDraftManager(ZanfoDraftManager&,
                             const std::vector<std::shared_ptr<ZanfoDraft>>& list) override {
        // Titles are copied at the time of the call. The drafts are shared objects that later
        // saves change, so keeping the pointers would show later titles in earlier entries.
        lists.push_back(DraftManagerTestTitles(list));
    }
    // One entry for each call, so the length also counts how often the delegate was told.
    std::vector<std::vector<std::string>> lists;
};

class DraftManagerTest : public project_test::ManagerTaskTest {
  protected:
    std::string Documents() const { return root_ + "/home/Documents"; }
    std::string Task(const std::string& name) const { return Documents() + "/" + name; }
    // Asking for this path creates the manager's folder but not the list file, so tests can use it
    // to check whether the file exists.
    std::string ListFile() const { return ZanfoDraftUtils::InfoListWithId("m"); }
};

TEST_F(DraftManagerTest, ListIsNewestFirstInMemoryAndInItsFile) {
    const std::shared_ptr<ZanfoDraftManager> manager = ZanfoDraftManager::initWithId("m");
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->draftList().empty());
    // Opening a manager writes nothing; the list file first appears with a change.
    EXPECT_FALSE(fs::exists(ListFile()));
    auto recorder = std::make_shared<DraftManagerTestRecorder>();
    manager->setDelegate(recorder);

    // The drafts are saved in the order b, a, c. Appending would leave b, a, c and inserting at
    // the front c, a, b, so the expected c, b, a can only come from ordering by the modified time.
    const struct {
        const char* name;
        const char* modified;
    } drafts[] = {{"b", "2020-05-01T00:00:00Z"},
                  {"a", "2019-01-01T00:00:00Z"},
                  {"c", "2021-12-31T23:59:59Z"}};
    for (const auto& d : drafts) {
        auto project = project_test::WriteDraftProject(Task(d.name), d.name, d.modified);
        ASSERT_TRUE(project);
        manager->saveProject(project, Task(d.name));
    }
    EXPECT_EQ(DraftManagerTestTitles(manager->draftList()),
              (std::vector<std::string>{"c", "b", "a"}));
    // Three entries for three saves: setting the delegate reports nothing by itself, and each
    // report carries the whole list, already in order.
    EXPECT_EQ(recorder->lists,
              (std::vector<std::vector<std::string>>{{"b"}, {"b", "a"}, {"c", "b", "a"}}));

    const testkit::CommandResult read = testkit::RunCommand(
        "python3 -c 'import plistlib,sys\n"
        "sys.stdout.write(\"\".join(s+\"\\n\" for s in "
        "plistlib.load(open(sys.argv[1],\"rb\"))))' " +
        testkit::ShellQuote(ListFile()));
    ASSERT_TRUE(read.ok());
    // The home folder at the front of a path is stored as $HOME, while the managers hand out full
    // paths, as the next manager shows.
    EXPECT_EQ(read.output, "$HOME/Documents/c\n$HOME/Documents/b\n$HOME/Documents/a\n");
    // The error stream is joined to the output, so the check below also fails on a message that
    // leaves the exit status at zero.
    const testkit::CommandResult lint =
        testkit::RunCommand("xmllint --noout " + testkit::ShellQuote(ListFile()) + " 2>&1");
    EXPECT_TRUE(lint.ok() && lint.output.empty()) << lint.output;

    // A new manager of the same id reads the file's order; another id sees nothing.
    const std::shared_ptr<ZanfoDraftManager> again = ZanfoDraftManager::initWithId("m");
    EXPECT_EQ(again->draftTaskPaths(), (std::vector<std::string>{Task("c"), Task("b"), Task("a")}));
    EXPECT_TRUE(ZanfoDraftManager::initWithId("n")->draftList().empty());
}

TEST_F(DraftManagerTest, OneDraftPerTaskPath) {
    const std::shared_ptr<ZanfoDraftManager> manager = ZanfoDraftManager::initWithId("m");
    auto project = project_test::WriteDraftProject(Task("a"), "a", "2020-01-01T00:00:00Z");
    const std::shared_ptr<ZanfoDraft> first = manager->saveProject(project, Task("a"));
    project->setTitle("a2");
    const std::shared_ptr<ZanfoDraft> second = manager->saveProject(project, Task("a"));
    // The pointers are equal: a second save under a listed path updates the draft object already
    // handed out, so whoever holds it sees the new title without looking it up again.
    EXPECT_EQ(first, second);
    ASSERT_EQ(manager->draftList().size(), 1u);
    EXPECT_EQ(first->title(), "a2");

    // addDraft of another object of a listed path refreshes the listed one.
    auto other = std::make_shared<ZanfoEditorBaseProject>();
    other->setTitle("a3");
    // With a project passed in, the draft is built on that object and does not load the folder's
    // project file.
    const std::shared_ptr<ZanfoDraft> copy = ZanfoDraft::initWithTaskPath(Task("a"), other);
    manager->addDraft(copy);
    ASSERT_EQ(manager->draftList().size(), 1u);
    // The object passed to addDraft does not enter the list. The listed one stays and takes over
    // its project, so its identity lasts while its content changes.
    EXPECT_EQ(manager->draftList()[0], first);
    EXPECT_EQ(first->project(), other);
    EXPECT_EQ(manager->findDraftWithTaskPath(Task("a")), first);
    EXPECT_EQ(manager->findDraftWithTaskPath(Task("b")), nullptr);
}

TEST_F(DraftManagerTest, DraftsThatDoNotOpenStayInTheFileUntilTheirFolderVanishes) {
    ASSERT_TRUE(project_test::WriteDraftProject(Task("ok"), "ok", "2020-01-01T00:00:00Z"));
    ASSERT_TRUE(project_test::WriteDraftProject(Task("newer"), "newer", "2021-01-01T00:00:00Z"));
    const std::string newerFile = KTPFileSystem::ProjectFilePath(Task("newer"));
    // The good text is kept, so the same draft can be made to open again at the end of the test.
    const std::string newerText = testkit::ReadFileText(newerFile);
    // The loader refuses this version, but the folder and its file are still there; that is what
    // separates this draft from "gone".
    ASSERT_TRUE(testkit::WriteFileText(newerFile, "{\"Version\": 2}"));
    ASSERT_TRUE(project_test::WriteDraftProject(Task("gone"), "gone", "2022-01-01T00:00:00Z"));
    fs::remove_all(Task("gone"));
    // The list is written past the manager, which lets it hold a path without a folder, one that
    // does not open and a duplicate.
    ASSERT_TRUE(
        ZanfoDraftUtils::WriteList({Task("gone"), Task("newer"), Task("ok"), Task("ok")}, "m"));

    const std::shared_ptr<ZanfoDraftManager> manager = ZanfoDraftManager::initWithId("m");
    // Of the four entries one is left: "gone" has no folder, "newer" does not load, and the second
    // "ok" repeats a path.
    EXPECT_EQ(manager->draftTaskPaths(), std::vector<std::string>{Task("ok")});
    // Reading writes nothing.
    EXPECT_EQ(ZanfoDraftUtils::ReadListWitId("m").size(), 4u);
    auto project = project_test::WriteDraftProject(Task("new"), "new", "2023-01-01T00:00:00Z");
    manager->saveProject(project, Task("new"));
    // The save drops "gone" for good and folds the duplicate, but carries "newer" along. It goes
    // behind the drafts that opened, even though its 2021 date is later than the 2020 date of
    // "ok".
    EXPECT_EQ(ZanfoDraftUtils::ReadListWitId("m"),
              (std::vector<std::string>{Task("new"), Task("ok"), Task("newer")}));

    // Once the file opens again, the draft is listed again.
    ASSERT_TRUE(testkit::WriteFileText(newerFile, newerText));
    // Opening a manager keeps the order of the file and does not sort again: "newer" from 2021
    // still stands behind "ok" from 2020.
    EXPECT_EQ(DraftManagerTestTitles(ZanfoDraftManager::initWithId("m")->draftList()),
              (std::vector<std::string>{"new", "ok", "newer"}));
}

TEST_F(DraftManagerTest, DeleteRemovesOnlyListedTaskFolders) {
    const std::shared_ptr<ZanfoDraftManager> manager = ZanfoDraftManager::initWithId("m");
    auto recorder = std::make_shared<DraftManagerTestRecorder>();
    manager->setDelegate(recorder);
    // Creating a task folder does not list a draft; only the save below does.
    const std::string inside = manager->createTaskPath();
    EXPECT_TRUE(manager->draftList().empty());
    const std::shared_ptr<ZanfoDraft> listed = manager->saveProject(
        project_test::WriteDraftProject(inside, "in", "2020-01-01T00:00:00Z"), inside);

    // A draft that is not listed removes nothing and tells nobody.
    ASSERT_TRUE(project_test::WriteDraftProject(Task("loose"), "loose", "2020-01-01T00:00:00Z"));
    // The count is taken just before the call, so the check after it depends only on this one
    // deletion.
    const size_t told = recorder->lists.size();
    EXPECT_EQ(manager->deleteDraft(ZanfoDraft::initWithTaskPath(Task("loose"))), nullptr);
    EXPECT_TRUE(fs::exists(KTPFileSystem::ProjectFilePath(Task("loose"))));
    EXPECT_EQ(recorder->lists.size(), told);

    // A listed draft found by its task path goes with its folder.
    EXPECT_EQ(manager->deleteDraft(ZanfoDraft::initWithTaskPath(inside)), listed);
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_TRUE(manager->draftList().empty());
    // Removing the last draft is reported too, as an empty list.
    EXPECT_EQ(recorder->lists.back(), std::vector<std::string>{});
    EXPECT_TRUE(ZanfoDraftUtils::ReadListWitId("m").empty());

    // Paths that climb, or lie outside the draft root without a project file, keep their files.
    const std::string victim = root_ + "/victim";
    fs::create_directories(victim + "/video");
    ASSERT_TRUE(testkit::WriteFileText(victim + "/video/keep.mp4", "x"));
    // The folder "other" has to exist, or the path "other/../victim" would not resolve and the
    // second pass would keep the file merely because nothing was found.
    ASSERT_TRUE(project_test::WriteDraftProject(root_ + "/other", "o", "2020-01-01T00:00:00Z"));
    for (const std::string& path : {victim, root_ + "/other/../victim"}) {
        const auto draft = manager->saveProject(std::make_shared<ZanfoEditorBaseProject>(), path);
        // The deletion still succeeds as far as the list goes: the draft is returned and unlisted,
        // and only its files are left alone.
        EXPECT_EQ(manager->deleteDraft(draft), draft);
        EXPECT_TRUE(fs::exists(victim + "/video/keep.mp4")) << path;
    }
    EXPECT_TRUE(manager->draftList().empty());
}

// A project with a clip inside the task folder and music in a sibling folder whose name extends
// the task folder's ("A" and "AB").
class DraftManagerCopyTest : public DraftManagerTest {
  protected:
    void SetUp() override {
        // The base set-up comes first because the paths below are built on the root it provides.
        DraftManagerTest::SetUp();
        source_ = Task("A");
        music_ = Task("AB") + "/music.m4a";
        // Both folders must exist before ffmpeg runs, as it does not create missing folders for
        // its output.
        fs::create_directories(KTPFileSystem::VideoDirPath(source_));
        fs::create_directories(Task("AB"));
        clip_ = KTPFileSystem::VideoDirPath(source_) + "/clip.mp4";
        ASSERT_TRUE(testkit::FfmpegAll(
            {"-f lavfi -i testsrc=size=64x64:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p " +
                 testkit::ShellQuote(clip_),
             "-f lavfi -i sine=frequency=440:duration=1 -c:a aac " + testkit::ShellQuote(music_)}));
        std::shared_ptr<KTPManager> editor = KTPManager::initWithTaskPath(source_, false);
        ASSERT_TRUE(editor);
        // The clip takes the range from 0 to 1 second, all of the one-second file made above.
        ASSERT_TRUE(editor->addVideoClip(ZanfoClip::initWithVideoPath(clip_, 0.0, 1.0, 0.0)));
        auto music = std::make_shared<ZanfoEffectMusic>();
        music->setPath(music_);
        music->setDuration(1.0);
        ASSERT_TRUE(editor->addAudioClip(music));
        editor->project()->setTitle("source");
        editor->project()->setProjectId("source-id");
        // A fixed time in the past has to come through the save below, since the copy test expects
        // it in the copy and in the copy's file.
        editor->project()->setModifiedTime("2020-01-01T00:00:00Z");
        ASSERT_TRUE(editor->saveWithoutChange());
        // Whatever has been queued on the main queue up to now runs here, not in the middle of a
        // test.
        avbase::MainQueue::RunPending();
        manager_ = ZanfoDraftManager::initWithId("m");
        draft_ = manager_->saveProject(editor->project(), source_);
        recorder_ = std::make_shared<DraftManagerTestRecorder>();
        // The recorder is attached after the first save, so its lists hold only what the test
        // itself causes.
        manager_->setDelegate(recorder_);
    }

    // The resource paths of the task folder's project file.
    static std::vector<std::string> StoredPaths(const std::string& task) {
        auto project = std::make_shared<ZanfoEditorProject>();
        std::vector<std::string> paths;
        // A project that does not load gives an empty list, which then fails the comparison in the
        // caller.
        if (!project->load(KTPFileSystem::ProjectFilePath(task))) return paths;
        for (const auto& resource : project->allResources())
            if (resource->source()->path() && !resource->source()->path()->empty())
                paths.push_back(*resource->source()->path());
        // Sorting makes the result independent of the resource order, so expected lists must be in
        // text order too: "A/..." comes before "AB/..." because '/' sorts before 'B'.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    std::string source_, music_, clip_;
    std::shared_ptr<ZanfoDraftManager> manager_;
    std::shared_ptr<ZanfoDraft> draft_;
    std::shared_ptr<DraftManagerTestRecorder> recorder_;
};

TEST_F(DraftManagerCopyTest, CopyToAFreshFolderKeepsIdAndTimesAndMovesInnerPaths) {
    // The starting point: the project file names both files by full path, one inside the task
    // folder and one outside.
    ASSERT_EQ(StoredPaths(source_), (std::vector<std::string>{clip_, music_}));
    const std::string destination = Task("copy");
    const std::shared_ptr<ZanfoDraft> copy = manager_->copyDraft(draft_, destination, "the copy");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->taskPath(), destination);
    EXPECT_EQ(copy->title(), "the copy");
    // Source and copy now share a project id, so it cannot tell drafts apart; the task path is the
    // key.
    EXPECT_EQ(copy->projectId(), "source-id");
    EXPECT_EQ(copy->createTime(), draft_->createTime());
    EXPECT_EQ(copy->modifiedTime(), "2020-01-01T00:00:00Z");
    EXPECT_EQ(manager_->findDraftWithTaskPath(destination), copy);
    // Making the files and listing the copy is one change for the delegate, not several.
    EXPECT_EQ(recorder_->lists.size(), 1u);

    // The clip moved by whole components; "AB" is no part of "A".
    const std::string movedClip = KTPFileSystem::VideoDirPath(destination) + "/clip.mp4";
    EXPECT_TRUE(fs::exists(movedClip));
    // Replacing the leading text ".../A" alone would turn ".../AB/music.m4a" into
    // ".../copyB/music.m4a", a file that does not exist. The music path has to stay as it was and
    // comes first here, as 'A' sorts before 'c'.
    EXPECT_EQ(StoredPaths(destination), (std::vector<std::string>{music_, movedClip}));
    EXPECT_EQ(StoredPaths(source_), (std::vector<std::string>{clip_, music_}));
    // Reading the folder afresh shows that the new title and the old time are in the file and not
    // only in the returned object.
    const std::shared_ptr<ZanfoDraft> reread = ZanfoDraft::initWithTaskPath(destination);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->title(), "the copy");
    EXPECT_EQ(reread->modifiedTime(), "2020-01-01T00:00:00Z");
    EXPECT_EQ(draft_->title(), "source");
}

TEST_F(DraftManagerCopyTest, CopyOntoAListedDraftSwapsInOnlyACopyThatLoads) {
    const std::string destination = Task("E");
    auto listedProject = project_test::WriteDraftProject(destination, "E", "2019-01-01T00:00:00Z");
    // A file that is no part of the project; it has to outlast even a successful copy onto this
    // folder.
    ASSERT_TRUE(testkit::WriteFileText(destination + "/notes.txt", "mine"));
    ASSERT_TRUE(testkit::WriteFileText(KTPFileSystem::VideoDirPath(destination) + "/old.mp4", "x"));
    const std::shared_ptr<ZanfoDraft> listed = manager_->saveProject(listedProject, destination);
    const std::string listedText =
        testkit::ReadFileText(KTPFileSystem::ProjectFilePath(destination));
    // Taken after the save above, which has already told the delegate once.
    const size_t told = recorder_->lists.size();

    // A source whose file does not load leaves the listed draft whole.
    const std::string sourceFile = KTPFileSystem::ProjectFilePath(source_);
    const std::string sourceText = testkit::ReadFileText(sourceFile);
    ASSERT_TRUE(testkit::WriteFileText(sourceFile, "{\"Version\": 2}"));
    // The source draft is still loaded in memory, yet the copy fails: it depends on the source's
    // file, not on the project object.
    EXPECT_EQ(manager_->copyDraft(draft_, destination, "x"), nullptr);
    EXPECT_EQ(testkit::ReadFileText(KTPFileSystem::ProjectFilePath(destination)), listedText);
    EXPECT_TRUE(fs::exists(KTPFileSystem::VideoDirPath(destination) + "/old.mp4"));
    EXPECT_EQ(listed->project(), listedProject);
    EXPECT_EQ(listed->title(), "E");
    EXPECT_EQ(manager_->findDraftWithTaskPath(destination), listed);
    EXPECT_EQ(recorder_->lists.size(), told);

    ASSERT_TRUE(testkit::WriteFileText(sourceFile, sourceText));
    // The same destination now succeeds, so the failed attempt left nothing in the way. The listed
    // object itself is returned with the copied content, and earlier holders of it see the new
    // project.
    EXPECT_EQ(manager_->copyDraft(draft_, destination, "x"), listed);
    EXPECT_EQ(listed->title(), "x");
    EXPECT_EQ(listed->projectId(), "source-id");
    const std::string movedClip = KTPFileSystem::VideoDirPath(destination) + "/clip.mp4";
    EXPECT_EQ(StoredPaths(destination), (std::vector<std::string>{music_, movedClip}));
    EXPECT_TRUE(fs::exists(movedClip));
    EXPECT_EQ(testkit::ReadFileText(destination + "/notes.txt"), "mine");
    EXPECT_EQ(recorder_->lists.size(), told + 1);
    // The source and this one draft: copying onto a listed path adds no second entry.
    EXPECT_EQ(manager_->draftList().size(), 2u);
    // No staging folder is left beside it.
    for (const auto& entry : fs::directory_iterator(Documents()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

}  // namespace
}  // namespace zanfo
