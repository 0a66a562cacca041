/*
 * Exercises the path helpers, which work on strings alone, and the file helpers, which run against
 * real files in a temporary folder. Calls that might block, or that need a limit or another user
 * for the whole process, run in a forked child through RunCasesInChild; an empty answer from it
 * means that all cases held. Its cases run in order in one process, so a limit or user set by the
 * first applies to the rest, and files they change remain visible to the parent. Tests of failed
 * or competing writes also list the folder, to show that no temporary file stays behind.
 */
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/FileUtils.h"
#include "engine/base/PathUtils.h"
#include "engine/base/tests/file_test_util.h"
#include "platform/DataRoot.h"
#include "testing/TestKit.h"

namespace avbase::util {
namespace {

using testkit::TempDir;
using Names = std::vector<std::string>;

TEST(PathUtils, NamesAndNormalisation) {
    struct Case {
        const char* path;
        const char* normalized;
        const char* parent;
        const char* file_name;
        const char* last_component;
    };
    // Normalising turns backslashes into slashes, merges repeated ones and drops a trailing one,
    // but leaves "." components alone. The last two columns differ on a trailing separator: for
    // "a/b/" the file name is "b", while the last component is the empty text after the final
    // slash. The parent of "/tmp" is empty, not "/".
    const Case cases[] = {
        {"a\\b//c/", "a/b/c", "a/b", "c", ""},
        {"//", "/", "", "", ""},
        {"a/./b", "a/./b", "a/.", "b", "b"},
        {"/tmp", "/tmp", "", "tmp", "tmp"},
        {"a/b/", "a/b", "a", "b", ""},
        {"name", "name", "", "name", "name"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormalizePath(c.path), c.normalized) << c.path;
        EXPECT_EQ(GetParentDir(c.path), c.parent) << c.path;
        EXPECT_EQ(GetFileName(c.path), c.file_name) << c.path;
        EXPECT_EQ(GetLastComponent(c.path), c.last_component) << c.path;
    }
    EXPECT_EQ(GetExtension("shader.vs"), "vs");
    EXPECT_EQ(GetExtension("a.tar.gz"), "gz");
    // A name without a dot comes back whole, so a caller cannot tell "noext" from the extension of
    // "x.noext".
    EXPECT_EQ(GetExtension("noext"), "noext");
}

TEST(PathUtils, JoinPath) {
    // Exactly one separator ends up between two non-empty parts, whatever slashes they bring
    // along. When one part is empty the other keeps its trailing slash, as "b/" and "a/" show.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/", "/x", "/x"}, {"a", "b", "a/b"},  {"a//", "b", "a/b"}, {"", "b/", "b/"},
        {"a/", "", "a/"},  {"a", "/b", "a/b"}, {"/", "x", "/x"},    {"a\\", "b//c", "a/b/c"},
    };
    for (const auto& [a, b, joined] : cases) EXPECT_EQ(JoinPath(a, b), joined) << a << " + " << b;
}

TEST(PathUtils, PathAfterPrefixTakesWholeComponents) {
    // A null third column means no match, which differs from "", where path and prefix are equal.
    // "/x/AB/f" shares the letters of "/x/A" but not the whole component, so it does not match. An
    // empty prefix matches nothing, while "/" matches and leaves the path whole.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/x/A/f", "/x/A", "/f"}, {"/x/A", "/x/A", ""},  {"/x/AB/f", "/x/A", nullptr},
        {"/x/A/f", "", nullptr},  {"/x/A", "/", "/x/A"}, {"/y/A", "/x", nullptr},
    };
    for (const auto& [path, prefix, rest] : cases) {
        const auto got = PathAfterPrefix(path, prefix);
        if (rest) {
            EXPECT_EQ(got, std::optional<std::string>(rest)) << path << " after " << prefix;
        } else {
            EXPECT_FALSE(got) << path << " after " << prefix;
        }
    }
}

