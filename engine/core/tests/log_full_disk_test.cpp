#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "engine/core/log/UmbLog.h"
#include "engine/core/tests/log_test_util.h"

namespace umb_logger {
namespace {

// A data root whose disk can be made full: a small tmpfs when this process may mount one (root),
// otherwise a limit on the size of any file the process writes (RLIMIT_FSIZE, with SIGXFSZ
// ignored), which makes every new log file fail the same way.
class FillableDisk {
  public:
    explicit FillableDisk(const std::string& dir) : dir_(dir + "/disk") {
        avbase::util::MakeDirs(dir_);
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=2m") == 0;
    }
    ~FillableDisk() {
        Empty();
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    const std::string& dir() const { return dir_; }
    bool mounted() const { return mounted_; }

    void Fill() {
        if (mounted_) {
            const std::string filler = dir_ + "/filler";
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            static const char block[4096] = {};
            while (::write(fd, block, sizeof(block)) > 0) {
            }
            ::close(fd);
        } else {
            old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit_), 0);
            rlimit limit = old_limit_;
            limit.rlim_cur = 100000;  // below the size of one log file
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            limited_ = true;
        }
    }
    void Empty() {
        if (mounted_) {
            avbase::util::RemoveFile(dir_ + "/filler");
        } else if (limited_) {
            ::setrlimit(RLIMIT_FSIZE, &old_limit_);
            std::signal(SIGXFSZ, old_handler_);
            limited_ = false;
        }
    }

  private:
    std::string dir_;
    bool mounted_ = false;
    bool limited_ = false;
    rlimit old_limit_{};
    void (*old_handler_)(int) = SIG_DFL;
};

TEST(LogFullDiskTest, FullDiskStopsWritingButKeepsEveryEarlierLine) {
    testkit::TempDir root;
    ASSERT_FALSE(root.path().empty());
    FillableDisk disk(root.path());
    std::printf("full disk simulated by %s\n", disk.mounted() ? "a 2 MiB tmpfs" : "RLIMIT_FSIZE");
    test::StartLogManagerAt(disk.dir());
    LogManager& manager = LogManager::GetInstance();
    manager.GetController(kModuleFramework)->GetConfig().SetConsoleEnabled(false);
    testkit::StatRecorder stats;

    const std::string pad(180, 'd');
    int sent = 0;
    for (; sent < 1500; ++sent) {  // ~330 KB: two files, the second one open
        UmbLog(kLevelInfo, kModuleFramework, "disk.cc", 1, "t", "n=%d %s", sent, pad.c_str());
    }
    ASSERT_TRUE(WaitForPersistExecutor(60000));
    auto sink = std::dynamic_pointer_cast<PersistentLogMessageObserver>(
        LogSinkRegistry::Instance().GetFileSink(kModuleFramework, false));
    ASSERT_NE(sink, nullptr);
    const std::string folder = sink->sessionFolder();
    ASSERT_FALSE(folder.empty());

    disk.Fill();
    for (; sent < 6000; ++sent) {  // needs several more files: none can be made
        UmbLog(kLevelInfo, kModuleFramework, "disk.cc", 1, "t", "n=%d %s", sent, pad.c_str());
    }
    ASSERT_TRUE(WaitForPersistExecutor(60000));
    EXPECT_TRUE(sink->quotaExceeded()) << "ten failed opens give up";
    EXPECT_FALSE(sink->stopped());
    UmbLog(kLevelError, kModuleFramework, "disk.cc", 2, "t", "still no crash");
    sink.reset();
    test::EndAllSessions();
    disk.Empty();

    const auto failures = stats.Events(20006);
    ASSERT_EQ(failures.size(), 10u);
    for (const auto& e : failures) {
        EXPECT_EQ(e.fields.at("dlost"), "0");
        EXPECT_TRUE(e.aggregated);
    }
    // What was stored is an unbroken prefix of what was sent, holding at least every line sent
    // before the disk filled up; no partly written file is left behind.
    const auto lines = test::StoredLines(folder);
    ASSERT_GE(lines.size(), 1500u);
    EXPECT_LT(lines.size(), 6000u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t at = lines[i].find("[t]n=");
        ASSERT_NE(at, std::string::npos) << lines[i];
        ASSERT_EQ(std::stoul(lines[i].substr(at + 5)), i)
            << "line " << i << " lost or out of order";
    }
    for (const auto& file : test::LogFiles(folder)) {
        EXPECT_EQ(avbase::util::GetFileSize(file), PersistentLogMessageObserver::kFileSize) << file;
    }

    manager.GetController(kModuleFramework)->GetConfig().SetConsoleEnabled(true);
    test::StopLogManager();
}

}  // namespace
}  // namespace umb_logger
