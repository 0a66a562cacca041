/*
 * Moves the pitch of 16-bit blocks toward allowed notes, one sample at a time. Samples enter two
 * input rings; at each quarter ring DetectPitch refreshes inpitch and conf, CorrectPitch maps
 * inpitch to a target, and both pitches become phase increments. A wrap of the input phase makes
 * CaptureFragment copy a grain, and a wrap of the output phase makes LayFragment add the latest
 * grain to the output ring, which is read and cleared sample by sample. The member functions index
 * their rings unchecked, so the free functions test arguments and parameters first.
 */
#include "engine/audio/effects/PitchCorrector.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace pitch_corrector_detail {

constexpr const char* kSource = "pitch_corrector";
constexpr int kModes = 17;

// One row of the mode table; the allowed notes as the semitones above A.
struct ModeRow {
    bool defined;
    float fixed, pull, amount, smooth, shift, fwarp, mix;
    // Only the first `count` entries mean anything: the rest are zero, and zero is itself a note,
    // A.
    int allowed[12];
    int count;
};

constexpr ModeRow kDry = {true, 0, 0, 0, 1.0f, 0, 0, 0, {1, 2, 3, 5, 6, 8, 10, 11}, 8};
constexpr ModeRow kMajor = {true, 0, 0, 0.9f, 0.01f, 0, 1.0f, 1.0f, {0, 2, 3, 5, 7, 8, 10}, 7};
constexpr ModeRow kChromatic = {
    true, 0, 0, 0.9f, 0.01f, 0, 1.0f, 1.0f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12};
constexpr ModeRow Electronic(int a, int b, int c, int d, int e, int f, int g) {
    return {true, 10.0f, 0.2f, 1.0f, 0.1f, -3.0f, 0.001f, 1.0f, {a, b, c, d, e, f, g}, 7};
}
constexpr ModeRow kUndefined = {false, 0, 0, 0, 0, 0, 0, 0, {}, 0};

// Indexed by mode number, so the order matters to callers: 1 and 2 share a row, 10 to 15 are
// refused by SetMode, and 16, the constructor's choice, equals 9.
constexpr ModeRow kModeTable[kModes] = {
    kDry,
    kMajor,
    kMajor,
    Electronic(0, 2, 4, 5, 7, 9, 10),
    Electronic(0, 2, 4, 6, 7, 9, 11),
    Electronic(0, 1, 3, 5, 7, 8, 10),
    Electronic(0, 1, 3, 5, 7, 9, 10),
    Electronic(0, 2, 4, 5, 7, 9, 11),
    Electronic(1, 2, 4, 6, 7, 9, 11),
    kChromatic,
    kUndefined,
    kUndefined,
    kUndefined,
    kUndefined,
    kUndefined,
    kUndefined,
    kChromatic,
};

int BlockSize(int samplerate) {
    switch (samplerate) {
        case 8000:
            return 512;
        case 16000:
        case 32000:
            return 1024;
        case 48000:
            return 2048;
        default:
            return samplerate < 88200 ? 512 : 4096;
    }
}

bool Finite(float v) {
    return std::isfinite(v);
}

// floor(a / b) for b > 0.
int FloorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace pitch_corrector_detail

pitch_corrector::pitch_corrector(int samplerate) {
    init(samplerate);
    SetMode(16);
}

