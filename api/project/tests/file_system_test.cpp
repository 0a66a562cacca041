// Task folders over a synthetic container tree: the data root lies at
// <tmp>/Containers/Data/Application/<current id>, the program's folder at
// <tmp>/Containers/Bundle/Application/<app id>/Demo.app.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "api/project/KTPFileSystem.h"
#include "platform/DataRoot.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;

// Checks how KTPFileSystem turns absolute paths into stored ones that begin with $HOME or $APP and
// back again, and how it creates, empties and copies task folders in a real directory tree. SetUp
// builds that tree and hands its two folders to process-wide settings before a test body runs, and
// the static methods under test work from those settings. The tests compare exact strings, look at
// the disk and, for odd paths, read the captured log.
class KTPFileSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // HomePath returns a resolved path and the tests compare strings, so the temporary folder
        // is resolved first. Reached through a link, its unresolved spelling would not match.
        root_ = fs::canonical(tmp_.path()).string();
        home_ = root_ + "/Containers/Data/Application/0A1B-CURRENT";
        app_ = root_ + "/Containers/Bundle/Application/77-APP/Demo.app";
        fs::create_directories(home_ + "/Documents");
        fs::create_directories(app_);
        platform::SetDataRoot(home_);
        KTPFileSystem::SetAppPath(app_);
    }
    // The data root and the program path are not members of the fixture and outlive it, so both
    // are replaced while the temporary tree they name still belongs to the test.
    void TearDown() override {
        platform::SetDataRoot("");
        KTPFileSystem::SetAppPath("");
    }

    void Touch(const std::string& path, const std::string& text = "x") {
        fs::create_directories(fs::path(path).parent_path());
        // A failed ASSERT_TRUE returns from Touch, not from the calling test: the test is marked
        // as failed, but its next line still runs.
        ASSERT_TRUE(testkit::WriteFileText(path, text));
    }

    testkit::TempDir tmp_;
    std::string root_;
    std::string home_;
    std::string app_;
};

