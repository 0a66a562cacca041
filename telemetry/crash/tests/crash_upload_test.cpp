// Crash report upload against the local HTTPS server's "/upload" route, whose form is read by
// Python's `email` parser (upload_route.py); TLS is verified against the server's test CA and the
// host is pinned to 127.0.0.1. Results of UploadAll are taken through the settings' result seam
// instead of the statistics events (event 20107 is CrashStat's, tested with it).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/base/FileUtils.h"
#include "engine/base/HttpResponse.h"
#include "engine/base/UniqueFd.h"
#include "telemetry/crash/CrashLog.h"
#include "telemetry/crash/CrashUploader.h"
#include "telemetry/tests/support/TelemetryTestServer.h"
#include "testing/TestKit.h"

namespace umb_crash {
namespace {

using avbase::util::PathExists;

// One call of the result seam, kept so a test can check it after the upload returns. The code is
// the server's status, such as 200 or 500, or one set on the client, such as 408 for a timeout,
// 400 for an unreadable report or a negative transport error.
struct CrashUploadEvent {
    std::string name;
    uint64_t crashTime = 0;
    int64_t code = 0;
};

// "<app>_<version>_<build>_<uid>_<local time>_0_<sub>.crash", as the report writer names them.
std::string CrashUploadName(time_t when) {
    // Local time, because the uploader reads these digits back into a time: the tests compare
    // crashTime with the value passed in here, so both sides must use the same zone.
    struct tm local {};
    localtime_r(&when, &local);
    char digits[32];
    strftime(digits, sizeof(digits), "%Y%m%d%H%M%S", &local);
    return std::string("app1_1.0.0-std_20240101_uid-7_") + digits + "_0_core.crash";
}

// Report-like text: distinct per seed, compressible.
std::string CrashUploadText(int seed, size_t bytes) {
    std::string text;
    std::mt19937 rng(static_cast<uint32_t>(seed));
    // Lines are added until the size is reached and the last one is then cut, so the result has
    // exactly the requested length. Output depends on the seed and size alone, which lets a test
    // rebuild a report for comparison.
    while (text.size() < bytes) {
        text += "Thread " + std::to_string(rng() % 16) + " frame #" + std::to_string(rng() % 64) +
                " 0x" + std::to_string(rng()) + " libzanfo.so.0 + " + std::to_string(rng() % 9999) +
                "\n";
    }
    text.resize(bytes);
    return text;
}

class CrashUploadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        server_.InstallTls();
        ASSERT_TRUE(avbase::util::MakeDirs(logs_) && avbase::util::MakeDirs(tmp_));
        CrashUploadSettings settings;
        settings.url = server_.UploadUrl();
        settings.logsDir = logs_;
        settings.tmpDir = tmp_;
        // Both callbacks fill fixture members under mutex_, so they may run on a thread other than
        // the test's.
        settings.onUploadResult = [this](const CrashFileRecord& record,
                                         const CrashUploadResult& result) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back({record.fileName, record.crashTime, result.code});
        };
        SetCrashUploadSettings(settings);
        SetCrashLogSink([this](int32_t, const char*, const char* line) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_ += std::string(line) + "\n";
        });
    }
    // The sink and the settings live outside the fixture while their lambdas hold its address.
    // Both are replaced here, before the members they write to are destroyed.
    void TearDown() override {
        SetCrashLogSink(nullptr);
        SetCrashUploadSettings(CrashUploadSettings{});
    }

    std::string Store(const std::string& name, const std::string& content) {
        const std::string path = logs_ + "/" + name;
        EXPECT_TRUE(testkit::WriteFileText(path, content));
        return path;
    }
    // Returns a copy made under the lock, so a caller can index it without holding mutex_.
    std::vector<CrashUploadEvent> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::string Log() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    // The parts the server parsed, in arrival order; a form problem fails the test.
    std::vector<std::pair<std::string, std::string>> Parts() {
        // Reads what the server has recorded so far, so counts add up over several UploadAll calls
        // in one test. The first of each pair is the form's file name, or empty if it has none;
        // the second is the path where the received bytes were saved, not the bytes.
        std::vector<std::pair<std::string, std::string>> out;
        rapidjson::Document uploads = server_.Requests("upload");
        for (const auto& upload : uploads.GetArray()) {
            for (const auto& problem : upload["problems"].GetArray()) {
                ADD_FAILURE() << "form problem: " << problem.GetString();
            }
            for (const auto& part : upload["parts"].GetArray()) {
                const auto& filename = part["filename"];
                out.emplace_back(filename.IsString() ? filename.GetString() : "",
                                 part["file"].GetString());
            }
        }
        return out;
    }

    zanfo_test::TelemetryTestServer server_;
    // Must stay ahead of logs_ and tmp_: members are initialized in declaration order, and both
    // take their paths from it.
    testkit::TempDir root_{"crash_upload"};
    const std::string logs_ = root_.File("logs");
    const std::string tmp_ = root_.File("tmp");
    std::mutex mutex_;
    std::vector<CrashUploadEvent> events_;
    std::string log_;
};