TEST(FileUtils, WholeFileReadsAndWrites) {
    TempDir dir;
    const std::string path = dir.File("f.bin");
    // The length is given because the text holds a zero byte; without it the string would end
    // after "a". Zero and 0xff must both survive the round trip, and the append below brings the
    // size from 4 to 6.
    const std::string bytes("a\0b\xff", 4);
    ASSERT_TRUE(WriteFile(path, bytes.data(), bytes.size(), false));
    EXPECT_EQ(ReadFile(path), bytes);
    ASSERT_TRUE(WriteFile(path, "xy", 2, true));
    EXPECT_EQ(ReadFile(path), bytes + "xy");
    EXPECT_EQ(GetFileSize(path), 6u);
    FileBuffer buffer = ReadFileToBuffer(path);
    // Stops the test on a wrong size, because the next line reads 6 bytes straight from the
    // buffer.
    ASSERT_EQ(buffer.size(), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 6), bytes + "xy");

    // A count of 0 truncates (or creates).
    ASSERT_TRUE(WriteFile(path, nullptr, 0, false));
    EXPECT_EQ(GetFileSize(path), 0u);
    FileBuffer empty = ReadFileToBuffer(path);
    EXPECT_EQ(empty.size(), 0u);

    // Missing files and folders read as nothing.
    FileBuffer missing = ReadFileToBuffer(dir.File("missing"));
    EXPECT_EQ(missing.size(), 0u);
    EXPECT_EQ(missing.data(), nullptr);
    EXPECT_EQ(ReadFile(dir.File("missing")), "");
    // A folder can be opened for reading on Linux although its bytes cannot be read, so it needs a
    // check apart from the missing file.
    EXPECT_EQ(ReadFile(dir.path()), "");
    EXPECT_EQ(ReadFileToBuffer(dir.path()).data(), nullptr);
    // A missing file has size 0 just like an empty one; use PathExists where the difference
    // matters.
    EXPECT_EQ(GetFileSize(dir.File("missing")), 0u);
}

TEST(FileUtils, WriteReportsAFailedWrite) {
    // The device accepts the open but fails every write: the failure must not read as success.
    std::string block(1 << 16, 'x');
    // The two sizes reach the failure at different moments if output is buffered: 64 KiB overflows
    // a usual stream buffer during the write, while a single byte may fail only at the flush or
    // close. The third path fails at the open.
    EXPECT_FALSE(WriteFile("/dev/full", block.data(), block.size(), false));
    EXPECT_FALSE(WriteFile("/dev/full", "x", 1, false));
    EXPECT_FALSE(WriteFile("/nonexistent-dir/f", "x", 1, false));
}

TEST(FileUtils, ReadsTakeRegularFilesOnly) {
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_TRUE(WriteFile(dir.File("f"), "data", 4, false));
    // The target is relative and is resolved from the link's own folder, so "f" means the file
    // beside it.
    ASSERT_EQ(symlink("f", dir.File("link").c_str()), 0);
    // Opening a FIFO for reading waits for a writer: these calls hung before.
    const std::string failures = test::RunCasesInChild({
        {"ReadFile of a FIFO", [&] { return ReadFile(fifo).empty(); }},
        {"ReadFileToBuffer of a FIFO", [&] { return ReadFileToBuffer(fifo).data() == nullptr; }},
        {"OpenRegularFile of a FIFO", [&] { return !OpenRegularFile(fifo); }},
        {"ReadFile of a device", [&] { return ReadFile("/dev/zero").empty(); }},
        {"OpenRegularFile of a folder", [&] { return !OpenRegularFile(dir.path()); }},
        {"ReadFile through a link", [&] { return ReadFile(dir.File("link")) == "data"; }},
        {"a FIFO exists and is not regular", [&] { return ExistsAndIsNotRegular(fifo); }},
        {"a folder exists and is not regular", [&] { return ExistsAndIsNotRegular(dir.path()); }},
        {"a file through a link is regular",
         [&] { return !ExistsAndIsNotRegular(dir.File("link")); }},
        {"a missing path is not refused", [&] { return !ExistsAndIsNotRegular(dir.File("none")); }},
        {"a link and its file are one file",
         [&] { return SameFile(dir.File("link"), dir.File("f")); }},
        {"a missing file is no file's twin",
         [&] { return !SameFile(dir.File("none"), dir.File("f")); }},
    });
    EXPECT_EQ(failures, "");
}

