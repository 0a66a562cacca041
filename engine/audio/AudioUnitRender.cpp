/*
 * Plays queued PCM blocks through the platform's output unit. Setup prepares the session, the unit
 * and its stream format, and clears needsSetup_ at its very end, so StartInternal and Write try
 * again after a failure. Write appends blocks; the unit calls Render, which takes bytes from the
 * front and counts them for the position. Two flags split the running state: started_ tells
 * whether the unit was started, playing_ whether Render hands out queued audio or silence, so a
 * pause needs no call to the unit.
 */
#include "engine/audio/AudioUnitRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/log/ScopedFunctionLog.h"
#include "engine/core/log/UmbLog.h"
#include "platform/MutexLock.h"
#include "platform/SystemVersion.h"
#include "platform/audio/SystemAudioSession.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kAudioUnitRenderTag = "audio_render";
constexpr uint64_t kSessionOptions = kAudioSessionOptionMixWithOthers |
                                     kAudioSessionOptionAllowBluetooth |
                                     kAudioSessionOptionDefaultToSpeaker;  // 13

// Judges by the low 16 bits: -50 is a failure, while 0x10000 counts as success.
bool Failed(int32_t status) {
    return (status & 0xFFFF) != 0;
}
// Restores the sign of those 16 bits for the log: -50 is masked to 0xFFCE and printed as -50
// again.
int Printed(int32_t status) {
    return static_cast<int16_t>(status & 0xFFFF);
}
}  // namespace

SpeakerPtr CreateSpeaker(int32_t kind) {
    // Kind 0 means no speaker, so callers must expect null; every other kind gives this class.
    if (kind == 0) return nullptr;
    return SpeakerPtr(new AudioUnitRender());
}

AudioUnitRender::AudioUnitRender() {
    // Reserved up front so that Render can put drained blocks back without growing the vector on
    // the unit's thread.
    spare_.reserve(kMaxBlocks + 1);
}

AudioUnitRender::~AudioUnitRender() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, 4, kAudioUnitRenderTag, "~AudioUnitRender", false);
    // The unit's callback holds a pointer to this object, so the unit is closed before the queue
    // is emptied and the members go away.
    CloseUnit();
    Flush();
}

bool AudioUnitRender::SetFormat(const SpeakerFormat& format) {
    platform::MutexLock lock(formatLock_);
    platform::AudioStreamDescription d;
    uint32_t bytesPerSample = 2;
    uint32_t flags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
    // Format 7 is packed float, 3 is float without the packed flag, and any other code falls back
    // to signed 16-bit.
    if (format.format == 7) {
        bytesPerSample = 4;
        flags = platform::kAudioFormatFlagIsFloat | platform::kAudioFormatFlagIsPacked;
    } else if (format.format == 3) {
        bytesPerSample = 4;
        flags = platform::kAudioFormatFlagIsFloat;
    }
    const int32_t r = format.sampleRate;
    int32_t rate = r;
    // Rounds the rate up to the next listed one: 22051 becomes 24000, 44100 stays. Zero or less
    // becomes 8000, and a rate above 48000 is kept as given.
    for (int32_t std : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        if (r < std + 1) {
            rate = std;
            break;
        }
    }
    const uint32_t channels = format.channels >= 2 ? 2 : 1;
    d.sampleRate = rate;
    d.formatId = formatId_;
    d.formatFlags = flags;
    // Stereo 16-bit gives 2 * 2 = 4 bytes per frame; mono float gives 1 * 4 = 4. One packet is one
    // frame, so both sizes are equal.
    d.bytesPerFrame = d.bytesPerPacket = channels * bytesPerSample;
    d.framesPerPacket = 1;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = 8 * bytesPerSample;
    d.reserved = 0;
    const bool same =
        std::fabs(static_cast<float>(d.sampleRate) - static_cast<float>(desc_.sampleRate)) <=
            1.1920929e-7f &&
        d.formatId == desc_.formatId && d.bytesPerPacket == desc_.bytesPerPacket &&
        d.bytesPerFrame == desc_.bytesPerFrame && d.channelsPerFrame == desc_.channelsPerFrame &&
        d.bitsPerChannel == desc_.bitsPerChannel;
    // needsSetup_ is left as it was rather than cleared, so a set-up still due from an earlier
    // change is not lost.
    if (same) return false;
    desc_ = d;
    needsSetup_ = true;
    return true;
}

