/*
 * Changes the voice in interleaved mono or stereo 16-bit PCM: a SoundTouch stage shifts pitch,
 * tempo or rate, and an effect stage adds reverb, ring modulation or echo. For the tracking voice
 * types, the first channel is also cut into 20 ms frames whose measured pitch lag steers
 * SoundTouch's pitch while the sound runs. Chunks pass from the voice stage through a re-framing
 * queue to the effect, so the samples returned by a call need not match the samples given. An
 * engine is created, then initialised, and only then processes. Settings are first stored as
 * pending fields and reach processing when AU_vc_cfg copies them to the active ones.
 */
#include "engine/audio/effects/VoiceChangerEngine.h"

#include <soundtouch/SoundTouch.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/effects/ZeroedRecord.h"

namespace zanfo_aem {

namespace vc_detail {

constexpr const char* kSource = "audiovoicechange";

// libSoundTouch is built for fast math: loading it turns on flush-to-zero and denormals-are-zero
// in the loading thread (and the threads made later), which would change the host's arithmetic.
// Its constructor runs before this file's initialisers: put the IEEE mode back.
const bool kIeeeModeRestored = [] {
#if defined(__SSE__)
    constexpr unsigned kFlushToZero = 0x8000;
    constexpr unsigned kDenormalsAreZero = 0x0040;
    // Clears just these two bits, so the thread's rounding mode and exception masks stay as they
    // were. The control register belongs to the thread, so only the one running the initialisers
    // is put back.
    _mm_setcsr(_mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero));
#endif
    return true;
}();

// Limits in percent of change, both ends allowed: -50 halves the speed and 100 doubles it.
constexpr float kMinPercent = -50.0f;
constexpr float kMaxPercent = 100.0f;
constexpr float kMaxSemitones = 24.0f;

// The ring modulator: a unit sine of 16.741497 Hz multiplying the signal.
constexpr float kRingGainDb = -90.309f;
constexpr float kRingHz = 16.741497f;

bool RateOk(int samplerate) {
    switch (samplerate) {
        case 8000:
        case 16000:
        case 24000:
        case 32000:
        case 44100:
        case 48000:
            return true;
        default:
            return false;
    }
}

// Types whose pitch follows the tracker. AU_pitchdelta_proc must have a mapping for each of them,
// and its default case takes those without a case of their own, so a type added here lands there
// unless it gets one.
bool TrackingType(int vt) {
    return vt == 4 || vt == 5 || vt == 6 || vt == 10 || vt == 13 || vt == 1111;
}

// Type -1 skips the voice stage and type 0 applies the caller's fixed tempo, semitones and rate.
// The rest are tracked.
bool VoiceTypeOk(int vt) {
    return vt == -1 || vt == 0 || TrackingType(vt);
}

// Type 1 is the reverb, 4 the ring modulator and 5 the echo. Types -1 and 0 both copy the samples
// unchanged in ProcChunk.
bool EffectTypeOk(int et) {
    return et == -1 || et == 0 || et == 1 || et == 4 || et == 5;
}

// Samples of the first channel in 20 ms.
int FrameLength(int samplerate) {
    // Gives 160 at 8000 Hz, 882 at 44100 Hz and 960 at 48000 Hz; all the rates RateOk accepts
    // yield whole numbers.
    return static_cast<int>(0.02 * samplerate);
}

// The longest chunk audio_voicechange_proc hands AU_vc_proc: 20 ms, cut to whole frames within
// kVcMaxChunk (stereo above 26.4 kHz).
int ChunkLength(int channel, int samplerate) {
    // Dividing the chunk limit by the channel count before multiplying back keeps a stereo chunk
    // from ending in the middle of a frame.
    return std::min(FrameLength(samplerate), kVcMaxChunk / channel) * channel;
}

// Maps a float sample back to 16 bits, the inverse of the scaling in PutSamples: 0.5 becomes
// 16384, and 1.0 saturates at 32767. NaN and out-of-range values are settled before the cast
// because converting them to an integer is undefined; the cast itself truncates towards zero.
int16_t ToS16(float v) {
    const float scaled = v * 32768.0f;
    if (std::isnan(scaled)) return 0;
    if (scaled <= -32768.0f) return -32768;
    if (scaled >= 32767.0f) return 32767;
    return static_cast<int16_t>(scaled);
}

// The SoundTouch values a voice channel would apply: non-finite values give kVcNotFinite, values
// outside the ranges kVcRefused (logged as `what`).
int CheckVoiceValues(const char* what, float tempo, float semitones, float rate) {
    // Has to come before the range test: every comparison with NaN is false, so a NaN would pass
    // the limits below.
    if (!std::isfinite(tempo) || !std::isfinite(semitones) || !std::isfinite(rate)) {
        AEM_LOG(kSource, "%s: non-finite tempo %f, semitones %f, rate %f\n", what,
                static_cast<double>(tempo), static_cast<double>(semitones),
                static_cast<double>(rate));
        return kVcNotFinite;
    }
    if (tempo < kMinPercent || tempo > kMaxPercent || rate < kMinPercent || rate > kMaxPercent ||
        std::fabs(semitones) > kMaxSemitones) {
        AEM_LOG(kSource,
                "%s: tempo %f or rate %f outside -50..100 percent, or semitones %f outside "
                "-24..24\n",
                what, static_cast<double>(tempo), static_cast<double>(rate),
                static_cast<double>(semitones));
        return kVcRefused;
    }
    return kVcOk;
}

// The published library lacks the rate transposer's accessors: its channel count is the value
// last given to setChannels, and its error field is never set.
int TransposerBaseChannel(const soundtouch::SoundTouch& touch) {
    return static_cast<int>(touch.numChannels());
}
int TransposerBaseSderror(const soundtouch::SoundTouch&) {
    return 0;
}

// The settings that "key", "robot", "vt", "et" and "set" apply.
struct Settings {
    // The three p_ values reach SoundTouch only when vt is 0; for the other types AU_vc_cfg sends
    // zeros instead.
    int32_t vt;
    int32_t et;
    int32_t p_seqsettings;
    float p_tempo;
    float p_semitones;
    float p_rate;
};

// Takes the pending fields, which may differ from active_vt and active_et, the pair that
// processing runs on.
Settings Current(const vc_channel_memory* e) {
    return {e->vt, e->et, e->p_seqsettings, e->p_tempo, e->p_semitones, e->p_rate};
}

// Whether AU_vc_cfg could apply `s` to the engine; logs a refusal as `what`.
int CheckSettings(const char* what, const vc_channel_memory* e, const Settings& s) {
    // Tests everything before anything is written, so a caller that stops on a refusal leaves the
    // engine as it was.
    if (!e->st.touch) {
        AEM_LOG(kSource, "%s: engine without SoundTouch\n", what);
        return kVcRefused;
    }
    // The record starts zero-filled, so its channel count of 0 is refused here until
    // audio_voicechange_init has set one.
    if ((e->channel != 1 && e->channel != 2) || !RateOk(e->samplerate)) {
        AEM_LOG(kSource, "%s: %d channels at %d Hz, not initialised\n", what, e->channel,
                e->samplerate);
        return kVcRefused;
    }
    if (!VoiceTypeOk(s.vt) || !EffectTypeOk(s.et)) {
        AEM_LOG(kSource, "%s: voice type %d or effect type %d off the tables\n", what, s.vt, s.et);
        return kVcRefused;
    }
    return CheckVoiceValues(what, s.p_tempo, s.p_semitones, s.p_rate);
}

// Writes the settings, then AU_vc_clear and AU_vc_cfg.
int Apply(vc_channel_memory* e, const Settings& s) {
    // Callers check the settings first, because the fields are overwritten here before AU_vc_cfg
    // gets to test them.
    e->vt = s.vt;
    e->et = s.et;
    e->p_seqsettings = s.p_seqsettings;
    e->p_tempo = s.p_tempo;
    e->p_semitones = s.p_semitones;
    e->p_rate = s.p_rate;
    // The queues are emptied before the new setup, since the channel count may change and leftover
    // stereo samples would be read as mono.
    AU_vc_clear(e);
    return AU_vc_cfg(e);
}

// The queue's read and write places; its samples are cleared apart (see AU_vc_clear).
void EmptyQueue(buf_memory* b) {
    b->len = 0;
    b->rd = 0;
    b->wr = 0;
}

// Converts n samples into the voice channel's float area and hands them to SoundTouch.
void PutSamples(VoiceChangerBySoundTouch_channel_memory* st, const int16_t* in, int n) {
    for (int i = 0; i < n; ++i) st->io[i] = static_cast<float>(in[i]) / 32768.0f;
    // SoundTouch counts samples per channel, so 640 interleaved stereo samples go in as 320.
    st->touch->putSamples(st->io, static_cast<unsigned>(n / st->channels));
}

// Up to `frames` frames of SoundTouch's output into out; the sample count.
int ReceiveSamples(VoiceChangerBySoundTouch_channel_memory* st, int16_t* out, int frames) {
    // A caller with no space left passes 0 and reads the 0 returned as the end of its loop. A
    // negative count would turn into a huge one in the unsigned cast below.
    if (frames <= 0) return 0;
    const auto got =
        static_cast<int>(st->touch->receiveSamples(st->io, static_cast<unsigned>(frames)));
    const int samples = got * st->channels;
    for (int i = 0; i < samples; ++i) out[i] = ToS16(st->io[i]);
    return samples;
}

// AU_st_proc with `room` samples of output (room >= n).
void StProc(VoiceChangerBySoundTouch_channel_memory* st, const int16_t* in, int n, int16_t* out,
            int room, int* outcount) {
    soundtouch::SoundTouch& touch = *st->touch;
    // All input goes in first, then the loops below draw out whatever SoundTouch has ready, which
    // may be nothing while it gathers enough samples.
    PutSamples(st, in, n);
    const int base = TransposerBaseChannel(touch);
    if ((base != 1 && base != 2) || TransposerBaseSderror(touch) != 0) {
        // memmove, so that out may overlap in.
        std::memmove(out, in, static_cast<size_t>(n) * sizeof(int16_t));
        *outcount = n;
        return;
    }
    const int ch = st->channels;
    // A pure pitch shift keeps the duration, so this path can promise as many samples out as in.
    // The stage queue evens out SoundTouch's irregular bursts.
    if (st->tempo == 0.0f && st->rate == 0.0f) {
        // Pitch only: exactly n samples, zeros while the pipeline fills.
        for (;;) {
            // Each pass is limited to n samples and to the space left in the queue; a full queue
            // gives 0 frames and ends the loop.
            const int frames = std::min(n / ch, (kBufMemorySlots - st->stage.len) / ch);
            // New samples go straight behind the len already stored, so the waiting ones must
            // begin at the front of buf.
            int16_t* dst = st->stage.buf + st->stage.len;
            const int got = ReceiveSamples(st, dst, frames);
            if (got == 0) break;
            st->stage.len += got;
        }
        putoutbuf(&st->stage, out, n);
        *outcount = n;
        return;
    }
    // A changed tempo or rate alters the duration, so the count varies from call to call: at -50
    // percent tempo, 320 samples yield about 640 over several calls. What exceeds room stays
    // inside SoundTouch for the next call.
    int written = 0;
    for (;;) {
        const int got = ReceiveSamples(st, out + written, std::min(n, room - written) / ch);
        if (got == 0) break;
        written += got;
    }
    *outcount = written;
}

// Runs one 20 ms frame of the first channel through the tracker and sets SoundTouch's pitch.
void TrackFrame(vc_channel_memory* e) {
    // The frame is resampled to 8 kHz, the rate the resampler was set up for in AU_vc_cfg,
    // pitch_proc finds the lag in it, and AU_pitchdelta_proc turns that lag into a smoothed shift
    // in semitones.
    vc_track_memory& t = e->track;
    zerivo::nerbo::PcmResampler_Process(&t.resampler, t.narrow, t.frame,
                                        FrameLength(e->samplerate));
    t.lag = pitch_proc(&t.pitch, t.narrow, N_FRAMELEN);
    t.semitones = AU_pitchdelta_proc(&t.delta, t.lag);
    e->st.semitones = t.semitones;
    // ProcChunk runs the tracker before StProc, so the chunk that completes a frame is already put
    // in under the new pitch.
    e->st.touch->setPitchSemiTones(t.semitones);
    ++t.frames;
}

// Refuses a chunk that AU_vc_proc cannot take; logs as `what`.
int CheckChunk(const char* what, const vc_channel_memory* e, const int16_t* in, int n,
               const int16_t* out, const int* outcount) {
    // Null buffers are accepted when n is 0, but outcount is always needed because the count is
    // reported even then.
    if (!e || !outcount || n < 0 || (n > 0 && (!in || !out))) {
        AEM_LOG(kSource, "%s: bad arguments engine=%p in=%p n=%d out=%p outcount=%p\n", what,
                static_cast<const void*>(e), static_cast<const void*>(in), n,
                static_cast<const void*>(out), static_cast<const void*>(outcount));
        return kVcRefused;
    }
    // A differing st.channels means that AU_vc_cfg has not run for the current channel count.
    // Passing this test also makes the modulo below valid, as the channel count is then 1 or 2.
    if (!e->st.touch || (e->channel != 1 && e->channel != 2) || !RateOk(e->samplerate) ||
        e->st.channels != e->channel) {
        AEM_LOG(kSource, "%s: engine not initialised (%d channels at %d Hz)\n", what, e->channel,
                e->samplerate);
        return kVcRefused;
    }
    // Looks at the active types because ProcChunk branches on those; the pending ones may have
    // changed since the last configuration.
    if (!VoiceTypeOk(e->active_vt) || !EffectTypeOk(e->active_et)) {
        AEM_LOG(kSource, "%s: voice type %d or effect type %d off the tables\n", what, e->active_vt,
                e->active_et);
        return kVcRefused;
    }
    if (n % e->channel != 0) {
        AEM_LOG(kSource, "%s: %d samples are not whole frames of %d channels\n", what, n,
                e->channel);
        return kVcRefused;
    }
    return kVcOk;
}

// AU_vc_proc with `room` samples of output; the chunk is checked.
int ProcChunk(vc_channel_memory* e, const int16_t* in, int n, int16_t* out, int room,
              int* outcount) {
    *outcount = 0;
    // Must return here: with n at 0 the re-framing loop would ask for empty blocks and written
    // would never advance.
    if (n == 0) return kVcOk;
    // Tells AU_vc_clear that the buffers now hold samples and need wiping.
    e->written = 1;
    const int ch = e->channel;
    // With voice type -1 these stay as set and the input goes straight to the re-framing queue.
    const int16_t* data = in;
    int count = n;
    if (e->active_vt != -1) {
        if (TrackingType(e->active_vt)) {
            const int frames = n / ch;
            for (int i = 0; i < frames; ++i) e->first[i] = in[i * ch];
            putinbuf(&e->trackbuf, e->first, frames);
            // Chunks need not be 20 ms long. With 480-sample mono chunks at 48000 Hz the frame is
            // 960 samples, so the tracker runs on every second chunk and the pitch holds in
            // between.
            while (putout_forReframe(&e->trackbuf, e->track.frame, FrameLength(e->samplerate)))
                TrackFrame(e);
        }
        // SoundTouch's output must fit the re-framing queue.
        const int st_room = std::min(kVcOutFactor * n, (kBufMemorySlots - e->outbuf.len) / ch * ch);
        // count becomes what the voice stage produced, which can differ from n, or be 0, when
        // tempo or rate is set.
        StProc(&e->st, in, n, e->chunk, std::max(st_room, n), &count);
        data = e->chunk;
    }
    putinbuf(&e->outbuf, data, count);
    int written = 0;
    // The effects get blocks of exactly n samples and the remainder waits in outbuf. With n at 320
    // and 500 samples arriving per call, the first call returns 320 and keeps 180; the second has
    // 680, returns 640 and keeps 40. The room test comes first so that no block is taken from the
    // queue without a place to go.
    while (written + n <= room && putout_forReframe(&e->outbuf, e->block, n)) {
        int16_t* dst = out + written;
        switch (e->active_et) {
            case 1:
                AU_reverb_proc(&e->reverb, e->block, n, dst);
                break;
            case 4:
                gr_proc(&e->ringmod, e->block, n, dst);
                break;
            case 5:
                AU_echo_proc(&e->echo, e->block, n, dst);
                break;
            default:
                std::memcpy(dst, e->block, static_cast<size_t>(n) * sizeof(int16_t));
                break;
        }
        written += n;
    }
    *outcount = written;
    return kVcOk;
}

}  // namespace vc_detail

