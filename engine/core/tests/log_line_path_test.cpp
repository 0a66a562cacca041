#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogSinkRegistry.h"
#include "engine/core/log/LogSwitches.h"
#include "engine/core/log/LogTimeText.h"
#include "engine/core/log/UmbLog.h"

namespace umb_logger {
namespace {

TEST(LogTimeTextTest, CachedTextMatchesTheLocalTimeFormatterAcrossBoundaries) {
    // A zone with daylight saving time, so that the dates below have different offsets.
    const char* old_tz = std::getenv("TZ");
    const std::string saved_tz = old_tz ? old_tz : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    const int64_t base = 1700000000LL * 1000000 + 123456;  // some second, 123.456 ms into it
    const int64_t times[] = {
        base,
        base + 1,                        // same millisecond
        base + 1000,                     // next millisecond
        base + 876543,                   // last microsecond of the second
        base + 876544,                   // next second
        base + 60 * 1000000,             // a minute later
        base,                            // back again: no stale text
        base - 86400LL * 1000000 * 200,  // another season (daylight saving)
        0,
        -1,  // before 1970: the millisecond is floored
        -1001,
    };
    auto check_all = [&] {
        for (const int64_t t : times) {
            char text[kLogTimeTextCapacity];
            const size_t n = FormatLogTime(t, text);
            EXPECT_EQ(std::string(text, n), avbase::util::FormatLocalTimeAt(t, true, false, true))
                << "at " << t;
        }
    };
    check_all();
    std::thread other(check_all);  // each thread keeps its own cache
    other.join();
    if (old_tz) {
        ::setenv("TZ", saved_tz.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// A file sink that logs a line of its own (once) while it is handed a line, as a sink's report
// may, and keeps what it was handed.
class NestingSink : public LogSink {
  public:
    NestingSink() : LogSink(kModuleFramework, true, kLevelVerbose) {}
    std::vector<std::string> joined;

  protected:
    void Write(const LogMessage& line) override {
        std::string scratch;
        joined.emplace_back(line.Joined(scratch));
        if (!nested_) {
            nested_ = true;
            UmbLog(kLevelError, kModuleFramework, "inner.cc", 2, "in", "nested %d", 2);
        }
    }

  private:
    bool nested_ = false;
};

class SinkBackend : public LogBackend {
  public:
    ConsoleSettings ConsoleSettingsFor(uint32_t) override { return {false, kLevelInfo}; }
    void EnsureBusinessSession(uint32_t) override {}
    std::shared_ptr<LogSink> CreateFileSink(uint32_t) override {
        ++sinks_made;
        sink = std::make_shared<NestingSink>();
        return sink;
    }
    void ReleaseFileSink(std::shared_ptr<LogSink>) override {}
    void AppendToRing(const LogMessage& line) override { lines.push_back(line); }

    int sinks_made = 0;
    std::shared_ptr<NestingSink> sink;
    std::vector<LogMessage> lines;
};

class LogLinePathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetLogSwitchesForTesting();
        LogSinkRegistry::Instance().ResetForTesting();
        backend_ = std::make_shared<SinkBackend>();
        LogSinkRegistry::Instance().SetBackend(backend_);
        SetShowUptime(kModuleFramework, false);
        SetShowPidTid(kModuleFramework, false);
    }
    void TearDown() override {
        LogSinkRegistry::Instance().ResetForTesting();
        ResetLogSwitchesForTesting();
    }
    std::shared_ptr<SinkBackend> backend_;
};

TEST_F(LogLinePathTest, LineLoggedFromInsideASinkLeavesTheOuterLineWhole) {
    UmbLog(kLevelError, kModuleFramework, "outer.cc", 1, "out", "outer %s", "text");
    // The nested line finishes first; the outer one then reaches the ring unchanged.
    ASSERT_EQ(backend_->lines.size(), 2u);
    EXPECT_EQ(backend_->lines[0].body, "[E](inner.cc:2):[in]nested 2");
    EXPECT_EQ(backend_->lines[1].body, "[E](outer.cc:1):[out]outer text");
    ASSERT_EQ(backend_->sink->joined.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const LogMessage& line = backend_->lines[1 - i];
        EXPECT_EQ(backend_->sink->joined[i], "[" + line.local_time + "]" + line.body);
        // A kept copy holds the fields only; its joined text is rebuilt from them.
        EXPECT_TRUE(line.joined.view().empty());
    }
}

TEST_F(LogLinePathTest, ThreadThatLoggedBeforeUsesTheSinkThatReplacedADroppedOne) {
    UmbLog(kLevelInfo, kModuleFramework, "a.cc", 1, "t", "first");
    const std::shared_ptr<NestingSink> first = backend_->sink;
    LogSinkRegistry::Instance().DropFileSink(kModuleFramework);
    UmbLog(kLevelInfo, kModuleFramework, "a.cc", 2, "t", "second");
    EXPECT_EQ(backend_->sinks_made, 2);
    ASSERT_NE(backend_->sink, first);
    // Each sink took its first line and the line it logged itself.
    ASSERT_EQ(backend_->sink->joined.size(), 2u);
    EXPECT_NE(backend_->sink->joined[0].find("second"), std::string::npos);
    EXPECT_EQ(first->joined.size(), 2u);
}

}  // namespace
}  // namespace umb_logger
