// ZanfoHttpClient against the test server's fetch and file routes: JSON answers of every kind,
// the escaped GET query, downloads compared with sha256sum, and where the blocks run.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engine/base/HttpResponse.h"
#include "engine/core/task/MainQueue.h"
#include "sdk/public/ZanfoHttpClient.h"
#include "telemetry/tests/support/TelemetryTestServer.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using zanfo::ZanfoError;
using zanfo::ZanfoHttpClient;
using zanfo::ZanfoHttpProgress;
using zanfo::ZanfoParamDict;

// What one GET handed to its handler.
struct HttpCliGetResult {
    bool called = false;
    // Stays 0 when there was no response to take a status from.
    int64_t status = 0;
    bool has_response = false;
    std::shared_ptr<rapidjson::Document> json;
    std::optional<ZanfoError> error;
};

// What one download handed to its blocks, and on which threads.
struct HttpCliDownloadResult {
    std::vector<ZanfoHttpProgress> progress;
    int completions = 0;
    std::optional<std::string> file_url;
    std::optional<ZanfoError> error;
    std::vector<std::string> threads;
};

// Must be called on the thread in question, since gettid gives the id of the caller.
std::string HttpCliThreadName() {
    return testkit::KernelThreadName(static_cast<pid_t>(syscall(SYS_gettid)));
}

// One server for the suite, one new client per test, so the progress and destination a client
// remembers do not carry over. Get and Download turn the asynchronous calls into blocking ones:
// they collect what the blocks receive and return it once the last block has run.
class ZanfoHttpClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new zanfo_test::TelemetryTestServer();
        server_->InstallTls();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ok());
        ASSERT_TRUE(server_->Control(R"({"clear": true})"));
        client_ = ZanfoHttpClient::initWithBaseUrl(server_->Url(""));
    }

    HttpCliGetResult Get(const std::string& path, const ZanfoParamDict& params) {
        return GetWith(*client_, path, params);
    }
    static HttpCliGetResult GetWith(ZanfoHttpClient& client, const std::string& path,
                                    const ZanfoParamDict& params) {
        // Result and gate are shared with the handler instead of captured by reference. If the
        // wait gives up, this function returns while the handler may still run, and it then writes
        // to memory that is still alive.
        auto result = std::make_shared<HttpCliGetResult>();
        auto done = std::make_shared<testkit::Gate>();
        client.GET(path, params,
                   [result, done](std::shared_ptr<const avbase::network::HttpResponse> response,
                                  std::unique_ptr<rapidjson::Document> json,
                                  std::optional<ZanfoError> error) {
                       result->called = true;
                       result->has_response = response != nullptr;
                       result->status = response ? response->status : 0;
                       result->json = std::move(json);
                       result->error = std::move(error);
                       // Opened last, so the waiting thread sees the result completely filled in.
                       done->Open();
                   });
        EXPECT_TRUE(done->Wait()) << path;
        return *result;
    }

    // Downloads `url` to `destination` and waits for the completion.
    HttpCliDownloadResult Download(const std::string& url, const std::string& destination) {
        auto result = std::make_shared<HttpCliDownloadResult>();
        // Progress and completion blocks need not run on the same thread as each other or as the
        // waiting test, so the lock guards every access to the result.
        auto mutex = std::make_shared<std::mutex>();
        auto done = std::make_shared<testkit::Gate>();
        client_->download(
            url, destination,
            [result, mutex](const ZanfoHttpProgress& p) {
                std::lock_guard<std::mutex> lock(*mutex);
                result->progress.push_back(p);
                result->threads.push_back(HttpCliThreadName());
            },
            [result, mutex, done](std::optional<std::string> file_url,
                                  std::optional<ZanfoError> error) {
                {
                    std::lock_guard<std::mutex> lock(*mutex);
                    ++result->completions;
                    result->file_url = std::move(file_url);
                    result->error = std::move(error);
                    result->threads.push_back(HttpCliThreadName());
                }
                // Opened after the inner scope has released the lock, so the woken test does not
                // at once block on it.
                done->Open();
            });
        EXPECT_TRUE(done->Wait()) << url;
        // Still needed after the wait: if that timed out, a late block could be changing the
        // result while it is copied.
        std::lock_guard<std::mutex> lock(*mutex);
        return *result;
    }

    // Serves the file at `path` as /files/<name>.
    static bool ServeFile(const std::string& name, const std::string& path, bool ranges,
                          bool tell_size = true) {
        // Builds {"state": {"files": {"<name>": {"path": "<path>", "ranges": true, "tell_size":
        // true}}}} by joining text. Nothing is escaped, so name and path must not contain quotes
        // or backslashes.
        return server_->Control(R"({"state": {"files": {")" + name + R"(": {"path": ")" + path +
                                R"(", "ranges": )" + (ranges ? "true" : "false") +
                                R"(, "tell_size": )" + (tell_size ? "true" : "false") + "}}}}");
    }

    static zanfo_test::TelemetryTestServer* server_;
    std::shared_ptr<ZanfoHttpClient> client_;
};