void SoundTouchDeleter::operator()(soundtouch::SoundTouch* touch) const {
    // The temporary owner deletes the instance on return. Deleting needs the complete SoundTouch
    // type, which this source file includes.
    std::unique_ptr<soundtouch::SoundTouch> owned(touch);
}

// Builds an engine that still needs audio_voicechange_init before it can process. On failure the
// caller's pointer is null, and on success the caller owns the engine and gives it back through
// audio_voicechange_free.
int audio_voicechange_create(vc_channel_memory** engine) {
    if (!engine) {
        AEM_LOG(vc_detail::kSource, "audio_voicechange_create: null engine pointer\n");
        return kVcRefused;
    }
    *engine = nullptr;
    // Zero-filled: every field zero before the SoundTouch instance goes in.
    ZeroedPtr<vc_channel_memory> e(NewZeroed<vc_channel_memory>());
    if (e) {
        try {
            e->st.touch.reset(new soundtouch::SoundTouch());
        } catch (const std::bad_alloc&) {
            // Dropping the record here lets both allocation failures end in the single check
            // below.
            e.reset();
        }
    }
    if (!e) {
        AEM_LOG(vc_detail::kSource, "audio_voicechange_create: out of memory\n");
        return kVcRefused;
    }
    *engine = e.release();
    return kVcOk;
}

