// The controller base, the factory and the dynamic frame-rate controller, over the fake recorder:
// readiness by media type (one notice, on the main queue), one engine update per start and per
// edit bracket, prepare with one or two recorders, the custom handler's view of every buffer, the
// factory's choice and the frame-rate suggestions.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/record/TesqoNativeAudioSource.h"
#include "api/record/TesqoNativeAudioSourceInfo.h"
#include "api/record/ZanfoAudioRecordControllerImpl.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordControllerHelper.h"
#include "api/record/ZanfoRecordControllerImpl.h"
#include "api/record/ZanfoRecordDynamicFPSController.h"
#include "api/record/ZanfoVideoRecordControllerImpl.h"
#include "api/record/tests/support/FakeRecorderImpl.h"
#include "api/record/tests/support/ScriptedRecordSource.h"
#include "engine/core/task/MainQueue.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace record_controller_test {

using record_test::FakeRecorderImpl;
using record_test::ScriptedRecordSource;

// A controller with a real native model whose flushes answer as told.
class ProbeController : public ZanfoRecordControllerImpl {
  public:
    // The same constant serves className() and the expected value in the factory test, which
    // compares the text of the names.
    static constexpr const char* kClassName = "ProbeController";

    explicit ProbeController(Token token) : ZanfoRecordControllerImpl(token) {}

    // A null controller is passed on before anything touches it. The native model is attached here
    // because the tests prepare the controller and read the model's running state.
    static std::shared_ptr<ProbeController> initWithSource(
        const std::shared_ptr<ZanfoRecordSource>& source) {
        auto controller = makeWithSource<ProbeController>(source);
        if (!controller) return nullptr;
        controller->setNativeModel(TesqoNativeAudioSource::initWithAudioInfo(
            TesqoNativeAudioSourceInfo::initWithFormat(3, 2, 44100, true)));
        return controller;
    }
    const char* className() const override { return kClassName; }

    // The answer travels back through the source's deliverVideo, so a test can see a refusal
    // there. A null frame is refused even while acceptVideo is true.
    bool onVideoFlush(const std::shared_ptr<platform::SampleBuffer>& buffer,
                      const platform::Transform3D&) override {
        record("flush-video");
        return acceptVideo && buffer != nullptr;
    }
    bool onAudioFlush(const std::shared_ptr<platform::SampleBuffer>&) override {
        record("flush-audio");
        return acceptAudio;
    }
    // Counts calls in a plain integer, so it is meant for control calls made on the test's own
    // thread, such as start().
    void syncState() override { ++syncCount; }

    // The test thread sets these flags and the delivering threads read them, hence the atomics.
    std::atomic<bool> acceptVideo{true};
    std::atomic<bool> acceptAudio{true};
    // In the concurrent test, video and audio flushes append from two threads. Without the lock
    // they could corrupt the vector.
    void record(const char* event) {
        std::lock_guard lock(eventsMutex);
        events.push_back(event);
    }
    std::mutex eventsMutex;
    std::vector<std::string> events;  // read once the delivering threads are done
    int syncCount = 0;
};

class ReadyCounter : public ZanfoRecordControllerImplStateDelegate {
  public:
    void onZanfoRecordControllerImplReadyChange(ZanfoRecordControllerImpl& controller) override {
        ++notices;
        // Once a notice arrives off the main queue the flag stays false, even if later ones arrive
        // correctly. With no notice at all it stays true, so the count must be checked as well.
        onMain = onMain && avbase::MainQueue::IsCurrent();
        readyAtNotice = controller.isReady();
    }
    std::atomic<int> notices{0};
    bool onMain = true;
    bool readyAtNotice = false;
};

// Writes into the same event list as the controller's flushes, so one list shows which came first.
// It appends without taking eventsMutex and suits tests that deliver from a single thread.
class CustomRecorder : public ZanfoRecordControllerCustomSourceHandler {
  public:
    explicit CustomRecorder(std::vector<std::string>* events) : events_(events) {}
    void onZanfoRecordControllerCustomHandleVideo(ZanfoRecordController&,
                                                  const std::shared_ptr<platform::SampleBuffer>&,
                                                  const platform::Transform3D& matrix) override {
        // A matrix other than identity is logged under a different name, so the comparison of
        // event lists fails without a separate check.
        events_->push_back(matrix == platform::Transform3D::Identity() ? "custom-video"
                                                                       : "custom-video-matrix?");
    }
    void onZanfoRecordControllerCustomHandleAudioBuffer(
        ZanfoRecordController&, const std::shared_ptr<platform::SampleBuffer>&) override {
        events_->push_back("custom-audio");
    }