void pitch_corrector::init(int samplerate) {
    fs = samplerate;
    const int n = pitch_corrector_detail::BlockSize(samplerate);
    cbsize = n;
    corrsize = n / 2 + 1;
    pmax = 1.0f / 70.0f;
    pmin = 1.0f / 700.0f;
    // The lags searched span 700 Hz down to 70 Hz, capped at N/2 + 1. At 8000 Hz that is 11 to
    // 114; at 44100 Hz, N = 512 cuts 630 to 257, so pitches below about 172 Hz fall outside the
    // search.
    nmax = std::min(corrsize, static_cast<int32_t>(static_cast<float>(fs) / 70.0f));
    nmin = static_cast<int32_t>(static_cast<float>(fs) / 700.0f);
    vthresh = 0.9f;
    noverlap = 4;
    cbiwr = 0;
    cbord = 0;
    for (std::vector<float>* ring : {&cbi, &cbf, &cbo, &frag, &ffttime})
        ring->assign(static_cast<size_t>(n), 0.0f);
    fftfreqre.assign(static_cast<size_t>(corrsize), 0.0f);
    fftfreqim.assign(static_cast<size_t>(corrsize), 0.0f);

    hannwindow.assign(static_cast<size_t>(n), 0.0f);
    for (int i = 0; i < n; ++i)
        hannwindow[i] = static_cast<float>(0.5 - 0.5 * std::cos(6.2831852 * i / n));
    cbwindow.assign(static_cast<size_t>(n), 0.0f);
    // A Hann bump over the middle half. The zero quarters on either side keep the circular
    // autocorrelation from wrapping into lags up to N/2.
    for (int i = 0; i < n / 2; ++i)
        cbwindow[n / 4 + i] = static_cast<float>(0.5 - 0.5 * std::cos(12.5663704 * i / (n - 1)));

    // The window's own autocorrelation, inverted where it is not tiny: it unbiases the peaks.
    acwinv.assign(static_cast<size_t>(n), 0.0f);
    fmembvars.reset(fft_con(n));
    if (fmembvars) {
        fft_forward(fmembvars.get(), cbwindow.data(), fftfreqre.data(), fftfreqim.data());
        for (int k = 0; k < corrsize; ++k) {
            fftfreqre[k] = fftfreqre[k] * fftfreqre[k] + fftfreqim[k] * fftfreqim[k];
            fftfreqim[k] = 0.0f;
        }
        fft_inverse(fmembvars.get(), fftfreqre.data(), fftfreqim.data(), ffttime.data());
        const float lag0 = ffttime[0];
        for (int k = 1; k < n; ++k) {
            const float value = ffttime[k] / lag0;
            acwinv[k] = value > 0.000001f ? 1.0f / value : 0.0f;
        }
        acwinv[0] = 1.0f;
        std::fill(ffttime.begin(), ffttime.end(), 0.0f);
        std::fill(fftfreqre.begin(), fftfreqre.end(), 0.0f);
    }

    inpitch = conf = outpitch = 0.0f;

    const double rate = static_cast<double>(fs);
    falph = static_cast<float>(std::pow(0.001, 80.0 / rate));
    flamb = static_cast<float>(-(0.8517 * std::sqrt(std::atan(0.06583 * rate)) - 0.1916));
    std::fill(std::begin(fk), std::end(fk), 0.0f);
    std::fill(std::begin(fb), std::end(fb), 0.0f);
    std::fill(std::begin(fc), std::end(fc), 0.0f);
    std::fill(std::begin(frb), std::end(frb), 0.0f);
    std::fill(std::begin(frc), std::end(frc), 0.0f);
    std::fill(std::begin(fsig), std::end(fsig), 0.0f);
    std::fill(std::begin(fsmooth), std::end(fsmooth), 0.0f);
    std::fill(std::begin(ftvec), std::end(ftvec), 0.0f);
    fhp = 0.0f;
    flpa = static_cast<float>(std::pow(0.001, 10.0 / rate));
    fmute = 1.0f;
    fmutealph = static_cast<float>(std::pow(0.001, 1.0 / rate));

    phprdd = 0.01f;
    inphinc = 1.0 / (static_cast<double>(phprdd) * rate);
    outphinc = inphinc;
    phincfact = 1.0;
    phasein = phaseout = 0.0;
    fragsize = 0;
    lastout = 0.0f;
    steady = 0;
}

