/*
 * Runs a conference-style mix: each Tick pulls a frame from every attached source, measures it,
 * and gives each sink a mix of the other ports, never its own. Ports must be requested before
 * anything is attached; their frames, gains, levels and anti-clip state stay in a record between
 * ticks. One mutex guards all of it and is held even while sources and sinks are called, so other
 * threads wait until the tick's work is done. Methods ending in Locked expect the caller to hold
 * it.
 */
#include "engine/audio/AudioMixer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/audio/AudioLog.h"
#include "engine/audio/AudioMixKernels.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

std::unique_ptr<AudioMixer> AudioMixer::Create(uint32_t maxPorts) {
    if (maxPorts > kAudioMaxPorts) {
        AudioLog("[audio]:maxPorts is too much !the maxPort is %d \n",
                 static_cast<int>(kAudioMaxPorts));
        return nullptr;
    }
    std::unique_ptr<AudioMixer> mixer(new (std::nothrow) AudioMixer());
    if (!mixer || EventCreate(&mixer->event_) != 0) return nullptr;
    platform::MutexLock lock(mixer->mutex_);  // not shared yet; taken for the analysis
    mixer->maxPorts_ = maxPorts;
    return mixer;
}

AudioMixer::~AudioMixer() {
    // Create can drop a mixer whose event was not made, hence the test.
    if (event_) EventDestroy(std::move(event_));
}

namespace {

// Allocation marker kept beside the records: a record in use has bit 7 of flags set.
constexpr uint8_t kInUse = 0x80;

}  // namespace

// One test covers a port out of range, one never requested and one freed, so callers need only
// check for null.
MixerRecord* AudioMixer::RecordLocked(uint32_t port) {
    if (port >= maxPorts_) return nullptr;
    MixerRecord* r = records_[port].get();
    return r && (r->flags & kInUse) ? r : nullptr;
}

// Gives the lowest free port, or -1 when all are taken or the record cannot be allocated.
int AudioMixer::RequestPort() {
    platform::MutexLock lock(mutex_);
    for (uint32_t i = 0; i < maxPorts_; ++i) {
        std::unique_ptr<MixerRecord>& slot = records_[i];
        if (slot && (slot->flags & kInUse)) continue;
        // A port's record is made at its first request (most mixers use a few of their ports)
        // and kept for the next one, so that a tick allocates nothing.
        if (!slot) {
            slot.reset(new (std::nothrow) MixerRecord());
            if (!slot) return -1;
        } else {
            *slot = MixerRecord();
        }
        MixerRecord* r = slot.get();
        // This also leaves bits 0 and 1 clear, so volumes set before the port's first frames apply
        // at once instead of ramping.
        r->flags = kInUse;
        ++allocated_;
        return static_cast<int>(i);
    }
    return -1;
}

bool AudioMixer::FreePort(uint32_t port) {
    platform::MutexLock lock(mutex_);
    MixerRecord* r = RecordLocked(port);
    if (!r) return false;
    // The record stays allocated for reuse; clearing the flags is what makes the port free.
    r->flags = 0;
    r->sink = nullptr;
    r->source = nullptr;
    --allocated_;
    return true;
}

bool AudioMixer::IsAllocated(uint32_t port) {
    platform::MutexLock lock(mutex_);
    return RecordLocked(port) != nullptr;
}

uint32_t AudioMixer::AllocatedCount() {
    platform::MutexLock lock(mutex_);
    return allocated_;
}

bool AudioMixer::AttachSource(uint32_t port, MixSource* source) {
    platform::MutexLock lock(mutex_);
    MixerRecord* r = RecordLocked(port);
    // A port holds one source at a time: the current one must be detached before another is
    // attached.
    if (!r || r->source) return false;
    r->source = source;
    return true;
}

bool AudioMixer::AttachSink(uint32_t port, MixSink* sink) {
    platform::MutexLock lock(mutex_);
    MixerRecord* r = RecordLocked(port);
    if (!r || r->sink) return false;
    r->sink = sink;
    return true;
}

bool AudioMixer::DetachSource(uint32_t port, MixSource* source) {
    platform::MutexLock lock(mutex_);
    MixerRecord* r = RecordLocked(port);
    // Only the attached source can be detached, so a late call from a former one cannot remove its
    // successor.
    if (!r || r->source != source) return false;
    r->source = nullptr;
    // Level smoothing carries history, which must not count towards the next source's loudness.
    r->inputLevel = 0;
    return true;
}

bool AudioMixer::DetachSink(uint32_t port, MixSink* sink) {
    platform::MutexLock lock(mutex_);
    MixerRecord* r = RecordLocked(port);
    if (!r || r->sink != sink) return false;
    r->sink = nullptr;
    return true;
}

