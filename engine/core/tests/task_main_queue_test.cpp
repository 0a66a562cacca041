#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/task/MainQueue.h"
#include "engine/core/tests/task_test_helpers.h"
#include "platform/ThreadName.h"

namespace avbase::main_queue_test {
namespace {

using task_test::RtcLogCapture;
using testkit::Gate;

class MainQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { MainQueue::ResetForTesting(); }
    void TearDown() override { MainQueue::ResetForTesting(); }

    // Host-drained mode whose wake function counts its calls.
    void DrainFromTest() {
        ASSERT_TRUE(MainQueue::SetMode(MainQueue::Mode::kHostDrained, [this] { ++wakes_; }));
    }
    std::function<void()> Record(std::string label) {
        return [this, label = std::move(label)] { ran_.push_back(label); };
    }

    std::atomic<int> wakes_{0};
    std::vector<std::string> ran_;  // written by tasks only
};

TEST_F(MainQueueTest, HostDrainedRunsNothingUntilDrainedThenAllInOrder) {
    DrainFromTest();
    EXPECT_EQ(MainQueue::RunPending(), 0u);  // before first use
    ASSERT_EQ(MainQueue::Async(AVBASE_FROM_HERE, Record("a")), kTaskOk);
    ASSERT_EQ(MainQueue::Async(AVBASE_FROM_HERE,
                               [this] {
                                   ran_.push_back("b");
                                   // Queued behind c, and run by the same pass.
                                   MainQueue::Async(AVBASE_FROM_HERE, Record("d"));
                               }),
              kTaskOk);
    ASSERT_EQ(MainQueue::Async(AVBASE_FROM_HERE, Record("c")), kTaskOk);
    EXPECT_TRUE(ran_.empty());
    EXPECT_EQ(wakes_.load(), 1);  // idle to scheduled once, not once per post

    EXPECT_EQ(MainQueue::RunPending(), 4u);
    EXPECT_EQ(ran_, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(MainQueue::RunPending(), 0u);

    ASSERT_EQ(MainQueue::Async(AVBASE_FROM_HERE, Record("e")), kTaskOk);
    EXPECT_EQ(wakes_.load(), 2);  // idle again: the host is woken again
    EXPECT_EQ(MainQueue::RunPending(), 1u);
    EXPECT_EQ(ran_.back(), "e");
}

TEST_F(MainQueueTest, OnTheQueueRunOrAsyncRunsAtOnceAndRunPendingDoesNotNest) {
    DrainFromTest();
    EXPECT_FALSE(MainQueue::IsCurrent());
    bool inside = false;
    size_t nested = 99;
    ASSERT_EQ(MainQueue::Async(AVBASE_FROM_HERE,
                               [&] {
                                   inside = MainQueue::IsCurrent();
                                   nested = MainQueue::RunPending();
                                   ran_.push_back("first");
                                   MainQueue::RunOrAsync(AVBASE_FROM_HERE, Record("at once"));
                                   ran_.push_back("first end");
                               }),
              kTaskOk);
    ASSERT_EQ(MainQueue::Async(AVBASE_FROM_HERE, Record("second")), kTaskOk);
    // Off the queue RunOrAsync queues.
    ASSERT_EQ(MainQueue::RunOrAsync(AVBASE_FROM_HERE, Record("third")), kTaskOk);
    EXPECT_TRUE(ran_.empty());

    EXPECT_EQ(MainQueue::RunPending(), 3u);
    EXPECT_TRUE(inside);
    EXPECT_EQ(nested, 0u);
    EXPECT_EQ(ran_, (std::vector<std::string>{"first", "at once", "first end", "second", "third"}));
    EXPECT_FALSE(MainQueue::IsCurrent());
}

TEST_F(MainQueueTest, ModeIsFixedAtFirstUse) {
    EXPECT_EQ(MainQueue::GetMode(), MainQueue::Mode::kLibraryThread);
    ASSERT_TRUE(MainQueue::SetMode(MainQueue::Mode::kHostDrained));
    ASSERT_TRUE(MainQueue::SetMode(MainQueue::Mode::kLibraryThread));  // still free to change
    Gate ran;
    ASSERT_EQ(MainQueue::Async(AVBASE_FROM_HERE, [&ran] { ran.Open(); }), kTaskOk);
    {
        RtcLogCapture log(kRtcLsError);
        EXPECT_FALSE(MainQueue::SetMode(MainQueue::Mode::kHostDrained));
        EXPECT_EQ(log.Count("SetMode refused"), 1u);
    }
    EXPECT_EQ(MainQueue::GetMode(), MainQueue::Mode::kLibraryThread);
    EXPECT_TRUE(ran.Wait());
    EXPECT_EQ(MainQueue::RunPending(), 0u);  // the library thread drains, not the caller
}

TEST_F(MainQueueTest, LibraryThreadDeliversOnItsOwnNamedThread) {
    std::promise<std::pair<std::string, bool>> seen;
    ASSERT_EQ(MainQueue::Async(
                  AVBASE_FROM_HERE,
                  [&seen] {
                      seen.set_value({platform::CurrentThreadName(), MainQueue::IsCurrent()});
                  }),
              kTaskOk);
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(task_test::kLongWait), std::future_status::ready);
    const auto [name, current] = future.get();
    EXPECT_EQ(name, MainQueue::kThreadName);
    EXPECT_TRUE(current);
    EXPECT_FALSE(MainQueue::IsCurrent());
}

// Counts its copies alive; a closure holding one shows whether the closure was destroyed.
struct Tracked {
    explicit Tracked(std::shared_ptr<int> n) : alive(std::move(n)) {}
    std::shared_ptr<int> alive;
};

TEST_F(MainQueueTest, BadPostsAndPostsAfterShutdownFailCleanly) {
    DrainFromTest();
    RtcLogCapture log(kRtcLsWarning);
    EXPECT_EQ(MainQueue::Async(AVBASE_FROM_HERE, nullptr), kTaskErrorInvalidParam);
    EXPECT_EQ(log.Count("without a task"), 1u);

    auto token = std::make_shared<int>(0);
    bool ran = false;
    ASSERT_EQ(MainQueue::Async(AVBASE_FROM_HERE, [t = Tracked(token), &ran] { ran = true; }),
              kTaskOk);
    EXPECT_EQ(token.use_count(), 2);
    MainQueue::Shutdown();
    EXPECT_EQ(token.use_count(), 1);  // the queued closure is gone, never run
    EXPECT_FALSE(ran);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(MainQueue::Async(AVBASE_FROM_HERE, [t = Tracked(token), &ran] { ran = true; }),
                  kTaskErrorNotReady);
        EXPECT_EQ(token.use_count(), 1);  // destroyed before Async returned
    }
    EXPECT_EQ(log.Count("task dropped, the queue is shut down"), 1u);  // once, not per post
    EXPECT_EQ(MainQueue::RunPending(), 0u);
    EXPECT_FALSE(MainQueue::SetMode(MainQueue::Mode::kLibraryThread));
    MainQueue::Shutdown();  // a second call does nothing
    EXPECT_FALSE(ran);
}

