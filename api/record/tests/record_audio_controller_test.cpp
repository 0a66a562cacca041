// The audio record controllers over the fake recorder: readiness per kind (file at prepare,
// microphone and PCM with their first buffer, one notice on the main queue, cleared by a stream
// stop before it returns), one engine update per setter and per edit bracket (the denoise and
// effect setters included), pushed audio reaching the recorder in order on the output queue and
// freed when the recorder is gone, refused sources and files, interruptions.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/edit/objects/ZanfoAudioEffect.h"
#include "api/edit/objects/ZanfoAudioFade.h"
#include "api/record/TesqoNativeSource.h"
#include "api/record/ZanfoAudioInterruptionCenter.h"
#include "api/record/ZanfoAudioRecordControllerImpl.h"
#include "api/record/ZanfoFileRecordSource.h"
#include "api/record/ZanfoMicRecordControllerImpl.h"
#include "api/record/ZanfoMicRecordSource.h"
#include "api/record/ZanfoPcmRecordControllerImpl.h"
#include "api/record/ZanfoPcmRecordSource.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/tests/support/FakeRecorderImpl.h"
#include "api/record/tests/support/ScriptedRecordSource.h"
#include "engine/core/task/MainQueue.h"
#include "platform/audio/SineCaptureSource.h"
#include "platform/audio/SystemAudioSession.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "platform/audio/VoiceCaptureInput.h"
#include "platform/audio/WavPcmReader.h"
#include "platform/capture/CapturePermission.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace record_audio_controller_test {

using record_test::FakeRecorderImpl;

// Counts readiness notices for the tests. The fields are atomic so that a notice may arrive on
// another thread while the test reads them.
class ReadyCounter : public ZanfoRecordControllerImplStateDelegate {
  public:
    void onZanfoRecordControllerImplReadyChange(ZanfoRecordControllerImpl& controller) override {
        ++notices;
        // Sticky: a single notice off the main queue leaves it false for good.
        onMain = onMain && avbase::MainQueue::IsCurrent();
        // Asks the controller during the notice, so it records what a delegate sees at that moment
        // and not what the test would read later.
        lastReady = controller.isReady();
    }
    std::atomic<int> notices{0};
    std::atomic<bool> onMain{true};
    std::atomic<bool> lastReady{false};
};

