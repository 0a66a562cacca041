// The microphone source over the capture-device and audio-session stand-ins: unit kind and session
// mode by unit type, when the session is (re)configured, captured PCM equal to the device's own
// WAV recording with presentation times from the sample clock, interruptions (the handler first,
// teardown, rebuild), the earpiece route, refused permission and activation, repeated calls, and a
// source released from inside its own delivery.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/record/ZanfoAudioInterruptionCenter.h"
#include "api/record/ZanfoMicRecordSoruceInterruptHanlder.h"
#include "api/record/ZanfoMicRecordSource.h"
#include "platform/audio/SineCaptureSource.h"
#include "platform/audio/SystemAudioSession.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "platform/audio/VoiceCaptureInput.h"
#include "platform/audio/WavPcmReader.h"
#include "platform/capture/CapturePermission.h"
#include "testing/PlatformLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace record_mic_source_test {

using zerivo::nerbo::SystemAudioSession;
using zerivo::nerbo::VoiceCaptureInput;

// Drives a microphone source through prepare, start, interruption, stop and release, and checks
// what it leaves behind in the session, the live unit count and the delivered buffers. Device
// blocks pass through the source to its delegate, where Collector keeps them, while InterruptProbe
// notes the unit's state at each interruption callback and Releaser gives up the source during a
// delivery. Session, permission, default pacing and injected failures are shared by the process,
// so the fixture sets them before a source exists and restores them afterwards. Checks for leaked
// units compare the live count with a baseline taken before each test.
class Collector : public ZanfoRecordDataSourceDelegate {
  public:
    bool onZanfoRecordSourceDidOutputVideoBuffer(ZanfoRecordSource&,
                                                 const std::shared_ptr<platform::SampleBuffer>&,
                                                 const platform::Transform3D&) override {
        return false;
    }
    bool onZanfoRecordSourceDidOutputAudioBuffer(
        ZanfoRecordSource&, const std::shared_ptr<platform::SampleBuffer>& buffer) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Shares ownership of the buffer, so its bytes can still be read after the source has
        // stopped.
        buffers.push_back(buffer);
        return true;
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<platform::SampleBuffer>> buffers;
};

// Records what the handler saw of the source when it was told.
class InterruptProbe : public ZanfoMicRecordSoruceInterruptHanlder {
  public:
    void onZanfoMicInterruptBegin(ZanfoMicRecordSource& source) override {
        // The flag is read during the callback, so the text fixes the order: "begin unit=1" means
        // the handler was told before the unit was torn down.
        events.push_back(std::string("begin unit=") + (source.hasAudioUnit() ? "1" : "0"));
    }
    void onZanfoMicInterruptEnd(ZanfoMicRecordSource& source) override {
        // Here "unit=0" means the handler heard of the end before any rebuild.
        events.push_back(std::string("end unit=") + (source.hasAudioUnit() ? "1" : "0"));
    }
    std::vector<std::string> events;
};

// Process-wide state is put into a known condition before each test and restored after it, so the
// tests do not depend on their order.
class MicSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SystemAudioSession::Shared().ResetForTesting();
        platform::CapturePermission::Shared().SetAuthorizationStatus(
            platform::kCaptureMediaTypeAudio, platform::CaptureAuthorizationStatus::kAuthorized);
        // With stepped pacing a test asks for blocks itself through Deliver(), which makes their
        // number and size exact. The two classes keep separate defaults, so both are set.
        VoiceCaptureInput::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
        platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
        // Units that already exist when the test begins are part of the baseline, so they cannot
        // upset its leak checks.
        baselineUnits = platform::VirtualAudioUnit::LiveUnits();
    }
    void TearDown() override {
        // The setup hook is static, and the one installed by the PCM test captures that test's
        // locals by reference. Left in place, it could be called for a later source after those
        // locals are gone.
        ZanfoMicRecordSource::setCaptureDeviceSetup(nullptr);
        VoiceCaptureInput::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
        platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
        // Needed even though tests clear their own failures: a failed ASSERT returns from the test
        // body before it gets that far.
        platform::VirtualAudioUnit::ClearFailures();
        SystemAudioSession::Shared().ResetForTesting();
        platform::CapturePermission::Shared().ResetForTesting();
    }
    // Counts the recorded calls that start with the prefix, whatever follows it. rfind with
    // position 0 can match only at the start, so a name further along in the text does not count.
    static int Count(const std::vector<std::string>& calls, const std::string& prefix) {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
            return call.rfind(prefix, 0) == 0;
        }));
    }

    int baselineUnits = 0;
};

