#include "engine/audio/AudioResample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <numeric>

#include "engine/audio/AudioLog.h"
#include "engine/audio/AudioResampleDesign.h"
#include "engine/audio/AudioResampleKernel.h"
#include "platform/ZeroPages.h"

namespace zerivo::nerbo {

namespace {

constexpr uint32_t kModeCount = 34;

struct ModePair {
    uint32_t in;
    uint32_t out;
};

// Index = mode; mode 0 and 11 carry no pair.
constexpr ModePair kModes[kModeCount] = {
    {0, 0},         {8000, 48000},  {48000, 8000},  {16000, 48000}, {48000, 16000}, {32000, 48000},
    {48000, 32000}, {44100, 48000}, {48000, 44100}, {24000, 48000}, {48000, 24000}, {0, 0},
    {8000, 44100},  {44100, 8000},  {11025, 44100}, {44100, 11025}, {12000, 44100}, {44100, 12000},
    {16000, 44100}, {44100, 16000}, {24000, 44100}, {44100, 24000}, {32000, 44100}, {44100, 32000},
    {22050, 44100}, {44100, 22050}, {64000, 44100}, {44100, 64000}, {88200, 44100}, {44100, 88200},
    {96000, 44100}, {44100, 96000}, {16000, 32000}, {32000, 16000},
};

// Samples kept from one block to the next (at most a phase's taps) and read past the newest
// sample by a phase's zero padding.
constexpr int kHistory = AudioResampleBank::kMaxTaps;

uint32_t CheckedMode(uint32_t mode) {
    if (mode >= kModeCount) {
        AudioLog("[audio]:[rasample] do not support iMode %d \n", static_cast<int>(mode));
        return kAudioResampleCopyMode;
    }
    return mode;
}

}  // namespace

struct AudioResampleState {
    // Pages of its own, given back when the converter goes: converters of ports that open while
    // others close would otherwise leave holes that the thread's heap keeps.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept {
        return platform::MapZeroPages(size);
    }
    static void operator delete(void* p, size_t size) noexcept {
        platform::UnmapZeroPages(p, size);
    }

    uint32_t mode = 0;
    bool designed = false;  // the bank holds the mode's weights
    int64_t in = 0;         // reduced input rate
    int64_t out = 0;        // reduced output rate
    // Stream positions in input samples since the start: samples received, the start of the
    // next output's period (Q in) and its phase, and the position of buffer[0].
    int64_t received = 0;
    int64_t period = 0;
    int32_t phase = 0;
    int64_t bufferStart = 0;
    // Not initialised: the pages are zero when mapped and only what a mode uses is written, so a
    // converter keeps to the pages it uses (a copying one, its first).
    int16_t buffer[kHistory + kAudioResampleMaxIn + kHistory];
    AudioResampleBank bank;
};

AudioResampler::AudioResampler() = default;
AudioResampler::~AudioResampler() = default;
AudioResampler::AudioResampler(AudioResampler&&) noexcept = default;
AudioResampler& AudioResampler::operator=(AudioResampler&&) noexcept = default;

bool AudioResample_ModeRates(uint32_t mode, uint32_t* inHz, uint32_t* outHz) {
    if (mode >= kModeCount || kModes[mode].in == 0) return false;
    if (inHz) *inHz = kModes[mode].in;
    if (outHz) *outHz = kModes[mode].out;
    return true;
}

static void ResetState(AudioResampleState* s, uint32_t mode) {
    s->mode = mode;
    s->designed = false;
    s->in = 0;
    s->out = 0;
    s->received = 0;
    s->period = 0;
    s->phase = 0;
    s->bufferStart = 0;
    if (mode >= kModeCount || kModes[mode].in == 0) return;
    const int64_t g = std::gcd<int64_t, int64_t>(kModes[mode].in, kModes[mode].out);
    s->in = kModes[mode].in / g;
    s->out = kModes[mode].out / g;
    s->designed = AudioResampleDesignBank(s->in, s->out, &s->bank);
    if (!s->designed) {
        AudioLog("[audio]:[resample] mode %u has no filter\n", mode);
        return;
    }
    // Before the first sample the input is silence: the history is zero up to it.
    s->bufferStart = std::min<int64_t>(s->bank.first[0], 0);
    std::memset(s->buffer, 0, static_cast<size_t>(-s->bufferStart) * sizeof(int16_t));
}

int AudioResample_Create(AudioResampler* handle, uint32_t mode) {
    if (!handle) return -1;
    mode = CheckedMode(mode);
    handle->iMode = mode;
    handle->state.reset(new (std::nothrow) AudioResampleState);
    if (!handle->state) return -1;
    ResetState(handle->state.get(), mode);
    return 0;
}

