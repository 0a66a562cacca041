// The crash folder and its files: description lines in their four layouts and every kind of
// damage, the description's one reading at set-up (removed every time, log window asked of the
// logger), report names that no configured text can break, and markers replaced whole.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/FileUtils.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/LogUploadExecutor.h"
#include "engine/core/log/PersistExecutor.h"
#include "platform/DataRoot.h"
#include "telemetry/crash/CrashDescInfo.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashFiles.h"
#include "telemetry/crash/CrashLog.h"
#include "testing/TestKit.h"

namespace {

using namespace umb_crash;

// Every crash log line, for the cases that must say why they refused.
class CrashFilesLogLines {
  public:
    CrashFilesLogLines() {
        // The sink holds a pointer to this object, so the destructor removes it before the mutex
        // and the lines are gone.
        SetCrashLogSink([this](int32_t, const char*, const char* message) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(message);
        });
    }
    ~CrashFilesLogLines() { SetCrashLogSink(nullptr); }
    // Part of a line is enough here, which lets the tests name just the text that tells the
    // reason.
    bool Has(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : lines_) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

std::string CrashFilesMd5Sum(const std::string& text) {
    // An outside tool computes the sum, so the code under test is not checked against itself.
    // printf %s adds no line break, which would change the sum, and the first 32 characters of the
    // output are the hex digits in front of the file name.
    const testkit::CommandResult r =
        testkit::RunCommand("printf %s " + testkit::ShellQuote(text) + " | md5sum");
    return r.output.substr(0, 32);
}

class CrashFilesTest : public ::testing::Test {
  protected:
    // The crash information can be set up once per process, so it is done once for the suite,
    // while the folders are made anew for each test.
    static void SetUpTestSuite() {
        // The time zone has to be fixed before the offset is taken; the report names checked below
        // contain the time in UTC.
        setenv("TZ", "UTC", 1);
        tzset();
        InitTimeZoneOffset();
        // Configured texts that would escape the folder or split the name if used as they are.
        CrashSDKConfig config;
        config.crashAppId = "app/../../etc";
        config.sdkVersion = "1.2";
        config.sdkType = "beta x";
        config.sdkBuildTime = "2024_01 \"q\"";
        config.uid = "";
        config.sdkSubVer = "sub\r\nX-Evil: 1";
        setupCrashInfo(config, "", "", writeLaunchRecords);
    }
    void SetUp() override {
        // The data root comes before the folder set-up, which builds the crash folders below it.
        // The reset between them forgets the folders of the previous test.
        platform::SetDataRoot(root_.path());
        ResetCrashFoldersForTesting();
        ASSERT_TRUE(setupRootDir());
    }
    void TearDown() override {
        // The folders are forgotten before the temporary root is removed, so no later code works
        // with paths that are gone.
        ResetCrashFoldersForTesting();
        platform::SetDataRoot("");
    }
    std::string DescPath() { return recordsPath(kCrashDescFile); }
    void PutDesc(const std::string& text) { ASSERT_TRUE(testkit::WriteFileText(DescPath(), text)); }