bool AudioMixer::SetInputVolume(uint32_t port, uint32_t index) {
    platform::MutexLock lock(mutex_);
    MixerRecord* r = RecordLocked(port);
    if (!r) return false;
    r->inputVolumeIndex = std::min(index, 10u);
    r->inputGain = AudioInputVolumeGain(index);
    // Bit 0 is set once Tick has scaled a frame. Before that the gain jumps to the new value;
    // afterwards VolumeRamp moves it there step by step, avoiding an audible jump.
    if (!(r->flags & 1)) r->inputCurrentGain = static_cast<uint32_t>(r->inputGain);
    return true;
}

bool AudioMixer::SetOutputVolume(uint32_t port, uint32_t index) {
    platform::MutexLock lock(mutex_);
    MixerRecord* r = RecordLocked(port);
    if (!r) return false;
    r->outputVolumeIndex = std::min(index, 10u);
    r->outputGain = AudioOutputVolumeGain(index);
    // Same rule for output, with bit 1, which DeliverLocked sets.
    if (!(r->flags & 2)) r->outputCurrentGain = static_cast<uint32_t>(r->outputGain);
    return true;
}

bool AudioMixer::SetInputMute(uint32_t port, bool mute) {
    platform::MutexLock lock(mutex_);
    MixerRecord* r = RecordLocked(port);
    if (!r) return false;
    r->inputMute = mute ? 1 : 0;
    return true;
}

bool AudioMixer::SetOutputMute(uint32_t port, bool mute) {
    platform::MutexLock lock(mutex_);
    MixerRecord* r = RecordLocked(port);
    if (!r) return false;
    r->outputMute = mute ? 1 : 0;
    return true;
}

bool AudioMixer::Snapshot(uint32_t port, MixerRecord* out) {
    platform::MutexLock lock(mutex_);
    MixerRecord* r = RecordLocked(port);
    if (!r || !out) return false;
    *out = *r;
    return true;
}

void AudioMixer::SetMixLimit(uint32_t limit) {
    platform::MutexLock lock(mutex_);
    // 0 means mix every source. Other limits are capped because the pointer arrays in
    // MixLoudestLocked have kMaxLoudest entries.
    mixLimit_ = std::min(limit, kMaxLoudest);
}

uint32_t AudioMixer::mixLimit() {
    platform::MutexLock lock(mutex_);
    return mixLimit_;
}

bool AudioMixer::Tick(int16_t* out0) {
    {
        platform::MutexLock lock(mutex_);
        const uint32_t n = maxPorts_;
        // 1. Pull every source; a refusal aborts the tick before anything is delivered.
        for (uint32_t i = 0; i < n; ++i) {
            MixerRecord* r = RecordLocked(i);
            if (!r || !r->source) continue;
            const MixSourceStatus status = r->source->GetFrame(r->inputFrame);
            // Ports before this one have already been pulled and ramped; their frames go unmixed
            // and the event is not signalled.
            if (status == MixSourceStatus::kRefused) return false;
            // A muted source is still pulled, so it keeps advancing. Zeroing comes before the
            // ramp, so the gain keeps moving towards its target during silence.
            if (status == MixSourceStatus::kSilent || r->inputMute)
                std::memset(r->inputFrame, 0, sizeof(r->inputFrame));
            VolumeRamp(r->inputFrame, kAudioFrameSamples, &r->inputCurrentGain, r->inputGain);
            r->flags |= 1;
        }
        // 2. Levels.
        std::array<uint32_t, kAudioMaxPorts> level = {};
        for (uint32_t i = 0; i < n; ++i) {
            MixerRecord* r = RecordLocked(i);
            if (!r || !r->source) continue;
            // Three quarters of the new mean plus a quarter of the old level: a steady mean of
            // 1000 gives 750, 937, 984. One quiet frame therefore does not drop a speaker from the
            // loudest ports at once.
            r->inputLevel =
                ((MeanMagnitude(r->inputFrame, kAudioFramePlanar) * 3) >> 2) + (r->inputLevel >> 2);
            level[i] = r->inputLevel;
        }
        // 3-4. Mix and deliver.
        if (mixLimit_ == 0)
            MixAllLocked(n);
        else
            MixLoudestLocked(n, level);
        // Port 0's mix is copied after delivery, so it already includes output mute and volume.
        if (out0) {
            MixerRecord* r = RecordLocked(0);
            if (r)
                std::memcpy(out0, r->mix, sizeof(r->mix));
            else
                std::memset(out0, 0, kAudioFramePlanar * sizeof(int16_t));
        }
    }
    // Signalled after the lock is released, so a woken thread does not stall on the mutex.
    EventSignal(event_.get());
    return true;
}