int AudioResample_Destroy(AudioResampler* handle) {
    if (!handle) return -1;
    handle->state.reset();
    return 0;
}

int AudioResample_Reset(AudioResampler* handle, uint32_t mode) {
    if (!handle) return -1;
    mode = CheckedMode(mode);
    handle->iMode = mode;
    if (handle->state) ResetState(handle->state.get(), mode);
    return 0;
}

namespace {

// Input position of the last tap of the k-th output from the next; it never decreases with k.
int64_t LastTap(const AudioResampleState& s, int64_t k) {
    const int64_t at = s.phase + k;
    const int64_t p = at % s.bank.phases;
    return s.period + at / s.bank.phases * s.in + s.bank.first[p] + s.bank.last[p];
}

// Outputs of the stream from the next on whose taps lie within the first `available` samples, at
// most `limit`.
int64_t ReadyOutputs(const AudioResampleState& s, int64_t available, int64_t limit) {
    int64_t lo = 0;
    int64_t hi = limit;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo + 1) / 2;
        if (LastTap(s, mid - 1) < available)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

}  // namespace

int32_t AudioResample_NextOutCount(const AudioResampler* handle, int32_t inCount) {
    if (!handle || !handle->state || inCount < 0) return -1;
    const AudioResampleState& s = *handle->state;
    if (s.mode == kAudioResampleCopyMode) return inCount;
    if (!s.designed) return -1;
    return static_cast<int32_t>(ReadyOutputs(s, s.received + inCount, INT32_MAX));
}

int AudioResample_Process(AudioResampler* handle, const int16_t* in, int16_t* out, int32_t inCount,
                          int32_t* outCount) {
    if (!handle || !handle->state) return -1;
    AudioResampleState* s = handle->state.get();
    const uint32_t mode = s->mode;
    if (mode == 0 || mode >= kModeCount) {
        AudioLog("[audio]:[resample]not support this resample mode %d,\n", static_cast<int>(mode));
        return 0;
    }
    if (!outCount || (inCount > 0 && (!in || !out))) return -1;
    if (inCount < 0 || inCount > kAudioResampleMaxIn) {
        AudioLog("[audio]:[resample] block of %d samples refused (at most %d)\n", inCount,
                 kAudioResampleMaxIn);
        return -1;
    }
    if (mode == kAudioResampleCopyMode) {
        if (inCount > 0) std::memmove(out, in, static_cast<size_t>(inCount) * sizeof(int16_t));
        *outCount = inCount;
        return 0;
    }
    if (!s->designed) return -1;
    const int64_t available = s->received + inCount;
    const int64_t count = ReadyOutputs(*s, available, kAudioResampleMaxOut + 1);
    if (count > kAudioResampleMaxOut) {
        AudioLog("[audio]:[resample] block of %d samples gives more than %d\n", inCount,
                 kAudioResampleMaxOut);
        return -1;
    }
    std::memcpy(s->buffer + (s->received - s->bufferStart), in,
                static_cast<size_t>(inCount) * sizeof(int16_t));
    const AudioResampleBank& bank = s->bank;
    const int16_t* samples[4];
    const int16_t* weights[4];
    int64_t k = 0;
    while (k < count) {
        const int batch = static_cast<int>(std::min<int64_t>(4, count - k));
        for (int j = 0; j < batch; ++j) {
            samples[j] = s->buffer + (s->period + bank.first[s->phase] - s->bufferStart);
            weights[j] = bank.weights + s->phase * bank.taps;
            if (++s->phase == bank.phases) {
                s->phase = 0;
                s->period += s->in;
            }
        }
        if (batch == 4) {
            AudioResampleDot4(samples, weights, bank.taps, out + k);
        } else {
            for (int j = 0; j < batch; ++j)
                out[k + j] = AudioResampleDot(samples[j], weights[j], bank.taps);
        }
        k += batch;
    }
    // Keep from the next output's first tap on (fewer samples than its taps: it is not ready).
    const int64_t keepFrom = std::min(s->period + bank.first[s->phase], available);
    const int64_t kept = available - keepFrom;
    std::memmove(s->buffer, s->buffer + (keepFrom - s->bufferStart),
                 static_cast<size_t>(kept) * sizeof(int16_t));
    s->bufferStart = keepFrom;
    s->received = available;
    *outCount = static_cast<int32_t>(count);
    return 0;
}

}  // namespace zerivo::nerbo
