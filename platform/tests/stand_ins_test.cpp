/*
 * Checks the small Linux services for thread names, application values, data folders and device
 * facts, where possible against a second source such as /proc, uname or sysconf. Application
 * values, the data root and environment variables are shared by the process, so the tests set
 * their own starting point and clear up behind them.
 */
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/AppInfo.h"
#include "platform/DataRoot.h"
#include "platform/DeviceInfo.h"
#include "platform/ThreadName.h"
#include "testing/TestKit.h"

namespace platform {
namespace {

// The kernel's name of the calling thread, read from /proc.
std::string CommOfThisThread() {
    // The kernel's thread number is needed here, which differs from the process number on every
    // thread but the main one.
    return testkit::KernelThreadName(static_cast<pid_t>(syscall(SYS_gettid)));
}

TEST(ThreadName, KernelKeepsFifteenBytesAndFullNameStaysReadable) {
    // Runs on a thread of its own so that the test runner's thread keeps its name.
    std::thread([] {
        SetCurrentThreadName("task_base_dispatcher");
        EXPECT_EQ(CurrentThreadName(), "task_base_dispatcher");
        // The name has 20 bytes and the kernel keeps 15 plus a terminating zero, so "tcher" is
        // lost there while CurrentThreadName still gives it all.
        EXPECT_EQ(KernelThreadName(), "task_base_dispa");
        EXPECT_EQ(CommOfThisThread(), "task_base_dispa");
    }).join();
    std::thread([] {
        SetCurrentThreadName("BaseATsk-DEF1");
        EXPECT_EQ(CommOfThisThread(), "BaseATsk-DEF1");
    }).join();
}

TEST(ThreadName, TruncationNeverSplitsAUtf8Character) {
    // 14 ASCII bytes then a two-byte character: 16 bytes, cut before the character.
    EXPECT_EQ(TruncateForKernel("abcdefghijklmn\xC3\xA9"), "abcdefghijklmn");
    EXPECT_EQ(TruncateForKernel("short"), "short");
    // Exactly at the limit nothing is cut.
    EXPECT_EQ(TruncateForKernel("exactly15bytes!"), "exactly15bytes!");
}

TEST(AppInfo, SetGetReplaceAndClear) {
    AppInfo::Clear();
    EXPECT_FALSE(AppInfo::Get(kAppIdentifierKey));
    AppInfo::Set(kAppIdentifierKey, "org.example.app");
    AppInfo::Set(kAppIdentifierKey, "org.example.other");
    EXPECT_EQ(AppInfo::Get(kAppIdentifierKey).value_or(""), "org.example.other");
    // Assign replaces the whole set, so the identifier stored before is gone too.
    AppInfo::Assign({{"a", "1"}});
    EXPECT_FALSE(AppInfo::Get(kAppIdentifierKey));
    EXPECT_EQ(AppInfo::Get("a").value_or(""), "1");
    AppInfo::Clear();
}

TEST(DataRoot, ExplicitRootHoldsDocumentsAndCaches) {
    testkit::TempDir temp("zanfo_root");
    ASSERT_FALSE(temp.path().empty());
    const std::filesystem::path dir = temp.File("root");  // made by EnsureDataFolders
    // The added slash must not show up doubled in the folders built from the root.
    SetDataRoot(dir.string() + "/");
    EXPECT_EQ(DocumentsDir(), dir.string() + "/Documents");
    EXPECT_EQ(CachesDir(), dir.string() + "/Caches");
    ASSERT_TRUE(EnsureDataFolders());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Documents"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Caches"));
    SetDataRoot("");
}

TEST(DataRoot, DefaultFollowsXdgFolders) {
    SetDataRoot("");
    // The variable is removed so that only the XDG folders can decide the result.
    unsetenv("ZANFO_DATA_ROOT");
    setenv("XDG_DATA_HOME", "/x/data", 1);
    setenv("XDG_CACHE_HOME", "/x/cache", 1);
    EXPECT_EQ(DocumentsDir(), "/x/data/zanfo/Documents");
    EXPECT_EQ(CachesDir(), "/x/cache/zanfo/Caches");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
}

TEST(DeviceInfo, AgreesWithUnameAndProc) {
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(MachineName(), u.machine);
    auto v = KernelVersion();
    ASSERT_TRUE(v);
    // Compares the text before the first dot, so a release such as "6.1.0" must give major 6.
    EXPECT_EQ(std::to_string(v->major),
              std::string(u.release).substr(0, std::string(u.release).find('.')));
    // This counts configured processors, including any that are offline.
    EXPECT_EQ(CpuCoreCount(), static_cast<int>(sysconf(_SC_NPROCESSORS_CONF)));
    EXPECT_GT(PhysicalMemoryKb(), 0u);
    auto rss = ProcessResidentKb();
    ASSERT_TRUE(rss);
    EXPECT_GT(*rss, 0u);
    EXPECT_FALSE(ProcessName().empty());
    // Ties the test to the name of its executable or folder: without "zanfo_platform" in the path
    // it fails.
    EXPECT_NE(ExecutablePath().find("zanfo_platform"), std::string::npos);
    EXPECT_FALSE(DeviceModel().empty());
    EXPECT_GT(FreeDiskBytes("/"), 0);
    // A failed query gives -1, which keeps it apart from a full disk with 0 bytes free.
    EXPECT_EQ(FreeDiskBytes("/no/such/folder"), -1);
}

}  // namespace
}  // namespace platform
