// The two log formatters (audio effects, voice processing): prefix format, the cut at 2047
// characters, the length handed on, the default printers and the callback slot; and the channel
// layout functions: splitting and merging cases and calls with broken limits that write nothing.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/ChannelLayout.h"
#include "testing/DspLogCapture.h"

namespace zanfo_aem::dsp_logs_test {
namespace {

// What a log received for one message.
struct Received {
    std::vector<std::string> texts;  // up to their terminator
    std::vector<int> lengths;        // as handed on
};

// Logs through `log` into a capture of type Capture; what the capture received.
template <typename Capture>
Received Receive(const std::function<void()>& log) {
    // The capture exists for this one call. The result is built from its lists before it is
    // destroyed and gives the log back.
    Capture capture;
    log();
    return {capture.lines(), capture.lengths()};
}

// One formatter under test.
struct Formatter {
    const char* name;
    const char* tag;  // "[ZanfoAem]" or "[ZanfoApm]"
    // The buffer is taken as a reference to an array of 256, so a buffer of another size does not
    // compile.
    std::function<void(char (&)[256], const char*, int)> prefix;
    // Logs the message with the prefix ("%s") into a capture of the formatter's log.
    std::function<Received(const char*, const char*)> log;
};

// Each entry must pair a log function with the capture for the same log: the two logs are
// separate, and a mixed pair would receive no line.
std::vector<Formatter> Formatters() {
    return {
        {"audio effects", "[ZanfoAem]",
         [](char(&p)[256], const char* source, int line) { aem_log_prefix(p, source, line); },
         [](const char* prefix, const char* message) {
             // The inner lambda may hold references, because Receive runs it before this call
             // returns.
             return Receive<testkit::AemLogCapture>([&] { aem_log(prefix, "%s", message); });
         }},
        {"voice processing", "[ZanfoApm]",
         [](char(&p)[256], const char* source, int line) {
             zanfo_apm::ZanfoApm_LogPrefix(p, source, line);
         },
         [](const char* prefix, const char* message) {
             return Receive<testkit::ApmLogCapture>(
                 [&] { zanfo_apm::ZanfoApm_LogPrint(prefix, "%s", message); });
         }},
    };
}

class DspLogs : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT too, so a test that leaves the sink at null does not silence the
    // tests after it.
    void TearDown() override { aem_log_sink = aem_log_print; }
};

TEST_F(DspLogs, MessagesAreCutAt2047CharactersAndTheLengthIsTheirs) {
    for (const Formatter& f : Formatters()) {
        char prefix[256];
        f.prefix(prefix, "zanfo_agc", 321);
        const std::string head = std::string(f.tag) + ": (zanfo_agc: 321) ";
        ASSERT_EQ(std::string(prefix), head) << f.name;
        // The prefix counts towards the limit. Here it has 29 characters, so 2047 - 29 = 2018 are
        // left for the message.
        const size_t room = 2047 - head.size();
        struct Case {
            const char* what;
            size_t message;
            size_t expected;  // characters after the prefix
        };
        const Case cases[] = {
            {"empty", 0, 0},
            {"short", 12, 12},
            {"filling the line", room, room},
            {"one past the line", room + 1, room},
            {"far past the line", 5000, room},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ": " + c.what);
            std::string message(c.message, 'm');
            // The last character differs from the rest, which makes the cut visible: with one
            // character too many, the text must end in 'm' because the 'z' is what gets lost.
            if (!message.empty()) message.back() = 'z';
            const Received r = f.log(prefix, message.c_str());
            ASSERT_EQ(r.texts.size(), 1u);
            // The length handed on is that of the cut text. For the message of 5000 characters it
            // is 2047, not the 5029 the whole line would need.
            EXPECT_EQ(r.lengths[0], static_cast<int>(head.size() + c.expected));
            EXPECT_EQ(r.texts[0].size(), static_cast<size_t>(r.lengths[0]));
            EXPECT_LE(r.lengths[0], 2047);
            EXPECT_EQ(r.texts[0], head + message.substr(0, c.expected));
        }
    }
}

