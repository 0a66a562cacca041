#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/FileUtils.h"
#include "engine/base/PathUtils.h"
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
    EXPECT_EQ(GetExtension("noext"), "noext");
}

TEST(PathUtils, JoinPath) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/", "/x", "/x"}, {"a", "b", "a/b"},  {"a//", "b", "a/b"}, {"", "b/", "b/"},
        {"a/", "", "a/"},  {"a", "/b", "a/b"}, {"/", "x", "/x"},    {"a\\", "b//c", "a/b/c"},
    };
    for (const auto& [a, b, joined] : cases) EXPECT_EQ(JoinPath(a, b), joined) << a << " + " << b;
}

TEST(FileUtils, WholeFileReadsAndWrites) {
    TempDir dir;
    const std::string path = dir.File("f.bin");
    const std::string bytes("a\0b\xff", 4);
    ASSERT_TRUE(WriteFile(path, bytes.data(), bytes.size(), false));
    EXPECT_EQ(ReadFile(path), bytes);
    ASSERT_TRUE(WriteFile(path, "xy", 2, true));
    EXPECT_EQ(ReadFile(path), bytes + "xy");
    EXPECT_EQ(GetFileSize(path), 6u);
    FileBuffer buffer = ReadFileToBuffer(path);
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
    EXPECT_EQ(ReadFile(dir.path()), "");
    EXPECT_EQ(ReadFileToBuffer(dir.path()).data(), nullptr);
    EXPECT_EQ(GetFileSize(dir.File("missing")), 0u);
}

TEST(FileUtils, WriteReportsAFailedWrite) {
    // The device accepts the open but fails every write: the failure must not read as success.
    std::string block(1 << 16, 'x');
    EXPECT_FALSE(WriteFile("/dev/full", block.data(), block.size(), false));
    EXPECT_FALSE(WriteFile("/dev/full", "x", 1, false));
    EXPECT_FALSE(WriteFile("/nonexistent-dir/f", "x", 1, false));
}

TEST(FileUtils, StatAndExistence) {
    TempDir dir;
    WriteFile(dir.File("f"), "1", 1, false);
    struct stat st {};
    EXPECT_FALSE(StatPath("", &st));
    EXPECT_TRUE(StatPath(dir.File("f"), &st));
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
    EXPECT_EQ(OpenFileStream(dir.File("missing"), std::ios::in | std::ios::out), nullptr);
}

TEST(FileUtils, MakingFolders) {
    TempDir dir;
    EXPECT_FALSE(MakeDir(""));
    EXPECT_FALSE(MakeDirs(""));
    EXPECT_TRUE(MakeDir(dir.File("one")));
    EXPECT_TRUE(MakeDir(dir.File("one")));  // already there
    EXPECT_TRUE(MakeDirs(dir.File("a//b/c/")));
    EXPECT_TRUE(IsDirectory(dir.File("a/b/c")));

    // A file standing where a folder should be is not a folder.
    WriteFile(dir.File("file"), "x", 1, false);
    EXPECT_FALSE(MakeDir(dir.File("file")));
    EXPECT_FALSE(MakeDirs(dir.File("file")));
    EXPECT_FALSE(MakeDirs(dir.File("file/sub")));
    EXPECT_EQ(ReadFile(dir.File("file")), "x");

    CreateDirectoryTree(dir.File("t/u/v/"), 0755);
    EXPECT_TRUE(IsDirectory(dir.File("t/u/v")));
    CreateDirectoryTree(dir.File("file/x"), 0755);  // errors are ignored
    EXPECT_FALSE(PathExists(dir.File("file/x")));
}

TEST(FileUtils, RemovePathNeverFollowsALink) {
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir.File("tree/sub/deeper")));
    WriteFile(dir.File("tree/sub/f"), "1", 1, false);
    WriteFile(dir.File("tree/g"), "2", 1, false);
    ASSERT_TRUE(MakeDirs(dir.File("outside")));
    WriteFile(dir.File("outside/keep"), "3", 1, false);
    ASSERT_EQ(symlink((dir.File("outside")).c_str(), (dir.File("tree/link")).c_str()), 0);
    ASSERT_EQ(symlink((dir.File("outside")).c_str(), (dir.File("toplink")).c_str()), 0);

    EXPECT_TRUE(RemovePath(dir.File("tree")));
    EXPECT_FALSE(PathExists(dir.File("tree")));
    EXPECT_TRUE(RemovePath(dir.File("toplink")));
    EXPECT_EQ(ReadFile(dir.File("outside/keep")), "3");
    EXPECT_TRUE(RemovePath(dir.File("missing")));

    EXPECT_TRUE(RemoveFile(dir.File("outside/keep")));
    EXPECT_FALSE(RemoveFile(dir.File("outside/keep")));
}

TEST(FileUtils, Listings) {
    TempDir dir;
    for (const char* name : {"b", "ab"}) WriteFile(dir.File(name), "x", 1, false);
    MakeDir(dir.File("a"));
    symlink("b", (dir.File("link")).c_str());
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = dir.File("sock");
    ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, sock_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    EXPECT_EQ(ListDirectory(dir.path(), kListFiles | kListDirectories), (Names{"a", "ab", "b"}));
    EXPECT_EQ(ListDirectory(dir.path(), kListFiles), (Names{"ab", "b"}));
    EXPECT_EQ(ListDirectory(dir.path(), kListDirectories), (Names{"a"}));
    EXPECT_EQ(ListDirectory(dir.path(), kListEverything), (Names{"a", "ab", "b", "link", "sock"}));
    EXPECT_EQ(ListDirectory(dir.path(), 0), Names{});
    EXPECT_EQ(ListDirectory(dir.File("missing"), kListEverything), Names{});
    EXPECT_EQ(ListEntries(dir.path(), true, true), (Names{"a", "ab", "b"}));
    EXPECT_EQ(ListEntries(dir.path(), false, true), (Names{"a"}));
    EXPECT_TRUE(IsDotEntry("."));
    EXPECT_TRUE(IsDotEntry(".."));
    EXPECT_FALSE(IsDotEntry("..."));
    close(sock);
}

TEST(FileUtils, ApplicationFoldersLiveUnderTheDataRoot) {
    TempDir dir;
    platform::SetDataRoot(dir.path() + "/");
    const std::string documents = GetDocumentsDir();
    const std::string support = GetAppSupportDir();
    EXPECT_EQ(documents, dir.File("Documents"));
    EXPECT_EQ(support, dir.File("Application Support"));
    EXPECT_TRUE(IsDirectory(documents));
    EXPECT_TRUE(IsDirectory(support));
    platform::SetDataRoot("");
}

}  // namespace
}  // namespace avbase::util
