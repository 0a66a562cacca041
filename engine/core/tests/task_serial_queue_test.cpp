#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/task/SerialTaskQueue.h"
#include "engine/core/task/TaskBaseFixedThread.h"
#include "engine/core/tests/task_test_helpers.h"
#include "platform/ThreadName.h"

namespace avbase {
namespace {

using task_test::Async;
using task_test::RtcLogCapture;
using testkit::Gate;
using testkit::WaitUntil;

std::shared_ptr<CoreTask> Task(int32_t type, std::function<void()> body) {
    return CoreTask::create(AVBASE_FROM_HERE, type == kTaskTypeData ? "data" : "cmd", type,
                            std::move(body));
}

// Records the labels of the tasks that ran, in order.
class RunLog {
  public:
    std::function<void()> Entry(std::string label) {
        return [this, label = std::move(label)] {
            std::lock_guard<std::mutex> lock(mutex_);
            labels_.push_back(label);
        };
    }
    std::vector<std::string> Labels() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return labels_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> labels_;
};

// Holds a queue's thread inside a command task until opened.
void Block(SerialTaskQueue& queue, Gate& gate, std::atomic<bool>* entered = nullptr) {
    ASSERT_EQ(queue.PostTask(Task(kTaskTypeCommand,
                                  [&gate, entered] {
                                      if (entered) *entered = true;
                                      gate.Wait();
                                  })),
              0);
}

TEST(SerialTaskQueueTest, ManySendersKeepTheirOrderAndCommandsOvertakeData) {
    constexpr int kSenders = 8;
    constexpr int kPerSender = 10000;
    auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "stress_queue");

    // Written only by the queue's thread.
    std::vector<int> last_command(kSenders, -1);
    std::vector<int> last_data(kSenders, -1);
    int order_errors = 0;
    int commands_run = 0;
    int data_run = 0;
    std::atomic<int> data_accepted{0};
    std::atomic<int> data_refused{0};
    std::atomic<int> data_dropped{0};

    // The queue is held until a data post has been refused, so the data limit is surely reached
    // while the senders run; after that the queue drains concurrently with them.
    Gate gate;
    Block(*queue, gate);

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) {
                ASSERT_EQ(queue->PostTask(Task(kTaskTypeCommand,
                                               [&, s, i] {
                                                   if (last_command[s] != i - 1) ++order_errors;
                                                   last_command[s] = i;
                                                   ++commands_run;
                                               })),
                          0);
                auto data = Task(kTaskTypeData, [&, s, i] {
                    // Command i was queued before data i, and commands run first.
                    if (last_command[s] < i) ++order_errors;
                    if (last_data[s] >= i) ++order_errors;
                    last_data[s] = i;
                    ++data_run;
                });
                data->set_drop_function([&] { ++data_dropped; });
                const int32_t result = queue->PostTask(data);
                if (result == 0) {
                    ++data_accepted;
                } else {
                    ASSERT_EQ(result, -1);
                    ++data_refused;
                    gate.Open();
                }
            }
        });
    }
    for (auto& t : senders) t.join();
    gate.Open();
    queue->Flush(true, true);

    EXPECT_EQ(order_errors, 0);
    EXPECT_EQ(commands_run, kSenders * kPerSender);
    EXPECT_GT(data_refused.load(), 0);
    EXPECT_EQ(data_accepted + data_refused, kSenders * kPerSender);
    EXPECT_EQ(data_run, data_accepted.load());
    EXPECT_EQ(data_dropped, data_refused.load());
    EXPECT_EQ(queue->GetDataDropCount(), static_cast<uint32_t>(data_refused.load()));
    queue->Stop();
}

TEST(SerialTaskQueueTest, InvokesFromSeveralThreadsReturnTheirValues) {
    auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "invoke_queue");
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const int value = queue->Invoke(AVBASE_FROM_HERE, [&, t, i] {
                    if (!queue->IsRunningOnCurrentThread()) ++wrong;
                    return t * 100000 + i;
                });
                if (value != t * 100000 + i) ++wrong;
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(wrong, 0);
    queue->Stop();
}