  private:
    std::vector<std::string>* events_;
};

std::shared_ptr<platform::SampleBuffer> AudioBlock() {
    platform::PcmFormat format;
    format.sampleRate = 44100;
    format.channels = 2;
    format.bitsPerSample = 16;
    // 4096 zero bytes at 4 bytes per frame (two channels of 16 bits) make 1024 frames of silence.
    return platform::SampleBuffer::CreateForPcm(format, std::vector<uint8_t>(4096, 0), {});
}

std::shared_ptr<platform::SampleBuffer> VideoFrame() {
    auto image = platform::PixelBuffer::Create(16, 16, platform::PixelFormat::kBGRA32);
    return platform::SampleBuffer::CreateForImageBuffer(image, {});
}

class RecordControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        avbase::MainQueue::ResetForTesting();
        // In this mode, work sent to the main queue waits until the test calls RunPending. That
        // lets a test check that nothing has been notified yet and then that exactly one notice
        // follows.
        ASSERT_TRUE(avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained));
    }
    void TearDown() override { avbase::MainQueue::ResetForTesting(); }

    std::shared_ptr<ProbeController> Make(ZanfoRecordMediaType mediaType) {
        // Replaces the fixture's source, so after a second call the member refers to the newest
        // controller's source. A test that still needs the older one has to keep its own pointer.
        source = std::make_shared<ScriptedRecordSource>(mediaType);
        auto controller = ProbeController::initWithSource(source);
        // The controller gets whichever counter is current, so a test that wants a fresh count
        // replaces it before calling Make.
        controller->setStateDelegate(counter);
        return controller;
    }

    std::shared_ptr<ScriptedRecordSource> source;
    std::shared_ptr<ReadyCounter> counter = std::make_shared<ReadyCounter>();
    std::shared_ptr<FakeRecorderImpl> recorder = std::make_shared<FakeRecorderImpl>();
};

// 'v' a video frame, 'x' a null frame, 'a' an audio block.
struct ReadinessCase {
    const char* name;
    ZanfoRecordMediaType mediaType;
    const char* deliveries;
    bool acceptVideo;
    bool acceptAudio;
    bool ready;
};

