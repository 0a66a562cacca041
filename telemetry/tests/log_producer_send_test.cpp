// Sending against the local server's scripted answers: retries and their waits, reports through
// the send-done callback, refusals, broken connections, shutdown and the producer's limits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/log_producer/LogApi.h"
#include "telemetry/log_producer/LogProducerClient.h"
#include "telemetry/tests/support/TelemetryTestServer.h"
#include "testing/TestKit.h"

namespace {

using namespace umb_grx;
using zanfo_test::TelemetryTestServer;

// Collects the outcomes the producer reports. The callback can run on one of the producer's
// threads while the test polls, so both vectors are touched under the mutex, and each callback
// appends one entry to each of them.
struct Reports {
    std::mutex mutex;
    std::vector<log_producer_result> results;
    std::vector<std::string> messages;
    static void OnSendDone(const char*, log_producer_result result, size_t, size_t, const char*,
                           const char* message, const unsigned char*, void* user) {
        // The callback is a plain function pointer, so the object travels as the user argument: it
        // is the &reports given to create_log_producer and has to outlive the producer.
        auto* self = static_cast<Reports*>(user);
        std::lock_guard lock(self->mutex);
        self->results.push_back(result);
        // Building a std::string from a null pointer is undefined, so a null message is stored as
        // an empty text.
        self->messages.push_back(message ? message : "");
    }
    // Hands out a copy, so that callers can compare or index it without holding the lock while
    // further reports come in.
    std::vector<log_producer_result> Get() {
        std::lock_guard lock(mutex);
        return results;
    }
    // Waits until at least n reports exist in total since the last clear, not n new ones. It
    // returns as soon as the n-th is in, so a test that must rule out a further report or request
    // has to wait on and check again.
    bool WaitFor(size_t n) {
        return testkit::WaitUntil([&] { return Get().size() >= n; });
    }
};

// Gives each test its own server, report store and producer. gtest runs TearDown before the
// members are destroyed, so reports sent while the producer shuts down still find the server and
// the store alive.
class SendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        server.InstallTls();
        ASSERT_TRUE(server.AddKey("key-id", "key-secret"));
    }
    // Runs even after a failed ASSERT in the test body. A test that destroys the producer itself
    // must set the pointer to null, or it would be destroyed a second time here.
    void TearDown() override { destroy_log_producer(producer); }

    // Makes a new config on each call. Once a producer has been created from it, the tests leave
    // it to the producer; if creation fails, the caller still has to destroy it.
    log_producer_config* Config() {
        log_producer_config* config = create_log_producer_config();
        log_producer_config_set_endpoint(config, ("https://" + server.LogEndpoint()).c_str());
        log_producer_config_set_project(config, "proj");
        log_producer_config_set_logstore(config, "send-store");
        // The id and secret must equal the pair registered in SetUp, because the server checks
        // each request's signature against it.
        log_producer_config_reset_security_token(config, "key-id", "key-secret", "tok");
        return config;
    }
    // Settings have to be made on the config before it is passed in; without one the defaults of
    // Config() are used. The old pointer is overwritten, so a running producer must be destroyed
    // before a second Start.
    void Start(log_producer_config* config = nullptr) {
        producer = create_log_producer(config ? config : Config(), &Reports::OnSendDone, nullptr,
                                       &reports);
        ASSERT_NE(producer, nullptr);
        client = log_producer_get_client(producer);
    }
    // Adds a log with the single pair k=value. A non-zero flush, the default, closes the group at
    // once so that it is sent without waiting for the package timeout; 0 leaves the group open for
    // more logs.
    log_producer_result Add(const std::string& value, int32_t flush = 1) {
        const char* keys[] = {"k"};
        const size_t klens[] = {1};
        const char* values[] = {value.c_str()};
        const size_t vlens[] = {value.size()};
        return log_producer_client_add_log_with_len(client, 1, keys, klens, values, vlens, flush);
    }
    // The first value of every log the server received; a request it found fault with fails
    // the test.
    std::multiset<std::string> Arrived() {
        // A multiset keeps repeats, so a log delivered twice shows up as a difference in size or
        // content.
        std::multiset<std::string> arrived;
        const auto logs = server.Requests("log");
        for (const auto& r : logs.GetArray()) {
            // ADD_FAILURE doesn't end the function, so every problem is listed and the logs are
            // still gathered.
            for (const auto& p : r["problems"].GetArray()) ADD_FAILURE() << p.GetString();
            for (const auto& log : r["group"]["logs"].GetArray()) {
                arrived.insert(log["contents"][0][1].GetString());
            }
        }
        return arrived;
    }
    // Receive times (seconds) of the recorded log requests.
    std::vector<double> Times() {
        std::vector<double> out;
        const auto logs = server.Requests("log");
        for (const auto& r : logs.GetArray()) out.push_back(r["time"].GetDouble());
        return out;
    }

    TelemetryTestServer server;
    Reports reports;
    // The config the running client uses, for calls that want one directly. Valid only between
    // Start and the destruction of the producer.
    log_producer_config* config_of() { return client->config; }

    log_producer* producer = nullptr;
    // Belongs to the producer and is never destroyed on its own; it is stale once the producer is
    // gone.
    log_producer_client* client = nullptr;
};

