// checkCrash over diagnostic payload JSON: a diagnostic is sent only when the first attributed
// stack lists the library among its root frames; malformed parts are skipped with their log line;
// non-JSON and over-deep input are refused whole.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "telemetry/crash/CrashLog.h"
#include "telemetry/crash/DiagnosticPayloadCapture.h"

namespace {

using namespace umb_crash;

// Drives a diagnostic subscriber with hand-built payload JSON and checks which diagnostics it
// passes on and what it logs about malformed parts. The fixture points the crash log sink at logs_
// for the length of one test. Check runs checkCrash once over the JSON and collects the callback's
// events, and Logged searches the captured lines. DiagnosticPayload wraps a callStacks array into
// a whole payload, so a table row spells out only its stacks.
class DiagnosticPayloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetCrashLogSink([this](int32_t level, const char*, const char* message) {
            logs_.emplace_back(level, message);
        });
    }
    // The sink holds `this`, so it is replaced before gtest destroys the fixture; a later log line
    // would otherwise write into a dead logs_.
    void TearDown() override { SetCrashLogSink({}); }

    // Sends `payloads` through a subscriber of "zanfo"; the events it sent.
    std::vector<std::pair<std::string, bool>> Check(const std::string& payloads, bool notify) {
        std::vector<std::pair<std::string, bool>> sent;
        // The callback fills `sent` by reference, so its events have to arrive before checkCrash
        // returns; the count check below relies on that too.
        TesqoDiagnosticSubscriber subscriber("zanfo", [&sent](const std::string& json, bool from) {
            sent.emplace_back(json, from);
        });
        const auto matched = subscriber.checkCrash(payloads, notify);
        EXPECT_EQ(matched, sent.size());
        return sent;
    }

    bool Logged(int32_t level, const std::string& text) const {
        for (const auto& [at, message] : logs_) {
            if (at == level && message == text) return true;
        }
        return false;
    }

    std::vector<std::pair<int32_t, std::string>> logs_;
};

std::string DiagnosticPayload(const std::string& stacks) {
    return R"([{"crashDiagnostics":[{"callStackTree":{"callStacks":)" + stacks + "}}]}]";
}

TEST_F(DiagnosticPayloadTest, MatchesOnlyTheFirstAttributedStacksRootFrames) {
    struct Case {
        const char* name;
        std::string stacks;
        bool sent;
    };
    // In the "second attributed stack" row the first attributed stack holds only app, and the
    // search ends there although the next one lists zanfo.
    const Case cases[] = {
        {"root frame",
         R"([{"threadAttributed":true,"callStackRootFrames":[{"binaryName":"zanfo"}]}])", true},
        {"numeric attribution",
         R"([{"threadAttributed":1,"callStackRootFrames":[{"binaryName":"x"},{"binaryName":"zanfo"}]}])",
         true},
        {"after an unattributed stack",
         R"([{"threadAttributed":false,"callStackRootFrames":[]},)"
         R"({"threadAttributed":true,"callStackRootFrames":[{"binaryName":"zanfo"}]}])",
         true},
        {"only in a sub-frame",
         R"([{"threadAttributed":true,"callStackRootFrames":[{"binaryName":"app",)"
         R"("subFrames":[{"binaryName":"zanfo"}]}]}])",
         false},
        {"second attributed stack",
         R"([{"threadAttributed":true,"callStackRootFrames":[{"binaryName":"app"}]},)"
         R"({"threadAttributed":true,"callStackRootFrames":[{"binaryName":"zanfo"}]}])",
         false},
        {"name differs in case",
         R"([{"threadAttributed":true,"callStackRootFrames":[{"binaryName":"Zanfo"}]}])", false},
        {"no attributed stack", R"([{"threadAttributed":false,"callStackRootFrames":[]}])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent = Check(DiagnosticPayload(c.stacks), true);
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            // The event is the diagnostic object alone, without the payload array and
            // crashDiagnostics around it, and its text equals the input character for character.
            EXPECT_EQ(sent[0].first, R"({"callStackTree":{"callStacks":)" + c.stacks + "}}");
            EXPECT_TRUE(sent[0].second);
        }
    }
}

TEST_F(DiagnosticPayloadTest, WrongTypesAreSkippedWithTheirLine) {
    struct Case {
        std::string payloads;
        const char* line;
    };
    const Case cases[] = {
        {R"([{"crashDiagnostics":[{"callStackTree":[]}]}])", "callStackTree not dict"},
        {R"([{"crashDiagnostics":[{"callStackTree":{"callStacks":{}}}]}])", "callStacks not array"},
        {DiagnosticPayload(R"([7])"), "stackInfo not dict"},
        {DiagnosticPayload(R"([{"threadAttributed":"yes"}])"), "threadAttributed not bool"},
        {DiagnosticPayload(R"([{"threadAttributed":true,"callStackRootFrames":{}}])"),
         "callStackRootFrames not array"},
        {DiagnosticPayload(R"([{"threadAttributed":true,"callStackRootFrames":["zanfo"]}])"),
         "frame not dict"},
        {DiagnosticPayload(
             R"([{"threadAttributed":true,"callStackRootFrames":[{"binaryName":3}]}])"),
         "binaryName not string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The cases share logs_, so a line left by an earlier one could otherwise satisfy this
        // one's check.
        logs_.clear();
        EXPECT_TRUE(Check(c.payloads, false).empty());
        EXPECT_TRUE(Logged(kCrashLogNotice, c.line));
    }
}

TEST_F(DiagnosticPayloadTest, FromNotifyIsPassedAndEachMatchIsSent) {
    const std::string match =
        R"({"callStackTree":{"callStacks":[{"threadAttributed":true,"callStackRootFrames":[{"binaryName":"zanfo"}]}]}})";
    // Two equal matches are both sent, without merging duplicates; the empty crashDiagnostics, the
    // payload without that key and the payload that is an array add nothing, so the count is 2.
    const std::string payloads = "[{\"crashDiagnostics\":[" + match + "," + match +
                                 "]},{\"crashDiagnostics\":[]},{\"other\":1},[]]";
    const auto sent = Check(payloads, false);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[1].second);
}

TEST_F(DiagnosticPayloadTest, RefusedInputSendsNothing) {
    EXPECT_TRUE(Check("", true).empty());
    EXPECT_TRUE(Check("[{", true).empty());
    EXPECT_TRUE(Check("{}", true).empty());
    // This opens 100000 nested arrays; a parser that recurses once per level without a limit could
    // run out of stack on it.
    EXPECT_TRUE(Check(std::string(100000, '['), true).empty());
    TesqoDiagnosticSubscriber unnamed("", [](const std::string&, bool) { FAIL(); });
    EXPECT_EQ(unnamed.checkCrash(DiagnosticPayload("[]"), true), 0u);
    // Logged as an error, while malformed payload parts get only a notice.
    EXPECT_TRUE(Logged(kCrashLogError, "No library name!"));
}

TEST(DiagnosticPayloadCaptureTest, SetupSucceedsWithNothingToInstall) {
    DiagnosticPayloadCapture capture;
    // `error` starts empty, so the check below shows that a successful Setup adds no message.
    std::string error;
    EXPECT_TRUE(capture.Setup(error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(capture.GetType(), kCrashTypeDiagnostic);
}

}  // namespace