// Mono 44.1 kHz s16 block whose samples count up from `first`.
std::shared_ptr<platform::SampleBuffer> MonoBlock(int16_t first, size_t frames = 256) {
    std::vector<uint8_t> bytes(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const auto value = static_cast<int16_t>(first + static_cast<int16_t>(i));
        // Low byte first: with first = 256, sample 2 is 258 (0x0102) and is stored as 0x02, 0x01.
        bytes[2 * i] = static_cast<uint8_t>(value & 0xff);
        bytes[2 * i + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
    }
    platform::PcmFormat format{44100, 1, 16, false, false};
    return platform::SampleBuffer::CreateForPcm(format, std::move(bytes), {});
}

// A file source over any path (the real one refuses unreadable files itself).
class NamedFileSource : public ZanfoRecordFileSource {
  public:
    // Keeps the path without opening it, so an unreadable file gets as far as the controller's own
    // check.
    explicit NamedFileSource(std::string path) : path_(std::move(path)) {}
    bool prepare() override { return true; }
    void start() override {}
    void stop() override {}
    ZanfoRecordSourceType sourceType() const override { return ZanfoRecordSourceTypeFile; }
    ZanfoRecordMediaType mediaType() const override { return ZanfoRecordMediaTypeAudio; }
    bool isRunning() const override { return false; }
    std::string filePath() const override { return path_; }
    double startTime() const override { return 0; }
    double duration() const override { return 1; }
    double originAudioDuration() const override { return 1; }
    double originVideoDuration() const override { return 0; }

  private:
    std::string path_;
};

// Shared setup for the controller tests: a host-drained main queue, granted microphone permission
// and stepped audio devices. Nothing arrives from a device unless a test asks for it, which keeps
// the buffer and notice counts exact.
class AudioControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        avbase::MainQueue::ResetForTesting();
        ASSERT_TRUE(avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained));
        zerivo::nerbo::SystemAudioSession::Shared().ResetForTesting();
        platform::CapturePermission::Shared().SetAuthorizationStatus(
            platform::kCaptureMediaTypeAudio, platform::CaptureAuthorizationStatus::kAuthorized);
        // No device thread delivers: tests hand buffers in themselves.
        zerivo::nerbo::VoiceCaptureInput::SetDefaultPacing(
            platform::VirtualAudioUnitPacing::kStepped);
        platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
    }
    void TearDown() override {
        // One test installs a hook that refers to its own local path; left in place, it would
        // outlive that variable and be called by the next microphone started.
        ZanfoMicRecordSource::setCaptureDeviceSetup(nullptr);
        avbase::MainQueue::ResetForTesting();
        // The pacing defaults are process-wide, so later tests need real-time pacing back.
        zerivo::nerbo::VoiceCaptureInput::SetDefaultPacing(
            platform::VirtualAudioUnitPacing::kRealTime);
        platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
        platform::CapturePermission::Shared().ResetForTesting();
    }

    // A 1 s AAC file made by ffmpeg.
    std::string AudioFile() {
        const std::string path = dir.File("tone.m4a");
        if (!testkit::Ffmpeg("-f lavfi -i sine=frequency=440:duration=1 -c:a aac " +
                             testkit::ShellQuote(path))) {
            // An empty path tells the caller that ffmpeg failed; the test asserts on it before
            // using the file.
            return "";
        }
        return path;
    }

    testkit::TempDir dir{"record_audio_controller"};
    // The fixture's reference keeps the recorder alive for the whole test; audio still queued once
    // a recorder is gone is dropped.
    std::shared_ptr<FakeRecorderImpl> recorder = std::make_shared<FakeRecorderImpl>();
    std::shared_ptr<ReadyCounter> counter = std::make_shared<ReadyCounter>();
};

