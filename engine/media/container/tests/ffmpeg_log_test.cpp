// FFmpeg's own lines reach the central log, whole, at their level, and nothing reaches stderr.
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/FFmpegLog.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

// Keeps the lines tagged exactly "FFmpeg", in the order the capture gives them, so lines that
// other code logs meanwhile cannot shift the counts and indexes the tests rely on.
std::vector<umb_logger::LogLine> FFmpegLines(const testkit::UmbLogCapture& capture) {
    std::vector<umb_logger::LogLine> out;
    for (const auto& line : capture.Lines())
        if (line.tag == "FFmpeg") out.push_back(line);
    return out;
}

TEST(FFmpegLogTest, LinesGoToTheLogWholeAndAtTheirLevel) {
    RouteFFmpegLog();
    RouteFFmpegLog();  // a second call changes nothing
    // The level is global to libavutil. It is put back before the first ASSERT, which could leave
    // the test early and carry the changed level into later tests.
    const int saved = av_log_get_level();
    av_log_set_level(AV_LOG_INFO);
    testkit::UmbLogCapture capture;
    testing::internal::CaptureStderr();
    // With no newline yet, this piece must be held until the next call completes it: four messages
    // pass the level, but three lines come out.
    av_log(nullptr, AV_LOG_ERROR, "first half, ");
    av_log(nullptr, AV_LOG_ERROR, "second half %d\n", 42);
    av_log(nullptr, AV_LOG_WARNING, "a warning\n");
    av_log(nullptr, AV_LOG_INFO, "some info\n");
    // av_log hands a message to the installed callback whatever the level, so dropping this one is
    // the callback's work.
    av_log(nullptr, AV_LOG_DEBUG, "below FFmpeg's level\n");
    const std::string err = testing::internal::GetCapturedStderr();
    av_log_set_level(saved);

    const auto lines = FFmpegLines(capture);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, umb_logger::kLevelError);
    EXPECT_NE(lines[0].body.find("first half, second half 42"), std::string::npos);
    EXPECT_EQ(lines[0].body.find('\n'), std::string::npos);
    EXPECT_EQ(lines[1].level, umb_logger::kLevelWarning);
    EXPECT_NE(lines[1].body.find("a warning"), std::string::npos);
    // FFmpeg's info arrives one step lower, as debug in the central log.
    EXPECT_EQ(lines[2].level, umb_logger::kLevelDebug);
    EXPECT_EQ(err, "");
}

TEST(FFmpegLogTest, ACorruptInputIsToldInTheLogNotOnStderr) {
    testkit::TempDir dir;
    const std::string path = dir.File("corrupt.mp4");
    // The length 12 is needed because the leading zero bytes would end a plain C string at once.
    // The literal is split because "f" is a hex digit and would be read as part of the \x18
    // escape.
    const std::string bytes = std::string(
                                  "\0\0\0\x18"
                                  "ftypisom",
                                  12) +
                              std::string(4000, '\x5a');
    ASSERT_TRUE(testkit::WriteFileText(path, bytes));
    testkit::UmbLogCapture capture;
    testing::internal::CaptureStderr();
    FFmpegDemuxer demuxer;
    EXPECT_NE(demuxer.Init(path), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(FFmpegLines(capture).empty());
}

}  // namespace
}  // namespace zerivo::nerbo
