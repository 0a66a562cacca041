// The native editor's event path: events raised on other threads reach the callback on the editor
// service's queue thread, in order; a callback may call back into the editor; no callback runs
// after Release returns; an event that cannot be queued is logged.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/tests/support/NativeEditorTestCallback.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace native_editor_test {
namespace {

using namespace zerivo::nerbo;
using Event = RecordingCallback::Event;

// The argument order is event number, then the two values. In the tests below the progress, error
// and end events arrive with p1 as e.a, and p2 of a progress event as e.b.
std::shared_ptr<zerivo::PluginMsg> Notify(int64_t event, int64_t p1, int64_t p2) {
    return std::make_shared<EditorNotifyMsg>(event, p1, p2);
}

// A message of another class than the service's notification.
class OtherMsg : public zerivo::PluginMsg {
  public:
    // Carries an id of its own and no event number, so HandlerExternalMsg answers -1 for it and
    // the callback hears nothing.
    OtherMsg() : PluginMsg(0x7777) {}
};

class NativeEditorEventsTest : public ::testing::Test {
  protected:
    // Init is handed the raw address of callback_, so the recorder has to stay alive until the
    // editor has been released.
    void SetUp() override { ASSERT_EQ(editor_->Init(640, 360, 0, -1, &callback_), 0); }

    // Invoke runs the lambda on the service's queue and hands back its result, which gives the
    // thread id that events must show. Call it while the editor is live, because Service() is null
    // after Release.
    std::thread::id QueueThread() {
        auto service = editor_->Service();
        return service->GetTaskQueue()->Invoke(AVBASE_FROM_HERE,
                                               [] { return std::this_thread::get_id(); });
    }

    // Declared before editor_ so that it is destroyed after it: members go in reverse order, and
    // the editor holds a pointer to this object.
    RecordingCallback callback_;
    // Held by pointer so that a test can destroy the editor in the middle of its body and still
    // look at callback_ afterwards.
    std::unique_ptr<NativeEditor> editor_ = std::make_unique<NativeEditor>();
};

TEST_F(NativeEditorEventsTest, EventsFromOtherThreadsArriveOnTheQueueThreadInOrder) {
    constexpr int kThreads = 4, kProgress = 200;
    const std::thread::id queue = QueueThread();
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([this, t] {
            auto* core = editor_->Core();
            for (int i = 0; i < kProgress; ++i) core->SendExternMsg(Notify(20011003, t, i));
            core->SendExternMsg(Notify(20011002, t, 0));  // not an application event
            core->SendExternMsg(std::make_shared<OtherMsg>());
            // The sender's number is folded into the error code, since it has no field of its own
            // here: sender 2 raises -102, and the check below gets it back as -100 - (-102) = 2.
            core->SendExternMsg(Notify(20011004, -100 - t, 0));
            core->SendExternMsg(Notify(20011005, 0, 0));
            core->SendExternMsg(Notify(20011001, t, 0));
        });
    }
    for (auto& s : senders) s.join();
    // 4 * (200 + 3) = 812. The three extras are events 20011004, 20011005 and 20011001; event
    // 20011002 and OtherMsg are sent too but must not reach the callback.
    const size_t expected = size_t(kThreads) * (kProgress + 3);
    // Joining the senders proves that the messages were sent, not that they were delivered, so the
    // test still waits for the queue to work through them.
    ASSERT_TRUE(testkit::WaitUntil([&] { return callback_.Count() >= expected; }));

    const auto events = callback_.Events();
    ASSERT_EQ(events.size(), expected);
    // A sender seen for the first time reads as 0, which is the first progress value it sends.
    // Events of different senders may interleave freely; the order is checked per sender.
    std::map<int64_t, int64_t> next;  // sender -> next progress value
    std::map<char, int> kinds;
    for (const Event& e : events) {
        EXPECT_EQ(e.thread, queue);
        ++kinds[e.kind];
        if (e.kind == RecordingCallback::kProgress) {
            EXPECT_EQ(e.b, next[e.a]) << "sender " << e.a;
            next[e.a] = e.b + 1;
        }
        if (e.kind == RecordingCallback::kError) {
            const int64_t sender = -100 - e.a;
            EXPECT_EQ(next[sender], kProgress) << "error overtook progress of sender " << sender;
        }
        // After the last progress value, 199, next holds 200, so an end that came early would find
        // a smaller number.
        if (e.kind == RecordingCallback::kEnd) {
            EXPECT_EQ(next[e.a], kProgress);
        }
    }
    EXPECT_EQ(kinds['p'], kThreads * kProgress);
    EXPECT_EQ(kinds['x'], kThreads);
    EXPECT_EQ(kinds['s'], kThreads);
    EXPECT_EQ(kinds['e'], kThreads);
    // Called directly, the handler's answer tells a foreign message class (-1) from a notification
    // that it accepts but does not pass on (0).
    EXPECT_EQ(editor_->HandlerExternalMsg(std::make_shared<OtherMsg>()), -1);
    EXPECT_EQ(editor_->HandlerExternalMsg(Notify(20011002, 0, 0)), 0);
}

