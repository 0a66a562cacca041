#pragma once
// Echo leak measurement: matches the far end (dithered at -85 dB, as in EchoDelay.h) against the
// echo canceller's output with short fingerprint histories and accumulates the time in which the
// output is loud (a sample of magnitude 601 or more) and still carries the far end (confidence of
// the best lag above 0.69), and the time in which the far end carries voice.
// Use: set orirate and tbirate, ECLeak_cfg, ECLeak_reset; then far and output frames. Values out
// of range are refused: -1 and one line of the voice-processing log, nothing changed. No call
// allocates. Thread contract: one owner, one thread at a time per record; no locks.

#include <cstdint>

#include "engine/audio/dsp/LevelVad.h"
#include "engine/audio/dsp/SignalGenerator.h"
#include "engine/audio/processing/aec/AudioFingerprint.h"

namespace zanfo_apm {

struct ECLeak {
    FPAU fpau;
    zanfo_aem::generator_memory dither;
    float leakms;   // accumulated leak time
    float voicems;  // accumulated far voice time
    LevelVad vad;
    int32_t orirate;
    int32_t tbirate;
};

void ECLeak_reset(ECLeak* el);
// 0, or -1 for rates the matcher refuses.
int32_t ECLeak_cfg(ECLeak* el);
// One far frame; 0, or -1 when refused.
int32_t ECLeak_profar(ECLeak* el, const int16_t* far, int32_t n);
// One output frame: 1 when it leaks echo, else 0; -1 when refused.
int32_t ECLeak_pronear(ECLeak* el, const int16_t* out, int32_t n);

}  // namespace zanfo_apm
