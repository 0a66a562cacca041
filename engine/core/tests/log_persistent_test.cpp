/*
 * Runs the logging path end to end, from UmbLog through LogManager to disk, and judges it by what
 * the session folders hold afterwards. The fixture starts the log manager under a temporary root.
 * A test then logs lines, calls EndAllSessions so that the files are finished, and reads back
 * cfg.txt and the stored lines. MatchesFormat and kStoredLineFormat decide whether a stored line
 * has the right shape, and a small test of its own checks that matcher against near misses. The
 * log manager and the space manager are process-wide instances, so the order of start, end and
 * stop calls matters.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <regex>
#include <thread>

#include "engine/base/PathUtils.h"
#include "engine/base/PlatformUtils.h"
#include "engine/core/log/LogLineCodec.h"
#include "engine/core/log/LogSwitches.h"
#include "engine/core/log/SessionConfig.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/tests/log_test_util.h"

namespace umb_logger {
namespace {

using test::StoredLines;

// Matches `line` against a printf format, one character at a time: literal characters must be
// equal; %d and %u take an optional sign and digits (at least the field width when the width is
// zero-padded); %s takes characters up to the format's next literal character.
bool MatchesFormat(const std::string& line, const std::string& format, std::string* why) {
    // Position in the line, while fi walks the format. Neither index ever moves back, so each
    // conversion has one chance to match and the cost stays linear.
    size_t li = 0;
    for (size_t fi = 0; fi < format.size(); ++fi) {
        if (format[fi] != '%') {
            if (li >= line.size() || line[li] != format[fi]) {
                *why = "literal '" + std::string(1, format[fi]) + "' expected at " +
                       std::to_string(li);
                return false;
            }
            ++li;
            continue;
        }
        ++fi;
        bool zero = false;
        if (fi < format.size() && format[fi] == '0') {
            zero = true;
            ++fi;
        }
        // The width matters only together with the zero flag. For %03lld this reads 0, then 3,
        // then skips both l's, which leaves d as the conversion.
        size_t width = 0;
        while (fi < format.size() && isdigit(static_cast<unsigned char>(format[fi]))) {
            width = width * 10 + static_cast<size_t>(format[fi++] - '0');
        }
        while (fi < format.size() && (format[fi] == 'l' || format[fi] == 'z')) ++fi;
        // A format that ends inside a conversion yields the string's terminating null here and
        // ends up as an unsupported conversion.
        const char conv = format[fi];
        if (conv == 'd' || conv == 'u') {
            // The sign is stepped over before start is taken, so the width check counts digits
            // alone.
            if (conv == 'd' && li < line.size() && line[li] == '-') ++li;
            const size_t start = li;
            while (li < line.size() && isdigit(static_cast<unsigned char>(line[li]))) ++li;
            if (li == start || (zero && li - start < width)) {
                *why = "number expected at " + std::to_string(start);
                return false;
            }
        } else if (conv == 's') {
            // A %s at the end of the format takes the rest of the line, which is how the final
            // message may contain brackets, colons or nothing at all.
            if (fi + 1 >= format.size()) {
                li = line.size();
            } else {
                // The first occurrence of the next literal wins. A tag that contained ']' would
                // therefore end early and push its remainder into the message.
                const size_t end = line.find(format[fi + 1], li);
                if (end == std::string::npos) {
                    *why = "text ending before '" + std::string(1, format[fi + 1]) + "' expected";
                    return false;
                }
                li = end;
            }
        } else {
            *why = "unsupported conversion";
            return false;
        }
    }
    // Reaching the end of the format is not enough, because the line must be used up as well. The
    // reason is written on failure only, so a caller should not read it after a match.
    if (li != line.size()) *why = "trailing text at " + std::to_string(li);
    return li == line.size();
}

// "[" local time "]" + body of a stored line, as the central log function writes it.
const std::string kStoredLineFormat =
    "[%04d-%02d-%02d %02d:%02d:%02d.%03d][%03lld:%03lld][%d:%d][%s](%s:%u):[%s]%s";

// Fixture whose sessions live under root_. TearDown runs before the fixture's members are
// destroyed, so the sessions have ended and the manager has stopped while the directory object
// still exists.
class LogPersistentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(root_.path().empty());
        test::StartLogManagerAt(root_.path());
        // The console is switched off for the two modules the stress test writes to, which keeps
        // its thousands of lines out of the test output. TearDown switches it on again before the
        // manager stops.
        for (uint32_t m : {kModuleFramework, 5u}) {
            LogManager::GetInstance().GetController(m)->GetConfig().SetConsoleEnabled(false);
        }
    }
    void TearDown() override {
        test::EndAllSessions();
        for (uint32_t m : {kModuleFramework, 5u}) {
            LogManager::GetInstance().GetController(m)->GetConfig().SetConsoleEnabled(true);
        }
        test::StopLogManager();
    }
    std::string ModuleFolder(uint32_t module) const {
        return root_.path() + "/Documents/umb_logger/umb_logger/" + ModuleName(module);
    }
    // Takes each directory below the module's folder as one session, which lets the tests count
    // sessions by counting the result. A module that never logged is expected to give an empty
    // list.
    std::vector<std::string> SessionFolders(uint32_t module) const {
        std::vector<std::string> out;
        for (const auto& name :
             test::ListNames(ModuleFolder(module), avbase::util::kListDirectories)) {
            out.push_back(ModuleFolder(module) + "/" + name);
        }
        return out;
    }

    testkit::TempDir root_;
};

TEST(LogLineFormatMatcher, AcceptsTheFormatAndRejectsNearMisses) {
    std::string why;
    const std::string good =
        "[2024-01-02 03:04:05.006][007:045][812:4355][I](editor.cc:120):[native_editor]message";
    EXPECT_TRUE(MatchesFormat(good, kStoredLineFormat, &why)) << why;
    // The last entry shows how a missing colon is caught. The file name's %s runs on to the next
    // ':' and swallows "editor.cc120)", and then %u meets '[' instead of a digit.
    for (const std::string bad : {
             "[2024-1-02 03:04:05.006][007:045][812:4355][I](editor.cc:120):[t]m",   // width
             "[2024-01-02 03:04:05.006][07:045][812:4355][I](editor.cc:120):[t]m",   // uptime
             "[2024-01-02 03:04:05.006][007:045][812 4355][I](editor.cc:120):[t]m",  // separator
             "[2024-01-02 03:04:05.006][007:045][812:4355][I](editor.cc120):[t]m",   // line
         }) {
        EXPECT_FALSE(MatchesFormat(bad, kStoredLineFormat, &why)) << bad;
    }
}

// Checks that concurrent writers lose, duplicate or reorder nothing, and that lines land in their
// own module's session. It also checks the naming and size of the folders and files that result.
TEST_F(LogPersistentTest, LinesOfEightThreadsAndTwoModulesAreStoredInSessionFolders) {
    constexpr int kThreads = 8;
    constexpr int kLinesPerThread = 2500;
    const std::string pad(100, 'x');
    // Threads 0 to 3 write to the framework module and 4 to 7 to module 5, so each module receives
    // 4 * 2500 = 10000 lines from competing threads.
    auto module_of = [](int thread) { return thread < kThreads / 2 ? kModuleFramework : 5u; };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // other captures may be references, since the threads are joined before those locals go
        // away.
        threads.emplace_back([&, t] {
            for (int n = 0; n < kLinesPerThread; ++n) {
                UmbLog(kLevelInfo, module_of(t), __FILE__, 42, "stress", "thread=%d seq=%d %s", t,
                       n, pad.c_str());
            }
        });
    }
    for (auto& th : threads) th.join();
    test::EndAllSessions();

    // The folder name starts with this process's id, followed by a digit stamp with T and Z and a
    // ten-digit number. The pattern must match the whole name.
    const std::regex folder_name(std::to_string(getpid()) + R"(_\d{8}T\d{9}Z_\d{10})");
    // A missing thread starts at 0 through operator[]. One map serves both modules without clashes
    // because a thread writes to one module only.
    std::map<int, int> next_seq;  // thread -> next expected sequence number
    size_t checked_lines = 0;
    for (uint32_t module : {kModuleFramework, 5u}) {
        const auto sessions = SessionFolders(module);
        ASSERT_EQ(sessions.size(), 1u) << "one business session per module";
        const std::string& folder = sessions[0];
        EXPECT_TRUE(std::regex_match(avbase::util::GetFileName(folder), folder_name)) << folder;
        EXPECT_TRUE(avbase::util::PathExists(folder + "/lockfile"));

        // cfg.txt: eleven keys in order, with this session's identity.
        const std::string cfg_text = testkit::ReadFileText(folder + "/cfg.txt");
        std::istringstream cfg_lines(cfg_text);
        std::string line;
        for (int key = 0; key <= 10; ++key) {
            ASSERT_TRUE(std::getline(cfg_lines, line));
            // Takes the text before the first colon as the key, so the keys have to read 0 to 10
            // in file order.
            EXPECT_EQ(line.substr(0, line.find(':')), std::to_string(key));
        }
        SessionConfig cfg;
        ASSERT_TRUE(ReadSessionConfig(folder + "/cfg.txt", &cfg));
        EXPECT_TRUE(std::regex_match(cfg.business_session_id,
                                     std::regex(R"([0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12})")));
        EXPECT_EQ(cfg.encoding_version, 1u);
        EXPECT_FALSE(cfg.upload);
        EXPECT_EQ(cfg.process_name, avbase::util::GetProcessName());

        // Files 0_0.log, 1_0.log, ... each exactly 204800 bytes.
        const auto files = test::LogFiles(folder);
        // The padding alone makes 10000 * 100 = 1000000 bytes per module, which needs at least
        // five files of 204800 bytes.
        ASSERT_GT(files.size(), 2u) << "the lines span several files";
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(avbase::util::GetFileName(files[i]), std::to_string(i) + "_0.log");
            EXPECT_EQ(avbase::util::GetFileSize(files[i]), PersistentLogMessageObserver::kFileSize);
        }

        const auto lines = StoredLines(folder);
        ASSERT_FALSE(lines.empty());
        std::string why;
        EXPECT_TRUE(MatchesFormat(lines.front(), kStoredLineFormat, &why)) << why << "\n"
                                                                           << lines.front();
        for (const std::string& stored : lines) {
            int thread = -1;
            int seq = -1;
            const size_t msg = stored.find("[stress]");
            ASSERT_NE(msg, std::string::npos) << stored;
            // Parsing starts at the tag, so the numbers in the time, uptime and thread fields
            // cannot be mistaken for the sequence. A result of 2 means that both values were read.
            ASSERT_EQ(std::sscanf(stored.c_str() + msg, "[stress]thread=%d seq=%d", &thread, &seq),
                      2)
                << stored;
            EXPECT_EQ(module_of(thread), module) << stored;
            // A gap, a repeat or a swap within one thread shows up here. The next expected number
            // is then taken from the line just read, so a single gap is reported once instead of
            // on all later lines.
            EXPECT_EQ(seq, next_seq[thread]) << "lines of one thread stay in order";
            next_seq[thread] = seq + 1;
            // The log call passed __FILE__, which may hold a full path, while the stored line must
            // show the bare file name.
            if (stored.find("(log_persistent_test.cpp:42):[stress]") == std::string::npos ||
                !MatchesFormat(stored, kStoredLineFormat, &why)) {
                ADD_FAILURE() << "bad line: " << stored;
                break;
            }
            ++checked_lines;
        }
    }
    // The sequence checks cannot notice lines missing at a thread's end, so the total of 20000 and
    // the final number of each thread are compared too.
    EXPECT_EQ(checked_lines, static_cast<size_t>(kThreads * kLinesPerThread));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next_seq[t], kLinesPerThread) << "thread " << t;
}

// Compares complete maps from session id to messages, which catches a line stored in the wrong
// session as well as a missing or repeated one. One session from the first line and four refreshes
// make five folders.
TEST_F(LogPersistentTest, EachRefreshClosesTheSessionAndStartsANewFolderWithANewId) {
    LogMessageController* controller = LogManager::GetInstance().GetController(kModuleFramework);
    UmbLog(kLevelWarning, kModuleFramework, "a.cc", 1, "t", "session 0");
    const std::string first_id = controller->GetConfig().GetBusinessSessionId();
    UmbLog(kLevelWarning, kModuleFramework, "a.cc", 2, "t", "session 0 again");
    EXPECT_EQ(controller->GetConfig().GetBusinessSessionId(), first_id)
        << "later lines keep the session";

    // Back to back, well within one millisecond of each other: every session still gets a
    // folder of its own and keeps its lines.
    std::map<std::string, std::vector<std::string>> expected{
        {first_id, {"session 0", "session 0 again"}}};
    for (int i = 1; i <= 4; ++i) {
        controller->RefreshBusinessSession();
        const std::string id = controller->GetConfig().GetBusinessSessionId();
        EXPECT_EQ(expected.count(id), 0u) << "a new id per session";
        const std::string text = "session " + std::to_string(i);
        UmbLog(kLevelWarning, kModuleFramework, "a.cc", 3, "t", "%s", text.c_str());
        expected[id] = {text};
    }
    test::EndAllSessions();

    const auto sessions = SessionFolders(kModuleFramework);
    EXPECT_EQ(sessions.size(), expected.size());
    std::map<std::string, std::vector<std::string>> stored;
    for (const auto& folder : sessions) {
        SessionConfig cfg;
        ASSERT_TRUE(ReadSessionConfig(folder + "/cfg.txt", &cfg));
        for (const auto& line : StoredLines(folder)) {
            // The message is what follows the last ']' of the stored line. This works because none
            // of the messages here contains that character. Keying by the id in cfg.txt makes the
            // order of the folders irrelevant.
            stored[cfg.business_session_id].push_back(line.substr(line.rfind(']') + 1));
        }
    }
    EXPECT_EQ(stored, expected);
}

// Both levels are opened down to kLevelSensitive first, so the line's absence from the files and
// from the recent-lines dump cannot be put down to a level filter.
TEST_F(LogPersistentTest, SensitiveLinesReachTheConsoleButNeverTheFiles) {
    LogConfig& config = LogManager::GetInstance().GetController(kModuleFramework)->GetConfig();
    config.SetConsoleEnabled(true);
    config.SetConsoleLevel(kLevelSensitive);
    config.SetFileLevel(kLevelSensitive);
    ::testing::internal::CaptureStderr();
    UmbLog(kLevelSensitive, kModuleFramework, "a.cc", 1, "t", "secret-token-123");
    UmbLog(kLevelError, kModuleFramework, "a.cc", 2, "t", "plain error");
    const std::string console = ::testing::internal::GetCapturedStderr();
    const std::string dump = LogManager::GetInstance().DumpRecentLines();
    test::EndAllSessions();
    // TearDown restores the console switch but not the levels, so they are put back here.
    config.SetConsoleLevel(kLevelInfo);
    config.SetFileLevel(kLevelInfo);

    EXPECT_NE(console.find("[SENSITIVE](a.cc:1):[t]secret-token-123"), std::string::npos)
        << console;
    EXPECT_EQ(dump.find("secret-token"), std::string::npos);
    const auto sessions = SessionFolders(kModuleFramework);
    ASSERT_EQ(sessions.size(), 1u);
    const auto lines = StoredLines(sessions[0]);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("plain error"), std::string::npos);
}

// Of the nine calls exactly three may be stored: "before", the one without file and tag, and
// "after". A null format, a level outside the range or an unknown module drops the call, while a
// null file or tag does not.
TEST_F(LogPersistentTest, BadCallsLoseNoEarlierLineAndDoNotCrash) {
    UmbLog(kLevelInfo, kModuleFramework, "a.cc", 1, "t", "before");
    UmbLog(kLevelError, kModuleFramework, "a.cc", 2, "t", nullptr);
    UmbLog(7, kModuleFramework, "a.cc", 3, "t", "level too high");
    UmbLog(-1, kModuleFramework, "a.cc", 4, "t", "negative level");
    UmbLog(INT32_MIN, kModuleFramework, "a.cc", 5, "t", "lowest level");
    UmbLog(kLevelError, kModuleCount, "a.cc", 6, "t", "module too high");
    UmbLog(kLevelError, UINT32_MAX, "a.cc", 7, "t", "largest module");
    UmbLog(kLevelError, kModuleFramework, nullptr, 8, nullptr, "%s", "no file, no tag");
    // Out-of-range levels go into the config as well. Whatever it makes of them, the info line
    // logged afterwards must still reach the file.
    LogManager::GetInstance().GetController(kModuleFramework)->GetConfig().SetFileLevel(99);
    LogManager::GetInstance().GetController(kModuleFramework)->GetConfig().SetConsoleLevel(-3);
    EXPECT_EQ(LogManager::GetInstance().GetController(kModuleCount), nullptr);
    EXPECT_EQ(LogManager::GetInstance().GetController(UINT32_MAX), nullptr);
    UmbLog(kLevelInfo, kModuleFramework, "a.cc", 9, "t", "after");
    test::EndAllSessions();

    const auto sessions = SessionFolders(kModuleFramework);
    ASSERT_EQ(sessions.size(), 1u);
    const auto lines = StoredLines(sessions[0]);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[I](a.cc:1):[t]before"), std::string::npos);
    // Without a file and a tag the location and tag parts are left out, so the message follows the
    // level directly.
    EXPECT_NE(lines[1].find("[E]no file, no tag"), std::string::npos);
    EXPECT_NE(lines[2].find("[I](a.cc:9):[t]after"), std::string::npos);
    // Shows that a rejected module number was not redirected into some other module's folder.
    for (uint32_t m = 0; m < kModuleCount; ++m) {
        if (m == kModuleFramework) continue;
        EXPECT_TRUE(SessionFolders(m).empty()) << ModuleName(m);
    }
}

// Follows a module through its quota: filling it, being refused, and writing again in a new
// session after its old folder is removed and reported as removed.
TEST_F(LogPersistentTest, ModuleOverItsQuotaStopsUntilItsSessionsAreRemoved) {
    PersistentSpaceManager& space = PersistentSpaceManager::Instance();
    const std::string big(2000, 'q');
    // Closed files count against the module once they are closed; ~21 MiB of lines.
    const int lines_over_quota =
        static_cast<int>(PersistentSpaceManager::kDefaultModuleLimit / 2000) + 600;
    // The 600 extra lines carry 1200000 bytes, more than five whole files of 204800. Bytes that
    // sit in the file still open, and so are not counted yet, therefore cannot keep the module
    // below its limit.
    for (int i = 0; i < lines_over_quota; ++i) {
        UmbLog(kLevelInfo, kModuleFramework, "q.cc", 1, "t", "%s", big.c_str());
    }
    // Queued write tasks must finish before the quota is read, or CanWrite could still see an
    // older count.
    WaitForPersistExecutor(60000);
    ASSERT_FALSE(space.CanWrite(kModuleFramework));
    EXPECT_TRUE(space.CanWrite(5)) << "other modules keep writing";
    UmbLog(kLevelInfo, kModuleFramework, "q.cc", 2, "t", "dropped over quota");
    test::EndAllSessions();
    auto sessions = SessionFolders(kModuleFramework);
    ASSERT_EQ(sessions.size(), 1u);
    const auto first_lines = StoredLines(sessions[0]);
    EXPECT_LT(first_lines.size(), static_cast<size_t>(lines_over_quota));
    EXPECT_EQ(first_lines.back().find("dropped over quota"), std::string::npos);

    // Deleting the session (as the upload does once delivered) gives the module its quota back.
    ASSERT_TRUE(avbase::util::RemovePath(sessions[0]));
    // The folder was deleted with a plain file utility, so the space manager is told separately
    // which session is gone.
    space.RecordSessionRemoved(sessions[0]);
    EXPECT_TRUE(space.CanWrite(kModuleFramework));
    EXPECT_EQ(space.moduleBytes(kModuleFramework), 0u);
    // The earlier session was ended above, so this line opens a new one. Its folder is the only
    // one left and holds just this line.
    UmbLog(kLevelInfo, kModuleFramework, "q.cc", 3, "t", "written again");
    test::EndAllSessions();
    sessions = SessionFolders(kModuleFramework);
    ASSERT_EQ(sessions.size(), 1u);
    const auto lines = StoredLines(sessions[0]);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("written again"), std::string::npos);
}

}  // namespace
}  // namespace umb_logger