// Runs the same steps for each source kind and expects one notice in total, whether readiness came
// from prepare or from the first buffer.
TEST_F(AudioControllerTest, ReadinessByKind) {
    const std::string file = AudioFile();
    ASSERT_FALSE(file.empty());
    struct Case {
        const char* name;
        std::function<std::shared_ptr<ZanfoRecordSource>()> make;
        bool readyAtPrepare;
    };
    const std::vector<Case> cases = {
        {"file", [&] { return ZanfoFileRecordSource::initWithAudioFilePath(file, 0, 1e9); }, true},
        {"mic", [] { return ZanfoMicRecordSource::initWithUnitType(0); }, false},
        {"pcm", [] { return ZanfoPcmRecordSource::initWithChannelCount(1, 44100); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = c.make();
        ASSERT_TRUE(source);
        // Each source names its controller class.
        const ZanfoRecordControllerClass named = source->SourceSpecifyController();
        ASSERT_TRUE(named);
        // create is reached through the class the source names, so the cast also proves that an
        // audio controller came back.
        auto controller =
            std::dynamic_pointer_cast<ZanfoAudioRecordControllerImpl>(named.create(source));
        ASSERT_TRUE(controller);
        auto delegateCounter = std::make_shared<ReadyCounter>();
        // Set before prepare because a file source becomes ready inside prepare, and a delegate
        // added later could miss that change.
        controller->setStateDelegate(delegateCounter);
        ASSERT_TRUE(controller->prepare(recorder));
        EXPECT_NE(controller->sourceId(), 0u);
        EXPECT_EQ(controller->isReady(), c.readyAtPrepare);
        controller->start();
        // Two deliveries: readiness grows once.
        for (int16_t i = 0; i < 2; ++i) {
            // Stands in for the source by calling its delegate method directly. For a file source,
            // which is ready already, neither buffer may add a notice.
            controller->onZanfoRecordSourceDidOutputAudioBuffer(*source, MonoBlock(i));
        }
        EXPECT_TRUE(controller->isReady());
        // isReady has already changed here while the notice is still queued, so a delegate can lag
        // behind the controller until the main queue runs.
        EXPECT_EQ(delegateCounter->notices.load(), 0) << "the notice waits for the main queue";
        avbase::MainQueue::RunPending();
        EXPECT_EQ(delegateCounter->notices.load(), 1);
        EXPECT_TRUE(delegateCounter->onMain.load());
        controller->stop();
    }
}

TEST_F(AudioControllerTest, StreamStopClearsReadinessBeforeItReturns) {
    auto source = ZanfoPcmRecordSource::initWithChannelCount(1, 44100);
    auto controller = ZanfoPcmRecordControllerImpl::initWithSource(source);
    ASSERT_TRUE(controller);
    controller->setStateDelegate(counter);
    ASSERT_TRUE(controller->prepare(recorder));

    controller->start();
    // Readiness never rose in this round, so stop has no change to report and the count stays at
    // 0.
    controller->stop();  // never delivered: nothing to tell
    EXPECT_EQ(counter->notices.load(), 0);

    controller->start();
    controller->onZanfoRecordSourceDidOutputAudioBuffer(*source, MonoBlock(0));
    // Drains the ready notice first, so that the second notice can only come from stop.
    avbase::MainQueue::RunPending();
    ASSERT_EQ(counter->notices.load(), 1);
    controller->stop();
    EXPECT_FALSE(controller->isReady());
    // The main queue is not run between stop and this check, so the notice must have been made
    // directly inside stop.
    EXPECT_EQ(counter->notices.load(), 2) << "told on the stopping thread, before stop returned";
    EXPECT_FALSE(counter->lastReady.load());
    // A repeated stop finds readiness already cleared and stays silent.
    controller->stop();
    EXPECT_EQ(counter->notices.load(), 2);

    // A restarted source is ready again with its next buffer.
    controller->start();
    controller->onZanfoRecordSourceDidOutputAudioBuffer(*source, MonoBlock(0));
    EXPECT_TRUE(controller->isReady());
}

// Applies each setter alone, where one engine update must follow, then all of them inside
// beginEdit and endEdit, where the updates must collapse into one.
TEST_F(AudioControllerTest, EverySettingSendsOneUpdateAndABracketSendsOne) {
    auto source = ZanfoMicRecordSource::initWithUnitType(0);
    auto controller = ZanfoMicRecordControllerImpl::initWithSource(source);
    ASSERT_TRUE(controller);
    ASSERT_TRUE(controller->prepare(recorder));
    auto fade = std::make_shared<ZanfoAudioFade>();
    // 0.5 is exact in binary floating point, so the read-back below can compare with ==.
    fade->setDuration(0.5f);
    auto effect = std::make_shared<ZanfoAudioEffect>();
    effect->setType(2);
    effect->setWeight(29);

    struct Setting {
        const char* name;
        std::function<void()> set;
        std::function<bool()> readBack;
    };
    // The first two rows also cover the limits: 150 reads back as 100 and -5 as 0. The lambdas
    // hold the local controller by reference, so the table must not outlive it.
    const std::vector<Setting> settings = {
        {"volume 150", [&] { controller->setVolume(150); },
         [&] { return controller->volume() == 100; }},
        {"volume -5", [&] { controller->setVolume(-5); },
         [&] { return controller->volume() == 0; }},
        {"mute", [&] { controller->setIsMute(true); }, [&] { return controller->isMute(); }},
        {"mix off", [&] { controller->setIsMix(false); }, [&] { return !controller->isMix(); }},
        {"fade-in", [&] { controller->setFadeIn(fade); },
         [&] { return controller->fadeIn() && controller->fadeIn()->duration() == 0.5f; }},
        {"denoise", [&] { controller->setDenoiseWeight(40); },
         [&] { return controller->denoiseWeight() == 40; }},
        {"effect", [&] { controller->setEffect(effect); },
         [&] { return controller->effect() && controller->effect()->weight() == 29; }},
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(s.name);
        // Taken anew for each row, so the difference belongs to this setter alone.
        const int before = recorder->updateSourceCount();
        s.set();
        EXPECT_TRUE(s.readBack());
        EXPECT_EQ(recorder->updateSourceCount(), before + 1);
    }

    const int before = recorder->updateSourceCount();
    controller->beginEdit();
    // The same seven setters run again; most repeat a value already in place, and the bracket
    // still owes exactly one update at its end.
    for (const auto& s : settings) s.set();
    // Must be read before endEdit, as this is what shows that the setters held their updates back.
    EXPECT_EQ(recorder->updateSourceCount(), before);
    controller->endEdit();
    EXPECT_EQ(recorder->updateSourceCount(), before + 1);
}

// Pushes numbered blocks from the test thread and compares what the recorder received byte for
// byte, so a lost, repeated or swapped block shows up.
TEST_F(AudioControllerTest, PushedAudioReachesTheRecorderInOrderOnTheOutputQueue) {
    auto source = ZanfoPcmRecordSource::initWithChannelCount(1, 44100);
    auto controller = ZanfoPcmRecordControllerImpl::initWithSource(source);
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->needRender());
    EXPECT_FALSE(controller->onZanfoRecordSourceDidOutputAudioBuffer(*source, MonoBlock(0)))
        << "no recorder yet: dropped";
    ASSERT_TRUE(controller->prepare(recorder));
    controller->start();

    std::vector<uint8_t> expected;
    constexpr int kBlocks = 40;
    for (int k = 0; k < kBlocks; ++k) {
        // Block k starts at k * 256, so the samples run on from block to block and end at 39 * 256
        // + 255 = 10239, within the int16_t range and without repeats.
        auto block = MonoBlock(static_cast<int16_t>(k * 256));
        const auto bytes = block->DataBytes();
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        EXPECT_TRUE(controller->onZanfoRecordSourceDidOutputAudioBuffer(*source, block));
    }
    // Delivery runs on another thread, so the test waits for all 40 * 512 = 20480 bytes; the
    // ten-second limit turns a lost block into a failure and not a hang.
    ASSERT_TRUE(recorder->waitForAudioBytes(expected.size(), std::chrono::seconds(10)));
    EXPECT_EQ(recorder->audioBytes(controller->sourceId()), expected);
    const auto calls = recorder->audioCalls();
    // One recorder call for each push: blocks are neither merged nor split on the way.
    ASSERT_EQ(calls.size(), static_cast<size_t>(kBlocks));
    for (const auto& call : calls) {
        // The pushing thread must not be the one that calls the recorder.
        EXPECT_NE(call.thread, std::this_thread::get_id());
        EXPECT_EQ(call.thread, calls.front().thread) << "one serial queue";
        EXPECT_EQ(call.size, 512u);
    }
    // A null buffer is refused even though the controller is prepared and running.
    EXPECT_TRUE(controller->onZanfoRecordSourceDidOutputAudioBuffer(*source, nullptr) == false);
}

// Uses the device's own WAV recording as the reference, so the expected samples come from the
// device and not from a second calculation of the sine.
TEST_F(AudioControllerTest, MicrophoneAudioReachesTheRecorderAsTheDeviceRecordedIt) {
    const std::string wav = dir.File("device.wav");
    constexpr uint32_t kFrames = 8 * 1024;
    // Installed before the source starts, so that the capture device is given the synthetic input
    // and the recording path before it delivers anything.
    ZanfoMicRecordSource::setCaptureDeviceSetup([&](zerivo::nerbo::VoiceCaptureInput& device) {
        device.SetSource(
            std::make_unique<zerivo::nerbo::SineCaptureSource>(523.0, 44100, 9000, kFrames));
        device.RecordTo(wav);
    });
    auto source = ZanfoMicRecordSource::initWithUnitType(1);
    auto controller = ZanfoMicRecordControllerImpl::initWithSource(source);
    ASSERT_TRUE(controller);
    ASSERT_TRUE(controller->prepare(recorder));
    controller->start();
    ASSERT_NE(source->captureDevice(), nullptr);
    // With stepped pacing nothing arrives by itself, so the loop asks for 1024 frames at a time
    // until the device has none left; 8192 frames make eight rounds.
    while (source->captureDevice()->Deliver(1024) != 0) {
    }
    EXPECT_TRUE(controller->isReady());
    // Waits before stop, because blocks may still be on their way through the output queue. 8192
    // mono s16 frames are 16384 bytes.
    ASSERT_TRUE(recorder->waitForAudioBytes(kFrames * 2, std::chrono::seconds(10)));
    controller->stop();

    zerivo::nerbo::WavPcmReader reader;
    ASSERT_TRUE(reader.Open(wav)) << reader.error();
    std::vector<int16_t> expected(kFrames);
    ASSERT_EQ(reader.Read(expected.data(), kFrames), kFrames);
    const auto bytes = recorder->audioBytes(controller->sourceId());
    // The size is settled first, so the memcmp below stays within both buffers.
    ASSERT_EQ(bytes.size(), kFrames * 2u);
    EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), bytes.size()), 0);
}