int pitch_corrector::SetMode(int mode) {
    // The defaults are written before the mode is checked, so a refused mode still replaces the
    // previous one: all notes allowed, no snapping, fully wet.
    tune = 440.0f;
    fixed = 0.0f;
    pull = 0.0f;
    std::fill(std::begin(notes), std::end(notes), 1);
    amount = 0.0f;
    smooth = 0.0f;
    shift = 0.0f;
    scwarp = 0;
    lfoamp = 0.0f;
    lforate = 0.05f;
    lfoshape = 1.0f;
    lfosymm = 0.0f;
    lfoquant = 0;
    fcorr = 0;
    fwarp = 0.0f;
    mix = 1.0f;
    if (mode < 0 || mode >= pitch_corrector_detail::kModes ||
        !pitch_corrector_detail::kModeTable[mode].defined) {
        AEM_LOG(pitch_corrector_detail::kSource, "electroinic sound do not support %d \n", mode);
        return -2;
    }
    const auto& row = pitch_corrector_detail::kModeTable[mode];
    fixed = row.fixed;
    pull = row.pull;
    std::fill(std::begin(notes), std::end(notes), -1);
    for (int i = 0; i < row.count; ++i) notes[row.allowed[i]] = 1;
    amount = row.amount;
    smooth = row.smooth;
    shift = row.shift;
    fwarp = row.fwarp;
    mix = row.mix;
    lforate = 0.0f;
    return 0;
}

bool pitch_corrector::ParametersValid() const {
    using pitch_corrector_detail::Finite;
    for (const float v :
         {tune, fixed, pull, amount, smooth, shift, lfoamp, lforate, lfoshape, lfosymm, fwarp, mix})
        if (!Finite(v)) return false;
    return tune > 0.0f && std::fabs(fixed) <= 1000.0f && std::fabs(shift) <= 1000.0f &&
           scwarp >= -1000 && scwarp <= 1000;
}

// Each call sets conf, but inpitch changes only when conf reaches vthresh, so through silence or
// unclear input the shifter carries on with the last accepted pitch. Needs fmembvars set;
// PitchCorrector_Create hands out no record without it.
void pitch_corrector::DetectPitch() {
    const int n = cbsize;
    // cbiwr is the next write slot and so holds the oldest sample; starting there lays the ring
    // out in time order.
    for (int i = 0; i < n; ++i) ffttime[i] = cbi[(i + cbiwr) % n] * cbwindow[i];
    fft_forward(fmembvars.get(), ffttime.data(), fftfreqre.data(), fftfreqim.data());
    for (int k = 0; k < corrsize; ++k) {
        fftfreqre[k] = fftfreqre[k] * fftfreqre[k] + fftfreqim[k] * fftfreqim[k];
        fftfreqim[k] = 0.0f;
    }
    fft_inverse(fmembvars.get(), fftfreqre.data(), fftfreqim.data(), ffttime.data());
    if (!(ffttime[0] > 0.0f)) {  // silence: nothing to detect
        conf = 0.0f;
        return;
    }
    const float norm = 1.0f / ffttime[0];
    for (int i = 1; i < n; ++i) ffttime[i] *= norm;
    ffttime[0] = 1.0f;

    float best = 0.0f;
    int lag = 0;
    for (int t = nmin; t <= nmax; ++t) {
        const float v = ffttime[t];
        // Strict on the left and loose on the right, so a flat top of two equal values counts
        // once, at its first lag. Equal peaks keep the shorter lag.
        if (v > ffttime[t - 1] && v >= ffttime[t + 1] && v > best) {
            best = v;
            lag = t;
        }
    }
    if (lag == 0) {
        conf = 0.0f;
        return;
    }
    // The window's own falling autocorrelation pulls that peak toward shorter lags (5 % at
    // N = 512): climb to the top of the unbiased curve before refining.
    const auto unbiased = [this](int t) { return ffttime[t] * acwinv[t]; };
    while (lag < nmax && unbiased(lag + 1) > unbiased(lag)) ++lag;
    while (lag > nmin && unbiased(lag - 1) > unbiased(lag)) --lag;
    conf = unbiased(lag);
    // The vertex of the parabola through the top and its neighbours. (A centroid of the three
    // lands within half a sample only: 0.14 semitones off at lag 20, and the shifter's grains
    // then drift by that much.)
    const float a = unbiased(lag - 1), b = unbiased(lag), c = unbiased(lag + 1);
    const float curve = a - 2.0f * b + c;
    float refined = static_cast<float>(lag);
    // For a = 0.8, b = 1.0, c = 0.9 the curve is -0.3 and the step 0.5 x -0.1 / -0.3 = +0.17,
    // toward the higher neighbour. The clamp matters when the climb stopped at nmin or nmax below
    // the true top.
    if (curve < 0.0f) refined += std::clamp(0.5f * (a - c) / curve, -0.5f, 0.5f);
    const float period = refined / static_cast<float>(fs);
    // Semitones above aref: 220 Hz against 440 gives aref x period = 2 and so -12.
    if (conf >= vthresh) inpitch = -12.0f * std::log2(aref * period);
}