zanfo_test::TelemetryTestServer* ZanfoHttpClientTest::server_ = nullptr;

std::string HttpCliSha256(const std::string& path) {
    const testkit::CommandResult r = testkit::RunCommand("sha256sum " + testkit::ShellQuote(path));
    // sha256sum prints 64 hex digits before the file name. The failure text includes the path, so
    // two failed sums of different files do not compare as equal.
    return r.ok() ? r.output.substr(0, 64) : "sha256sum failed for " + path;
}

std::vector<uint8_t> HttpCliRandomBytes(size_t size, uint32_t seed) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// The temporary folder of the process pointed at a folder of the test's, so that the downloads'
// part files can be counted.
class HttpCliScopedTmpdir {
  public:
    explicit HttpCliScopedTmpdir(const std::string& dir) {
        // The old value is copied into a string, as the pointer from getenv may become invalid
        // once setenv runs. An empty optional means that the variable was not set at all, and the
        // destructor then removes it instead of setting it to "".
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~HttpCliScopedTmpdir() {
        if (old_) {
            setenv("TMPDIR", old_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

  private:
    std::optional<std::string> old_;
};

// Counts the direct entries of the folder. If it cannot be opened, ec ends the loop at once and
// the count is 0.
size_t HttpCliEntries(const std::string& dir) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); ++it) {
        ++n;
    }
    return n;
}

// Writes the value without the spaces between tokens, so " [1, {\"k\": null}] " becomes
// "[1,{\"k\":null}]" and answers can be compared as text.
std::string HttpCliCompact(const rapidjson::Document& json) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    json.Accept(writer);
    return buffer.GetString();
}

// An answer counts as a success when its body is one complete JSON value, whatever the status. An
// empty body and a body that does not parse have separate error domains, and for the latter the
// code is RapidJSON's own parse error.
TEST_F(ZanfoHttpClientTest, JsonAnswersOfEveryKind) {
    struct Case {
        std::string body;
        std::string status;
        std::string json;    // the value, written compactly; "" for an error
        std::string domain;  // the error's
        int64_t code;
    };
    const std::vector<Case> cases = {
        {"3", "200", "3", "", 0},
        {" [1, {\"k\": null}] ", "200", "[1,{\"k\":null}]", "", 0},
        {"{\"q\": \"a&b=c%d+e \xC3\xA9\"}", "200", "{\"q\":\"a&b=c%d+e \xC3\xA9\"}", "", 0},
        // Any status: the body is the answer.
        {"{\"error\": \"none here\"}", "404", "{\"error\":\"none here\"}", "", 0},
        {"", "200", "", zanfo::kZanfoEmptyDataDomain, zanfo::kZanfoEmptyDataCode},
        {"", "500", "", zanfo::kZanfoEmptyDataDomain, zanfo::kZanfoEmptyDataCode},
        {"{\"a\": [1, 2", "200", "", zanfo::kZanfoJsonErrorDomain,
         rapidjson::kParseErrorArrayMissCommaOrSquareBracket},
        {"3 4", "200", "", zanfo::kZanfoJsonErrorDomain,
         rapidjson::kParseErrorDocumentRootNotSingular},
        {"<html>oops</html>", "502", "", zanfo::kZanfoJsonErrorDomain,
         rapidjson::kParseErrorValueInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body + " / " + c.status);
        // The wanted status and body travel as query parameters and the server answers with them,
        // so each row also passes through the client's escaping.
        const HttpCliGetResult r = Get("fetch/text", {{"status", c.status}, {"body", c.body}});
        ASSERT_TRUE(r.called);
        // The response is handed over even when its body gives an error, so a caller can still
        // read the status.
        EXPECT_TRUE(r.has_response);
        EXPECT_EQ(r.status, std::stoi(c.status));
        if (!c.json.empty()) {
            ASSERT_FALSE(r.error) << r.error->description;
            ASSERT_TRUE(r.json);
            EXPECT_EQ(HttpCliCompact(*r.json), c.json);
        } else {
            EXPECT_FALSE(r.json);
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->domain, c.domain);
            EXPECT_EQ(r.error->code, c.code);
        }
    }
}