int audio_voicechange_free(vc_channel_memory* engine) {
    if (!engine) {
        AEM_LOG(vc_detail::kSource, "audio_voicechange_free: null engine\n");
        return kVcRefused;
    }
    // The record came from NewZeroed, so it has to be released by the matching function.
    FreeZeroed(engine);
    return kVcOk;
}

int audio_voicechange_init(vc_channel_memory* engine, int channel, int samplerate, int seqsettings,
                           float tempo, float semitones, float rate) {
    using namespace vc_detail;
    if (!engine || !engine->st.touch) {
        AEM_LOG(kSource, "audio_voicechange_init: null engine\n");
        return kVcRefused;
    }
    if ((channel != 1 && channel != 2) || !RateOk(samplerate)) {
        AEM_LOG(kSource, "audio_voicechange_init: %d channels at %d Hz refused\n", channel,
                samplerate);
        return kVcRefused;
    }
    // Checked before the first field is written, so a refused call leaves an earlier setup
    // running.
    if (const int r = CheckVoiceValues("audio_voicechange_init", tempo, semitones, rate);
        r != kVcOk)
        return r;
    engine->channel = channel;
    engine->samplerate = samplerate;
    // Starts with voice type 0 and effect -1: the caller's fixed values and no effect.
    return Apply(engine, {0, -1, seqsettings, tempo, semitones, rate});
}