TEST(SerialTaskQueueTest, StopReleasesEveryBlockedInvokerAndFlusher) {
    auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "stop_queue");
    Gate gate;
    std::atomic<bool> entered{false};
    Block(*queue, gate, &entered);
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));

    std::atomic<int> ran{0};
    std::vector<std::unique_ptr<Async>> invokers;
    for (int i = 0; i < 4; ++i) {
        invokers.push_back(
            std::make_unique<Async>([&] { queue->Invoke(AVBASE_FROM_HERE, [&] { ++ran; }); }));
    }
    ASSERT_TRUE(WaitUntil([&] { return queue->GetCommandTaskCount() == 4; }));
    Async flusher([&] { queue->Flush(true, true); });
    // The flush queued its marker behind the invokes.
    ASSERT_TRUE(WaitUntil([&] { return queue->GetCommandTaskCount() == 5; }));

    // Stop waits for the running task, but releases the waiters before that.
    Async stopper([&] { queue->Stop(); });
    for (auto& invoker : invokers) EXPECT_TRUE(invoker->Wait());
    EXPECT_TRUE(flusher.Wait());
    EXPECT_FALSE(stopper.Done());
    gate.Open();
    EXPECT_TRUE(stopper.Wait());
    EXPECT_EQ(ran, 0);
}

TEST(SerialTaskQueueTest, StoppedQueueRefusesAllWork) {
    auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "stopped_queue");
    RtcLogCapture capture(kRtcLsError);
    queue->Stop();
    EXPECT_FALSE(queue->IsValid());
    int dropped = 0;
    auto task = Task(kTaskTypeCommand, [] { FAIL() << "ran on a stopped queue"; });
    task->set_drop_function([&] { ++dropped; });
    EXPECT_EQ(queue->PostTask(task), kTaskErrorNotReady);
    EXPECT_EQ(dropped, 1);
    bool invoked = false;
    queue->Invoke(AVBASE_FROM_HERE, [&] { invoked = true; });
    EXPECT_FALSE(invoked);
    EXPECT_EQ(capture.Count("InvokeInternal, state error, is_valid_=0"), 1u);
    queue->Flush(true, true);  // returns at once
    queue->Stop();
    EXPECT_EQ(capture.Count("serial task queue stop, is_stopped_ is true"), 1u);
    EXPECT_FALSE(queue->StartLooperTask(10, [] {}));
    EXPECT_EQ(queue->PostTask(nullptr), kTaskErrorInvalidParam);
}

TEST(SerialTaskQueueTest, LimitsRefuseTheNextPostAndWarnOncePerInterval) {
    struct Case {
        int32_t type;
        int32_t limit;
        int32_t other_type;
        const char* warning;
    };
    const Case cases[] = {
        {kTaskTypeData, SerialTaskQueue::kDataTaskLimit, kTaskTypeCommand,
         ",data task queue is too long than 256, now data_task_queue_.size=256, drop task:data-"},
        {kTaskTypeCommand, SerialTaskQueue::kCommandTaskLimit, kTaskTypeData,
         "command task queue is too long than 100000, drop task:cmd-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        RtcLogCapture capture(kRtcLsError);
        auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "limit_queue");
        Gate gate;
        std::atomic<bool> entered{false};
        Block(*queue, gate, &entered);
        ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
        for (int i = 0; i < c.limit; ++i) ASSERT_EQ(queue->PostTask(Task(c.type, [] {})), 0) << i;

        int dropped = 0;
        bool refused_ran = false;
        for (int i = 0; i < 2; ++i) {
            auto extra = Task(c.type, [&] { refused_ran = true; });
            extra->set_drop_function([&] { ++dropped; });
            EXPECT_EQ(queue->PostTask(extra), -1);
        }
        EXPECT_EQ(dropped, 2);
        EXPECT_EQ(queue->PostTask(Task(c.other_type, [] {})), 0);  // the other kind still fits
        const uint32_t drops =
            c.type == kTaskTypeData ? queue->GetDataDropCount() : queue->GetCommandDropCount();
        EXPECT_EQ(drops, 2u);
        EXPECT_EQ(capture.Count(c.warning), 1u);  // two refusals within 2 s: one warning
        EXPECT_EQ(capture.Count("total drop 1"), 1u);
        if (c.type == kTaskTypeCommand) {
            // Refused commands still count in.
            EXPECT_EQ(queue->statistics()->InCount(TaskQueueStatistics::kKindCommand),
                      1 + c.limit + 2);
        }
        gate.Open();
        queue->Flush(true, true);
        EXPECT_FALSE(refused_ran);
        queue->Stop();
    }
}