TEST_F(SendTest, ServerErrorsAreRetriedWithGrowingWaits) {
    // Scripted answers are used up in order, one for each log request; requests beyond the end of
    // the script are answered normally.
    ASSERT_TRUE(server.Control(R"({"log": [{"status": 500}, {"status": 500}, {"status": 200}]})"));
    Start();
    ASSERT_EQ(Add("x"), LOG_PRODUCER_OK);
    // Each attempt is reported, not only the final outcome, so one log sent three times gives
    // three reports.
    ASSERT_TRUE(reports.WaitFor(3));
    EXPECT_EQ(reports.Get(),
              (std::vector<log_producer_result>{LOG_PRODUCER_SEND_SERVER_ERROR,
                                                LOG_PRODUCER_SEND_SERVER_ERROR, LOG_PRODUCER_OK}));
    const auto t = Times();
    ASSERT_EQ(t.size(), 3u);
    // Only lower bounds are checked: a busy machine can stretch the waits but not shorten them.
    // The second wait has at least twice the minimum of the first.
    EXPECT_GE(t[1] - t[0], 0.5);
    EXPECT_GE(t[2] - t[1], 1.0);
    // The same group each time.
    const auto logs = server.Requests("log");
    // Equal digests of the first and third bodies show that a retry posts the same bytes instead
    // of building the group again.
    EXPECT_STREQ(logs[0]["headers"]["Content-MD5"].GetString(),
                 logs[2]["headers"]["Content-MD5"].GetString());
}

TEST_F(SendTest, ThreeFailuresInARowDropTheGroup) {
    // The final 200 must stay unused: the third failure ends the group, so a fourth request would
    // mean one attempt too many.
    ASSERT_TRUE(server.Control(
        R"({"log": [{"status": 503}, {"status": 503}, {"status": 503}, {"status": 200}]})"));
    Start();
    ASSERT_EQ(Add("x"), LOG_PRODUCER_OK);
    // Three requests give four reports, because the last failure is reported as such and then
    // followed by the drop.
    ASSERT_TRUE(reports.WaitFor(4));
    EXPECT_EQ(reports.Get(), (std::vector<log_producer_result>{
                                 LOG_PRODUCER_SEND_SERVER_ERROR, LOG_PRODUCER_SEND_SERVER_ERROR,
                                 LOG_PRODUCER_SEND_SERVER_ERROR, LOG_PRODUCER_DROP_ERROR}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.Count("log"), 3);
}

// These answers end a group on the first attempt. Each one yields two reports, the reason for the
// refusal and then the drop. 401 and 404 share one result code, while a 400 with PostBodyInvalid
// has its own.
TEST_F(SendTest, RefusalsThatEndAtOnce) {
    struct Case {
        const char* script;
        log_producer_result first;
    };
    const Case cases[] = {
        {R"({"log": [{"status": 401, "body": "{\"errorCode\": \"Unauthorized\"}"}]})",
         LOG_PRODUCER_SEND_UNAUTHORIZED},
        {R"({"log": [{"status": 404}]})", LOG_PRODUCER_SEND_UNAUTHORIZED},
        {R"({"log": [{"status": 400, "body": "{\"errorCode\": \"PostBodyInvalid\"}"}]})",
         LOG_PRODUCER_SEND_DISCARD_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Forgets the requests of the previous round, so that the count of 1 below holds for each
        // case separately.
        ASSERT_TRUE(server.Control(R"({"clear": true})"));
        ASSERT_TRUE(server.Control(c.script));
        // Cleared without the lock, which is fine only because no producer exists at this point:
        // the previous one was destroyed at the end of the last round.
        reports.results.clear();
        Start();
        ASSERT_EQ(Add("x"), LOG_PRODUCER_OK);
        ASSERT_TRUE(reports.WaitFor(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // a retry would come by now
        EXPECT_EQ(reports.Get(),
                  (std::vector<log_producer_result>{c.first, LOG_PRODUCER_DROP_ERROR}));
        EXPECT_EQ(server.Count("log"), 1);
        destroy_log_producer(producer);
        producer = nullptr;
    }
}