// Works in scale-note positions, where neighbouring allowed notes are 1 apart whatever their
// semitone gap. Mode 1 with p = 4.6: the neighbours are 3 and 5, pos = 2 + 1.6 / 2 = 2.8, snapped
// is 3, corrected = 0.1 x 2.8 + 0.9 x 3 = 2.98, and back in semitones 3 + 0.98 x 2 = 4.96.
float pitch_corrector::CorrectPitch(float p) const {
    using pitch_corrector_detail::FloorDiv;
    // The allowed notes; all twelve when none is.
    int note2pitch[12];
    int pitch2note[12];
    int k = 0;
    for (int s = 0; s < 12; ++s) {
        pitch2note[s] = -1;
        if (notes[s] == 1) {
            pitch2note[s] = k;
            note2pitch[k++] = s;
        }
    }
    if (k == 0) {
        for (int s = 0; s < 12; ++s) note2pitch[s] = pitch2note[s] = s;
        k = 12;
    }
    const auto allowed = [&](int semitone) { return pitch2note[((semitone % 12) + 12) % 12] >= 0; };
    const int warp = ((scwarp % k) + 5 * k) % k;

    // Pull, then the place within the octave.
    const double pulled = (1.0 - pull) * p + pull * fixed;
    const double octave = std::floor(pulled / 12.0);
    const double r = pulled - 12.0 * octave;
    // A tiny negative pitch can round r up to exactly 12; the cap keeps the index within the
    // octave. j below is capped for the same reason.
    const int i = std::min(static_cast<int>(r), 11);
    int lower = i;
    while (!allowed(lower)) --lower;
    int upper = i + 1;
    while (!allowed(upper)) ++upper;
    const int span = upper - lower;
    // lower may have stepped below 0 when A is not allowed. In mode 0 (k = 8), lower = -1 is note
    // 7 of the octave beneath: 7 - 8 = -1.
    const double pos = octave * k + pitch2note[((lower % 12) + 12) % 12] + FloorDiv(lower, 12) * k +
                       (r - lower) / span;

    // Snap toward the note below or above along a sine of width smooth.
    const double whole = std::floor(pos);
    const double frac = pos - whole;
    const double width = span < 3 ? 1.0 : span / 2.0;
    const double s = std::max(0.8 * smooth, 0.001);
    // Outside the narrow band around the midpoint the clamp gives a sine of -1 or 1, hence exactly
    // the lower or upper note. With smooth 0.1 and span 2 the band is frac 0.46 to 0.54.
    const double arg = std::clamp(width * (frac - 0.5) / s, -0.5, 0.5);
    const double snapped = whole + 0.5 + 0.5 * std::sin(3.1415926 * arg);
    const double corrected = (1.0 - amount) * pos + amount * snapped + shift + warp;

    // Back to semitones.
    const double octave2 = std::floor(corrected / k);
    const double r2 = corrected - octave2 * k;
    const int j = std::min(static_cast<int>(r2), k - 1);
    const int lo = note2pitch[j];
    const int hi = j + 1 >= k ? note2pitch[0] + 12 : note2pitch[j + 1];
    // The last term takes back the semitones that warp added at the root. In mode 1 a warp of 2
    // moves position 0 to note 2, semitone 3, and subtracting 3 returns it to 0, while other notes
    // may land on different intervals.
    double q = 12.0 * octave2 + lo + (r2 - j) * (hi - lo) - (note2pitch[warp] - note2pitch[0]);
    if (q < -36.0) q = -48.0;
    if (q > 24.0) q = 24.0;
    return static_cast<float>(q);
}

