// The cover copy: a regular source file replaces the destination file, the old file is kept aside
// until the copy succeeded and put back when it fails; anything else is a clear error that leaves
// the destination as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "sdk/ZanfoSDKFileManager.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;

// Limits the size of files this process writes; writes past it fail with EFBIG (not a signal)
// until the limit is lifted again.
class CoverCopyFileSizeLimit {
  public:
    // Only the soft limit is lowered; the hard limit stays, which lets the destructor raise the
    // soft one again without privileges. SIGXFSZ is ignored before the limit takes effect, because
    // its default action ends the process.
    explicit CoverCopyFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The reverse order of the constructor: the limit is lifted first, so no write can meet the
    // restored signal handler while the small limit is still in force.
    ~CoverCopyFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    // A copy would restore the limit and the handler a second time, possibly in the middle of
    // another object's scope.
    CoverCopyFileSizeLimit(const CoverCopyFileSizeLimit&) = delete;
    CoverCopyFileSizeLimit& operator=(const CoverCopyFileSizeLimit&) = delete;
    bool set() const { return set_; }

  private:
    rlimit saved_{};
    void (*oldHandler_)(int) = SIG_DFL;
    bool set_ = false;
};

class ZanfoCoverCopyTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) const { return dir_.File(name); }
    // A failed ASSERT returns from this helper only. The failure is recorded, but the calling test
    // carries on.
    void Write(const std::string& name, const std::string& text) const {
        ASSERT_TRUE(testkit::WriteFileText(Path(name), text));
    }
    testkit::TempDir dir_{"zanfo_cover_copy"};
};

