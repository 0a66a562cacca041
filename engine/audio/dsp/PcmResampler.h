#pragma once
// PcmResampler: a fixed-point sample-rate converter for mono 16-bit PCM between any two rates
// from 8000 to 192000 Hz. Rates above 48 kHz are first brought down by 2 or 4 (and outputs above
// 48 kHz made by 2x or 4x upsampling after the main stage); the main stage copies, upsamples by 2
// with an all-pass pair, interpolates through an IIR prefilter and a 144-phase 6-tap FIR, or
// downsamples through an AR2 prefilter and a polyphase FIR, depending on the ratio. Input and
// output may be the same buffer for blocks of at most 960 samples.
//
// The caller sizes its output: input count x output rate / input rate for 10 ms blocks. Filter
// states carry across calls, so one state serves one continuous signal.
// Thread contract: no locks; a state belongs to one thread at a time. No allocation after Init.
// Ownership: the caller embeds the state by value.

#include <cstdint>

namespace zerivo::nerbo {

struct PcmResamplerState;

// Main stage: state, output, input, input count.
using PcmResamplerStage = void (*)(PcmResamplerState* state, int16_t* out, const int16_t* in,
                                   int32_t count);
// A 2x upsampler, 2x or 4x pre-downsampler or post-upsampler over its own filter state.
using PcmResamplerFilter = void (*)(int32_t* filterState, int16_t* out, const int16_t* in,
                                    int32_t count);

inline constexpr int32_t kPcmResamplerMarker = 123456789;
inline constexpr int32_t kPcmResamplerInPlaceMax = 960;

struct PcmResamplerState {
    int32_t iirState[6];
    int32_t firState[16];
    int32_t down2State[2];
    PcmResamplerStage mainStage;
    PcmResamplerFilter up2Stage;
    int32_t batchSize;
    int32_t invRatioQ16;
    int32_t firFracs;
    int32_t input2x;
    const int16_t* coefs;
    int32_t preDownState[2];
    int32_t postUpState[2];
    PcmResamplerFilter preDownStage;
    PcmResamplerFilter postUpStage;
    int32_t prePostBatchSize;
    int32_t ratioQ16;
    int32_t preDownsamplers;
    int32_t postUpsamplers;
    int32_t marker;
    int16_t inPlaceBuffer[kPcmResamplerInPlaceMax];
    int16_t secondBuffer[kPcmResamplerInPlaceMax];
};

// 0, or -1 when a rate lies outside 8000 to 192000; the state is zeroed first in both cases.
int32_t PcmResampler_Init(PcmResamplerState* state, int32_t inRate, int32_t outRate);
// 0; -1 for a state that was not initialised, or for in-place processing (out == in) of more
// than 960 samples, which would overrun the in-place copy (nothing is written then).
int32_t PcmResampler_Process(PcmResamplerState* state, int16_t* out, const int16_t* in,
                             int32_t count);

namespace detail {
// Which main stage and coefficient set Init chose; for tests and logs.
enum class PcmResamplerKind {
    kNone,
    kCopy,
    kUp2HighQuality,
    kIirFir,
    kDownFir,
};
PcmResamplerKind PcmResamplerMainKind(const PcmResamplerState& state);
// The coefficient set name ("3/4", "2/3", "1/2", "3/8", "1/3", "arma4 80/441", ... or "").
const char* PcmResamplerCoefsName(const PcmResamplerState& state);
bool PcmResamplerUsesHighQualityUp2(const PcmResamplerState& state);
}  // namespace detail

}  // namespace zerivo::nerbo
