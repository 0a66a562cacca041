/*
 * Captures microphone audio through an output unit paired with an input element, and passes each
 * block to the data source delegate as a timestamped PCM sample buffer. Starting configures the
 * audio session, builds a MicUnit on the serial queue and starts it; the capture thread then calls
 * CaptureCallback, which renders, wraps and delivers. Stopping destroys the unit, and an
 * interruption does the same but leaves the running flag set, so that its end can rebuild the
 * unit. The mutex guards the unit pointer and the handler, while the queue puts building and
 * ordinary teardown in order.
 */
#include "api/record/ZanfoMicRecordSource.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "api/record/TesqoNativeAudioSourceInfo.h"
#include "api/record/ZanfoAudioInterruptionCenter.h"
#include "api/record/ZanfoCaptureDeviceAuthorizationHelper.h"
#include "api/record/ZanfoMicRecordControllerImpl.h"
#include "api/record/ZanfoMicRecordSoruceInterruptHanlder.h"
#include "api/record/ZanfoRecordLog.h"
#include "platform/NoDestructor.h"
#include "platform/SystemLog.h"
#include "platform/audio/SineCaptureSource.h"
#include "platform/audio/SystemAudioSession.h"
#include "platform/audio/VoiceCaptureInput.h"
#include "platform/capture/CapturePermission.h"

namespace zanfo {

namespace mic_source_detail {

constexpr uint64_t kSessionOptions = zerivo::nerbo::kAudioSessionOptionDefaultToSpeaker |
                                     zerivo::nerbo::kAudioSessionOptionMixWithOthers |
                                     zerivo::nerbo::kAudioSessionOptionAllowBluetooth;  // 13
constexpr int32_t kParamError = -50;

// Guards the shared setup function, which can be replaced on one thread while another is building
// a unit.
std::mutex g_setupMutex;
ZanfoMicRecordSource::CaptureDeviceSetup& CaptureSetup() {
    static platform::NoDestructor<ZanfoMicRecordSource::CaptureDeviceSetup> setup;
    return *setup;
}

platform::AudioStreamDescription MicFormat() {
    platform::AudioStreamDescription format;
    format.sampleRate = ZanfoMicRecordSource::kSampleRate;
    format.formatId = platform::kAudioFormatLinearPcm;
    format.formatFlags =
        platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
    // One mono 16-bit sample is 2 bytes, and a packet is one frame. CaptureCallback relies on this
    // when it sizes its data as frames * 2.
    format.bytesPerPacket = 2;
    format.framesPerPacket = 1;
    format.bytesPerFrame = 2;
    format.channelsPerFrame = 1;
    format.bitsPerChannel = 16;
    format.reserved = 0;
    return format;
}

// The unit of the capture callback running on this thread, if any.
thread_local const ZanfoMicRecordSource::MicUnit* t_deliveringUnit = nullptr;

}  // namespace mic_source_detail

// One live unit: the output unit and its input element (the capture device), and the memory the
// input renders into. The callback's context; it outlives every callback it serves.
struct ZanfoMicRecordSource::MicUnit {
    // Weak because the source owns this unit; a strong pointer would form a cycle and neither
    // would be freed.
    std::weak_ptr<ZanfoMicRecordSource> owner;
    std::unique_ptr<platform::VirtualAudioUnit> unit;
    std::unique_ptr<zerivo::nerbo::VoiceCaptureInput> input;
    // Holds kMaxFrames samples and is reused by each callback, so the data must be copied out
    // before the callback returns.
    std::unique_ptr<int16_t[]> samples;

    ~MicUnit() {
        // The input has to stop before the members are destroyed: they go in reverse order,
        // samples first, and a callback still running would render into freed memory.
        if (input) input->Stop();  // waits for the capture thread
        if (unit) {
            unit->Stop();
            unit->Uninitialize();
            unit->Dispose();
        }
    }
};

namespace mic_source_detail {

class DeliveringScope {
  public:
    // Remembers the previous value instead of assuming null, so nested scopes on one thread
    // restore correctly.
    explicit DeliveringScope(const ZanfoMicRecordSource::MicUnit* unit)
        : previous_(t_deliveringUnit) {
        t_deliveringUnit = unit;
    }
    ~DeliveringScope() { t_deliveringUnit = previous_; }
    DeliveringScope(const DeliveringScope&) = delete;
    DeliveringScope& operator=(const DeliveringScope&) = delete;