TEST_F(ZanfoHttpClientTest, QueryIsEscapedAndAbsentWithoutParameters) {
    Get("fetch/text", {{"k y&", "v=1%+\xC3\xA9#"}, {"body", "[]"}, {"", "?"}});
    Get("fetch/text", {});
    ASSERT_TRUE(server_->WaitForCount("fetch", 2));
    rapidjson::Document records = server_->Requests("fetch");
    ASSERT_EQ(records.Size(), 2u);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& p : records[0]["pairs"].GetArray()) {
        pairs.emplace_back(p[0].GetString(), p[1].GetString());
    }
    // In reverse of the dictionary's order.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"", "?"}, {"body", "[]"}, {"k y&", "v=1%+\xC3\xA9#"}};
    EXPECT_EQ(pairs, want);
    EXPECT_STREQ(records[0]["headers"]["Accept"].GetString(), "application/json");
    EXPECT_STREQ(records[0]["headers"]["Content-Type"].GetString(), "application/json");
    EXPECT_STREQ(records[1]["path"].GetString(), "/fetch/text");
    // Without parameters the URL has no "?" at its end, and the slash between base and path is
    // added by the client.
    EXPECT_EQ(client_->getUrl("fetch/text", {}), server_->Url("/fetch/text"));
}

TEST_F(ZanfoHttpClientTest, TenMebibyteAnswerAndAnswersPastTheCap) {
    const HttpCliGetResult big = Get("fetch/json_string", {{"bytes", 10 << 20}});
    ASSERT_FALSE(big.error) << big.error->description;
    ASSERT_TRUE(big.json && big.json->IsString());
    // The body is 10485760 bytes including the two quotes around the string, which leaves 10485758
    // characters.
    EXPECT_EQ(big.json->GetStringLength(), (10u << 20) - 2);

    testkit::UmbLogCapture capture;
    const HttpCliGetResult over = Get("fetch/json_string", {{"bytes", 40 << 20}});
    EXPECT_FALSE(over.json);
    ASSERT_TRUE(over.error);
    EXPECT_EQ(over.error->domain, zanfo::kZanfoHttpErrorDomain);
    // The error comes from the HTTP layer, not from the parser: the oversized body is refused
    // rather than cut off and parsed. The test places the cap somewhere between 10 and 40 MiB.
    EXPECT_EQ(over.error->code, avbase::network::kHttpErrorBodyTooLarge);
    EXPECT_TRUE(capture.Contains("GET ", "ZanfoHttpClient"));
}

