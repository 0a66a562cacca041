#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/FileSystem.h"
#include "engine/base/FileUtils.h"
#include "engine/base/PosixFileSystem.h"
#include "engine/base/TextEncoding.h"
#include "engine/base/tests/file_test_util.h"
#include "engine/base/tests/support/TestSupport.h"
#include "testing/TestKit.h"

namespace avbase::util {
namespace {

using testkit::RunCommand;
using testkit::ShellQuote;
using testkit::TempDir;
using zanfo_test::RandomBytes;

class FileSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs_ = CreatePlatformFileSystem();
        ASSERT_TRUE(MakeDirs(dir_.File("a")));
        ASSERT_TRUE(MakeDirs(dir_.File("b")));
    }
    void Write(const std::string& path, const std::string& bytes) {
        ASSERT_TRUE(WriteFile(path, bytes.data(), bytes.size(), false));
    }
    // Root b with links that stay inside and links that lead out to "outside" beside it.
    void MakeTreeWithLinks() {
        // b is the root; "outside" lies beside it.
        ASSERT_TRUE(MakeDirs(dir_.File("outside")));
        ASSERT_TRUE(MakeDirs(dir_.File("b/inside/deeper")));
        Write(dir_.File("outside/secret.txt"), "secret");
        Write(dir_.File("b/inside/real.txt"), "real");
        const std::vector<std::pair<std::string, std::string>> links = {
            {"b/link_out", "../outside"},
            {"b/abs_out", dir_.File("outside")},
            {"b/inside/up_out", "../../outside/secret.txt"},
            {"b/chain", "inside/up_out"},
            {"b/link_in", "inside"},
            {"b/file_link", "inside/real.txt"},
            {"b/inside/deeper/up_in", "../real.txt"},
            {"b/loop", "loop"},
        };
        for (const auto& [link, target] : links) {
            ASSERT_EQ(symlink(target.c_str(), dir_.File(link).c_str()), 0) << link;
        }
        // The kernel's own resolution reaches the secret through each escaping link.
        for (const char* path : {"link_out/secret.txt", "link_out/../outside/secret.txt",
                                 "abs_out/secret.txt", "inside/up_out", "chain"}) {
            ASSERT_EQ(ReadFile(dir_.File("b/") + path), "secret") << path;
        }
    }
    // Names that lead out of b, one way or another.
    static bool LeadsOut(const std::string& name) {
        return name == "link_out" || name == "abs_out" || name == "up_out" || name == "chain";
    }

    TempDir dir_;
    std::shared_ptr<FileSystem> fs_;
};

TEST_F(FileSystemTest, PathResolution) {
    EXPECT_EQ(fs_->GetFullPath("x"), "x");  // no roots
    EXPECT_EQ(fs_->GetFullPath(""), "");
    fs_->SetSearchRoot(dir_.File("a"));
    fs_->SetRoot(dir_.File("b"));
    EXPECT_EQ(fs_->GetRoot(), dir_.File("b/"));
    EXPECT_EQ(fs_->GetFullPath("x"), dir_.File("b/x"));  // whether or not it exists under the root
    Write(dir_.File("a/x"), "in a");
    EXPECT_EQ(fs_->GetFullPath("x"), dir_.File("a/x"));
    EXPECT_EQ(fs_->GetFullPath(""), dir_.File("a/"));  // the search root itself exists
    EXPECT_EQ(fs_->GetFullPath("/etc/none"), "");      // refused once a root is applied
    EXPECT_EQ(CreatePlatformFileSystem()->GetFullPath("/etc/none"), "/etc/none");
    EXPECT_FALSE(fs_->IsAbsolutePath(""));

    fs_->SetRoot("/r/");
    EXPECT_EQ(fs_->GetRoot(), "/r//");
}

