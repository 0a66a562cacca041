/*
 * Checks how HttpAsyncExecutor starts, names, reuses and retires its workers, how it picks the
 * next task, and what is reported about finished requests. Gated URLs hold a request at the server
 * until a test releases it, which keeps a chosen worker busy and makes the order of events
 * certain. Tests therefore wait for a request to arrive before they submit the next one or count
 * workers. Task picking, URL trimming and event building are also tested as plain functions,
 * without a server.
 */
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/HttpAsyncExecutor.h"
#include "engine/base/HttpClient.h"
#include "engine/base/HttpNetworkEvent.h"
#include "engine/base/HttpUrl.h"
#include "engine/base/StatManager.h"
#include "engine/base/tests/support/TestHttpServer.h"
#include "engine/base/tests/support/TestSupport.h"
#include "platform/ThreadName.h"
#include "testing/StatRecorder.h"
#include "testing/TestKit.h"

namespace avbase::network {
namespace {

using testkit::WaitUntil;
using zanfo_test::TestHttpServer;

// Makes a request for submitting straight to an executor, without a client or builder. What is not
// set here keeps the defaults of HttpRequest.
std::shared_ptr<const HttpRequest> Request(const std::string& url, int32_t priority = 1) {
    auto r = std::make_shared<HttpRequest>();
    r->url = url;
    r->priority = priority;
    return r;
}

// True when no thread name starts with the workers' prefix; rfind limited to position 0 is a
// prefix test. It is not tied to one executor, so a worker of any other live executor also makes
// it false.
bool NoWorkerThreads() {
    const auto names = testkit::ThreadNames();
    return std::none_of(names.begin(), names.end(),
                        [](const std::string& n) { return n.rfind("BaseNet-Asyn-", 0) == 0; });
}

// Records the thread each task's success callback ran on.
class ThreadLog {
  public:
    void Watch(const std::shared_ptr<HttpTask>& task, const std::string& label) {
        // The name is taken inside the callback, so it is that of the thread delivering the
        // result. The callback keeps a pointer to this log, which must outlive the watched tasks'
        // callbacks.
        task->SetSuccessCallback([this, label](const HttpTask*, const auto&) {
            std::lock_guard lock(mutex_);
            threads_[label] = platform::CurrentThreadName();
        });
    }
    std::string Of(const std::string& label) {
        std::lock_guard lock(mutex_);
        return threads_[label];
    }

  private:
    // Callbacks write from worker threads while the test reads from its own, so each access to the
    // map takes this lock.
    std::mutex mutex_;
    std::map<std::string, std::string> threads_;
};

// One server serves the whole suite, while gates_ is made anew for each test. GoogleTest builds
// the fixture object after SetUpTestSuite, so server_ is already set when gates_ dereferences it.
class HttpExecutorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        zanfo_test::ClearProxyEnvironment();
        server_ = new TestHttpServer();
    }
    static void TearDownTestSuite() { delete server_; }
    void SetUp() override { ASSERT_TRUE(server_->ok()); }

    static TestHttpServer* server_;
    zanfo_test::ServerGates gates_{*server_};  // requests the server holds until released
};

TestHttpServer* HttpExecutorTest::server_ = nullptr;

