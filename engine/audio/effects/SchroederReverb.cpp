/*
 * Filters 16-bit PCM block by block through four parallel combs and two all-passes in series, then
 * mixes the result with the dry signal. AU_reverb_cfg derives the delays and gains and has to
 * succeed first, because the processing entries check those values and refuse a record where they
 * are still zero. The entries validate, then reach Run once per channel, with tavelmodel handing
 * it a single channel directly. Run takes samples older than the block from the channel's
 * histories and newer ones from its own arrays, and saves the block into the histories at the end.
 * Those histories are the state that joins one call to the next.
 */
#include "engine/audio/effects/SchroederReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace schroeder_detail {

constexpr const char* kSource = "effect";
// Paired by index with kCombRooms. A longer time needs a longer history, or AU_reverb_cfg starts
// refusing 48000 Hz: 30 ms there is 1440 samples, exactly the first room.
constexpr int kCombTaus[4] = {30, 35, 40, 45};  // ms
constexpr int kCombRooms[4] = {kAuReverbCombRoom1, kAuReverbCombRoom2, kAuReverbCombRoom3,
                               kAuReverbCombRoom4};
// Serves as both the feed-forward and the feedback factor of the all-passes, so its magnitude has
// to stay below 1 for their tail to die away.
constexpr float kApGain = 0.7f;

// Points into a channel record without owning anything, so that loops can treat the four
// differently sized combs alike.
struct CombView {
    int16_t* in;
    float* out;
    int room;
};

// Every index other than 0, 1 and 2 lands on the fourth comb, so callers keep i within 0 .. 3.
CombView Comb(AU_reverb_channel* h, int i) {
    switch (i) {
        case 0:
            return {h->comb_in1, h->comb_out1, kAuReverbCombRoom1};
        case 1:
            return {h->comb_in2, h->comb_out2, kAuReverbCombRoom2};
        case 2:
            return {h->comb_in3, h->comb_out3, kAuReverbCombRoom3};
        default:
            return {h->comb_in4, h->comb_out4, kAuReverbCombRoom4};
    }
}

// Truncated float to 16 bits: below -32768 gives -32768, above 32767 gives 32767, NaN gives 0.
int16_t ToS16(float v) {
    // NaN fails both comparisons below and would reach the cast, whose result is undefined for it.
    if (std::isnan(v)) return 0;
    // The limits come before the cast because converting a float outside the 16-bit range is
    // undefined.
    if (v <= -32768.0f) return -32768;
    if (v >= 32767.0f) return 32767;
    return static_cast<int16_t>(v);
}

// The history keeps the newest `room` samples, oldest first: drops n, appends the block.
template <typename T>
void Push(T* hist, int room, const T* block, int n) {
    // A block at least as long as the history replaces it entirely: with n = 1056 and room = 240,
    // samples 816 .. 1055 of the block remain.
    if (n >= room) {
        std::memcpy(hist, block + (n - room), sizeof(T) * room);
        return;
    }
    // Source and target overlap, hence memmove. With room = 1440 and n = 480, the newest 960
    // samples slide to the front and the block fills the last 480 places.
    std::memmove(hist, hist + n, sizeof(T) * (room - n));
    std::memcpy(hist + (room - n), block, sizeof(T) * n);
}

// Run truncates the delay, so anything below room + 1 still fits: for a room of 240, 240.9 passes
// as 240 and 241 fails. A delay under one sample would make a filter read its own output before it
// is written. NaN fails both comparisons.
bool DelayFits(float delay, int room) {
    return delay >= 1.0f && delay < static_cast<float>(room) + 1.0f;
}

// Derived delays usable by the filters: each at least one sample and within its history.
bool DerivedOk(const AU_reverb_memory* r) {
    for (int i = 0; i < 4; ++i)
        if (!DelayFits(r->combdelay[i], kCombRooms[i]) || !std::isfinite(r->combgain[i]))
            return false;
    for (int i = 0; i < 2; ++i)
        if (!DelayFits(r->apdelay[i], kAuReverbApRoom) || !std::isfinite(r->apgain[i]))
            return false;
    return true;
}