  private:
    const ZanfoMicRecordSource::MicUnit* previous_;
};

int32_t CaptureCallback(void* context, uint32_t* /*flags*/, double sampleTime, uint32_t /*bus*/,
                        uint32_t frames, platform::AudioBufferList* /*buffers*/) {
    auto* mic = static_cast<ZanfoMicRecordSource::MicUnit*>(context);
    // The scope outlives the strong reference: a source released by its delegate during the
    // delivery is destroyed here, knowing it runs on its capture thread.
    DeliveringScope scope(mic);
    // Holds the source alive for the whole delivery. Null means it is already being destroyed, and
    // the block is dropped without an error.
    std::shared_ptr<ZanfoMicRecordSource> source = mic->owner.lock();
    if (!source) return 0;
    // The render buffer has room for kMaxFrames samples, so a larger request would write past its
    // end.
    if (frames == 0 || frames > zerivo::nerbo::VoiceCaptureInput::kMaxFrames) return kParamError;
    platform::AudioBufferList list;
    list.count = 1;
    list.buffers[0].channels = 1;
    list.buffers[0].byteSize = frames * 2;
    list.buffers[0].data = mic->samples.get();
    if (const int32_t status = mic->input->Render(frames, &list)) return status;

    static const platform::PcmFormat kFormat{
        static_cast<uint32_t>(ZanfoMicRecordSource::kSampleRate), 1, 16, false, false};
    const auto* bytes = reinterpret_cast<const uint8_t*>(mic->samples.get());
    platform::SampleTimingInfo timing;
    // A negative sample time is clamped to 0, and any fraction of a sample is cut off.
    const auto sampleIndex = static_cast<int64_t>(std::max(0.0, sampleTime));
    // Converts a sample index to nanoseconds. At a rate of 48000, index 480 would give 480 *
    // 1000000000 / 48000 = 10000000, or 10 ms. The 128-bit product matters on long runs: in 64
    // bits it would overflow beyond about 9.2 billion samples.
    timing.presentationTimeStamp = platform::MediaTime::Make(
        static_cast<int64_t>(static_cast<__int128>(sampleIndex) * 1000000000 /
                             static_cast<int64_t>(ZanfoMicRecordSource::kSampleRate)),
        1000000000);
    // The duration is that of a single sample, not of the whole block.
    timing.duration =
        platform::MediaTime::Make(1, static_cast<int32_t>(ZanfoMicRecordSource::kSampleRate));
    auto sample = platform::SampleBuffer::CreateForPcm(
        kFormat, std::vector<uint8_t>(bytes, bytes + static_cast<size_t>(frames) * 2), timing);
    if (!sample) {
        PLATFORM_LOG(kError, "record", "error");
        return 0;
    }
    source->onOutputBuffer(sample);
    return 0;
}

}  // namespace mic_source_detail

void ZanfoMicRecordSource::setCaptureDeviceSetup(CaptureDeviceSetup setup) {
    std::lock_guard<std::mutex> lock(mic_source_detail::g_setupMutex);
    // Takes effect for units built afterwards; a unit that already exists keeps the input it was
    // given.
    mic_source_detail::CaptureSetup() = std::move(setup);
}

std::shared_ptr<ZanfoMicRecordSource> ZanfoMicRecordSource::initWithUnitType(int64_t unitType) {
    auto source = std::make_shared<ZanfoMicRecordSource>(Token{}, unitType);
    // Registered here and not in the constructor, because a weak pointer to the source exists only
    // once make_shared has returned.
    std::weak_ptr<ZanfoMicRecordSource> weak = source;
    source->interruptionToken_ = ZanfoAudioInterruptionCenter::addObserver([weak](int64_t type) {
        if (const auto self = weak.lock()) self->interruptionNotification(type);
    });
    return source;
}

ZanfoMicRecordSource::ZanfoMicRecordSource(Token, int64_t unitType)
    : unitType_(unitType),
      sourceInfo_(TesqoNativeAudioSourceInfo::initWithFormat(
          TesqoNativeAudioSourceInfo::kFormatInt16, 1, static_cast<int32_t>(kSampleRate), true)),
      asbd_(mic_source_detail::MicFormat()),
      queue_(std::make_unique<ZanfoSerialQueue>(kQueueName)) {}

ZanfoMicRecordSource::~ZanfoMicRecordSource() {
    // Weak pointers to this object have already expired, so an interruption arriving now finds
    // nothing to lock. The observer is removed before the unit is torn down.
    interruptionToken_.Reset();
    releaseUnit();
}

ZanfoRecordControllerClass ZanfoMicRecordSource::SourceSpecifyController() const {
    return ZanfoRecordControllerClassOf<ZanfoMicRecordControllerImpl>();
}

std::shared_ptr<ZanfoMicRecordSoruceInterruptHanlder> ZanfoMicRecordSource::interruptHandler()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The handler is held weakly, so its owner must keep it alive; once it is gone this answers
    // null and interruptions go unreported.
    return interruptHandler_.lock();
}