TEST_F(HttpExecutorTest, WorkersStartOnDemandAreNamedAndRetire) {
    HttpAsyncExecutor executor(HttpAsyncExecutor::Options{std::chrono::milliseconds(300)});
    ThreadLog log;
    EXPECT_EQ(executor.GetMaxThreads(), 2u);
    EXPECT_EQ(executor.ActiveWorkerCount(), 0u);

    // The first submission starts worker 1, which takes the task.
    auto a = executor.Submit(Request(gates_.Url("a")));
    log.Watch(a, "a");
    // Waiting for the arrival proves that worker 1 has taken the task. Otherwise "a" might still
    // be queued when "b" is submitted, and that would start a second worker too early.
    ASSERT_TRUE(gates_.Arrived("a"));
    EXPECT_EQ(a->GetId(), 2u);
    // Worker 1 is busy and nothing is queued: a new task waits and starts no worker.
    auto b = executor.Submit(Request(gates_.Url("b")));
    log.Watch(b, "b");
    EXPECT_EQ(executor.ActiveWorkerCount(), 1u);
    // Now one task is queued for one worker: worker 2 starts and takes the earlier task.
    auto c = executor.Submit(Request(server_->Url("/echo")));
    log.Watch(c, "c");
    EXPECT_EQ(executor.ActiveWorkerCount(), 2u);
    ASSERT_TRUE(gates_.Arrived("b"));
    // Both workers are held at the server, so "c" cannot have started; a task has no response
    // until it ends.
    EXPECT_EQ(c->GetState(), HttpTaskState::kPending);
    EXPECT_EQ(c->GetResponse(), nullptr);

    // With "b" still held, worker 1 is the only one that can become free, which makes the thread
    // expected for "c" certain.
    gates_.Release("a");
    c->Wait();
    EXPECT_EQ(log.Of("c"), "BaseNet-Asyn-1");
    EXPECT_GE(c->GetResponse()->metrics->queue_wait, 0);
    // The one task ahead is "b", which was still in the queue when "c" was submitted.
    EXPECT_EQ(c->GetResponse()->metrics->queued_ahead, 1);
    gates_.Release("b");
    a->Wait();
    b->Wait();
    EXPECT_EQ(log.Of("a"), "BaseNet-Asyn-1");
    EXPECT_EQ(log.Of("b"), "BaseNet-Asyn-2");

    // Idle workers retire; their threads end.
    ASSERT_TRUE(
        WaitUntil([&] { return executor.ActiveWorkerCount() == 0; }, zanfo_test::kWaitTimeout));
    ASSERT_TRUE(WaitUntil(NoWorkerThreads, zanfo_test::kWaitTimeout));
    // The next submission starts a worker with the next number.
    auto d = executor.Submit(Request(server_->Url("/echo")));
    log.Watch(d, "d");
    d->Wait();
    // Numbers are not used again: workers 1 and 2 have ended, and the next one is 3.
    EXPECT_EQ(log.Of("d"), "BaseNet-Asyn-3");
}

TEST_F(HttpExecutorTest, LoweringTheMaximumEndsTheExtraWorker) {
    HttpAsyncExecutor executor;
    auto a = executor.Submit(Request(gates_.Url("a")));
    ASSERT_TRUE(gates_.Arrived("a"));
    // Worker 1 is held by "a", so "b" waits. Submitting "c" then starts worker 2, which takes "b"
    // and leaves "c" in the queue.
    auto b = executor.Submit(Request(gates_.Url("b")));
    auto c = executor.Submit(Request(server_->Url("/echo")));
    ASSERT_TRUE(gates_.Arrived("b"));
    executor.SetMaxThreads(0);  // ignored
    EXPECT_EQ(executor.GetMaxThreads(), 2u);
    executor.SetMaxThreads(1);
    // The count drops at once, although two requests are still in flight. The extra worker is no
    // longer counted but finishes what it has begun.
    EXPECT_EQ(executor.ActiveWorkerCount(), 1u);
    gates_.Release("b");  // worker 2 finishes its request and ends
    b->Wait();
    // The count has been 1 since the maximum was lowered, so it cannot show that the thread has
    // ended; the thread names can.
    ASSERT_TRUE(WaitUntil(
        [] {
            const auto names = testkit::ThreadNames();
            return std::count(names.begin(), names.end(), "BaseNet-Asyn-2") == 0;
        },
        zanfo_test::kWaitTimeout));
    // Worker 2 ended while "c" was queued, so it must not have taken one more task on its way out.
    // The task is left to worker 1, which is free after the next release.
    EXPECT_EQ(c->GetState(), HttpTaskState::kPending);
    gates_.Release("a");
    c->Wait();
    EXPECT_EQ(c->GetState(), HttpTaskState::kSucceeded);
}