// A reset gives the same network error as a stalled request, but the group is dropped after one
// attempt, whereas the stall in StallTimesOutAndIsRetried leads to a retry. The report code alone
// doesn't tell which of the two will follow.
TEST_F(SendTest, ConnectionResetIsALossNotRetried) {
    // The first request of the test opens a fresh connection (a reused one that is reset may be
    // retried by the transport itself).
    ASSERT_TRUE(server.Control(R"({"log": [{"action": "reset"}]})"));
    Start();
    ASSERT_EQ(Add("x"), LOG_PRODUCER_OK);
    ASSERT_TRUE(reports.WaitFor(2));
    // Longer than the first retry wait of about half a second seen in
    // ServerErrorsAreRetriedWithGrowingWaits, so a retry would be in the count by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(reports.Get(), (std::vector<log_producer_result>{LOG_PRODUCER_SEND_NETWORK_ERROR,
                                                               LOG_PRODUCER_DROP_ERROR}));
    EXPECT_EQ(server.Count("log"), 1);
}

TEST_F(SendTest, WrongSecretIsRefusedByTheServerAndDropped) {
    log_producer_config* config = Config();
    // Replaces the credentials Config() has just set. The key id stays known to the server, so
    // that only the signature is wrong.
    log_producer_config_reset_security_token(config, "key-id", "not-the-secret", "tok");
    Start(config);
    ASSERT_EQ(Add("x"), LOG_PRODUCER_OK);
    ASSERT_TRUE(reports.WaitFor(2));
    EXPECT_EQ(reports.Get(), (std::vector<log_producer_result>{LOG_PRODUCER_SEND_UNAUTHORIZED,
                                                               LOG_PRODUCER_DROP_ERROR}));
    const auto logs = server.Requests("log");
    ASSERT_EQ(logs.Size(), 1u);
    // The problem is expected here, so the requests are read directly: Arrived() would turn it
    // into a test failure.
    EXPECT_STREQ(logs[0]["problems"][0].GetString(), "signature does not match");
}

// A 400 isn't always final: with RequestTimeExpired the group is kept and sent again after at
// least three seconds, with the log times moved forward, and no drop is reported.
TEST_F(SendTest, ExpiredTimeIsResentLaterWithRewrittenTimes) {
    ASSERT_TRUE(server.Control(
        R"({"log": [{"status": 400, "body": "{\"errorCode\": \"RequestTimeExpired\"}"}]})"));
    Start();
    ASSERT_EQ(Add("x"), LOG_PRODUCER_OK);
    ASSERT_TRUE(reports.WaitFor(2));
    EXPECT_EQ(reports.Get(),
              (std::vector<log_producer_result>{LOG_PRODUCER_SEND_TIME_ERROR, LOG_PRODUCER_OK}));
    const auto logs = server.Requests("log");
    ASSERT_EQ(logs.Size(), 2u);
    for (const auto& r : logs.GetArray()) {
        for (const auto& p : r["problems"].GetArray()) ADD_FAILURE() << p.GetString();
    }
    EXPECT_GE(logs[1]["time"].GetDouble() - logs[0]["time"].GetDouble(), 3.0);
    const int64_t first = logs[0]["group"]["logs"][0]["time"].GetInt64();
    const int64_t second = logs[1]["group"]["logs"][0]["time"].GetInt64();
    // Log times are whole seconds, yet the bound still holds: a log added at 1000.9 and rewritten
    // at 1003.9 gives 1003 - 1000 = 3.
    EXPECT_GE(second - first, 3);
    EXPECT_EQ(logs[1]["group"]["logs"][0]["time_bytes"].GetInt(), 5);
    EXPECT_STREQ(logs[1]["group"]["logs"][0]["contents"][0][1].GetString(), "x");
}

TEST_F(SendTest, StallTimesOutAndIsRetried) {
    log_producer_config* config = Config();
    // Both limits are far below the 20 second stall, so it is the client that gives up on the
    // first attempt. The second request is past the script and succeeds.
    log_producer_config_set_send_timeout_s(config, 1);
    log_producer_config_set_connect_timeout_s(config, 1);
    ASSERT_TRUE(server.Control(R"({"log": [{"action": "stall", "seconds": 20}]})"));
    Start(config);
    ASSERT_EQ(Add("x"), LOG_PRODUCER_OK);
    ASSERT_TRUE(reports.WaitFor(2));
    EXPECT_EQ(reports.Get(),
              (std::vector<log_producer_result>{LOG_PRODUCER_SEND_NETWORK_ERROR, LOG_PRODUCER_OK}));
}

TEST_F(SendTest, AnswersWithoutRequestId) {
    // A refusal without request id counts as a server error and is retried; a success needs none.
    ASSERT_TRUE(server.Control(
        R"({"log": [{"status": 401, "request_id": false}, {"status": 200, "request_id": false}]})"));
    Start();
    ASSERT_EQ(Add("x"), LOG_PRODUCER_OK);
    ASSERT_TRUE(reports.WaitFor(2));
    EXPECT_EQ(reports.Get(),
              (std::vector<log_producer_result>{LOG_PRODUCER_SEND_SERVER_ERROR, LOG_PRODUCER_OK}));
}

