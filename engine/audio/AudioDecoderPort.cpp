/*
 * Queues a port's input records, converts them to the mixer's rate and hands the result out as 10
 * ms planar frames. Put fills the input ring, PrepareInput resamples, cross-fades, fades and
 * applies effects into one output ring per channel, and GetFrame reads those rings. EchoStep, when
 * used, rewrites records still in the input ring, so it has to run before PrepareInput takes them.
 * After EndInput, RetireIfPlayedOut can replace the rings by plain counters of silence; while
 * retired_ is set the ring pointers are null, and methods must branch on it or call Revive first.
 */
#include "engine/audio/AudioDecoderPort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/audio/AudioLog.h"
#include "engine/audio/RingWriteBack.h"
#include "platform/ZeroPages.h"

namespace zerivo::nerbo {

namespace {

// Weight added per sample, a tenth of 16384 rounded down: sample 5 of a join has weight 8190,
// about half, and sample 10 has 16380. Beyond sample 10 the old tail's weight would turn negative,
// which bounds kTail.
constexpr int kCrossFadeStep = 1638;  // Q14
// PrepareInput and PrepareSilence start a record only when the output side has at least this many
// samples free.
constexpr size_t kMinOutputRoom = 3841;
// Voice-change command k (1..9) selects preset kVoicePresets[k - 1]; other commands preset 0.
constexpr uint32_t kVoicePresets[9] = {4, 3, 1, 9, 8, 7, 6, 5, 2};

// Given to the voice processor as its log callback, so that its messages are dropped.
void SilentVoiceLog(const char*) {}

// A ring read down to a few frames' samples moves them to its start, so that a port a frame or
// two ahead keeps to the first pages of its output rings instead of touching all of them in turn.
constexpr size_t kMoveToStartSamples = 4 * kAudioFrameSamples;
// The samples are copied out first so that the ring is empty when it is rewound. The limit on
// count also bounds the stack array, so a fuller ring is left as it is.
void MoveToStart(RtcRingBuffer* ring) {
    const size_t count = RtcRingBuffer_AvailableRead(ring);
    if (ring->readPos == 0 || count > kMoveToStartSamples) return;
    int16_t kept[kMoveToStartSamples];
    RtcRingBuffer_Read(ring, nullptr, kept, count);
    RtcRingBuffer_Rewind(ring);
    RtcRingBuffer_Write(ring, kept, count);
}

// An empty range counts as zero, so an empty record stamped 0 is silence too.
bool AllZero(const int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (samples[i] != 0) return false;
    return true;
}

// A silence record: the zero time stamp that marks one and nothing but zero samples.
bool IsSilence(const AudioInputRecord& record) {
    // The payload is in bytes, hence the division by two, and covers both channels. Zero samples
    // under a non-zero time stamp still count as real input, as does sound stamped 0.
    return record.timestamp == 0 && AllZero(record.samples, record.payloadLength / 2);
}

}  // namespace

// Answers null for a bad rate or channel count and when a buffer, resampler or fade cannot be
// made. Both channels get their resampler and fades even on a mono port, because PrepareInput runs
// the two sides for every record.
std::unique_ptr<AudioDecoderPort> AudioDecoderPort::Create(uint32_t conferenceId,
                                                           const AudioDecoderConfig& config) {
    if (config.rateIndex >= kAudioRateCount || config.channels < 1 || config.channels > 2)
        return nullptr;
    std::unique_ptr<AudioDecoderPort> port(new (std::nothrow) AudioDecoderPort());
    if (!port) return nullptr;
    port->conferenceId_ = conferenceId;
    port->portId_ = config.portId;
    port->channels_ = config.channels;
    port->rateIndex_ = config.rateIndex;
    // Stays at the creation rate while rateIndex_ follows the records; PrepareInput measures time
    // stamp gaps with it.
    port->createRateHz_ = AudioConfIndexToRate(config.rateIndex);
    const uint32_t mode = AudioDecoderResampleMode(config.rateIndex);
    if (!port->AllocateBuffers() || AudioResample_Create(&port->resamplers_[0], mode) != 0 ||
        AudioResample_Create(&port->resamplers_[1], mode) != 0)
        return nullptr;
    for (int c = 0; c < 2; ++c) {
        port->fadeIn_[c] = FadeCreate();
        port->fadeOut_[c] = FadeCreate();
        if (!port->fadeIn_[c] || !port->fadeOut_[c]) return nullptr;
    }
    port->processorApi_ = &CurrentVoiceProcessorApi();
    port->processor_ = port->processorApi_->create(0, 0, 0, 0);
    // Not fatal: the port still decodes, and EchoStep answers -1 without a processor.
    if (!port->processor_) AudioLog("[audio]:[dec] creat ZanfoAP_Create Object faile!!\n");
    return port;
}

// May stop with only some buffers made; the caller has to drop the port or call FreeBuffers.
bool AudioDecoderPort::AllocateBuffers() {
    input_ = RtcRingBuffer_Create(kInputRecords, sizeof(AudioInputRecord));
    output_[0] = RtcRingBuffer_Create(kOutputSamples, sizeof(int16_t));
    output_[1] = RtcRingBuffer_Create(kOutputSamples, sizeof(int16_t));
    // Default-initialised over zero pages: the arrays read as zeros without being written.
    if (void* work = platform::MapZeroPages(sizeof(Work))) work_.reset(new (work) Work);
    return input_ && output_[0] && output_[1] && work_;
}

// Resamplers, tails, fades and counters survive this, which is what lets Revive continue the
// stream. The rings are null afterwards, so the port must be marked retired or discarded.
void AudioDecoderPort::FreeBuffers() {
    input_.reset();
    output_[0].reset();
    output_[1].reset();
    work_.reset();
}

// Repeated calls do nothing until Put receives real input, which clears the mark.
void AudioDecoderPort::EndInput() {
    if (inputEnded_) return;
    inputEnded_ = true;
    // What was converted before is taken to be sound until it has been mixed.
    soundUntil_ = outputWritten_;
}

// A fade that is switched on but has not reached its length would restart at the wrong point if
// its samples were no longer passed through it, so it holds up retirement.
bool AudioDecoderPort::FadesRunOut() const {
    for (int c = 0; c < 2; ++c) {
        if (fadeInOn_ && fadeIn_[c] && fadeIn_[c]->position < fadeIn_[c]->length) return false;
        if (fadeOutOn_ && fadeOut_[c] && fadeOut_[c]->position < fadeOut_[c]->length) return false;
    }
    return true;
}

// Answers whether the port is retired, retiring it now if nothing audible can still come out: no
// real record queued, all sound read, no effect or echo step that needs the samples, and no fade
// running.
bool AudioDecoderPort::RetireIfPlayedOut() {
    if (retired_) return true;
    if (!inputEnded_ || !lastConvertedSilent_ || realQueued_ > 0 || outputRead_ < soundUntil_ ||
        voiceOn_ || pitchOn_ || tempoOn_ || rateOn_ || aecOn_ || nsOn_ || !FadesRunOut())
        return false;
    // The tails are samples held back from the last record; they would still be heard in the next
    // join.
    for (const auto& tail : tails_)
        if (!AllZero(tail, kTail)) return false;
    // The queued records are silence; one at another rate would reset the converters: keep the
    // rings for that.
    const size_t queued = RtcRingBuffer_AvailableRead(input_.get());
    for (size_t k = 0; k < queued; ++k) {
        const AudioInputRecord& slot = QueuedInputSlot(k);
        // Leaving here is harmless to the state: count is still 0, so the entries already noted
        // are not read.
        if (slot.rateIndex != rateIndex_) return false;
        silence_.queued[k] = {slot.payloadLength, slot.channels};
    }
    // From here on the port is described by the queued payload sizes and the number of prepared
    // samples. One ring's count serves for both, as they are written and read in step.
    silence_.head = 0;
    silence_.count = static_cast<int>(queued);
    silence_.held = RtcRingBuffer_AvailableRead(output_[0].get());
    FreeBuffers();
    retired_ = true;
    AudioLog("[audio]:[dec] channelId: %u input ended and played out: buffers given back\n",
             portId_);
    return true;
}

// Rebuilds the rings with as much silence as the counters describe, so that free slots and
// prepared samples read the same before and after. On failure the port stays retired with its
// counters intact, and a later call can try again.
bool AudioDecoderPort::Revive() {
    if (!retired_) return true;
    if (!AllocateBuffers()) {
        FreeBuffers();
        AudioLog("[audio]:[dec] channelId: %u cannot take its buffers again\n", portId_);
        return false;
    }
    // The silence it counted goes back into the rings: converted samples, then queued records.
    static constexpr int16_t kZeros[kAudioFrameSamples] = {};
    for (size_t left = silence_.held; left > 0;) {
        const size_t n = std::min<size_t>(left, kAudioFrameSamples);
        RtcRingBuffer_Write(output_[0].get(), kZeros, n);
        RtcRingBuffer_Write(output_[1].get(), kZeros, n);
        left -= n;
    }
    // Neither pendingBytes_ nor realQueued_ changes here: the bytes were counted when the silence
    // was put, and none of these records is real. Only the fields are filled in, so the samples
    // rely on the new ring's storage reading as zeros.
    for (int k = 0; k < silence_.count; ++k) {
        const QueuedSilence& q = silence_.queued[(silence_.head + k) % kInputRecords];
        AudioInputRecord* slot = AppendInputSlot();
        slot->rateIndex = rateIndex_;
        slot->payloadLength = q.payloadLength;
        slot->timestamp = 0;
        slot->channels = q.channels;
    }
    silence_ = {};
    retired_ = false;
    return true;
}

// The object was built in mapped pages with placement new, so it is destroyed by hand and the
// pages are returned with the size they were mapped with; a plain delete would not match.
void AudioDecoderPort::WorkUnmap::operator()(Work* work) const noexcept {
    work->~Work();
    platform::UnmapZeroPages(work, sizeof(Work));
}

// Effects and processor are raw handles and go back through the function table that made them.
// Either effect may be missing if its creation failed.
AudioDecoderPort::~AudioDecoderPort() {
    for (SoundEffect* effect : effects_)
        if (effect && effectApi_) effectApi_->destroy(effect);
    if (processor_ && processorApi_) processorApi_->destroy(processor_);
}

int AudioDecoderPort::Put(const AudioInputRecord& record) {
    const uint32_t channels = record.channels;
    const bool channelsOk = channels == 1 || channels == 2;
    // The channel test comes first because the later terms divide by the channel count. A stereo
    // payload of 1764 bytes is 441 samples per channel; 1762 leaves 2 bytes over and is refused.
    if (record.rateIndex >= kAudioRateCount || !channelsOk ||
        record.payloadLength % (2 * channels) != 0 ||
        record.payloadLength / (2 * channels) > AudioMaxRecordSamples(record.rateIndex)) {
        AudioLog(
            "[audio]:[dec] channelId: %u record refused: rate index %u channels %u payload %u\n",
            portId_, record.rateIndex, channels, static_cast<unsigned>(record.payloadLength));
        return -2;
    }
    const bool silence = IsSilence(record);
    // Real input reopens the stream even if the record is then turned away for lack of room.
    if (!silence) inputEnded_ = false;
    // Silence at the current rate needs no buffers and is only counted. Silence at another rate
    // must go through PrepareInput, which resets the converters, so it revives the port.
    if (retired_ && silence && record.rateIndex == rateIndex_) {
        // One slot is kept free, the same rule as for the ring below, so a port takes equally many
        // records in either state.
        if (FreeSlots() < 2) return -1;
        silence_.queued[(silence_.head + silence_.count) % kInputRecords] = {record.payloadLength,
                                                                             record.channels};
        ++silence_.count;
        pendingBytes_ += record.payloadLength;
        return 0;
    }
    // A port that cannot get its buffers back answers as if it were full; the record is not taken.
    if (!Revive()) return -1;
    if (RtcRingBuffer_AvailableWrite(input_.get()) < 2) return -1;
    // Written in place as RtcRingBuffer_Write would write one record, but only the samples in
    // use and the fields: a slot holds 15 KB, a 10 ms record a tenth of it.
    AudioInputRecord* slot = AppendInputSlot();
    std::memcpy(slot->samples, record.samples, record.payloadLength);
    slot->rateIndex = record.rateIndex;
    slot->payloadLength = record.payloadLength;
    slot->timestamp = record.timestamp;
    slot->channels = record.channels;
    pendingBytes_ += record.payloadLength;
    // RetireIfPlayedOut waits for this count to fall to zero.
    if (!silence) ++realQueued_;
    return 0;
}

// Claims the next slot and counts it as written at once. The caller must have checked for room,
// and must fill the fields before the ring is read, since the slot may still hold an older record.
AudioInputRecord* AudioDecoderPort::AppendInputSlot() {
    RtcRingBuffer& ring = *input_;
    // Empty: start again at the first slot, so that a port kept a few records ahead only ever
    // touches the pages of its first slots, not all twenty (some 100 kB) in turn.
    RtcRingBuffer_Rewind(&ring);
    // The write position may rest one past the last slot and is folded back only at the next
    // append; wrap then tells that the writer is a lap ahead of the reader.
    if (ring.writePos == ring.elementCount) {
        ring.writePos = 0;
        ring.wrap = 1;
    }
    auto* slot =
        reinterpret_cast<AudioInputRecord*>(ring.data.data() + ring.writePos * ring.elementSize);
    ++ring.writePos;
    return slot;
}

// Looks at a queued record without consuming it, k = 0 being the oldest. With 20 slots, a read
// position of 18 and k = 3 the slot is 21 % 20 = 1. k must be below the number of queued records.
const AudioInputRecord& AudioDecoderPort::QueuedInputSlot(size_t k) const {
    const RtcRingBuffer& ring = *input_;
    return *reinterpret_cast<const AudioInputRecord*>(
        ring.data.data() + ((ring.readPos + k) % ring.elementCount) * ring.elementSize);
}

int AudioDecoderPort::FreeSlots() const {
    if (retired_) return kInputRecords - silence_.count;
    return static_cast<int>(RtcRingBuffer_AvailableWrite(input_.get()));
}

size_t AudioDecoderPort::PreparedSamples() const {
    if (retired_) return silence_.held;
    return RtcRingBuffer_AvailableRead(output_[0].get());
}

// Joins a record to the previous one through a held-back tail. In a continuous stream the old tail
// goes out first and the new record follows short of its last kTail samples, so m samples come
// out, kTail late. At a break the old tail is blended into the record's start instead, and only m
// - kTail come out. Needs m of at least kTail and separate in and out buffers.
void AudioDecoderPort::CrossFade(int channel, const int16_t* in, int m, bool discontinuity,
                                 int16_t* out, int* outCount) {
    int16_t* tail = tails_[channel];
    if (discontinuity) {
        const int count = m - kTail;
        for (int i = 0; i < count; ++i) {
            if (i < kTail) {
                const int32_t w = kCrossFadeStep * i;
                // Sample 0 is the old tail alone. At i = 5, with a new sample of 1000 over a tail
                // of 0, the result is 1000 * 8190 >> 14 = 499.
                out[i] = static_cast<int16_t>((in[i] * w + tail[i] * (16384 - w)) >> 14);
            } else {
                out[i] = in[i];
            }
        }
        *outCount = count;
    } else {
        std::memcpy(out, tail, sizeof(tails_[channel]));
        std::memcpy(out + kTail, in, static_cast<size_t>(m - kTail) * sizeof(int16_t));
        *outCount = m;
    }
    // Must come last, as both branches above still read the old tail.
    std::memcpy(tail, in + m - kTail, sizeof(tails_[channel]));
}

// Runs each channel through its own effect handle into work_->effected and sets count to what came
// out, which may differ from what went in.
void AudioDecoderPort::ApplyEffects(int16_t* left, int16_t* right, int* count) {
    if (!effects_[0] || !effects_[1]) return;
    const int stereo = channels_ == 2 ? 2 : 1;
    int16_t* in[2] = {left, right};
    int got[2] = {0, 0};
    for (int c = 0; c < stereo; ++c) {
        // Passed in as the room available and returned as the number of samples produced. A failed
        // call counts as none.
        got[c] = static_cast<int>(
            std::min<size_t>(4096, RtcRingBuffer_AvailableWrite(output_[c].get())));
        if (effectApi_->process(effects_[c], in[c], *count, work_->effected[c], &got[c]) != 0)
            got[c] = 0;
    }
    // The left count decides. With 441 left and 430 right, 11 zeros are appended on the right; a
    // longer right side loses its surplus. The two output rings depend on equal counts.
    if (stereo == 2 && got[0] != got[1]) {
        AudioLog("[audio]:audio effect is warning  \n");
        if (got[1] < got[0])
            std::memset(work_->effected[1] + got[1], 0,
                        static_cast<size_t>(got[0] - got[1]) * sizeof(int16_t));
    }
    if (stereo == 1) std::memcpy(work_->effected[1], work_->effected[0], got[0] * sizeof(int16_t));
    *count = got[0];
}

void AudioDecoderPort::WarnShortRecord(uint32_t payloadLength) const {
    AudioLog("[audio]:[dec1] warning channelId: %d paylaodLen %d is too small !!\n",
             static_cast<int>(portId_), static_cast<int>(payloadLength));
    AudioLog("[audio]:[dec2] warning channelId: %d paylaodLen %d is too small !!\n",
             static_cast<int>(portId_), static_cast<int>(payloadLength));
}

// PrepareInput for a retired port: takes the counted records in order and advances the same state,
// but adds to a sample count instead of writing samples. A limit below 1 means no limit.
void AudioDecoderPort::PrepareSilence(int limit) {
    int done = 0;
    int16_t zeros[kAudioResampleMaxIn] = {};
    int16_t converted[kAudioResampleMaxOut];
    while (silence_.count > 0 && kOutputSamples - silence_.held >= kMinOutputRoom) {
        if (limit >= 1 && done >= limit) break;
        const QueuedSilence record = silence_.queued[silence_.head];
        silence_.head = (silence_.head + 1) % kInputRecords;
        --silence_.count;
        // More bytes than are pending means the accounts disagree; the total is cleared and the
        // pass ends, with this record already taken out.
        if (record.payloadLength > pendingBytes_) {
            pendingBytes_ = 0;
            break;
        }
        pendingBytes_ -= record.payloadLength;
        ++done;
        // As PrepareInput converts a silence record: the converters advance over zeros, the
        // record is a discontinuity, and the cross-fade drops a tail's worth of samples.
        const uint32_t channels = record.channels == 2 ? 2 : 1;
        const int n = std::min<int>(record.payloadLength / (2 * channels), kAudioResampleMaxIn);
        int32_t m = 0;
        int32_t mRight = 0;
        // The converted samples are thrown away, so one buffer serves both calls. What matters is
        // the count and the converters' inner state, which real input will continue from.
        if (AudioResample_Process(&resamplers_[0], zeros, converted, n, &m) != 0 ||
            AudioResample_Process(&resamplers_[1], zeros, converted, n, &mRight) != 0)
            continue;
        if (m < kTail) {
            WarnShortRecord(record.payloadLength);
            m = kTail;
        }
        channels_ = channels;
        previousOutCount_ = m;
        previousTimestamp_ = 0;
        // A record padded up to kTail adds nothing. Noise suppression, which would bypass the
        // cross-fade, cannot be on here: it prevents retirement, and switching it on revives the
        // port first.
        silence_.held += static_cast<size_t>(m - kTail);
        outputWritten_ += static_cast<uint64_t>(m - kTail);
    }
}

// Converts queued records until the input is empty, the output lacks room or limit records are
// done; a limit below 1 means no limit. Each record is split by channel, resampled, joined to the
// previous one, faded, passed through the effects and written to both rings.
void AudioDecoderPort::PrepareInput(int limit) {
    if (retired_) {
        PrepareSilence(limit);
        return;
    }
    Work& w = *work_;
    int done = 0;
    while (RtcRingBuffer_AvailableRead(input_.get()) > 0 &&
           RtcRingBuffer_AvailableWrite(output_[0].get()) >= kMinOutputRoom) {
        if (limit >= 1 && done >= limit) break;
        // One record never wraps: read it in place (nothing writes the ring during this pass).
        void* slot = nullptr;
        RtcRingBuffer_Read(input_.get(), &slot, &w.record, 1);
        const AudioInputRecord& record = *static_cast<const AudioInputRecord*>(slot);
        if (record.payloadLength > pendingBytes_) {
            pendingBytes_ = 0;
            break;
        }
        pendingBytes_ -= record.payloadLength;
        ++done;
        // Judged on the record as it is now, which EchoStep may have rewritten since Put.
        lastConvertedSilent_ = IsSilence(record);
        if (!lastConvertedSilent_ && realQueued_ > 0) --realQueued_;
        const uint32_t channels = record.channels == 2 ? 2 : 1;
        const int n = std::min<int>(record.payloadLength / (2 * channels), kAudioResampleMaxIn);
        // A loop per layout: with a constant stride the compiler vectorises the split.
        if (channels == 2) {
            for (int i = 0; i < n; ++i) {
                w.split[0][i] = record.samples[2 * i];
                w.split[1][i] = record.samples[2 * i + 1];
            }
        } else {
            // Mono feeds both converters, so the right one has a matching history if a stereo
            // record follows.
            for (int i = 0; i < n; ++i) w.split[0][i] = w.split[1][i] = record.samples[i];
        }
        bool discontinuity = false;
        // The reset drops the converters' history, so the join to the old rate's samples has to be
        // blended.
        if (record.rateIndex != rateIndex_ && record.rateIndex < kAudioRateCount) {
            const uint32_t mode = AudioDecoderResampleMode(record.rateIndex);
            AudioResample_Reset(&resamplers_[0], mode);
            AudioResample_Reset(&resamplers_[1], mode);
            rateIndex_ = record.rateIndex;
            discontinuity = true;
        }
        int32_t m = 0;
        int32_t mRight = 0;
        // A record that fails to convert is consumed without output, and leaves the previous time
        // stamp as it was.
        if (AudioResample_Process(&resamplers_[0], w.split[0], w.resampled[0], n, &m) != 0 ||
            AudioResample_Process(&resamplers_[1], w.split[1], w.resampled[1], n, &mRight) != 0)
            continue;
        int16_t* left = w.resampled[0];
        int16_t* right = w.resampled[1];
        int count = m;
        if (!nsOn_) {
            // CrossFade copies m - kTail samples, which must not be negative, so a short record is
            // filled up with zeros.
            if (m < kTail) {
                WarnShortRecord(record.payloadLength);
                std::fill(left + m, left + kTail, 0);
                std::fill(right + m, right + kTail, 0);
                m = kTail;
            }
            channels_ = channels;
            const int64_t ts = record.timestamp;
            if (ts == 0) discontinuity = true;
            if (previousOutCount_ == 0) previousOutCount_ = m;
            // Taken as a distance, so a jump backwards counts as much as one forwards.
            const int64_t elapsed =
                ts > previousTimestamp_ ? ts - previousTimestamp_ : previousTimestamp_ - ts;
            // A break is a gap of at least ten times the previous record's output. At 44100 Hz
            // with 441 samples before, 100 ms gives 4410 and is a break; 99 ms gives 4365 and is
            // not.
            if (elapsed * static_cast<int64_t>(createRateHz_) / 1000 >=
                10 * static_cast<int64_t>(previousOutCount_))
                discontinuity = true;
            if (ts != 0 && ts == previousTimestamp_) {
                AudioLog("[audio]:[dec] channelId: %d have a same frame !!\n",
                         static_cast<int>(portId_));
                discontinuity = true;
            }
            previousOutCount_ = m;
            CrossFade(0, left, m, discontinuity, w.faded[0], &count);
            CrossFade(1, right, m, discontinuity, w.faded[1], &count);
            left = w.faded[0];
            right = w.faded[1];
        } else {
            channels_ = channels;
        }
        // Done in place, with a fade object per channel so that both sides advance over the same
        // samples.
        for (int c = 0; c < 2; ++c) {
            int16_t* samples = c == 0 ? left : right;
            if (fadeInOn_ && FadeApply(fadeIn_[c].get(), samples, count, samples) < 0)
                AudioLog("[audio]:audio_fade_in return a error: outLen：%d!\n", count);
            if (fadeOutOn_ && FadeApply(fadeOut_[c].get(), samples, count, samples) < 0)
                AudioLog("[audio]:audio_fade_out return a error: outLen：%d!\n", count);
        }
        if (voiceOn_ || pitchOn_ || tempoOn_ || rateOn_) {
            ApplyEffects(left, right, &count);
            left = w.effected[0];
            right = w.effected[1];
        }
        // Both rings take the same count, mono included; PreparedSamples and the room test look at
        // the left one only.
        RtcRingBuffer_Write(output_[0].get(), left, static_cast<size_t>(count));
        RtcRingBuffer_Write(output_[1].get(), right, static_cast<size_t>(count));
        outputWritten_ += static_cast<uint64_t>(count);
        // Only an ended port looks: sound written after the end delays its retirement.
        if (inputEnded_ && count > 0 &&
            !(AllZero(left, static_cast<size_t>(count)) &&
              AllZero(right, static_cast<size_t>(count))))
            soundUntil_ = outputWritten_;
        previousTimestamp_ = record.timestamp;
    }
}

// Fills one frame, left half first and right half after it. With less than a frame prepared it
// gives zeros and kSilent, consumes nothing and leaves outputRead_ alone, so a partial frame waits
// for more input.
MixSourceStatus AudioDecoderPort::GetFrame(int16_t* planar) {
    RtcRingBuffer* left = output_[0].get();
    RtcRingBuffer* right = output_[1].get();
    if (PreparedSamples() < kAudioFrameSamples) {
        AudioLog("[audio]:audio buffer pool ,can't get dec data \n");
        std::memset(planar, 0, kAudioFramePlanar * sizeof(int16_t));
        AudioLog(
            "[audio]:[dec] channelId: %d dec bit buf is empty available_read RingBufHandle "
            "%d!!,ringBufHandleSamplesLen %d\n",
            static_cast<int>(portId_), kInputRecords - FreeSlots(),
            static_cast<int>(pendingBytes_));
        return MixSourceStatus::kSilent;
    }
    // Must be settled before the rings are used, since left and right are null on a retired port.
    if (retired_) {
        std::memset(planar, 0, kAudioFramePlanar * sizeof(int16_t));
        silence_.held -= kAudioFrameSamples;
        outputRead_ += kAudioFrameSamples;
        return MixSourceStatus::kOk;
    }
    RtcRingBuffer_Read(left, nullptr, planar, kAudioFrameSamples);
    // Both rings always hold the same count; a mono port drops its right copy.
    if (channels_ == 2 && RtcRingBuffer_AvailableRead(right) >= kAudioFrameSamples) {
        RtcRingBuffer_Read(right, nullptr, planar + kAudioFrameSamples, kAudioFrameSamples);
    } else {
        // The right copy is skipped rather than left behind, which keeps the two rings level.
        RtcRingBuffer_MoveReadPtr(right, kAudioFrameSamples);
        std::memcpy(planar + kAudioFrameSamples, planar, kAudioFrameSamples * sizeof(int16_t));
    }
    outputRead_ += kAudioFrameSamples;
    MoveToStart(left);
    MoveToStart(right);
    return MixSourceStatus::kOk;
}

// Makes the handles on first need, one single-channel handle per side. If only one can be made it
// is kept, and the next call tries again for the other.
bool AudioDecoderPort::EnsureEffects() {
    if (effects_[0] && effects_[1]) return true;
    if (!effectApi_) effectApi_ = &CurrentSoundEffectApi();
    for (SoundEffect*& effect : effects_) {
        if (!effect) effect = effectApi_->create(44100, 1);
    }
    if (!effects_[0] || !effects_[1]) {
        AudioLog("[audio]:[dec] channelId: %u sound effect could not be created\n", portId_);
        return false;
    }
    return true;
}

// A non-zero value creates the handles if needed and marks the effect as on. Zero is passed on to
// existing handles but does not clear the mark, so records keep going through them and the port
// does not retire.
void AudioDecoderPort::SetEffect(uint32_t effect, float value) {
    Revive();  // a setting applies to what the port converts from now on
    if (value != 0.0f && EnsureEffects()) {
        switch (effect) {
            case 0:
                pitchOn_ = true;
                break;
            case 1:
                tempoOn_ = true;
                break;
            case 2:
                rateOn_ = true;
                break;
            case 3:
                effect3On_ = true;
                break;
            default:
                AudioLog("[audio]:set effect is erro!!");
                break;
        }
    }
    for (SoundEffect* handle : effects_) {
        if (!handle) continue;
        switch (effect) {
            case 0:
                // Rounded to whole semitones after clamping: 12.6 becomes 12 and 2.5 becomes 3.
                effectApi_->setPitchSemiTones(
                    handle, static_cast<int>(std::lround(std::clamp(value, -12.0f, 12.0f))));
                break;
            case 1:
                effectApi_->setTempoChange(handle, std::clamp(value, -50.0f, 100.0f));
                break;
            case 2:
                effectApi_->setRateChange(handle, std::clamp(value, -50.0f, 100.0f));
                break;
            case 3:
                break;
            default:
                AudioLog("[audio]:do no thing effect");
                break;
        }
    }
}

// The value only switches the change on or off; the command picks the preset. Command 4 reads
// index 3 of the table and gives preset 9.
void AudioDecoderPort::SetVoiceChange(uint32_t command, float value) {
    Revive();  // a setting applies to what the port converts from now on
    voiceOn_ = value != 0.0f;
    if (voiceOn_) EnsureEffects();
    // Switched off, the preset goes too: it would otherwise keep sounding under a tempo or pitch.
    const int preset =
        voiceOn_ && command >= 1 && command <= 9 ? static_cast<int>(kVoicePresets[command - 1]) : 0;
    for (SoundEffect* handle : effects_)
        if (handle) effectApi_->setVoiceChangerPreMode(handle, preset);
}

// Room for a full ring of records from each side, made once and then kept. A failure is only
// logged here; EchoStep checks again and answers -1.
void AudioDecoderPort::EnsureStaging() {
    if (!nearStaging_) nearStaging_.reset(new (std::nothrow) AudioInputRecord[kInputRecords]);
    if (!farStaging_) farStaging_.reset(new (std::nothrow) AudioInputRecord[kInputRecords]);
    if (!nearStaging_ || !farStaging_)
        AudioLog("[audio]:[aec] channelId: %u no memory for the echo step\n", portId_);
}

void AudioDecoderPort::SetEchoCancellation(bool on) {
    Revive();  // a setting applies to what the port converts from now on
    aecOn_ = on;
    if (on) EnsureStaging();
}

// Any non-zero value switches it on: 0.2 gives level 1, 0.5 level 2 and 0.66 or more level 3.
// While it is on, PrepareInput skips the cross-fade.
void AudioDecoderPort::SetNoiseSuppression(float value) {
    Revive();  // a setting applies to what the port converts from now on
    if (value == 0.0f) {
        nsOn_ = false;
        return;
    }
    nsOn_ = true;
    EnsureStaging();
    nsLevel_ = value < 0.33f ? 1 : (value < 0.66f ? 2 : 3);
    // EchoStep sends the level again after initialising the processor, so a value set before the
    // first step is not lost.
    if (processor_) processorApi_->setConfig(processor_, kVoiceNsLevel, &nsLevel_);
}

// Shapes 0 and 2 set the fade in, 1 and 3 the fade out, and each leaves the other alone. The
// length is counted at 44100 Hz because fades run on resampled audio; 250 ms is passed as 0.25 s.
void AudioDecoderPort::SetFade(uint32_t shape, int32_t durationMs) {
    Revive();  // a setting applies to what the port converts from now on
    if (shape > 3) return;
    const bool in = shape == 0 || shape == 2;
    (in ? fadeInOn_ : fadeOutOn_) = durationMs >= 1;
    if (durationMs <= 0) return;
    AudioFadePtr* fades = in ? fadeIn_ : fadeOut_;
    for (int c = 0; c < 2; ++c)
        if (fades[c]) FadeConfigure(fades[c].get(), 44100, shape, durationMs / 1000.0);
}

// Runs the queued records of this port (near) and the far port through the voice processor in
// pairs and puts the results back in their slots, still queued. Answers the number of pairs
// handled, or -1 when it cannot run.
int AudioDecoderPort::EchoStep(AudioDecoderPort* far) {
    if (!far || (!aecOn_ && !nsOn_) || !processor_ || retired_ || far->retired_) return -1;
    const VoiceProcessorApi& api = *processorApi_;
    // Done once, with both ports' rates as they are at the first step; later rate changes do not
    // initialise it again.
    if (!processorInitialised_) {
        processorInitialised_ = true;
        api.setLogCallback(&SilentVoiceLog);
        api.init(processor_, 1, 1, static_cast<int>(AudioConfIndexToRate(rateIndex_)),
                 static_cast<int>(AudioConfIndexToRate(far->rateIndex_)),
                 static_cast<int>(AudioConfIndexToRate(rateIndex_)));
        const uint16_t mode = 5;
        const uint16_t level = 3;
        api.setConfig(processor_, kVoiceAecMode, &mode);
        api.setConfig(processor_, kVoiceAecLevel, &level);
        api.setConfig(processor_, kVoiceNsLevel, &nsLevel_);
    }
    if (!nearStaging_ || !farStaging_) return -1;  // memory was short when switched on
    const uint16_t aec = aecOn_ ? 1 : 0;
    const uint16_t ns = nsOn_ ? 1 : 0;
    // Sent on every step, so switching either feature takes effect without a new initialisation.
    api.setConfig(processor_, kVoiceAecOn, &aec);
    api.setConfig(processor_, kVoiceNsOn, &ns);

    RtcRingBuffer* nearRing = input_.get();
    RtcRingBuffer* farRing = far->input_.get();
    // The reads below move the rings on; these positions are restored afterwards so that
    // PrepareInput still finds the records.
    const size_t nearRead = nearRing->readPos;
    const int32_t nearWrap = nearRing->wrap;
    const size_t farRead = farRing->readPos;
    const int32_t farWrap = farRing->wrap;
    const size_t nearCount = RtcRingBuffer_AvailableRead(nearRing);
    const size_t farCount = RtcRingBuffer_AvailableRead(farRing);
    if (nearCount != farCount)
        AudioLog("[audio]:[aec] near records %d and far records %d differ\n",
                 static_cast<int>(nearCount), static_cast<int>(farCount));
    Work& w = *work_;
    int processed = 0;
    while (processed < kInputRecords && RtcRingBuffer_AvailableRead(nearRing) > 0 &&
           RtcRingBuffer_AvailableRead(farRing) > 0) {
        AudioInputRecord& n = nearStaging_[processed];
        AudioInputRecord& f = farStaging_[processed];
        RtcRingBuffer_Read(nearRing, nullptr, &n, 1);
        RtcRingBuffer_Read(farRing, nullptr, &f, 1);
        const uint32_t nc = n.channels == 2 ? 2 : 1;
        const uint32_t fc = f.channels == 2 ? 2 : 1;
        const int nn = std::min<int>(n.payloadLength / (2 * nc), kAudioResampleMaxIn);
        const int fn = std::min<int>(f.payloadLength / (2 * fc), kAudioResampleMaxIn);
        // Stops at the first pair in which neither record holds exactly 10 ms, such as 441 samples
        // per channel at 44100 Hz. That pair is not counted and stays unchanged in its rings.
        if (nn != static_cast<int>(AudioConfIndexToRate(n.rateIndex) / 100) &&
            fn != static_cast<int>(AudioConfIndexToRate(f.rateIndex) / 100))
            break;
        // The processor was initialised for one channel, so stereo is averaged; the sum is formed
        // as int, and 30000 + 20000 gives 25000 without overflow.
        for (int i = 0; i < nn; ++i)
            w.mono[0][i] = nc == 2
                               ? static_cast<int16_t>((n.samples[2 * i] + n.samples[2 * i + 1]) / 2)
                               : n.samples[i];
        for (int i = 0; i < fn; ++i)
            w.mono[1][i] = fc == 2
                               ? static_cast<int16_t>((f.samples[2 * i] + f.samples[2 * i + 1]) / 2)
                               : f.samples[i];
        // The far sound goes in before the near one, since it is the reference the echo is removed
        // against.
        const int render = api.processRender(processor_, w.mono[1], fn);
        int out = kAudioResampleMaxIn;
        const int capture = api.processCapture(processor_, w.mono[0], nn, w.processed, &out);
        // On failure the near record keeps its own samples and the pair still counts as handled.
        if (render < 0 || capture < 0 || out <= 0) {
            AudioLog("[audio]:[aec] process failed render %d capture %d frame %d\n", render,
                     capture, nn);
        } else {
            // The single processed channel is written to every channel of the near record, never
            // past its own length.
            const int k = std::min(out, nn);
            for (int i = 0; i < k; ++i)
                for (uint32_t c = 0; c < nc; ++c) n.samples[i * nc + c] = w.processed[i];
        }
        // Only after processRender has used the samples: the far sound still serves as the echo
        // reference but is not heard from its own port.
        if (far->farSilenced_) std::memset(f.samples, 0, sizeof(f.samples));
        ++processed;
    }
    // The records count as unread again before the first processed slots are overwritten. Payload
    // lengths were not changed, so pendingBytes_ still matches on both ports.
    nearRing->readPos = nearRead;
    nearRing->wrap = nearWrap;
    farRing->readPos = farRead;
    farRing->wrap = farWrap;
    RingWriteBack(nearRing, nearRead, static_cast<size_t>(processed), nearStaging_.get(),
                  sizeof(AudioInputRecord));
    RingWriteBack(farRing, farRead, static_cast<size_t>(processed), farStaging_.get(),
                  sizeof(AudioInputRecord));
    return processed;
}

}  // namespace zerivo::nerbo
