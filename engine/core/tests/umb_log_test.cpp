/*
 * Follows a log call from its arguments to the finished line: module and level switches filter it,
 * a header is put before the message, and the result reaches the backend. The fixture installs a
 * recording backend in LogSinkRegistry, and the tests read the lines and session starts it
 * collected. Switches and registry outlive a single test, so both are reset before and after each
 * one. Where a body is compared with fixed text, uptime and process and thread numbers are
 * switched off first, since they differ from run to run.
 */
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/core/log/LogSinkRegistry.h"
#include "engine/core/log/LogSwitches.h"
#include "engine/core/log/UmbLog.h"

namespace umb_logger {
namespace {

// Records what UmbLog hands to the backend: every finished line and every session start.
class RecordingBackend : public LogBackend {
  public:
    ConsoleSettings ConsoleSettingsFor(uint32_t) override { return {console_on, kLevelInfo}; }
    // Keeps repeats, so the list shows each request in order and not just the set of modules.
    void EnsureBusinessSession(uint32_t module) override { sessions.push_back(module); }
    // With no file sink, nothing is written to disk and the tests see lines through AppendToRing
    // alone.
    std::shared_ptr<LogSink> CreateFileSink(uint32_t) override { return nullptr; }
    void ReleaseFileSink(std::shared_ptr<LogSink>) override {}
    // The vectors have no lock, so tests using this backend must log from one thread.
    void AppendToRing(const LogMessage& line) override { lines.push_back(line); }

    // Off by default; a test that wants output on stderr sets it before it logs.
    bool console_on = false;
    std::vector<LogMessage> lines;
    std::vector<uint32_t> sessions;
};

class UmbLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clears what earlier tests may have set. The backend has to go in after the registry
        // reset, not before it.
        ResetLogSwitchesForTesting();
        LogSinkRegistry::Instance().ResetForTesting();
        backend_ = std::make_shared<RecordingBackend>();
        LogSinkRegistry::Instance().SetBackend(backend_);
    }
    void TearDown() override {
        LogSinkRegistry::Instance().ResetForTesting();
        ResetLogSwitchesForTesting();
    }
    std::shared_ptr<RecordingBackend> backend_;
};

TEST_F(UmbLogTest, NothingIsWrittenBeforeTheLoggerIsConfigured) {
    // Uses the error level for every module, so a minimum level is not what holds the lines back:
    // no setter has run since the reset.
    for (uint32_t m = 0; m < kModuleCount; ++m) UmbLog(kLevelError, m, "f.cc", 1, "t", "x");
    EXPECT_TRUE(backend_->lines.empty());
    EXPECT_TRUE(backend_->sessions.empty());
}