// Takes one source of each type through its whole life, with start() and stop() each called twice.
TEST_F(MicSourceTest, UnitTypeChoosesTheUnitAndTheSessionMode) {
    struct Case {
        int64_t unitType;
        platform::VirtualAudioUnitKind kind;
        const char* mode;
    };
    // Only type 1 gets voice processing and the voice chat mode. Types 0 and 2 share the remote
    // unit and the default mode, so a rule that merely told zero from nonzero would fail on 2.
    const Case cases[] = {
        {1, platform::VirtualAudioUnitKind::kVoiceProcessingIo,
         zerivo::nerbo::kAudioSessionModeVoiceChat},
        {0, platform::VirtualAudioUnitKind::kRemoteIo, zerivo::nerbo::kAudioSessionModeDefault},
        {2, platform::VirtualAudioUnitKind::kRemoteIo, zerivo::nerbo::kAudioSessionModeDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unitType);
        // The previous case activated the session; without this reset the check that init leaves
        // it alone would fail from the second case on.
        SystemAudioSession::Shared().ResetForTesting();
        auto source = ZanfoMicRecordSource::initWithUnitType(c.unitType);
        EXPECT_EQ(source->sourceType(), ZanfoRecordSourceTypeBuffer);
        EXPECT_EQ(source->mediaType(), ZanfoRecordMediaTypeAudio);
        EXPECT_STREQ(source->SourceSpecifyController().name, "ZanfoMicRecordControllerImpl");
        EXPECT_FALSE(SystemAudioSession::Shared().isActive()) << "init touches no session";

        // A successful prepare() leaves the session active but keeps no unit, so start() has to
        // build its own.
        ASSERT_TRUE(source->prepare());
        EXPECT_FALSE(source->hasAudioUnit()) << "the trial unit is gone";
        EXPECT_TRUE(SystemAudioSession::Shared().isActive());
        source->start();
        source->start();  // a second start builds no second unit
        ASSERT_TRUE(source->hasAudioUnit());
        EXPECT_EQ(platform::VirtualAudioUnit::LiveUnits(), baselineUnits + 1);
        EXPECT_EQ(source->audioUnitKind(), c.kind);
        const auto& session = SystemAudioSession::Shared();
        EXPECT_EQ(session.category(), zerivo::nerbo::kAudioSessionCategoryPlayAndRecord);
        EXPECT_EQ(session.mode(), c.mode);
        // The exact mask matters when the source configures the session itself. The next test
        // shows that additional bits set beforehand are accepted.
        EXPECT_EQ(session.categoryOptions(), 13u);
        source->stop();
        // The repeated stop() must release nothing twice: the count below has to be exactly the
        // baseline, neither above nor under it.
        source->stop();
        EXPECT_FALSE(source->isRunning());
        EXPECT_EQ(platform::VirtualAudioUnit::LiveUnits(), baselineUnits);
    }
}