TEST_F(HttpExecutorTest, DestructionCancelsWhatNeverRan) {
    std::shared_ptr<HttpTask> running, queued;
    std::atomic<int> completes{0};
    // Declared outside the block because it has to run while the executor's destructor is blocked,
    // and is joined after it.
    std::thread release;
    {
        HttpAsyncExecutor executor;
        // With one worker held by the first request, the second is certain to be still in the
        // queue when the executor goes.
        executor.SetMaxThreads(1);
        running = executor.Submit(Request(gates_.Url("a")));
        running->SetCompleteCallback([&](const HttpTask*, const auto&) { ++completes; });
        ASSERT_TRUE(gates_.Arrived("a"));
        queued = executor.Submit(Request(server_->Url("/echo")));
        // The executor's destruction waits for the request in flight, which this releases.
        release = std::thread([this] {
            // The pause lets the destructor begin before the request is released, so that it meets
            // one task running and one queued.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gates_.Release("a");
        });
    }
    release.join();
    // The running request ran to its end, cancelled; the queued one never ran.
    EXPECT_EQ(running->GetState(), HttpTaskState::kCancelled);
    EXPECT_EQ(completes, 1);
    EXPECT_EQ(queued->GetState(), HttpTaskState::kCancelled);
    queued->Wait();  // does not hang
}

// Mixes outcomes, methods, body sizes, priorities and cancelling over 40 tasks. Task 15, for
// example, is a POST of 1500 bytes to /status/500 with priority 0, and is cancelled right after
// sending.
TEST_F(HttpExecutorTest, EveryTaskEndsExactlyOnceUnderLoad) {
    auto client = HttpClient::Create(server_->base(), 0);
    struct Counts {
        std::atomic<int> success{0}, fail{0}, complete{0};
    };
    std::vector<std::shared_ptr<HttpTask>> tasks;
    // Callbacks keep a raw pointer to their Counts. Holding each one by unique_ptr keeps its
    // address fixed while the vector grows.
    std::vector<std::unique_ptr<Counts>> counts;
    std::vector<bool> cancelled;
    for (int i = 0; i < 40; ++i) {
        const std::string path = i % 3 == 0 ? "/status/500" : "/echo";
        auto task = client->CreateRequest(i % 2 ? kHttpPost : kHttpGet, path)
                        ->SetBody(std::string(static_cast<size_t>(i) * 100, 'x'))
                        .SetPriority(i % 3)
                        .Send();
        counts.push_back(std::make_unique<Counts>());
        Counts* c = counts.back().get();
        // Callbacks are attached after Send, when a quick request may already be over. The counts
        // below come out right only if a callback set that late is still called.
        task->SetSuccessCallback([c](const HttpTask*, const auto&) { ++c->success; });
        task->SetFailCallback([c](const HttpTask*, int64_t, const auto&) { ++c->fail; });
        task->SetCompleteCallback([c](const HttpTask*, const auto&) { ++c->complete; });
        // Cancel is tried on every fifth task and its result is stored, since a task that has
        // already ended cannot be cancelled and must then be counted by its success or failure.
        cancelled.push_back(i % 5 == 0 && task->Cancel());
        tasks.push_back(task);
    }
    for (size_t i = 0; i < tasks.size(); ++i) {
        tasks[i]->Wait();
        // Every request runs (cancelling does not withdraw a queued one), so it completes once.
        ASSERT_TRUE(
            WaitUntil([&] { return counts[i]->complete.load() == 1; }, zanfo_test::kWaitTimeout))
            << i;
        // Exactly one of three outcomes is allowed: success, failure or an accepted cancel. A
        // cancelled task therefore calls neither the success nor the fail callback, though it
        // still completes.
        EXPECT_EQ(counts[i]->success + counts[i]->fail + (cancelled[i] ? 1 : 0), 1) << i;
    }
    // Leaves time for a second, wrong completion to show up before the counts are compared again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& c : counts) EXPECT_EQ(c->complete, 1);
}