TEST(SerialTaskQueueTest, PostRefusedByAStoppedThreadIsDiscardedAndDropped) {
    auto shared_thread = std::make_shared<TaskBaseFixedThread>("shared_worker");
    auto queue = SerialTaskQueue::Create(kQueueModeSharedThread, "shared_queue", shared_thread);
    EXPECT_EQ(queue->GetThreadName(), "shared_worker");
    ASSERT_EQ(queue->Invoke(AVBASE_FROM_HERE, [] { return 7; }), 7);
    shared_thread->Stop();

    for (int round = 0; round < 2; ++round) {  // the second post is refused the same way
        int dropped = 0;
        auto task = Task(kTaskTypeCommand, [] {});
        task->set_drop_function([&] { ++dropped; });
        EXPECT_EQ(queue->PostTask(task), -1);
        EXPECT_EQ(dropped, 1);
        EXPECT_EQ(queue->GetCommandTaskCount(), 0);
    }
    // An invoke neither runs nor waits for ever.
    bool ran = false;
    Async invoker([&] { queue->Invoke(AVBASE_FROM_HERE, [&] { ran = true; }); });
    EXPECT_TRUE(invoker.Wait());
    EXPECT_FALSE(ran);
    queue->Stop();
}

TEST(SerialTaskQueueTest, InlineQueueRunsOnThePostingThread) {
    auto queue = SerialTaskQueue::Create(kQueueModeInline, "inline_queue");
    EXPECT_EQ(queue->GetThreadName(), "");
    EXPECT_TRUE(queue->HasThreadName(""));
    EXPECT_EQ(queue->SetThreadIdleFunction([] { return 0; }), kTaskErrorInvalidParam);

    const auto caller = std::this_thread::get_id();
    std::vector<std::string> order;
    ASSERT_EQ(queue->PostTask(Task(kTaskTypeCommand,
                                   [&] {
                                       EXPECT_EQ(std::this_thread::get_id(), caller);
                                       order.push_back("outer");
                                       // Posting to its own inline queue neither deadlocks nor
                                       // runs inside this task: the running pass takes it next.
                                       EXPECT_EQ(
                                           queue->PostTask(Task(
                                               kTaskTypeData, [&] { order.push_back("posted"); })),
                                           0);
                                       EXPECT_EQ(queue->Invoke(AVBASE_FROM_HERE,
                                                               [&] {
                                                                   order.push_back("invoked");
                                                                   return 3;
                                                               }),
                                                 3);
                                       order.push_back("outer end");
                                   })),
              0);
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "invoked", "outer end", "posted"}));

    // Concurrent posters are serialised; each post returns after its task has run.
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                bool ran = false;
                queue->PostTask(Task(kTaskTypeCommand, [&] {
                    if (inside.fetch_add(1) != 0) ++overlap;
                    ran = true;
                    inside.fetch_sub(1);
                }));
                if (!ran) ++overlap;
            }
        });
    }
    for (auto& t : posters) t.join();
    EXPECT_EQ(overlap, 0);
    queue->Stop();
}

TEST(SerialTaskQueueTest, FlushReturnsAtOnceWhenThereIsNothingToDo) {
    auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "idle_flush");
    queue->Flush(false, false);
    queue->Flush(true, true);
    Gate gate;
    Block(*queue, gate);
    queue->Flush(false, false);  // neither flag: does not wait for the blocked task
    gate.Open();
    queue->Stop();
}