TEST_F(CrashUploadTest, UploadsNewestFirstAsGzipThatDecodesToTheReport) {
    // Const with a constant initializer, so the sums below are constant expressions and may stand
    // in the braces of a uint64_t vector without counting as narrowing.
    const time_t base = 1700000000;
    const std::vector<std::pair<std::string, std::string>> reports = {
        {CrashUploadName(base + 10), CrashUploadText(1, 40000)},
        {CrashUploadName(base + 30), CrashUploadText(2, 3000)},
        {"no-time-in-this-name.crash", CrashUploadText(3, 9000)},
        {CrashUploadName(base + 20), CrashUploadText(4, 300000)},
    };
    for (const auto& [name, content] : reports) Store(name, content);

    CrashUploader::UploadAll();

    const auto parts = Parts();
    // Indexes into reports. The files are stored as 10, 30, no time, 20, so neither the order of
    // writing nor its reverse would pass.
    const std::vector<size_t> order = {1, 3, 0, 2};  // 30, 20, 10, no time
    ASSERT_EQ(parts.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const auto& [name, content] = reports[order[i]];
        SCOPED_TRACE(name);
        EXPECT_EQ(parts[i].first, name + ".gz");
        // The test mode of gzip checks the stored checksum and length, so a truncated stream fails
        // here before the contents are compared.
        EXPECT_TRUE(testkit::RunCommand("gzip -t " + testkit::ShellQuote(parts[i].second)).ok());
        const auto decoded =
            testkit::RunCommand("gzip -dc " + testkit::ShellQuote(parts[i].second));
        EXPECT_TRUE(decoded.ok());
        // Compared as a bool so that a mismatch prints two sizes, not up to 300000 bytes of text.
        EXPECT_TRUE(decoded.output == content) << decoded.output.size() << " vs " << content.size();
        EXPECT_FALSE(PathExists(logs_ + "/" + name));
    }
    const auto events = Events();
    ASSERT_EQ(events.size(), 4u);
    // A name without a time yields 0, which also puts it last in newest-first order.
    const std::vector<uint64_t> times = {base + 30, base + 20, base + 10, 0};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, reports[order[i]].first);
        EXPECT_EQ(events[i].crashTime, times[i]);
        EXPECT_EQ(events[i].code, 200);
    }
}

TEST_F(CrashUploadTest, ReportsThatGzipCannotShrinkGoPlainUnderTheirOwnName) {
    // Random bytes leave gzip nothing to shrink, and its framing would only add to the 65536
    // bytes.
    std::string random(64 * 1024, '\0');
    std::mt19937 rng(7);
    for (char& c : random) c = static_cast<char>(rng());
    // Listed newest first, so parts[i] below matches reports[i]. The gzip header and trailer alone
    // take 18 bytes, leaving 2 of the 20-byte report for the data.
    const std::vector<std::pair<std::string, std::string>> reports = {
        {CrashUploadName(1700000100), "twenty bytes report."},
        {CrashUploadName(1700000050), random},
    };
    for (const auto& [name, content] : reports) {
        EXPECT_TRUE(CrashUploader::GzipCompress(content).empty());
        Store(name, content);
    }
    // Shows that an empty result above means "no gain": 100 bytes of compressible text do come
    // back compressed.
    EXPECT_FALSE(CrashUploader::GzipCompress(CrashUploadText(5, 100)).empty());

    CrashUploader::UploadAll();

    const auto parts = Parts();
    ASSERT_EQ(parts.size(), 2u);
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].first, reports[i].first);
        EXPECT_TRUE(testkit::ReadFileText(parts[i].second) == reports[i].second);
    }
}