platform::VirtualAudioUnit* AudioUnitRender::unit() const {
    platform::RecursiveMutexLock lock(unitLock_);
    return unit_.get();
}

platform::AudioStreamDescription AudioUnitRender::description() const {
    platform::MutexLock lock(formatLock_);
    return desc_;
}

int32_t AudioUnitRender::Init(const SpeakerFormat& format, uint8_t voiceProcessing) {
    format_ = format;
    SetFormat(format);
    platform::RecursiveMutexLock lock(unitLock_);
    if (voiceProcessing != voiceProcessing_) needsSetup_ = true;
    voiceProcessing_ = voiceProcessing;
    // Repeating Init with the same settings costs nothing and keeps the queue, because Setup and
    // its Flush are skipped.
    if (!needsSetup_) return 0;
    return Setup(voiceProcessing) ? 0 : -1;
}

bool AudioUnitRender::Setup(uint8_t voiceProcessing) {
    // Blocks carry no format of their own, so those queued under the old one must not be played
    // under the new. The position restarts at 0 as well.
    Flush();
    SystemAudioSession& session = SystemAudioSession::Shared();
    const bool vpio = voiceProcessing != 0;
    const std::string wanted = vpio ? kAudioSessionModeVoiceChat : kAudioSessionModeDefault;
    const char* name = vpio ? "VPIO" : "Normal";
    const bool playAndRecord = session.category() == kAudioSessionCategoryPlayAndRecord;
    const bool voiceChat = session.mode() == kAudioSessionModeVoiceChat;
    // The plain unit accepts any mode except voice chat, while the voice-processing unit needs
    // exactly that mode. A session already fitting is not reconfigured, just activated below.
    const bool untouched = playAndRecord && (vpio ? voiceChat : !voiceChat);
    AudioSessionError error;
    if (!untouched) {
        UMB_LOGW(kAudioUnitRenderTag, "ReActive session %s", name);
        if (GetSystemVersion() >= 10.0f) {
            // The shared session sets category, options and mode as one change here.
            session.setCategory(kAudioSessionCategoryPlayAndRecord, kSessionOptions, &error);
            session.setMode(wanted, &error);
        } else {
            // On systems before 10.0 the mode is changed while the session is inactive, and only
            // if it differs; the activation after this block brings the session back.
            if (session.mode() != wanted) {
                session.setActive(false, 0, &error);
                session.setMode(wanted, &error);
            }
            session.setCategory(kAudioSessionCategoryPlayAndRecord, kSessionOptions, &error);
        }
    }
    // Runs for an untouched session too. Of the session calls, this is the one whose result
    // decides whether set-up goes on.
    if (!session.setActive(true, 0, &error)) {
        UMB_LOGE(kAudioUnitRenderTag, "Active session error: %s", error.description.c_str());
        return false;
    }
    if (!unitCreated_) {
        // Clears a unit left by an attempt that failed at the stream format: that path keeps unit_
        // but leaves unitCreated_ false.
        CloseUnit();
        const auto kind = vpio ? platform::VirtualAudioUnitKind::kVoiceProcessingIo
                               : platform::VirtualAudioUnitKind::kRemoteIo;
        if (!platform::VirtualAudioUnit::FindComponent(kind)) {
            UMB_LOGE(kAudioUnitRenderTag, "Can't find default output \n");
            return false;
        }
        int32_t status = 0;
        unit_ = platform::VirtualAudioUnit::Create(kind, &status);
        if (!unit_) {
            UMB_LOGE(kAudioUnitRenderTag, "Error creating unit: %d \n", Printed(status));
            return false;
        }
        if (int32_t s = unit_->SetRenderCallback(&AudioUnitRender::RenderCallback, this);
            Failed(s)) {
            UMB_LOGE(kAudioUnitRenderTag, "Error setting callback: %d \n", Printed(s));
            // Dropping the half-prepared unit lets the next attempt begin with a new one.
            unit_.reset();
            return false;
        }
        if (int32_t s = unit_->Initialize(); Failed(s)) {
            UMB_LOGE(kAudioUnitRenderTag, "Error initializing unit: %d \n", Printed(s));
            unit_.reset();
            return false;
        }
    }
    // A copy taken under the format lock, so that lock is not held during the calls to the unit.
    const platform::AudioStreamDescription d = description();
    if (int32_t s = unit_->SetStreamFormat(d); Failed(s)) {
        UMB_LOGE(kAudioUnitRenderTag, "Error setting stream format: %d \n", Printed(s));
        return false;
    }
    UMB_LOGI(kAudioUnitRenderTag,
             "VornelAudioUnitRender SetFormat mSampleRate:%e, mFormatID:%u, mBytesPerPacket:%u, "
             "mBytesPerFrame:%u, mChannelsPerFrame:%u, mBitsPerChannel:%u, mFormatFlags:%u",
             d.sampleRate, d.formatId, d.bytesPerPacket, d.bytesPerFrame, d.channelsPerFrame,
             d.bitsPerChannel, d.formatFlags);
    // Reached after every step has passed; each earlier return leaves needsSetup_ set.
    needsSetup_ = false;
    unitCreated_ = true;
    return true;
}

