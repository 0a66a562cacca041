// Limits that keep a misbehaving server from holding a request, a worker or memory: the total
// deadline (against curl's --max-time on the same server), relief workers for stalled executors,
// and the response body cap.
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/base/HttpAsyncExecutor.h"
#include "engine/base/HttpClient.h"
#include "engine/base/tests/support/TestHttpServer.h"
#include "engine/base/tests/support/TestSupport.h"
#include "platform/ThreadName.h"
#include "testing/TestKit.h"

namespace avbase::network {
namespace {

using Clock = std::chrono::steady_clock;
using testkit::WaitUntil;
using zanfo_test::TestHttpServer;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class HttpLimitsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        zanfo_test::ClearProxyEnvironment();
        server_ = new TestHttpServer();
    }
    static void TearDownTestSuite() { delete server_; }
    void SetUp() override { ASSERT_TRUE(server_->ok()); }

    // Sends through a client of its own on the calling thread.
    static std::shared_ptr<HttpTask> Send(const std::string& url,
                                          const std::function<void(HttpRequestBuilder&)>& setup) {
        auto client = HttpClient::Create("", 1);
        auto builder = client->CreateRequest(kHttpGet, url);
        setup(*builder);
        return builder->Send();
    }

    static TestHttpServer* server_;
    zanfo_test::ServerGates gates_{*server_};  // requests the server holds until released
};

TestHttpServer* HttpLimitsTest::server_ = nullptr;

