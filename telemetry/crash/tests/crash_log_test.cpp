// The crash log (cut at 2047 bytes, silent once disabled), the fault-safe local time against
// glibc, the stack dump clipped to its mapping, the frame list text and the text and file tests.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/base/UniqueFd.h"
#include "telemetry/crash/CrashLog.h"
#include "testing/TestKit.h"

namespace {

using namespace umb_crash;

// Holds its own copies of the texts, so a line can be read after the sink call has ended.
struct CrashLogLine {
    int32_t level;
    std::string location;
    std::string message;
};

class CrashLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetCrashLogDisabled(false);
        SetCrashLogSink([this](int32_t level, const char* location, const char* message) {
            // The sink runs on whichever thread logs, so the list is locked here and in Lines().
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back({level, location, message});
        });
    }
    void TearDown() override {
        // The sink holds `this` and must be gone before the fixture is. The switch is global too
        // and would silence later tests.
        SetCrashLogSink({});
        SetCrashLogDisabled(false);
    }
    std::vector<CrashLogLine> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    std::mutex mutex_;
    std::vector<CrashLogLine> lines_;
};

TEST_F(CrashLogTest, MessageIsCutTo2047BytesWithLevelAndLocation) {
    const std::string long_text(3000, 'x');
    // Names the line of the log call directly below. The two must stay adjacent: even a comment
    // between them would shift the call and fail the location check.
    const int line = __LINE__ + 1;
    CRASH_LOG(kCrashLogError, "%s", long_text.c_str());
    CRASH_LOG(kCrashLogInfo, "upload to remote finish:(%d) %s", 200, "ok");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, kCrashLogError);
    EXPECT_EQ(lines[0].location, "crash_log_test.cpp:" + std::to_string(line));
    // Of 3000 characters the first 2047 arrive, and the short message after it is whole, so the
    // cut leaves nothing behind for the next line.
    EXPECT_EQ(lines[0].message, std::string(2047, 'x'));
    EXPECT_EQ(lines[1].message, "upload to remote finish:(200) ok");
}

TEST_F(CrashLogTest, DisabledLogAndRemovedSinkReachNothing) {
    SetCrashLogDisabled(true);
    EXPECT_TRUE(IsCrashLogDisabled());
    CRASH_LOG(kCrashLogFatal, "%s", std::string(3000, 'y').c_str());
    EXPECT_TRUE(Lines().empty());
    // Logging is on again, so now the removed sink alone accounts for the silence, and a log call
    // without a sink has to return normally.
    SetCrashLogDisabled(false);
    SetCrashLogSink({});
    CRASH_LOG(kCrashLogInfo, "nobody listens");
    EXPECT_TRUE(Lines().empty());
}

// ---- SafeLocalTime ----

std::string CrashTmText(const struct tm& t) {
    char text[160];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions: 2000-02-29 is stored as
    // 100, 1 and 29.
    std::snprintf(text, sizeof(text), "%d-%02d-%02d %02d:%02d:%02d wday %d yday %d dst %d off %ld",
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_wday, t.tm_yday, t.tm_isdst, static_cast<long>(t.tm_gmtoff));
    return text;
}

// What glibc says of `seconds` shifted by `offset`, with our offset in tm_gmtoff.
std::optional<std::string> CrashGlibcTime(int64_t seconds, int64_t offset) {
    // Shifting first and then asking for UTC gives the local fields without the zone database.
    // gmtime_r reports an offset of 0, so the real one is put in afterwards.
    const time_t shifted = static_cast<time_t>(seconds + offset);
    struct tm t {};
    if (gmtime_r(&shifted, &t) == nullptr) return std::nullopt;
    t.tm_gmtoff = offset;
    return CrashTmText(t);
}

std::optional<std::string> CrashSafeTime(int64_t seconds, int64_t offset) {
    struct tm t {};
    // A refusal becomes nullopt, so it can be compared with a refusal by glibc.
    if (!SafeLocalTimeAt(seconds, offset, &t)) return std::nullopt;
    return CrashTmText(t);
}