TEST_F(SendTest, DestroyPostsTheOpenGroup) {
    log_producer_config* config = Config();
    log_producer_config_set_package_timeout_ms(config, 600000);  // only destroy can close it
    Start(config);
    ASSERT_EQ(Add("open", 0), LOG_PRODUCER_OK);
    // Leaves time for a send that shouldn't happen; without the pause the zero count would prove
    // little.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.Count("log"), 0);
    destroy_log_producer(producer);
    producer = nullptr;
    // Read straight after destroy with no waiting: the open group must already have been posted
    // when destroy returns.
    EXPECT_EQ(server.Count("log"), 1);
    const auto logs = server.Requests("log");
    ASSERT_EQ(logs.Size(), 1u);
    EXPECT_STREQ(logs[0]["group"]["logs"][0]["contents"][0][1].GetString(), "open");
}

TEST_F(SendTest, OpenGroupIsSentAfterItsTimeout) {
    log_producer_config* config = Config();
    log_producer_config_set_package_timeout_ms(config, 1000);
    Start(config);
    // Neither add closes the group, so the package timeout has to. Both logs must then arrive in
    // one request.
    ASSERT_EQ(Add("a", 0), LOG_PRODUCER_OK);
    ASSERT_EQ(Add("b", 0), LOG_PRODUCER_OK);
    ASSERT_TRUE(server.WaitForCount("log", 1, std::chrono::seconds(5)));
    const auto logs = server.Requests("log");
    EXPECT_EQ(logs[0]["group"]["logs"].Size(), 2u);
}

TEST_F(SendTest, ForeignCertificateFailsEvenWhenTrustAllIsSet) {
    // Called after SetUp has installed the normal TLS setup, so the client now meets a certificate
    // it has no reason to accept.
    server.InstallForeignCa();
    log_producer_config* config = Config();
    log_producer_config_set_trust_all_certificates(config, 1);
    // Shows that the flag really was stored, so the failures below happen in spite of it.
    ASSERT_EQ(config->trust_all_certificates, 1);
    Start(config);
    ASSERT_EQ(Add("x"), LOG_PRODUCER_OK);
    ASSERT_TRUE(reports.WaitFor(4));
    EXPECT_EQ(reports.Get(), (std::vector<log_producer_result>{
                                 LOG_PRODUCER_SEND_NETWORK_ERROR, LOG_PRODUCER_SEND_NETWORK_ERROR,
                                 LOG_PRODUCER_SEND_NETWORK_ERROR, LOG_PRODUCER_DROP_ERROR}));
    // The connection fails before any HTTP request is made, so the server records none, although
    // three attempts were reported.
    EXPECT_EQ(server.Count("log"), 0);
}

TEST_F(SendTest, RawBuffersAreSentAsGiven) {
    Start();
    // A group serialised elsewhere (as a retry file holds it) goes out unchanged.
    auto group = log_group_create();
    const char* keys[] = {"raw"};
    const size_t lens[] = {3};
    // The same arrays serve as key and value, giving the pair raw=raw.
    log_group_add_log(group.get(), static_cast<uint32_t>(std::time(nullptr)), 1, keys, lens, keys,
                      lens);
    log_group_set_source(group.get(), "undefined", 9);
    auto buf = log_group_to_lz4_buffer(group.get());
    ASSERT_NE(buf, nullptr);
    ASSERT_EQ(
        log_producer_client_add_raw_buffer(client, buf->raw_length, buf->length, buf->data.data()),
        LOG_PRODUCER_OK);
    ASSERT_TRUE(reports.WaitFor(1));
    EXPECT_EQ(reports.Get()[0], LOG_PRODUCER_OK);
    const auto logs = server.Requests("log");
    ASSERT_EQ(logs.Size(), 1u);
    // Compares the body as received with the buffer handed in, byte for byte. The test still owns
    // buf after the add and can therefore use it here.
    EXPECT_EQ(testkit::ReadFileBytes(logs[0]["body_file"].GetString()), buf->data);

    // Bytes that are not LZ4: the server refuses them, the producer drops them.
    const std::string junk = "\xff\xff\xff\xff not lz4 at all";
    // The claimed raw length of 1000 isn't checked against the data when the buffer is added, so
    // the add succeeds and the trouble shows only on sending.
    ASSERT_EQ(log_producer_client_add_raw_buffer(
                  client, 1000, junk.size(), reinterpret_cast<const unsigned char*>(junk.data())),
              LOG_PRODUCER_OK);
    ASSERT_TRUE(reports.WaitFor(3));
    // Index 0 is the good buffer, index 1 the refusal of the junk, index 2 its drop.
    EXPECT_EQ(reports.Get()[2], LOG_PRODUCER_DROP_ERROR);

    // Refused at the door.
    EXPECT_EQ(log_producer_client_add_raw_buffer(client, 0, 4,
                                                 reinterpret_cast<const unsigned char*>("abcd")),
              LOG_PRODUCER_INVALID);
    EXPECT_EQ(log_producer_client_add_raw_buffer(client, 4, 4, nullptr), LOG_PRODUCER_INVALID);
    EXPECT_EQ(log_producer_client_add_raw_buffer(nullptr, 4, 4,
                                                 reinterpret_cast<const unsigned char*>("abcd")),
              LOG_PRODUCER_INVALID);
}