// Handles three kinds of key: "getversion" only reads, "vt" and "et" store one pending field, and
// "set", "robot" and "key" build a full group of settings, check it and apply it. Only "key", "vt"
// and "et" look at value.
int audio_voicechange_set(vc_channel_memory* engine, const char* key, int value, int* result) {
    using namespace vc_detail;
    if (!engine || !key) {
        AEM_LOG(kSource, "audio_voicechange_set: null engine %p or key %p\n",
                static_cast<const void*>(engine), static_cast<const void*>(key));
        return kVcRefused;
    }
    const Settings now = Current(engine);
    if (std::strcmp(key, "getversion") == 0) {
        if (!result) {
            AEM_LOG(kSource, "audio_voicechange_set: \"getversion\" without a result\n");
            return kVcRefused;
        }
        *result = kVcVersion;
        return kVcOk;
    }
    // Nothing audible changes yet, because ProcChunk reads the active types. A later "set" applies
    // both fields together, without passing through a half-changed state.
    if (std::strcmp(key, "vt") == 0 || std::strcmp(key, "et") == 0) {
        const bool vt = key[0] == 'v';
        if (vt ? !VoiceTypeOk(value) : !EffectTypeOk(value)) {
            AEM_LOG(kSource, "audio_voicechange_set: %s %d off the table\n", key, value);
            return kVcRefused;
        }
        (vt ? engine->vt : engine->et) = value;
        return kVcOk;
    }
    Settings next = now;
    if (std::strcmp(key, "set") == 0) {
        // The current fields as they are.
    } else if (std::strcmp(key, "robot") == 0) {
        // Voice type 0 makes the fixed shift of -6.7 semitones take effect, and effect 4 adds the
        // ring modulator.
        next = {0, 4, 1, 0.0f, -6.7f, 0.0f};
    } else if (std::strcmp(key, "key") == 0) {
        // vt, et and the pitch of each preset; tempo and rate 0, sequence settings on.
        static constexpr struct {
            int32_t vt, et;
            // Stored and range-checked with the rest. No preset has vt 0, so the pitch heard comes
            // from the tracker, or stays unshifted where vt is -1.
            float semitones;
        } kPresets[6] = {{10, 4, -6.7f}, {4, -1, 7.0f}, {5, -1, 7.0f},
                         {13, 1, 0.0f},  {-1, 5, 0.0f}, {-1, 1, 0.0f}};
        if (value < 1 || value > 6) {
            AEM_LOG(kSource, "audio_voicechange_set: \"key\" %d outside 1..6\n", value);
            return kVcUnknownKey;
        }
        // Keys count from 1: key 4 reads entry 3, which is tracked voice 13 with the reverb.
        const auto& p = kPresets[value - 1];
        next = {p.vt, p.et, 1, 0.0f, p.semitones, 0.0f};
    } else {
        AEM_LOG(kSource, "audio_voicechange_set: unknown key \"%.64s\"\n", key);
        return kVcUnknownKey;
    }
    if (const int r = CheckSettings("audio_voicechange_set", engine, next); r != kVcOk) return r;
    return Apply(engine, next);
}