// Compares the numbers directly, which spares a million rounds the formatting. tm_zone is left
// out, being a pointer to text.
bool CrashSameCalendar(const struct tm& a, const struct tm& b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
           a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
           a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst &&
           a.tm_gmtoff == b.tm_gmtoff;
}

TEST(CrashSafeLocalTimeTest, MatchesGlibcForAMillionRandomTimesAndOffsets) {
    // A fixed seed draws the same times on each run, so a mismatch can be reproduced.
    std::mt19937_64 random(20240229);
    // Half around today's range, half across tens of thousands of years either side of 1970.
    std::uniform_int_distribution<int64_t> near(-(int64_t{1} << 33), int64_t{1} << 33);
    // 2^33 seconds are about 272 years and 2^40 about 34,800, so the two ranges cross many century
    // and 400-year leap rules on both sides of 1970.
    std::uniform_int_distribution<int64_t> far(-(int64_t{1} << 40), int64_t{1} << 40);
    // Any whole second within 14 hours either way, not just the full and half hours that real
    // zones use.
    std::uniform_int_distribution<int64_t> offsets(-14 * 3600, 14 * 3600);
    int mismatches = 0;
    // Five mismatches are enough to see a pattern; without the limit a broken conversion would
    // print up to a million failures.
    for (int i = 0; i < 1000000 && mismatches < 5; ++i) {
        const int64_t seconds = (i % 2 == 0) ? near(random) : far(random);
        const int64_t offset = offsets(random);
        const time_t shifted = static_cast<time_t>(seconds + offset);
        struct tm expected {};
        ASSERT_NE(gmtime_r(&shifted, &expected), nullptr) << seconds;
        expected.tm_gmtoff = offset;
        struct tm actual {};
        // A refused time counts as a mismatch, as glibc has just converted the same one.
        if (!SafeLocalTimeAt(seconds, offset, &actual) || !CrashSameCalendar(actual, expected)) {
            ++mismatches;
            ADD_FAILURE() << "seconds " << seconds << " offset " << offset << ": got "
                          << CrashSafeTime(seconds, offset).value_or("nothing") << ", glibc "
                          << CrashTmText(expected);
        }
    }
}

TEST(CrashSafeLocalTimeTest, KnownDatesBeforeAndAfter1970) {
    struct Case {
        int64_t seconds;
        int64_t offset;
        const char* text;
    };
    // Times before 1970 need division that rounds down: -1 is second 86399 of day -1, so 23:59:59
    // on 1969-12-31, where truncation would stay in day 0. 1600 and 2000 have a leap day, 1900 and
    // 2100 do not; 1900-03-01 is therefore day 31 + 28 = 59 of its year. The last two rows show
    // one moment, 22:13:20 UTC, on two different dates.
    const Case cases[] = {
        {951782400, 0, "2000-02-29 00:00:00 wday 2 yday 59 dst 0 off 0"},
        {0, 3600, "1970-01-01 01:00:00 wday 4 yday 0 dst 0 off 3600"},
        {0, -3600, "1969-12-31 23:00:00 wday 3 yday 364 dst 0 off -3600"},
        {-1, 0, "1969-12-31 23:59:59 wday 3 yday 364 dst 0 off 0"},
        {-2203891200, 0, "1900-03-01 00:00:00 wday 4 yday 59 dst 0 off 0"},  // 1900: no leap day
        {-11670998400, 0, "1600-02-29 00:00:00 wday 2 yday 59 dst 0 off 0"},
        {4107542399, 0, "2100-02-28 23:59:59 wday 0 yday 58 dst 0 off 0"},
        {1700000000, -50400, "2023-11-14 08:13:20 wday 2 yday 317 dst 0 off -50400"},
        {1700000000, 50400, "2023-11-15 12:13:20 wday 3 yday 318 dst 0 off 50400"},
    };
    for (const Case& c : cases) {
        // The written text checks the conversion without glibc, and the second comparison checks
        // the written text.
        EXPECT_EQ(CrashSafeTime(c.seconds, c.offset).value_or("nothing"), c.text) << c.seconds;
        EXPECT_EQ(CrashSafeTime(c.seconds, c.offset), CrashGlibcTime(c.seconds, c.offset))
            << c.seconds;
    }
}