void pitch_corrector::CaptureFragment(double late) {
    // One detected period on each side of the point N/2 back, `late` samples before the current
    // sample (where the input phase wrapped), linearly interpolated; 2 half + 1 samples.
    const int n = cbsize;
    // One period in samples. The upper limit keeps the grain and its interpolation neighbours
    // inside the ring, short of the newest sample, and lets 2 half + 1 samples fit in frag.
    const int half = std::clamp(static_cast<int>(std::lround(1.0 / inphinc)), 2, n / 2 - 2);
    const int start = cbiwr - n / 2 - half + 2 * n;
    // Reads the input at start + j - late. With late = 0.25 that blends a quarter of the previous
    // sample with three quarters of the current one.
    const int back = late > 0.0 ? 1 : 0;
    const float frac = static_cast<float>(back - late);
    for (int j = 0; j <= 2 * half; ++j) {
        const float a = cbf[(start + j - back) % n];
        const float b = cbf[(start + j - back + 1) % n];
        frag[j] = a + (b - a) * frac;
    }
    fragsize = half;
}

void pitch_corrector::LayFragment(double late) {
    if (fragsize == 0) return;
    // Centred N/2 ahead of the read index, `late` samples earlier (where the output phase
    // wrapped); scaled so that grains one output period apart keep the input's level.
    const int n = cbsize;
    const int half = fragsize;
    // Hann grains spaced `half` apart sum to 1. With half = 100 and an output period of 80 they
    // sum to 1.25, and the gain 0.8 brings that back to 1.
    const float gain = static_cast<float>(std::min(1.0 / (outphinc * half), 2.0));
    const float frac = static_cast<float>(late);
    // With half at most N/2 - 2, the grain starts at least 2 slots past the read index and ends
    // before wrapping back to it, so no part lands on a slot already due.
    const int start = cbord + n / 2 - half + n;
    const double scale = static_cast<double>(n) / (2 * half);
    for (int j = 0; j < 2 * half; ++j) {
        const float grain = frag[j] + (frag[j + 1] - frag[j]) * frac;
        // Reading both grain and window at j + late while writing at j moves the grain `late`
        // samples earlier. Stopping at j = 2 half - 1 keeps the window index below N.
        const float w = hannwindow[static_cast<size_t>((j + late) * scale)];
        cbo[(start + j) % n] += grain * w * gain;
    }
}

