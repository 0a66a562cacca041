// The video record controller over a real native recorder video source and a fake recorder: the
// frame waiting for preparation, setters that update only on change, face copies following
// scripted faces (synchronous and queued detection), photos (one request for two blocks, the 1 s
// completion tied to its own request, the raw image alone on time-out), calls without a recorder,
// and photo state used from three threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/edit/objects/ZanfoGifSticker.h"
#include "api/edit/objects/ZanfoGifStickerController.h"
#include "api/record/TesqoNativeRecorderVideoSource.h"
#include "api/record/TesqoNativeRecorderVideoSourceController.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecorderMirdleHelper.h"
#include "api/record/ZanfoVideoRecordControllerImpl.h"
#include "api/record/ZanfoVideoRecordLayoutParam.h"
#include "api/record/tests/support/FakeRecorderImpl.h"
#include "engine/core/task/MainQueue.h"
#include "face_ar/FaceDetector.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "platform/view/View.h"
#include "sdk/public/TesqoEventReporterUGC.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace record_video_controller_test {

using record_test::FakeRecorderImpl;
using Clock = std::chrono::steady_clock;

// One reported event, with its parameters turned into text so that tests can compare them as
// strings.
struct SentEvent {
    std::string api;
    std::map<std::string, std::string> params;
};

// Stands in for the event reporter and keeps what is sent. A mutex guards the list, because events
// can be sent on the main queue while the test thread reads.
class EventLog final : public TesqoEventReporterUGC {
  public:
    int64_t getEventReportId() override { return 1; }
    void destroy() override {}
    // The event is built before the lock is taken, so the lock covers just the append. An event
    // without an "_interface" parameter would get an empty api name, since operator[] inserts the
    // missing key.
    int32_t sendEvent(int32_t, const ZanfoParamDict& params) override {
        SentEvent event;
        for (const auto& [key, value] : params) event.params[key] = value.text();
        event.api = event.params["_interface"];
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
        return 0;
    }
    int32_t sendOnceEvent() override { return 0; }
    void setSDKVersion(const std::string&) override {}
    void setModuleName(const std::string&) override {}
    void setSessionId(const std::string&) override {}
    void updateUserId(const std::string&) override {}
    void setBuildIdCommitIdString(const std::string&) override {}

    // Returns copies in sending order, so at(1) is the second event of that name and the result
    // stays valid while more events arrive.
    std::vector<SentEvent> named(const std::string& api) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<SentEvent> found;
        for (const auto& event : events_) {
            if (event.api == api) found.push_back(event);
        }
        return found;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }

  private:
    std::mutex mutex_;
    std::vector<SentEvent> events_;
};

// Answers the faces of the script, whatever the frame.
class ScriptedDetector : public FaceDetector {
  public:
    using Script = std::shared_ptr<std::pair<std::mutex, std::vector<DetectedFace>>>;
    // The faces travel together with their mutex in one shared object, so the test and the
    // detector lock the same mutex.
    explicit ScriptedDetector(Script script) : script_(std::move(script)) {}
    void setDetectFaceCount(int32_t) override {}
    void setCameraMirror(bool) override {}
    std::vector<DetectedFace> detect(const FaceLumaPlane&, std::optional<int32_t>) override {
        // Detection may run on the face queue while the test replaces the faces. The returned copy
        // is made before the lock is released.
        std::lock_guard<std::mutex> lock(script_->first);
        return script_->second;
    }

  private:
    Script script_;
};

// A video source without a camera: frames come from the test through deliver, on whichever thread
// calls it.
class FrameSource : public ZanfoRecordDataSource {
  public:
    bool prepare() override { return true; }
    void start() override { running_ = true; }
    void stop() override { running_ = false; }
    ZanfoRecordSourceType sourceType() const override { return ZanfoRecordSourceTypeBuffer; }
    ZanfoRecordMediaType mediaType() const override { return ZanfoRecordMediaTypeVideo; }
    bool isRunning() const override { return running_; }

    // Passes on the delegate's answer. It is false as well when there is no delegate, which is how
    // a released controller shows up.
    bool deliver(const std::shared_ptr<platform::SampleBuffer>& frame) {
        auto delegate = dataSourceDelegate();
        return delegate && delegate->onZanfoRecordSourceDidOutputVideoBuffer(
                               *this, frame, platform::Transform3D::Identity());
    }

  private:
    std::atomic<bool> running_{false};
};

