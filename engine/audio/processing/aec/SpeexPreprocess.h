#pragma once
// The speex path's preprocessor: a 24-band spectral gain that suppresses the residual echo of the
// canceller attached to it. Each call takes N samples in place; the analysis runs on 2N-point
// frames (half overlap, power-complementary window), so the output is the input of the previous
// call shaped by the gains. Bark filter bank, minimum-statistics noise estimate (handed to the
// residual-echo estimator, not used for the gains), hypergeometric band gains against the residual
// echo alone; the bin gains are the interpolated squares of the band gains, without floor. With no
// canceller, or no residual echo, every gain is ((100/101) * 1.001296)^2, about 0.983.
// Thread contract: one state, one thread at a time; the attached canceller is borrowed and must
// outlive the attachment. Only speex_preprocess_state_init allocates.
// Ownership: speex_preprocess_state_init allocates, speex_preprocess_state_destroy frees
// (SpeexPreprocessPtr for C++ owners).
// Refusals (null pointers, frame sizes or rates outside the limits, unanswered requests) log one
// line through the voice-processing log and change nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/processing/aec/SpeexFft.h"

namespace zanfo_apm {

struct SpeexEchoState;

// Accepted by speex_preprocess_state_init: frame sizes whose only prime factors are 2, 3 and 5,
// rates in Hz.
constexpr int32_t kSpeexPreprocessMinFrame = 32;
constexpr int32_t kSpeexPreprocessMaxFrame = 1024;
constexpr int32_t kSpeexPreprocessMinRate = 8000;
constexpr int32_t kSpeexPreprocessMaxRate = 48000;
constexpr int32_t kSpeexPreprocessBands = 24;

// Requests of speex_preprocess_ctl and what `ptr` points to.
constexpr int32_t kPreprocessGetDenoise = 1;        // int32 out: 1
constexpr int32_t kPreprocessGetVad = 5;            // int32 out: 0
constexpr int32_t kPreprocessGetDereverb = 9;       // int32 out: 0
constexpr int32_t kPreprocessGetProbStart = 15;     // int32 out: percent
constexpr int32_t kPreprocessGetProbContinue = 17;  // int32 out: percent
constexpr int32_t kPreprocessSetEchoState = 24;  // ptr is the SpeexEchoState itself; null detaches
constexpr int32_t kPreprocessGetEchoState = 25;  // SpeexEchoState* out
constexpr int32_t kPreprocessGetProb = 45;       // int32 out: speech probability in percent
constexpr int32_t kPreprocessGetGains = 48;      // float* out: address of the N + B gains G
constexpr int32_t kPreprocessSetNlpMode = 49;    // int32 in: 0..6

// The Bark filter bank over the N bins: each bin feeds (and is read back from) its two
// neighbouring bands with weights that sum to 1; bins past the top band have weight 0.
struct SpeexPreprocessBank {
    std::vector<int32_t> bank_left;   // N
    std::vector<int32_t> bank_right;  // N
    std::vector<float> filter_left;   // N
    std::vector<float> filter_right;  // N
    int32_t nb_banks = 0;
    int32_t len = 0;
};

// Where the preprocessor takes the residual echo of its attached canceller from, once per block:
// `estimate` in NLP modes 0, 3 and 5, `get_residual` in mode 6, each writing the 129 bins of
// kAecResidualEchoBins. The default source is the canceller's own (aec_residual_echo_estimate and
// speex_echo_get_residual, `context` unused); tests install one that reports chosen spectra.
struct SpeexResidualSource {
    void* context;
    void (*estimate)(void* context, SpeexEchoState* echo, float* residual, const int16_t* near,
                     const float* noise);
    void (*get_residual)(void* context, SpeexEchoState* echo, float* residual);
};
SpeexResidualSource speex_residual_source_default();

// Arrays of N + B hold the bins in 0..N-1 and the bands in N..N+B-1.
struct SpeexPreprocessState {
    int32_t frame_size = 0;     // N
    int32_t ps_size = 0;        // N bins
    int32_t sampling_rate = 0;  // Hz
    int32_t nbands = 0;         // B
    SpeexPreprocessBank bank;
    int32_t denoise_enabled = 1;
    int32_t vad_enabled = 0;
    int32_t dereverb_enabled = 0;
    float speech_prob_start = 0.35f;       // VAD only
    float speech_prob_continue = 0.2f;     // VAD only
    SpeexEchoState* echo_state = nullptr;  // borrowed (request 24)
    float speech_prob = 0.0f;

    std::vector<float> frame;          // 2N
    std::vector<float> ft;             // 2N, packed spectrum
    std::vector<float> ps;             // N + B
    std::vector<float> gain2;          // N + B: the final gains G
    std::vector<float> window;         // 2N
    std::vector<float> noise;          // N + B
    std::vector<float> old_ps;         // N + B
    std::vector<float> gain;           // N + B: band gains in the band entries
    std::vector<float> prior;          // N + B
    std::vector<float> post;           // N + B
    std::vector<float> S;              // N
    std::vector<float> Smin;           // N
    std::vector<float> Stmp;           // N
    std::vector<int32_t> update_prob;  // N
    std::vector<float> zeta;           // N + B
    std::vector<float> echo_noise;     // N + B
    std::vector<float> residual_echo;  // N + B (at least the canceller's 129 bins)
    std::vector<float> inbuf;          // N
    std::vector<float> outbuf;         // N

    int32_t nb_adapt = 0;   // adaptation count, at most 20000
    int32_t min_count = 0;  // blocks since the minimum window restarted
    SpeexFft fft{};         // 2N points
    int32_t nlp_mode = 0;
    SpeexResidualSource residual_source = speex_residual_source_default();
};

// A state for `frame_size` samples per call at `sampling_rate`, or null (logged) when either is
// outside the limits above or memory is short.
SpeexPreprocessState* speex_preprocess_state_init(int32_t frame_size, int32_t sampling_rate);
// Frees the state (null accepted). The attached canceller is not touched.
void speex_preprocess_state_destroy(SpeexPreprocessState* st);
// Processes N samples in place: 1, or -1 (logged, block untouched) for a null state or block.
int32_t speex_preprocess_run(SpeexPreprocessState* st, int16_t* x);
// 0, or -1 (logged, nothing changed) for a null state, a null ptr (request 24 takes null as
// "detach"), a request not answered, a
// canceller offered at a frame size other than kAecResidualEchoFrame, or an NLP mode outside 0..6.
int32_t speex_preprocess_ctl(SpeexPreprocessState* st, int32_t request, void* ptr);
// Replaces where the residual echo comes from; null restores the canceller's own. 0, or -1
// (logged, nothing changed) for a null state or a source without both functions.
int32_t speex_preprocess_set_residual_source(SpeexPreprocessState* st,
                                             const SpeexResidualSource* source);

struct SpeexPreprocessDeleter {
    void operator()(SpeexPreprocessState* st) const { speex_preprocess_state_destroy(st); }
};
using SpeexPreprocessPtr = std::unique_ptr<SpeexPreprocessState, SpeexPreprocessDeleter>;

}  // namespace zanfo_apm