// A flush of one kind runs every task of that kind queued before it, while the other kind and
// everything posted during the flush waits; afterwards each kind keeps its posting order.
TEST(SerialTaskQueueTest, FlushOfOneKindHoldsTheRest) {
    struct Case {
        bool commands;
        bool data;
        std::vector<std::pair<int32_t, std::string>> before;
        std::vector<std::pair<int32_t, std::string>> during;
        std::vector<std::string> run_by_return;
        std::vector<std::string> final_order;
    };
    const int32_t C = kTaskTypeCommand;
    const int32_t D = kTaskTypeData;
    const Case cases[] = {
        {true,
         false,
         {{D, "D0"}, {C, "C0"}, {C, "C1"}},
         {{C, "C2"}, {D, "D1"}},
         {"C0", "C1"},
         {"C0", "C1", "C2", "D0", "D1"}},
        {false,
         true,
         {{C, "C0"}, {D, "D0"}, {D, "D1"}, {C, "C1"}},
         {{C, "C2"}, {D, "D2"}},
         {"D0", "D1"},
         {"D0", "D1", "C0", "C1", "C2", "D2"}},
        {true,
         true,
         {{D, "D0"}, {C, "C0"}},
         {{D, "D1"}, {C, "C1"}},
         {"C0", "D0"},
         {"C0", "D0", "C1", "D1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.commands << c.data);
        auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "flush_queue");
        RunLog log;
        Gate gate;
        std::atomic<bool> entered{false};
        Block(*queue, gate, &entered);
        ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
        for (const auto& [type, label] : c.before) queue->PostTask(Task(type, log.Entry(label)));

        std::vector<std::string> seen_at_return;
        Async flusher([&] {
            queue->Flush(c.commands, c.data);
            seen_at_return = log.Labels();
        });
        // The flush is under way once the kind it does not flush has left the main deque (or,
        // flushing both, once its two markers are queued).
        ASSERT_TRUE(WaitUntil([&] {
            if (c.commands && c.data) return queue->GetDataTaskCount() == 2;
            return c.commands ? queue->GetDataTaskCount() == 0 : queue->GetCommandTaskCount() == 0;
        }));
        for (const auto& [type, label] : c.during) queue->PostTask(Task(type, log.Entry(label)));
        gate.Open();
        ASSERT_TRUE(flusher.Wait());
        for (const auto& label : c.run_by_return) {
            EXPECT_NE(std::find(seen_at_return.begin(), seen_at_return.end(), label),
                      seen_at_return.end())
                << label;
        }
        queue->Flush(true, true);
        EXPECT_EQ(log.Labels(), c.final_order);
        queue->Stop();
    }
}

TEST(SerialTaskQueueTest, CallsFromInsideATaskRunInline) {
    auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "reentrant_queue");
    RtcLogCapture capture(kRtcLsError);
    RunLog log;
    std::vector<std::string> seen_after_flush;
    int invoked = 0;
    queue->Invoke(AVBASE_FROM_HERE, [&] {
        queue->PostTask(Task(kTaskTypeData, log.Entry("data")));
        queue->PostTask(Task(kTaskTypeCommand, log.Entry("command")));
        queue->Flush(true, true);
        seen_after_flush = log.Labels();
        invoked = queue->Invoke(AVBASE_FROM_HERE, [] { return 5; });
        queue->WaitCurrentTaskExit();  // would deadlock: refused with an error line
    });
    EXPECT_EQ(seen_after_flush, (std::vector<std::string>{"command", "data"}));
    EXPECT_EQ(invoked, 5);
    EXPECT_EQ(capture.Count("call WaitCurrentTaskExit in task queue thread , will dead lock!!!"),
              1u);
    queue->Stop();
}

pid_t ThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// 'S' while the thread sleeps (blocked on a lock or a condition).
char ThreadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() ? text[paren + 2] : '?';
}

// Another thread flushes while a task of the queue flushes too. The other flush holds the flush
// lock and waits either for the task's run pass to end (nothing queued) or for its marker, which
// only this thread can run; the task's flush must not wait for that flush.
TEST(SerialTaskQueueTest, FlushInsideATaskDoesNotDeadlockWithAnotherThreadsFlush) {
    for (const bool queued_work : {false, true}) {
        SCOPED_TRACE(queued_work);
        auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "flush_race");
        std::atomic<pid_t> flusher_tid{0};
        Gate flusher_go;
        std::unique_ptr<Async> flusher;
        bool work_ran = false;
        Async task_done([&] {
            queue->Invoke(AVBASE_FROM_HERE, [&] {
                if (queued_work) queue->PostTask(Task(kTaskTypeCommand, [&] { work_ran = true; }));
                flusher = std::make_unique<Async>([&] {
                    flusher_tid = ThreadId();
                    flusher_go.Open();
                    queue->Flush(true, true);
                });
                ASSERT_TRUE(flusher_go.Wait());
                if (queued_work) {
                    // Its marker is queued behind the work: the other flush is waiting for it.
                    ASSERT_TRUE(WaitUntil([&] { return queue->GetCommandTaskCount() == 2; }));
                } else {
                    // Give it the chance to block on the end of this run pass.
                    WaitUntil([&] { return ThreadState(flusher_tid) == 'S'; },
                              std::chrono::milliseconds(500));
                }
                queue->Flush(true, true);
            });
        });
        ASSERT_TRUE(task_done.Wait(std::chrono::seconds(10))) << "deadlock";
        ASSERT_TRUE(flusher->Wait(std::chrono::seconds(10))) << "deadlock";
        EXPECT_EQ(work_ran, queued_work);
        queue->Stop();
    }
}