// Accepts blocks longer than 20 ms by cutting them into chunks. The output can hold up to
// kVcOutFactor times n samples, so out must have that much room. A refused call writes neither out
// nor outcount.
int audio_voicechange_proc(vc_channel_memory* engine, const int16_t* in, int n, int16_t* out,
                           int* outcount) {
    using namespace vc_detail;
    if (const int r = CheckChunk("audio_voicechange_proc", engine, in, n, out, outcount);
        r != kVcOk)
        return r;
    // The output of all chunks gathers in engine->work, up to kVcOutFactor times n samples, so n
    // needs a bound.
    if (n > kVcMaxBlock) {
        AEM_LOG(kSource, "audio_voicechange_proc: %d samples, at most %d\n", n, kVcMaxBlock);
        return kVcRefused;
    }
    const int chunk = ChunkLength(engine->channel, engine->samplerate);
    const int room = kVcOutFactor * n;
    int written = 0;
    // At 16000 Hz mono a block of 1000 samples runs as chunks of 320, 320, 320 and 40. Each chunk
    // gets the room that the earlier ones left.
    for (int pos = 0; pos < n; pos += chunk) {
        int got = 0;
        ProcChunk(engine, in + pos, std::min(chunk, n - pos), engine->work + written,
                  room - written, &got);
        written += got;
    }
    // Copied only after the last chunk has been read, so out may be the same buffer as in. The
    // test also avoids a copy to a null out when n is 0.
    if (written > 0) std::memcpy(out, engine->work, static_cast<size_t>(written) * sizeof(int16_t));
    *outcount = written;
    return kVcOk;
}