TEST_F(KTPFileSystemTest, EncodesIntoTokensAndDecodesBack) {
    EXPECT_EQ(KTPFileSystem::HomePath(), home_);
    EXPECT_EQ(KTPFileSystem::AppPath(), app_);
    const std::string old = root_ + "/Containers/Data/Application/99-OLDER";
    // Must exist before the table is encoded. The older container's moved.mp4 becomes a $HOME path
    // because the same file is found under the current root, while gone.mp4, absent here, keeps
    // its full path.
    Touch(home_ + "/Documents/moved.mp4");
    Touch(root_ + "/Containers/Data/Application/0A1B-CURRENTB/f.mp4");
    fs::create_directory_symlink(home_, root_ + "/link");
    struct Case {
        std::string path;
        std::string stored;
        bool decodesBack;
    };
    const Case cases[] = {
        {home_ + "/Documents/task/video/1.mp4", "$HOME/Documents/task/video/1.mp4", true},
        {home_, "$HOME", true},
        {app_ + "/res/a.png", "$APP/res/a.png", true},
        {root_ + "/link/Documents/moved.mp4", "$HOME/Documents/moved.mp4", false},
        // An earlier installation's container: moved when the file exists here, else kept.
        {old + "/Documents/moved.mp4", "$HOME/Documents/moved.mp4", false},
        {old + "/Documents/gone.mp4", old + "/Documents/gone.mp4", true},
        // A sibling whose name starts like the data root is not inside it.
        {root_ + "/Containers/Data/Application/0A1B-CURRENTB/f.mp4",
         root_ + "/Containers/Data/Application/0A1B-CURRENTB/f.mp4", true},
        {"/usr/share/zanfo/x.png", "/usr/share/zanfo/x.png", true},
        {"relative/x.png", "relative/x.png", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string stored = KTPFileSystem::EncodePath(c.path);
        EXPECT_EQ(stored, c.stored);
        // A false decodesBack marks rows whose stored form names the current home in place of the
        // original spelling. For the row through /link, $HOME/Documents/moved.mp4 decodes to the
        // file under home_, so a comparison with c.path would fail.
        if (c.decodesBack) EXPECT_EQ(KTPFileSystem::DecodePath(stored), c.path);
    }
    EXPECT_EQ(KTPFileSystem::DecodePath("$HOME/Documents/moved.mp4"),
              home_ + "/Documents/moved.mp4");
}

// The resolved home is kept per data root: a new root, or one reached through a link, is
// resolved again.
TEST_F(KTPFileSystemTest, HomeFollowsTheDataRoot) {
    // Asked once before the switch so that a resolved home is already kept; a stale value would
    // then show after SetDataRoot.
    EXPECT_EQ(KTPFileSystem::HomePath(), home_);
    const std::string other = root_ + "/Other";
    fs::create_directories(other + "/Documents");
    const std::string link = root_ + "/Linked";
    fs::create_directory_symlink(other, link);
    platform::SetDataRoot(link);
    EXPECT_EQ(KTPFileSystem::HomePath(), other);
    platform::SetDataRoot(home_);
    EXPECT_EQ(KTPFileSystem::HomePath(), home_);
}

TEST_F(KTPFileSystemTest, TokensCountOnlyAsTheLeadingComponent) {
    testkit::UmbLogCapture log;
    EXPECT_EQ(KTPFileSystem::DecodePath("$HOMEX/a"), "$HOMEX/a");
    EXPECT_EQ(KTPFileSystem::DecodePath("$APP"), app_);
    EXPECT_EQ(KTPFileSystem::DecodePath("/a/$HOME/b"), "/a/$HOME/b");
    EXPECT_TRUE(log.Contains("token", "KTPFileSystem"));
    log.Clear();
    EXPECT_EQ(KTPFileSystem::EncodePath(home_ + "/../x"), "$HOME/../x");
    EXPECT_TRUE(log.Contains("\"..\"", "KTPFileSystem"));
    // The explicit length of 4 keeps the bytes '/', 'a', NUL and 'b'. Built from the bare literal,
    // the string would end after "/a".
    const std::string withNul = home_ + std::string("/a\0b", 4);
    EXPECT_EQ(KTPFileSystem::EncodePath(withNul), withNul);
    EXPECT_TRUE(log.Contains("NUL", "KTPFileSystem"));
}

TEST_F(KTPFileSystemTest, NewTaskPathsAreFreshUpperCaseVersion4Uuids) {
    const std::string first = KTPFileSystem::TaskPathWithModule("editor");
    const std::string second = KTPFileSystem::TaskPathWithModule("editor");
    EXPECT_NE(first, second);
    const std::string folder = home_ + "/Documents/com.zanfo.editor/";
    ASSERT_EQ(first.substr(0, folder.size()), folder);
    const std::string uuid = first.substr(folder.size());
    // Python's uuid.UUID also accepts lower case and forms without hyphens, so the comparison with
    // str(u).upper() is what pins the hyphenated upper-case spelling.
    const testkit::CommandResult python = testkit::RunCommand(
        "python3 -c 'import sys, uuid; s = sys.argv[1]; u = uuid.UUID(s); "
        "assert u.version == 4 and s == str(u).upper(), s' " +
            testkit::ShellQuote(uuid),
        true);
    EXPECT_TRUE(python.ok()) << python.output;
    // Making a path creates nothing on disk; the folders appear when a KTPFileSystem is
    // constructed on it, as checked next.
    EXPECT_FALSE(fs::exists(home_ + "/Documents/com.zanfo.editor"));

    const KTPFileSystem task(first);
    EXPECT_TRUE(fs::is_directory(first + "/video"));
    EXPECT_TRUE(fs::is_directory(first + "/photo"));
    EXPECT_EQ(task.projectFilePath(), first + "/project.zanfovideo.json");
    EXPECT_FALSE(task.isProjectFileExist());
    fs::create_directory(task.projectFilePath());  // a folder is no project file
    EXPECT_FALSE(task.isProjectFileExist());
    Touch(task.oldProjectFilePath());
    EXPECT_TRUE(task.isOldProjectFileExist());
}

TEST_F(KTPFileSystemTest, RemovingATaskKeepsThePaintImageAndItsFolder) {
    const std::string task = home_ + "/Documents/task";
    for (const char* name : {"cover.jpg", "project.zanfovideo.json", "project.json", "video/1.mp4",
                             "photo/1.jpg", "paint.png"}) {
        Touch(task + "/" + name);
    }
    KTPFileSystem::RemoveTaskPath(task);
    std::vector<std::string> left;
    // The iteration does not descend, and its order is unspecified, which is harmless while a
    // single name is expected.
    for (const auto& entry : fs::directory_iterator(task))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"paint.png"});

    fs::remove(task + "/paint.png");
    KTPFileSystem::RemoveTaskPath(task);
    EXPECT_FALSE(fs::exists(task));
    KTPFileSystem::RemoveTaskPath(home_ + "/Documents/none");  // nothing there: nothing happens
}

TEST_F(KTPFileSystemTest, CopyingATaskMergesFoldersAndReplacesFiles) {
    const std::string from = home_ + "/Documents/from";
    const std::string to = home_ + "/Documents/to";
    Touch(from + "/project.zanfovideo.json", "new");
    Touch(from + "/video/a.mp4", "a");
    Touch(from + "/template.json");
    Touch(to + "/project.zanfovideo.json", "old");
    Touch(to + "/video/b.mp4", "b");
    const KTPFileSystem source(from);
    EXPECT_EQ(source.copyAllResourcesTo(to), std::nullopt);
    EXPECT_EQ(testkit::ReadFileText(to + "/project.zanfovideo.json"), "new");
    EXPECT_EQ(testkit::ReadFileText(to + "/video/a.mp4"), "a");
    // b.mp4 was in the destination alone, so its survival shows that the video folder was merged
    // and not replaced as a whole.
    EXPECT_EQ(testkit::ReadFileText(to + "/video/b.mp4"), "b");
    EXPECT_TRUE(fs::is_directory(to + "/photo"));
    EXPECT_FALSE(fs::exists(to + "/template.json"));
    EXPECT_FALSE(fs::exists(to + "/project.zanfovideo.json.backup"));

    // A file where the copy needs a folder stops the copy with the error.
    Touch(home_ + "/Documents/blocked/video");
    const auto error = source.copyAllResourcesTo(home_ + "/Documents/blocked");
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->description.empty());
}

}  // namespace
}  // namespace zanfo