TEST_F(FileSystemTest, RelativePathsCannotClimbOutOfTheirRoot) {
    Write(dir_.File("secret"), "outside");
    Write(dir_.File("b/inside"), "inside");
    fs_->SetRoot(dir_.File("b"));
    for (const char* path : {"../secret", "x/../../secret", "./../secret", "..", "a/../../b"}) {
        EXPECT_EQ(fs_->GetFullPath(path), "") << path;
        EXPECT_EQ(fs_->ReadBuffer(path).size(), 0u) << path;
    }
    EXPECT_EQ(fs_->GetFullPath("x/../inside"), dir_.File("b/x/../inside"));
    EXPECT_EQ(fs_->GetFullPath("./inside"), dir_.File("b/./inside"));
    FileBuffer ok = fs_->ReadBuffer("inside");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ok.data()), ok.size()), "inside");
    // An absolute path leaves the root as surely as "..": refused, even when it names a file
    // inside the root.
    EXPECT_EQ(fs_->GetFullPath(dir_.File("secret")), "");
    EXPECT_EQ(fs_->ReadBuffer(dir_.File("secret")).size(), 0u);
    EXPECT_EQ(fs_->ReadBuffer(dir_.File("b/inside")).size(), 0u);
    EXPECT_EQ(fs_->OpenInputStream(dir_.File("b/inside"), std::ios::binary), nullptr);
    EXPECT_TRUE(fs_->ListFiles(dir_.path()).empty());
    // Without roots the caller's absolute path is used as given.
    EXPECT_EQ(CreatePlatformFileSystem()->ReadBuffer(dir_.File("secret")).size(), 7u);
}

std::string Text(const FileBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

TEST_F(FileSystemTest, SymbolicLinksCannotLeaveTheRoot) {
    ASSERT_NO_FATAL_FAILURE(MakeTreeWithLinks());
    fs_->SetRoot(dir_.File("b"));
    for (const char* path :
         {"link_out/secret.txt", "link_out/../outside/secret.txt", "abs_out/secret.txt",
          "inside/up_out", "chain", "link_out/missing", "link_in/../link_out/secret.txt"}) {
        EXPECT_EQ(fs_->GetFullPath(path), "") << path;
        EXPECT_EQ(fs_->ReadBuffer(path).size(), 0u) << path;
        FileBuffer untouched;
        EXPECT_FALSE(fs_->ReadFileInto(path, untouched)) << path;
        EXPECT_EQ(fs_->OpenInputStream(path, std::ios::binary), nullptr) << path;
    }
    EXPECT_TRUE(fs_->ListFiles("link_out").empty());
    EXPECT_TRUE(fs_->ListFiles("abs_out").empty());
    EXPECT_TRUE(fs_->ListFiles("link_in/..").size() > 0);  // the root itself
    // A loop ends the walk as the kernel's own limit would.
    EXPECT_EQ(fs_->ReadBuffer("loop/x").size(), 0u);
    EXPECT_TRUE(fs_->ListFiles("loop").empty());

    // Links that stay inside keep working, whatever way they take.
    for (const char* path : {"link_in/real.txt", "file_link", "inside/deeper/up_in",
                             "link_in/deeper/../real.txt", "link_in/../inside/real.txt"}) {
        EXPECT_EQ(fs_->GetFullPath(path), dir_.File("b/") + path) << path;
        EXPECT_EQ(Text(fs_->ReadBuffer(path)), "real") << path;
        auto stream = fs_->OpenInputStream(path, std::ios::binary);
        ASSERT_NE(stream, nullptr) << path;
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*stream), {}), "real") << path;
    }
    EXPECT_EQ(fs_->ListFiles("link_in"), (std::vector<std::string>{"deeper", "real.txt"}));
    // A missing file under a link that stays inside resolves to the root's path, as any other.
    EXPECT_EQ(fs_->GetFullPath("link_in/none"), dir_.File("b/link_in/none"));

    // An escaping entry under the search root does not count as found there: the root answers.
    ASSERT_EQ(symlink(dir_.File("outside/secret.txt").c_str(), dir_.File("a/real.txt").c_str()), 0);
    Write(dir_.File("b/real.txt"), "from b");
    fs_->SetSearchRoot(dir_.File("a"));
    EXPECT_EQ(fs_->GetFullPath("real.txt"), dir_.File("b/real.txt"));
    EXPECT_EQ(Text(fs_->ReadBuffer("real.txt")), "from b");
}