TEST_F(ZanfoHttpClientTest, TransportFailuresAndNullBlocks) {
    // A port this test holds bound but not listening: every connection is refused.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0, so the system picks a free one; getsockname then reads which.
    // While the socket stays bound, no other process can take the port and answer on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ZanfoHttpClient closed("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    const HttpCliGetResult refused = GetWith(closed, "x", {});
    ::close(sock);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, zanfo::kZanfoHttpErrorDomain);
    // Transport failures have negative codes, which keeps them apart from HTTP statuses such as
    // 404 in the same domain.
    EXPECT_LT(refused.error->code, 0);
    EXPECT_FALSE(refused.json);

    ZanfoHttpClient bad_url("no scheme here");
    // A URL that cannot be used must still reach the handler; otherwise GetWith would wait in
    // vain.
    EXPECT_TRUE(GetWith(bad_url, "x", {}).error);

    // A 1 MiB value: a URL the server refuses (it answers 414 or drops the connection).
    const HttpCliGetResult huge = Get("fetch/text", {{"body", std::string(1 << 20, 'x')}});
    EXPECT_TRUE(huge.called);
    EXPECT_TRUE(huge.error);
    EXPECT_FALSE(huge.json);

    // Null blocks: the requests are made and nothing is called.
    testkit::TempDir dir{"http_null_blocks"};
    ASSERT_TRUE(testkit::WriteFileText(dir.File("src.bin"), "payload"));
    ASSERT_TRUE(ServeFile("null.bin", dir.File("src.bin"), true));
    client_->GET("fetch/text", {{"body", "3"}}, nullptr);
    client_->download(server_->Url("/files/null.bin"), dir.File("out/null.bin"), nullptr, nullptr);
    client_->download(server_->Url("/files/absent.bin"), dir.File("out/absent.bin"), nullptr,
                      nullptr);
    // With no block to report the end, the test polls the destination until the content is there.
    ASSERT_TRUE(testkit::WaitUntil(
        [&] { return testkit::ReadFileText(dir.File("out/null.bin")) == "payload"; }));
    EXPECT_TRUE(server_->WaitForCount("fetch", 3));
}

TEST_F(ZanfoHttpClientTest, DownloadEqualsTheServedBytes) {
    struct Case {
        const char* name;
        int64_t size;
        bool ranges;
        bool tell_size;
        // Completed counts the progress block sees; the total is the size, or -1 until the
        // server tells it.
        std::vector<int64_t> completed;
    };
    // The client asks for the file in ranges of this size, so the rows are laid out around it:
    // below, exactly at and just past a multiple.
    const int64_t mib = ZanfoHttpClient::kDownloadChunkBytes;
    // The progress block runs once per piece. Two and a half chunks and 123 bytes give three
    // reports; a server without ranges sends all in one piece and gives one; an empty file still
    // gives one report, of 0.
    const std::vector<Case> cases = {
        {"chunks.bin",
         2 * mib + mib / 2 + 123,
         true,
         true,
         {mib, 2 * mib, 2 * mib + mib / 2 + 123}},
        {"exact.bin", mib, true, true, {mib}},
        {"whole.bin", mib + 77, false, true, {mib + 77}},
        {"tiny.bin", 1, true, true, {1}},
        {"empty.bin", 0, true, true, {0}},
        {"untold.bin", mib + 9, true, false, {mib, mib + 9}},
        // Only asking past the end tells that the file ends with a full range.
        {"untold_exact.bin", 2 * mib, true, false, {mib, 2 * mib, 2 * mib}},
    };
    testkit::TempDir dir{"http_download"};
    testkit::TempDir tmp{"http_download_tmp"};
    // Declared after tmp and therefore destroyed before it, so TMPDIR is restored while the folder
    // it points to still exists.
    HttpCliScopedTmpdir scoped(tmp.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string served = dir.File(std::string("served_") + c.name);
        // The size is also the seed, and the sizes in the table all differ, so one row's file
        // cannot pass for another's.
        ASSERT_TRUE(testkit::WriteFileBytes(
            served,
            HttpCliRandomBytes(static_cast<size_t>(c.size), static_cast<uint32_t>(c.size))));
        ASSERT_TRUE(ServeFile(c.name, served, c.ranges, c.tell_size));
        // A new folder path with a space and a non-ASCII name.
        const std::string destination =
            dir.File(std::string("new dir/\xC3\xA9t\xC3\xA9/") + c.name);
        const HttpCliDownloadResult r =
            Download(server_->Url(std::string("/files/") + c.name), destination);
        ASSERT_FALSE(r.error) << r.error->description;
        EXPECT_EQ(r.completions, 1);
        ASSERT_TRUE(r.file_url);
        EXPECT_EQ(*r.file_url, ZanfoHttpClient::fileUrlWithPath(destination));
        // The space and the non-ASCII bytes are escaped in the file URL, while the slashes stay as
        // separators.
        EXPECT_NE(r.file_url->find("new%20dir/%C3%A9t%C3%A9/"), std::string::npos) << *r.file_url;
        EXPECT_EQ(HttpCliSha256(destination), HttpCliSha256(served));
        std::vector<int64_t> completed;
        for (size_t i = 0; i < r.progress.size(); ++i) {
            // When the server does not tell the size, the last report is the one that has it. For
            // untold_exact.bin the totals are -1, -1 and then 2 * mib.
            const bool last = i + 1 == r.progress.size();
            completed.push_back(r.progress[i].completedUnitCount);
            EXPECT_EQ(r.progress[i].totalUnitCount,
                      c.tell_size || last ? static_cast<int64_t>(c.size) : -1);
        }
        EXPECT_EQ(completed, c.completed);
        // The client keeps the last progress and the destination after the download has ended.
        EXPECT_EQ(client_->progress(), r.progress.back());
        EXPECT_EQ(client_->destination(), destination);
        // Started off the main queue: the blocks run on the default executor.
        for (const std::string& thread : r.threads)
            EXPECT_EQ(thread.rfind("BaseATsk", 0), 0u) << thread;
        // Part files are made in the temporary folder, so an empty folder means that the finished
        // one was moved out and not just copied.
        EXPECT_EQ(HttpCliEntries(tmp.path()), 0u) << "a part file was left";
    }
}

