/*
 * Checks how a task settles on a single outcome and which callbacks then run, without any network
 * traffic. The tests take the executor's part: they call OnSuccess or OnFail to decide the
 * outcome, then OnComplete where the end of the request matters, while Cancel competes for the
 * same decision. Callbacks are registered before, after and during that decision, because the
 * moment of registration determines whether they run later, at once or not at all. The last two
 * tests use threads to check Wait and competing outcomes.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/HttpTask.h"

namespace avbase::network {
namespace {

std::shared_ptr<HttpTask> NewTask() {
    auto request = std::make_shared<HttpRequest>();
    request->url = "http://127.0.0.1/x";
    return std::make_shared<HttpTask>(7, request);
}

// Each call makes a new object, so comparing pointers in the tests tells which response a task
// kept or passed on, not just an equal status.
std::shared_ptr<HttpResponse> Response(int64_t status) {
    auto r = std::make_shared<HttpResponse>();
    r->status = status;
    r->body = "body " + std::to_string(status);
    return r;
}

TEST(HttpTask, CallbacksRegisteredAfterTheOutcomeRunAtOnceAndOnlyOnce) {
    auto task = NewTask();
    auto response = Response(404);
    task->OnFail(404, response);
    task->OnSuccess(Response(200));  // refused: the outcome is decided
    EXPECT_EQ(task->GetState(), HttpTaskState::kFailed);
    EXPECT_EQ(task->GetErrorCode(), 404);

    int fails = 0;
    task->SetFailCallback([&](const HttpTask* t, int64_t code, const auto& r) {
        EXPECT_EQ(t, task.get());
        EXPECT_EQ(code, 404);
        EXPECT_EQ(r, response);
        ++fails;
    });
    // The callback has already run on this thread, inside SetFailCallback.
    EXPECT_EQ(fails, 1);
    int again = 0;
    // A second registration runs only the new callback; the first is not repeated.
    task->SetFailCallback([&](const HttpTask*, int64_t, const auto&) { ++again; });
    EXPECT_EQ(fails, 1);
    EXPECT_EQ(again, 1);

    int successes = 0, completes = 0;
    task->SetSuccessCallback([&](const HttpTask*, const auto&) { ++successes; });
    // OnComplete was never called here: a decided failure is enough for a late complete callback
    // to run, and it gets the 404 response, not the refused 200.
    task->SetCompleteCallback([&](const HttpTask*, const auto& r) {
        EXPECT_EQ(r, response);
        ++completes;
    });
    EXPECT_EQ(successes, 0);
    EXPECT_EQ(completes, 1);
    task->Wait();  // finished: returns at once
}

TEST(HttpTask, CallbacksRegisteredBeforeTheOutcomeRunWhenItComes) {
    auto task = NewTask();
    int successes = 0, fails = 0, completes = 0;
    task->SetSuccessCallback([&](const HttpTask* t, const auto& r) {
        // A callback may use its task.
        EXPECT_EQ(t->GetState(), HttpTaskState::kSucceeded);
        EXPECT_EQ(t->GetRequest()->url, "http://127.0.0.1/x");
        EXPECT_EQ(r->status, 200);
        ++successes;
    });
    task->SetFailCallback([&](const HttpTask*, int64_t, const auto&) { ++fails; });
    task->SetCompleteCallback([&](const HttpTask*, const auto&) { ++completes; });
    EXPECT_EQ(successes + fails + completes, 0);
    auto response = Response(200);
    task->OnSuccess(response);
    task->OnComplete(response);
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(fails, 0);
    EXPECT_EQ(completes, 1);
    EXPECT_EQ(task->GetResponse(), response);
    // Cancelling a finished task is refused and leaves its state and response alone.
    EXPECT_FALSE(task->Cancel());
    EXPECT_EQ(task->GetState(), HttpTaskState::kSucceeded);
}

TEST(HttpTask, CancellationWhileInFlight) {
    auto task = NewTask();
    int successes = 0, completes = 0;
    task->SetSuccessCallback([&](const HttpTask*, const auto&) { ++successes; });
    task->SetCompleteCallback([&](const HttpTask*, const auto&) { ++completes; });
    EXPECT_TRUE(task->Cancel());
    EXPECT_FALSE(task->Cancel());
    task->Wait();  // wakes at once
    // The request in flight ends: no success, but the complete callback registered before runs.
    auto response = Response(200);
    task->OnSuccess(response);
    task->OnComplete(response);
    EXPECT_EQ(successes, 0);
    EXPECT_EQ(completes, 1);
    EXPECT_EQ(task->GetState(), HttpTaskState::kCancelled);
    // The response that came after the cancellation is dropped, although the complete callback
    // still ran.
    EXPECT_EQ(task->GetResponse(), nullptr);
    // Registered after a cancellation, a complete callback does not run.
    int late = 0;
    task->SetCompleteCallback([&](const HttpTask*, const auto&) { ++late; });
    EXPECT_EQ(late, 0);
}

TEST(HttpTask, WaitReturnsAfterTheCallbackHasReturned) {
    auto task = NewTask();
    std::atomic<bool> callback_done{false};
    task->SetFailCallback([&](const HttpTask*, int64_t, const auto&) {
        // The pause leaves time for a waiter that woke too early to see callback_done still false
        // and be missed in the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        callback_done = true;
    });
    std::vector<std::thread> waiters;
    std::atomic<int> woke_after_callback{0};
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            task->Wait();
            if (callback_done) ++woke_after_callback;
        });
    }
    // A waiter may reach Wait before or after OnFail starts; in both cases it must not return
    // until the callback has.
    std::thread executor([&] { task->OnFail(-4, Response(-4)); });
    executor.join();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(woke_after_callback, 3);
}

TEST(HttpTask, RacingOutcomesEndATaskExactlyOnce) {
    // Repeated because each round may interleave the four threads differently.
    for (int i = 0; i < 300; ++i) {
        auto task = NewTask();
        std::atomic<int> outcomes{0};
        task->SetSuccessCallback([&](const HttpTask*, const auto&) { ++outcomes; });
        task->SetFailCallback([&](const HttpTask*, int64_t, const auto&) { ++outcomes; });
        std::atomic<bool> cancelled{false};
        std::thread a([&] { task->OnSuccess(Response(200)); });
        std::thread b([&] { task->OnFail(500, Response(500)); });
        std::thread c([&] { cancelled = task->Cancel(); });
        // Registered before the outcome, this callback replaces the early one, so a success counts
        // 1. Registered after a success, it runs at once on top of the early one, so the count is
        // 2.
        std::thread d(
            [&] { task->SetSuccessCallback([&](const HttpTask*, const auto&) { ++outcomes; }); });
        a.join();
        b.join();
        c.join();
        d.join();
        task->Wait();
        // A failure gives 1 + 0 and a cancellation 0 + 1, so a total of 1 shows that exactly one
        // of them took effect.
        const int total = outcomes + (cancelled ? 1 : 0);
        // The late success callback may run as well as the early one, but only for a success.
        if (task->GetState() == HttpTaskState::kSucceeded) {
            EXPECT_GE(outcomes, 1);
            EXPECT_LE(outcomes, 2);
            EXPECT_FALSE(cancelled);
        } else {
            EXPECT_EQ(total, 1) << "iteration " << i;
        }
    }
}

}  // namespace
}  // namespace avbase::network