TEST_F(DspLogs, MacrosFormatSourceAndCallingLine) {
    testkit::AemLogCapture aem;
    // The next statement has to stay directly below the macro call, since it works out the call's
    // line as its own minus one. A line put between them makes the expected prefix wrong; the same
    // holds for the second pair.
    AEM_LOG("bufopt", "queue of %d samples\n", 52810);
    const int aem_line = __LINE__ - 1;
    testkit::ApmLogCapture apm;
    APM_LOG("aec_core_zanfo", "[core] delay %d ms", -12);
    const int apm_line = __LINE__ - 1;
    ASSERT_EQ(aem.lines().size(), 1u);
    ASSERT_EQ(apm.lines().size(), 1u);
    // The text ends as the caller wrote it: the first message keeps its newline, the second gets
    // none added.
    EXPECT_EQ(aem.lines()[0],
              "[ZanfoAem]: (bufopt: " + std::to_string(aem_line) + ") queue of 52810 samples\n");
    EXPECT_EQ(apm.lines()[0],
              "[ZanfoApm]: (aec_core_zanfo: " + std::to_string(apm_line) + ") [core] delay -12 ms");
}

TEST_F(DspLogs, OverlongSourceNamesStayWithinThePrefixBuffer) {
    for (const Formatter& f : Formatters()) {
        char prefix[256];
        // Filled with a non-zero byte, so a terminator found at 255 was written by the prefix
        // function and was not there before.
        std::memset(prefix, 'q', sizeof prefix);
        const std::string source(400, 's');
        f.prefix(prefix, source.c_str(), 7);
        EXPECT_EQ(std::strlen(prefix), 255u) << f.name;
        // The full prefix would take 418 characters, so the cut falls inside the source name. The
        // tag and the start of the name must still be in place.
        EXPECT_EQ(std::string(prefix).rfind(std::string(f.tag) + ": (sss", 0), 0u) << f.name;
    }
}

// The default printers print the text as it is ("%s"), never as a format.
TEST_F(DspLogs, DefaultPrintersWriteTheTextToStandardOutput) {
    // Holds only if each earlier test has put the sink back, which TearDown and the captures see
    // to.
    EXPECT_EQ(aem_log_sink, &aem_log_print);
    // Used as a format, this text would ask for arguments that do not exist, and %n would even
    // write through one. It must come out character by character.
    const char* text = "100% sure: %d %s %n\n";
    ::testing::internal::CaptureStdout();
    aem_log_print(text, static_cast<int>(std::strlen(text)));
    zanfo_apm::ZanfoApm_DefaultLog(text, static_cast<int>(std::strlen(text)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(text) + text);

    ::testing::internal::CaptureStdout();
    AEM_LOG("gr", "level %d\n", 3);
    // The search starts at the closing bracket of the prefix, so the test does not depend on the
    // line number of the call.
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(") level 3\n"), std::string::npos);
}

TEST_F(DspLogs, NullCallbackRestoresPrintingToStandardOutput) {
    // Sets a known starting point, so the capture made next finds the default printer and restores
    // it at the end.
    EXPECT_EQ(zanfo_apm::ZanfoApm_SetLogCallback(zanfo_apm::ZanfoApm_DefaultLog), 0);
    testkit::ApmLogCapture log;
    ::testing::internal::CaptureStdout();
    APM_LOG("zanfo_apm", "to the callback\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(log.lines().size(), 1u);

    // Takes the log away from the capture while it is still alive; from here on its line count
    // must stay at 1.
    EXPECT_EQ(zanfo_apm::ZanfoApm_SetLogCallback(nullptr), 0);
    ::testing::internal::CaptureStdout();
    APM_LOG("zanfo_apm", "to the terminal\n");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.lines().size(), 1u);
    // The beginning and the end of the line are checked apart, because the line number of the call
    // stands between them.
    EXPECT_EQ(printed.rfind("[ZanfoApm]: (zanfo_apm: ", 0), 0u) << printed;
    EXPECT_NE(printed.find(") to the terminal\n"), std::string::npos) << printed;
}