TEST_F(SendTest, RawBuffersIntoAFullRingAreRefusedAndTheRestDelivered) {
    log_producer_config* config = Config();
    log_producer_config_set_package_log_bytes(config, 1000);
    log_producer_config_set_buffer_limit_bytes(config, 2000);  // flusher queue 32, ring 64
    // Holds the first answer for three seconds, so that nothing leaves the ring while the loop
    // below fills it.
    ASSERT_TRUE(server.Control(R"({"log": [{"delay": 3}]})"));
    Start(config);
    auto group = log_group_create();
    log_group_add_log(group.get(), static_cast<uint32_t>(std::time(nullptr)), 0, nullptr, nullptr,
                      nullptr, nullptr);
    auto buf = log_group_to_lz4_buffer(group.get());
    ASSERT_NE(buf, nullptr);
    auto add = [&] {
        return log_producer_client_add_raw_buffer(client, buf->raw_length, buf->length,
                                                  buf->data.data());
    };
    ASSERT_EQ(add(), LOG_PRODUCER_OK);
    // The first buffer must have left the ring before the loop starts. If it still took up a slot,
    // only 62 more might fit and the total would be 63.
    ASSERT_TRUE(server.WaitForCount("log", 1));  // the first send is held by the server
    int accepted = 1;
    int refused = 0;
    // The conditional picks which counter to raise. Of the 80 tries 63 fit, which with the first
    // buffer makes 64 accepted and 80 - 63 = 17 refused.
    for (int i = 0; i < 80; ++i) (add() == LOG_PRODUCER_OK ? accepted : refused) += 1;
    EXPECT_EQ(accepted, 64);  // one in flight, 63 in the ring
    EXPECT_EQ(refused, 17);
    // Refused buffers leave no report: only the accepted ones are reported, each with a single OK.
    ASSERT_TRUE(reports.WaitFor(static_cast<size_t>(accepted)));
    EXPECT_EQ(reports.Get(), std::vector<log_producer_result>(accepted, LOG_PRODUCER_OK));
    EXPECT_EQ(server.Count("log"), accepted);
}

TEST_F(SendTest, NullTextsAndLargeLogs) {
    Start();
    // Missing arrays are refused; a null text inside them is an empty text.
    EXPECT_EQ(
        log_producer_client_add_log_with_len(client, 1, nullptr, nullptr, nullptr, nullptr, 1),
        LOG_PRODUCER_INVALID);
    // The lengths 5 and 7 belong to null texts and must be ignored; reading that many bytes from a
    // null pointer would crash.
    const char* keys[] = {nullptr, "k2"};
    const size_t klens[] = {5, 2};
    const char* values[] = {"v1", nullptr};
    const size_t vlens[] = {2, 7};
    ASSERT_EQ(log_producer_client_add_log_with_len(client, 2, keys, klens, values, vlens, 1),
              LOG_PRODUCER_OK);
    // Three logs of 1 MiB each.
    const std::string big(1 << 20, 'm');
    // Only the last add flushes, so the three logs share one group. The earlier log was flushed by
    // itself, which makes two requests in total.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Add(big, i == 2), LOG_PRODUCER_OK);
    ASSERT_TRUE(reports.WaitFor(2));
    EXPECT_EQ(reports.Get(), (std::vector<log_producer_result>{LOG_PRODUCER_OK, LOG_PRODUCER_OK}));
    const auto logs = server.Requests("log");
    ASSERT_EQ(logs.Size(), 2u);
    const auto& first = logs[0]["group"]["logs"][0]["contents"];
    EXPECT_STREQ(first[0][0].GetString(), "");
    EXPECT_STREQ(first[0][1].GetString(), "v1");
    EXPECT_STREQ(first[1][1].GetString(), "");
    const auto& second = logs[1]["group"]["logs"];
    ASSERT_EQ(second.Size(), 3u);
    for (const auto& log : second.GetArray()) {
        EXPECT_EQ(std::strlen(log["contents"][0][1].GetString()), big.size());
    }
    for (const auto& r : logs.GetArray()) {
        for (const auto& p : r["problems"].GetArray()) ADD_FAILURE() << p.GetString();
    }
}

