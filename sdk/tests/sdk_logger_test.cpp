// The SDK logger: SDK levels mapped onto the central log's, one line per call with the file,
// the line, the shared tag and " [function] message" taken literally; file names and messages as
// the public classes build them.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/log/LogTypes.h"
#include "sdk/ZanfoSDKLogger.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

// Checks the SDK logger by writing through it while a capture holds what reached the central log,
// then comparing level, module, tag and the end of each body. The cases run from the numeric
// level, through the layout of a line and the shared instance, to the static helpers that cut a
// path to its file name and build a message from a format. Where cases share a capture, it is
// cleared between them so that line counts start from zero. The helper here packs variadic
// arguments into the va_list that FormatLogMsgWithArgsCount takes, with their count passed
// separately.
std::string SDKLoggerFormat(uint64_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = ZanfoSDKLogger::FormatLogMsgWithArgsCount(count, format, args);
    va_end(args);
    return text;
}

TEST(ZanfoSDKLoggerTest, SDKLevelsMapOntoTheLogOrWriteNothing) {
    constexpr int32_t kNone = umb_logger::kLevelNone;
    const struct {
        uint64_t sdk;
        int32_t want;
    } cases[] = {
        {0, kNone},
        {1, kNone},
        {2, umb_logger::kLevelVerbose},
        {3, umb_logger::kLevelDebug},
        {4, umb_logger::kLevelInfo},
        {5, umb_logger::kLevelWarning},
        {6, umb_logger::kLevelError},
        {7, umb_logger::kLevelError},
        {8, kNone},
        // Only the whole 64-bit value counts: these must not wrap onto 6.
        {(uint64_t{1} << 32) | 6, kNone},
        {std::numeric_limits<uint64_t>::max(), kNone},
    };
    // Opened at verbose so that the lines of SDK levels 2 and 3 can be captured as well as the
    // higher ones.
    testkit::UmbLogCapture capture(umb_logger::kLevelVerbose);
    const ZanfoSDKLogger& logger = ZanfoSDKLogger::SharedLogger();
    for (const auto& c : cases) {
        EXPECT_EQ(ZanfoSDKLogger::LogLevelForSDKLevel(c.sdk), c.want) << c.sdk;
        capture.Clear();
        logger.logWithLevel(c.sdk, "Level.mm", 7, "f", "level " + std::to_string(c.sdk));
        // The adapter's own notice of a dropped line is not the logger's line.
        std::vector<umb_logger::LogLine> lines;
        for (const auto& line : capture.Lines()) {
            if (line.tag == logger.tag()) lines.push_back(line);
        }
        // A level that maps to none must leave no line with this tag. The case ends here because
        // lines[0] below would not exist.
        if (c.want == kNone) {
            EXPECT_TRUE(lines.empty()) << c.sdk;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.sdk;
        EXPECT_EQ(lines[0].level, c.want) << c.sdk;
        EXPECT_EQ(lines[0].module, umb_logger::kModuleFramework) << c.sdk;
        EXPECT_EQ(lines[0].tag, "SDK_LINUX_GLOBAL") << c.sdk;
    }
}

// The row with -5 shows a negative line number written as 0, and "/src/sdk/b.mm" is cut to "b.mm".
// The explicit length 8 keeps the zero byte inside the std::string; built from the bare literal,
// the string would already be "cut" and the row would prove nothing.
TEST(ZanfoSDKLoggerTest, LineCarriesFileLineTagAndLiteralText) {
    const struct {
        std::string file;
        int32_t line;
        std::string func, msg, tail;
    } cases[] = {
        {"ZanfoEditor.mm", 42, "-[ZanfoEditor run]", "ready",
         "(ZanfoEditor.mm:42):[SDK_LINUX_GLOBAL] [-[ZanfoEditor run]] ready"},
        // The message is never read as a format.
        {"a.mm", 1, "f", "50%s done %d %n", "(a.mm:1):[SDK_LINUX_GLOBAL] [f] 50%s done %d %n"},
        {"/src/sdk/b.mm", 9, "g", "x", "(b.mm:9):[SDK_LINUX_GLOBAL] [g] x"},
        {"c.mm", -5, "", "", "(c.mm:0):[SDK_LINUX_GLOBAL] [] "},
        {"", 3, "h", "y", "(:3):[SDK_LINUX_GLOBAL] [h] y"},
        // The text ends at a zero byte, as a C text would.
        {"d.mm", 4, "k", std::string("cut\0here", 8), "(d.mm:4):[SDK_LINUX_GLOBAL] [k] cut"},
    };
    testkit::UmbLogCapture capture;
    for (const auto& c : cases) {
        capture.Clear();
        // Both forms: names as strings and as C texts.
        ZanfoSDKLogger::SharedLogger().logWithLevel(6, c.file, c.line, c.func, c.msg);
        ZanfoSDKLogger::SharedLogger().logWithLevel(6, c.file.c_str(), c.line, c.func.c_str(),
                                                    c.msg);
        const auto lines = capture.Lines();
        ASSERT_EQ(lines.size(), 2u) << c.tail;
        for (const auto& line : lines) {
            const std::string& body = line.body;
            // Checked first because the subtraction below is unsigned: a body shorter than the
            // tail would wrap round and make substr throw.
            ASSERT_GE(body.size(), c.tail.size()) << body;
            // Only the end of the body is compared, since what stands before the level mark is not
            // fixed by this test.
            EXPECT_EQ(body.substr(body.size() - c.tail.size()), c.tail) << body;
            // SDK level 6 appears as [E] directly before the parenthesis that opens the file and
            // line.
            EXPECT_NE(body.find("[E]("), std::string::npos) << body;
        }
    }
    capture.Clear();
    // Null C names are accepted and written as empty texts, which gives "(:5)" for the file and
    // "[]" for the function.
    ZanfoSDKLogger::SharedLogger().logWithLevel(6, nullptr, 5, nullptr, "null names");
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string tail = "(:5):[SDK_LINUX_GLOBAL] [] null names";
    ASSERT_GE(lines[0].body.size(), tail.size()) << lines[0].body;
    EXPECT_EQ(lines[0].body.substr(lines[0].body.size() - tail.size()), tail);
}

TEST(ZanfoSDKLoggerTest, SharedLoggerIsOneObjectWithTheGlobalTag) {
    const ZanfoSDKLogger& first = ZanfoSDKLogger::SharedLogger();
    // Addresses are compared, so an equal copy would not pass.
    EXPECT_EQ(&first, &ZanfoSDKLogger::SharedLogger());
    EXPECT_EQ(first.tag(), "SDK_LINUX_GLOBAL");
    EXPECT_EQ(first.mask(), 0xFFFFFFFFu);
    // A logger built without a mask gets all 32 bits set, the same as the shared one; a given mask
    // is kept as it is.
    EXPECT_EQ(ZanfoSDKLogger("Mine").mask(), 0xFFFFFFFFu);
    EXPECT_EQ(ZanfoSDKLogger("Mine", 0x5u).mask(), 0x5u);

    testkit::UmbLogCapture capture;
    ZanfoSDKLogger("Mine").logWithLevel(4, "m.mm", 2, "f", "own tag");
    EXPECT_EQ(capture.Count("Mine", "[f] own tag"), 1u);
}

// Trailing slashes are dropped before the last component is taken, so "/Users/dev/sdk/" gives
// "sdk". A path of slashes alone gives a single "/", and null gives the empty string.
TEST(ZanfoSDKLoggerTest, FileNameIsTheLastComponent) {
    const struct {
        const char* path;
        std::string want;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"a.mm", "a.mm"},
        {"/Users/dev/sdk/ZanfoEditor.mm", "ZanfoEditor.mm"},
        {"sdk//ZanfoEditor.mm", "ZanfoEditor.mm"},
        {"/Users/dev/sdk/", "sdk"},
        {"/", "/"},
        {"///", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZanfoSDKLogger::FileName(c.path), c.want) << (c.path ? c.path : "(null)");
}

TEST(ZanfoSDKLoggerTest, MessageIsTheFormatUnlessThereAreArguments) {
    const std::string longText(5000, 'q');
    EXPECT_EQ(SDKLoggerFormat(0, "50%s done %d"), "50%s done %d");
    // With a count of 0 the arguments are not looked at: "%s" comes back as "%s" although a text
    // was passed.
    EXPECT_EQ(SDKLoggerFormat(0, "%s", "ignored"), "%s");
    EXPECT_EQ(SDKLoggerFormat(2, "%s took %d ms", "export", 40), "export took 40 ms");
    // With a count above 0 the format is expanded as printf does, so "%%" becomes a single percent
    // sign.
    EXPECT_EQ(SDKLoggerFormat(1, "100%% of %s", "x"), "100% of x");
    // No cut at the log's line size: the log cuts its own lines.
    EXPECT_EQ(SDKLoggerFormat(1, "<%s>", longText.c_str()), "<" + longText + ">");
    EXPECT_EQ(SDKLoggerFormat(1, "", 1), "");
    // A null format gives an empty message whether or not arguments are counted.
    EXPECT_EQ(SDKLoggerFormat(0, nullptr), "");
    EXPECT_EQ(SDKLoggerFormat(1, nullptr, 1), "");
}

}  // namespace
}  // namespace zanfo