// The test kit's captures: one made inside another takes the lines while it lives, and each gives
// back what it found, the default printers at the end.
TEST_F(DspLogs, CapturesNestAndGiveTheirLogBack) {
    {
        // The destructors do the restoring, so the inner pair has to end before the outer one; the
        // nested braces ensure that.
        testkit::AemLogCapture aem;
        testkit::ApmLogCapture apm;
        AEM_LOG("gr", "one\n");
        APM_LOG("zanfo_apm", "one\n");
        {
            testkit::AemLogCapture inner_aem;
            testkit::ApmLogCapture inner_apm;
            AEM_LOG("gr", "two %d\n", 2);
            APM_LOG("zanfo_apm", "two %d\n", 2);
            // Joined puts a "|" after each line, the last one included.
            EXPECT_EQ(inner_aem.Joined(), inner_aem.lines()[0] + "|");
            EXPECT_EQ(inner_aem.Count(") two 2\n"), 1u);
            EXPECT_EQ(inner_apm.Count(") two 2\n"), 1u);
            EXPECT_EQ(inner_apm.lengths(),
                      std::vector<int>{static_cast<int>(inner_apm.lines()[0].size())});
        }
        AEM_LOG("gr", "three\n");
        APM_LOG("zanfo_apm", "three\n");
        // Both captures are read through their common base, so one set of checks covers the two
        // logs. Two lines are expected, as the one logged in the inner block went to the inner
        // captures.
        for (const testkit::DspLogLines* log :
             {static_cast<testkit::DspLogLines*>(&aem), static_cast<testkit::DspLogLines*>(&apm)}) {
            EXPECT_EQ(log->lines().size(), 2u) << log->Joined();
            EXPECT_TRUE(log->Contains(") one\n") && log->Contains(") three\n")) << log->Joined();
            EXPECT_FALSE(log->Contains("two")) << log->Joined();
        }
        // Texts and lengths are kept in two lists, and a clear has to empty both to keep them in
        // step.
        aem.clear();
        EXPECT_TRUE(aem.lines().empty() && aem.lengths().empty());
    }
    EXPECT_EQ(aem_log_sink, &aem_log_print);
    ::testing::internal::CaptureStdout();
    // For this log the test looks at what reaches standard output instead of comparing a pointer
    // as it does for the other.
    APM_LOG("zanfo_apm", "printed again\n");
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(") printed again\n"),
              std::string::npos);
}