// Blocks the output queue, lets buffers gather behind it and drops the recorder before the queue
// moves on. This fixes the order of events without sleeping.
TEST_F(AudioControllerTest, AudioQueuedWhenTheRecorderGoesIsFreedNotDelivered) {
    auto source = ZanfoPcmRecordSource::initWithChannelCount(1, 44100);
    auto controller = ZanfoPcmRecordControllerImpl::initWithSource(source);
    ASSERT_TRUE(controller);
    // A recorder of its own, not the fixture's, so that the reset below drops the last reference
    // the test holds; the controller must not keep it alive.
    auto gone = std::make_shared<FakeRecorderImpl>();
    std::atomic<int> delivered{0};
    gone->setOnAudio([&](const FakeRecorderImpl::AudioCall&) { ++delivered; });
    ASSERT_TRUE(controller->prepare(gone));

    // Hold the output queue while buffers queue up behind it.
    std::mutex gateMutex;
    std::condition_variable gateWake;
    bool open = false;
    // This task occupies the serial queue until the gate opens, so the five buffers pushed next
    // cannot be delivered early.
    controller->audioOutputQueue().async([&] {
        std::unique_lock<std::mutex> lock(gateMutex);
        // The predicate covers a gate that opened before this task began to wait, and spurious
        // wake-ups too.
        gateWake.wait(lock, [&] { return open; });
    });
    for (int k = 0; k < 5; ++k) {
        // Accepted, since the recorder still exists when the buffer is pushed; its later absence
        // is only noticed on the queue.
        EXPECT_TRUE(controller->onZanfoRecordSourceDidOutputAudioBuffer(*source, MonoBlock(0)));
    }
    gone.reset();
    {
        // Changing the flag under the mutex keeps the wake-up from falling between the waiter's
        // test of the flag and its sleep.
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
    }
    gateWake.notify_all();
    // An empty task run synchronously returns only once the five earlier buffers have been
    // handled, so the count below is final.
    controller->audioOutputQueue().sync([] {});
    EXPECT_EQ(delivered.load(), 0);
    // With the recorder gone, a push is refused at once, the same answer as before prepare.
    EXPECT_FALSE(controller->onZanfoRecordSourceDidOutputAudioBuffer(*source, MonoBlock(0)));
}