// One channel: x and out must not overlap; dry and wet are per-sample gains, or null for the
// record's drygain and wetgain.
void Run(AU_reverb_channel* h, const AU_reverb_memory* cfg, const int16_t* x, int n, int16_t* out,
         const float* dry, const float* wet) {
    // The seven work arrays take 7 x 1056 floats, close to 30 kB of stack, which the calling
    // thread must have to spare.
    float y[4][kAuReverbMaxBlock];
    float s[kAuReverbMaxBlock];
    float a1[kAuReverbMaxBlock];
    float a2[kAuReverbMaxBlock];
    const bool delayed_input = cfg->combmode == 1;
    for (int c = 0; c < 4; ++c) {
        const CombView v = Comb(h, c);
        const int d = static_cast<int>(cfg->combdelay[c]);
        const float g = cfg->combgain[c];
        // Skips to the newest d samples, so that hin[t] is the input exactly d samples before
        // x[t]. At 16000 Hz the 30 ms comb has d = 480 and starts at index 960 of 1440.
        const int16_t* hin = v.in + (v.room - d);
        const float* hout = v.out + (v.room - d);
        float* yc = y[c];
        for (int t = 0; t < n; ++t) {
            // The first d samples look back into the history, later ones into this block: with d =
            // 480, t = 479 reads the last stored sample and t = 480 reads x[0].
            const float xd = t < d ? static_cast<float>(hin[t]) : static_cast<float>(x[t - d]);
            const float yd = t < d ? hout[t] : yc[t - d];
            const float in = delayed_input ? xd : static_cast<float>(x[t]);
            yc[t] = in + g * yd;
        }
    }
    // The sum is neither scaled nor clamped; limiting happens once, in ToS16 after the mix.
    for (int t = 0; t < n; ++t) s[t] = y[0][t] + y[1][t] + y[2][t] + y[3][t];

    // a[t] = g u[t] + u[t - D] - g a[t - D]
    const auto allpass = [n](const float* u, float* a, const float* hin, const float* hout, int d,
                             float g) {
        hin += kAuReverbApRoom - d;
        hout += kAuReverbApRoom - d;
        for (int t = 0; t < n; ++t) {
            const float ud = t < d ? hin[t] : u[t - d];
            const float ad = t < d ? hout[t] : a[t - d];
            a[t] = g * u[t] + ud - g * ad;
        }
    };
    // The second all-pass takes the first one's output a1 as its input, so the order of these two
    // calls matters.
    allpass(s, a1, h->ap_in1, h->ap_out1, static_cast<int>(cfg->apdelay[0]), cfg->apgain[0]);
    allpass(a1, a2, h->ap_in2, h->ap_out2, static_cast<int>(cfg->apdelay[1]), cfg->apgain[1]);

    // Histories move only after every filter has run, because the filters read them by position
    // relative to the start of this block.
    for (int c = 0; c < 4; ++c) {
        const CombView v = Comb(h, c);
        Push(v.in, v.room, x, n);
        Push(v.out, v.room, y[c], n);
    }
    Push(h->ap_in1, kAuReverbApRoom, s, n);
    Push(h->ap_out1, kAuReverbApRoom, a1, n);
    // a1 is stored twice, as the first all-pass's output and as the second one's input.
    Push(h->ap_in2, kAuReverbApRoom, a1, n);
    Push(h->ap_out2, kAuReverbApRoom, a2, n);
    for (int t = 0; t < n; ++t) {
        const float dg = dry ? dry[t] : cfg->drygain;
        const float wg = wet ? wet[t] : cfg->wetgain;
        out[t] = ToS16(static_cast<float>(x[t]) * dg + a2[t] * wg);
    }
}

// With n = 0 the pointer is not read, which lets reverbforPLC_proc pass null gains for an empty
// block.
bool AllFinite(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Checks shared by the processing entries; logs and returns the refusal, or kAuReverbOk.
int ProcCheck(const AU_reverb_memory* r, const int16_t* in, int n, const int16_t* out,
              const char* name) {
    // An empty block may come with null buffers; the record is needed in any case.
    if (!r || n < 0 || (n > 0 && (!in || !out))) {
        AEM_LOG(kSource, "%s: bad arguments record=%p in=%p n=%d out=%p\n", name,
                static_cast<const void*>(r), static_cast<const void*>(in), n,
                static_cast<const void*>(out));
        return kAuReverbBadArgument;
    }
    // Must precede the remainder and division below, which a channel count of 0 would break.
    if (r->channels != 1 && r->channels != 2) {
        AEM_LOG(kSource, "%s: %d channels, 1 or 2 expected\n", name, r->channels);
        return kAuReverbOutOfLimits;
    }
    if (n % r->channels != 0 || n / r->channels > kAuReverbMaxBlock) {
        AEM_LOG(kSource, "%s: %d samples for %d channels, at most %d per channel\n", name, n,
                r->channels, kAuReverbMaxBlock);
        return kAuReverbBadArgument;
    }
    if (r->combmode != 0 && r->combmode != 1) {
        AEM_LOG(kSource, "%s: combmode %d, 0 or 1 expected\n", name, r->combmode);
        return kAuReverbOutOfLimits;
    }
    // Also catches a record that was created but not configured, since its delays are 0.
    if (!DerivedOk(r)) {
        AEM_LOG(kSource, "%s: delays outside the histories (not configured?)\n", name);
        return kAuReverbOutOfLimits;
    }
    return kAuReverbOk;
}

// Splits the block per channel, runs each, interleaves the results. in may equal out.
void Process(AU_reverb_memory* r, const int16_t* in, int n, int16_t* out, const float* dry,
             const float* wet) {
    const int ch = r->channels;
    const int frames = n / ch;
    // Each channel is copied out before its results are written, and the results go only into that
    // channel's slots. With in equal to out, channel 1's input is therefore still intact after
    // channel 0 is done.
    int16_t x[kAuReverbMaxBlock];
    int16_t y[kAuReverbMaxBlock];
    for (int c = 0; c < ch; ++c) {
        for (int f = 0; f < frames; ++f) x[f] = in[f * ch + c];
        Run(&r->ch[c], r, x, frames, y, dry, wet);
        for (int f = 0; f < frames; ++f) out[f * ch + c] = y[f];
    }
}

}  // namespace schroeder_detail