TEST_F(NativeEditorEventsTest, CallbackThatCallsBackIntoTheEditorDoesNotDeadlock) {
    std::atomic<int> answered{0}, failed{0};
    NativeEditor* editor = editor_.get();
    // The hook is set before the raiser starts, so no event can arrive while it is being assigned.
    callback_.hook = [&](const Event& e) {
        if (e.kind != RecordingCallback::kProgress) return;
        // Tasks run inline on the queue thread; getters need no task.
        if (editor->SetBackgroundColor(0x102030u + uint64_t(e.b)) != 0) ++failed;
        if (editor->BeginBatchOperation() != 0 || editor->EndBatchOperation() != 0) ++failed;
        // State 1 is initialised but not prepared, and the duration is 0 because no clip was
        // added.
        if (editor->GetState() != 1 || editor->GetDuration() != 0) ++failed;
        ++answered;
    };
    std::thread raiser([this] {
        for (int i = 0; i < 50; ++i) editor_->Core()->SendExternMsg(Notify(20011003, 0, i));
    });
    // The test thread calls in at the same time.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(editor_->SetBackgroundColor(uint64_t(i)), 0);
    raiser.join();
    // answered is raised last in the hook, so once it reads 50 the failures of those callbacks are
    // already counted.
    ASSERT_TRUE(testkit::WaitUntil([&] { return answered.load() == 50; }));
    EXPECT_EQ(failed.load(), 0);
}

TEST_F(NativeEditorEventsTest, NoCallbackRunsAfterReleaseReturns) {
    std::atomic<bool> released{false}, stop{false};
    std::atomic<int> late{0}, inside{0};
    testkit::Gate first;
    callback_.hook = [&](const Event&) {
        ++inside;
        // The gate opens before the sleep, so the test thread enters Release while this callback
        // is still running.
        first.Open();
        // Keep the first callback busy while Release starts.
        if (inside.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (released.load()) ++late;
    };
    // Sending goes on through Release and after it, so the core must keep accepting messages; the
    // editor is destroyed further down only once this thread has been joined.
    std::thread raiser([&] {
        for (int i = 0; !stop.load(); ++i) editor_->Core()->SendExternMsg(Notify(20011003, 0, i));
    });
    ASSERT_TRUE(first.Wait());
    editor_->Release();
    // Set after Release has returned, so a callback that sees it true has run too late and is
    // counted in late.
    released = true;
    const size_t heard = callback_.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    raiser.join();
    EXPECT_EQ(late.load(), 0);
    EXPECT_GE(heard, 1u);  // the busy callback finished before Release returned
    EXPECT_EQ(callback_.Count(), heard);
    editor_.reset();
    EXPECT_EQ(callback_.Count(), heard);
}

TEST_F(NativeEditorEventsTest, EventsThatCannotBeQueuedAreLogged) {
    testkit::UmbLogCapture log;
    editor_->Release();
    // The sender still gets 0 for a lost event, so the log line is the one trace of it.
    EXPECT_EQ(editor_->Core()->SendExternMsg(Notify(20011001, 0, 0)), 0);
    EXPECT_TRUE(log.Contains("event 20011001 lost", "EditorProxyService"));
    EXPECT_EQ(callback_.Count(), 0u);
}

TEST_F(NativeEditorEventsTest, CallsFromSeveralThreadsRacingReleaseAnswerCodes) {
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                // Results of different widths are widened to int64_t and checked in one loop.
                // Seek(-1) brings in the argument refusal, -2, beside the codes that depend on the
                // release.
                const int64_t answers[] = {editor_->SetBackgroundColor(uint64_t(i)),
                                           editor_->Volume(t), editor_->GetState(),
                                           editor_->GetDuration(), editor_->Seek(-1)};
                for (int64_t rc : answers) {
                    // 0, a state, the refusal before or after release, or a stopped queue.
                    if (rc != 0 && rc != 1 && rc != -4 && rc != -2 && rc != kEditorTaskRefused &&
                        rc != kEditorUnknownTask)
                        ++unexpected;
                }
                editor_->Core()->SendExternMsg(Notify(20011003, t, i));
            }
        });
    }
    // Release must come while the callers are in full flow, so the test first waits for more than
    // 20 events to be heard.
    ASSERT_TRUE(testkit::WaitUntil([&] { return callback_.Count() > 20; }));
    editor_->Release();
    const size_t heard = callback_.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (auto& c : callers) c.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(callback_.Count(), heard);
    EXPECT_EQ(editor_->SetBackgroundColor(1), -4);
}

TEST_F(NativeEditorEventsTest, ReleaseFromInsideTheCallbackReturns) {
    testkit::Gate done;
    NativeEditor* editor = editor_.get();
    // This Release runs on the queue thread itself, so it must not wait for the callback it was
    // called from. The gate opens after it returns, and a Release that hung would show as a failed
    // Wait.
    callback_.hook = [&](const Event& e) {
        if (e.kind != RecordingCallback::kEnd) return;
        editor->Release();
        done.Open();
    };
    editor_->Core()->SendExternMsg(Notify(20011001, 0, 0));
    ASSERT_TRUE(done.Wait());
    EXPECT_FALSE(editor_->IsInitialised());
    EXPECT_EQ(editor_->Service(), nullptr);
    // The service is gone, so this second end event must leave the count at 1.
    editor_->Core()->SendExternMsg(Notify(20011001, 0, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(callback_.Count(), 1u);
}

}  // namespace
}  // namespace native_editor_test