TEST_F(HttpExecutorTest, AClientReleasedFromItsOwnWorkerShutsDownCleanly) {
    // Fire and forget: only the task's callback holds the client, so the client and its executor
    // go when the worker lets go of the finished task, on that worker's own thread.
    testkit::Gate answered;
    {
        auto client = HttpClient::Create("", 0);
        auto task = client->CreateRequest(kHttpGet, server_->Url("/echo"))->Send();
        task->SetSuccessCallback(
            [client, &answered](const HttpTask*, const auto&) { answered.Open(); });
    }
    ASSERT_TRUE(answered.Wait());
    // A worker that destroys its own executor must not wait for itself. If it did, its thread
    // would never end and this would time out.
    ASSERT_TRUE(WaitUntil(NoWorkerThreads, zanfo_test::kWaitTimeout));
}

TEST(HttpTaskPicking, ScoresWaitPriorityAndHost) {
    using detail::PickNextTask;
    using detail::QueuedTaskInfo;
    // Times are in nanoseconds, so this is one minute. Offsets such as 1000 or 10 below only set
    // the order of submission and are far too small to earn points for waiting.
    const int64_t minute = 60'000'000'000LL;
    const int64_t now = 100 * minute;
    // Same minute: priority 0 before priority 1, priority 1 before priority 2.
    EXPECT_EQ(PickNextTask({{now - 1000, 1, "h"}, {now - 10, 0, "h"}}, "", now), 1);
    EXPECT_EQ(PickNextTask({{now - 1000, 2, "h"}, {now - 10, 1, "h"}}, "", now), 1);
    // Four minutes of waiting (12) beat a fresh priority-0 task (10); three (9) do not.
    EXPECT_EQ(PickNextTask({{now - 4 * minute, 1, "h"}, {now, 0, "h"}}, "", now), 0);
    // Three points a minute: 3 minutes give 9, less than the 10 for priority 0, and 4 minutes give
    // 12. Long waiting thus overtakes a more urgent task, so a stream of urgent ones cannot hold
    // others back for good.
    EXPECT_EQ(PickNextTask({{now - 3 * minute, 1, "h"}, {now, 0, "h"}}, "", now), 1);
    // The host of the previous request earns 6; without a previous host nothing does.
    EXPECT_EQ(PickNextTask({{now - 1000, 1, "a:1"}, {now - 10, 1, "b:2"}}, "b:2", now), 1);
    EXPECT_EQ(PickNextTask({{now - 1000, 1, ""}, {now - 10, 1, "b:2"}}, "", now), 0);
    // Ties go to the earliest submitted; an empty queue gives none.
    EXPECT_EQ(PickNextTask({{now - 5, 1, "x"}, {now - 5, 1, "x"}}, "x", now), 0);
    EXPECT_EQ(PickNextTask({}, "x", now), -1);
}

TEST(HttpUrl, HostsAndReportableUrls) {
    EXPECT_EQ(HostOfUrl("https://user:pw@example.org:8443/a?b#c"), "example.org:8443");
    EXPECT_EQ(HostOfUrl("example.org/a"), "example.org");
    EXPECT_EQ(HostOfUrl("http://h?q=/x"), "h");
    EXPECT_EQ(UrlWithoutSecrets("https://user:pw@example.org:8443/a/b?token=s#frag"),
              "https://example.org:8443/a/b");
    EXPECT_EQ(UrlWithoutSecrets("h/p?x"), "h/p");
}