// Video counts towards readiness only if its flush accepts the frame, whereas audio counts even
// when refused. With media type 3 both kinds are needed: "vvv" stays unready, while "aav" becomes
// ready at the third delivery. In "vava" the two later buffers must not add a second notice.
TEST_F(RecordControllerTest, ReadinessFollowsDeliveredMediaAndNotifiesOnceOnTheMainQueue) {
    const ReadinessCase cases[] = {
        {"video accepted", 1, "v", true, true, true},
        {"video refused", 1, "vv", false, true, false},
        {"null frame", 1, "x", true, true, false},
        {"audio refused still ready", 2, "a", true, false, true},
        {"audio and video, video only", 3, "vvv", true, true, false},
        {"audio and video, both", 3, "vava", true, true, true},
        {"audio and video, audio first", 3, "aav", true, true, true},
        {"no media type", 0, "", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        counter = std::make_shared<ReadyCounter>();
        auto controller = Make(c.mediaType);
        controller->acceptVideo = c.acceptVideo;
        controller->acceptAudio = c.acceptAudio;
        for (const char* d = c.deliveries; *d != '\0'; ++d) {
            if (*d == 'v') source->deliverVideo(VideoFrame());
            if (*d == 'x') source->deliverVideo(nullptr);
            if (*d == 'a') source->deliverAudio(AudioBlock());
        }
        EXPECT_EQ(controller->isReady(), c.ready);
        EXPECT_EQ(counter->notices.load(), 0);  // never on the delivery thread
        avbase::MainQueue::RunPending();
        // With media type 0 there is nothing to wait for. The controller is ready from the start,
        // and no delivery exists to set off a notice.
        const bool notified = c.ready && c.mediaType != 0;
        EXPECT_EQ(counter->notices.load(), notified ? 1 : 0);
        EXPECT_TRUE(counter->onMain);
        if (notified) EXPECT_TRUE(counter->readyAtNotice);
    }
}

// The first frame makes the controller ready and queues a notice. Releasing the controller before
// the queue runs must turn that notice into nothing, so the queued work may neither keep the
// controller alive nor use it afterwards.
TEST_F(RecordControllerTest, ReadinessNoticeSkipsAReleasedController) {
    auto controller = Make(1);
    source->deliverVideo(VideoFrame());
    controller.reset();
    EXPECT_FALSE(source->deliverVideo(VideoFrame()));  // the source's delegate is gone
    avbase::MainQueue::RunPending();
    EXPECT_EQ(counter->notices.load(), 0);
}

// Two delivery threads race on the same controller: exactly one notice.
TEST_F(RecordControllerTest, ConcurrentDeliveriesNotifyOnce) {
    // Thread timing differs from run to run, so the race is repeated with a new controller and
    // counter in each round.
    for (int round = 0; round < 20; ++round) {
        counter = std::make_shared<ReadyCounter>();
        auto controller = Make(3);
        auto other = source;
        std::thread video([&] {
            for (int i = 0; i < 50; ++i) other->deliverVideo(VideoFrame());
        });
        std::thread audio([&] {
            for (int i = 0; i < 50; ++i) other->deliverAudio(AudioBlock());
        });
        // Both threads are joined before the queue is drained. A delivery still under way could
        // otherwise queue its notice after the count had been read.
        video.join();
        audio.join();
        avbase::MainQueue::RunPending();
        ASSERT_EQ(counter->notices.load(), 1);
        // Video is 1 and audio is 2, so 3 means that neither thread overwrote the other's bit.
        EXPECT_EQ(controller->readyMediaType(), 3u);
    }
}

TEST_F(RecordControllerTest, CustomHandlerSeesEveryBufferBeforeTheFlush) {
    auto controller = Make(3);
    auto handler = std::make_shared<CustomRecorder>(&controller->events);
    controller->setCustomHandler(handler);
    controller->acceptVideo = false;
    // The flush refuses this frame, yet the handler has already seen it. The handler's turn does
    // not depend on the outcome of the flush.
    EXPECT_FALSE(source->deliverVideo(VideoFrame()));
    EXPECT_TRUE(source->deliverAudio(AudioBlock()));
    EXPECT_EQ(controller->events, (std::vector<std::string>{"custom-video", "flush-video",
                                                            "custom-audio", "flush-audio"}));
    // A handler that answers only audio is skipped for video.
    controller->events.clear();
    struct AudioOnly : CustomRecorder {
        explicit AudioOnly(std::vector<std::string>* e) : CustomRecorder(e) {}
        // The controller asks this before calling a handler. The inherited video callback still
        // exists, so without the check the next video frame would log "custom-video".
        bool respondsTo(Selector s) const override { return s == kCustomHandleAudioBuffer; }
    };
    auto onlyAudio = std::make_shared<AudioOnly>(&controller->events);
    controller->setCustomHandler(onlyAudio);
    EXPECT_FALSE(controller->hasCustomVideoHandler());
    EXPECT_TRUE(controller->hasCustomAudioHandler());
    source->deliverVideo(VideoFrame());
    EXPECT_EQ(controller->events, (std::vector<std::string>{"flush-video"}));
}

// Two counters separate the two steps: the source is prepared once for each new recorder, while
// the native model is added to a recorder only once.
TEST_F(RecordControllerTest, PrepareRegistersOncePerRecorder) {
    testkit::UmbLogCapture log;
    auto controller = Make(2);
    ASSERT_TRUE(controller->prepare(recorder));
    EXPECT_TRUE(controller->hasPrepared());
    EXPECT_NE(controller->sourceId(), 0u);
    // Preparing again with the same recorder succeeds without doing any work, so both counts stay
    // at 1.
    EXPECT_TRUE(controller->prepare(recorder));
    EXPECT_EQ(source->prepareCount.load(), 1);
    EXPECT_EQ(recorder->addSourceCount(), 1);

    // Another recorder prepares the source again; the model is already registered.
    auto second = std::make_shared<FakeRecorderImpl>();
    ASSERT_TRUE(controller->prepare(second));
    EXPECT_EQ(source->prepareCount.load(), 2);
    EXPECT_EQ(second->addSourceCount(), 0);
    EXPECT_EQ(controller->recorderImpl(), second);

    // destory forgets the recorder; updates then go nowhere.
    controller->destory();
    EXPECT_FALSE(controller->hasPrepared());
    EXPECT_EQ(controller->recorderImpl(), nullptr);

    // Failures: the source, then the recorder refusing the model.
    auto refused = Make(2);
    source->prepareAnswer = false;
    EXPECT_FALSE(refused->prepare(recorder));
    EXPECT_TRUE(log.Contains("Record source prepare failed"));
    source->prepareAnswer = true;
    // The source now succeeds and the recorder refuses the model, which takes prepare to its
    // second point of failure.
    recorder->setAddSourceCode(-3);
    EXPECT_FALSE(refused->prepare(recorder));
    EXPECT_TRUE(log.Contains("Record controller prepare failed"));
    EXPECT_FALSE(refused->hasPrepared());
    // After the refusal the controller still refers to the recorder but is not prepared. A set
    // recorder therefore does not prove a successful prepare; hasPrepared() does.
    EXPECT_EQ(refused->recorderImpl(), recorder);
    recorder->setAddSourceCode(0);
    EXPECT_TRUE(refused->prepare(recorder));  // a later prepare repeats the steps
}

TEST_F(RecordControllerTest, OneEngineUpdatePerStartAndPerEditBracket) {
    auto controller = Make(2);
    // Unprepared: the source starts, nothing reaches a recorder.
    controller->start();
    // Starting before prepare still starts the source, marks the model as running and syncs the
    // state once. It is kept in the controller until a recorder is there.
    EXPECT_EQ(source->startCount.load(), 1);
    EXPECT_TRUE(controller->nativeModel()->isRunning());
    EXPECT_EQ(controller->syncCount, 1);
    ASSERT_TRUE(controller->prepare(recorder));
    // Preparing does not send the earlier start by itself. The pending state goes out with the
    // explicit update that follows.
    EXPECT_EQ(recorder->updateSourceCount(), 0);
    controller->updateSource();  // the pending state goes out now
    EXPECT_EQ(recorder->updateSourceCount(), 1);

    // The steps run one after another on the same prepared controller, so each inherits the state
    // left by the one before. Lambdas without captures convert to the plain function pointers used
    // here.
    struct Step {
        const char* name;
        void (*run)(ZanfoRecordControllerImpl&);
        int updates;
    };
    const Step steps[] = {
        {"start", [](ZanfoRecordControllerImpl& c) { c.start(); }, 1},
        {"stop", [](ZanfoRecordControllerImpl& c) { c.stop(); }, 1},
        {"three setters in a bracket",
         [](ZanfoRecordControllerImpl& c) {
             c.beginEdit();
             c.updateSource();
             c.updateSource();
             c.updateSource();
             c.endEdit();
         },
         1},
        {"nested brackets",
         [](ZanfoRecordControllerImpl& c) {
             // The inner endEdit must send nothing. The updates from both levels are gathered and
             // go out once when the outer bracket closes.
             c.beginEdit();
             c.beginEdit();
             c.updateSource();
             c.endEdit();
             c.updateSource();
             c.endEdit();
         },
         1},
        {"empty bracket",
         [](ZanfoRecordControllerImpl& c) {
             c.beginEdit();
             c.endEdit();
         },
         0},
        {"unpaired endEdit",
         [](ZanfoRecordControllerImpl& c) {
             // Extra endEdit calls must not push the nesting depth below zero. If they did,
             // brackets would no longer balance; here the next update still goes out at once.
             c.endEdit();
             c.endEdit();
             c.updateSource();
         },
         1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The recorder's count keeps growing across steps, so each step is judged by the
        // difference it makes.
        const int before = recorder->updateSourceCount();
        step.run(*controller);
        EXPECT_EQ(recorder->updateSourceCount() - before, step.updates);
    }
    EXPECT_EQ(recorder->addSourceCount(), 1);
}

// Control calls in any order and state: no crash, and the flags end where the last call left them.
TEST_F(RecordControllerTest, ControlCallsInEveryOrder) {
    // Each string is a sequence of calls on a fresh controller. In "psd" destory clears both
    // flags, as it also stops a running controller. In "pdps" the controller is prepared again
    // after destory and then started, so both flags end up true.
    struct Case {
        const char* calls;  // p prepare, s start, t stop, d destory, k seek, e endEdit
        bool prepared;
        bool running;
    };
    const Case cases[] = {
        {"t", false, false},  {"d", false, false},  {"k", false, false},   {"e", false, false},
        {"ss", false, true},  {"ps", true, true},   {"psd", false, false}, {"pdd", false, false},
        {"pdps", true, true}, {"spt", true, false}, {"ppt", true, false},  {"dp", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calls);
        auto controller = Make(3);
        for (const char* op = c.calls; *op != '\0'; ++op) {
            switch (*op) {
                case 'p':
                    controller->prepare(recorder);
                    break;
                case 's':
                    controller->start();
                    break;
                case 't':
                    controller->stop();
                    break;
                case 'd':
                    controller->destory();
                    break;
                case 'k':
                    controller->seek(1.5);
                    break;
                case 'e':
                    controller->endEdit();
                    break;
            }
        }
        EXPECT_EQ(controller->hasPrepared(), c.prepared);
        EXPECT_EQ(controller->isRunning(), c.running);
        // The model's own state is written by start and stop (destory stops).
        if (std::strpbrk(c.calls, "std") != nullptr) {
            // The sequences "k" and "e" are left out, since neither seeking nor closing a bracket
            // writes the running state to the model.
            EXPECT_EQ(controller->nativeModel()->isRunning(), c.running);
        }
    }
    // A null recorder prepares nothing and sends nothing.
    auto lonely = Make(1);
    EXPECT_FALSE(lonely->prepare(nullptr));
}

// ProbeController attaches a native model but no native controller. Both setters must then do
// nothing, and the getters answer false instead of remembering the requested value.
TEST_F(RecordControllerTest, NeedRenderWithoutNativeControllerIsInert) {
    auto controller = Make(1);
    controller->setNeedRender(true);
    controller->setNeedOutput(true);
    EXPECT_FALSE(controller->needRender());
    EXPECT_FALSE(controller->needOutput());
}

// Controller selection: the named class wins; otherwise by media type; others refused.
TEST(RecordControllerHelper, ChoosesTheControllerClass) {
    struct Case {
        ZanfoRecordMediaType mediaType;
        bool named;
        const char* expected;  // null: refused
    };
    const Case cases[] = {
        {2, false, ZanfoAudioRecordControllerImpl::kClassName},
        {1, false, ZanfoVideoRecordControllerImpl::kClassName},
        {3, false, nullptr},
        {0, false, nullptr},
        {3, true, ProbeController::kClassName},
        {2, true, ProbeController::kClassName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mediaType << (c.named ? " named" : ""));
        // Declared before the scoped handler, which refers to it. Locals are destroyed in reverse
        // order, so the handler is removed while the vector still exists.
        std::vector<std::string> reports;
        ScopedRecordAssertHandler scope(
            [&](const ZanfoRecordAssertion& a) { reports.push_back(a.description); });
        auto source = std::make_shared<ScriptedRecordSource>(c.mediaType);
        // A class named by the source takes precedence over the media type, so even type 3,
        // refused without a name, gets a controller.
        if (c.named) source->named = ZanfoRecordControllerClassOf<ProbeController>();
        const ZanfoRecordControllerClass cls =
            ZanfoRecordControllerHelper::ControllerClassForSource(*source);
        if (c.expected == nullptr) {
            EXPECT_FALSE(cls);
            EXPECT_EQ(ZanfoRecordControllerHelper::CreateControllerWithSource(source), nullptr);
            // The list covers both the selection and the creation above. One entry means that the
            // two calls together report the refusal once, not twice.
            EXPECT_EQ(reports, std::vector<std::string>{"Unknown record source!"});
            continue;
        }
        ASSERT_TRUE(cls);
        EXPECT_STREQ(cls.name, c.expected);
        // A controller is built for the named class alone. For the built-in ones the test stops at
        // the chosen class name.
        if (c.named) {
            auto controller = ZanfoRecordControllerHelper::CreateControllerWithSource(source);
            ASSERT_NE(controller, nullptr);
            EXPECT_STREQ(controller->className(), c.expected);
            EXPECT_EQ(controller->source(), source);
        }
        EXPECT_TRUE(reports.empty());
    }
    EXPECT_EQ(ZanfoRecordControllerHelper::CreateControllerWithSource(nullptr), nullptr);
}

// Logs each suggestion as a letter and answers with a fixed value, which tells the controller
// whether the suggestion was taken.
class ScriptedFPSDelegate : public ZanfoRecordDynamicFPSControllerDelegate {
  public:
    bool onZanfoRecordDynamicFPSControllerSuggestUpFPS(ZanfoRecordDynamicFPSController&) override {
        log += 'U';
        return take;
    }
    bool onZanfoRecordDynamicFPSControllerSuggestDownFPS(
        ZanfoRecordDynamicFPSController&) override {
        log += 'D';
        return take;
    }
    std::string log;
    bool take = true;
};

// Each 's' / 'f' is one accepted / refused frame; the delegate's calls are logged as U / D
// after the event that caused them.
TEST(RecordDynamicFPS, SuggestsAtTheBenchmarkThresholds) {
    // With a benchmark of 3 the thresholds are 4 (3 + 1) and 7 (2 * 3 + 1). At first a raise needs
    // 7 successes and a lowering 4 failures. After an accepted raise these swap: another raise
    // comes at the 4th success, a lowering at the 7th failure. In "sssfffssss" the three failures
    // stay below 4 and leave the successes counted, so 3 + 4 reaches 7.
    struct Case {
        const char* name;
        const char* events;
        bool take;
        const char* expected;
        bool lastUp;
    };
    const Case cases[] = {
        {"six successes", "ssssss", true, "", false},
        {"raise at the 7th", "sssssss", true, "U", true},
        {"then lower at the 7th failure",
         "sssssss"
         "ffffff"
         "f",
         true, "UD", false},
        {"after a raise, raise at the 4th",
         "sssssss"
         "ssss",
         true, "UU", true},
        {"lower at the 4th failure", "ffff", true, "D", false},
        {"failures do not reset successes", "sssfffssss", true, "U", true},
        {"refused suggestion still resets",
         "sssssss"
         "ssssss",
         false, "U", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZanfoRecordDynamicFPSController fps;
        fps.setBenchmark(3);
        auto delegate = std::make_shared<ScriptedFPSDelegate>();
        // A refused raise resets the count but does not set isLastUp. The threshold therefore
        // stays at 7, and the six further successes bring no second suggestion; after an accepted
        // raise the fourth would have.
        delegate->take = c.take;
        fps.setDelegate(delegate);
        std::string marks;
        for (const char* e = c.events; *e != '\0'; ++e) {
            const size_t before = delegate->log.size();
            if (*e == 's') fps.success();
            if (*e == 'f') fps.fail();
            // Takes over whatever the delegate logged during this one event, which is nothing for
            // events below a threshold.
            marks += delegate->log.substr(before);
        }
        EXPECT_EQ(marks, c.expected);
        EXPECT_EQ(fps.isLastUp(), c.lastUp);
    }
    // No delegate: the counts still reset at the threshold.
    ZanfoRecordDynamicFPSController alone;
    alone.setBenchmark(3);
    // The seventh success crosses the threshold, so the count falls back to 0 instead of reaching
    // 7. With nobody to accept the raise, isLastUp stays false.
    for (int i = 0; i < 7; ++i) alone.success();
    EXPECT_EQ(alone.successCount(), 0);
    EXPECT_FALSE(alone.isLastUp());
}

}  // namespace record_controller_test
}  // namespace zanfo