// Sums all sources once and subtracts each sink's own frame, instead of summing again per sink.
// With sources at 100, 200 and 300 the total is 600, and the first port hears 500; a sink without
// a source hears all 600.
void AudioMixer::MixAllLocked(uint32_t n) {
    uint32_t sources = 0;
    std::memset(total_, 0, sizeof(total_));
    for (uint32_t i = 0; i < n; ++i) {
        MixerRecord* r = RecordLocked(i);
        if (!r || !r->source) continue;
        AddFrame(total_, r->inputFrame, kAudioFramePlanar);
        ++sources;
    }
    for (uint32_t i = 0; i < n; ++i) {
        MixerRecord* r = RecordLocked(i);
        if (!r || !r->sink) continue;
        // Cannot go below 0: a port with a source was counted in the first loop.
        const uint32_t others = sources - (r->source ? 1 : 0);
        if (others == 0) {
            std::memset(r->mix, 0, sizeof(r->mix));
        } else if (others == 1) {
            // One source passes as it is, as in the limited mix.
            for (uint32_t p = 0; p < n; ++p) {
                MixerRecord* other = RecordLocked(p);
                if (p == i || !other || !other->source) continue;
                // Bypasses the anti-clip step, so the sink's decay state does not change.
                std::memcpy(r->mix, other->inputFrame, sizeof(r->mix));
                break;
            }
        } else {
            // Works on a copy, because the next sinks still need the full total.
            std::memcpy(others_, total_, sizeof(others_));
            if (r->source) SubtractFrame(others_, r->inputFrame, kAudioFramePlanar);
            // Left and right keep separate anti-clip gains, so a peak in one half does not lower
            // the other.
            AntiClipSums(others_, kAudioFrameSamples, r->mix, &r->decayLeft);
            AntiClipSums(others_ + kAudioFrameSamples, kAudioFrameSamples,
                         r->mix + kAudioFrameSamples, &r->decayRight);
        }
        DeliverLocked(r);
    }
}

void AudioMixer::MixLoudestLocked(uint32_t n, const std::array<uint32_t, kAudioMaxPorts>& level) {
    // Ports ordered by level, an equal level behind the ones placed; only the first limit + 1
    // places are used: keep those, stably.
    const uint32_t limit = mixLimit_;
    // One place more than the limit, because a sink skips its own port and must still find enough
    // others.
    const uint32_t candidates = std::min<uint32_t>(n, limit + 1);
    uint32_t placed = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t at = placed;
        while (at > 0 && level[order_[at - 1]] < level[i]) --at;
        if (at >= candidates) continue;
        const uint32_t last = std::min(placed, candidates - 1);
        // Shifts from the back to open the place; when the list is full its last entry drops out.
        // With limit 2 and levels 5, 9, 7, 1 the order grows as 0, then 1 0, then 1 2 0, and port
        // 3 finds no place. Sink 1 then hears ports 2 and 0, and sink 3 hears 1 and 2.
        for (uint32_t k = last; k > at; --k) order_[k] = order_[k - 1];
        order_[at] = static_cast<uint8_t>(i);
        placed = std::min(placed + 1, candidates);
    }
    for (uint32_t i = 0; i < n; ++i) {
        MixerRecord* r = RecordLocked(i);
        if (!r || !r->sink) continue;
        const int16_t* picked[kMaxLoudest];
        uint32_t count = 0;
        for (uint32_t c = 0; c < placed && count < limit; ++c) {
            const uint32_t p = order_[c];
            MixerRecord* other = RecordLocked(p);
            // Ports without a source can hold a place at level 0, so they are skipped here.
            if (p == i || !other || !other->source) continue;
            picked[count++] = other->inputFrame;
        }
        if (count == 0) {
            std::memset(r->mix, 0, sizeof(r->mix));
        } else if (count == 1) {
            std::memcpy(r->mix, picked[0], sizeof(r->mix));
        } else {
            const int16_t* right[kMaxLoudest];
            // The second half of each planar frame, mixed separately with its own gain.
            for (uint32_t k = 0; k < count; ++k) right[k] = picked[k] + kAudioFrameSamples;
            const auto c = static_cast<int>(count);
            AntiClipMix(picked, c, kAudioFrameSamples, r->mix, &r->decayLeft);
            AntiClipMix(right, c, kAudioFrameSamples, r->mix + kAudioFrameSamples, &r->decayRight);
        }
        DeliverLocked(r);
    }
}

// Last step for both mix modes; r->sink must be set, which both callers check. Mute zeroes the mix
// before the ramp, so the gain still moves while muted and the level fades: 800, 200, 50, 12.
void AudioMixer::DeliverLocked(MixerRecord* r) {
    if (r->outputMute) std::memset(r->mix, 0, sizeof(r->mix));
    VolumeRamp(r->mix, kAudioFrameSamples, &r->outputCurrentGain, r->outputGain);
    r->flags |= 2;
    r->outputLevel = ((MeanMagnitude(r->mix, kAudioFramePlanar) * 3) >> 2) + (r->outputLevel >> 2);
    // Called with the mutex held, so a slow sink delays the remaining ports and every other mixer
    // call.
    r->sink->PutFrame(r->mix);
}

}  // namespace zerivo::nerbo