TEST(SerialTaskQueueTest, ClearDataTasksDiscardsOnlyQueuedData) {
    auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "clear_queue");
    Gate gate;
    std::atomic<bool> entered{false};
    Block(*queue, gate, &entered);
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    RunLog log;
    int dropped = 0;
    for (int i = 0; i < 3; ++i) {
        auto data = Task(kTaskTypeData, log.Entry("data"));
        data->set_drop_function([&] { ++dropped; });
        queue->PostTask(data);
    }
    queue->PostTask(Task(kTaskTypeCommand, log.Entry("command")));
    EXPECT_EQ(queue->GetDataTaskCount(), 3);
    queue->ClearDataTasks();
    EXPECT_EQ(queue->GetDataTaskCount(), 0);
    gate.Open();
    queue->Flush(true, true);
    EXPECT_EQ(log.Labels(), std::vector<std::string>{"command"});
    EXPECT_EQ(dropped, 0);
    queue->Stop();
}

// Data tasks queued together are taken together; what is not yet running must still behave as
// queued: counted, cleared, limited, overtaken by commands and dropped at stop.
TEST(SerialTaskQueueTest, DataTakenTogetherStillBehavesAsQueued) {
    enum Action { kPostCommand, kClear, kFillToLimit, kStop };
    struct Case {
        Action action;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {kPostCommand, {"d0", "command", "d1", "d2", "d3", "d4", "d5"}},
        {kClear, {"d0", "command"}},
        {kFillToLimit, {"d0", "command", "d1", "d2", "d3", "d4", "d5"}},
        {kStop, {"d0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "batch_queue");
        Gate outer;
        std::atomic<bool> outer_entered{false};
        Block(*queue, outer, &outer_entered);
        ASSERT_TRUE(WaitUntil([&] { return outer_entered.load(); }));
        // d0..d5 are queued behind the blocking command and taken in one go once it ends.
        RunLog log;
        Gate inner;
        std::atomic<bool> inner_entered{false};
        ASSERT_EQ(queue->PostTask(Task(kTaskTypeData,
                                       [&] {
                                           inner_entered = true;
                                           log.Entry("d0")();
                                           inner.Wait();
                                       })),
                  0);
        int dropped = 0;
        for (int i = 1; i <= 5; ++i) {
            auto data = Task(kTaskTypeData, log.Entry("d" + std::to_string(i)));
            data->set_drop_function([&] { ++dropped; });
            ASSERT_EQ(queue->PostTask(data), 0);
        }
        outer.Open();
        ASSERT_TRUE(WaitUntil([&] { return inner_entered.load(); }));
        EXPECT_EQ(queue->GetDataTaskCount(), 5);

        int refused = 0;
        switch (c.action) {
            case kPostCommand:
                queue->PostTask(Task(kTaskTypeCommand, log.Entry("command")));
                break;
            case kClear:
                queue->ClearDataTasks();
                EXPECT_EQ(queue->GetDataTaskCount(), 0);
                queue->PostTask(Task(kTaskTypeCommand, log.Entry("command")));
                break;
            case kFillToLimit:
                for (int i = 5; i < SerialTaskQueue::kDataTaskLimit; ++i) {
                    auto data = Task(kTaskTypeData, [] {});
                    data->set_drop_function([&] { ++refused; });
                    queue->PostTask(data);
                }
                EXPECT_EQ(refused, 0);
                EXPECT_EQ(queue->GetDataTaskCount(), SerialTaskQueue::kDataTaskLimit);
                {
                    auto extra = Task(kTaskTypeData, [] {});
                    extra->set_drop_function([&] { ++refused; });
                    EXPECT_EQ(queue->PostTask(extra), -1);
                }
                EXPECT_EQ(refused, 1);
                queue->PostTask(Task(kTaskTypeCommand, log.Entry("command")));
                break;
            case kStop:
                break;
        }
        if (c.action == kStop) {
            Async stopper([&] { queue->Stop(); });
            ASSERT_TRUE(WaitUntil([&] { return queue->GetDataTaskCount() == 0; }));
            inner.Open();
            EXPECT_TRUE(stopper.Wait());
        } else {
            inner.Open();
            // No flush here: it would take the batch back itself.
            ASSERT_TRUE(WaitUntil([&] { return log.Labels().size() == c.expected.size(); }));
            queue->Flush(true, true);
            queue->Stop();
        }
        EXPECT_EQ(log.Labels(), c.expected);
        EXPECT_EQ(dropped, 0);  // data tasks are discarded without drop functions
    }
}

// Run figures are summed on the queue's thread; a flush or an invoke that returns has seen every
// earlier run counted.
TEST(SerialTaskQueueTest, StatisticsCountEveryRunBeforeAReleasedWaiter) {
    constexpr int kTasks = 20;
    for (const bool by_flush : {true, false}) {
        SCOPED_TRACE(by_flush);
        auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "stats_queue");
        Gate gate;
        std::atomic<bool> entered{false};
        Block(*queue, gate, &entered);
        ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
        std::atomic<int> ran{0};  // bodies of the posted tasks and the invoke that ran
        for (int i = 0; i < kTasks; ++i) {
            ASSERT_EQ(
                queue->PostTask(Task(i % 2 ? kTaskTypeData : kTaskTypeCommand, [&] { ++ran; })), 0);
        }
        // The waiter's task is queued behind the commands, so all of them are taken together.
        Async waiter([&] {
            if (by_flush) {
                queue->Flush(true, true);
            } else {
                queue->Invoke(AVBASE_FROM_HERE, [&] { ++ran; });
            }
        });
        ASSERT_TRUE(WaitUntil([&] { return queue->GetCommandTaskCount() == kTasks / 2 + 1; }));
        // An invoke does not hold later posts back: this one runs in the same go, after the
        // invoke, and keeps the thread while the figures are read. Stop discards it unless it
        // has started, so it is waited for before the queue is stopped.
        Gate after;
        std::atomic<bool> after_entered{false};
        if (!by_flush) Block(*queue, after, &after_entered);
        gate.Open();
        ASSERT_TRUE(waiter.Wait());
        if (!by_flush) ASSERT_TRUE(WaitUntil([&] { return after_entered.load(); }));
        const auto& stats = *queue->statistics();
        // The blocker and the commands ran before the waiter's task; a flush waits for the data.
        const int64_t ran_before = 1 + kTasks / 2 + (by_flush ? kTasks / 2 : 0);
        EXPECT_GE(stats.RunCount(), ran_before);
        EXPECT_GE(stats.WaitCount(), ran_before);
        EXPECT_GE(stats.OutCount(TaskQueueStatistics::kKindCommand), 1 + kTasks / 2 + 1);
        after.Open();
        queue->Stop();
        // Every run is counted once the queue has stopped (data tasks may have been discarded):
        // the blockers, the bodies, and a flush's marker per kind.
        EXPECT_EQ(stats.RunCount(), (by_flush ? 1 + 2 : 2) + ran.load());
        EXPECT_EQ(stats.OutCount(TaskQueueStatistics::kKindCommand),
                  1 + kTasks / 2 + 1 + !by_flush);
    }
}

TEST(SerialTaskQueueTest, ThreadsCarryTheQueueName) {
    auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "MediaVideoEncoderPlugin");
    EXPECT_EQ(queue->GetThreadName(), "MediaVideoEncoderPlugin");
    EXPECT_TRUE(queue->HasThreadName("MediaVideoEncoderPlugin"));
    EXPECT_FALSE(queue->HasThreadName("MediaVideoEncod"));
    const std::string full =
        queue->Invoke(AVBASE_FROM_HERE, [] { return platform::CurrentThreadName(); });
    EXPECT_EQ(full, "MediaVideoEncoderPlugin");
    const pid_t tid = queue->Invoke(AVBASE_FROM_HERE, [] { return ThreadId(); });
    EXPECT_EQ(testkit::KernelThreadName(tid), "MediaVideoEncod");
    queue->Stop();
}

TEST(SerialTaskQueueTest, BadModesMakeAStoppedQueue) {
    for (uint32_t mode : {0u, 3u, 9u}) {
        auto queue = SerialTaskQueue::Create(mode, "no_thread");
        EXPECT_FALSE(queue->IsValid()) << mode;
        EXPECT_EQ(queue->PostTask(Task(kTaskTypeCommand, [] {})), kTaskErrorNotReady);
    }
}

TEST(SerialTaskQueueTest, DestroyingAnUnstoppedQueueEndsItsThread) {
    std::weak_ptr<SerialTaskQueue> weak;
    {
        auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "dropped_owner");
        weak = queue;
        ASSERT_EQ(queue->PostTask(Task(kTaskTypeCommand, [] {})), 0);
    }
    EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }));
}

}  // namespace
}  // namespace avbase