TEST_F(AudioControllerTest, RefusedSourcesAndFilesMakeNoController) {
    testkit::UmbLogCapture log;
    const std::string garbage = dir.File("garbage.m4a");
    // 16 is the length of the text without its terminator.
    ASSERT_TRUE(testkit::WriteFileBytes(garbage, "not a media file", 16));
    std::vector<std::string> assertions;
    // While this scope lives, assertions land in the vector in the order they were raised, and the
    // final comparison relies on that order.
    ScopedRecordAssertHandler scope(
        [&](const ZanfoRecordAssertion& a) { assertions.push_back(a.description); });

    // NamedFileSource accepts any path, so the refusal here comes from the controller, which logs
    // the path it could not read.
    EXPECT_FALSE(
        ZanfoAudioRecordControllerImpl::initWithSource(std::make_shared<NamedFileSource>(garbage)));
    EXPECT_TRUE(
        log.Contains("Create ZanfoAudioRecordControllerImpl ERROR! can not read file: " + garbage));

    // A buffer source that is neither microphone nor PCM has no audio info.
    auto scripted = std::make_shared<record_test::ScriptedRecordSource>(ZanfoRecordMediaTypeAudio);
    EXPECT_FALSE(ZanfoAudioRecordControllerImpl::initWithSource(scripted));
    EXPECT_FALSE(ZanfoMicRecordControllerImpl::initWithSource(scripted));
    EXPECT_FALSE(ZanfoPcmRecordControllerImpl::initWithSource(scripted));
    EXPECT_FALSE(ZanfoAudioRecordControllerImpl::initWithSource(nullptr));
    // A file source that is not a file.
    auto fileKind = std::make_shared<record_test::ScriptedRecordSource>(ZanfoRecordMediaTypeAudio,
                                                                        ZanfoRecordSourceTypeFile);
    EXPECT_FALSE(ZanfoAudioRecordControllerImpl::initWithSource(fileKind));
    // Six creations are refused in this test but only two assertions are raised; the unreadable
    // file shows up in the log instead.
    EXPECT_EQ(assertions, (std::vector<std::string>{"Audio info not found",
                                                    "Only audio files are supported for now"}));
}

