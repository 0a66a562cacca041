#pragma once
// The voice changer core: a phase vocoder over hops of H samples and frames of N that shifts the
// pitch of mono 16-bit PCM by a factor and, independently, moves its formants by a timbre factor.
// Each frame's spectrum is split by cepstral smoothing (DCT of the log magnitudes, M
// coefficients) into an envelope and a flat excitation; the excitation is pitch-shifted by
// per-bin true-frequency estimation and bin remapping, the envelope is stretched by the timbre
// factor with the cubic envelope resampler, and their product is resynthesised by windowed
// overlap-add. Output is delayed by N - H samples.
//   rate (Hz)              N     M    (H is the caller's hop, samplerate / 100 in the handle)
//   8000, 16000, 32000     1024  40
//   44100, 48000           2048  80
// Results: 0 success; -1 null record or buffers; -2 refused values (rate, hop, non-finite or
// non-positive factors, a block that is not a whole number of hops: copied through); -3 a record
// not initialised (block copied through) or short memory at init. Every refusal logs one line
// through AEM_LOG (source "voicechanger") and leaves the record as it was.
// Ownership: the caller owns the record (about 0.3 MB) and hands it over zero-filled (e.g.
// make_unique or NewZeroed): the first Init leaves its still-zero working arrays untouched, later
// ones clear what processing wrote. VoiceChangerInit allocates the FFT, window, DCT matrices
// (shared with the records of the same sizes, filled by the first hop) and resampler state,
// VoiceChangerDeInit (or the record's end) frees them. Everything the record holds stays under
// 1.1 MB (VoiceChangerFootprint). Thread contract: records share only the DCT matrices (filled
// once, thread-safe); one owner, one thread at a time per record. Only VoiceChangerInit allocates.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/audio/effects/Dct.h"
#include "engine/audio/effects/EnvelopeResampler.h"
#include "engine/audio/effects/PackedRealFft.h"

namespace zanfo_aem {

constexpr int kVoiceChangerArray = 4096;  // entries of every working array

struct voicechanger_memory {
    int32_t framelen;  // N
    int32_t hop;       // H, 1 .. N
    int32_t overlap;   // N - H
    int32_t fftsize;   // N
    int32_t half;      // N / 2
    int32_t samplerate;
    int32_t osamp;     // ceil(N / H)
    int32_t ncep;      // M
    float expct;       // 2 pi H / N
    float freqperbin;  // samplerate / N
    float timbre;      // formant factor, 1 after init
    float pitch;       // pitch factor, 1 after init
    int32_t used;      // non-zero once a hop has run since the last Init: the arrays hold data
    RfftPtr fft;
    PcmResamplePtr resampler;
    std::unique_ptr<float[]> window;  // N
    dct_context dctctx;               // K = N/2 + 1 inputs, M coefficients
    float frame[kVoiceChangerArray];
    float work[kVoiceChangerArray];
    float prevframe[kVoiceChangerArray];
    float accum[kVoiceChangerArray];
    float spec[kVoiceChangerArray];
    float mag[kVoiceChangerArray];
    float logmag[kVoiceChangerArray];
    float cep[kVoiceChangerArray];
    float logenv[kVoiceChangerArray];
    float env[kVoiceChangerArray];
    float envt[kVoiceChangerArray];
    float exc[kVoiceChangerArray];      // complex, interleaved
    float synspec[kVoiceChangerArray];  // complex, interleaved
    float lastphase[kVoiceChangerArray];
    float sumphase[kVoiceChangerArray];  // kept in [-pi, pi]
    float anamagn[kVoiceChangerArray];
    float anafreq[kVoiceChangerArray];
    float synmagn[kVoiceChangerArray];
    float synfreq[kVoiceChangerArray];
};

// Sets the record up for `samplerate` (8000, 16000, 32000, 44100 or 48000) and `hop` (1 .. N):
// sizes, window, FFT, DCT, resampler, timbre and pitch 1, working arrays cleared. May be called
// again to start over.
int VoiceChangerInit(voicechanger_memory* vc, int samplerate, int hop);
// Formant factor for the next hop (finite, > 0, with a finite inverse); logs the value.
int VoiceChangerSetTimbre(voicechanger_memory* vc, float timbre);
// Pitch factor for the next hop (finite, > 0).
int VoiceChangerSetPitch(voicechanger_memory* vc, float pitch);
// Processes n samples (a multiple of the hop) from in to out; in may equal out. n < 1 returns 0
// at once.
int VoiceChangerProcess(voicechanger_memory* vc, const int16_t* in, int16_t* out, int n);
// Frees what Init allocated; the record may be initialised again.
int VoiceChangerDeInit(voicechanger_memory* vc);

// Bytes the record and its allocations hold (0 for null).
size_t VoiceChangerFootprint(const voicechanger_memory* vc);

}  // namespace zanfo_aem