// Runs one table of source and destination states through zanfo_coverCopyFileFrom. Each row builds
// its own folder tree, makes one call, and then checks the returned error, the destination, the
// backup beside it and the untouched source.
TEST_F(ZanfoCoverCopyTest, RegularSourceReplacesTheDestinationFile) {
    enum class Source { kFile, kLink, kMissing, kFolder, kEmptyPath, kDestinationItself };
    enum class Destination {
        kAbsent,
        kFile,
        kFileAndStaleBackup,
        kFileAndBackupFolder,
        kFolder,
        kNoParent
    };
    enum class Want { kCopied, kMissingSource, kSystemError };
    const struct {
        const char* name;
        Source source;
        Destination destination;
        Want want;
    } cases[] = {
        {"new file", Source::kFile, Destination::kAbsent, Want::kCopied},
        {"over a file", Source::kFile, Destination::kFile, Want::kCopied},
        {"stale backup goes too", Source::kFile, Destination::kFileAndStaleBackup, Want::kCopied},
        // The old file cannot be moved aside: the copy goes on without a backup.
        {"backup place taken", Source::kFile, Destination::kFileAndBackupFolder, Want::kCopied},
        {"source through a link", Source::kLink, Destination::kFile, Want::kCopied},
        {"missing source", Source::kMissing, Destination::kFile, Want::kMissingSource},
        {"folder source", Source::kFolder, Destination::kFile, Want::kMissingSource},
        {"empty source path", Source::kEmptyPath, Destination::kFile, Want::kMissingSource},
        {"onto itself", Source::kDestinationItself, Destination::kFile, Want::kSystemError},
        {"destination is a folder", Source::kFile, Destination::kFolder, Want::kSystemError},
        // Unlike zanfo_copyFrom, no folder is made.
        {"no destination folder", Source::kFile, Destination::kNoParent, Want::kSystemError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of the previous row must go, since a leftover backup or link would change the next
        // result. This removes the test folder itself too, and create_directories makes it again
        // together with src.
        fs::remove_all(dir_.path());
        fs::create_directories(Path("src"));
        Write("new.png", "new picture");
        std::string destination = Path("task/paint.png");
        if (c.destination != Destination::kNoParent) fs::create_directories(Path("task"));
        if (c.destination == Destination::kFile ||
            c.destination == Destination::kFileAndStaleBackup ||
            c.destination == Destination::kFileAndBackupFolder) {
            Write("task/paint.png", "old picture");
        }
        if (c.destination == Destination::kFileAndStaleBackup)
            Write("task/paint.png.backup", "stale");
        // A file cannot be renamed over a folder, so this occupies the backup name. The file
        // inside shows afterwards whether the folder was left alone.
        if (c.destination == Destination::kFileAndBackupFolder) {
            fs::create_directories(Path("task/paint.png.backup"));
            Write("task/paint.png.backup/kept.txt", "kept");
        }
        if (c.destination == Destination::kFolder) fs::create_directories(destination);

        std::string source = Path("new.png");
        switch (c.source) {
            case Source::kFile:
                break;
            case Source::kLink:
                fs::create_symlink(Path("new.png"), Path("link.png"));
                source = Path("link.png");
                break;
            case Source::kMissing:
                source = Path("gone.png");
                break;
            case Source::kFolder:
                source = Path("src");
                break;
            case Source::kEmptyPath:
                source = "";
                break;
            case Source::kDestinationItself:
                source = destination;
                break;
        }

        const std::optional<ZanfoError> error = zanfo_coverCopyFileFrom(source, destination);
        // Apart from the folder that was there before the call, no backup may remain, whether the
        // copy succeeded or failed.
        if (c.destination == Destination::kFileAndBackupFolder) {
            EXPECT_EQ(testkit::ReadFileText(destination + ".backup/kept.txt"), "kept");
        } else {
            EXPECT_FALSE(fs::exists(destination + ".backup"));
        }
        switch (c.want) {
            case Want::kCopied:
                // The streamed description is evaluated only when the check fails, which is when
                // an error exists, so the empty optional is not read on success.
                EXPECT_FALSE(error) << error->description;
                EXPECT_EQ(testkit::ReadFileText(destination), "new picture");
                EXPECT_FALSE(fs::is_symlink(destination));
                break;
            case Want::kMissingSource:
                ASSERT_TRUE(error);
                // The message quotes the source path as given, so the empty path yields "source
                // file does not exist ()". The outer parentheses are needed because the macro
                // would split the braces at their commas.
                EXPECT_EQ(*error, (ZanfoError{"com.zanfo.nerbo", -1,
                                              "source file does not exist (" + source + ")"}));
                EXPECT_EQ(testkit::ReadFileText(destination), "old picture");
                break;
            case Want::kSystemError:
                ASSERT_TRUE(error);
                EXPECT_EQ(error->domain, "posix");
                // The exact code is left open, as the rows fail at different system calls; what
                // counts is that the error carries one.
                EXPECT_NE(error->code, 0);
                EXPECT_FALSE(error->description.empty());
                break;
        }
        // Source and destination are the same file here, so moving the old file aside also takes
        // the source away. Its content must still be in place after the error.
        if (c.source == Source::kDestinationItself)
            EXPECT_EQ(testkit::ReadFileText(destination), "old picture");
        if (c.destination == Destination::kFolder) EXPECT_TRUE(fs::is_directory(destination));
        if (c.destination == Destination::kNoParent) EXPECT_FALSE(fs::exists(Path("task")));
        EXPECT_EQ(testkit::ReadFileText(Path("new.png")), "new picture");
    }
}

TEST_F(ZanfoCoverCopyTest, FailedCopyPutsTheOldFileBack) {
    // 65536 bytes against a limit of 4096: the copy can start and write a little, then fails
    // partway, which is the case where the old file has already been moved aside.
    const std::string big(64 * 1024, 'n');
    Write("big.png", big);
    Write("paint.png", "old picture");
    std::optional<ZanfoError> error;
    {
        // The limit covers the whole process, so it is held for the one call only. The checks and
        // the second copy run after the scope has ended.
        CoverCopyFileSizeLimit limit(4096);
        ASSERT_TRUE(limit.set());
        error = zanfo_coverCopyFileFrom(Path("big.png"), Path("paint.png"));
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "posix");
    // EFBIG, or EIO from the library's fallback copy loop.
    EXPECT_NE(error->code, 0) << error->description;
    EXPECT_EQ(testkit::ReadFileText(Path("paint.png")), "old picture");
    EXPECT_FALSE(fs::exists(Path("paint.png.backup")));

    // The same copy without the limit goes through.
    EXPECT_FALSE(zanfo_coverCopyFileFrom(Path("big.png"), Path("paint.png")));
    // Success now shows that the limit caused the earlier failure and that the failed attempt left
    // nothing in the way of a new one.
    EXPECT_EQ(testkit::ReadFileText(Path("paint.png")), big);
}

}  // namespace
}  // namespace zanfo
