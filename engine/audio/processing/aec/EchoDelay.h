#pragma once
// Echo delay estimation and far-end alignment over the fingerprint matcher (AudioFingerprint.h).
// ECDelay: the delay in ms between a far (render) and a near (capture) signal, from one of four
// presets; every far frame gets uniform noise at -85 dB first so that digital silence still gives
// defined fingerprints.
// ECAlign: a reservoir of far samples (`farbuf`) and a queue (`farqueue`) that fills once the near
// side has started; for each near frame it hands out the far frame that lines up with the echo in
// it, `marginms` early. Estimator `x` watches the far end as it enters the reservoir and moves the
// read position by jumps; estimator `y` watches the far end as it arrives and realigns from the
// queue.
// Jump hysteresis: x's first decision jumps at once; after that a jump is taken only when the
// target has stayed more than 12 ms off the read position for kEcAlignJumpHold consecutive
// decisions (near frames on which x accepted a delay with a far frame fed). A decision within
// 12 ms restarts the count; frames without a decision leave it. Each move costs the canceller
// re-adaptation, and the best lag of speech often flickers to a neighbouring hop for one or two
// decisions: those flickers never move the read position, while a real change of the echo path,
// which holds, is followed after three decisions (30 ms of accepted far talk).
// The reservoir keeps the newest `remainlen` far samples; samples that leave it stay in `farbuf`
// ahead of `farstart` until the buffer is full, and are then dropped in one move, so that a
// frame costs no shift of the whole reservoir. `readpos` is a position in `farbuf`.
// Use: ECDelay: set orirate, tbirate, predelayms (0) and preset, then ECDelay_cfg. ECAlign: set
// orirate, tbiFs, mode, usebufrear, framelen and marginms, then ECAlign_cfg and ECAlign_reset.
// Caller values out of range (presets outside 0..3, a margin outside 0..50 ms, frame lengths
// other than `framelen`, reservoirs that do not fit) are refused: -1 and one line of the
// voice-processing log, nothing changed. No call allocates (an ECAlign is about 1 MB: keep it
// on the heap). Thread contract: one owner, one thread at a time per record; no locks.

#include <cstdint>

#include "engine/audio/dsp/SampleBuffers.h"
#include "engine/audio/dsp/SignalGenerator.h"
#include "engine/audio/processing/aec/AudioFingerprint.h"

namespace zanfo_apm {

inline constexpr int32_t BUFFLEN = zanfo_aem::kBufMemorySlots;
inline constexpr int32_t kEcAlignMaxFrame = 480;  // 10 ms at 48 kHz
inline constexpr float kEcDelayUnknown = -2345.6f;
inline constexpr int32_t kEcAlignJumpHold = 3;  // decisions

struct ECDelay {
    FPAU fpau;
    zanfo_aem::generator_memory dither;
    int32_t orirate;
    int32_t tbirate;
    int32_t predelayms;  // must be 0
    int32_t preset;      // 0..3
};

struct ECAlign {
    zanfo_aem::buf_memory farbuf;    // reservoir, newest samples last
    zanfo_aem::buf_memory farqueue;  // far samples waiting to enter farbuf
    ECDelay x;                       // far end as it enters farbuf
    ECDelay y;                       // far end as it arrives
    int32_t remainlen;
    int32_t farfed;
    int32_t farbufready;
    int32_t readpos;
    float lastdelay;
    int32_t status;  // 0 nothing, 1 jump by x, 2 realignment by y, 3 queue drained on the far side
    int32_t realigncount;
    int32_t farcount;
    int32_t nearcount;
    int32_t nearseen;
    int32_t farseen;
    int32_t orirate;
    int32_t tbiFs;
    int32_t mode;
    int32_t usebufrear;
    int32_t framelen;
    int32_t marginms;
    int32_t farstart;  // the reservoir is farbuf[farstart .. len); older samples await compaction
    int32_t decided;   // x made a jump decision since reset
    int32_t offcount;  // consecutive decisions with the target more than 12 ms off readpos
};

// 0, or -1 for a preset outside 0..3, predelayms other than 0 or rates the matcher refuses.
int32_t ECDelay_cfg(ECDelay* ed);
// 1 when a delay is known (*delay_ms = the delay - predelayms), else 0 (*delay_ms = -2345.6);
// -1 when refused.
int32_t ECDelay_procnear(ECDelay* ed, float* delay_ms, const int16_t* near, int32_t n);
// Far side: dithers the frame and feeds the matcher; 0, or -1 when refused.
int32_t ECDelay_profar(ECDelay* ed, const int16_t* far, int32_t n);
// The smoothed delay in ms; negative while none is known.
float ECDelay_result(ECDelay* ed);

// 0, or -1 (nothing changed) for values out of range.
int32_t ECAlign_cfg(ECAlign* ea);
void ECAlign_reset(ECAlign* ea);
// One far frame of `framelen` samples; 0, or -1 when refused.
int32_t ECAlign_profar(ECAlign* ea, const int16_t* far, int32_t n);
// One near frame in, the aligned far frame out; the delay estimate of x in ms (-123 before any
// far frame, -2345.6 while none is known), or -1 when refused (out untouched).
float ECAlign_pronear(ECAlign* ea, int16_t* out, int16_t outlen, const int16_t* near, int32_t n);
// Internal steps, checked by their callers.
void ECAlign_profar1(ECAlign* ea, const int16_t* far, int32_t n);
float ECAlign_pronear1(ECAlign* ea, int16_t* out, int16_t outlen, const int16_t* near, int32_t n);

}  // namespace zanfo_apm
