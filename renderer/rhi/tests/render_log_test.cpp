/*
 * Checks the two log channels, engine and renderer, and the printf-style formatters. LogMessage
 * and RendererLogMessage take a file, line and level and return something that is then called with
 * the format and its arguments. LogCapture hooks both channels and collects their lines as
 * records, while the stream test reads engine lines back from a temporary file. Levels and the
 * output stream are process-wide, so each test sets what it depends on, and the stream must be
 * detached before it is closed.
 */
#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/StringFormat.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm {
namespace {

using testing::LogCapture;

// Reads what a stream received since it was opened.
std::string Contents(FILE* stream) {
    // A stream opened for update needs a flush or a reposition between writing and reading. The
    // flush pushes out pending output and the rewind goes back to the first line.
    fflush(stream);
    rewind(stream);
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), stream)) > 0) text.append(buffer, n);
    return text;
}

TEST(RenderLog, LevelsFilterEachLogAndTheHookSeesBoth) {
    LogCapture capture(kLogWarning);
    // The two channels get different minimums, so that info passes on the engine's and is dropped
    // on the renderer's.
    SetLogLevel(kLogVerbose);
    SetRendererLogLevel(kLogWarning);
    struct Case {
        bool engine;
        LogLevel level;
        bool written;
    };
    const Case defaults[] = {{true, kLogDebug, true},
                             {true, kLogInfo, true},
                             {false, kLogInfo, false},
                             {false, kLogWarning, true}};
    for (const Case& c : defaults) {
        capture.Clear();
        if (c.engine) {
            LogMessage("engine.cpp", 7, c.level)("message %d", c.level);
        } else {
            RendererLogMessage("gl_device", 9, c.level)("message %d", c.level);
        }
        EXPECT_EQ(capture.Lines().size(), c.written ? 1u : 0u) << c.engine << " " << c.level;
    }
    // Both channels log at the same level here, so the records can differ only by what each
    // channel adds. Clearing first makes the indexes 0 and 1 reliable.
    const auto lines = [&] {
        capture.Clear();
        LogMessage("engine.cpp", 7, kLogError)("engine");
        RendererLogMessage("gl_device", 9, kLogError)("renderer");
        return capture.Lines();
    }();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].tag, "TOLM");
    EXPECT_EQ(lines[0].file, "engine.cpp");
    EXPECT_EQ(lines[0].line, 7);
    EXPECT_EQ(lines[1].tag, "RENDERER");
    EXPECT_EQ(lines[1].message, "renderer");

    // One minimum for both: debug and info dropped, warnings pass.
    SetLogLevel(kLogWarning);
    capture.Clear();
    LogMessage("e", 1, kLogInfo)("dropped");
    RendererLogMessage("r", 1, kLogDebug)("dropped");
    LogMessage("e", 1, kLogWarning)("kept");
    RendererLogMessage("r", 1, kLogWarning)("kept");
    EXPECT_EQ(capture.Lines().size(), 2u);
}

TEST(RenderLog, EngineLinesAreCutAndRendererLinesAreWhole) {
    LogCapture capture;
    const std::string long2000(2000, 'x');
    LogMessage("e", 1, kLogError)("%s", long2000.c_str());
    RendererLogMessage("r", 1, kLogError)("%s", long2000.c_str());
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The engine channel keeps 1022 of the 2000 characters and drops the other 978, while the
    // renderer channel passes the same text whole.
    EXPECT_EQ(lines[0].message.size(), 1022u);
    EXPECT_EQ(lines[1].message.size(), 2000u);
}

TEST(RenderLog, EngineLinesGoToTheirStreamInTheFixedForm) {
    SetLogLevel(kLogVerbose);
    FILE* stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    // The setter returns the previous stream: null here, and this stream when it is detached
    // below.
    EXPECT_EQ(SetLogFilePointer(stream), nullptr);
    LogMessage("loader.cpp", 42, kLogWarning)("frame %d late", 3);
    LogMessage("loader.cpp", 43, 9)("odd level");  // out of range: printed, never read past
    EXPECT_EQ(SetLogFilePointer(nullptr), stream);
    const std::string text = Contents(stream);
    fclose(stream);
    // regex_match must cover the whole text, so these are exactly two lines in this order. The
    // level 9 has no letter and prints as a question mark.
    const std::regex line(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}: W/TOLM \[loader\.cpp:42\] frame 3 late\n)"
        R"(.*: \?/TOLM \[loader\.cpp:43\] odd level\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_EQ(LogLevelLetter(kLogVerbose), 'V');
    EXPECT_EQ(LogLevelLetter(kLogFatal), 'F');

    // With a hook, engine lines no longer reach the stream.
    stream = tmpfile();
    SetLogFilePointer(stream);
    {
        LogCapture capture;
        LogMessage("e", 1, kLogError)("to the hook");
        EXPECT_EQ(capture.Lines().size(), 1u);
    }
    // Detaching comes before reading and closing, so the logger is not left with a pointer to a
    // closed file.
    SetLogFilePointer(nullptr);
    EXPECT_EQ(Contents(stream), "");
    fclose(stream);
}

TEST(StringFormat, LimitsAndFailures) {
    // A null format gives an empty string from both formatters.
    EXPECT_EQ(StringFormat(nullptr), "");
    EXPECT_EQ(StringFormatGrow(nullptr), "");
    EXPECT_EQ(StringFormat("%d-%s", 7, "x"), "7-x");
    const std::string long3000(3000, 'y');
    // The plain formatter stops at 2047 characters, so 3000 lose their last 953; the growing one
    // returns all of them.
    EXPECT_EQ(StringFormat("%s", long3000.c_str()), long3000.substr(0, 2047));
    EXPECT_EQ(StringFormatGrow("%s", long3000.c_str()), long3000);
    EXPECT_EQ(StringFormatGrow("%s", ""), "");
    // 128 characters and the mark make 129, a result just past a power of two, where a buffer size
    // that is off by one would lose the last character.
    EXPECT_EQ(StringFormatGrow("%s!", std::string(128, 'z').c_str()), std::string(128, 'z') + "!");
}

}  // namespace
}  // namespace tolm