// Puts the session into a given state, forgets the calls that did so, then builds a unit and
// counts the calls the source made.
TEST_F(MicSourceTest, TheSessionIsReconfiguredOnlyWhenItDiffers) {
    using namespace zerivo::nerbo;
    struct Case {
        const char* name;
        const char* mode;
        uint64_t options;
        bool reconfigures;
    };
    // The expectations follow a rule of contained bits, not equality. 13 | 16 is 29, and 29 & 13
    // is 13, so nothing is changed; 9 & 13 is only 9, the bit worth 4 is absent, and the category
    // is set again. A different mode is enough by itself.
    const Case cases[] = {
        {"matching", kAudioSessionModeVoiceChat, 13, false},
        {"matching with more options", kAudioSessionModeVoiceChat, 13 | 16, false},
        {"no Bluetooth", kAudioSessionModeVoiceChat, 9, true},
        {"other mode", kAudioSessionModeDefault, 13, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& session = SystemAudioSession::Shared();
        session.ResetForTesting();
        session.setCategory(kAudioSessionCategoryPlayAndRecord, c.options, nullptr);
        session.setMode(c.mode, nullptr);
        // Drops the setCategory call made just above; otherwise the matching cases would count 1
        // instead of 0.
        session.ClearCalls();
        auto source = ZanfoMicRecordSource::initWithUnitType(1);
        // Calls the setup step directly, without start(), so that the counts cover one build of
        // the unit.
        ASSERT_TRUE(source->setupAudioUnit());
        EXPECT_EQ(Count(session.Calls(), "setCategory"), c.reconfigures ? 1 : 0);
        // Activation is expected in every case, including those where the configuration already
        // matches.
        EXPECT_EQ(Count(session.Calls(), "setActive"), 1);
        // Pairs with the direct setup call above, since this source was never started.
        source->destoryAudioUnit();
    }
}

// Sends the same samples down two paths, the device's own WAV file and the delivered buffers, and
// compares them byte for byte.
TEST_F(MicSourceTest, CapturedPcmEqualsTheDevicesRecordingWithSampleClockTimes) {
    testkit::TempDir dir("record_mic_source");
    const std::string wav = dir.File("device.wav");
    // Ten full blocks and a tail of 300, 10540 frames in all. The tail makes the last block short,
    // so a source that padded or dropped partial blocks would be caught.
    constexpr uint64_t kTotalFrames = 10 * 1024 + 300;
    // Installed before start() so that the device has its signal and its recording in place before
    // the first block.
    ZanfoMicRecordSource::setCaptureDeviceSetup([&](VoiceCaptureInput& device) {
        // The frame limit is what ends the delivery loop below; an endless signal would never make
        // Deliver() return 0.
        device.SetSource(std::make_unique<zerivo::nerbo::SineCaptureSource>(
            997.0, ZanfoMicRecordSource::kSampleRate, 12000, kTotalFrames));
        ASSERT_TRUE(device.RecordTo(wav));
    });
    auto source = ZanfoMicRecordSource::initWithUnitType(1);
    auto collector = std::make_shared<Collector>();
    source->setDataSourceDelegate(collector);
    source->start();
    // A borrowed pointer into the source, used only until stop().
    VoiceCaptureInput* device = source->captureDevice();
    ASSERT_NE(device, nullptr);
    uint64_t delivered = 0;
    uint32_t last = 0;
    // Ten calls return 1024, the eleventh returns 300 and the twelfth returns 0, which ends the
    // loop with last at 300.
    while (uint32_t n = device->Deliver(1024)) {
        delivered += n;
        last = n;
    }
    // The clock check after this expects 10540 - 300 = 10240 frames, about 232200 microseconds.
    // One frame of tolerance covers the rounding to whole microseconds.
    ASSERT_EQ(delivered, kTotalFrames);
    // The device clock stamped the last block at the frames before it.
    EXPECT_NEAR(static_cast<double>(device->captureTimeUs() - device->startTimeUs()) * 44100 / 1e6,
                static_cast<double>(delivered - last), 1.0);
    source->stop();  // the device's recording is finished with its unit

    std::vector<uint8_t> captured;
    // Frames delivered before the current buffer. Each expected time is worked out from this
    // total, so rounding errors do not add up from buffer to buffer.
    uint64_t sampleTime = 0;
    for (const auto& buffer : collector->buffers) {
        ASSERT_TRUE(buffer->AudioFormat().has_value());
        EXPECT_EQ(buffer->AudioFormat()->sampleRate, 44100u);
        EXPECT_EQ(buffer->AudioFormat()->channels, 1u);
        EXPECT_EQ(buffer->AudioFormat()->bitsPerSample, 16u);
        const platform::MediaTime pts = buffer->PresentationTimeStamp();
        EXPECT_EQ(pts.timescale, 1000000000);
        // The second buffer starts at frame 1024, and 1024 * 1000000000 / 44100 truncates to
        // 23219954 ns. Multiplying before dividing keeps the precision, and the product fits
        // easily in 64 bits at these lengths.
        EXPECT_EQ(pts.value, static_cast<int64_t>(sampleTime * 1000000000ull / 44100));
        // The duration is that of one sample, 1/44100 s, and not of the whole buffer; the buffer's
        // length comes from NumSamples().
        EXPECT_EQ(buffer->Duration().value, 1);
        EXPECT_EQ(buffer->Duration().timescale, 44100);
        const auto bytes = buffer->DataBytes();
        captured.insert(captured.end(), bytes.begin(), bytes.end());
        // Advanced after the checks, so the first buffer is expected at time 0.
        sampleTime += buffer->NumSamples();
    }
    EXPECT_EQ(sampleTime, kTotalFrames) << "samples = the device clock's frames";
    // One buffer for each delivered block, with none merged or split.
    EXPECT_EQ(collector->buffers.size(), 11u);

    zerivo::nerbo::WavPcmReader reader;
    ASSERT_TRUE(reader.Open(wav)) << reader.error();
    ASSERT_EQ(reader.frames(), kTotalFrames);
    std::vector<int16_t> expected(kTotalFrames);
    ASSERT_EQ(reader.Read(expected.data(), kTotalFrames), kTotalFrames);
    // 10540 samples of two bytes make 21080 bytes. The sizes must agree before memcmp, which reads
    // that many bytes from both sides.
    ASSERT_EQ(captured.size(), expected.size() * 2);
    EXPECT_EQ(std::memcmp(captured.data(), expected.data(), captured.size()), 0);
}

// Posts interruptions through the shared session, first to an idle source and then to a running
// one. The idle part works without start(), so the source must be listening from its creation.
TEST_F(MicSourceTest, InterruptionTellsTheHandlerFirstTearsDownAndRebuilds) {
    auto source = ZanfoMicRecordSource::initWithUnitType(1);
    auto probe = std::make_shared<InterruptProbe>();
    source->setInterruptHandler(probe);
    auto& session = SystemAudioSession::Shared();

    // Idle: only the flag and the handler.
    session.PostInterruption(zerivo::nerbo::kAudioSessionInterruptionBegan, 0);
    EXPECT_TRUE(source->isInterrupt());
    session.PostInterruption(zerivo::nerbo::kAudioSessionInterruptionEnded, 0);
    EXPECT_EQ(probe->events, (std::vector<std::string>{"begin unit=0", "end unit=0"}));
    // Empties the list so that the later comparison covers the running part alone.
    probe->events.clear();

    source->start();
    ASSERT_TRUE(source->hasAudioUnit());
    session.ClearCalls();
    session.PostInterruption(zerivo::nerbo::kAudioSessionInterruptionBegan, 0);
    session.PostInterruption(zerivo::nerbo::kAudioSessionInterruptionBegan, 0);  // told once
    EXPECT_FALSE(source->hasAudioUnit());
    // Running means that capture is wanted, not that a unit exists. This state outlives the
    // teardown, and the unit comes back at the end without another start().
    EXPECT_TRUE(source->isRunning());
    EXPECT_TRUE(source->hasInterrupt());
    // Teardown deactivates the session as well, so the rebuild has to activate it again.
    EXPECT_FALSE(session.isActive());
    EXPECT_EQ(platform::VirtualAudioUnit::LiveUnits(), baselineUnits);

    // Leaves out the calls made during teardown, so the setCategory count below belongs to the
    // rebuild.
    session.ClearCalls();
    session.PostInterruption(zerivo::nerbo::kAudioSessionInterruptionEnded, 0);
    session.PostInterruption(zerivo::nerbo::kAudioSessionInterruptionEnded,
                             0);  // no begin: nothing
    // Four posts give two entries, so the repeated begin and the unmatched end never reached the
    // handler.
    EXPECT_EQ(probe->events, (std::vector<std::string>{"begin unit=1", "end unit=0"}));
    EXPECT_TRUE(source->hasAudioUnit());
    EXPECT_FALSE(source->hasInterrupt());
    EXPECT_TRUE(session.isActive());
    // The session matched already, yet the rebuild after an interruption reconfigures it.
    EXPECT_EQ(Count(session.Calls(), "setCategory"), 1);
    // Exactly one unit above the baseline: the extra end did not build another.
    EXPECT_EQ(platform::VirtualAudioUnit::LiveUnits(), baselineUnits + 1);
    source->stop();
}

// The output override is applied during prepare(), so no running unit is needed to see it.
TEST_F(MicSourceTest, EarpieceRouteSwitchesToTheSpeaker) {
    auto& session = SystemAudioSession::Shared();
    session.SetRoute(
        {{zerivo::nerbo::kAudioPortBuiltInMic}, {zerivo::nerbo::kAudioPortBuiltInReceiver}});
    EXPECT_TRUE(ZanfoMicRecordSource::IsVoiceBuiltInReceiver());
    auto source = ZanfoMicRecordSource::initWithUnitType(0);
    ASSERT_TRUE(source->prepare());
    EXPECT_EQ(session.outputPortOverride(), zerivo::nerbo::kAudioSessionPortOverrideSpeaker);

    session.ResetForTesting();  // speaker route: no override
    // The same source is prepared again under another route and must look at the route afresh, not
    // reuse what it found the first time.
    ASSERT_TRUE(source->prepare());
    EXPECT_EQ(session.outputPortOverride(), zerivo::nerbo::kAudioSessionPortOverrideNone);
}

// Applies one refusal at a time to the same source and lifts it before the next, so each failure
// has a single cause and none may stick.
TEST_F(MicSourceTest, RefusalsLeaveTheSourceStopped) {
    testkit::PlatformLogCapture log;
    auto source = ZanfoMicRecordSource::initWithUnitType(1);

    platform::CapturePermission::Shared().SetAuthorizationStatus(
        platform::kCaptureMediaTypeAudio, platform::CaptureAuthorizationStatus::kDenied);
    EXPECT_FALSE(source->prepare());
    platform::CapturePermission::Shared().SetAuthorizationStatus(
        platform::kCaptureMediaTypeAudio, platform::CaptureAuthorizationStatus::kAuthorized);

    // The failure stays in force until ClearFailures(), so it meets both the prepare() and the
    // start() below.
    SystemAudioSession::Shared().FailCall("setActive", 561017449, "insufficient priority");
    EXPECT_FALSE(source->prepare());
    // Counted before start(), which runs into the same refusal and could log it again.
    EXPECT_EQ(log.Count("Active session error: insufficient priority"), 1u);
    source->start();
    EXPECT_FALSE(source->isRunning());
    SystemAudioSession::Shared().ClearFailures();

    // The two calls fail at different depths. When initialization fails an instance already exists
    // and has to be disposed of, which the live unit count below checks.
    for (const char* call :
         {platform::VirtualAudioUnit::kInstanceNew, platform::VirtualAudioUnit::kInitialize}) {
        SCOPED_TRACE(call);
        platform::VirtualAudioUnit::FailCall(call, -1);
        EXPECT_FALSE(source->prepare());
        source->start();
        EXPECT_FALSE(source->isRunning());
        EXPECT_EQ(platform::VirtualAudioUnit::LiveUnits(), baselineUnits);
        platform::VirtualAudioUnit::ClearFailures();
    }
    // An interruption whose end cannot rebuild leaves it running without a unit.
    source->start();
    ASSERT_TRUE(source->isRunning());
    ZanfoAudioInterruptionCenter::post(1);
    // Injected between the begin and the end, so the first start succeeds and only the rebuild
    // fails.
    platform::VirtualAudioUnit::FailCall(platform::VirtualAudioUnit::kInitialize, -1);
    ZanfoAudioInterruptionCenter::post(0);
    EXPECT_TRUE(source->isRunning());
    EXPECT_FALSE(source->hasAudioUnit());
    platform::VirtualAudioUnit::ClearFailures();
    // Ends the running state that outlived the unit; the start() after it then builds a new one,
    // so a failed rebuild does no lasting harm.
    source->stop();
    source->start();
    EXPECT_TRUE(source->hasAudioUnit());
    source->stop();
}

// Once armed, the delegate holds the only reference and lets go from inside a delivery on the
// device thread.
class Releaser : public ZanfoRecordDataSourceDelegate {
  public:
    bool onZanfoRecordSourceDidOutputVideoBuffer(ZanfoRecordSource&,
                                                 const std::shared_ptr<platform::SampleBuffer>&,
                                                 const platform::Transform3D&) override {
        return false;
    }
    bool onZanfoRecordSourceDidOutputAudioBuffer(
        ZanfoRecordSource&, const std::shared_ptr<platform::SampleBuffer>&) override {
        // Counted before the release, so the delivery that lets the source go is included.
        ++count;
        if (armed.load()) {
            std::lock_guard<std::mutex> lock(mutex);
            // This may destroy the source while its own delivery is still on the stack, so nothing
            // after it may touch the source parameter. Resetting again in a later delivery does
            // nothing.
            held.reset();
        }
        return true;
    }
    std::mutex mutex;
    std::shared_ptr<ZanfoMicRecordSource> held;
    // Set by the test thread and read on the device thread. Until it is true, deliveries are
    // counted but release nothing.
    std::atomic<bool> armed{false};
    std::atomic<int> count{0};
};

TEST_F(MicSourceTest, ReleasedFromInsideItsOwnDelivery) {
    // Blocks must arrive without the test asking for them, so this replaces the stepped default
    // before the source is made. TearDown puts real-time pacing back.
    VoiceCaptureInput::SetDefaultPacing(platform::VirtualAudioUnitPacing::kUnpaced);
    auto releaser = std::make_shared<Releaser>();
    {
        auto source = ZanfoMicRecordSource::initWithUnitType(0);
        source->setDataSourceDelegate(releaser);
        source->start();
        ASSERT_TRUE(source->isRunning());
        std::lock_guard<std::mutex> lock(releaser->mutex);
        // The move empties the local pointer, so the end of this scope does not release the source
        // and the delegate is its sole owner.
        releaser->held = std::move(source);
    }
    // Armed after the handover, so a delivery that sees the flag finds the reference already in
    // place.
    releaser->armed = true;
    // The release happens on another thread, so the test polls for the unit to vanish. The
    // deadline turns a hang into a failed check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (platform::VirtualAudioUnit::LiveUnits() != baselineUnits &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(platform::VirtualAudioUnit::LiveUnits(), baselineUnits);
    EXPECT_GE(releaser->count.load(), 1);
    std::lock_guard<std::mutex> lock(releaser->mutex);
    EXPECT_FALSE(releaser->held);
}

}  // namespace record_mic_source_test
}  // namespace zanfo