int32_t AudioUnitRender::StartInternal() {
    platform::RecursiveMutexLock lock(unitLock_);
    // Retries a set-up that failed or became due through a new format, with the voice setting Init
    // stored last.
    if ((!unitCreated_ || needsSetup_) && !Setup(voiceProcessing_)) return -1;
    UMB_LOGI(kAudioUnitRenderTag, "VornelAudioUnitRender start\n");
    if (!unit_) {
        UMB_LOGE(kAudioUnitRenderTag, "start audioUnit NULL \n");
        return -1;
    }
    if (!playing_.load()) {
        // Set before the unit starts, since the callback may run at once and would output silence
        // while the flag is false. A failed start takes it back.
        playing_.store(true);
        // After a pause the unit is still running, so setting playing_ is enough to resume.
        if (!started_) {
            UMB_LOGI(kAudioUnitRenderTag, "Try start audio unit in render -->>");
            if (int32_t s = unit_->Start(); Failed(s)) {
                playing_.store(false);
                UMB_LOGE(kAudioUnitRenderTag, "Error Render starting unit: %d \n", Printed(s));
                return -1;
            }
            started_ = true;
        }
    }
    // A successful start settles a resume still pending from an interruption.
    resumeAfterInterruption_ = false;
    return 0;
}

void AudioUnitRender::Start() {
    platform::RecursiveMutexLock lock(unitLock_);
    if (playing_.load()) return;
    // With the unit already running, the flag alone brings the sound back; StartInternal then just
    // does any set-up due and clears the pending resume.
    if (started_) playing_.store(true);
    StartInternal();
}

void AudioUnitRender::Pause() {
    UMB_LOGI(kAudioUnitRenderTag, "VornelAudioUnitRender Pause\n");
    platform::RecursiveMutexLock lock(unitLock_);
    // The unit keeps running and gets silence from Render. Queue and position stay, so Start
    // continues at the same byte.
    playing_.store(false);
}

void AudioUnitRender::Stop() {
    UMB_LOGI(kAudioUnitRenderTag, "VornelAudioUnitRender Stop\n");
    StartInternal();
    platform::RecursiveMutexLock lock(unitLock_);
    playing_.store(false);
    // Unlike Pause, this drops a pending resume, so the end of an interruption does not start
    // playback again.
    resumeAfterInterruption_ = false;
}

void AudioUnitRender::Flush() {
    platform::MutexLock lock(queueLock_);
    while (!blocks_.empty()) {
        // The block keeps its storage for a later Write; blocks beyond kMaxBlocks are freed.
        if (spare_.size() < kMaxBlocks) spare_.push_back(std::move(blocks_.front()));
        blocks_.pop_front();
    }
    consumed_.store(0);
}

void AudioUnitRender::SetMute(bool mute) {
    platform::RecursiveMutexLock lock(unitLock_);
    // volume_ is not touched, so unmuting restores it: a stored 40 becomes 0.4.
    if (unit_) unit_->SetVolume(mute ? 0.0f : static_cast<float>(volume_) / 100.0f);
}