    testkit::TempDir root_{"crash_files"};
    CrashFilesLogLines log_;
};

// Every field that a description line can carry gets a value here, so a field lost on the way
// shows up in the comparison.
CrashDescInfo CrashFilesFullDesc() {
    CrashFileRecord record = CrashFileRecord::ForNewCrash(1700000000);
    CrashStackMatch match;
    match.appFirstIndex = 2;
    match.moduleFirstIndex = 4;
    match.stackDeep = 17;
    match.crashTag = "0000000000001a2b";
    match.crashMsg = "libzanfo.so.0";
    match.stackId = "0123456789abcdef0123456789abcdef";
    return MakeCrashDescInfo(record, 0, "zanfo", &match, 0);
}

TEST_F(CrashFilesTest, FourLayoutsRoundTrip) {
    const CrashDescInfo full = CrashFilesFullDesc();
    ASSERT_TRUE(full.IsValid());
    const std::string line = FormatCrashDescLine(full);
    ASSERT_EQ(line.back(), '|');
    // The layouts are prefixes of the full line, cut after 14, 13, 7 and 6 fields.
    auto cut = [&](int fields) {
        // Each step moves just past the next bar, so the bar stays in the result: cutting "a|b|c|"
        // after 2 fields moves from 0 to 2 to 4 and gives "a|b|".
        size_t at = 0;
        for (int i = 0; i < fields; ++i) at = line.find('|', at) + 1;
        return line.substr(0, at);
    };
    // Each shorter layout is expected to read like the longer one with its missing fields at their
    // defaults, so the expectations are built one from the other.
    CrashDescInfo no_launch = full;
    no_launch.launchTime.clear();
    CrashDescInfo up_to_id = no_launch;
    // Without the stack fields both indexes read as -1, the depth as 0 and the three texts as
    // empty.
    up_to_id.appFirstIndex = up_to_id.moduleFirstIndex = -1;
    up_to_id.stackDeep = 0;
    up_to_id.crashTag = up_to_id.crashMsg = up_to_id.stackId = "";
    CrashDescInfo six = up_to_id;
    // The six-field layout carries no crash id, so the parser makes one: the MD5 of the report
    // path.
    six.crashId = CrashFilesMd5Sum(full.logPath);  // outside reference
    const struct {
        int fields;
        const CrashDescInfo& expected;
    } cases[] = {{14, full}, {13, no_launch}, {7, up_to_id}, {6, six}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        // Text after the last "|" is ignored.
        const CrashDescParse parse = ParseCrashDescContent(cut(c.fields) + "trailing");
        ASSERT_EQ(parse.status, CrashDescStatus::kOk) << parse.message;
        EXPECT_EQ(parse.info, c.expected);
    }
    EXPECT_EQ(full.crashId, CrashFilesMd5Sum(full.logPath));
}

TEST_F(CrashFilesTest, DamagedLinesAreRefusedWithTheirMessage) {
    // The head holds fields 1 and 2 and the tail fields 4 to 6, so with a crash type between them
    // they form a complete six-field line. Each case then damages one place.
    const std::string head = "zanfo|1700000000|";
    const std::string tail6 = "name.crash|/x/name.crash|1|";
    // Eight fields fit none of the layouts with 6, 7, 13 or 14. The large numbers test the limits:
    // 4294967296 is 2 to the 32nd and would wrap to the valid type 0, 3000000000 is above the
    // largest signed 32-bit value and twenty nines exceed 64 bits. A well-formed number outside
    // the accepted types gets a status of its own. The explicit length 12 keeps the NUL inside the
    // last text.
    const struct {
        std::string text;
        CrashDescStatus status;
        const char* message;
    } cases[] = {
        {head + "3|" + tail6 + "id|1|", CrashDescStatus::kLayoutMismatch,
         "index(15) not macthed(14)"},
        {head + "7|" + tail6, CrashDescStatus::kCrashTypeOverRange, "crashType(7) is over range"},
        {head + "-1|" + tail6, CrashDescStatus::kCrashTypeOverRange, "is over range"},
        {head + "x|" + tail6, CrashDescStatus::kBadCrashType, "crashType(x) is invalide"},
        {head + "-|" + tail6, CrashDescStatus::kBadCrashType, "crashType(-) is invalide"},
        {head + "4294967296|" + tail6, CrashDescStatus::kBadCrashType, "is invalide"},
        {"zanfo|99999999999999999999|0|" + tail6, CrashDescStatus::kBadCrashTime,
         "crashTime(99999999999999999999) is invalide"},
        {"zanfo|12a|0|" + tail6, CrashDescStatus::kBadCrashTime, "is invalide"},
        {head + "0|name|path|2|", CrashDescStatus::kBadCaptureResult,
         "captureResult(2) is invalid"},
        {head + "0|name|path|1|id|x|0|0|t|m|s|", CrashDescStatus::kBadAppFirstIndex,
         "appFirstIndex(x) is invalid"},
        {head + "0|name|path|1|id|0|3000000000|0|t|m|s|", CrashDescStatus::kBadModuleFirstIndex,
         "moduleFirstIndex(3000000000) is invalid"},
        {head + "0|name|path|1|id|0|0|--1|t|m|s|", CrashDescStatus::kBadStackDeep,
         "stackDeep(--1) is invalid"},
        {head + "|0|", CrashDescStatus::kEmptyField, "value(index=2) is empty"},
        {"no bar at all", CrashDescStatus::kLayoutMismatch, "index(7) not macthed(14)"},
        {"", CrashDescStatus::kLayoutMismatch, "not macthed"},
        {std::string("zanfo|17\0|0|", 12) + tail6, CrashDescStatus::kBadBytes, "NUL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CrashDescParse parse = ParseCrashDescContent(c.text);
        EXPECT_EQ(parse.status, c.status);
        EXPECT_NE(parse.message.find(c.message), std::string::npos) << parse.message;
        // A refused line gives back an empty description, so no fields read before the damage get
        // through.
        EXPECT_EQ(parse.info, CrashDescInfo{});
    }
    std::string twenty;
    // Twenty more fields after the first six make 26, which is reported as too many and not as a
    // layout that does not match.
    for (int i = 0; i < 20; ++i) twenty += "1|";
    EXPECT_EQ(ParseCrashDescContent("zanfo|1|0|n|p|1|" + twenty).status,
              CrashDescStatus::kTooManyFields);
}

// Pops the logger's waiting crash upload while its executor is held, so the request can be read.
class CrashFilesLoggerHold {
  public:
    // Occupies the upload group of the persist looper with a task that waits at the gate, so a
    // request added meanwhile stays in the queue where a test can take it out.
    CrashFilesLoggerHold() {
        auto started = std::make_shared<testkit::Gate>();
        auto gate = gate_;
        umb_logger::GetPersistLooper().post(
            [gate, started] {
                // Opening this gate tells the constructor that the blocking task is really
                // running; before that, a request could still be processed. The task shares
                // ownership of both gates, so they live as long as it needs them, and the 60
                // seconds stop it from blocking forever.
                started->Open();
                gate->Wait(std::chrono::seconds(60));
            },
            {"CrashFilesHold", umb_logger::kUploadGroup});
        // False if the task did not start in time, in which case the tests stop, as the queue
        // would not be held.
        held_ = started->Wait();
    }
    ~CrashFilesLoggerHold() {
        // The queue is emptied before the gate opens, so leftover requests are not carried out.
        // Waiting for idle then keeps this work from running into the next test.
        umb_logger::UploadExecutor::GetInstance().GetQueue().Clear();
        gate_->Open();
        umb_logger::UploadExecutor::GetInstance().WaitIdleForTesting(20000);
    }
    bool held() const { return held_; }
    // Null means that no request is waiting, which the tests use to show that none was made.
    std::shared_ptr<umb_logger::UploadTask> Pop() {
        return umb_logger::UploadExecutor::GetInstance().GetQueue().PopNextTask();
    }

  private:
    std::shared_ptr<testkit::Gate> gate_ = std::make_shared<testkit::Gate>();
    bool held_ = false;
};

TEST_F(CrashFilesTest, DescriptionIsReadOnceAndAsksTheLogWindow) {
    CrashFilesLoggerHold logger;
    ASSERT_TRUE(logger.held());
    // The six-field line of the old layout: crash id made from the path, window of a day.
    PutDesc("zanfo|1700000000|3|name.crash|/data/logs/name.crash|1|");
    CrashDescInfo info = parseCrashDescInfo();
    // The file is gone after one reading, so the same crash is not handled again at the next
    // start.
    EXPECT_FALSE(avbase::util::PathExists(DescPath()));
    ASSERT_TRUE(info.IsValid());
    // The line has no id field, so the id comes from the path in the line, even though no such
    // report exists here.
    EXPECT_EQ(info.crashId, CrashFilesMd5Sum("/data/logs/name.crash"));
    EXPECT_TRUE(info.stackId.empty());
    EXPECT_TRUE(info.launchTime.empty());
    auto task = logger.Pop();
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->type, umb_logger::kUploadCrash);
    // The window is a day and half an hour: 86400 + 1800 = 88200 seconds before the crash, which
    // makes it begin at 1699911800. It ends at the crash itself.
    EXPECT_EQ(task->begin, 1700000000 - 88200);
    EXPECT_EQ(task->end, 1700000000);
    // One description leads to one request.
    EXPECT_EQ(logger.Pop(), nullptr);

    // With a launch time the window starts half an hour before the launch.
    CrashDescInfo full = CrashFilesFullDesc();
    full.launchTime = "1699990000";
    PutDesc(FormatCrashDescLine(full));
    EXPECT_EQ(parseCrashDescInfo(), full);
    task = logger.Pop();
    ASSERT_NE(task, nullptr);
    // 1699990000 - 1800 = 1699988200. The launch time replaces the day-long default.
    EXPECT_EQ(task->begin, 1699990000 - 1800);

    // Crash time "-" is accepted as 0: the description stands, no log is asked for.
    PutDesc("zanfo|-|3|name.crash|/data/logs/name.crash|1|");
    info = parseCrashDescInfo();
    // A missing crash time does not make the description invalid; it just leaves no end for a log
    // window.
    EXPECT_TRUE(info.IsValid());
    EXPECT_TRUE(log_.Has("last crash time(0) <= 0 so ignore"));
    EXPECT_EQ(logger.Pop(), nullptr);
    EXPECT_FALSE(avbase::util::PathExists(DescPath()));
}

TEST_F(CrashFilesTest, DamagedDescriptionFilesGoWithOneLogLine) {
    CrashFilesLoggerHold logger;
    ASSERT_TRUE(logger.held());
    // The size limit is checked on the file, so both the single long field and the 70000 bars are
    // refused for their size and not for their layout. The last case has a module name of 600
    // characters, which is accepted, as the message names the capture result instead.
    const struct {
        std::string text;
        const char* logged;
    } cases[] = {
        {"zanfo|1700000000|3|n|p|1|id|1|", "index(15) not macthed(14)"},
        {std::string(1 << 20, 'a') + "|", "over 65536 bytes"},
        {std::string(70000, '|'), "over 65536 bytes"},
        {std::string("zanfo|1700000000|3|n\0|p|1|", 26), "NUL"},
        {std::string(600, 'n') + "|1|0|n|p|9|", "captureResult(9) is invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        // Lines of the previous case must go, since two cases expect the same text.
        log_.Clear();
        PutDesc(c.text);
        EXPECT_EQ(parseCrashDescInfo(), CrashDescInfo{});
        EXPECT_TRUE(log_.Has(c.logged));
        // A damaged file is removed like a good one; otherwise it would be read and refused again
        // at each start.
        EXPECT_FALSE(avbase::util::PathExists(DescPath()));
    }
    // A link is removed unread; a folder of that name stays and is reported.
    ASSERT_EQ(symlink("/etc/hostname", DescPath().c_str()), 0);
    EXPECT_EQ(parseCrashDescInfo(), CrashDescInfo{});
    EXPECT_FALSE(avbase::util::PathExists(DescPath()));
    ASSERT_TRUE(avbase::util::MakeDir(DescPath()));
    EXPECT_EQ(parseCrashDescInfo(), CrashDescInfo{});
    EXPECT_TRUE(log_.Has("is no regular file"));
    // None of the refused descriptions, nor the link or the folder, led to a log request.
    EXPECT_EQ(logger.Pop(), nullptr);
    avbase::util::RemoveFile(DescPath());
    // No file: nothing at all.
    EXPECT_EQ(parseCrashDescInfo(), CrashDescInfo{});
}

TEST_F(CrashFilesTest, SavedDescriptionIsReplacedWholeAndReadBack) {
    const CrashDescInfo full = CrashFilesFullDesc();
    CrashFileRecord record = CrashFileRecord::ForNewCrash(1700000000);
    // The same values as in the full description, so what is saved can be compared with it field
    // by field.
    CrashStackMatch match;
    match.appFirstIndex = 2;
    match.moduleFirstIndex = 4;
    match.stackDeep = 17;
    match.crashTag = full.crashTag;
    match.crashMsg = full.crashMsg;
    match.stackId = full.stackId;
    // An empty module writes nothing.
    EXPECT_EQ(saveCrashDescInfo(record, 0, "", &match, 0), CrashDescInfo{});
    // The refusal comes before any file is touched.
    EXPECT_FALSE(avbase::util::PathExists(DescPath()));
    EXPECT_TRUE(log_.Has("crashModule is empty"));

    PutDesc("old content that is much longer than nothing");
    EXPECT_EQ(saveCrashDescInfo(record, 0, "zanfo", &match, 0), full);
    // The file must hold the new line and nothing else, so no part of the old content may remain.
    EXPECT_EQ(testkit::ReadFileText(DescPath()), FormatCrashDescLine(full));
    // Only the description is left in records/: the temporary name was renamed.
    EXPECT_EQ(avbase::util::ListDirectory(getRecordsDir(), avbase::util::kListEverything),
              std::vector<std::string>{kCrashDescFile});
    // This reading also removes the file, which is why it is written again for the next step.
    EXPECT_EQ(parseCrashDescInfo(), full);

    // A line too long for the reserved buffer is not written, and the old one stays.
    PutDesc(FormatCrashDescLine(full));
    CrashDescInfo huge = full;
    // The message alone is as long as the whole line buffer, so with the other fields the line
    // cannot fit.
    huge.crashMsg.assign(kCrashDescLineBytes, 'm');
    // The length is settled before the old file is replaced, so a failed save costs nothing that
    // was there.
    EXPECT_FALSE(WriteCrashDescFile(huge));
    EXPECT_EQ(testkit::ReadFileText(DescPath()), FormatCrashDescLine(full));
}

TEST_F(CrashFilesTest, ReportNamesStayInTheFolderAndKeepTheirTime) {
    const uint64_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
    const std::string name = makeCrashFileName(t);
    // Characters other than letters, digits, dots and dashes become dashes, so "app/../../etc"
    // turns into "app-..-..-etc" and the two line-break characters into "--". An underscore inside
    // a configured text is replaced as well, because underscores separate the fields. The empty
    // uid leaves two underscores in a row before the time.
    EXPECT_EQ(name, "app-..-..-etc_1.2-beta-x_2024-01--q-__20231114221320_0_sub--X-Evil--1.crash");
    for (char c : name) {
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')
            << name;
    }
    const CrashFileRecord record = CrashFileRecord::FromName(name);
    // The time is the fifth field counted by underscores, so dropping the empty uid would move it
    // to fourth place and make it unreadable.
    EXPECT_EQ(record.crashTime, t);  // the empty uid still counts as a field
    EXPECT_EQ(record.filePath, getLogsDir() + "/" + name);
    EXPECT_EQ(record.crashId, CrashFilesMd5Sum(record.filePath));
    // Making a record from the time and reading one from the name must agree, as the description
    // is built from one and checked later against the other.
    EXPECT_EQ(CrashFileRecord::ForNewCrash(t).fileName, name);

    // The fifth field must have exactly 14 digits, so 13 and 15 both fail, and it must be a real
    // date: month 13, 30 February and 24:60 are refused, as is 1900, which lies before the epoch.
    // The time alone is not enough either, since the fields after it must be present. Zero stands
    // for "no time" in all these cases.
    const struct {
        std::string name;
        uint64_t time;
    } times[] = {
        {"a_b_c_d_20231114221320_0_s.crash", t},
        {"____20231114221320_0_.crash", t},
        {"a_b_c_20231114221320_0_s.crash", 0},  // fourth field
        {"a_b_c_d_2023111422132_0_s.crash", 0},
        {"a_b_c_d_202311142213201_0_s.crash", 0},
        {"a_b_c_d_2023111422132x_0_s.crash", 0},
        {"a_b_c_d_20231314221320_0_s.crash", 0},  // month 13
        {"a_b_c_d_20230230000000_0_s.crash", 0},  // 30 February
        {"a_b_c_d_20231114246000_0_s.crash", 0},
        {"a_b_c_d_20231114221320", 0},
        {"a_b_c_d_19000101000000_0_s.crash", 0},
        {std::string(600, 'n'), 0},
        {"", 0},
    };
    for (const auto& c : times) {
        EXPECT_EQ(CrashTimeFromFileName(c.name), c.time) << c.name;
    }
    // Names that are no plain file name get no path and no id.
    for (const std::string bad : {"../x.crash", "a/b", "..", ".", ""}) {
        const CrashFileRecord r = CrashFileRecord::FromName(bad);
        EXPECT_TRUE(r.filePath.empty()) << bad;
        // The extra parentheses keep the macro from splitting its argument at the comma inside the
        // braces.
        EXPECT_FALSE((CrashDescInfo{.logName = r.fileName, .crashId = r.crashId}.IsValid()));
    }
    // The signal-safe forms: a name is cut to the buffer, a path never.
    char small[16];
    // A buffer of 16 bytes holds 15 characters and the terminator, and the returned length is that
    // of the shortened text.
    EXPECT_EQ(MakeCrashFileName(t, small, sizeof(small)), 15u);
    EXPECT_EQ(std::string(small), name.substr(0, 15));
    char path[1024];
    const std::string full_path = getLogsDir() + "/" + name;
    EXPECT_EQ(MakeCrashFilePath(t, path, sizeof(path)), full_path.size());
    EXPECT_EQ(std::string(path), full_path);
    // Room for exactly the path and its terminator is still refused, so a caller needs a larger
    // buffer. A refusal returns 0 and leaves an empty string, because a shortened path would name
    // a different file.
    EXPECT_EQ(MakeCrashFilePath(t, path, full_path.size() + 1), 0u);
    EXPECT_EQ(std::string(path), "");
}

TEST_F(CrashFilesTest, StateAndLaunchRecordsAreReplacedWhole) {
    // The state goes both to the file, for the next start, and to the context, for a crash in this
    // run.
    setAppState(1);
    EXPECT_EQ(testkit::ReadFileText(rootPath(kAppStateFile)), "1");
    EXPECT_EQ(CrashDumpContext::GetInstance().GetAppState(), 1);
    setAppState(0);
    // An argument of 0 is stored as 2, the value that the common parameters report as
    // "background".
    EXPECT_EQ(testkit::ReadFileText(rootPath(kAppStateFile)), "2");
    EXPECT_EQ(CrashDumpContext::GetInstance().GetAppState(), 2);
    writeLaunchRecords(4242, 1700000000);
    // The second call has to replace both values, so that the process id and the launch time on
    // disk belong to the same launch.
    writeLaunchRecords(4243, 1700000001);
    EXPECT_EQ(testkit::ReadFileText(recordsPath(kLastPidFile)), "4243");
    EXPECT_EQ(testkit::ReadFileText(recordsPath(kLastLaunchTimeFile)), "1700000001");
    // No temporary file is left beside them.
    EXPECT_EQ(avbase::util::ListDirectory(getRecordsDir(), avbase::util::kListEverything),
              (std::vector<std::string>{kLastLaunchTimeFile, kLastPidFile}));
    const auto root_entries =
        avbase::util::ListDirectory(getRootDir(), avbase::util::kListEverything);
    EXPECT_EQ(root_entries, (std::vector<std::string>{kAppStateFile, "logs", "records", "tmp"}));
}

TEST_F(CrashFilesTest, FoldersFailCleanlyAndAreTriedAgain) {
    const std::string root = getRootDir();
    // The last part of the path must start with the prefix; the search is pinned to position 0.
    EXPECT_EQ(root.substr(root.rfind('/') + 1).rfind(kCrashRootPrefix, 0), 0u);
    EXPECT_EQ(root.find("lib"), std::string::npos);
    // A repeated set-up says so and keeps the folders.
    EXPECT_TRUE(setupRootDir());
    EXPECT_TRUE(log_.Has("CAN NOT SETUP MULTI TIMES!!"));

    ResetCrashFoldersForTesting();
    // After the reset the getters answer with empty text and a log line instead of the old folder.
    EXPECT_EQ(getRecordsDir(), "");
    EXPECT_TRUE(log_.Has("CAN NOT getRecordsDir before Setup"));
    // Before set-up nothing is written beside the working folder.
    EXPECT_EQ(recordsPath(kCrashDescFile), "");
    EXPECT_EQ(parseCrashDescInfo(), CrashDescInfo{});
    EXPECT_FALSE(WriteCrashDescFile(CrashFilesFullDesc()));

    // A file where the records folder belongs.
    ASSERT_TRUE(avbase::util::RemovePath(root + "/records"));
    // A plain file with the folder's name makes creating the folder fail.
    ASSERT_TRUE(testkit::WriteFileText(root + "/records", "x"));
    EXPECT_FALSE(setupRootDir());
    EXPECT_TRUE(log_.Has("CREATE CRASH RECORDS DIR ERROR!! " + root + "/records"));
    // A failed set-up leaves no root behind, so callers do not work with a half-made tree.
    EXPECT_EQ(getRootDir(), "");
    ASSERT_TRUE(avbase::util::RemoveFile(root + "/records"));
    // The failure does not count as the one set-up: once the obstacle is gone, the same call
    // succeeds and gives the same paths as before.
    EXPECT_TRUE(setupRootDir());
    EXPECT_EQ(getRecordsDir(), root + "/records");
}

}  // namespace