// The capped read takes a file of up to the cap whole, refuses one byte more as too large, and
// refuses FIFOs, devices and folders as unopened without blocking.
TEST(FileUtils, CappedReadTellsTooLargeFromUnopened) {
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_TRUE(WriteFile(dir.File("f"), "data", 4, false));
    // Compares the text along with the status, so a refused read must also leave the text empty
    // and not a partial content.
    auto read = [](const std::string& path, uint64_t cap, CappedRead::Status status,
                   const std::string& text) {
        const CappedRead r = ReadFile(path, cap);
        return r.status == status && r.text == text;
    };
    using S = CappedRead::Status;
    // The file holds 4 bytes: a cap of 4 returns it whole and a cap of 3 is too large. The FIFO
    // and the device are the reason for the child, since a wrong open or read there would not come
    // back.
    const std::string failures = test::RunCasesInChild({
        {"at the cap", [&] { return read(dir.File("f"), 4, S::kOk, "data"); }},
        {"under the cap", [&] { return read(dir.File("f"), 100, S::kOk, "data"); }},
        {"one byte over", [&] { return read(dir.File("f"), 3, S::kTooLarge, ""); }},
        {"cap of 0", [&] { return read(dir.File("f"), 0, S::kTooLarge, ""); }},
        {"missing", [&] { return read(dir.File("missing"), 100, S::kNotOpened, ""); }},
        {"FIFO", [&] { return read(fifo, 100, S::kNotOpened, ""); }},
        {"device", [&] { return read("/dev/zero", 100, S::kNotOpened, ""); }},
        {"folder", [&] { return read(dir.path(), 100, S::kNotOpened, ""); }},
    });
    EXPECT_EQ(failures, "");
}

// Runs `body` in a child whose files may grow to `limit` bytes: a write beyond fails as on a
// full disk.
std::string WithFileSizeLimit(rlim_t limit, const std::vector<test::ChildCase>& cases) {
    // Setting the limit is itself the first case, so it takes effect in the child and leaves the
    // test process unlimited. SIGXFSZ must be ignored first: by default it ends the process,
    // whereas ignored it lets the write fail with an error.
    std::vector<test::ChildCase> all = {{"set the limit", [limit] {
                                             signal(SIGXFSZ, SIG_IGN);
                                             const rlimit rl{limit, limit};
                                             return setrlimit(RLIMIT_FSIZE, &rl) == 0;
                                         }}};
    all.insert(all.end(), cases.begin(), cases.end());
    return test::RunCasesInChild(all);
}

TEST(FileUtils, FailedWritesKeepTheOldContent) {
    TempDir dir;
    const std::string path = dir.File("f");
    const std::string old(3000, 'o');
    ASSERT_TRUE(WriteFile(path, old.data(), old.size(), false));
    const std::string big(8192, 'n');
    // With 4096 bytes allowed, the rewrite of 8192 cannot fit. The append would need 3000 + 2000 =
    // 5000 bytes, so up to 1096 may land before the failure and have to be cut back to the old
    // 3000. The cases build on one another: each check of the content relies on the failed write
    // just before it.
    const std::string failures = WithFileSizeLimit(
        4096,
        {
            {"rewrite fails", [&] { return !WriteFile(path, big.data(), big.size(), false); }},
            {"old content kept", [&] { return ReadFile(path) == old; }},
            {"append fails", [&] { return !WriteFile(path, big.data(), 2000, true); }},
            {"failed append cut back", [&] { return ReadFile(path) == old; }},
            {"no temporary file left",
             [&] { return ListDirectory(dir.path(), kListEverything) == Names{"f"}; }},
            {"a write that fits lands", [&] { return WriteFile(path, "new", 3, false); }},
            {"new content read", [&] { return ReadFile(path) == "new"; }},
        });
    EXPECT_EQ(failures, "");
}