TEST_F(SendTest, BufferLimitIsComparedInSixtyFourBits) {
    log_producer_config* config = Config();
    // The shift is done on an int64_t, as shifting a 32-bit 1 by 32 is undefined. Cut to 32 bits
    // the limit would be 0, and the adds below could be refused.
    log_producer_config_set_buffer_limit_bytes(config, int64_t{1} << 32);  // low 32 bits: 0
    // 4294967296 / 3145728 gives q = 1365, which is above the upper bound, so the capacity is
    // 1024.
    EXPECT_EQ(log_producer_flusher_queue_capacity(config), 1024);
    ASSERT_TRUE(server.Control(R"({"log": [{"delay": 2}]})"));
    Start(config);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Add("x"), LOG_PRODUCER_OK) << i;
    ASSERT_TRUE(reports.WaitFor(5));

    // A small limit does refuse once the producer holds more than it.
    destroy_log_producer(producer);
    producer = nullptr;
    config = Config();
    log_producer_config_set_buffer_limit_bytes(config, 10);
    // Without the delay the first log could be sent and released before the second add, and the
    // limit would never be exceeded.
    ASSERT_TRUE(server.Control(R"({"log": [{"delay": 2}]})"));
    Start(config);
    // The limit is compared with what the producer already holds: nothing at the first add, which
    // passes although the log itself may be larger than 10 bytes. By the second add the held log
    // exceeds the limit.
    EXPECT_EQ(Add("x"), LOG_PRODUCER_OK);
    EXPECT_EQ(Add("x"), LOG_PRODUCER_DROP_ERROR);
}

std::atomic<int> g_starts{0};
// The number of the start that is to fail, counted from 1. With 0 no start fails, because the
// counter is raised before it is compared.
std::atomic<int> g_fail_at{0};

// Passed as a plain function pointer, so its state lives in the two globals above. On the chosen
// call it returns false and leaves the thread object untouched, as a failed start would.
bool CountingStarter(std::thread& thread, void (*body)(void*), void* arg) {
    if (++g_starts == g_fail_at.load()) return false;
    thread = std::thread(body, arg);
    return true;
}

int CountThreads(const std::string& name) {
    int n = 0;
    for (const auto& t : testkit::ThreadNames()) n += t == name;
    return n;
}

// With two senders and a flusher, a failure at start 2 or 3 leaves threads already running.
// Creation must end and join them, return null and leave the config to the caller.
TEST_F(SendTest, CreationFailsWhenAThreadCannotStart) {
    log_producer_set_thread_starter(&CountingStarter);
    for (int fail_at : {1, 2, 3}) {  // first sender, second sender, flusher
        SCOPED_TRACE(fail_at);
        g_starts = 0;
        g_fail_at = fail_at;
        log_producer_config* config = Config();
        log_producer_config_set_sender_thread_count(config, 2);
        EXPECT_EQ(create_log_producer(config, &Reports::OnSendDone, nullptr, &reports), nullptr);
        // A joined thread's entry under /proc may outlive the join for a moment.
        EXPECT_TRUE(testkit::WaitUntil([] { return CountThreads("BaseGrx-Send") == 0; }));
        EXPECT_TRUE(testkit::WaitUntil([] { return CountThreads("BaseGrx-Flush") == 0; }));
        destroy_log_producer_config(config);  // still the caller's
    }
    // With every thread started, sender threads do the sending.
    g_starts = 0;
    g_fail_at = 0;
    log_producer_config* config = Config();
    log_producer_config_set_sender_thread_count(config, 2);
    Start(config);
    // The starter applies to the whole process, so it is reset once the threads exist; otherwise
    // later tests would go through the counter too.
    log_producer_set_thread_starter(nullptr);
    // Two senders and one flusher.
    EXPECT_EQ(g_starts.load(), 3);
    EXPECT_TRUE(testkit::WaitUntil([] { return CountThreads("BaseGrx-Send") == 2; }));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Add("s" + std::to_string(i)), LOG_PRODUCER_OK);
    ASSERT_TRUE(reports.WaitFor(4));
    EXPECT_EQ(reports.Get(), std::vector<log_producer_result>(4, LOG_PRODUCER_OK));
    destroy_log_producer(producer);
    producer = nullptr;
    EXPECT_TRUE(testkit::WaitUntil([] { return CountThreads("BaseGrx-Send") == 0; }));
}

// A started thread carries its creator's name until it first runs, which under load can be long
// after the start: the producer names its threads before create returns, so a look-up by name at
// once (a wait for a producer's threads to end, say) cannot miss them.
//
// Each thread shares the gate: one that first runs after the test body has ended (the producer
// is destroyed in TearDown) still finds it.
std::shared_ptr<testkit::Gate> g_hold;

bool HeldStarter(std::thread& thread, void (*body)(void*), void* arg) {
    // Copies the shared pointer into the thread, so the gate lives as long as any thread that may
    // still wait on it. The producer's body doesn't run before the gate opens.
    thread = std::thread([hold = g_hold, body, arg] {
        hold->Wait();
        body(arg);
    });
    return true;
}