TEST(CrashSafeLocalTimeTest, RefusesNullRecordAndOverflow) {
    struct tm t {};
    // A marker: the refused calls below must leave the record as it was.
    t.tm_year = 77;
    EXPECT_FALSE(SafeLocalTimeAt(0, 0, nullptr));
    EXPECT_FALSE(SafeLocalTime(0, nullptr));
    // Here the sum of time and offset overflows; the cases with offset 0 have a valid sum but a
    // year that does not fit tm_year.
    EXPECT_FALSE(SafeLocalTimeAt(INT64_MAX, 1, &t));
    EXPECT_FALSE(SafeLocalTimeAt(INT64_MAX / 2, 0, &t));  // year beyond int
    EXPECT_FALSE(SafeLocalTimeAt(INT64_MIN, 0, &t));
    EXPECT_EQ(t.tm_year, 77);
}

// InitTimeZoneOffset takes the zone's offset, and SafeLocalTime then agrees with localtime_r.
TEST(CrashSafeLocalTimeTest, StoredOffsetFollowsTheLocalZone) {
    const char* old = std::getenv("TZ");
    // Copied, because setenv may invalidate the text getenv returned. Afterwards `old` serves only
    // to tell whether TZ was set.
    const std::string saved = old == nullptr ? "" : old;
    struct Zone {
        const char* tz;
        int64_t offset;
    };
    // POSIX zone texts count westward, so the sign turns round: XST-5:30 lies east, 5 * 3600 + 30
    // * 60 = 19800. None of these zones has summer time, so one stored offset is right for all the
    // times tried.
    for (const Zone& zone : {Zone{"XST-5:30", 19800}, Zone{"XST+3", -10800}, Zone{"UTC0", 0}}) {
        setenv("TZ", zone.tz, 1);
        // Needed after each change of TZ, since SafeLocalTime works with the stored offset.
        InitTimeZoneOffset();
        EXPECT_EQ(GetTimeZoneOffset(), zone.offset) << zone.tz;
        for (const time_t when : {time_t{0}, time_t{-86400 * 365}, time(nullptr)}) {
            struct tm local {};
            ASSERT_NE(localtime_r(&when, &local), nullptr);
            struct tm safe {};
            ASSERT_TRUE(SafeLocalTime(when, &safe));
            local.tm_zone = nullptr;
            EXPECT_EQ(CrashTmText(safe), CrashTmText(local)) << zone.tz << " at " << when;
        }
    }
    // An unset TZ selects the system's default zone, which an empty one would not, so the variable
    // is removed again if it was not there before.
    if (old == nullptr) {
        unsetenv("TZ");
    } else {
        setenv("TZ", saved.c_str(), 1);
    }
    // Makes libc and then the stored offset follow the restored zone, so later tests do not run
    // with the last one tried.
    tzset();
    InitTimeZoneOffset();
}

// ---- DumpStackMemory ----