void AudioUnitRender::SetVolume(int32_t volume) {
    platform::RecursiveMutexLock lock(unitLock_);
    // Out-of-range values are clamped: 150 is stored as 100 and reaches the unit as 1.0.
    volume_ = std::clamp(volume, 0, 100);
    if (unit_) unit_->SetVolume(static_cast<float>(volume_) / 100.0f);
}

uint32_t AudioUnitRender::Write(const uint8_t* data, int32_t size) {
    if (!data || size <= 0) return 0;
    bool setup;
    {
        platform::RecursiveMutexLock lock(unitLock_);
        setup = !unitCreated_ || needsSetup_;
    }
    // The first write also starts playback. This must come before the queue lock and the push:
    // Setup's Flush takes that lock itself and would throw the new block away.
    if (setup) StartInternal();
    platform::MutexLock lock(queueLock_);
    // A write is taken whole or not at all; 0 tells the caller that none of the data was queued.
    if (blocks_.size() >= kMaxBlocks) return 0;
    Block block;
    if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
    }
    // A recycled block reuses its storage when that is large enough, which saves an allocation per
    // write.
    block.data.assign(data, data + size);
    block.size = size;
    block.offset = 0;
    blocks_.push_back(std::move(block));
    return static_cast<uint32_t>(size);
}

int64_t AudioUnitRender::BytesToUs(uint64_t bytes) const {
    uint32_t bytesPerFrame;
    double rate;
    {
        platform::MutexLock lock(formatLock_);
        bytesPerFrame = desc_.bytesPerFrame;
        rate = desc_.sampleRate;
    }
    if (bytesPerFrame == 0 || !(rate > 0)) return 0;
    // Integer division drops a partial frame: 96003 bytes at 4 per frame are 24000 frames, which
    // at 48000 Hz give 500000 microseconds.
    const auto frames = static_cast<int64_t>(bytes / bytesPerFrame);
    return static_cast<int64_t>(static_cast<double>(frames) / rate * 1000000.0);
}

int64_t AudioUnitRender::GetPosition() const {
    return BytesToUs(consumed_.load());
}

int64_t AudioUnitRender::QueuedUs() const {
    uint64_t bytes = 0;
    {
        platform::MutexLock lock(queueLock_);
        // A partly played front block counts with its rest: size 4096 at offset 1024 adds 3072.
        // The scope ends before BytesToUs, so the queue lock and the format lock are not held
        // together.
        for (const Block& b : blocks_) bytes += static_cast<uint64_t>(b.size - b.offset);
    }
    return BytesToUs(bytes);
}

bool AudioUnitRender::IsEmpty() const {
    platform::MutexLock lock(queueLock_);
    return blocks_.empty();
}

size_t AudioUnitRender::QueuedBlocks() const {
    platform::MutexLock lock(queueLock_);
    return blocks_.size();
}

int32_t AudioUnitRender::ResetFormatId() {
    // Takes effect at the next SetFormat; the current description is left alone.
    formatId_ = platform::kAudioFormatLinearPcm;
    return 0;
}

int32_t AudioUnitRender::RenderCallback(void* context, uint32_t*, double, uint32_t, uint32_t,
                                        platform::AudioBufferList* buffers) {
    if (!context || !buffers) return -1;
    // The context is the object Setup registered with the unit.
    return static_cast<AudioUnitRender*>(context)->Render(buffers);
}