TEST_F(SendTest, ThreadsAreNamedBeforeCreateReturns) {
    auto hold = std::make_shared<testkit::Gate>();
    g_hold = hold;
    log_producer_set_thread_starter(&HeldStarter);
    log_producer_config* config = Config();
    log_producer_config_set_sender_thread_count(config, 2);
    Start(config);
    log_producer_set_thread_starter(nullptr);
    // All threads are still held at the gate, so the names found now can't have been set by the
    // threads' own bodies. The counts are saved first and checked only after the gate is open, as
    // destroying the producer needs threads that can run.
    const int senders = CountThreads("BaseGrx-Send");
    const int flushers = CountThreads("BaseGrx-Flush");
    hold->Open();
    EXPECT_EQ(senders, 2);
    EXPECT_EQ(flushers, 1);
    ASSERT_EQ(Add("named"), LOG_PRODUCER_OK);
    ASSERT_TRUE(reports.WaitFor(1));
    EXPECT_EQ(reports.Get(), std::vector<log_producer_result>{LOG_PRODUCER_OK});
}

TEST_F(SendTest, ConcurrentAddsArriveExactlyOnce) {
    log_producer_config* config = Config();
    // Groups close after 100 logs while all threads are still adding, so the closing of groups is
    // exercised under contention too.
    log_producer_config_set_package_log_count(config, 100);
    Start(config);
    constexpr int kThreads = 8;
    constexpr int kLogs = 300;
    std::mutex accepted_mutex;
    std::set<std::string> accepted;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLogs; ++i) {
                const std::string value = std::to_string(t) + "-" + std::to_string(i);
                // The last log of each thread flushes. Accepted values are recorded rather than
                // assumed, so the comparison below concerns exactly what the producer took on.
                if (Add(value, i == kLogs - 1) == LOG_PRODUCER_OK) {
                    std::lock_guard lock(accepted_mutex);
                    accepted.insert(value);
                }
            }
        });
    }
    // All adds must be over before destroy, since the client ends with the producer.
    for (auto& t : threads) t.join();
    destroy_log_producer(producer);  // sends what is still open or queued
    producer = nullptr;
    const std::multiset<std::string> arrived = Arrived();
    // The values are unique, 8 * 300 = 2400 in all. This check rules out refusals, the equal sizes
    // rule out repeats, and the equal sets rule out losses and foreign values.
    EXPECT_EQ(accepted.size(), static_cast<size_t>(kThreads * kLogs));
    EXPECT_EQ(arrived.size(), accepted.size());
    EXPECT_EQ(std::set<std::string>(arrived.begin(), arrived.end()), accepted);
}

// destroy sends all it holds however long that takes: the first post is held by the server for
// longer than the exit waits (1 + 1 s) while closed groups and a raw buffer wait behind it (in the
// flusher queue and the ring, or in the sender's queue) and a group is still open. One thread
// posts, so no post waits for an HTTP worker behind the held one.
TEST_F(SendTest, DestroySendsAllItHoldsHoweverLongTheSendsTake) {
    for (int senders : {0, 1}) {
        SCOPED_TRACE(senders);
        ASSERT_TRUE(server.Control(R"({"clear": true, "log": [{"delay": 4}]})"));
        reports.results.clear();
        log_producer_config* config = Config();
        log_producer_config_set_sender_thread_count(config, senders);
        Start(config);

        std::multiset<std::string> accepted;
        auto add = [&](const std::string& value, int32_t flush) {
            ASSERT_EQ(Add(value, flush), LOG_PRODUCER_OK) << value;
            accepted.insert(value);
        };
        add("held", 1);
        ASSERT_TRUE(server.WaitForCount("log", 1));  // its answer is now being held
        // Counts groups, not logs, since reports come per group: 1 held, 6 closed, 1 raw and 1
        // open make 9 reports for 1 + 30 + 1 + 1 = 33 logs.
        size_t groups = 1;
        for (int g = 0; g < 6; ++g, ++groups) {
            // The fifth log of each round closes the group.
            for (int i = 0; i < 5; ++i) add(std::to_string(g) + "-" + std::to_string(i), i == 4);
        }
        auto raw = log_group_create();
        const char* keys[] = {"k"};
        const char* values[] = {"raw"};
        const size_t klens[] = {1};
        const size_t vlens[] = {3};
        log_group_add_log(raw.get(), static_cast<uint32_t>(std::time(nullptr)), 1, keys, klens,
                          values, vlens);
        auto buf = log_group_to_lz4_buffer(raw.get());
        ASSERT_NE(buf, nullptr);
        ASSERT_EQ(log_producer_client_add_raw_buffer(client, buf->raw_length, buf->length,
                                                     buf->data.data()),
                  LOG_PRODUCER_OK);
        accepted.insert("raw");
        ++groups;
        add("open", 0);
        ++groups;

        destroy_log_producer(producer);
        producer = nullptr;
        // Read after destroy has returned, without waiting, so everything must have been delivered
        // by then.
        const std::multiset<std::string> arrived = Arrived();
        EXPECT_EQ(arrived, accepted);
        EXPECT_EQ(reports.Get(), std::vector<log_producer_result>(groups, LOG_PRODUCER_OK));
    }
}