int AU_vc_clear(vc_channel_memory* engine) {
    if (!engine) {
        AEM_LOG(vc_detail::kSource, "AU_vc_clear: null engine\n");
        return kVcRefused;
    }
    // Wiping the sample buffers is the costly part, so it is done only if a chunk has run since
    // the last clear; a new record is already zero.
    if (engine->written) {
        AU_reverb_clear(&engine->reverb);
        AU_echo_clear(&engine->echo);
        bufclear(&engine->st.stage);
        bufclear(&engine->outbuf);
        bufclear(&engine->trackbuf);
        engine->written = 0;
    }
    // The generators and queue positions are reset on every call, whether or not samples were
    // processed.
    gr_reset(&engine->echo.gen);
    gr_reset(&engine->ringmod);
    vc_detail::EmptyQueue(&engine->st.stage);
    vc_detail::EmptyQueue(&engine->outbuf);
    vc_detail::EmptyQueue(&engine->trackbuf);
    return kVcOk;
}

int AU_vc_cfg(vc_channel_memory* engine) {
    using namespace vc_detail;
    if (!engine) {
        AEM_LOG(kSource, "AU_vc_cfg: null engine\n");
        return kVcRefused;
    }
    // Checked again because this function can be called directly, after "vt" or "et" changed the
    // pending fields.
    if (const int r = CheckSettings("AU_vc_cfg", engine, Current(engine)); r != kVcOk) return r;
    VoiceChangerBySoundTouch_channel_memory& st = engine->st;
    st.samplerate = engine->samplerate;
    st.channels = engine->channel;
    // The explicit sequence lengths are the rule; only voice type 0 lets the caller choose
    // otherwise.
    st.seqsettings = 1;
    if (engine->vt == 0) {
        st.semitones = engine->p_semitones;
        st.tempo = engine->p_tempo;
        st.rate = engine->p_rate;
        st.seqsettings = engine->p_seqsettings;
    } else {
        st.semitones = 0.0f;
        st.tempo = 0.0f;
        st.rate = 0.0f;
    }
    // The result can be ignored: CheckSettings has already passed everything AU_st_cfg tests, and
    // zeros are always in range.
    AU_st_cfg(&st);
    // From here on ProcChunk follows the new types.
    engine->active_vt = engine->vt;
    engine->active_et = engine->et;

    vc_track_memory& t = engine->track;
    if (TrackingType(engine->vt)) {
        zerivo::nerbo::PcmResampler_Init(&t.resampler, engine->samplerate, 8000);
        pitch_reset(&t.pitch);
        t.pitch.energy_thr = 30.0f;
        t.pitch.score_thr = 1.0f;
        pitch_cfg(&t.pitch);
        // Must be set before AU_pitchdelta_cfg, which reads it and skips the averaging setup for
        // types that are not tracked.
        t.delta.vt = engine->vt;
        AU_pitchdelta_clear(&t.delta);
        AU_pitchdelta_cfg(&t.delta);
        t.lag = 0;
        t.semitones = 0.0f;
        t.frames = 0;
    }

    // Prepared whatever the effect type, while the reverb and echo below are configured only when
    // selected.
    generator_memory& g = engine->ringmod;
    g.mode = 8;
    g.gain_db = kRingGainDb;
    g.freq = kRingHz;
    g.param = 0.0f;
    g.mult = 1;
    g.fs = engine->samplerate;
    g.channels = engine->channel;
    gr_cfg(&g);

    if (engine->et == 1) {
        AU_reverb_memory& r = engine->reverb;
        r.drygain = 0.38f;
        r.wetgain = 0.09f;
        r.ap1 = 2.3f;
        r.ap2 = 1.2f;
        r.rt_ms = 1300;
        r.combmode = 0;
        r.channels = engine->channel;
        r.samplerate = engine->samplerate;
        AU_reverb_cfg(&r);
    } else if (engine->et == 5) {
        AU_echo_memory& echo = engine->echo;
        echo.delay_ms = 13.0f;
        echo.depth_ms = 11.0f;
        echo.lfo_hz = 2.461f;
        echo.wet = 1.0f;
        echo.fb = 0.0f;
        echo.dry = 0.0f;
        echo.channels = engine->channel;
        echo.samplerate = engine->samplerate;
        AU_echo_cfg(&echo);
    }
    return kVcOk;
}