// Six pages: 0 PROT_NONE, 1 read-only, 2 to 4 readable and writable (the "stack"), 5 read-only.
// The differing protections keep the stack pages a mapping of their own between readable
// neighbours, so rows outside it show only when the dump is not clipped. Each 64-bit word of the
// stack holds its own address.
class CrashStackDumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Reserving all six pages in one call makes them adjacent; mprotect then gives each its
        // role.
        base_ = mmap(nullptr, page_ * 6, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(base_, MAP_FAILED);
        const uint64_t base = reinterpret_cast<uint64_t>(base_);
        begin_ = base + 2 * page_;
        end_ = begin_ + 3 * page_;
        ASSERT_EQ(mprotect(reinterpret_cast<void*>(base + page_), page_, PROT_READ), 0);
        ASSERT_EQ(mprotect(reinterpret_cast<void*>(begin_), 3 * page_, PROT_READ | PROT_WRITE), 0);
        ASSERT_EQ(mprotect(reinterpret_cast<void*>(end_), page_, PROT_READ), 0);
        // With each word equal to its address, an expected row can be computed from the address
        // alone.
        for (uint64_t a = begin_; a < end_; a += 8) *reinterpret_cast<uint64_t*>(a) = a;
        out_.reset(memfd_create("crash_dump", MFD_CLOEXEC));
        ASSERT_TRUE(out_);
    }
    void TearDown() override { munmap(base_, page_ * 6); }

    std::string Dump(uint64_t sp, uint64_t fp, bool* result) {
        // Both steps are needed: truncating leaves the file offset where it was, and the next dump
        // would then begin behind a gap of zero bytes.
        EXPECT_EQ(ftruncate(out_.get(), 0), 0);
        lseek(out_.get(), 0, SEEK_SET);
        *result = DumpStackMemory(out_.get(), sp, fp);
        // Writing and reading share one file offset, so it goes back to the start before the read.
        lseek(out_.get(), 0, SEEK_SET);
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(out_.get(), buffer, sizeof(buffer))) > 0) text.append(buffer, n);
        return text;
    }
    // One row covers 16 bytes. For an address ending in 100 it shows that address, then words
    // ending in 100 and 108.
    static std::string Row(uint64_t address, const char* mark = "") {
        char text[128];
        std::snprintf(text, sizeof(text), "    %016" PRIx64 ":  %016" PRIx64 " %016" PRIx64 "%s\n",
                      address, address, address + 8, mark);
        return text;
    }
    // The expected dump: every row of [from, to) in steps of 16, marks on sp and fp.
    static std::string Expected(uint64_t from, uint64_t to, uint64_t sp, uint64_t fp) {
        std::string text = "stack: \n";
        // `from`, sp and fp must be rounded down to 16 already. A mark whose address equals no row
        // start never appears, which is how an fp of 0 stays unmarked.
        for (uint64_t a = from; a < to; a += 16) {
            text += Row(a, a == sp   ? (fp == sp ? "   #sp, fp" : "   #sp")
                           : a == fp ? "   #fp"
                                     : "");
        }
        return text + "\n";
    }

    size_t page_ = 0;
    void* base_ = nullptr;
    uint64_t begin_ = 0;
    uint64_t end_ = 0;
    avbase::util::UniqueFd out_;
};

TEST_F(CrashStackDumpTest, RowsAroundSpWithMarks) {
    const uint64_t sp = begin_ + page_ + 0x108;  // rounded down to +0x100
    const uint64_t fp = sp + 0x48;               // rounded down to +0x140
    bool result = false;
    const std::string text = Dump(sp, fp, &result);
    EXPECT_TRUE(result);
    // Clears the low four bits: ...108 becomes ...100, the start of the row that holds sp.
    const uint64_t rsp = sp & ~uint64_t{15};
    // The window is 128 bytes before the row of sp and 4096 from it on, so 8 + 256 = 264 rows. It
    // lies well inside the three pages, and nothing is clipped.
    EXPECT_EQ(text, Expected(rsp - 128, rsp + 4096, rsp, fp & ~uint64_t{15}));
    // rsp + 8 is the second word of the same row, so fp rounds to sp and both share one mark.
    EXPECT_EQ(Dump(rsp, rsp + 8, &result), Expected(rsp - 128, rsp + 4096, rsp, rsp));
}