AU_reverb_memory* AU_reverb_create() {
    auto r = std::make_unique<AU_reverb_memory>();  // value-initialised: all zero
    return r.release();
}

void AU_reverb_free(AU_reverb_memory* r) {
    std::unique_ptr<AU_reverb_memory> owned(r);
}

int AU_reverb_clear(AU_reverb_memory* r) {
    if (!r) {
        AEM_LOG(schroeder_detail::kSource, "AU_reverb_clear: no record\n");
        return kAuReverbBadArgument;
    }
    // Configuration and derived values stay, so processing can go on without another
    // AU_reverb_cfg.
    std::memset(r->ch, 0, sizeof r->ch);
    return kAuReverbOk;
}

// Needed again after a change of ap1, ap2, rt_ms or samplerate. The processing code reads drygain,
// wetgain and combmode straight from the record, so these act on the next block without it.
int AU_reverb_cfg(AU_reverb_memory* r) {
    if (!r) {
        AEM_LOG(schroeder_detail::kSource, "AU_reverb_cfg: no record\n");
        return kAuReverbBadArgument;
    }
    if (!std::isfinite(r->drygain) || !std::isfinite(r->wetgain) || !std::isfinite(r->ap1) ||
        !std::isfinite(r->ap2)) {
        AEM_LOG(schroeder_detail::kSource,
                "AU_reverb_cfg: non-finite value drygain=%f wetgain=%f ap1=%f ap2=%f\n",
                static_cast<double>(r->drygain), static_cast<double>(r->wetgain),
                static_cast<double>(r->ap1), static_cast<double>(r->ap2));
        return kAuReverbNotFinite;
    }
    if (!(r->ap1 > r->ap2)) {
        AEM_LOG(schroeder_detail::kSource,
                "AU_reverb_cfg: mReverb->ap1>mReverb->ap2 fails (%f, %f)\n",
                static_cast<double>(r->ap1), static_cast<double>(r->ap2));
        return kAuReverbOutOfLimits;
    }
    if (!(r->ap1 > 0 && r->ap1 <= APMAX)) {
        AEM_LOG(schroeder_detail::kSource,
                "AU_reverb_cfg: mReverb->ap1>0&&mReverb->ap1<=APMAX fails (%f)\n",
                static_cast<double>(r->ap1));
        return kAuReverbOutOfLimits;
    }
    if (!(r->ap2 > 0 && r->ap2 <= APMAX)) {
        AEM_LOG(schroeder_detail::kSource,
                "AU_reverb_cfg: mReverb->ap2>0&&mReverb->ap2<=APMAX fails (%f)\n",
                static_cast<double>(r->ap2));
        return kAuReverbOutOfLimits;
    }
    if (r->rt_ms <= 0 || (r->channels != 1 && r->channels != 2) ||
        (r->combmode != 0 && r->combmode != 1)) {
        AEM_LOG(schroeder_detail::kSource,
                "AU_reverb_cfg: rt_ms %d, channels %d, combmode %d refused\n", r->rt_ms,
                r->channels, r->combmode);
        return kAuReverbOutOfLimits;
    }
    const float fs = static_cast<float>(r->samplerate);
    // Delays are worked out in locals and stored only once all of them fit, so a refusal leaves
    // the last accepted set in force.
    float combdelay[4];
    float apdelay[2] = {r->ap1 * fs / 1000.0f, r->ap2 * fs / 1000.0f};
    for (int i = 0; i < 4; ++i)
        combdelay[i] = fs * static_cast<float>(schroeder_detail::kCombTaus[i]) / 1000.0f;
    bool fits = r->samplerate > 0;
    for (int i = 0; i < 4; ++i)
        fits = fits && schroeder_detail::DelayFits(combdelay[i], schroeder_detail::kCombRooms[i]);
    // Short all-pass times can fail at low rates: 0.1 ms at 8000 Hz is 0.8 samples, below the
    // minimum of one.
    for (int i = 0; i < 2; ++i)
        fits = fits && schroeder_detail::DelayFits(apdelay[i], kAuReverbApRoom);
    if (!fits) {
        AEM_LOG(schroeder_detail::kSource,
                "AU_reverb_cfg: delays at %d Hz (all-pass %f, %f samples) overflow the histories\n",
                r->samplerate, static_cast<double>(apdelay[0]), static_cast<double>(apdelay[1]));
        return kAuReverbOutOfLimits;
    }
    for (int i = 0; i < 4; ++i) {
        r->combdelay[i] = combdelay[i];
        const double tau = schroeder_detail::kCombTaus[i];
        // A pass round the comb takes tau ms and rt_ms holds rt_ms / tau passes, so this gain
        // brings the tail to 10^-3, or -60 dB, after rt_ms. For tau = 30 and rt_ms = 1000 it is
        // 10^-0.09, about 0.81.
        r->combgain[i] = static_cast<float>(std::pow(10.0, -3.0 * tau / r->rt_ms));
    }
    for (int i = 0; i < 2; ++i) {
        r->apdelay[i] = apdelay[i];
        r->apgain[i] = schroeder_detail::kApGain;
    }
    return kAuReverbOk;
}