// Random paths over the same tree, checked against the kernel's own resolution: whatever is
// read lies inside the root and is what the kernel reads there; whatever the kernel reads
// without a leading-out name or a climb above the root is read too.
TEST_F(FileSystemTest, RandomPathsAgreeWithTheKernelInsideTheRoot) {
    ASSERT_NO_FATAL_FAILURE(MakeTreeWithLinks());
    const std::string root = dir_.File("b");
    char canonical[PATH_MAX];
    ASSERT_NE(realpath(root.c_str(), canonical), nullptr);
    const std::string inside = std::string(canonical) + "/";
    fs_->SetRoot(root);
    const std::vector<std::string> names = {
        "..",    ".",        "",        "inside", "deeper", "real.txt", "link_in",    "file_link",
        "up_in", "link_out", "abs_out", "up_out", "chain",  "loop",     "secret.txt", "outside"};
    std::mt19937 random(33);
    int read = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string path;
        bool leads_out = false;
        int depth = 0;
        bool climbs = false;
        const int count = 1 + static_cast<int>(random() % 6);
        for (int n = 0; n < count; ++n) {
            const std::string& name = names[random() % names.size()];
            path += (n ? "/" : "") + name;
            leads_out = leads_out || LeadsOut(name);
            if (name == "..") {
                climbs = climbs || --depth < 0;
            } else if (!name.empty() && name != ".") {
                ++depth;
            }
        }
        leads_out = leads_out || path.front() == '/';  // absolute
        const std::string ours = Text(fs_->ReadBuffer(path));
        const std::string kernels = ReadFile(root + "/" + path);
        if (!ours.empty()) {
            ++read;
            char resolved[PATH_MAX];
            ASSERT_NE(realpath((root + "/" + path).c_str(), resolved), nullptr) << path;
            EXPECT_EQ(std::string(resolved).rfind(inside, 0), 0u) << path << " -> " << resolved;
            EXPECT_EQ(ours, kernels) << path;
            EXPECT_EQ(fs_->GetFullPath(path), root + "/" + path) << path;
        } else if (!kernels.empty() && !leads_out && !climbs) {
            ADD_FAILURE() << path << " reads as \"" << kernels << "\" inside the root";
        }
    }
    EXPECT_GT(read, 0);
}

TEST_F(FileSystemTest, OnlyRegularFilesAreRead) {
    ASSERT_EQ(mkfifo(dir_.File("b/fifo").c_str(), 0644), 0);
    Write(dir_.File("b/plain"), "plain");
    std::shared_ptr<FileSystem> rooted = CreatePlatformFileSystem();
    rooted->SetRoot(dir_.File("b"));
    const std::string fifo = dir_.File("b/fifo");
    std::shared_ptr<FileSystem> fs = fs_;
    // Each of these blocked forever (the FIFO's open) or read without end (the device).
    const std::string failures = test::RunCasesInChild(
        {
            {"ReadBuffer of a FIFO", [&] { return fs->ReadBuffer(fifo).data() == nullptr; }},
            {"rooted ReadBuffer of a FIFO", [&] { return rooted->ReadBuffer("fifo").size() == 0; }},
            {"OpenInputStream of a FIFO",
             [&] { return rooted->OpenInputStream("fifo", std::ios::binary) == nullptr; }},
            {"ReadText of a FIFO", [&] { return fs->ReadText(fifo).empty(); }},
            {"ReadText of a device", [&] { return fs->ReadText("/dev/zero").empty(); }},
            {"reader of a device", [&] { return !fs->OpenFile("/dev/zero")->Open(std::ios::in); }},
            {"ReadBuffer of a device",
             [&] { return fs->ReadBuffer("/dev/zero").data() == nullptr; }},
            {"rooted ReadBuffer still reads files",
             [&] { return Text(rooted->ReadBuffer("plain")) == "plain"; }},
        },
        std::chrono::seconds(5));  // short: an endless device read grows without bound
    EXPECT_EQ(failures, "");
}

TEST_F(FileSystemTest, WhichOperationsResolve) {
    fs_->SetRoot(dir_.File("b"));
    Write(dir_.File("b/r.txt"), "resolved");
    // Resolved: buffers, streams, listings. Unresolved: text, readers, existence.
    EXPECT_EQ(fs_->ReadBuffer("r.txt").size(), 8u);
    FileBuffer into;
    EXPECT_TRUE(fs_->ReadFileInto("r.txt", into));
    EXPECT_NE(fs_->OpenInputStream("r.txt", std::ios::binary), nullptr);
    EXPECT_EQ(fs_->ListFiles(""), (std::vector<std::string>{"r.txt"}));
    EXPECT_EQ(fs_->ReadText("r.txt"), "");
    EXPECT_EQ(fs_->OpenFile("r.txt"), nullptr);
    EXPECT_FALSE(fs_->Exists("r.txt"));
    EXPECT_EQ(fs_->ReadText(dir_.File("b/r.txt")), "resolved");
}

