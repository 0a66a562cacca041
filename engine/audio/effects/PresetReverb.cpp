/*
 * Adds a preset reverb to blocks of 16-bit samples. Reverb_Create and Reverb_ResetPreMode load a
 * preset row, derive gains, filter sizes and tone filters from it, and set the queue length to the
 * pre-delay. Reverb_Process appends the input to the queue, Wet runs the queue's front through
 * parallel damped combs, allpasses in series and two tone filters, and the result is mixed with
 * the dry input. Filter and queue contents carry over between blocks and preset changes, so the
 * derived sizes must always fit the fixed buffers.
 */
#include "engine/audio/effects/PresetReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/effects/ZeroedRecord.h"

namespace zanfo_aem {

namespace preset_reverb_detail {

constexpr const char* kSource = "reverb";

// room_scale, pre_delay_ms, reverberance, hf_damping, tone_low, tone_high, wet_gain_db,
// dry_gain_db, stereo_depth, wet_only
constexpr float kPresets[8][10] = {
    {70, 20, 40, 99, 100, 50, -12, -5, 70, 0}, {50, 0, 50, 99, 50, 100, -6, -5, 70, 0},
    {16, 8, 80, 0, 0, 100, -6, -5, 100, 0},    {30, 10, 50, 50, 50, 100, -1, -5, 100, 0},
    {30, 10, 50, 50, 100, 0, -1, -5, 100, 0},  {75, 10, 40, 50, 100, 70, -1, -5, 70, 0},
    {85, 10, 40, 50, 100, 80, 0, -6, 90, 0},   {90, 32, 60, 50, 100, 50, 0, -12, 100, 0},
};
// Lengths in samples at 44100 Hz; RateScale is 1 there and stretches them in proportion at other
// rates.
constexpr int kCombLengths[kReverbCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassLengths[kReverbAllpasses] = {225, 341, 441, 556};

bool ModeOk(int mode) {
    return mode >= 1 && mode <= 8;
}

float RateScale(int32_t samplerate) {
    return static_cast<float>(samplerate) * 2.2675737e-5f;
}

int CombSize(float room_scale, float rate_scale, int length) {
    const float scale = room_scale / 100.0f * 0.9f + 0.1f;
    return static_cast<int>(scale * rate_scale * static_cast<float>(length) + 0.5f);
}

int AllpassSize(float rate_scale, int length) {
    return static_cast<int>(rate_scale * static_cast<float>(length) + 0.5f);
}

int PreDelay(float pre_delay_ms, int32_t samplerate) {
    return static_cast<int>(pre_delay_ms / 1000.0f * static_cast<float>(samplerate) + 0.5f);
}

// Every preset's filters fit their buffers and its pre-delay leaves room for a whole block.
bool RateFits(int32_t samplerate) {
    const float rs = RateScale(samplerate);
    // All presets are tested, not just the requested one, so that a later Reverb_ResetPreMode can
    // switch without a size check of its own.
    for (const auto& row : kPresets) {
        for (const int length : kCombLengths) {
            const int size = CombSize(row[0], rs, length);
            if (size < 1 || size > kReverbBuffer) return false;
        }
        if (PreDelay(row[1], samplerate) + kReverbBuffer > kReverbQueue) return false;
    }
    for (const int length : kAllpassLengths) {
        const int size = AllpassSize(rs, length);
        if (size < 1 || size > kReverbBuffer) return false;
    }
    return true;
}

void LoadRow(Reverb_memory* r, int mode) {
    const float* row = kPresets[mode - 1];
    r->mode = mode;
    r->room_scale = row[0];
    r->pre_delay_ms = row[1];
    r->reverberance = row[2];
    r->hf_damping = row[3];
    r->tone_low = row[4];
    r->tone_high = row[5];
    r->wet_gain_db = row[6];
    r->dry_gain_db = row[7];
    r->stereo_depth = row[8];
    r->wet_only = row[9];
}

// One pole at f Hz: a = exp(-2 pi f / fs).
double Pole(double f, int32_t samplerate) {
    return std::exp(-2.0 * std::numbers::pi * f / samplerate);
}

// Gains, filter sizes and tone filters from the row; buffers, positions and states stay.
void Derive(Reverb_memory* r) {
    // Approaches but stays below 1 as reverberance grows, so the combs decay: 40 gives about 0.83
    // and 80 about 0.96.
    r->feedback = static_cast<float>(1.0 - std::exp((r->reverberance + 10.032065) / -28.12663));
    r->damping = r->hf_damping / 100.0f * 0.3f + 0.2f;
    r->gain = static_cast<float>(std::pow(10.0, r->wet_gain_db / 20.0) * 0.015);
    const float rs = RateScale(r->samplerate);
    for (int i = 0; i < kReverbCombs; ++i)
        r->comb[i].size = CombSize(r->room_scale, rs, kCombLengths[i]);
    for (int i = 0; i < kReverbAllpasses; ++i)
        r->allpass[i].size = AllpassSize(rs, kAllpassLengths[i]);

    // Both corners are MIDI note numbers turned into Hz, moving up to 48 semitones away from note
    // 72 (523 Hz). tone_low 100 puts the highpass at 32.7 Hz; tone_high 100 puts the lowpass at
    // 8372 Hz.
    const double fh = 440.0 * std::pow(2.0, (72.0 - r->tone_low / 100.0 * 48.0 - 69.0) / 12.0);
    const double fl = 440.0 * std::pow(2.0, (72.0 + r->tone_high / 100.0 * 48.0 - 69.0) / 12.0);
    const double ah = Pole(fh, r->samplerate);
    const double al = Pole(fl, r->samplerate);
    // b1 = -b0 blocks DC, and this scale gives unit gain at the Nyquist frequency. The lowpass
    // below has unit gain at DC.
    r->highpass.b0 = static_cast<float>((1.0 + ah) / 2.0);
    r->highpass.b1 = static_cast<float>(-(1.0 + ah) / 2.0);
    r->highpass.a1 = static_cast<float>(-ah);
    r->lowpass.b0 = static_cast<float>(1.0 - al);
    r->lowpass.b1 = 0.0f;
    r->lowpass.a1 = static_cast<float>(-al);
}

// The queue grows by zeros at its end or drops from its front to hold `len` samples.
void ResizeQueue(Reverb_memory* r, int len) {
    if (len > r->queue_len) {
        std::fill(r->queue + r->queue_len, r->queue + len, 0.0f);
    } else if (len < r->queue_len) {
        // The front holds the oldest samples, so a shorter pre-delay skips ahead in the input. The
        // ranges can overlap, hence memmove.
        std::memmove(r->queue, r->queue + (r->queue_len - len), sizeof(float) * len);
    }
    r->queue_len = len;
}

float OnePole(reverb_onepole& f, float x) {
    const float y = f.b0 * x + f.b1 * f.x1 - f.a1 * f.y1;
    f.x1 = x;
    f.y1 = y;
    return y;
}

// Clamped to -32767 .. 32767, truncated toward zero; NaN gives 0.
int16_t ToS16(float v) {
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(std::clamp(v, -32767.0f, 32767.0f));
}

// Sizes, positions and the queue within their buffers (a record the owner did not damage).
bool Intact(const Reverb_memory* r, int n) {
    // pos is held against the buffer, not against size: after a change to a smaller room it may
    // lie beyond the new size until it has counted down to 0.
    for (const reverb_comb& c : r->comb)
        if (c.size < 1 || c.size > kReverbBuffer || c.pos < 0 || c.pos >= kReverbBuffer)
            return false;
    for (const reverb_allpass& a : r->allpass)
        if (a.size < 1 || a.size > kReverbBuffer || a.pos < 0 || a.pos >= kReverbBuffer)
            return false;
    return r->queue_len >= 0 && r->queue_len <= kReverbQueue - n;
}

void Wet(Reverb_memory* r, int n) {
    const float feedback = r->feedback;
    const float damping = r->damping;
    const float gain = r->gain;
    for (int i = 0; i < n; ++i) {
        // With a pre-delay shorter than the block this reaches samples of the current block, so
        // the input must already be appended.
        const float u = r->queue[i];
        float sum = 0.0f;
        for (reverb_comb& c : r->comb) {
            const float o = c.buf[c.pos];
            // A lowpass inside the feedback loop: higher damping keeps more of the old store, so
            // high frequencies die away faster than low ones.
            c.store = o + (c.store - o) * damping;
            c.buf[c.pos] = u + c.store * feedback;
            if (--c.pos < 0) c.pos = c.size - 1;
            sum += o;
        }
        float v = sum;
        for (reverb_allpass& a : r->allpass) {
            const float o = a.buf[a.pos];
            a.buf[a.pos] = v + o * 0.5f;
            v = o - v;
            if (--a.pos < 0) a.pos = a.size - 1;
        }
        v = OnePole(r->highpass, v);
        v = OnePole(r->lowpass, v);
        r->block[i] = v * gain;
    }
}

}  // namespace preset_reverb_detail

Reverb_memory* Reverb_Create(int mode, float samplerate) {
    if (!preset_reverb_detail::ModeOk(mode)) {
        AEM_LOG(preset_reverb_detail::kSource, "Reverb Create:mode is erro!!! mode %d \n", mode);
        return nullptr;
    }
    // Written as a negated range so that NaN is refused too, and tested before the cast to
    // int32_t, which needs a value in range.
    if (!(samplerate >= 1.0f && samplerate < 1e6f) ||
        !preset_reverb_detail::RateFits(static_cast<int32_t>(samplerate))) {
        AEM_LOG(preset_reverb_detail::kSource, "Reverb Create: sample rate %f refused\n",
                static_cast<double>(samplerate));
        return nullptr;
    }
    ZeroedPtr<Reverb_memory> r(NewZeroed<Reverb_memory>());  // all zero, pages untouched
    if (!r) {
        AEM_LOG(preset_reverb_detail::kSource, "Reverb Create: no memory\n");
        return nullptr;
    }
    r->samplerate = static_cast<int32_t>(samplerate);
    preset_reverb_detail::LoadRow(r.get(), mode);
    preset_reverb_detail::Derive(r.get());
    preset_reverb_detail::ResizeQueue(
        r.get(), preset_reverb_detail::PreDelay(r->pre_delay_ms, r->samplerate));
    return r.release();
}

int Reverb_ResetPreMode(Reverb_memory* r, int mode) {
    if (!r) {
        AEM_LOG(preset_reverb_detail::kSource, "Reverb Reset PreMode: erro handle is NULL \n");
        return -1;
    }
    if (!preset_reverb_detail::ModeOk(mode)) {
        AEM_LOG(preset_reverb_detail::kSource, "Reverb Reset PreMode:mode is erro!!! mode %d\n",
                mode);
        return -2;
    }
    // Filter contents, positions and tone-filter states are kept, so the old tail rings on under
    // the new settings. Derive reads the row and must follow LoadRow.
    preset_reverb_detail::LoadRow(r, mode);
    preset_reverb_detail::Derive(r);
    const int len = preset_reverb_detail::PreDelay(r->pre_delay_ms, r->samplerate);
    preset_reverb_detail::ResizeQueue(r, std::clamp(len, 0, kReverbQueue - kReverbBuffer));
    return 0;
}

int Reverb_Process(Reverb_memory* r, const int16_t* input, int n, int16_t* output, int* count) {
    if (!r || !input || !output || !count) {
        AEM_LOG(preset_reverb_detail::kSource,
                "Reverb Process: input is erro handle %p,in %p,out%p \n",
                static_cast<const void*>(r), static_cast<const void*>(input),
                static_cast<const void*>(output));
        if (count) *count = 0;
        return -1;
    }
    if (n < 0 || n > kReverbBuffer || !preset_reverb_detail::Intact(r, n)) {
        AEM_LOG(preset_reverb_detail::kSource,
                "Reverb Process: %d samples (at most %d) or a damaged record refused\n", n,
                kReverbBuffer);
        *count = 0;
        return -1;
    }
    const float dry = r->wet_only != 0.0f ? 0.0f : std::pow(10.0f, r->dry_gain_db / 20.0f);
    // The new block goes behind the queue_len samples still waiting; Intact has checked that it
    // fits.
    float* tail = r->queue + r->queue_len;
    for (int i = 0; i < n; ++i) tail[i] = static_cast<float>(input[i]);
    preset_reverb_detail::Wet(r, n);
    // input[i] is read before output[i] is written and the queue already has its copy, so both may
    // be the same buffer.
    for (int i = 0; i < n; ++i)
        output[i] = preset_reverb_detail::ToS16(static_cast<float>(input[i]) * dry + r->block[i]);
    // Drops the n samples just consumed and keeps the newest queue_len. With 882 waiting and a
    // block of 100, samples 100 to 981 move to the front, so the delay stays at 882.
    std::memmove(r->queue, r->queue + n, sizeof(float) * r->queue_len);
    *count = n;
    return 0;
}

int Reverb_Delete(Reverb_memory* r) {
    if (!r) {
        AEM_LOG(preset_reverb_detail::kSource, "Reverb Delete is erro handle is NULL \n");
        return -1;
    }
    FreeZeroed(r);
    return 0;
}

}  // namespace zanfo_aem