TEST_F(HttpLimitsTest, TricklingAnswersEndAtTheTotalDeadlineAsCurlMaxTimeDoes) {
    // 2 bytes a second of a 100-byte body: never slow enough to count as a stall.
    const std::string trickle = server_->Url("/trickle?2&100");
    struct Case {
        const char* name;
        std::string url;
        std::function<void(HttpRequestBuilder&)> setup;
    };
    const Case cases[] = {
        {"connect + read by default", trickle,
         [](HttpRequestBuilder& b) { b.SetConnectTimeout(1).SetReadTimeout(1); }},
        {"total time-out set", trickle,
         [](HttpRequestBuilder& b) {
             b.SetConnectTimeout(30).SetReadTimeout(30).SetTotalTimeout(2);
         }},
        // A fresh deadline per hop would end at 3.8 s.
        {"deadline spans redirects", server_->Url("/later/1.8?" + trickle),
         [](HttpRequestBuilder& b) { b.SetConnectTimeout(1).SetReadTimeout(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto curl_start = Clock::now();
        const auto curl = testkit::RunCommand("curl -s -L -o /dev/null --max-time 2 " +
                                              testkit::ShellQuote(c.url));
        const double curl_seconds = SecondsSince(curl_start);
        ASSERT_EQ(curl.status, 28) << "curl did not time out";

        const auto start = Clock::now();
        auto task = Send(c.url, c.setup);
        const double seconds = SecondsSince(start);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->GetErrorCode(), kHttpErrorTimeout) << task->GetResponse()->message;
        EXPECT_GE(seconds, 1.9);
        // Both end at the deadline; the body alone would take 50 s.
        EXPECT_LT(seconds, curl_seconds + 1.0) << "curl took " << curl_seconds << " s";
    }
}

TEST_F(HttpLimitsTest, StalledWorkersGetReliefWhileTasksWait) {
    HttpAsyncExecutor::Options options;
    options.stall_time = std::chrono::milliseconds(200);
    options.max_relief_workers = 1;
    HttpAsyncExecutor executor(options);
    auto request = [](const std::string& url) {
        auto r = std::make_shared<HttpRequest>();
        r->url = url;
        return r;
    };
    std::mutex mutex;
    std::map<std::string, std::string> ran_on;
    auto watch = [&](const std::shared_ptr<HttpTask>& task, const std::string& label) {
        task->SetCompleteCallback([&, label](const HttpTask*, const auto&) {
            std::lock_guard lock(mutex);
            ran_on[label] = platform::CurrentThreadName();
        });
    };

    // Two answers that do not come occupy both workers.
    auto a = executor.Submit(request(gates_.Url("a")));
    ASSERT_TRUE(gates_.Arrived("a"));
    auto b = executor.Submit(request(gates_.Url("b")));
    auto c = executor.Submit(request(server_->Url("/echo")));
    watch(c, "c");
    ASSERT_TRUE(gates_.Arrived("b"));
    // Another request is served meanwhile, by a relief worker.
    c->Wait();
    EXPECT_EQ(c->GetState(), HttpTaskState::kSucceeded);
    EXPECT_EQ(a->GetState(), HttpTaskState::kPending);
    EXPECT_EQ(b->GetState(), HttpTaskState::kPending);
    ASSERT_TRUE(
        WaitUntil([&] { return executor.ReliefWorkerCount() == 0; }, zanfo_test::kWaitTimeout));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(ran_on["c"], "BaseNet-Asyn-3");
    }
    EXPECT_EQ(executor.ActiveWorkerCount(), 2u);

    // Relief is bounded: with one relief worker stalled too, a further task waits for a worker.
    auto d = executor.Submit(request(gates_.Url("d")));
    ASSERT_TRUE(gates_.Arrived("d"));
    auto e = executor.Submit(request(server_->Url("/echo")));
    watch(e, "e");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(e->GetState(), HttpTaskState::kPending);
    EXPECT_EQ(executor.ReliefWorkerCount(), 1u);
    gates_.Release("a");
    e->Wait();
    EXPECT_EQ(e->GetState(), HttpTaskState::kSucceeded);
    gates_.Release("b");
    gates_.Release("d");
    for (const auto& t : {a, b, d}) {
        t->Wait();
        EXPECT_EQ(t->GetState(), HttpTaskState::kSucceeded);
    }
    ASSERT_TRUE(
        WaitUntil([&] { return executor.ReliefWorkerCount() == 0; }, zanfo_test::kWaitTimeout));
}

TEST_F(HttpLimitsTest, TheTotalDeadlineCountsTheTimeInTheQueue) {
    HttpAsyncExecutor::Options options;
    options.max_relief_workers = 0;
    HttpAsyncExecutor executor(options);
    executor.SetMaxThreads(1);
    auto request = [](const std::string& url, int32_t total_timeout) {
        auto r = std::make_shared<HttpRequest>();
        r->url = url;
        r->total_timeout = total_timeout;
        return r;
    };
    struct Case {
        const char* name;
        std::string url;
        int32_t limit;      // seconds
        int64_t queued_ms;  // at least this long in the queue
        bool sent;
    };
    const Case cases[] = {
        // An answer that would come at once is not asked for any more.
        {"deadline passed in the queue", server_->Url("/echo"), 2, 2500, false},
        // A fresh deadline at the start of the transfer would let it run the whole limit.
        {"deadline mostly spent in the queue", server_->Url("/slow?30"), 4, 3000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An answer that does not come occupies the only worker.
        const std::string held = "queue" + std::to_string(c.queued_ms);
        auto holder = executor.Submit(request(gates_.Url(held), 0));
        ASSERT_TRUE(gates_.Arrived(held));
        auto task = executor.Submit(request(c.url, c.limit));
        ASSERT_TRUE(task);
        const Clock::time_point sent_at(std::chrono::nanoseconds(task->submitted_at_ns()));
        std::this_thread::sleep_until(sent_at + std::chrono::milliseconds(c.queued_ms));
        EXPECT_EQ(task->GetState(), HttpTaskState::kPending);
        gates_.Release(held);

        task->Wait();
        const auto& response = task->GetResponse();
        EXPECT_EQ(task->GetErrorCode(), kHttpErrorTimeout) << response->message;
        const HttpMetrics& m = *response->metrics;
        EXPECT_GE(m.queue_wait, c.queued_ms);
        RecordProperty(std::string(c.sent ? "sent" : "unsent") + "_queue_wait_ms", m.queue_wait);
        RecordProperty(std::string(c.sent ? "sent" : "unsent") + "_transfer_ms", m.total);
        if (c.sent) {
            // The transfer had what the queue left of the limit (at most 1 s); the margin
            // absorbs any delay of a busy machine up to 2 s.
            EXPECT_LT(m.total, c.limit * 1000) << "queued " << m.queue_wait << " ms";
        } else {
            EXPECT_EQ(m.received_body_bytes, -1) << "a transfer ran";
        }
        holder->Wait();
        EXPECT_EQ(holder->GetState(), HttpTaskState::kSucceeded);
    }
}

TEST_F(HttpLimitsTest, TwoTricklingAnswersDoNotHoldUpAClientsOtherRequests) {
    // The client's own executor with its default settings.
    auto client = HttpClient::Create("", 0);
    auto trickle = [&] {
        return client->CreateRequest(kHttpGet, server_->Url("/trickle?2&100"))
            ->SetTotalTimeout(8)
            .Send();
    };
    auto a = trickle();
    auto b = trickle();
    auto c = client->CreateRequest(kHttpGet, server_->Url("/echo"))->Send();
    c->Wait();
    EXPECT_EQ(c->GetState(), HttpTaskState::kSucceeded);
    EXPECT_EQ(a->GetState(), HttpTaskState::kPending);
    EXPECT_EQ(b->GetState(), HttpTaskState::kPending);
    a->Wait();
    b->Wait();
    EXPECT_EQ(a->GetErrorCode(), kHttpErrorTimeout);
    EXPECT_EQ(b->GetErrorCode(), kHttpErrorTimeout);
}

TEST_F(HttpLimitsTest, BodiesBeyondTheCapFailWithoutBeingHeld) {
    constexpr int64_t kCap = 1 << 20;
    constexpr int64_t kHuge = 200 * 1000 * 1000;
    const auto capped = [](int64_t cap) {
        return [cap](HttpRequestBuilder& b) { b.SetMaxBodyBytes(cap); };
    };
    struct Case {
        std::string form;
        int64_t size;
        int64_t cap;  // 0: the default
        bool fits;
    };
    const Case cases[] = {
        {"length", kHuge, kCap, false},    {"close", kHuge, kCap, false},
        {"gzip", kHuge, kCap, false},  // 200 kB on the wire
        {"close", kHuge, 0, false},        {"length", kCap, kCap, true},
        {"close", kCap, kCap, true},       {"gzip", kCap, kCap, true},
        {"length", kCap + 1, kCap, false}, {"close", kCap + 1, kCap, false},
        {"gzip", kCap + 1, kCap, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form + " " + std::to_string(c.size) + " cap " + std::to_string(c.cap));
        auto task =
            Send(server_->Url("/huge?" + std::to_string(c.size) + "&" + c.form), capped(c.cap));
        ASSERT_TRUE(task);
        const auto& response = task->GetResponse();
        const int64_t cap = c.cap > 0 ? c.cap : kHttpDefaultMaxBodyBytes;
        if (c.fits) {
            EXPECT_EQ(task->GetState(), HttpTaskState::kSucceeded) << response->message;
            EXPECT_EQ(response->body, std::string(static_cast<size_t>(c.size), '\0'));
            continue;
        }
        EXPECT_EQ(task->GetErrorCode(), kHttpErrorBodyTooLarge) << response->message;
        EXPECT_NE(response->message.find(std::to_string(cap)), std::string::npos)
            << response->message;
        EXPECT_TRUE(response->body.empty());
        // The transfer stopped at the cap: what came in stays within it plus one read.
        EXPECT_LE(response->metrics->received_body_bytes, cap + (1 << 16));
        if (c.form == "length") {
            EXPECT_LE(response->metrics->received_body_bytes, 1 << 16);
        }
    }
}

}  // namespace
}  // namespace avbase::network