TEST_F(FileSystemTest, ReadsRacingAnAtomicReplaceGetOneWholeContent) {
    fs_->SetRoot(dir_.File("b"));
    const std::string first(4096, 'a');
    const std::string second(6000, 'b');
    const std::string target = dir_.File("b/swapped");
    Write(target, first);
    std::atomic<bool> done{false};
    std::atomic<int> replaced{0};
    // Each round writes a new file beside the target and renames it over, as util::WriteFile
    // does (without its sync, to replace as often as possible).
    std::thread writer([&] {
        const std::string temporary = dir_.File("b/.swapped.tmp");
        for (int i = 1; !done.load(); ++i) {
            std::ofstream(temporary, std::ios::binary) << (i % 2 ? second : first);
            if (std::rename(temporary.c_str(), target.c_str()) == 0) ++replaced;
        }
    });
    // Enough reads to meet many replacements, however the two threads are scheduled.
    constexpr int kMinReads = 10000;
    constexpr int kMinReplacements = 1000;
    int reads = 0;
    int bad = 0;
    for (; reads < kMinReads || replaced.load() < kMinReplacements; ++reads) {
        const std::string text = Text(fs_->ReadBuffer("swapped"));
        if (text != first && text != second) ++bad;
    }
    done = true;
    writer.join();
    EXPECT_EQ(bad, 0) << "of " << reads << " reads over " << replaced.load() << " replacements";
}

TEST_F(FileSystemTest, BuffersAndReaders) {
    FileBuffer missing = fs_->ReadBuffer(dir_.File("missing"));
    EXPECT_EQ(missing.size(), 0u);
    EXPECT_EQ(missing.data(), nullptr);
    FileBuffer untouched;
    untouched.Allocate(3);
    EXPECT_FALSE(fs_->ReadFileInto(dir_.File("missing"), untouched));
    EXPECT_EQ(untouched.size(), 3u);
    EXPECT_FALSE(fs_->ReadFileInto(dir_.File("a"), untouched));  // a folder holds no bytes
    Write(dir_.File("empty"), "");
    EXPECT_EQ(fs_->ReadBuffer(dir_.File("empty")).size(), 0u);
    EXPECT_EQ(fs_->OpenInputStream(dir_.File("missing"), std::ios::binary), nullptr);

    Write(dir_.File("t.txt"), "text");
    auto reader = fs_->OpenFile(dir_.File("t.txt"));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetPath(), dir_.File("t.txt"));
    EXPECT_EQ(reader->ReadAll(), "");  // not open yet
    EXPECT_TRUE(reader->Open(std::ios::in));
    EXPECT_TRUE(reader->Open(std::ios::in));
    EXPECT_EQ(reader->ReadAll(), "text");
    EXPECT_EQ(fs_->OpenFile(dir_.File("missing")), nullptr);
}

TEST_F(FileSystemTest, WritesReportFailure) {
    EXPECT_TRUE(fs_->WriteText(dir_.File("w.txt"), std::string("kept\0dropped", 12), false));
    EXPECT_EQ(ReadFile(dir_.File("w.txt")), "kept");
    EXPECT_TRUE(fs_->WriteText(dir_.File("w.txt"), "+more", true));
    EXPECT_EQ(ReadFile(dir_.File("w.txt")), "kept+more");
    EXPECT_TRUE(fs_->WriteFile(dir_.File("w.bin"), "\0\1", 2, false));
    EXPECT_EQ(ReadFile(dir_.File("w.bin")), std::string("\0\1", 2));

    std::string block(1 << 16, 'x');
    EXPECT_FALSE(fs_->WriteFile("/dev/full", block.data(), block.size(), false));
    EXPECT_FALSE(fs_->WriteText("/dev/full", block, false));
    EXPECT_FALSE(fs_->WriteFile(dir_.File("none/w.bin"), "x", 1, false));
}

TEST_F(FileSystemTest, ListFilesKeepsFilesAndFoldersSorted) {
    Write(dir_.File("a/b"), "");
    Write(dir_.File("a/ab"), "");
    MakeDir(dir_.File("a/a"));
    symlink("b", (dir_.File("a/link")).c_str());
    EXPECT_EQ(fs_->ListFiles(dir_.File("a")), (std::vector<std::string>{"a", "ab", "b"}));
    EXPECT_TRUE(fs_->ListFiles(dir_.File("missing")).empty());
}