// Every answer but 200 keeps the report, with its code and a log line.
TEST_F(CrashUploadTest, AnswersOtherThan200KeepTheReport) {
    struct Case {
        const char* script;
        int64_t code;  // 0: any negative transport error
        bool kept;
    };
    // The last row answers with status 200 but a 10 MiB body. The client's size error replaces the
    // status, so the report is kept.
    const Case cases[] = {
        {R"({"status": 200, "body": "{\"code\": 0}"})", 200, false},
        {R"({"status": 500, "body": "busy"})", 500, true},
        {R"({"status": 404})", 404, true},
        // Twice: the client sends again once when a reused connection drops before an answer.
        {R"({"action": "reset"}, {"action": "reset"})", 0, true},
        {R"({"action": "no_status"}, {"action": "no_status"})", 0, true},
        {R"({"status": 200, "body_bytes": 10485760})", avbase::network::kHttpErrorBodyTooLarge,
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The row number shifts the time by a second and seeds the text, so row 3 stores a report
        // for 1700000003 with the text of seed 3.
        const std::string name = CrashUploadName(1700000000 + n);
        const std::string path = Store(name, CrashUploadText(n, 5000));
        // The script is pasted into a JSON array, so a row with two objects queues two answers,
        // one for each attempt.
        ASSERT_TRUE(
            server_.Control(std::string(R"({"clear": true, "upload": [)") + c.script + "]}"));
        // events_ grows over all rows, so each row checks that exactly one event was added and
        // looks at the last.
        const size_t before = Events().size();

        CrashUploader::UploadAll();

        const auto events = Events();
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_EQ(events.back().name, name);
        if (c.code == 0) {
            EXPECT_LT(events.back().code, 0);
        } else {
            EXPECT_EQ(events.back().code, c.code);
        }
        EXPECT_EQ(PathExists(path), c.kept);
        EXPECT_NE(
            Log().find("upload to remote finish:(" + std::to_string(events.back().code) + ")"),
            std::string::npos);
        if (c.kept) EXPECT_EQ(testkit::ReadFileText(path), CrashUploadText(n, 5000));
        avbase::util::RemoveFile(path);  // the next row starts from an empty folder
        ++n;
    }
}

TEST_F(CrashUploadTest, LateAnswerTimesOutKeepsTheReportAndChangesNothingAfterwards) {
    // Starts from the settings in force, so the URL, the folders and the result callback of SetUp
    // stay as they are.
    CrashUploadSettings settings = GetCrashUploadSettings();
    settings.timeout = std::chrono::milliseconds(200);  // the answer is held until released
    SetCrashUploadSettings(settings);
    const std::string name = CrashUploadName(1700000000);
    const std::string path = Store(name, CrashUploadText(9, 8000));
    ASSERT_TRUE(server_.Control(R"({"upload": [{"action": "hold"}]})"));

    // UploadOne returns at the timeout although the server still holds its answer. The 408 is
    // therefore made on the client, not received.
    const CrashUploadResult late = CrashUploader::UploadOne(CrashFileRecord::FromName(name));

    EXPECT_EQ(late.code, 408);
    EXPECT_EQ(late.message, "Request Timeout");
    EXPECT_TRUE(PathExists(path));
    ASSERT_TRUE(server_.ReleaseUploads());
    // Waits until the server has answered, so the second check of the file comes after the late
    // reply and not before it.
    ASSERT_TRUE(server_.WaitForCount("upload answered", 1));
    EXPECT_TRUE(PathExists(path));

    settings.timeout = std::chrono::seconds(20);
    SetCrashUploadSettings(settings);
    // The same report goes out again under a longer limit, which shows that the timeout left it
    // fit for another try.
    const CrashUploadResult next = CrashUploader::UploadOne(CrashFileRecord::FromName(name));
    EXPECT_EQ(next.code, 200);
    EXPECT_FALSE(PathExists(path));
}

TEST_F(CrashUploadTest, ServerSignedByAForeignCaIsRefused) {
    server_.InstallForeignCa();
    const std::string name = CrashUploadName(1700000000);
    const std::string path = Store(name, CrashUploadText(3, 4000));

    const CrashUploadResult result = CrashUploader::UploadOne(CrashFileRecord::FromName(name));

    EXPECT_EQ(result.code, avbase::network::kHttpErrorSsl);
    EXPECT_TRUE(PathExists(path));
    // The TLS handshake fails before a request is sent, so the route has nothing to count.
    EXPECT_EQ(server_.Count("upload"), 0);
}

TEST_F(CrashUploadTest, ReportLockedByItsWriterIsNeitherReadNorDeleted) {
    // The locked report is the newer one and comes up first, so the test also shows that passing
    // it over does not stop the older one.
    const std::string locked = Store(CrashUploadName(1700000200), CrashUploadText(1, 2000));
    const std::string free = Store(CrashUploadName(1700000100), CrashUploadText(2, 2000));
    avbase::util::UniqueFd writer(open(locked.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    // flock belongs to the open file description, not to the process. This lock therefore
    // conflicts with a separate open by the uploader in the same process, as a real writer's
    // would.
    ASSERT_EQ(flock(writer.get(), LOCK_EX | LOCK_NB), 0);

    CrashUploader::UploadAll();

    EXPECT_TRUE(PathExists(locked));
    EXPECT_FALSE(PathExists(free));
    ASSERT_EQ(Parts().size(), 1u);
    // A report passed over for its lock gives no result event, only the log line.
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_NE(Log().find("being written"), std::string::npos);

    // Closing the descriptor drops the lock, and the next run takes the report.
    writer.reset();  // the writer is done
    CrashUploader::UploadAll();
    EXPECT_FALSE(PathExists(locked));
    EXPECT_EQ(Parts().size(), 2u);
}

TEST_F(CrashUploadTest, OddEntriesOfTheLogsFolderNeverCrashBlockOrLoseAReport) {
    // Links are not followed, FIFOs and folders are passed over.
    const std::string outside = root_.File("outside.crash");
    ASSERT_TRUE(testkit::WriteFileText(outside, "not a report of this folder"));
    ASSERT_EQ(symlink(outside.c_str(), (logs_ + "/" + CrashUploadName(1700000300)).c_str()), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    ASSERT_EQ(mkfifo((logs_ + "/" + CrashUploadName(1700000301)).c_str(), 0600), 0);
    ASSERT_TRUE(avbase::util::MakeDir(logs_ + "/" + CrashUploadName(1700000302)));
    // Empty and oversized reports are kept, unread, and move to tmp/ after three tries.
    const std::string empty = CrashUploadName(1700000303);
    Store(empty, "");
    const std::string huge = CrashUploadName(1700000304);
    {
        avbase::util::UniqueFd fd(open((logs_ + "/" + huge).c_str(), O_CREAT | O_WRONLY, 0600));
        ASSERT_TRUE(fd.valid());
        // Sets the size without writing data, so the 17 MiB file is sparse and quick to make.
        ASSERT_EQ(ftruncate(fd.get(), 17 * 1024 * 1024), 0);
    }
    // Quotes and line breaks in a name reach the form escaped.
    const std::string odd = "odd\"name\r\nX-Injected: 1;.crash";
    Store(odd, CrashUploadText(6, 3000));

    for (int launch = 1; launch <= 3; ++launch) {
        SCOPED_TRACE(launch);
        // Still present at the start of the third launch, so the move to tmp/ happens during the
        // third try and not earlier.
        EXPECT_EQ(PathExists(logs_ + "/" + empty), true);
        CrashUploader::UploadAll();
    }

    EXPECT_FALSE(PathExists(logs_ + "/" + empty));
    EXPECT_FALSE(PathExists(logs_ + "/" + huge));
    EXPECT_TRUE(PathExists(tmp_ + "/" + empty));
    EXPECT_EQ(avbase::util::GetFileSize(tmp_ + "/" + huge), 17u * 1024 * 1024);
    EXPECT_EQ(testkit::ReadFileText(outside), "not a report of this folder");
    EXPECT_TRUE(PathExists(logs_ + "/" + CrashUploadName(1700000300)));
    EXPECT_TRUE(PathExists(logs_ + "/" + CrashUploadName(1700000301)));
    EXPECT_FALSE(PathExists(logs_ + "/" + odd));
    const auto parts = Parts();
    ASSERT_EQ(parts.size(), 1u);
    // The name is percent-encoded: the quote becomes %22, CR and LF %0D%0A, the colon %3A, the
    // space %20 and the semicolon %3B.
    EXPECT_EQ(parts[0].first, "odd%22name%0D%0AX-Injected%3A%201%3B.crash.gz");
    rapidjson::Document uploads = server_.Requests("upload");
    // An unescaped line break would have shown up as a second header line of the part.
    EXPECT_EQ(uploads[0]["parts"][0]["header_lines"].Size(), 1u);
    // Each failed read is reported (three launches, two reports) with the read-failure message.
    int failed = 0;
    for (const auto& event : Events()) failed += event.code == 400;
    EXPECT_EQ(failed, 6);
    EXPECT_NE(Log().find("read crash file empty"), std::string::npos);

    // A name that leaves the folder is refused before anything is opened.
    const CrashUploadResult escape =
        CrashUploader::UploadOne(CrashFileRecord("../outside.crash", 0));
    EXPECT_EQ(escape.code, 400);
    EXPECT_TRUE(PathExists(outside));
    // 600 characters is past the 255-byte limit for a file name on common Linux file systems.
    EXPECT_EQ(CrashUploader::UploadOne(CrashFileRecord(std::string(600, 'n'), 0)).code, 400);
}

}  // namespace
}  // namespace umb_crash