// A small file system of its own, really full: needs the right to mount (root on a machine that
// allows it).
TEST(FileUtils, FullFileSystemKeepsTheOldContent) {
    TempDir dir;
    // Mounting over the temporary folder gives the test a disk of 256 KiB that it can fill without
    // touching the real one.
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    // Declared after `dir`, so it is destroyed first and the mount is gone before the temporary
    // folder's own destructor runs. MNT_DETACH detaches the mount even if something still uses it.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir.path()};
    const std::string path = dir.File("kept");
    const std::string old(100 * 1024, 'o');
    ASSERT_TRUE(WriteFile(path, old.data(), old.size(), false));
    // Fill what is left.
    const std::string block(4096, 'f');
    const std::string filler = dir.File("filler");
    // Appends 4 KiB blocks until one is refused, which leaves too little room for the 120 KiB
    // rewrite.
    while (WriteFile(filler, block.data(), block.size(), true)) {
    }
    const std::string next(120 * 1024, 'n');
    EXPECT_FALSE(WriteFile(path, next.data(), next.size(), false));
    EXPECT_EQ(ReadFile(path), old);
    // Two names and no third: the failed rewrite left nothing of its own behind.
    EXPECT_EQ(ListDirectory(dir.path(), kListEverything), (Names{"filler", "kept"}));

    ASSERT_TRUE(RemoveFile(filler));
    // Without the filler even both contents fit at once, 100 + 120 = 220 KiB of 256, so a writer
    // that makes the new file beside the old one succeeds.
    EXPECT_TRUE(WriteFile(path, next.data(), next.size(), false));
    EXPECT_EQ(ReadFile(path), next);
    EXPECT_EQ(ListDirectory(dir.path(), kListEverything), (Names{"kept"}));
}

TEST(FileUtils, ReadersSeeTheOldOrTheNewFileWhole) {
    TempDir dir;
    const std::string path = dir.File("shared");
    // The two contents differ in both letter and length, so a mixed, cut or empty read equals
    // neither and counts as torn.
    const std::string a(64 * 1024, 'a');
    const std::string b(96 * 1024, 'b');
    ASSERT_TRUE(WriteFile(path, a.data(), a.size(), false));
    std::atomic<int> writers_left{2};
    std::atomic<int> write_failures{0};
    auto writer = [&](const std::string& content) {
        for (int i = 0; i < 60; ++i) {
            if (!WriteFile(path, content.data(), content.size(), false)) ++write_failures;
        }
        // Counted down after the last write, so the reading loop covers the whole time in which
        // either writer is active.
        --writers_left;
    };
    std::thread wa(writer, a);
    std::thread wb(writer, b);
    int torn = 0;
    int reads = 0;
    // The second condition ensures at least one read even if both writers finish before the loop
    // starts.
    while (writers_left > 0 || reads == 0) {
        const std::string seen = ReadFile(path);
        if (seen != a && seen != b) ++torn;
        ++reads;
    }
    wa.join();
    wb.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(write_failures, 0);
    EXPECT_EQ(ListDirectory(dir.path(), kListEverything), Names{"shared"});
}