TEST_F(ZanfoHttpClientTest, DownloadErrorsReachTheCompletionOnce) {
    testkit::TempDir dir{"http_download_errors"};
    testkit::TempDir tmp{"http_download_errors_tmp"};
    HttpCliScopedTmpdir scoped(tmp.path());
    const std::string served = dir.File("served.bin");
    ASSERT_TRUE(testkit::WriteFileBytes(served, HttpCliRandomBytes(1000, 7)));
    ASSERT_TRUE(ServeFile("ok.bin", served, true));
    ASSERT_TRUE(testkit::WriteFileText(dir.File("blocker"), "a file where a folder should be"));

    testkit::UmbLogCapture capture;
    // The destination's folder cannot be made: the file arrived, the move's error comes with the
    // destination's URL, and nothing is left behind.
    const std::string blocked = dir.File("blocker/sub/out.bin");
    HttpCliDownloadResult r = Download(server_->Url("/files/ok.bin"), blocked);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->domain, zanfo::kZanfoFileErrorDomain);
    // The path runs through "blocker", a regular file, so making a folder below it fails with
    // ENOTDIR, and that system code is passed on unchanged.
    EXPECT_EQ(r.error->code, ENOTDIR);
    EXPECT_NE(r.error->description.find(dir.File("blocker/sub")), std::string::npos);
    EXPECT_EQ(r.file_url, ZanfoHttpClient::fileUrlWithPath(blocked));
    EXPECT_EQ(r.completions, 1);
    EXPECT_FALSE(std::filesystem::exists(blocked));
    EXPECT_TRUE(capture.Contains("cannot make folder", "ZanfoHttpClient"));

    // The destination is a folder: the move fails.
    std::filesystem::create_directories(dir.File("folder/inner"));
    // The folder is not empty, so it can be neither replaced by the file nor silently removed.
    r = Download(server_->Url("/files/ok.bin"), dir.File("folder"));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->domain, zanfo::kZanfoFileErrorDomain);

    // An answer that is not the file, a server that does not answer, no destination.
    r = Download(server_->Url("/files/absent.bin"), dir.File("absent.bin"));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->domain, zanfo::kZanfoHttpErrorDomain);
    EXPECT_EQ(r.error->code, 404);
    // The body of a 404 answer is not the file, so no progress is reported for it. There is no
    // file URL either, unlike the failed moves above, where the download itself had succeeded.
    EXPECT_TRUE(r.progress.empty());
    EXPECT_FALSE(r.file_url);
    r = Download("https://127.0.0.1:1/files/ok.bin", dir.File("refused.bin"));
    ASSERT_TRUE(r.error);
    EXPECT_LT(r.error->code, 0);
    r = Download(server_->Url("/files/ok.bin"), "");
    ASSERT_TRUE(r.error);
    // An empty destination is reported through the completion like other errors, not by a return
    // value or a missing call.
    EXPECT_EQ(r.error->code, EINVAL);
    EXPECT_EQ(r.completions, 1);
    // Checked once after the whole series, so it covers the failed moves as well as the failed
    // requests.
    EXPECT_EQ(HttpCliEntries(tmp.path()), 0u) << "a part file was left";
}