void ZanfoMicRecordSource::setInterruptHandler(
    std::weak_ptr<ZanfoMicRecordSoruceInterruptHanlder> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    interruptHandler_ = std::move(handler);
}

bool ZanfoMicRecordSource::prepare() {
    if (!ZanfoCaptureDeviceAuthorizationHelper::authorizationWithType(
            std::string(platform::kCaptureMediaTypeAudio))) {
        return false;
    }
    // A running source has already shown that setup works, and the trial below would destroy its
    // live unit.
    if (isRunning()) return true;
    if (!setupAudioUnit()) return false;
    destoryAudioUnit();  // a trial: the session stays configured
    return true;
}

void ZanfoMicRecordSource::start() {
    // A second start is ignored, so the live unit is not disturbed.
    if (isRunning()) return;
    if (!setupAudioUnit()) return;
    startAudioUnit();
    isRunning_.store(true);
}

void ZanfoMicRecordSource::stop() {
    // Stopping during an interruption still gets past this check, because the flag stays set while
    // the unit is gone. Clearing it below keeps interruptEnd from restarting the capture.
    if (!isRunning()) return;
    destoryAudioUnit();
    isRunning_.store(false);
}

bool ZanfoMicRecordSource::setupAudioUnit() {
    bool ok = false;
    // Capturing the local by reference is valid because sync returns after the work has run.
    queue_->sync([&] { ok = setupOnQueue(); });
    return ok;
}

bool ZanfoMicRecordSource::configureSession() {
    using namespace zerivo::nerbo;
    SystemAudioSession& session = SystemAudioSession::Shared();
    const std::string mode = unitType_ == kUnitTypeVoiceProcessing ? kAudioSessionModeVoiceChat
                                                                   : kAudioSessionModeDefault;
    // The options test accepts extra bits: with 13 wanted, a session holding 15 matches (15 & 13 =
    // 13), but one holding 12 does not. After an interruption the session is configured again even
    // if its values still look right.
    const bool matches = !hasInterrupt_.load() &&
                         session.category() == kAudioSessionCategoryPlayAndRecord &&
                         session.mode() == mode &&
                         (session.categoryOptions() & mic_source_detail::kSessionOptions) ==
                             mic_source_detail::kSessionOptions;
    if (!matches) {
        // Errors of these calls are ignored: the activation below decides.
        session.setCategory(kAudioSessionCategoryPlayAndRecord, mic_source_detail::kSessionOptions,
                            nullptr);
        session.setMode(mode, nullptr);
    }
    AudioSessionError error;
    if (!session.setActive(true, 0, &error)) {
        PLATFORM_LOG(kError, "record", "Active session error: %s", error.description.c_str());
        return false;
    }
    // Checked after activation, since the category and mode set above can change the route. Sound
    // that would go to the earpiece is sent to the speaker.
    if (IsVoiceBuiltInReceiver()) {
        session.overrideOutputAudioPort(kAudioSessionPortOverrideSpeaker, nullptr);
    }
    return true;
}