int AU_vc_proc(vc_channel_memory* engine, const int16_t* in, int n, int16_t* out, int* outcount) {
    using namespace vc_detail;
    if (const int r = CheckChunk("AU_vc_proc", engine, in, n, out, outcount); r != kVcOk) return r;
    // One call takes at most 20 ms: at 16000 Hz mono, 320 samples pass and 321 are refused. Longer
    // blocks belong in audio_voicechange_proc, which does the cutting.
    if (n / engine->channel > FrameLength(engine->samplerate) || n > kVcMaxChunk) {
        AEM_LOG(kSource, "AU_vc_proc: chunk of %d samples over 20 ms at %d Hz or %d samples\n", n,
                engine->samplerate, kVcMaxChunk);
        return kVcRefused;
    }
    return ProcChunk(engine, in, n, out, kVcOutFactor * n, outcount);
}

// Sets up the SoundTouch stage on its own, without tracker or effects. The record must already
// hold a SoundTouch instance, and its fields change only once all values have passed.
int AU_st_init(VoiceChangerBySoundTouch_channel_memory* st, int channels, int samplerate,
               int seqsettings, float tempo, float semitones, float rate) {
    using namespace vc_detail;
    if (!st || !st->touch || (channels != 1 && channels != 2) || !RateOk(samplerate)) {
        AEM_LOG(kSource, "AU_st_init: record %p, %d channels at %d Hz refused\n",
                static_cast<const void*>(st), channels, samplerate);
        return kVcRefused;
    }
    if (const int r = CheckVoiceValues("AU_st_init", tempo, semitones, rate); r != kVcOk) return r;
    st->channels = channels;
    st->samplerate = samplerate;
    st->seqsettings = seqsettings;
    st->tempo = tempo;
    st->semitones = semitones;
    st->rate = rate;
    return AU_st_cfg(st);
}

int AU_st_cfg(VoiceChangerBySoundTouch_channel_memory* st) {
    using namespace vc_detail;
    if (!st || !st->touch || (st->channels != 1 && st->channels != 2) || !RateOk(st->samplerate)) {
        AEM_LOG(kSource, "AU_st_cfg: record %p, %d channels at %d Hz refused\n",
                static_cast<const void*>(st), st ? st->channels : 0, st ? st->samplerate : 0);
        return kVcRefused;
    }
    if (const int r = CheckVoiceValues("AU_st_cfg", st->tempo, st->semitones, st->rate); r != kVcOk)
        return r;
    soundtouch::SoundTouch& touch = *st->touch;
    touch.setSampleRate(static_cast<unsigned>(st->samplerate));
    touch.setChannels(static_cast<unsigned>(st->channels));
    // Tempo and rate are given as percent of change, so 0 leaves them alone; pitch is in
    // semitones, where 12 is one octave.
    touch.setTempoChange(st->tempo);
    touch.setPitchSemiTones(st->semitones);
    touch.setRateChange(st->rate);
    touch.setSetting(SETTING_USE_QUICKSEEK, 0);
    touch.setSetting(SETTING_USE_AA_FILTER, 1);
    // Lengths in milliseconds. With seqsettings 0 they are not touched, so the instance keeps what
    // it had, including values from an earlier configuration.
    if (st->seqsettings != 0) {
        touch.setSetting(SETTING_SEQUENCE_MS, 40);
        touch.setSetting(SETTING_SEEKWINDOW_MS, 15);
        touch.setSetting(SETTING_OVERLAP_MS, 8);
    }
    return kVcOk;
}

// Does nothing and succeeds, even for null; the stage queue is emptied by AU_vc_clear.
int AU_st_clear(VoiceChangerBySoundTouch_channel_memory*) {
    return kVcOk;
}

int AU_st_proc(VoiceChangerBySoundTouch_channel_memory* st, const int16_t* in, int n, int16_t* out,
               int* outcount) {
    using namespace vc_detail;
    // The tests run left to right, so the record is known to be non-null before its fields are
    // read.
    if (!st || !st->touch || !outcount || n < 0 || n > kVcMaxChunk || (n > 0 && (!in || !out)) ||
        (st->channels != 1 && st->channels != 2) || n % std::max(st->channels, 1) != 0) {
        AEM_LOG(kSource, "AU_st_proc: bad arguments record=%p in=%p n=%d out=%p outcount=%p\n",
                static_cast<const void*>(st), static_cast<const void*>(in), n,
                static_cast<const void*>(out), static_cast<const void*>(outcount));
        return kVcRefused;
    }
    // out must have room for kVcOutFactor times n samples, as a slower tempo returns more than it
    // was given.
    StProc(st, in, n, out, kVcOutFactor * n, outcount);
    return kVcOk;
}