// Fills in what the base class leaves to its subclasses: an event source type and a content view.
// The rest is the real controller code.
class TestVideoController : public ZanfoVideoRecordControllerImpl {
  public:
    using ZanfoVideoRecordControllerImpl::ZanfoVideoRecordControllerImpl;
    static std::shared_ptr<TestVideoController> Make(
        const std::shared_ptr<ZanfoRecordSource>& src) {
        auto controller = makeWithSource<TestVideoController>(src);
        // The native source has the 64 by 64 size of the pictures made by Frame.
        controller->setNativeModel(TesqoNativeRecorderVideoSource::initWithVideoSize({64, 64}));
        return controller;
    }
    // This text comes back as src_type in the stop event.
    std::string mirdleEventSrcType() const override { return "test"; }
    std::shared_ptr<platform::View> setupContentView() override {
        return platform::View::Create(platform::Rect{});
    }
};

// Makes a 64 by 64 picture with every byte set to the shade. The fill uses the buffer's real row
// length, which can be more than 64 * 4 = 256 bytes when rows are padded.
std::shared_ptr<platform::SampleBuffer> Frame(uint8_t shade) {
    auto pixels = platform::PixelBuffer::Create(64, 64, platform::PixelFormat::kBGRA32);
    // The base address is read and written between Lock and Unlock, as pixel buffers require.
    pixels->Lock(platform::kLockReadWrite);
    std::memset(pixels->BaseAddressOfPlane(0), shade, pixels->BytesPerRowOfPlane(0) * 64);
    pixels->Unlock(platform::kLockReadWrite);
    return platform::SampleBuffer::CreateForImageBuffer(pixels, {});
}

// A 4 by 4 picture needs 4 * 4 * 4 = 64 bytes; all are 255, an opaque white.
platform::RgbaImageRef Picture() {
    return platform::RgbaImage::Create(4, 4, std::vector<uint8_t>(64, 255),
                                       platform::ImageAlphaInfo::kPremultipliedLast);
}

