#include "engine/audio/AudioResample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <numeric>

#include "engine/audio/AudioLog.h"
#include "engine/audio/AudioResampleKernel.h"
#include "platform/ZeroPages.h"

namespace zerivo::nerbo {

namespace {

constexpr int kHistory = 8;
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

using Tap = AudioResampleTap;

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
    int64_t in = 0;   // reduced input rate
    int64_t out = 0;  // reduced output rate
    int32_t blockLength = -1;
    int64_t tableCarry = -1;  // carry the table was built for
    int32_t tableCount = 0;
    int64_t carry = 0;  // input-rate units of output phase carried between blocks, 0..in-1
    // Not initialised: the pages are zero when mapped, only the history is read before a block
    // writes the rest, and the table is built before use; so a converter touches the pages it
    // uses only (a copying one, its first).
    int16_t buffer[kHistory + kAudioResampleMaxIn];
    Tap table[kAudioResampleMaxOut];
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
    s->in = 0;
    s->out = 0;
    s->blockLength = -1;
    s->tableCarry = -1;
    s->tableCount = 0;
    s->carry = 0;
    std::memset(s->buffer, 0, kHistory * sizeof(int16_t));
    if (mode < kModeCount && kModes[mode].in != 0) {
        const int64_t g = std::gcd<int64_t, int64_t>(kModes[mode].in, kModes[mode].out);
        s->in = kModes[mode].in / g;
        s->out = kModes[mode].out / g;
    }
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

int32_t AudioResample_NextOutCount(const AudioResampler* handle, int32_t inCount) {
    if (!handle || !handle->state || inCount < 0) return -1;
    const AudioResampleState& s = *handle->state;
    if (s.mode == kAudioResampleCopyMode) return inCount;
    if (s.in == 0) return -1;
    return static_cast<int32_t>((s.carry + static_cast<int64_t>(inCount) * s.out) / s.in);
}

static void BuildTable(AudioResampleState* s, int32_t n, int32_t count) {
    // Output k of this block sits at new-block position x = ((k + 0.5) in - carry) / out - 0.5;
    // its taps are x's neighbours i-1 .. i+2, read four samples late (buffer index i + 3).
    const double in = static_cast<double>(s->in);
    const double out = static_cast<double>(s->out);
    for (int32_t k = 0; k < count; ++k) {
        const double x = ((k + 0.5) * in - static_cast<double>(s->carry)) / out - 0.5;
        const double fi = std::floor(x);
        const double t = x - fi;
        const double a = t + 1.0;
        const double w0 = ((-0.75 * a + 3.75) * a - 6.0) * a + 3.0;
        const double w1 = (1.25 * t - 2.25) * t * t + 1.0;
        const double u = 1.0 - t;
        const double w2 = (1.25 * u - 2.25) * u * u + 1.0;
        const double w3 = 1.0 - w0 - w1 - w2;
        const int32_t i = std::clamp(static_cast<int32_t>(fi), -3, n + 1);
        Tap& tap = s->table[k];
        tap.base = i + 3;
        tap.w[0] = static_cast<int16_t>(std::lround(w0 * 8192.0));
        tap.w[1] = static_cast<int16_t>(std::lround(w1 * 8192.0));
        tap.w[2] = static_cast<int16_t>(std::lround(w2 * 8192.0));
        tap.w[3] = static_cast<int16_t>(std::lround(w3 * 8192.0));
    }
    s->blockLength = n;
    s->tableCarry = s->carry;
    s->tableCount = count;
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
    const int64_t total = s->carry + static_cast<int64_t>(inCount) * s->out;
    const int64_t count = total / s->in;
    if (count > kAudioResampleMaxOut) {
        AudioLog("[audio]:[resample] block of %d samples gives %d, more than %d\n", inCount,
                 static_cast<int>(count), kAudioResampleMaxOut);
        return -1;
    }
    const int32_t n = inCount;
    const auto produced = static_cast<int32_t>(count);
    std::memcpy(s->buffer + kHistory, in, static_cast<size_t>(n) * sizeof(int16_t));
    if (n != s->blockLength || s->carry != s->tableCarry || produced != s->tableCount) {
        BuildTable(s, n, produced);
    }
    AudioResampleTaps(s->buffer, s->table, produced, out);
    // Keep the last 8 samples of history + block for the next call.
    std::memmove(s->buffer, s->buffer + n, kHistory * sizeof(int16_t));
    *outCount = produced;
    s->carry = total % s->in;
    return 0;
}

}  // namespace zerivo::nerbo