bool ZanfoMicRecordSource::setupOnQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An existing unit counts as success, so calling setup twice builds one unit and leaves
        // the session alone the second time.
        if (audioUnit_) return true;
    }
    if (!configureSession()) return false;

    const auto kind = unitType_ == kUnitTypeVoiceProcessing
                          ? platform::VirtualAudioUnitKind::kVoiceProcessingIo
                          : platform::VirtualAudioUnitKind::kRemoteIo;
    int32_t status = 0;
    // Built in a local and published at the end. Any early return below destroys it, and its
    // destructor undoes whatever had been set up.
    auto mic = std::make_unique<MicUnit>();
    mic->owner = weak_from_this();
    mic->unit = platform::VirtualAudioUnit::Create(kind, &status);
    if (!mic->unit) return false;
    mic->samples = std::make_unique<int16_t[]>(zerivo::nerbo::VoiceCaptureInput::kMaxFrames);
    mic->input = std::make_unique<zerivo::nerbo::VoiceCaptureInput>();
    // The input element: its output-scope stream format, I/O enabled, the input callback.
    if (mic->input->SetStreamFormat(asbd_) != 0) return false;
    // The raw pointer stays valid when the unique_ptr is moved into audioUnit_ later, because the
    // MicUnit itself does not change address.
    if (mic->input->SetInputCallback(mic_source_detail::CaptureCallback, mic.get()) != 0) {
        return false;
    }
    CaptureDeviceSetup setup;
    {
        std::lock_guard<std::mutex> lock(mic_source_detail::g_setupMutex);
        // Copied under the lock and called outside it, so a setup function may itself call
        // setCaptureDeviceSetup without deadlocking.
        setup = mic_source_detail::CaptureSetup();
    }
    if (setup) {
        setup(*mic->input);
    } else {
        // With no setup installed, a generated sine source feeds the input.
        mic->input->SetSource(
            std::make_unique<zerivo::nerbo::SineCaptureSource>(440.0, kSampleRate, 1000, 0));
    }
    if (mic->unit->Initialize() != 0) return false;  // MicUnit disposes of the instance
    {
        std::lock_guard<std::mutex> lock(mutex_);
        audioUnit_ = std::move(mic);
    }
    // Cleared only after the unit is in place. A failed attempt leaves it set, so the next one
    // configures the session again.
    hasInterrupt_.store(false);
    return true;
}

void ZanfoMicRecordSource::startAudioUnit() {
    queue_->sync([this] {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!audioUnit_) return;
        // The input starts only if the output unit did, so no callbacks are requested for a unit
        // that failed to start.
        if (audioUnit_->unit->Start() == 0) audioUnit_->input->Start();
    });
}

void ZanfoMicRecordSource::stopAudioUnit() {
    if (mic_source_detail::t_deliveringUnit != nullptr) return;  // cannot wait for itself
    queue_->sync([this] {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!audioUnit_) return;
        audioUnit_->input->Stop();
        audioUnit_->unit->Stop();
    });
}

void ZanfoMicRecordSource::destoryAudioUnit() {
    releaseUnit();
}