int AU_reverb_proc(AU_reverb_memory* r, const int16_t* in, int n, int16_t* out) {
    int result = schroeder_detail::ProcCheck(r, in, n, out, "AU_reverb_proc");
    if (result != kAuReverbOk) return result;
    // Checked here and not in ProcCheck, because reverbforPLC_proc supplies its own gains and
    // ignores these two.
    if (!std::isfinite(r->drygain) || !std::isfinite(r->wetgain)) {
        AEM_LOG(schroeder_detail::kSource, "AU_reverb_proc: non-finite gains %f, %f\n",
                static_cast<double>(r->drygain), static_cast<double>(r->wetgain));
        return kAuReverbNotFinite;
    }
    schroeder_detail::Process(r, in, n, out, nullptr, nullptr);
    return kAuReverbOk;
}

// Works on histories given by the caller, so they need not belong to cfg, which is only read. The
// channel count and the configured histories in cfg play no part.
int tavelmodel(AU_reverb_channel* h, const AU_reverb_memory* cfg, const int16_t* in, int n,
               int16_t* out) {
    if (!h || !cfg || n < 0 || n > kAuReverbMaxBlock || (n > 0 && (!in || !out))) {
        AEM_LOG(schroeder_detail::kSource, "tavelmodel: bad arguments n=%d\n", n);
        return kAuReverbBadArgument;
    }
    if ((cfg->combmode != 0 && cfg->combmode != 1) || !schroeder_detail::DerivedOk(cfg)) {
        AEM_LOG(schroeder_detail::kSource, "tavelmodel: combmode %d or delays outside the limits\n",
                cfg->combmode);
        return kAuReverbOutOfLimits;
    }
    if (!std::isfinite(cfg->drygain) || !std::isfinite(cfg->wetgain)) {
        AEM_LOG(schroeder_detail::kSource, "tavelmodel: non-finite gains\n");
        return kAuReverbNotFinite;
    }
    // Run needs input and output apart; the copy is what allows in to equal out.
    int16_t x[kAuReverbMaxBlock];
    std::copy(in, in + n, x);
    schroeder_detail::Run(h, cfg, x, n, out, nullptr, nullptr);
    return kAuReverbOk;
}

int reverbforPLC_proc(AU_reverb_memory* r, const int16_t* in, int n, int16_t* out, const float* dry,
                      const float* wet) {
    int result = schroeder_detail::ProcCheck(r, in, n, out, "reverbforPLC_proc");
    if (result != kAuReverbOk) return result;
    const int frames = n / r->channels;
    // Both arrays need one gain per frame, not per sample: 960 stereo samples use 480 of each, and
    // both channels share them.
    if (frames > 0 && (!dry || !wet)) {
        AEM_LOG(schroeder_detail::kSource, "reverbforPLC_proc: no gains dry=%p wet=%p\n",
                static_cast<const void*>(dry), static_cast<const void*>(wet));
        return kAuReverbBadArgument;
    }
    if (!schroeder_detail::AllFinite(dry, frames) || !schroeder_detail::AllFinite(wet, frames)) {
        AEM_LOG(schroeder_detail::kSource, "reverbforPLC_proc: non-finite per-sample gains\n");
        return kAuReverbNotFinite;
    }
    schroeder_detail::Process(r, in, n, out, dry, wet);
    return kAuReverbOk;
}

}  // namespace zanfo_aem