int32_t AudioUnitRender::Render(platform::AudioBufferList* buffers) {
    // Checked before the queue lock, so a paused speaker leaves both the blocks and the consumed
    // count as they are.
    if (!playing_.load()) {
        if (buffers->count > 0 && buffers->buffers[0].data)
            std::memset(buffers->buffers[0].data, 0, buffers->buffers[0].byteSize);
        return 1;
    }
    platform::MutexLock lock(queueLock_);
    for (uint32_t b = 0; b < buffers->count && b < 2; ++b) {
        auto* out = static_cast<uint8_t*>(buffers->buffers[b].data);
        uint32_t want = buffers->buffers[b].byteSize;
        if (!out) continue;
        // One request may span several blocks: for 1024 bytes with 300 left in front, it copies
        // 300, drops that block and takes 724 from the next.
        while (want > 0 && !blocks_.empty()) {
            Block& front = blocks_.front();
            const auto take =
                std::min<uint32_t>(want, static_cast<uint32_t>(front.size - front.offset));
            std::memcpy(out, front.data.data() + front.offset, take);
            front.offset += static_cast<int32_t>(take);
            out += take;
            want -= take;
            // Counts queued bytes alone, not the silence added below, so the position stands still
            // when the queue runs dry.
            consumed_.fetch_add(take);
            if (front.offset >= front.size) {
                // Staying within the reserved capacity keeps push_back from allocating on the
                // unit's thread.
                if (spare_.size() < spare_.capacity()) spare_.push_back(std::move(front));
                blocks_.pop_front();
            }
        }
        // When the queue runs out, the rest is zeroed so that old buffer contents are not played.
        if (want > 0) std::memset(out, 0, want);
    }
    return 0;
}

void AudioUnitRender::OnInterruption(int32_t kind) {
    // Kind 1 stops the unit and remembers whether it was playing, kind 0 resumes if it was, and
    // kind 2 closes the unit and starts anew. Other kinds are ignored.
    if (kind == 1) {
        platform::RecursiveMutexLock lock(unitLock_);
        // Has to be read before playing_ is cleared below, or the resume would be lost.
        resumeAfterInterruption_ = playing_.load();
        StopUnit();
        playing_.store(false);
        // Cleared whatever StopUnit achieved, so the next start calls the unit's Start again.
        started_ = false;
    } else if (kind == 0) {
        bool resume;
        {
            platform::RecursiveMutexLock lock(unitLock_);
            resume = resumeAfterInterruption_;
        }
        UMB_LOGI(kAudioUnitRenderTag, "AudioInterruption :%d", resume ? 1 : 0);
        if (resume) Start();
    } else if (kind == 2) {
        {
            platform::RecursiveMutexLock lock(unitLock_);
            started_ = false;
            // A successful close clears unitCreated_, which makes the Start below build a new unit
            // through Setup.
            CloseUnit();
        }
        Start();
    }
}

void AudioUnitRender::StopUnit() {
    UMB_LOGI(kAudioUnitRenderTag, "Try to stop audio unit");
    // Gives up rather than wait when another thread holds the lock. From OnInterruption the same
    // thread already owns it, and the recursive lock lets it in again.
    if (!unitLock_.try_lock()) return;
    platform::RecursiveMutexLock lock(unitLock_, std::adopt_lock);
    if (unit_ && started_) {
        if (int32_t s = unit_->Stop(); Failed(s)) {
            lock.unlock();
            UMB_LOGE(kAudioUnitRenderTag, "Error AudioOutputUnitStop: %d", Printed(s));
            return;
        }
        started_ = false;
        UMB_LOGI(kAudioUnitRenderTag, "Audio uint stop success");
    }
}

bool AudioUnitRender::CloseUnit() {
    consumed_.store(0);
    platform::RecursiveMutexLock lock(unitLock_);
    if (!unit_) return true;
    // Cleared before the unit stops, so a callback still arriving outputs silence and leaves the
    // queue alone.
    playing_.store(false);
    bool ok = true;
    if (Failed(unit_->Stop())) {
        UMB_LOGE(kAudioUnitRenderTag, "Error: %s\n", "Couldn't stop the audio unit");
        ok = false;
    }
    started_ = false;
    // Each step runs only if the one before it succeeded. After a failure unit_ and unitCreated_
    // keep their values and false is returned, though both running flags are already cleared.
    if (ok && Failed(unit_->Uninitialize())) {
        UMB_LOGE(kAudioUnitRenderTag, "Error: %s\n", "Couldn't uninitialize the output audio unit");
        ok = false;
    }
    if (ok && Failed(unit_->Dispose())) {
        UMB_LOGE(kAudioUnitRenderTag, "Error: %s\n", "Couldn't dispose the output audio unit");
        ok = false;
    }
    if (!ok) return false;
    unit_.reset();
    unitCreated_ = false;
    UMB_LOGI(kAudioUnitRenderTag, "close audioUnit success\n");
    return true;
}

}  // namespace zerivo::nerbo