// Once a send fails while the producer is being destroyed, nothing is retried and the groups
// still held are dropped with a report, unposted: an unreachable server holds destroy up for one
// send, not for every group's timeouts and retries.
TEST_F(SendTest, AFailedSendDuringDestroyDropsWhatIsLeftWithReports) {
    for (int senders : {0, 1}) {
        SCOPED_TRACE(senders);
        ASSERT_TRUE(server.Control(R"({"clear": true, "log": [{"delay": 2, "status": 503}]})"));
        reports.results.clear();
        log_producer_config* config = Config();
        log_producer_config_set_sender_thread_count(config, senders);
        Start(config);
        ASSERT_EQ(Add("failing", 1), LOG_PRODUCER_OK);
        // The failing group has to be in flight before the others are added. Its answer comes two
        // seconds later, so destroy is already under way when the 503 arrives.
        ASSERT_TRUE(server.WaitForCount("log", 1));
        for (int g = 0; g < 3; ++g) ASSERT_EQ(Add("left-" + std::to_string(g), 1), LOG_PRODUCER_OK);
        destroy_log_producer(producer);
        producer = nullptr;
        EXPECT_EQ(server.Count("log"), 1);
        // Five reports for four groups: the failed group gives its error and a drop, and each of
        // the three left behind gives only a drop.
        EXPECT_EQ(reports.Get(),
                  (std::vector<log_producer_result>{
                      LOG_PRODUCER_SEND_SERVER_ERROR, LOG_PRODUCER_DROP_ERROR,
                      LOG_PRODUCER_DROP_ERROR, LOG_PRODUCER_DROP_ERROR, LOG_PRODUCER_DROP_ERROR}));
    }
}

// Calls the send function directly on the test's thread, so the reports are complete when it
// returns and no waiting is needed.
TEST_F(SendTest, GroupsOlderThanTenMinutesAreSentWithTodaysTimes) {
    Start();
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    // Both groups hold a log that is 700 seconds old; only the build time of the send parameter
    // differs. It is that time, not the log's, that decides whether the times are rewritten, and
    // 700 is past the limit of 600.
    auto make = [&](uint32_t built) {
        auto group = log_group_create();
        log_group_add_log(group.get(), now - 700, 0, nullptr, nullptr, nullptr, nullptr);
        return create_log_producer_send_param(config_of(), client->manager,
                                              log_group_to_lz4_buffer(group.get()), built);
    };
    log_producer_send_fun(make(now - 700));  // built long ago: times rebuilt
    log_producer_send_fun(make(now));        // fresh: sent as it is
    auto bad = make(now);
    bad->magic_num = 0;
    testing::internal::CaptureStdout();
    // The send function leaves a parameter with a wrong magic number unfreed, so the raw pointer
    // is kept before the move and taken back into a unique_ptr afterwards to avoid a leak.
    log_producer_send_param* left = bad.get();
    log_producer_send_fun(std::move(bad));  // refused untouched: not even freed
    std::unique_ptr<log_producer_send_param> reclaimed(left);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("magic num not found"),
              std::string::npos);
    const auto logs = server.Requests("log");
    // Two requests from three calls: the parameter with the wrong magic number was never posted.
    ASSERT_EQ(logs.Size(), 2u);
    EXPECT_GE(logs[0]["group"]["logs"][0]["time"].GetInt64(), int64_t{now});
    EXPECT_EQ(logs[1]["group"]["logs"][0]["time"].GetInt64(), int64_t{now} - 700);
    EXPECT_EQ(reports.Get(), (std::vector<log_producer_result>{LOG_PRODUCER_OK, LOG_PRODUCER_OK}));
}

// Here q is the buffer limit divided by the package size. The expected values fit q + 10 held
// between 32 and 1024: 21 gives 31 and is raised to 32, 22 gives exactly 32, 500 gives 510, and
// 2000 is cut to 1024.
TEST(LogProducerSizes, FlusherQueueFollowsBufferAndPackage) {
    log_producer_config config;
    EXPECT_EQ(log_producer_flusher_queue_capacity(&config), 32);  // 64 MiB / 3 MiB: q = 21
    // A package size of zero must not lead to a division by zero; the result is the same as for a
    // size of one byte.
    config.package_log_bytes = 0;
    config.buffer_limit_bytes = 2000;
    EXPECT_EQ(log_producer_flusher_queue_capacity(&config), 1024);  // q = 2000
    config.buffer_limit_bytes = 22;
    EXPECT_EQ(log_producer_flusher_queue_capacity(&config), 32);  // q = 22
    config.buffer_limit_bytes = 500;
    EXPECT_EQ(log_producer_flusher_queue_capacity(&config), 510);
}

}  // namespace