TEST_F(DspLogs, NoSinkDropsTheLine) {
    // A null sink is a valid state: the macro must drop the line without calling through the
    // pointer. TearDown sets the printer again.
    aem_log_sink = nullptr;
    ::testing::internal::CaptureStdout();
    AEM_LOG("gr", "dropped\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// ---------------------------------------------------------------------------------------------
// Channel layout

TEST_F(DspLogs, ChanelConvertSplitsStereoAndInterleavesItBack) {
    const int16_t lr[4] = {10, -20, 11, -21};  // L0 R0 L1 R1
    // The third element is a guard: two frames fill two elements, so a 99 that changes means a
    // write past the end.
    int16_t left[3] = {0, 0, 99};
    int16_t right[3] = {0, 0, 99};
    // The first two arguments are the channel counts in and out, and the third counts the samples
    // of one input buffer: 4 interleaved samples give 2 per side. The unused second input may be
    // null.
    ChanelConvert(1, 2, 4, lr, nullptr, left, right);
    EXPECT_EQ(std::vector<int16_t>(left, left + 3), (std::vector<int16_t>{10, 11, 99}));
    EXPECT_EQ(std::vector<int16_t>(right, right + 3), (std::vector<int16_t>{-20, -21, 99}));
    int16_t back[5] = {0, 0, 0, 0, 99};
    // In this direction the count is again per input buffer: 2 samples from each side make 4
    // interleaved ones.
    ChanelConvert(2, 1, 2, left, right, back, nullptr);
    EXPECT_EQ(std::vector<int16_t>(back, back + 5), (std::vector<int16_t>{10, -20, 11, -21, 99}));

    const float lrf[4] = {0.5f, -0.25f, 1.5f, -1.0f};
    float lf[2];
    float rf[2];
    float backf[4];
    ChanelConvert_f(1, 2, 4, lrf, nullptr, lf, rf);
    EXPECT_EQ(std::vector<float>(lf, lf + 2), (std::vector<float>{0.5f, 1.5f}));
    EXPECT_EQ(std::vector<float>(rf, rf + 2), (std::vector<float>{-0.25f, -1.0f}));
    ChanelConvert_f(2, 1, 2, lf, rf, backf, nullptr);
    EXPECT_EQ(std::vector<float>(backf, backf + 4), std::vector<float>(lrf, lrf + 4));
}

TEST_F(DspLogs, SplitAndMergeRoundTripForOneToSixChannels) {
    for (int ch = 1; ch <= 6; ++ch) {
        SCOPED_TRACE(std::to_string(ch) + " channels");
        constexpr int kFrames = 50;
        // A count that is not a whole number of frames: the partial frame is left alone.
        const int total = kFrames * ch + (ch > 1 ? ch - 1 : 0);
        std::vector<int16_t> in(static_cast<size_t>(total));
        std::vector<float> inf(static_cast<size_t>(total));
        for (int i = 0; i < total; ++i) {
            // Every sample has its own value, so a swapped channel or frame is noticed. The
            // largest index, 304, gives 7248, well inside 16 bits.
            in[static_cast<size_t>(i)] = static_cast<int16_t>(i * 37 - 4000);
            inf[static_cast<size_t>(i)] = static_cast<float>(i) * 0.5f;
        }
        // One element more than the frames, filled with 7. The leftover samples would land there
        // if a split treated the partial frame as a whole one.
        std::vector<std::vector<int16_t>> planes(static_cast<size_t>(ch),
                                                 std::vector<int16_t>(kFrames + 1, 7));
        std::vector<std::vector<float>> planesf(static_cast<size_t>(ch),
                                                std::vector<float>(kFrames + 1, 7.0f));
        // These pointers go straight into the vectors above, which must not be resized while the
        // pointers are in use.
        std::vector<int16_t*> outs;
        std::vector<float*> outsf;
        for (int c = 0; c < ch; ++c) {
            outs.push_back(planes[static_cast<size_t>(c)].data());
            outsf.push_back(planesf[static_cast<size_t>(c)].data());
        }
        ChannelSplit(in.data(), total, outs.data(), ch);
        // The float split returns the number of whole frames: 305 / 6 = 50, with the 5 left over
        // not counted.
        EXPECT_EQ(ChannelSplit_f(inf.data(), total, outsf.data(), ch), kFrames);
        for (int c = 0; c < ch; ++c) {
            for (int f = 0; f < kFrames; ++f) {
                ASSERT_EQ(planes[static_cast<size_t>(c)][static_cast<size_t>(f)],
                          in[static_cast<size_t>(f * ch + c)]);
                ASSERT_EQ(planesf[static_cast<size_t>(c)][static_cast<size_t>(f)],
                          inf[static_cast<size_t>(f * ch + c)]);
            }
            EXPECT_EQ(planes[static_cast<size_t>(c)][kFrames], 7);
            EXPECT_EQ(planesf[static_cast<size_t>(c)][kFrames], 7.0f);
        }
        std::vector<int16_t> merged(static_cast<size_t>(total), 5);
        std::vector<float> mergedf(static_cast<size_t>(total), 5.0f);
        // The merge takes frames per channel, where the split takes samples over all channels: 50
        // here against 305 above.
        ChannelMerge(merged.data(), kFrames, outs.data(), ch);
        ChannelMerge_f(mergedf.data(), kFrames, outsf.data(), ch);
        for (int i = 0; i < total; ++i) {
            // Merging writes 50 * ch samples; those behind them must still hold the 5 they were
            // filled with.
            const bool whole = i < kFrames * ch;
            ASSERT_EQ(merged[static_cast<size_t>(i)], whole ? in[static_cast<size_t>(i)] : 5) << i;
            ASSERT_EQ(mergedf[static_cast<size_t>(i)], whole ? inf[static_cast<size_t>(i)] : 5.0f)
                << i;
        }
    }
}

TEST_F(DspLogs, ChannelCallsWithBrokenLimitsWriteNothingAndLogOnce) {
    int16_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int16_t a[8];
    int16_t b[8];
    int16_t* planes[2] = {a, b};
    // The first plane is valid, so a function that checked each plane just before filling it would
    // already have written to a. The check has to come before the first write.
    int16_t* holed[2] = {a, nullptr};
    float inf[8] = {};
    float af[8];
    // Both entries may share one array, as no call with them is expected to write; a single
    // comparison then covers both.
    float* planesf[2] = {af, af};
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    // An odd count is an error for ChanelConvert, which must log and write nothing, whereas
    // ChannelSplit drops a partial frame, as the test above shows.
    const Case cases[] = {
        {"split into no channels", [&] { ChannelSplit(in, 8, planes, 0); }},
        {"split a negative count", [&] { ChannelSplit(in, -2, planes, 2); }},
        {"split into a missing plane", [&] { ChannelSplit(in, 8, holed, 2); }},
        {"split without input", [&] { ChannelSplit(nullptr, 8, planes, 2); }},
        {"merge from no channels", [&] { ChannelMerge(a, 4, planes, -1); }},
        {"merge from a missing plane", [&] { ChannelMerge(a, 4, holed, 2); }},
        {"float split into no channels", [&] { EXPECT_EQ(ChannelSplit_f(inf, 8, planesf, 0), 0); }},
        {"convert without right output", [&] { ChanelConvert(1, 2, 8, in, nullptr, a, nullptr); }},
        {"interleave without right input",
         [&] { ChanelConvert(2, 1, 4, in, nullptr, a, nullptr); }},
        {"convert a negative count", [&] { ChanelConvert(1, 2, -4, in, nullptr, a, b); }},
        {"split an odd count", [&] { ChanelConvert(1, 2, 7, in, nullptr, a, b); }},
        {"float split of an odd count", [&] { ChanelConvert_f(1, 2, 3, inf, nullptr, af, af); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Painted again for each case, so a write is blamed on the call that made it and not on a
        // later one.
        std::memset(a, 0x5A, sizeof a);
        std::memset(b, 0x5A, sizeof b);
        std::memset(af, 0x5A, sizeof af);
        const Received received = Receive<testkit::AemLogCapture>(c.call);
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(a[i], 0x5A5A) << i;
            ASSERT_EQ(b[i], 0x5A5A) << i;
        }
        float patternf;
        // The floats are compared byte by byte with the same pattern, so the result does not
        // depend on the number those bytes form.
        std::memset(&patternf, 0x5A, sizeof patternf);
        for (float v : af) ASSERT_EQ(std::memcmp(&v, &patternf, sizeof v), 0);
        // ASSERT stops here if no line arrived, which keeps the access to the first text below
        // valid.
        ASSERT_EQ(received.texts.size(), 1u);
        EXPECT_EQ(received.texts[0].rfind("[ZanfoAem]: (somebasic: ", 0), 0u) << received.texts[0];
    }
}

}  // namespace
}  // namespace zanfo_aem::dsp_logs_test