void ZanfoMicRecordSource::releaseUnit() {
    // The marker is per thread and is set during a delivery from any microphone source, not just
    // this one.
    if (mic_source_detail::t_deliveringUnit != nullptr) {
        // On a capture thread the unit cannot wait for that thread: dispose of it from a thread of
        // its own once the delivery returned.
        std::unique_ptr<MicUnit> unit;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            unit = std::move(audioUnit_);
        }
        // The thread owns the unit and does not touch the source, which may be gone by then.
        // Destroying the unit waits for the current callback, so its context stays valid until
        // that returns.
        if (unit) std::thread([unit = std::move(unit)]() mutable { unit.reset(); }).detach();
        return;
    }
    queue_->sync([this] {
        std::unique_ptr<MicUnit> unit;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Moved out under the mutex but destroyed after it is released. Destruction waits for
            // the capture thread, and a delegate there calling hasAudioUnit, for example, would
            // need the same mutex.
            unit = std::move(audioUnit_);
        }
        unit.reset();  // stops the I/O, uninitialises and disposes
    });
}

void ZanfoMicRecordSource::interruptionNotification(int64_t type) {
    if (type == 1) {
        interruptBegin();
    } else if (type == 0) {
        interruptEnd();
    }
}

void ZanfoMicRecordSource::interruptBegin() {
    // The exchange lets the first begin through and drops repeats until an end resets the flag.
    if (isInterrupt_.exchange(true)) return;
    // The handler is told even when the source is not running, and before the unit is released.
    if (const auto handler = interruptHandler()) {
        if (handler->respondsTo(ZanfoMicRecordSoruceInterruptHanlder::kInterruptBegin)) {
            handler->onZanfoMicInterruptBegin(*this);
        }
    }
    if (!isRunning()) return;
    // isRunning_ is deliberately left set, as it is what tells interruptEnd to resume. This second
    // flag makes the rebuild configure the session again.
    hasInterrupt_.store(true);
    destoryAudioUnit();
    zerivo::nerbo::SystemAudioSession::Shared().setActive(
        false, zerivo::nerbo::kAudioSessionNotifyOthersOnDeactivation, nullptr);
}

void ZanfoMicRecordSource::interruptEnd() {
    // An end without a matching begin is ignored, so a stray notification does not rebuild a
    // working unit.
    if (!isInterrupt_.exchange(false)) return;
    if (const auto handler = interruptHandler()) {
        if (handler->respondsTo(ZanfoMicRecordSoruceInterruptHanlder::kInterruptEnd)) {
            handler->onZanfoMicInterruptEnd(*this);
        }
    }
    if (!isRunning()) return;
    // A source started during the interruption already has a unit, and setup would return early on
    // finding it. Removing it first forces a fresh build.
    destoryAudioUnit();
    setupAudioUnit();  // reconfigures the session: hasInterrupt is set
    startAudioUnit();  // nothing when no unit could be built
}

void ZanfoMicRecordSource::onOutputBuffer(const std::shared_ptr<platform::SampleBuffer>& buffer) {
    // Reached from the capture callback with mutex_ not held, so the delegate may call back into
    // the source, even to stop it.
    if (const auto delegate = dataSourceDelegate()) {
        delegate->onZanfoRecordSourceDidOutputAudioBuffer(*this, buffer);
    }
}

bool ZanfoMicRecordSource::IsVoiceBuiltInReceiver() {
    const auto route = zerivo::nerbo::SystemAudioSession::Shared().currentRoute();
    return std::find(route.outputs.begin(), route.outputs.end(),
                     std::string(zerivo::nerbo::kAudioPortBuiltInReceiver)) != route.outputs.end();
}

bool ZanfoMicRecordSource::hasAudioUnit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioUnit_ != nullptr;
}

platform::VirtualAudioUnitKind ZanfoMicRecordSource::audioUnitKind() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // kRemoteIo is also the answer when there is no unit; hasAudioUnit tells the two cases apart.
    return audioUnit_ ? audioUnit_->unit->kind() : platform::VirtualAudioUnitKind::kRemoteIo;
}

zerivo::nerbo::VoiceCaptureInput* ZanfoMicRecordSource::captureDevice() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pointer is borrowed from the unit and dangles once a stop or an interruption destroys
    // it, so it must not be kept.
    return audioUnit_ ? audioUnit_->input.get() : nullptr;
}

}  // namespace zanfo
