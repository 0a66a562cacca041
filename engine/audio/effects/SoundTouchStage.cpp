/*
 * Runs 16-bit blocks through a SoundTouch instance and hands the result back in blocks of the
 * input's length. st_stage_create makes the instance and the ring, and st_stage_init then sets the
 * ratios and windows. Each st_stage_proc call pushes its input as floats, drains what SoundTouch
 * has ready into the ring and takes up to two blocks out. The ring evens out the difference
 * between SoundTouch's irregular batches and the fixed block length. The setters act on the
 * running instance and leave the samples in the ring alone.
 */
#include "engine/audio/effects/SoundTouchStage.h"

#include <soundtouch/SoundTouch.h>

#include <cmath>
#include <cstring>
#include <new>

#include "engine/audio/dsp/AemLog.h"

// The IEEE floating-point mode that loading libSoundTouch changes is put back by the engine's
// object (VoiceChangerEngine.cpp), which every user of this file links: SoundTouchDeleter lives
// there.

namespace zanfo_aem {

namespace st_stage_detail {

constexpr const char* kSource = "st_stage";

// A slowing stage (ratio above 1 + 2^-20) may hand out a second block per call.
constexpr double kLengthening = 1.0000009536743164;

// Truncated toward zero, saturated to the 16-bit range.
int16_t ToS16(float v) {
    // 0.5 becomes 16384, and 1.0 scales to 32768, which has no 16-bit value and is saturated to
    // 32767.
    const float scaled = v * 32768.0f;
    // A NaN would pass both range tests below and reach the cast, which is undefined for it.
    if (std::isnan(scaled)) return 0;
    if (scaled <= -32768.0f) return -32768;
    if (scaled >= 32767.0f) return 32767;
    return static_cast<int16_t>(scaled);
}

bool Usable(const st_stage* stage) {
    return stage && stage->soundtouch && stage->ring;
}

}  // namespace st_stage_detail

st_stage* st_stage_create(int samplerate, int channels) {
    using st_stage_detail::kSource;
    if (samplerate <= 0 || (channels != 1 && channels != 2)) {
        AEM_LOG(kSource, "st_stage_create: %d Hz, %d channels refused\n", samplerate, channels);
        return nullptr;
    }
    // Value-initialised: every field zero before the instance and the ring go in.
    StStagePtr stage(new (std::nothrow) st_stage());
    if (stage) {
        // SoundTouch's constructor allocates and reports failure by throwing. Catching it here
        // turns that into the same null result as a failed ring.
        try {
            stage->soundtouch.reset(new soundtouch::SoundTouch());
        } catch (const std::bad_alloc&) {
            // Dropping the stage skips the ring and leads to the shared out-of-memory exit below.
            stage.reset();
        }
    }
    if (stage) {
        stage->ring = zanfo_apm::RingBuffer_Create(kStStageRing, sizeof(int16_t));
        if (!stage->ring) stage.reset();
    }
    if (!stage) {
        AEM_LOG(kSource, "st_stage_create: out of memory\n");
        return nullptr;
    }
    stage->channels = channels;
    stage->soundtouch->setSampleRate(static_cast<unsigned>(samplerate));
    stage->soundtouch->setChannels(static_cast<unsigned>(channels));
    zanfo_apm::RingBuffer_Init(stage->ring.get());
    // Ownership passes to the caller here; on the earlier exits the smart pointer frees what was
    // made.
    return stage.release();
}

int st_stage_init(st_stage* stage, float tempo_change, float pitch, float rate_change) {
    using st_stage_detail::kSource;
    // All three values are checked before the first one is set, so a refused call leaves the
    // instance as it was. Tempo and rate are changes in percent, with 0 neutral; pitch is a ratio,
    // with 1 neutral.
    if (!st_stage_detail::Usable(stage) || !std::isfinite(tempo_change) || !std::isfinite(pitch) ||
        !(pitch > 0.0f) || !std::isfinite(rate_change)) {
        AEM_LOG(kSource, "st_stage_init: missing stage or values (tempo %f, pitch %f, rate %f)\n",
                static_cast<double>(tempo_change), static_cast<double>(pitch),
                static_cast<double>(rate_change));
        return -1;
    }
    soundtouch::SoundTouch& touch = *stage->soundtouch;
    touch.setTempoChange(tempo_change);
    touch.setPitch(pitch);
    touch.setRateChange(rate_change);
    touch.setSetting(SETTING_USE_QUICKSEEK, 0);
    touch.setSetting(SETTING_USE_AA_FILTER, 1);
    touch.setSetting(SETTING_SEQUENCE_MS, 40);
    touch.setSetting(SETTING_SEEKWINDOW_MS, 15);
    touch.setSetting(SETTING_OVERLAP_MS, 8);
    return 0;
}

int st_stage_set_tempo(st_stage* stage, float percent) {
    if (!st_stage_detail::Usable(stage) || !std::isfinite(percent)) {
        AEM_LOG(st_stage_detail::kSource, "st_stage_set_tempo: missing stage or value %f\n",
                static_cast<double>(percent));
        return -1;
    }
    // Changes the length and keeps the pitch: 100 percent plays twice as fast, -50 at half speed.
    stage->soundtouch->setTempoChange(percent);
    return 0;
}

int st_stage_set_rate(st_stage* stage, float percent) {
    if (!st_stage_detail::Usable(stage) || !std::isfinite(percent)) {
        AEM_LOG(st_stage_detail::kSource, "st_stage_set_rate: missing stage or value %f\n",
                static_cast<double>(percent));
        return -1;
    }
    // Unlike tempo, rate resamples, so pitch moves along with the length.
    stage->soundtouch->setRateChange(percent);
    return 0;
}

int st_stage_set_pitch(st_stage* stage, double ratio) {
    if (!st_stage_detail::Usable(stage) || !std::isfinite(ratio) || !(ratio > 0.0)) {
        AEM_LOG(st_stage_detail::kSource, "st_stage_set_pitch: missing stage or ratio %f\n", ratio);
        return -1;
    }
    stage->soundtouch->setPitch(ratio);
    return 0;
}

int st_stage_set_semitones(st_stage* stage, float semitones) {
    if (!st_stage_detail::Usable(stage) || !std::isfinite(semitones)) {
        AEM_LOG(st_stage_detail::kSource, "st_stage_set_semitones: missing stage or value %f\n",
                static_cast<double>(semitones));
        return -1;
    }
    // SoundTouch turns semitones into the ratio 2^(s / 12): 12 gives 2.0 and -12 gives 0.5. This
    // replaces a ratio set by st_stage_set_pitch, and the other way round.
    stage->soundtouch->setPitchSemiTones(semitones);
    return 0;
}

int st_stage_clear(st_stage* stage) {
    // Empties SoundTouch's own buffers and keeps its settings. Samples already in the ring stay
    // there and still come out of later calls.
    if (stage && stage->soundtouch) stage->soundtouch->clear();
    return 0;
}

float st_stage_ratio(const st_stage* stage) {
    if (!stage || !stage->soundtouch) return 1.0f;
    return static_cast<float>(stage->soundtouch->getInputOutputSampleRatio());
}

int st_stage_proc(st_stage* stage, const int16_t* in, int n, int16_t* out, int* count) {
    using st_stage_detail::kSource;
    using st_stage_detail::ToS16;
    using st_stage_detail::Usable;
    if (!Usable(stage) || !in || !out || !count || n < 0 || n > kStStageMaxBlock) {
        AEM_LOG(kSource, "st_stage_proc: stage %p, in %p, out %p, count %p, n %d refused\n",
                static_cast<const void*>(stage), static_cast<const void*>(in),
                static_cast<const void*>(out), static_cast<const void*>(count), n);
        return -1;
    }
    soundtouch::SoundTouch& touch = *stage->soundtouch;
    zanfo_apm::RingBuffer* ring = stage->ring.get();
    const int ch = stage->channels;
    if (n == 0) {
        *count = 0;
        return 0;
    }
    for (int i = 0; i < n; ++i) stage->io[i] = static_cast<float>(in[i]) / 32768.0f;
    // SoundTouch counts frames, not samples: 480 interleaved samples of two channels are 240
    // frames. It copies them, so io is free to take the output below.
    touch.putSamples(stage->io, static_cast<unsigned>(n / ch));
    // One receive is limited to what io holds, so the loop runs until SoundTouch has nothing more
    // ready.
    for (;;) {
        const auto frames =
            static_cast<int>(touch.receiveSamples(stage->io, kStStageMaxBlock / ch));
        if (frames == 0) break;
        const int samples = frames * ch;
        for (int i = 0; i < samples; ++i) stage->scratch[i] = ToS16(stage->io[i]);
        zanfo_apm::RingBuffer_Write(ring, stage->scratch, static_cast<size_t>(samples));
    }
    const auto block = static_cast<size_t>(n);
    // Less than a whole block is kept in the ring for the next call rather than handed out in
    // part.
    if (zanfo_apm::RingBuffer_AvailableRead(ring) < block) {
        std::memset(out, 0, block * sizeof(int16_t));
        *count = 0;
        return 0;
    }
    zanfo_apm::RingBuffer_Read(ring, nullptr, out, block);
    int produced = n;
    // With a tempo change of -50 percent, 160 samples in yield about 320 out, so one block per
    // call would let the ring fill up. At a neutral or shortening ratio a surplus is only the
    // unevenness of the batches and stays in the ring.
    if (zanfo_apm::RingBuffer_AvailableRead(ring) >= block &&
        touch.getInputOutputSampleRatio() > st_stage_detail::kLengthening) {
        zanfo_apm::RingBuffer_Read(ring, nullptr, out + n, block);
        produced += n;
    }
    *count = produced;
    return 0;
}

void st_stage_free(st_stage* stage) {
    // A plain unique_ptr is needed: StStagePtr's deleter calls this function and would recurse.
    // Destroying the record also frees the instance and the ring; null does nothing.
    std::unique_ptr<st_stage> owned(stage);
}

}  // namespace zanfo_aem