// Eight threads post at once; every task runs exactly once, and each poster's tasks run in the
// order it posted them. In host-drained mode the test thread is the host loop, woken by the wake
// function only: a lost wake-up would stall it.
class MainQueuePostersTest : public ::testing::TestWithParam<MainQueue::Mode> {
  protected:
    void SetUp() override { MainQueue::ResetForTesting(); }
    void TearDown() override { MainQueue::ResetForTesting(); }
};

TEST_P(MainQueuePostersTest, EachPosterKeepsItsOrder) {
    constexpr int kPosters = 8;
    constexpr int kPerPoster = 5000;
    constexpr size_t kTotal = size_t(kPosters) * kPerPoster;

    std::mutex wake_mutex;
    std::condition_variable wake_cv;
    int wakes = 0;
    const bool host = GetParam() == MainQueue::Mode::kHostDrained;
    ASSERT_TRUE(MainQueue::SetMode(GetParam(), [&] {
        std::lock_guard<std::mutex> lock(wake_mutex);
        ++wakes;
        wake_cv.notify_one();
    }));

    // Touched by main-queue tasks only.
    std::vector<int> next(kPosters, 0);
    int order_errors = 0;
    size_t runs = 0;
    Gate all_ran;

    std::vector<std::thread> posters;
    std::atomic<int> refused{0};
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kPerPoster; ++i) {
                const int32_t r = MainQueue::Async(AVBASE_FROM_HERE, [&, p, i] {
                    if (next[p] != i) ++order_errors;
                    next[p] = i + 1;
                    if (++runs == kTotal) all_ran.Open();
                });
                if (r != kTaskOk) ++refused;
            }
        });
    }
    if (host) {
        size_t drained = 0;
        int seen = 0;
        while (drained < kTotal) {
            std::unique_lock<std::mutex> lock(wake_mutex);
            if (!wake_cv.wait_for(lock, task_test::kLongWait, [&] { return wakes != seen; })) {
                break;
            }
            seen = wakes;
            lock.unlock();
            drained += MainQueue::RunPending();
        }
        EXPECT_EQ(drained, kTotal);
    }
    for (auto& t : posters) t.join();
    ASSERT_EQ(refused.load(), 0);
    ASSERT_TRUE(all_ran.Wait());
    EXPECT_EQ(runs, kTotal);
    EXPECT_EQ(order_errors, 0);
    EXPECT_EQ(next, std::vector<int>(kPosters, kPerPoster));
    if (!host) EXPECT_EQ(wakes, 0);  // the wake function belongs to host-drained mode only
}