TEST_F(CrashStackDumpTest, RowsAreClippedToTheMappingOfSp) {
    bool result = false;
    // sp just above the mapping's start: the rows of the page below are left out.
    const uint64_t low = begin_ + 32;
    // The full window would begin 96 bytes before the mapping. That page is readable, so only the
    // mapping's bounds can leave its rows out, not a failed read.
    EXPECT_EQ(Dump(low, 0, &result), Expected(begin_, low + 4096, low, 0));
    EXPECT_TRUE(result);
    // sp near the end: rows past the mapping's end are left out.
    const uint64_t high = end_ - 48;
    // 8 rows before sp and 48 / 16 = 3 from it on remain.
    EXPECT_EQ(Dump(high, high, &result), Expected(high - 128, end_, high, high));
}

TEST_F(CrashStackDumpTest, UnreadableOrTinySpWritesNoRows) {
    bool result = false;
    // This address lies in the page without access. The heading and the closing empty line are
    // still written, and the dump counts as done.
    EXPECT_EQ(Dump(reinterpret_cast<uint64_t>(base_) + 256, 0, &result), "stack: \n\n");
    EXPECT_TRUE(result);
    EXPECT_EQ(Dump(128 + 15, 0, &result), "");  // rounds to 128: below 129
    EXPECT_FALSE(result);
    // Adding the 4096 bytes of the window to this address would wrap around; the outcome must
    // still be an empty dump.
    EXPECT_EQ(Dump(UINT64_MAX, UINT64_MAX, &result), "stack: \n\n");
    EXPECT_TRUE(result);
}

TEST_F(CrashStackDumpTest, OwnStackShowsItsWords) {
    // volatile makes the compiler really store the values in the frame, where the dump can find
    // them.
    volatile uint64_t marks[4] = {0x1122334455667788, 0x99aabbccddeeff00, 3, 4};
    // Not the true stack pointer, but an address in this frame; rounding it down keeps marks[0] in
    // the first rows from sp on.
    const auto sp = reinterpret_cast<uint64_t>(&marks[0]);
    bool result = false;
    const std::string text = Dump(sp, sp, &result);
    EXPECT_TRUE(result);
    EXPECT_NE(text.find("1122334455667788"), std::string::npos) << text.substr(0, 600);
    EXPECT_NE(text.find("99aabbccddeeff00"), std::string::npos);
    EXPECT_NE(text.find("#sp"), std::string::npos);
    EXPECT_EQ(marks[2] + marks[3], 7u);
}

// ---- frame list and text helpers ----