void pitch_corrector::ProcessDoubleReplacing(const int16_t* in, int16_t* out, int n) {
    const int size = cbsize;
    const int hop = size / noverlap;
    aref = tune;
    for (int s = 0; s < n; ++s) {
        const float x = static_cast<float>(in[s]);
        cbi[cbiwr] = x;
        cbf[cbiwr] = x;
        cbiwr = (cbiwr + 1) % size;

        if (cbiwr % hop == 0) {
            DetectPitch();
            float q = CorrectPitch(inpitch);
            // A held note alternates with one semitone above in runs of 30 detections.
            if (std::fabs(q - lastout) <= 0.5f && conf > 0.6f)
                ++steady;
            else
                steady = 0;
            // Stored before the warble is added; otherwise the extra semitone would look like a
            // new note and end the run.
            lastout = q;
            // Steady counts 30 to 59 are raised, 60 to 89 are not. At 8000 Hz a detection comes
            // every 128 samples, so each run lasts 0.48 s.
            if ((steady / 30) % 2 == 1) q += 1.0f;
            outpitch = q;
            inphinc = aref * std::pow(2.0, inpitch / 12.0) / fs;
            outphinc = aref * std::pow(2.0, q / 12.0) / fs;
            phincfact = outphinc / inphinc;
        }

        phasein += inphinc;
        if (phasein >= 1.0) {
            phasein -= std::floor(phasein);
            // The leftover phase over the increment is the time since the wrap: 0.03 left at 0.1
            // per sample is 0.3 samples. Capturing before laying lets a new grain be used at once.
            CaptureFragment(phasein / inphinc);
        }
        phaseout += outphinc;
        if (phaseout >= 1.0) {
            phaseout -= std::floor(phaseout);
            LayFragment(phaseout / outphinc);
        }

        const float wet = cbo[cbord];
        // Grains are added into this ring, so a slot must be emptied once read or it would sound
        // again a ring length later.
        cbo[cbord] = 0.0f;
        cbord = (cbord + 1) % size;
        const float y = wet * mix + cbi[(cbiwr + 2) % size] * (1.0f - mix);
        out[s] = static_cast<int16_t>(std::clamp(y, -32767.0f, 32767.0f));
    }
}

pitch_corrector* PitchCorrector_Create(int samplerate) {
    if (samplerate < kPitchCorrectorMinRate || samplerate > kPitchCorrectorMaxRate) {
        AEM_LOG(pitch_corrector_detail::kSource, "PitchCorrector_Create: sample rate %d refused\n",
                samplerate);
        return nullptr;
    }
    std::unique_ptr<pitch_corrector> pc;
    try {
        pc = std::make_unique<pitch_corrector>(samplerate);
    } catch (const std::bad_alloc&) {
        pc.reset();
    }
    // The vectors report short memory by throwing, the FFT by leaving fmembvars null, so both are
    // tested.
    if (!pc || !pc->fmembvars) {
        AEM_LOG(pitch_corrector_detail::kSource, "PitchCorrector_Create: no memory at %d Hz\n",
                samplerate);
        return nullptr;
    }
    return pc.release();
}

int PitchCorrector_Destroy(pitch_corrector* pc) {
    if (!pc) {
        AEM_LOG(pitch_corrector_detail::kSource, "PitchCorrector_Destroy: handle is NULL\n");
        return -1;
    }
    std::unique_ptr<pitch_corrector> owned(pc);
    return 0;
}

int PitchCorrector_SetMode(pitch_corrector* pc, int mode) {
    if (!pc) {
        AEM_LOG(pitch_corrector_detail::kSource, "PitchCorrector_SetMode: handle is NULL\n");
        return -1;
    }
    return pc->SetMode(mode);
}

int PitchCorrector_Process(pitch_corrector* pc, const int16_t* in, int n, int16_t* out,
                           int* count) {
    if (!pc || !in || !out || !count || n < 0) {
        AEM_LOG(pitch_corrector_detail::kSource,
                "PitchCorrector_Process: bad arguments pc=%p in=%p n=%d out=%p count=%p\n",
                static_cast<void*>(pc), static_cast<const void*>(in), n, static_cast<void*>(out),
                static_cast<void*>(count));
        if (count) *count = 0;
        return -1;
    }
    if (!pc->ParametersValid()) {
        AEM_LOG(pitch_corrector_detail::kSource,
                "PitchCorrector_Process: parameters refused (tune %g mix %g)\n",
                static_cast<double>(pc->tune), static_cast<double>(pc->mix));
        *count = 0;
        return -2;
    }
    pc->ProcessDoubleReplacing(in, out, n);
    *count = n;
    return 0;
}

}  // namespace zanfo_aem