TEST_F(HttpExecutorTest, NetworkEventsGoToTheCommonStatManager) {
    // The stat manager is shared by the process. One left by another test would mix its events
    // with those counted here.
    ASSERT_EQ(umb_stat::GetCommonStatManager(), nullptr);
    testkit::StatRecorder recorder;
    auto client = HttpClient::Create("", 0);
    const std::string hostport = "127.0.0.1:" + std::to_string(server_->port());

    auto ok = client->CreateRequest(kHttpPost, server_->Url("/echo?token=secret"))
                  ->SetBusinessId("crash")
                  .SetPriority(0)
                  .SetBody("x")
                  .Send();
    ok->Wait();
    // Fails quickly on loopback port 1 and carries a user, a password and a token, none of which
    // may reach the report.
    auto failed = client->CreateRequest(kHttpGet, "http://user:pw@127.0.0.1:1/p?token=secret")
                      ->SetConnectTimeout(2)
                      .Send();
    failed->Wait();
    // Events may arrive after Wait has returned, so the test waits until both are there before it
    // removes the manager and reads them.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Events().size() == 2; }, zanfo_test::kWaitTimeout));
    umb_stat::SetCommonStatManager(nullptr);

    const auto events = recorder.Events();
    // The order of arrival is not relied on: the event with result 200 is the good one, and
    // comparing addresses gives the other.
    const auto& good = events[0].fields.at("rs") == "200" ? events[0] : events[1];
    const auto& bad = &good == &events[0] ? events[1] : events[0];
    EXPECT_TRUE(good.aggregated && bad.aggregated);
    EXPECT_EQ(good.id, kNetworkEventId);
    EXPECT_EQ(good.priority, umb_stat::StatPriority::kLow);
    EXPECT_EQ(good.period_ms, 1800000u);
    EXPECT_EQ(good.count_limit, 10000u);
    // The whole map is compared, so an extra field fails as well. A successful request reports
    // just host and port as its url; a failed one reports the path too, along with its message,
    // error and time-outs.
    EXPECT_EQ(good.fields, (std::map<std::string, std::string>{{"bid", "crash"},
                                                               {"cty", "application/json"},
                                                               {"me", "POST"},
                                                               {"module", "network"},
                                                               {"pri", "0"},
                                                               {"rs", "200"},
                                                               {"url", hostport}}));
    for (const char* key :
         {"tti", "dti", "cti", "sst", "set", "rpt", "rea", "rec", "qti", "qtc", "rtc"}) {
        EXPECT_EQ(good.metrics.count(key), 1u) << key;
    }
    EXPECT_EQ(bad.fields.at("url"), "http://127.0.0.1:1/p");  // no user information, no query
    EXPECT_EQ(bad.fields.at("rs"), "-1");
    // Time-outs are set in seconds and reported in milliseconds: the 2 set above becomes 2000, and
    // the default read time-out of 10 becomes 10000.
    EXPECT_EQ(bad.fields.at("cto"), "2000");
    EXPECT_EQ(bad.fields.at("rto"), "10000");
    EXPECT_FALSE(bad.fields.at("msg").empty());
    EXPECT_NE(bad.fields.at("err"), "0");
    EXPECT_EQ(bad.fields.at("me"), "GET");
    for (const auto& [k, v] : bad.fields) EXPECT_EQ(v.find("secret"), std::string::npos) << k;
}

// Builds the event from hand-made structs, so it can show a result that is hard to bring about
// with a live server. The period is 7200000 ms, two hours, against the 30 minutes of the events
// above.
TEST(NetworkEvent, NoNetworkIsAggregatedOverTwoHours) {
    HttpRequest request;
    request.url = "https://h.example/p?q=1";
    request.method = kHttpPut;
    HttpResponse response;
    response.status = kHttpErrorNoNetwork;
    response.message = "offline";
    // Lower case on purpose: the content type must be found whatever the case of the header name.
    response.headers["content-type"] = "text/plain";
    const NetworkEvent event = BuildNetworkEvent(request, response);
    EXPECT_EQ(event.period_ms, 7200000u);
    EXPECT_EQ(event.dimensions.at("rs"), "-6");
    EXPECT_EQ(event.dimensions.at("me"), "PUT");
    EXPECT_EQ(event.dimensions.at("msg"), "offline");
    EXPECT_EQ(event.dimensions.at("url"), "https://h.example/p");
    EXPECT_EQ(event.dimensions.at("cty"), "text/plain");
    EXPECT_EQ(event.dimensions.count("pri"), 0u);  // no queue wait measured
    EXPECT_EQ(event.dimensions.count("col"), 0u);
    EXPECT_EQ(event.dimensions.count("err"), 0u);
    EXPECT_EQ(event.metrics.count("dti"), 0u);  // not measured
    // These two are reported as zero even for an untouched response, whereas "dti" is left out
    // when there is no measurement.
    EXPECT_EQ(event.metrics.at("rtc"), 0.0);
    EXPECT_EQ(event.metrics.at("tti"), 0.0);
}

}  // namespace
}  // namespace avbase::network