TEST_F(FileSystemTest, ExecutableDirIsThisTestsFolder) {
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    const std::string path = exe;
    EXPECT_EQ(fs_->GetExecutableDir(), path.substr(0, path.rfind('/')));
    EXPECT_TRUE(fs_->IsAvailable());
}

// Makes an enciphered resource the way a packaging tool would, with the openssl and gzip tools:
// 16 bytes of initialisation vector, then AES-128-CBC (PKCS#7 padding) of 8 skipped bytes followed
// by the gzip stream of the content.
std::string Encipher(const TempDir& dir, const std::string& name, const std::string& content) {
    const std::string key = FileSystem::ResourceKeyFor(name);
    const std::string iv = RandomBytes(16);
    testkit::WriteFileText(dir.File("content"), content);
    EXPECT_EQ(RunCommand("gzip -c -n " + ShellQuote(dir.File("content")) + " > " +
                         ShellQuote(dir.File("content.gz")))
                  .status,
              0);
    testkit::WriteFileText(dir.File("plain"),
                           RandomBytes(8) + testkit::ReadFileText(dir.File("content.gz")));
    EXPECT_EQ(RunCommand("openssl enc -aes-128-cbc -K " + BytesToHex(key.data(), 16) + " -iv " +
                         BytesToHex(iv.data(), 16) + " -in " + ShellQuote(dir.File("plain")) +
                         " -out " + ShellQuote(dir.File("cipher")))
                  .status,
              0);
    return iv + testkit::ReadFileText(dir.File("cipher"));
}

TEST_F(FileSystemTest, EncipheredResourcesReadBack) {
    TempDir work;
    std::string content;
    for (int i = 0; i < 3000; ++i) content += "uniform float u" + std::to_string(i) + ";\n";
    content += RandomBytes(777);

    // The key comes from the base name without extension: the same file under another folder or
    // extension reads with the same key.
    const std::string file = Encipher(work, "beauty.dat", content);
    Write(dir_.File("b/beauty.dat"), file);
    Write(dir_.File("a/beauty.bin"), file);
    fs_->SetRoot(dir_.File("b"));
    EXPECT_EQ(fs_->ReadEncipheredResource("beauty.dat"), content);
    EXPECT_EQ(CreatePlatformFileSystem()->ReadEncipheredResource(dir_.File("a/beauty.bin")),
              content);

    // Another name, or other key parts, give another key: the content does not come out.
    Write(dir_.File("b/other.dat"), file);
    EXPECT_EQ(fs_->ReadEncipheredResource("other.dat"), "");
    const auto saved = FileSystem::GetResourceKeyParts();
    FileSystem::SetResourceKeyParts({"0123456789", "abcde"});
    EXPECT_EQ(fs_->ReadEncipheredResource("beauty.dat"), "");
    FileSystem::SetResourceKeyParts(saved);
    EXPECT_EQ(fs_->ReadEncipheredResource("beauty.dat"), content);

    for (size_t size : {0, 16, 17, 1000}) {
        Write(dir_.File("b/junk.dat"), RandomBytes(size));
        EXPECT_EQ(fs_->ReadEncipheredResource("junk.dat"), "") << size;
    }
    EXPECT_EQ(fs_->ReadEncipheredResource("missing.dat"), "");
}

TEST(FileSystemKey, KeyIsPrefixNameSuffixPaddedTo16Bytes) {
    const auto saved = FileSystem::GetResourceKeyParts();
    FileSystem::SetResourceKeyParts({"PPPPPPPPPP", "SSSSS"});
    EXPECT_EQ(FileSystem::ResourceKeyFor("/x/y/ab.cd.png"), "PPPPPPPPPPab.cdS");
    EXPECT_EQ(FileSystem::ResourceKeyFor("longername.txt"), "PPPPPPPPPPlonger");
    FileSystem::SetResourceKeyParts({"P", ""});
    EXPECT_EQ(FileSystem::ResourceKeyFor("n"), std::string("Pn") + std::string(14, '\0'));
    FileSystem::SetResourceKeyParts(saved);
}

}  // namespace
}  // namespace avbase::util