TEST_F(UmbLogTest, FirstSetterTurnsEveryModuleOnAtInfoWithFullHeader) {
    // The setter names one module only, yet module 7 logs below as well; just the minimum level
    // stays specific to the module named.
    SetModuleMinLevel(kModuleFramework, kLevelDebug);
    UmbLog(kLevelInfo, 7, "src/editor/native_editor.cc", 120, "native_editor", "value=%d", 42);
    UmbLog(kLevelDebug, 7, "x.cc", 1, "t", "filtered");  // module 7 keeps level 3
    UmbLog(kLevelDebug, kModuleFramework, "x.cc", 1, "t", "debug passes");
    ASSERT_EQ(backend_->lines.size(), 2u);
    const LogMessage& line = backend_->lines[0];
    EXPECT_EQ(line.module, 7u);
    // The pattern expects uptime, the process and thread pair, the level letter, the file's base
    // name with its line, the tag and then the message. The directories "src/editor/" must be
    // gone.
    EXPECT_TRUE(std::regex_match(
        line.body,
        std::regex(
            R"(\[\d{3,}:\d{3}\]\[\d+:\d+\]\[I\]\(native_editor\.cc:120\):\[native_editor\]value=42)")))
        << line.body;
    EXPECT_TRUE(
        std::regex_match(line.local_time, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")));
    // The filtered debug line for module 7 adds no entry.
    EXPECT_EQ(backend_->sessions, (std::vector<uint32_t>{7, kModuleFramework}));
}

TEST_F(UmbLogTest, HeaderVariants) {
    // Besides shortening the header, this is the first setter after the reset, and so also what
    // turns logging on.
    SetShowUptime(0, false);
    SetShowPidTid(0, false);
    struct Case {
        const char* file;
        const char* tag;
        const char* body;
    };
    // "a/b\c/x" shrinks to "x", the part after the last separator. A null file drops the whole
    // "(file:line):" part although a line number is passed, and an empty or null tag drops its
    // brackets.
    const Case cases[] = {
        {"a/b\\c/x", "tag", "[I](x:12):[tag]m"},
        {nullptr, "tag", "[I][tag]m"},
        {"dir/y.cc", "", "[I](y.cc:12):m"},
        {"z.cc", nullptr, "[I](z.cc:12):m"},
    };
    for (const Case& c : cases) {
        backend_->lines.clear();
        UmbLog(kLevelInfo, 0, c.file, 12, c.tag, "m");
        ASSERT_EQ(backend_->lines.size(), 1u);
        EXPECT_EQ(backend_->lines[0].body, c.body);
    }
}

TEST_F(UmbLogTest, CallSiteFormsFillInModuleLevelFileAndLine) {
    SetShowUptime(kModuleFramework, false);
    SetShowPidTid(kModuleFramework, false);
    // Without this the UMB_LOGD call would be filtered, because modules start at the info level.
    SetModuleMinLevel(kModuleFramework, kLevelDebug);
    // Header switches belong to a module, so the module of the last call needs its own.
    SetShowUptime(kModuleCommon, false);
    SetShowPidTid(kModuleCommon, false);
    // Each form on one line, so that the recorded line is that of the call.
    const int first = __LINE__ + 1;
    UMB_LOGD("d", "n=%d", 1);
    UMB_LOGI("i", "n=%d", 2);
    UMB_LOGW("w", "n=%d", 3);
    UMB_LOGE("e", "n=%d", 4);
    UMB_LOG_AS(kLevelError, kModuleFramework, "frame_buffer", "check", "CHECK(%s)", "ret");
    UMB_LOG(kLevelWarning, kModuleCommon, "c", "common %s", "line");
    struct Expected {
        int32_t level;
        uint32_t module;
        const char* body;  // with "@" where the line number goes
    };
    // Listed in the order of the calls above. UMB_LOG_AS shows the name it is given in place of
    // the file, but still the line of the call.
    const Expected expected[] = {
        {kLevelDebug, kModuleFramework, "[D](umb_log_test.cpp:@):[d]n=1"},
        {kLevelInfo, kModuleFramework, "[I](umb_log_test.cpp:@):[i]n=2"},
        {kLevelWarning, kModuleFramework, "[W](umb_log_test.cpp:@):[w]n=3"},
        {kLevelError, kModuleFramework, "[E](umb_log_test.cpp:@):[e]n=4"},
        {kLevelError, kModuleFramework, "[E](frame_buffer:@):[check]CHECK(ret)"},
        {kLevelWarning, kModuleCommon, "[W](umb_log_test.cpp:@):[c]common line"},
    };
    ASSERT_EQ(backend_->lines.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        std::string body = expected[i].body;
        // Entry i belongs to line first + i; UMB_LOGE, at i = 3, is expected on first + 3. A blank
        // line or comment between `first` and the calls, or among them, would break this count.
        body.replace(body.find('@'), 1, std::to_string(first + int(i)));
        EXPECT_EQ(backend_->lines[i].level, expected[i].level) << i;
        EXPECT_EQ(backend_->lines[i].module, expected[i].module) << i;
        EXPECT_EQ(backend_->lines[i].body, body);
    }
}

TEST_F(UmbLogTest, LongMessagesAreCutTo2047Characters) {
    SetShowUptime(0, false);
    SetShowPidTid(0, false);
    const std::string big(5000, 'q');
    // A null file and an empty tag leave "[W]" as the whole header.
    UmbLog(kLevelWarning, 0, nullptr, 0, "", "%s", big.c_str());
    ASSERT_EQ(backend_->lines.size(), 1u);
    // The limit covers the message without its header: 3 + 2047 = 2050 characters in all.
    EXPECT_EQ(backend_->lines[0].body, "[W]" + std::string(2047, 'q'));
}

// LogText gives the line UmbLog gives for "%s" of the joined pieces: never a format, cut to
// 2047 characters, ended at the first zero byte; a file or tag without data is left out.
TEST_F(UmbLogTest, TextPiecesMakeTheLineOfTheirJoinedText) {
    SetShowUptime(0, false);
    SetShowPidTid(0, false);
    // Uses the same level, file, line and tag as the UmbLog call in the loop, so any difference
    // between the two lines comes from the text.
    const auto log = [](std::initializer_list<std::string_view> pieces) {
        LogText(kLevelWarning, 0, "d/f.cc", 7, "t", pieces);
    };
    const std::string big(3000, 'q');
    // The explicit length 5 keeps the zero byte and the "cd" after it; without it the string would
    // end at "ab".
    const std::string zero("ab\0cd", 5);
    struct Case {
        std::function<void()> write;
        std::string joined;
    };
    const Case cases[] = {
        {[&] {
             // The percent signs must come out unchanged, which shows that pieces are not read as
             // a format.
             log({" [", "run", "] ", "100% %s %n done"});
         },
         " [run] 100% %s %n done"},
        {[&] { log({}); }, ""},
        {[&] {
             // An empty piece and a view without data add nothing and do not end the line.
             log({"", "x", std::string_view()});
         },
         "x"},
        {[&] {
             // 5 + 3000 + 4 = 3009 characters, cut to 2047: "head " and 2042 times "q". The tail
             // is lost.
             log({"head ", big, "tail"});
         },
         ("head " + big).substr(0, 2047)},
        {[&] {
             // The zero byte ends the whole line, not just its piece, so "never" does not appear
             // either.
             log({"12", zero, "never"});
         },
         "12ab"},
    };
    for (const Case& c : cases) {
        backend_->lines.clear();
        c.write();
        // Writes the reference line. The checks below compare the first line with fixed text and
        // then both lines with each other, so an error shared by both paths is found too.
        UmbLog(kLevelWarning, 0, "d/f.cc", 7, "t", "%s", c.joined.c_str());
        ASSERT_EQ(backend_->lines.size(), 2u);
        EXPECT_EQ(backend_->lines[0].body, "[W](f.cc:7):[t]" + c.joined);
        EXPECT_EQ(backend_->lines[0].body, backend_->lines[1].body);
        EXPECT_EQ(backend_->lines[0].tag, "t");
    }
    backend_->lines.clear();
    // A view without data has to act like the null pointers passed to UmbLog in the next call.
    LogText(kLevelWarning, 0, std::string_view(), 7, std::string_view(), {"m"});
    UmbLog(kLevelWarning, 0, nullptr, 7, nullptr, "m");
    ASSERT_EQ(backend_->lines.size(), 2u);
    EXPECT_EQ(backend_->lines[0].body, "[W]m");
    EXPECT_EQ(backend_->lines[1].body, "[W]m");
}

// A thread keeps the header of its last place for the next line: one whose file text, tag,
// level, line or switches differ (also at the same address, or the same file at another one)
// gets its own header, as the uncached BuildHeader writes it.
TEST_F(UmbLogTest, HeaderOfEachLineMatchesItsPlaceWhenTheThreadsLastPlaceDiffers) {
    SetShowUptime(0, false);
    SetShowPidTid(0, false);
    // A writable array, so that a cache comparing only pointers would wrongly reuse the old
    // header.
    char file[] = "src/one.cc";  // rewritten in place below: same address, other text
    char tag[] = "t1";
    const std::string long_path = std::string(300, 'd') + "/long.cc";  // too long to keep
    const std::string file_copy = "elsewhere/one.cc";
    struct Step {
        std::function<void()> change;
        int32_t level;
        uint32_t line;
        const char* file;
        const char* tag;
    };
    // The steps build on each other: rewritten text and changed switches stay in force for later
    // steps, so their order matters. Each memcpy copies the ending zero too and fits because old
    // and new text are equally long.
    const Step steps[] = {
        {[] {}, kLevelInfo, 10, file, tag},
        {[] {}, kLevelInfo, 10, file, tag},  // the same place again
        {[&] { std::memcpy(file, "src/two.cc", sizeof(file)); }, kLevelInfo, 10, file, tag},
        {[&] { std::memcpy(tag, "t2", sizeof(tag)); }, kLevelInfo, 10, file, tag},
        {[] {}, kLevelInfo, 11, file, tag},
        {[] {}, kLevelWarning, 11, file, tag},
        {[] { SetShowPidTid(0, true); }, kLevelWarning, 11, file, tag},
        {[] {}, kLevelWarning, 11, file_copy.c_str(), tag},
        {[] {}, kLevelWarning, 11, nullptr, tag},
        {[] {}, kLevelWarning, 11, "", tag},
        {[] {}, kLevelWarning, 11, "", ""},
        {[] {}, kLevelWarning, 11, long_path.c_str(), tag},
        {[] { SetShowPidTid(0, false); }, kLevelWarning, 11, long_path.c_str(), tag},
        {[] {}, kLevelWarning, 11, file, tag},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        // Must come before both the log call and BuildHeader, so that the two see the same text
        // and switches.
        step.change();
        backend_->lines.clear();
        UmbLog(step.level, 0, step.file, step.line, step.tag, "m");
        ASSERT_EQ(backend_->lines.size(), 1u) << i;
        EXPECT_EQ(backend_->lines[0].body,
                  BuildHeader(step.level, 0, step.file, step.line, step.tag) + "m")
            << "step " << i;
    }
    // By the last step `file` holds "src/two.cc", `tag` holds "t2" and the numbers are off again.
    // The fixed text also guards against an error that BuildHeader and the cached header might
    // share.
    EXPECT_EQ(backend_->lines[0].body, "[W](two.cc:11):[t2]m");
}

TEST_F(UmbLogTest, BadCallsWriteNothingAndDoNotCrash) {
    // Turns logging on, so that the bad arguments, and not a disabled module, are the reason
    // nothing is written.
    SetModuleEnabled(0, true);
    UmbLog(kLevelError, 0, "f", 1, "t", nullptr);
    UmbLog(7, 0, "f", 1, "t", "level out of range");
    UmbLog(-1, 0, "f", 1, "t", "negative level");
    // 8 is the first number past the modules, as module 7 is valid in the tests above.
    UmbLog(kLevelError, 8, "f", 1, "t", "module out of range");
    UmbLog(kLevelError, 0xFFFFFFFFu, "f", 1, "t", "module out of range");
    SetModuleMinLevel(99, 0);  // ignored
    EXPECT_TRUE(backend_->lines.empty());
    EXPECT_FALSE(IsModuleEnabled(99));
    // The name tables answer out-of-range numbers without reading past their ends.
    for (int32_t level : {-1, 7, INT32_MIN, INT32_MAX}) EXPECT_STREQ(LevelText(level), "?");
    for (uint32_t module : {8u, 0xFFFFFFFFu}) EXPECT_STREQ(ModuleName(module), "unknown");
    EXPECT_STREQ(LevelText(kLevelSensitive), "SENSITIVE");
    EXPECT_STREQ(ModuleName(kModuleCommon), "common");
}

TEST_F(UmbLogTest, BelowMinimumLevelStartsNoSession) {
    // Also turns the module on, so the info line is dropped for its level alone.
    SetModuleMinLevel(2, kLevelWarning);
    UmbLog(kLevelInfo, 2, "f", 1, "t", "quiet");
    EXPECT_TRUE(backend_->lines.empty());
    EXPECT_TRUE(backend_->sessions.empty());
    // An error would pass the minimum level set above, so now it is the module switch that stops
    // the line.
    SetModuleEnabled(2, false);
    UmbLog(kLevelError, 2, "f", 1, "t", "off");
    EXPECT_TRUE(backend_->lines.empty());
}

TEST_F(UmbLogTest, ConsoleLinesCarryTheLocalTimeInFront) {
    backend_->console_on = true;
    SetShowUptime(1, false);
    SetShowPidTid(1, false);
    ::testing::internal::CaptureStderr();
    UmbLog(kLevelError, 1, "p/q.cc", 7, "tg", "hello %s", "world");
    // Ends the capture as well, so it has to follow the log call and come before any failure text
    // is printed.
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The local time stands in its own brackets before the usual body, and a newline ends the
    // line.
    EXPECT_TRUE(std::regex_match(
        err,
        std::regex(
            R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[E\]\(q\.cc:7\):\[tg\]hello world\n)")))
        << err;
}

}  // namespace
}  // namespace umb_logger