TEST(CrashLogFrameListTest, FirstThirtyRecordsJoined) {
    EXPECT_EQ(MakeFrameListText({}), "");
    // The output order differs from the record's: the third field comes before the second.
    EXPECT_EQ(MakeFrameListText({{3, "ABC", "4096"}}), "3,4096,ABC");
    std::vector<ModuleStackRecord> records;
    std::string expected;
    // 40 records go in and 0 to 29 come out; the semicolon stands only between records, so none
    // trails at the cut.
    for (uint32_t i = 0; i < 40; ++i) {
        records.push_back({i, "U" + std::to_string(i), std::to_string(i * 16)});
        if (i < 30) {
            expected += (i > 0 ? ";" : "") + std::to_string(i) + "," + std::to_string(i * 16) +
                        ",U" + std::to_string(i);
        }
    }
    EXPECT_EQ(MakeFrameListText(records), expected);
    // The well-known MD5 test value, in lower-case hex.
    EXPECT_EQ(Md5Text("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(CrashLogTextTest, EdgeCasesOfTheTextHelpers) {
    EXPECT_EQ(BaseName("/a/b/report.crash"), "report.crash");
    EXPECT_EQ(BaseName("a/b/"), "");
    EXPECT_EQ(BaseName("plain"), "plain");

    using Pieces = std::vector<std::string>;
    // Empty pieces are dropped, both between two separators and after the last one.
    EXPECT_EQ(SplitText("a||b|", "|", false), (Pieces{"a", "b"}));
    // Each character of the second argument separates by itself; the text need not hold them in
    // that order.
    EXPECT_EQ(SplitText(" a ;, b ,;", ",;", true), (Pieces{"a", "b"}));
    // Dropping comes before trimming: the piece of three spaces is not empty when it is tested,
    // and only then shrinks to an empty text that stays in the list.
    EXPECT_EQ(SplitText("a|   |b", "|", true), (Pieces{"a", "", "b"}));
    EXPECT_EQ(SplitText("a|   |b", "|", false), (Pieces{"a", "   ", "b"}));
    EXPECT_EQ(SplitText("", "|", true), Pieces{});
    // Only spaces are trimmed. A tab stops the trimming, so the space behind the first tab and the
    // tabs themselves remain.
    EXPECT_EQ(TrimSpaces("  \ta b\t  "), "\ta b\t");
    EXPECT_EQ(TrimSpaces("    "), "");

    EXPECT_TRUE(StartsWith("anything", "", false));
    // The third argument makes the comparison ignore case.
    EXPECT_TRUE(StartsWith("CrashLog", "crash", true));
    EXPECT_FALSE(StartsWith("CrashLog", "crash", false));
    EXPECT_FALSE(StartsWith("cr", "crash", true));

    // One optional minus, then digits, possibly none. An empty text and a lone minus pass, so a
    // true result does not promise a digit.
    for (const char* yes : {"", "-", "0", "-12", "007"}) EXPECT_TRUE(IsNumberText(yes)) << yes;
    for (const char* no : {"+1", "--1", " 1", "1a", "1.5", "-x"}) {
        EXPECT_FALSE(IsNumberText(no)) << no;
    }

    const uint8_t bytes[] = {0x00, 0xAB, 0x7F, 0xFF};
    EXPECT_EQ(HexText(bytes, 4, true), "00AB7FFF");
    EXPECT_EQ(HexText(bytes, 4, false), "00ab7fff");
    // A null pointer is accepted with length 0.
    EXPECT_EQ(HexText(nullptr, 0, false), "");
}

TEST(CrashLogFileTest, RegularFilesOnlyAndFoldersMade) {
    testkit::TempDir dir("crash_files");
    const std::string file = dir.File("report.crash");
    ASSERT_TRUE(testkit::WriteFileText(file, "x"));
    // The link points to a regular file, so a test that followed links would wrongly accept it.
    ASSERT_EQ(symlink(file.c_str(), dir.File("link").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    EXPECT_TRUE(IsRegularFile(file));
    EXPECT_FALSE(IsRegularFile(dir.File("link")));  // not followed
    EXPECT_FALSE(IsRegularFile(dir.File("fifo")));
    EXPECT_FALSE(IsRegularFile(dir.path()));
    EXPECT_FALSE(IsRegularFile(dir.File("missing")));
    EXPECT_FALSE(IsRegularFile(""));

    EXPECT_FALSE(EnsureDirectory(""));
    // A folder that already exists counts as success; below, missing parents are made as well.
    EXPECT_TRUE(EnsureDirectory(dir.path()));
    EXPECT_TRUE(EnsureDirectory(dir.File("a/b/c")));
    struct stat info {};
    // Asks the file system itself, so the result does not rest on the return value alone.
    EXPECT_EQ(stat(dir.File("a/b/c").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_FALSE(EnsureDirectory(file));             // a file stands there
    EXPECT_FALSE(EnsureDirectory(file + "/below"));  // and under it
}

TEST(CrashLogClockTest, LaunchTimeIsBeforeNow) {
    // Read first, so a launch time taken only when first asked for could come out later than it
    // and fail the second check.
    const uint64_t now = NowMs();
    // The bound lies in September 2020 in milliseconds; a value in seconds would be about a
    // thousand times too small to pass.
    EXPECT_GT(GetLaunchTimeMs(), uint64_t{1600000000000});
    EXPECT_LE(GetLaunchTimeMs(), now);
}

}  // namespace