TEST_F(ZanfoHttpClientTest, BlocksOfADownloadStartedOnTheMainQueueRunThere) {
    testkit::TempDir dir{"http_download_main"};
    const std::string served = dir.File("served.bin");
    ASSERT_TRUE(testkit::WriteFileBytes(
        served, HttpCliRandomBytes(ZanfoHttpClient::kDownloadChunkBytes + 5, 3)));
    ASSERT_TRUE(ServeFile("main.bin", served, true));
    // The queue's state is process-wide. It is reset before the mode is chosen, and again after
    // the wait so that later tests do not inherit a queue that nobody drains.
    avbase::MainQueue::ResetForTesting();
    ASSERT_TRUE(avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained));
    const std::thread::id test_thread = std::this_thread::get_id();
    std::atomic<int> progress_here{0};
    std::atomic<int> elsewhere{0};
    std::atomic<bool> done{false};
    const std::string destination = dir.File("main.bin");
    // This only queues the start. The download begins inside RunPending below, so that the client
    // sees itself called on the main queue. The blocks capture locals by reference, which holds
    // only because the test waits for `done`.
    avbase::MainQueue::Async(AVBASE_FROM_HERE, [&] {
        client_->download(
            server_->Url("/files/main.bin"), destination,
            [&](const ZanfoHttpProgress&) {
                (std::this_thread::get_id() == test_thread ? progress_here : elsewhere)++;
            },
            [&](std::optional<std::string>, std::optional<ZanfoError> error) {
                if (std::this_thread::get_id() != test_thread) elsewhere++;
                EXPECT_FALSE(error);
                done = true;
            });
    });
    // Drained by this thread alone: the blocks can run nowhere else.
    EXPECT_TRUE(testkit::WaitUntil([&] {
        // Has to run again on each poll: the first call starts the download, and later ones run
        // the blocks that have been queued since.
        avbase::MainQueue::RunPending();
        return done.load();
    }));
    avbase::MainQueue::ResetForTesting();
    // A chunk and 5 bytes make two ranges, hence two reports, both on this thread.
    EXPECT_EQ(progress_here.load(), 2);
    EXPECT_EQ(elsewhere.load(), 0);
    EXPECT_EQ(HttpCliSha256(destination), HttpCliSha256(served));
}

TEST(HttpClientParse, BodiesWithoutANetwork) {
    EXPECT_EQ(ZanfoHttpClient::parseJsonAnswer("").error,
              (ZanfoError{zanfo::kZanfoEmptyDataDomain, zanfo::kZanfoEmptyDataCode, "no data"}));
    // Deep nesting parses without recursion: an error, not a stack overflow.
    const std::string deep(1 << 20, '[');
    // 1048576 opening brackets with no end: the parser has to go through them all before it can
    // report the missing rest.
    const zanfo::ZanfoJsonAnswer nested = ZanfoHttpClient::parseJsonAnswer(deep);
    ASSERT_TRUE(nested.error);
    EXPECT_EQ(nested.error->domain, zanfo::kZanfoJsonErrorDomain);
    // The same depth problem with valid input: 100000 balanced levels must parse, so the client
    // sets no lower limit on nesting.
    const std::string closed = std::string(100000, '[') + std::string(100000, ']');
    const zanfo::ZanfoJsonAnswer deep_ok = ZanfoHttpClient::parseJsonAnswer(closed);
    EXPECT_FALSE(deep_ok.error);
    ASSERT_TRUE(deep_ok.json);
    EXPECT_TRUE(deep_ok.json->IsArray());
    // A NUL inside the body ends nothing early: the whole body is read.
    EXPECT_TRUE(ZanfoHttpClient::parseJsonAnswer(std::string("1\0 2", 4)).error);
    const zanfo::ZanfoJsonAnswer text = ZanfoHttpClient::parseJsonAnswer("\"\\u00e9\"");
    ASSERT_TRUE(text.json);
    EXPECT_STREQ(text.json->GetString(), "\xC3\xA9");
}

}  // namespace