TEST(FileUtils, RewriteKeepsModeOwnerAndLinks) {
    TempDir dir;
    const std::string file = dir.File("f");
    ASSERT_TRUE(WriteFile(file, "old", 3, false));
    // Giving a file to another owner needs root; other users check the mode alone, with a value
    // that has no set-id bit.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(file.c_str(), 1234, 4321), 0);
    }
    // A set-id bit survives only when the mode is given after the owner.
    const mode_t mode = root ? 04754 : 0604;
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    ASSERT_TRUE(WriteFile(file, "new", 3, false));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (root) {
        EXPECT_EQ(std::make_pair(st.st_uid, st.st_gid), std::make_pair(1234u, 4321u));
    }

    // A link is written through and stays a link; a dangling one gets its file made.
    ASSERT_EQ(symlink("f", dir.File("link").c_str()), 0);
    ASSERT_EQ(symlink("made", dir.File("dangling").c_str()), 0);
    EXPECT_TRUE(WriteFile(dir.File("link"), "via link", 8, false));
    EXPECT_TRUE(WriteFile(dir.File("dangling"), "made", 4, false));
    EXPECT_EQ(ReadFile(file), "via link");
    EXPECT_EQ(ReadFile(dir.File("made")), "made");
    for (const char* link : {"link", "dangling"}) {
        // lstat looks at the link itself; stat would follow it and report the regular file, hiding
        // a link that had been replaced.
        ASSERT_EQ(lstat(dir.File(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }

    // Devices are written in place; a folder or a FIFO is no file to replace, and a FIFO
    // without a reader must not block the writer.
    EXPECT_TRUE(WriteFile("/dev/null", "x", 1, false));
    EXPECT_TRUE(WriteFile("/dev/null", "x", 1, true));
    EXPECT_FALSE(WriteFile(dir.path(), "x", 1, false));
    EXPECT_TRUE(IsDirectory(dir.path()));
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string failures = test::RunCasesInChild({
        {"rewrite of a FIFO", [&] { return !WriteFile(fifo, "x", 1, false); }},
        {"append to a FIFO", [&] { return !WriteFile(fifo, "x", 1, true); }},
    });
    EXPECT_EQ(failures, "");
    // ListDirectory answers in sorted order, so the expected names can be compared as a plain
    // list. Five names also show that none of the refused writes left a temporary file.
    EXPECT_EQ(ListDirectory(dir.path(), kListEverything),
              (Names{"dangling", "f", "fifo", "link", "made"}));
}

TEST(FileUtils, WritableFileInAFolderThatTakesNoNewFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the files to another user";
    // The file is the writer's, its folder is not: no temporary file can be made beside it, and
    // the file is still rewritten, as before.
    TempDir dir;
    // The other user has to pass through this folder to reach "locked", so it must be open to
    // others for searching.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.File("locked");
    const std::string file = folder + "/f";
    ASSERT_TRUE(MakeDir(folder));
    ASSERT_TRUE(WriteFile(file, "old", 3, false));
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);  // root's folder: others may not add names
    // The group is changed before the user, because a process that has given up root may no longer
    // change its group. All this happens in the child, so the parent stays root. The refused new
    // file proves that the switch took effect and that the rewrite after it had to manage without
    // adding a name.
    const std::string failures = test::RunCasesInChild({
        {"become another user", [] { return setgid(kNobody) == 0 && setuid(kNobody) == 0; }},
        {"no new file in the folder", [&] { return !WriteFile(folder + "/g", "x", 1, false); }},
        {"the own file is rewritten", [&] { return WriteFile(file, "new!", 4, false); }},
    });
    EXPECT_EQ(failures, "");
    EXPECT_EQ(ReadFile(file), "new!");
    EXPECT_EQ(ListDirectory(folder, kListEverything), Names{"f"});
}

TEST(FileUtils, StatAndExistence) {
    TempDir dir;
    WriteFile(dir.File("f"), "1", 1, false);
    struct stat st {};
    EXPECT_FALSE(StatPath("", &st));
    EXPECT_TRUE(StatPath(dir.File("f"), &st));
    // Starts as true so that the false below shows PathExists wrote the flag and did not merely
    // leave it alone.
    bool is_dir = true;
    EXPECT_TRUE(PathExists(dir.File("f"), &is_dir));
    EXPECT_FALSE(is_dir);
    EXPECT_TRUE(PathExists(dir.path(), &is_dir));
    EXPECT_TRUE(is_dir);
    EXPECT_FALSE(PathExists(dir.File("missing")));
    EXPECT_TRUE(IsDirectory(dir.path()));
    EXPECT_FALSE(IsDirectory(dir.File("f")));

    auto stream = OpenFileStream(dir.File("f"), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->get(), '1');
    // Opening for input and output together requires an existing file; it does not create one as
    // output alone would.
    EXPECT_EQ(OpenFileStream(dir.File("missing"), std::ios::in | std::ios::out), nullptr);
}

TEST(FileUtils, MakingFolders) {
    TempDir dir;
    EXPECT_FALSE(MakeDir(""));
    EXPECT_FALSE(MakeDirs(""));
    EXPECT_TRUE(MakeDir(dir.File("one")));
    EXPECT_TRUE(MakeDir(dir.File("one")));  // already there
    // Doubled and trailing slashes do not create or require empty components.
    EXPECT_TRUE(MakeDirs(dir.File("a//b/c/")));
    EXPECT_TRUE(IsDirectory(dir.File("a/b/c")));

    // A file standing where a folder should be is not a folder.
    WriteFile(dir.File("file"), "x", 1, false);
    EXPECT_FALSE(MakeDir(dir.File("file")));
    EXPECT_FALSE(MakeDirs(dir.File("file")));
    // The obstacle lies in the middle of the path here: "file" is a regular file, so nothing can
    // be made below it.
    EXPECT_FALSE(MakeDirs(dir.File("file/sub")));
    EXPECT_EQ(ReadFile(dir.File("file")), "x");

    CreateDirectoryTree(dir.File("t/u/v/"), 0755);
    EXPECT_TRUE(IsDirectory(dir.File("t/u/v")));
    CreateDirectoryTree(dir.File("file/x"), 0755);  // errors are ignored
    // The outcome is looked up on disk, since the call ignores its errors and the caller learns
    // nothing from it.
    EXPECT_FALSE(PathExists(dir.File("file/x")));
}

TEST(FileUtils, RemovePathNeverFollowsALink) {
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir.File("tree/sub/deeper")));
    WriteFile(dir.File("tree/sub/f"), "1", 1, false);
    WriteFile(dir.File("tree/g"), "2", 1, false);
    ASSERT_TRUE(MakeDirs(dir.File("outside")));
    WriteFile(dir.File("outside/keep"), "3", 1, false);
    // Two links lead to the same folder: one is met while a tree is being removed, the other is
    // the path passed to the call. Both removals must take the link away and leave "outside/keep"
    // as it is.
    ASSERT_EQ(symlink((dir.File("outside")).c_str(), (dir.File("tree/link")).c_str()), 0);
    ASSERT_EQ(symlink((dir.File("outside")).c_str(), (dir.File("toplink")).c_str()), 0);

    EXPECT_TRUE(RemovePath(dir.File("tree")));
    EXPECT_FALSE(PathExists(dir.File("tree")));
    EXPECT_TRUE(RemovePath(dir.File("toplink")));
    EXPECT_EQ(ReadFile(dir.File("outside/keep")), "3");
    // RemovePath counts a path that is already missing as success, while RemoveFile below reports
    // false for a file that is gone.
    EXPECT_TRUE(RemovePath(dir.File("missing")));

    EXPECT_TRUE(RemoveFile(dir.File("outside/keep")));
    EXPECT_FALSE(RemoveFile(dir.File("outside/keep")));
}