int AU_pitchdelta_clear(AutoPitchDelta_channel_memory* pd) {
    if (!pd) {
        AEM_LOG(vc_detail::kSource, "AU_pitchdelta_clear: null record\n");
        return kVcRefused;
    }
    pitchavg_reset(&pd->avg);
    // The three held values start inside the ranges that AU_pitchdelta_proc clamps to, 9.05 being
    // the middle of 7.2 to 10.9, so the shift is usable before the first pitch is found.
    pd->hold = 9.05f;
    pd->hold5 = -4.53f;
    pd->hold6 = 5.4f;
    return kVcOk;
}

int AU_pitchdelta_cfg(AutoPitchDelta_channel_memory* pd) {
    using namespace vc_detail;
    if (!pd || !VoiceTypeOk(pd->vt)) {
        AEM_LOG(kSource, "AU_pitchdelta_cfg: record %p, voice type %d refused\n",
                static_cast<const void*>(pd), pd ? pd->vt : 0);
        return kVcRefused;
    }
    if (!TrackingType(pd->vt)) return kVcOk;
    // Runs before the assignments so that the values below stand, whatever it sets itself.
    pitchavg_cfg(&pd->avg);
    pd->avg.delay = 1;
    pd->avg.prevnum = 1;
    pd->avg.avglen = 2;
    pd->avg.minrun = 3;
    pd->avg.maxup_prev = 10;
    pd->avg.maxdown_prev = 10;
    pd->avg.maxup_next = 10;
    pd->avg.maxdown_next = 11;
    return kVcOk;
}

// Turns a lag into a shift in semitones: the averaged lag is mapped to a line, blended into a held
// value and clamped to the range of the voice type. A longer lag gives a larger value. When the
// average is 0 the held value is not updated, so the last pitch carries on through gaps.
float AU_pitchdelta_proc(AutoPitchDelta_channel_memory* pd, int value) {
    constexpr float kOffset = 0.04f;
    if (!pd) {
        AEM_LOG(vc_detail::kSource, "AU_pitchdelta_proc: null record\n");
        return kOffset;
    }
    if (!vc_detail::TrackingType(pd->vt)) return kOffset;
    float s = pitchavg_proc(&pd->avg, value);
    switch (pd->vt) {
        case 5:
            if (s != 0.0f) {
                // Rises are followed more slowly (weight 0.07) than falls (0.1). From the initial
                // -4.53, an average of 40 gives t = -4.375, a rise, so hold5 moves to about -4.519
                // and the function returns about -4.479.
                const float t = (s - 75.0f) * 0.125f;
                pd->hold5 =
                    t > pd->hold5 ? t * 0.07f + pd->hold5 * 0.93f : t * 0.1f + pd->hold5 * 0.9f;
            }
            s = std::clamp(pd->hold5, -6.0f, -1.2f);
            break;
        case 6:
            // An average of 60 aims at 5.25, and a tenth of that plus 0.9 times the initial 5.4
            // gives 5.385.
            if (s != 0.0f) pd->hold6 = 0.1f * (s - 18.0f) * 0.125f + 0.9f * pd->hold6;
            // Only the result is clamped; the held value may lie outside the range and then needs
            // several frames to come back.
            s = std::clamp(pd->hold6, 1.8f, 10.0f);
            break;
        default:  // 4, 10, 13, 1111
            // An average of 50 aims at 9.375 and moves the initial 9.05 to about 9.08.
            if (s != 0.0f) pd->hold = 0.1f * (s + 25.0f) * 0.125f + 0.9f * pd->hold;
            s = pd->hold;
            if (pd->vt == 13) {
                // Clamping before the subtraction bounds the downward shift to -7.8 to -4.1
                // semitones. Type 10 below gets -8.8 to -3.7 in the same way, while types 4 and
                // 1111 keep the upward 7.2 to 10.9.
                s = std::clamp(s, 7.2f, 10.9f) - 15.0f;
            } else if (pd->vt == 10) {
                s = std::clamp(s, 6.8f, 11.9f) - 15.6f;
            } else {
                s = std::clamp(s, 7.2f, 10.9f);
            }
            break;
    }
    // Added after the clamp, so results can exceed the upper limits above by 0.04.
    return s + kOffset;
}

}  // namespace zanfo_aem