// Runs `task` on the main queue and waits for it (and for everything posted before it).
void OnMain(std::function<void()> task) {
    // The promise and the task are captured by reference, which holds because this function does
    // not return before the task has run. Calling it from the main queue itself would block for
    // good, as the queue could not reach the task.
    std::promise<void> done;
    avbase::MainQueue::Async(AVBASE_FROM_HERE, [&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

class VideoControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The factory goes in before the helper is made, so the helper reports into events_. It
        // captures this, so TearDown removes it before the fixture is gone.
        ZanfoRecorderMirdleHelper::setReporterFactoryForTesting(
            [this](const TesqoEventReporterConfigUGC&) -> std::shared_ptr<TesqoEventReporterUGC> {
                return events_;
            });
        helper_ = ZanfoRecorderMirdleHelper::initWithModule("record");
        // This lambda holds its own reference to the script instead of the fixture, so a detector
        // can still read it whatever the order of destruction.
        previousFactory_ = SetFaceDetectorFactory(
            [script = script_](uint32_t, uint32_t) -> std::unique_ptr<FaceDetector> {
                return std::make_unique<ScriptedDetector>(script);
            });
        controller_ = TestVideoController::Make(source_);
        ASSERT_NE(controller_, nullptr);
        controller_->setMirdleHelper(helper_);
        // The layout covers half the display in each direction. The two sizes differ on purpose: a
        // test can tell which of them a sticker was placed by.
        layout_->setDisplaySize({720, 1280});
        layout_->setSize({360, 640});
        controller_->setLayoutParam(layout_);
    }
    void TearDown() override {
        // Work still waiting on the main queue is run first, while the factories and the fixture's
        // objects are still there.
        OnMain([] {});
        SetFaceDetectorFactory(previousFactory_);
        ZanfoRecorderMirdleHelper::setReporterFactoryForTesting(nullptr);
    }

    void Prepare() {
        // An ASSERT inside the lambda leaves only the lambda, so a failed prepare marks the test
        // as failed but does not end it here.
        OnMain([this] { ASSERT_TRUE(controller_->prepare(recorder_)); });
        OnMain([] {});  // what prepare posted
    }
    // Replaces the whole list under the lock. All faces get the same three points, so tests tell
    // them apart by id alone.
    void Faces(std::vector<int64_t> ids) {
        std::lock_guard<std::mutex> lock(script_->first);
        script_->second.clear();
        for (int64_t id : ids) {
            script_->second.push_back({id, {0.4, 0.4}, {0.6, 0.4}, {0.5, 0.7}});
        }
    }
    std::string Template(bool face) {
        const std::string folder = dir_.File(face ? "face" : "plain");
        testkit::RunCommand("mkdir -p " + testkit::ShellQuote(folder));
        EXPECT_TRUE(testkit::WriteFileText(
            folder + "/config.json",
            std::string(R"({"n":"hat","x":320,"y":160,"w":160,"h":80,"du":2.5,"type":)") +
                (face ? "1" : "0") +
                R"(,"fx":0.5,"fy":0.5,"fw":0.5,"a":0,)"
                R"("frameArry":[{"time":0,"pic":1}],"timeArry":[{"beginTime":0,"endTime":1}]})"));
        return folder;
    }
    std::shared_ptr<TesqoNativeStickerManager> Stickers() const {
        return controller_->nativeRecorderVideoController()->stickerManager();
    }

    testkit::TempDir dir_;
    std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
    std::shared_ptr<ZanfoRecorderMirdleHelper> helper_;
    // A mutex can't be moved, so the pair is built in place and shared by pointer.
    ScriptedDetector::Script script_ =
        std::make_shared<std::pair<std::mutex, std::vector<DetectedFace>>>();
    FaceDetectorFactory previousFactory_;
    std::shared_ptr<FrameSource> source_ = std::make_shared<FrameSource>();
    // One fake recorder serves the whole test. Its counters keep growing, so the checks take a
    // reading before a step and compare after it.
    std::shared_ptr<FakeRecorderImpl> recorder_ = std::make_shared<FakeRecorderImpl>();
    std::shared_ptr<ZanfoVideoRecordLayoutParam> layout_ =
        std::make_shared<ZanfoVideoRecordLayoutParam>();
    std::shared_ptr<TestVideoController> controller_;
};

TEST_F(VideoControllerTest, NewestFrameBeforePrepareReachesRecorderOnceAfterIt) {
    auto older = Frame(10);
    auto newer = Frame(20);
    // False means that the recorder did not get the frame. It may still be kept: the second one
    // replaces the first as the frame that waits.
    EXPECT_FALSE(source_->deliver(older));
    EXPECT_FALSE(source_->deliver(newer));
    EXPECT_FALSE(source_->deliver(nullptr));  // no picture: refused, still waiting
    platform::PcmFormat pcm{48000, 2, 16, false, false};
    // A buffer with sound instead of a picture is refused too, and must not push out the waiting
    // frame.
    EXPECT_FALSE(
        source_->deliver(platform::SampleBuffer::CreateForPcm(pcm, std::vector<uint8_t>(64), {})));
    EXPECT_EQ(recorder_->videoCount(), 0u);

    Prepare();
    auto calls = recorder_->videoCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The pointers are compared, so this proves that the newer frame itself arrived, and the
    // single call shows that the older one was dropped.
    EXPECT_EQ(calls[0].buffer, newer);
    EXPECT_EQ(calls[0].sourceId, controller_->sourceId());
    EXPECT_NE(controller_->sourceId(), 0u);

    EXPECT_TRUE(source_->deliver(Frame(30)));  // registered: straight through
    OnMain([] {});
    EXPECT_EQ(recorder_->videoCount(), 2u);
    EXPECT_TRUE(controller_->isReady());

    // The last frame is sent again only when it is cached.
    OnMain([&] { controller_->setNeedDisplay(); });
    OnMain([] {});
    EXPECT_EQ(recorder_->videoCount(), 2u);
    controller_->setNeedCacheLastFrame(true);
    auto last = Frame(40);
    EXPECT_TRUE(source_->deliver(last));
    OnMain([&] { controller_->setNeedDisplay(); });
    OnMain([] {});
    calls = recorder_->videoCalls();
    // The four calls are the waiting frame, shade 30, shade 40, and shade 40 once more for the
    // redraw. Index 3 is that repeat.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].buffer, last);
}

// Answers rotateToOrientation with ten times the orientation and records gravity updates.
class TurningSource : public FrameSource, public ZanfoVideoSourceOrientation {
  public:
    // The flags tell the base class which optional calls this source answers; both are named here.
    TurningSource() : ZanfoVideoSourceOrientation(kRotateToOrientation | kUpdateGravityRotate) {}
    int32_t rotateToOrientation(int64_t orientation) override {
        // The factor of ten shows that the source's own answer is passed back: step 1 becomes
        // orientation 4 and must return 40, not 4.
        return static_cast<int32_t>(orientation * 10);
    }
    void updateGravityRotate(int64_t orientation) override { updates.push_back(orientation); }
    std::vector<int64_t> updates;
};

// Works without the fixture: turning needs neither a recorder nor a prepared controller.
TEST(VideoControllerRotation, StepsBecomeSourceOrientations) {
    auto source = std::make_shared<TurningSource>();
    auto controller = TestVideoController::Make(source);
    // Pairs of a step and the expected orientation. The numbers don't follow each other (1 gives
    // 4, 2 gives 2), and a step outside 0 to 3, here 7, gives 0.
    const std::vector<std::pair<int32_t, int64_t>> table = {{0, 1}, {1, 4}, {2, 2}, {3, 3}, {7, 0}};
    for (const auto& [stepOf, orientation] : table) {
        const int32_t step = stepOf;
        SCOPED_TRACE(step);
        EXPECT_EQ(ZanfoVideoRecordControllerImpl::OrientationOfStep(step), orientation);
        EXPECT_EQ(controller->sourceRotateToGravity(step), orientation * 10);
        OnMain([&] { controller->setMotionRotate(step); });
        // OnMain has waited for the call, so the list can be read here without a lock.
        EXPECT_EQ(source->updates.back(), orientation);
    }
    auto plain = TestVideoController::Make(std::make_shared<FrameSource>());
    EXPECT_EQ(plain->sourceRotateToGravity(1), -1);  // the source answers no rotation
}

// Each row is set twice. The first call must reach the native controller with one recorder update,
// plus one event where a name is given; the second must add neither.
TEST_F(VideoControllerTest, SettersSendEventAndUpdateOnlyOnChange) {
    Prepare();
    struct Case {
        const char* event;              // "" for none
        std::function<void(bool)> set;  // true: a new value, false: the value it has
        std::function<bool()> native;   // the native controller took the new value
    };
    auto video = controller_->nativeRecorderVideoController();
    // Each row writes one fixed value, so the first call changes it and the second repeats it. A
    // new row needs a value that differs from the controller's starting one, or the first check
    // for an update fails.
    const std::vector<Case> cases = {
        {"setVideoMirror", [&](bool) { controller_->setIsVideoMirror(true); },
         [&] { return video->isMirror(); }},
        {"setIsPreviewMirror", [&](bool) { controller_->setIsPreviewMirror(true); },
         [&] { return video->isPreviewMirror(); }},
        {"", [&](bool) { controller_->setIsHorizeontalMirror(true); },
         [&] { return video->isHorizeontalMirror(); }},
        {"setPreviewRenderMode", [&](bool) { controller_->setPreviewRenderMode(2); },
         [&] { return video->previewRenderMode() == 2; }},
        {"",
         [&](bool) {
             controller_->setPreviewResolution({320, 240});
         },
         [&] {
             return video->previewResolution() == ZanfoSize{320, 240};
         }},
        {"setBeautifyStatus", [&](bool) { controller_->setBeautifyStatus(false); },
         [&] { return !video->beautifyStatus(); }},
        {"setBeautifyValue", [&](bool) { controller_->setBeautifyValue(150); },
         [&] { return video->beautifyValue() == 150; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        const int updates = recorder_->updateSourceCount();
        const size_t sent = events_->named(c.event).size();
        OnMain([&] { c.set(true); });
        EXPECT_TRUE(c.native());
        EXPECT_EQ(recorder_->updateSourceCount(), updates + 1);
        // Looks at the first character of the name, so rows with an empty name skip the event
        // check.
        if (*c.event) EXPECT_EQ(events_->named(c.event).size(), sent + 1);
        OnMain([&] { c.set(false); });  // the same value again: nothing
        EXPECT_EQ(recorder_->updateSourceCount(), updates + 1);
        if (*c.event) EXPECT_EQ(events_->named(c.event).size(), sent + 1);
    }

    // A layout size change moves the native layout and the stickers in one update.
    OnMain([&] { controller_->addImageSticker(dir_.File("missing.png")); });
    const int updates = recorder_->updateSourceCount();
    OnMain([&] { layout_->setSize({200, 100}); });
    EXPECT_EQ(recorder_->updateSourceCount(), updates + 1);
    EXPECT_EQ(video->layout()->size(), (ZanfoSize{200, 100}));

    std::vector<std::string> asserted;
    ScopedRecordAssertHandler handler(
        [&](const ZanfoRecordAssertion& a) { asserted.push_back(a.description); });
    // A null layout is reported through the assert handler, and the controller keeps the layout it
    // had.
    controller_->setLayoutParam(nullptr);
    EXPECT_EQ(asserted.size(), 1u);
    EXPECT_EQ(controller_->layoutParam(), layout_);
}

TEST_F(VideoControllerTest, FaceCopiesFollowTrackedFaces) {
    for (bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "on the delivery thread" : "on the face queue");
        // Each pass needs a fresh controller on the same source, and gives it the helper and the
        // layout again because SetUp gave them to the earlier one.
        controller_ = TestVideoController::Make(source_);
        controller_->setMirdleHelper(helper_);
        controller_->setLayoutParam(layout_);
        controller_->setIsMainDisplay(true);
        controller_->setFaceDectectSync(sync);
        // The stored count is held between 1 and 3: 0 becomes 1, 5 becomes 3, and 2 stays.
        for (auto [asked, stored] : {std::pair{0, 1}, {5, 3}, {2, 2}}) {
            controller_->setFaceDetectCount(asked);
            EXPECT_EQ(controller_->faceDetectCount(), stored);
        }
        // Starts at -1, which no number of faces can equal. It is atomic because the callback may
        // run on another thread than the test.
        std::atomic<int> counted{-1};
        controller_->setFaceNumbersCallback([&](int32_t n) { counted = n; });
        Prepare();
        int32_t code = 0;
        OnMain([&] { code = controller_->applyFaceSticker(Template(true)); });
        ASSERT_EQ(code, 0);

        // Synchronous detection returns after faceTrack ran on the main queue; queued detection
        // is awaited until the copies match the faces (bounded).
        auto track = [&](std::vector<int64_t> ids) {
            Faces(ids);
            // Cleared before the frame is delivered, so the answer to an earlier frame is not
            // taken for this one.
            counted = -1;
            source_->deliver(Frame(1));
            std::map<int64_t, int32_t> copies;
            // At most 1000 rounds with a sleep of 2 ms each, so missing copies fail the test after
            // a few seconds instead of hanging it.
            for (int i = 0; i < 1000; ++i) {
                OnMain([&] { copies = controller_->faceStickerIds(); });
                // Both must match: the number alone could be reported before the copies have been
                // added or removed.
                if (counted == static_cast<int>(ids.size()) && copies.size() == ids.size()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_EQ(counted, static_cast<int>(ids.size()));
            return copies;
        };
        const auto both = track({3, 7});
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(Stickers()->gifStickers().size(), 2u);
        // Face 3 is gone, so its copy leaves the sticker list, which drops from 2 to 1.
        const auto seven = track({7});
        ASSERT_EQ(seven.size(), 1u);
        EXPECT_EQ(seven.at(7), both.at(7));  // the same copy keeps following face 7
        EXPECT_EQ(Stickers()->gifStickers().size(), 1u);
        // The faces come back in the other order, so matching by position instead of by id would
        // mix up the copies.
        const auto back = track({7, 3});
        ASSERT_EQ(back.size(), 2u);
        EXPECT_NE(back.at(3), both.at(3));  // a returning face gets a new copy
        // The frames held 2, 1 and 2 faces; the largest number in one frame is kept, not their
        // sum.
        EXPECT_EQ(controller_->maxRealFaceCount(), 2u);

        // A template that is not a face sticker: refused, and the old copies go.
        OnMain([&] { code = controller_->applyFaceSticker(Template(false)); });
        EXPECT_EQ(code, ZanfoVideoRecordControllerImpl::kNoFaceStickerCode);
        EXPECT_TRUE(Stickers()->gifStickers().empty());
        EXPECT_EQ(controller_->currentFaceSticker(), nullptr);
    }
}

TEST_F(VideoControllerTest, StickersPlacedInTheMiddleAndRemoved) {
    Prepare();
    std::shared_ptr<ZanfoGifStickerController> gif;
    // A running expectation: ++updates marks the steps that must reach the recorder, plain updates
    // the steps that must not.
    int updates = recorder_->updateSourceCount();
    OnMain([&] { gif = controller_->addGifStickerWithConfig(Template(false)); });
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(recorder_->updateSourceCount(), ++updates);
    auto sticker = gif->gif();
    EXPECT_EQ(sticker->displaySize(), (ZanfoSize{360, 640}));  // the layout's size
    // The middle of the layout, 360 / 2 = 180 and 640 / 2 = 320, not of the 720 by 1280 display.
    EXPECT_EQ(sticker->center(), (ZanfoPoint{180, 320}));
    ASSERT_EQ(Stickers()->gifStickers().size(), 1u);
    const auto added = events_->named("addGifSticker");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].params.at("rcode"), "0");
    EXPECT_EQ(added[0].params.at("sticker_id"), std::to_string(sticker->stickerId()));

    // The renderer takes updates only; adds and removals from a sticker controller are refused.
    EXPECT_EQ(controller_->addSticker(sticker), -1);
    EXPECT_EQ(controller_->removeSticker(sticker), -1);
    EXPECT_EQ(Stickers()->gifStickers().size(), 1u);
    // An update through the sticker renderer changes nothing in the lists but still costs one
    // recorder update.
    EXPECT_EQ(controller_->updateSticker(sticker), 0);
    EXPECT_EQ(recorder_->updateSourceCount(), ++updates);

    std::shared_ptr<ZanfoGifStickerController> none;
    // This folder is not created, so loading fails. The caller gets null, the event carries -1,
    // and the recorder is left alone.
    OnMain([&] { none = controller_->addGifStickerWithConfig(dir_.File("no-template")); });
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(events_->named("addGifSticker").at(1).params.at("rcode"), "-1");
    EXPECT_EQ(recorder_->updateSourceCount(), updates);

    OnMain([&] { controller_->deleteSticker(sticker->stickerId() + 1000); });  // unknown id
    EXPECT_EQ(recorder_->updateSourceCount(), updates);
    OnMain([&] { controller_->deleteSticker(sticker->stickerId()); });
    EXPECT_EQ(recorder_->updateSourceCount(), ++updates);
    EXPECT_TRUE(Stickers()->gifStickers().empty());
    // Deleting the sticker also cuts the tie from its controller, so one still held by the caller
    // no longer reaches the video controller.
    EXPECT_EQ(gif->service(), nullptr);  // disconnected
}

// A controller let go while its frame waits on the face queue and its photo timer runs.
TEST_F(VideoControllerTest, ReleasedMidDelivery) {
    Prepare();
    controller_->setIsMainDisplay(true);
    controller_->setFaceDectectSync(false);
    // The photo gets no rendered picture in this test, so its timer is still running when the
    // controller goes.
    OnMain([&] {
        controller_->applyFaceSticker(Template(true));
        controller_->takePhoto([](auto&, auto&) {});
    });
    Faces({4});
    // Five frames go out with no wait in between, so face work can still be queued at the moment
    // of release.
    for (int i = 0; i < 5; ++i) source_->deliver(Frame(static_cast<uint8_t>(i)));
    std::weak_ptr<TestVideoController> weak = controller_;
    // The last reference of the test is dropped on the main queue. A running task may hold the
    // controller a little longer, so expiry is checked after the wait.
    OnMain([&] { controller_.reset(); });
    // 1100 ms is past the 1 s photo timer, and the empty task after it lets anything the timer
    // posted run first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the photo time-out
    OnMain([] {});
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(source_->deliver(Frame(9)));  // nobody listens any more
}

TEST_F(VideoControllerTest, PreviewCarriesContentViewAndBorder) {
    Prepare();
    auto border = std::make_shared<ZanfoVideoRecordBorderInfo>();
    border->setWidth(3);
    border->setCornerRadius(5);
    border->setColor(platform::PlatformColor::RGBA(1, 0, 0, 1));
    int updates = recorder_->updateSourceCount();
    OnMain([&] { controller_->setBorderInfo(border); });
    EXPECT_EQ(recorder_->updateSourceCount(), ++updates);
    EXPECT_EQ(controller_->nativeRecorderVideoController()->borderInfo()->width(), 3);
    auto same = std::make_shared<ZanfoVideoRecordBorderInfo>();
    // A separate object with equal values. The controller compares contents, so it keeps the first
    // object and sends no update.
    same->cloneFrom(*border);
    OnMain([&] { controller_->setBorderInfo(same); });  // equal: nothing
    EXPECT_EQ(controller_->borderInfo(), border);
    EXPECT_EQ(recorder_->updateSourceCount(), updates);

    auto first = platform::View::Create({{0, 0}, {200, 100}});
    auto second = platform::View::Create({{0, 0}, {80, 60}});
    OnMain([&] { controller_->setPreview(first); });
    auto content = controller_->contentView();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->superview(), first);
    EXPECT_EQ(content->frame().size, (platform::Size{200, 100}));
    // The border was set before there was a preview, so the new content view must pick up the
    // stored values.
    EXPECT_EQ(content->layer()->borderWidth(), 3);
    EXPECT_EQ(content->layer()->cornerRadius(), 5);

    OnMain([&] { controller_->setPreview(second); });
    EXPECT_EQ(controller_->contentView(), content);  // moved, not rebuilt
    EXPECT_EQ(content->superview(), second);
    EXPECT_TRUE(first->subviews().empty());

    // The border object is changed directly, with no call on the controller. The new width must
    // still reach both the layer and the recorder.
    OnMain([&] { border->setWidth(6); });  // the border tells its controller
    EXPECT_EQ(content->layer()->borderWidth(), 6);
    EXPECT_EQ(recorder_->updateSourceCount(), ++updates);

    // An empty weak pointer means no preview: the content view is taken out of its parent but is
    // still held by the controller.
    OnMain([&] { controller_->setPreview(std::weak_ptr<platform::View>()); });
    EXPECT_EQ(content->superview(), nullptr);
}

TEST_F(VideoControllerTest, StopReportsFaceStatistics) {
    Prepare();
    controller_->setIsMainDisplay(true);
    controller_->setFaceDetectCount(3);
    Faces({1, 2});
    OnMain([&] { controller_->start(); });
    // One frame with two faces is enough, while up to 3 may be looked for. The stop event must
    // tell the two apart: pfc is the 3 asked for, mfc the 2 found.
    source_->deliver(Frame(5));
    OnMain([&] { controller_->stop(); });
    const auto stops = events_->named("ctrStop");
    ASSERT_EQ(stops.size(), 1u);
    const auto& p = stops[0].params;
    EXPECT_EQ(p.at("pfc"), "3");
    EXPECT_EQ(p.at("mfc"), "2");
    EXPECT_EQ(p.at("sfr"), "1");
    EXPECT_EQ(p.at("uifr"), "1");
    EXPECT_EQ(p.at("src_type"), "test");
    EXPECT_EQ(events_->named("ctrStart").size(), 1u);
    const auto prepares = events_->named("ctrPrepare");
    ASSERT_EQ(prepares.size(), 1u);
    EXPECT_EQ(prepares[0].params.at("rcode"), "0");
}

// Prepare is left out on purpose, so the controller has no recorder. Each call must answer by
// itself instead of waiting.
TEST_F(VideoControllerTest, WithoutRecorderCallsAnswerAtOnce) {
    std::shared_ptr<ZanfoGifStickerController> gif;
    int32_t code = 0;
    int called = 0;
    OnMain([&] {
        gif = controller_->addGifStickerWithConfig(Template(false));
        code = controller_->applyFaceSticker(Template(true));
        controller_->takePhoto(
            [&](const platform::RgbaImageRef& raw, const platform::RgbaImageRef& rendered) {
                EXPECT_EQ(raw, nullptr);
                EXPECT_EQ(rendered, nullptr);
                // Counted inside the call: the block has run by the time takePhoto returns, with
                // both images null, so no timer is needed.
                ++called;
            });
    });
    EXPECT_EQ(gif, nullptr);
    EXPECT_EQ(code, ZanfoVideoRecordControllerImpl::kNoRecorderCode);
    EXPECT_EQ(called, 1);
    const auto added = events_->named("addGifSticker");
    ASSERT_EQ(added.size(), 1u);
    // A call without a recorder has its own code, -4, apart from the -1 of a template that can't
    // be loaded. The sticker id is 0 because no sticker was made.
    EXPECT_EQ(added[0].params.at("rcode"), "-4");
    EXPECT_EQ(added[0].params.at("sticker_id"), "0");
}

// Collects what photo blocks receive: the pairs of raw and rendered image, the order of the
// blocks, and a promise for tests that wait for the moment of completion.
struct PhotoResult {
    std::mutex mutex;
    std::vector<std::pair<platform::RgbaImageRef, platform::RgbaImageRef>> calls;
    std::vector<int> order;
    std::promise<Clock::time_point> done;
};

TEST_F(VideoControllerTest, TwoPhotosShareOneRequestAndImages) {
    Prepare();
    PhotoResult result;
    for (int i = 0; i < 2; ++i) {
        OnMain([&, i] {
            // The index is captured by value because the block runs long after its loop pass has
            // ended; the result object outlives both.
            controller_->takePhoto(
                [&, i](const platform::RgbaImageRef& raw, const platform::RgbaImageRef& rendered) {
                    result.calls.emplace_back(raw, rendered);
                    result.order.push_back(i);
                });
        });
    }
    // The second call joins the photo under way: the recorder sees one request and the block is
    // added to the waiting ones.
    EXPECT_EQ(recorder_->photoRequests().size(), 1u);
    EXPECT_TRUE(controller_->isInTakePhoto());
    // A photo has two halves, the raw image from the next source frame and the rendered one from
    // the recorder. Both are here before the blocks run.
    source_->deliver(Frame(200));
    auto rendered = Picture();
    controller_->onPictureByTakePhoto(rendered);
    // The blocks run on the main queue, so waiting for it makes the results complete and readable
    // without a lock.
    OnMain([] {});
    ASSERT_EQ(result.calls.size(), 2u);
    EXPECT_EQ(result.order, (std::vector<int>{0, 1}));
    EXPECT_NE(result.calls[0].first, nullptr);
    // The same pointer in both calls shows that the raw image was made once and shared.
    EXPECT_EQ(result.calls[0].first, result.calls[1].first);
    EXPECT_EQ(result.calls[0].second, rendered);
    EXPECT_EQ(result.calls[1].second, rendered);
    const auto sent = events_->named("takePhoto");
    // One event for one request, even though two blocks were answered.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params.at("rcode"), "0");
    EXPECT_FALSE(controller_->isInTakePhoto());
}

// The first photo completes at once; the second, asked 0.5 s later, must not be cut short by the
// first one's timer: it waits its own second and then completes with the raw image alone.
TEST_F(VideoControllerTest, PhotoTimeoutBelongsToItsRequest) {
    Prepare();
    OnMain([&] { controller_->takePhoto([](auto&, auto&) {}); });
    source_->deliver(Frame(50));
    controller_->onPictureByTakePhoto(Picture());
    // Half of the first photo's second has passed. A timer left over from it would strike about
    // 500 ms into the second photo.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    PhotoResult second;
    auto finished = second.done.get_future();
    Clock::time_point asked;
    OnMain([&] {
        asked = Clock::now();
        controller_->takePhoto(
            [&](const platform::RgbaImageRef& raw, const platform::RgbaImageRef& rendered) {
                second.calls.emplace_back(raw, rendered);
                // The promise is set after the images are stored, so whoever waits on the future
                // can read them at once.
                second.done.set_value(Clock::now());
            });
    });
    source_->deliver(Frame(60));  // raw image only; no rendered picture ever comes
    // The limit of 10 s turns a block that does not run into a failed test instead of an endless
    // wait.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The second request must get its own full second. The bound of 950 ms leaves 50 ms for clock
    // differences and is still far above the 500 ms that the first timer would give.
    EXPECT_GE(finished.get() - asked, std::chrono::milliseconds(950));
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_NE(second.calls[0].first, nullptr);
    EXPECT_EQ(second.calls[0].second, nullptr);
    const auto sent = events_->named("takePhoto");
    ASSERT_EQ(sent.size(), 2u);
    // The photo counts as failed in the event, although its block still received the raw image.
    EXPECT_EQ(sent[1].params.at("rcode"), "-1");
    EXPECT_EQ(recorder_->photoRequests().size(), 2u);
}

// Frames on one thread, rendered pictures on another, photo requests on the main queue.
TEST_F(VideoControllerTest, PhotoStateAcrossThreads) {
    Prepare();
    std::atomic<bool> stop{false};
    std::atomic<int> completed{0};
    // Frames and pictures arrive without pause, whether or not a photo is waiting, so the photo
    // state is touched from both threads while requests come in on the main queue.
    std::thread frames([&] {
        auto frame = Frame(90);
        while (!stop) source_->deliver(frame);
    });
    std::thread pictures([&] {
        auto picture = Picture();
        while (!stop) controller_->onPictureByTakePhoto(picture);
    });
    for (int i = 0; i < 50; ++i) {
        // OnMain waits until the photo is asked for, not until it is done, so later requests can
        // join one that is still open.
        OnMain([&] { controller_->takePhoto([&](auto&, auto&) { ++completed; }); });
    }
    // Waits at most about 2000 * 5 ms = 10 s and leaves early once all blocks have run.
    for (int i = 0; i < 2000 && completed < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Both threads are stopped and joined before the main queue is drained. Nothing new can be
    // posted then, and no block outlives the locals it refers to.
    stop = true;
    frames.join();
    pictures.join();
    OnMain([] {});
    // Exactly 50 means that no block was lost and none ran twice.
    EXPECT_EQ(completed.load(), 50);
}

}  // namespace record_video_controller_test
}  // namespace zanfo