TEST(FileUtils, Listings) {
    TempDir dir;
    for (const char* name : {"b", "ab"}) WriteFile(dir.File(name), "x", 1, false);
    MakeDir(dir.File("a"));
    symlink("b", (dir.File("link")).c_str());
    // Binding a local socket creates an entry that is neither file, folder nor link, which gives
    // the listings a fourth kind to sort out.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = dir.File("sock");
    // sun_path is a fixed array, so the length is checked before strcpy; the strict comparison
    // leaves room for the closing zero byte.
    ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, sock_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    // The link points at a regular file and is still left out here: links and sockets appear under
    // kListEverything alone, and flags of 0 select nothing.
    EXPECT_EQ(ListDirectory(dir.path(), kListFiles | kListDirectories), (Names{"a", "ab", "b"}));
    EXPECT_EQ(ListDirectory(dir.path(), kListFiles), (Names{"ab", "b"}));
    EXPECT_EQ(ListDirectory(dir.path(), kListDirectories), (Names{"a"}));
    EXPECT_EQ(ListDirectory(dir.path(), kListEverything), (Names{"a", "ab", "b", "link", "sock"}));
    EXPECT_EQ(ListDirectory(dir.path(), 0), Names{});
    EXPECT_EQ(ListDirectory(dir.File("missing"), kListEverything), Names{});
    // The first flag asks for files and the second for folders; with the first off, "a" alone
    // remains.
    EXPECT_EQ(ListEntries(dir.path(), true, true), (Names{"a", "ab", "b"}));
    EXPECT_EQ(ListEntries(dir.path(), false, true), (Names{"a"}));
    EXPECT_TRUE(IsDotEntry("."));
    EXPECT_TRUE(IsDotEntry(".."));
    // Three dots form an ordinary name, so a test on the leading dots alone would wrongly skip it.
    EXPECT_FALSE(IsDotEntry("..."));
    close(sock);
}

TEST(FileUtils, ApplicationFoldersLiveUnderTheDataRoot) {
    TempDir dir;
    // The root is given with a trailing slash to show that the joined folders still get a single
    // separator.
    platform::SetDataRoot(dir.path() + "/");
    const std::string documents = GetDocumentsDir();
    const std::string support = GetAppSupportDir();
    EXPECT_EQ(documents, dir.File("Documents"));
    EXPECT_EQ(support, dir.File("Application Support"));
    // The folders exist once the getters have returned, so a caller can write into them without
    // making them first.
    EXPECT_TRUE(IsDirectory(documents));
    EXPECT_TRUE(IsDirectory(support));
    // The data root belongs to the whole process, so it is set back before this test's temporary
    // folder goes away.
    platform::SetDataRoot("");
}

}  // namespace
}  // namespace avbase::util
