#pragma once
// One SoundTouch stage of the sound-effect handle: a mono SoundTouch instance (tempo, rate or pitch
// shift) whose output collects in a ring of kStStageRing 16-bit samples and leaves in whole blocks
// of the input's length: nothing while the pipeline fills, one block per call in steady state, and
// a second block when a slowing stage has gathered enough (ratio above 1 + 2^-20).
// st_stage_create/st_stage_free own the record (StStagePtr for C++ owners); st_stage_init applies
// the neutral settings and the handle's windows (sequence 40 ms, seek 15 ms, overlap 8 ms, no quick
// seek, anti-alias filter on). Results: 0, or -1 (logged) for a missing stage, buffers, a block
// over kStStageMaxBlock samples (nothing written) or a value that is not finite (or a pitch ratio
// that is not positive; nothing changed). An empty block passes on: count 0, nothing written.
// Everything is allocated at creation; processing allocates nothing outside SoundTouch. Thread
// contract: one owner, one thread at a time.

#include <cstdint>
#include <memory>

#include "engine/audio/dsp/RingBuffer.h"
#include "engine/audio/effects/VoiceChangerEngine.h"

namespace zanfo_aem {

inline constexpr int kStStageRing = 4096;      // samples the ring holds
inline constexpr int kStStageMaxBlock = 2048;  // samples of one st_stage_proc call

struct st_stage {
    std::unique_ptr<soundtouch::SoundTouch, SoundTouchDeleter> soundtouch;
    zanfo_apm::RingBufferPtr ring;
    int32_t channels;
    float io[kStStageMaxBlock];         // SoundTouch's float samples, in and out
    int16_t scratch[kStStageMaxBlock];  // one receiveSamples batch as 16-bit samples
};

// Null when memory is short (logged).
st_stage* st_stage_create(int samplerate, int channels);
int st_stage_init(st_stage* stage, float tempo_change, float pitch, float rate_change);
int st_stage_set_tempo(st_stage* stage, float percent);
int st_stage_set_rate(st_stage* stage, float percent);
int st_stage_set_pitch(st_stage* stage, double ratio);
int st_stage_set_semitones(st_stage* stage, float semitones);
int st_stage_clear(st_stage* stage);
// 1 / (tempo x rate) as SoundTouch reports it; 1.0 without an instance.
float st_stage_ratio(const st_stage* stage);
// *count = n or 2n, or 0 (n zeros written) while the ring holds fewer than n samples.
int st_stage_proc(st_stage* stage, const int16_t* in, int n, int16_t* out, int* count);
void st_stage_free(st_stage* stage);

struct StStageDeleter {
    void operator()(st_stage* stage) const { st_stage_free(stage); }
};
using StStagePtr = std::unique_ptr<st_stage, StStageDeleter>;

}  // namespace zanfo_aem