// Posts interruption types by hand and follows two separate flags: the model's running state,
// which interruptions change, and the source's own, which they leave alone.
TEST_F(AudioControllerTest, InterruptionsFollowTheEngineSideRunningState) {
    auto source = ZanfoMicRecordSource::initWithUnitType(0);
    auto controller = ZanfoMicRecordControllerImpl::initWithSource(source);
    ASSERT_TRUE(controller);
    ASSERT_TRUE(controller->prepare(recorder));

    // Stopped microphone: an interruption changes nothing.
    int updates = recorder->updateSourceCount();
    // Neither type may send an update while the microphone is stopped; in particular, an ended
    // interruption must not start it.
    ZanfoAudioInterruptionCenter::post(1);
    ZanfoAudioInterruptionCenter::post(0);
    EXPECT_EQ(recorder->updateSourceCount(), updates);

    controller->start();
    ASSERT_TRUE(source->isRunning());
    // Both flags must start out true, otherwise the first step below would have nothing to change.
    ASSERT_TRUE(controller->nativeModel()->isRunning());
    updates = recorder->updateSourceCount();
    struct Step {
        int64_t type;
        bool modelRunning;
        int updates;
    };
    // The rows depend on their order, as each starts from the state the last one left: a second 1
    // finds the model already stopped, and only the first 0 sets it running again.
    const Step steps[] = {
        {1, false, 1},  // began: marked stopped, one update
        {1, false, 0},  // already stopped: nothing
        {5, false, 0},  // unknown type
        {0, true, 1},   // ended: running again
        {0, true, 0},   // already running: nothing
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.type);
        ZanfoAudioInterruptionCenter::post(step.type);
        EXPECT_EQ(controller->nativeModel()->isRunning(), step.modelRunning);
        // The source keeps running through every step, so the end of an interruption only has to
        // mark the model.
        EXPECT_TRUE(source->isRunning());
        EXPECT_EQ(recorder->updateSourceCount(), updates + step.updates);
        // Moves the baseline forward, so each row's count is what that step alone added.
        updates = recorder->updateSourceCount();
    }
    controller->stop();
}

}  // namespace record_audio_controller_test
}  // namespace zanfo