INSTANTIATE_TEST_SUITE_P(Modes, MainQueuePostersTest,
                         ::testing::Values(MainQueue::Mode::kLibraryThread,
                                           MainQueue::Mode::kHostDrained),
                         [](const auto& info) {
                             return info.param == MainQueue::Mode::kLibraryThread ? "LibraryThread"
                                                                                  : "HostDrained";
                         });

// Process exit stops the queue: queued tasks are destroyed without running (the leak checker of
// the sanitizer builds would fail the exit status otherwise) and nothing hangs.
void Say(const char* text) {
    [[maybe_unused]] const ssize_t n =
        write(STDERR_FILENO, text, std::char_traits<char>::length(text));
}

struct SaysWhenReleased {
    ~SaysWhenReleased() { Say("queued released\n"); }
};

// A task that must never run: it is still queued when the process exits.
void PostDoomed() {
    auto holder = std::make_shared<SaysWhenReleased>();
    MainQueue::Async(AVBASE_FROM_HERE, [holder] { _exit(3); });
}

void ExitWithATaskUnderWay() {
    Gate running;
    MainQueue::Async(AVBASE_FROM_HERE, [&running] {
        running.Open();
        // Runs on until the exit's shutdown refuses posts; the no-ops queued meanwhile are
        // dropped with the rest.
        if (!testkit::WaitUntil(
                [] { return MainQueue::Async(AVBASE_FROM_HERE, [] {}) == kTaskErrorNotReady; })) {
            _exit(5);
        }
        Say("task finished\n");
    });
    if (!running.Wait()) _exit(6);
    PostDoomed();
    std::exit(0);
}

void ExitFromAMainQueueTask() {
    MainQueue::Async(AVBASE_FROM_HERE, [] {
        PostDoomed();
        std::exit(0);
    });
    std::promise<void>().get_future().wait();  // the exit happens on the main queue's thread
}

void ExitWithUndrainedTasks() {
    MainQueue::SetMode(MainQueue::Mode::kHostDrained);
    PostDoomed();
    PostDoomed();
    std::exit(0);
}

TEST(MainQueueDeathTest, ExitStopsTheQueueWithoutRunningOrLeakingQueuedTasks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MainQueue::ResetForTesting();
    EXPECT_EXIT(ExitWithATaskUnderWay(), ::testing::ExitedWithCode(0),
                "task finished(.|\n)*queued released|queued released(.|\n)*task finished");
    EXPECT_EXIT(ExitFromAMainQueueTask(), ::testing::ExitedWithCode(0), "queued released");
    EXPECT_EXIT(ExitWithUndrainedTasks(), ::testing::ExitedWithCode(0),
                "queued released(.|\n)*queued released");
}

}  // namespace
}  // namespace avbase::main_queue_test
