/*
 * Estimates how far the near end lags behind the far end and hands out, for each near frame, the
 * far frame that belongs to it. Far frames wait in a queue and move to a reservoir; estimator x is
 * fed as they enter the reservoir, estimator y as soon as they arrive, so y can find a match that
 * is still queued. A near frame runs x first, passes its near-side results to y, and lets y
 * override the output. ECAlign_cfg and then ECAlign_reset must succeed before frames are passed,
 * since cfg leaves the buffers and positions alone.
 */
#include "engine/audio/processing/aec/EchoDelay.h"

#include <algorithm>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {
namespace echo_delay_detail {

constexpr const char* kSource = "afp";

struct PresetRow {
    int32_t histshort;
    int32_t histlong;
    float ratiofound;
    float ratioacceptbase;
    float vadthr;
    int32_t maxdelayms;
};

constexpr PresetRow kPresets[4] = {
    {20, 30, 0.65f, 0.60f, -46.0f, 1200},
    {25, 25, 0.59f, 0.59f, -50.0f, 1800},
    {20, 30, 0.65f, 0.60f, -46.0f, 1200},
    {25, 25, 0.59f, 0.59f, -50.0f, 1800},
};

bool RateOk(int32_t rate) {
    return rate >= 8000 && rate <= 96000;
}

// Far frames are dithered into a scratch block of at most this many samples per step.
constexpr int32_t kDitherBlock = 512;

// The caller's samples stay unchanged because the dither goes to scratch. 1200 samples go through
// as 512, 512 and 176. With n == 0 the matcher is still called once, with an empty block. When a
// chunk is refused the result is -1, but the chunks before it have already been fed.
int32_t DitheredFar(ECDelay* ed, const int16_t* far, int32_t n) {
    int16_t dithered[kDitherBlock];
    int32_t done = 0;
    // Long blocks go through in chunks; the matcher refuses what would exceed its hop limit.
    while (done < n || n == 0) {
        const int32_t m = std::min(kDitherBlock, n - done);
        zanfo_aem::gr_proc(&ed->dither, far + done, m, dithered);
        if (fpcertify_proc_ecdelay_far(&ed->fpau, dithered, m) != 0) return -1;
        done += m;
        if (n == 0) break;
    }
    return 0;
}

}  // namespace echo_delay_detail

namespace edd = echo_delay_detail;

// Accepts only equal far and near rates and a predelay of 0. The dither is set up last, so it
// keeps its old settings when the matcher refuses its own.
int32_t ECDelay_cfg(ECDelay* ed) {
    if (!ed || ed->preset < 0 || ed->preset > 3 || ed->predelayms != 0 ||
        !edd::RateOk(ed->orirate) || ed->orirate != ed->tbirate) {
        APM_LOG(edd::kSource, "ECDelay_cfg: refused, preset %d predelay %d rates %d/%d\n",
                ed ? ed->preset : -1, ed ? ed->predelayms : -1, ed ? ed->orirate : -1,
                ed ? ed->tbirate : -1);
        return -1;
    }
    const edd::PresetRow& p = edd::kPresets[ed->preset];
    FPAU& f = ed->fpau;
    f.orisamplerate = ed->orirate;
    f.tbisamplerate = ed->tbirate;
    f.histshort = p.histshort;
    f.histlong = p.histlong;
    f.ratiofound = p.ratiofound;
    f.ratioacceptbase = p.ratioacceptbase;
    f.vadthr = p.vadthr;
    f.maxdelayms = p.maxdelayms;
    f.histquiet = 25;
    f.lowcut = 0.0f;
    f.afpmode = 1;
    f.levelthr = -75.0f;
    f.vadratiothr = 0.45f;
    f.jumpms = 5000;
    f.orimarker = 0;
    f.tbimarker = 0;
    if (fpcertify_cfg(&f) != 0) return -1;
    ed->dither.channels = 1;
    ed->dither.fs = ed->orirate;
    ed->dither.mode = 1;
    ed->dither.gain_db = -85.0f;
    zanfo_aem::gr_cfg(&ed->dither);
    return 0;
}

// Turns the matcher's delay, counted in hops, into milliseconds and filters it. A negative delay
// means no new match, and the value held so far is returned, which may itself be negative.
float ECDelay_result(ECDelay* ed) {
    if (!ed) {
        APM_LOG(edd::kSource, "ECDelay_result: no record\n");
        return static_cast<float>(kFpcertifyUnset);
    }
    FPAU& f = ed->fpau;
    const float dms = static_cast<float>(kAfpHop) * static_cast<float>(f.delay) * 1000.0f /
                      static_cast<float>(f.tbi.internalrate);
    if (dms < 0.0f) return f.delayms;
    // A rise of at least jumpms over the held delay must be seen in five updated results. With 100
    // ms held and 5200 ms measured, four updates still return 100 and the fifth takes 5200.
    // Smaller rises and all drops are taken at once.
    if (f.delayms >= 0.0f && dms - f.delayms >= static_cast<float>(f.jumpms)) {
        if (f.updated) f.delayconfirm += 1;
        if (f.delayconfirm < 5) return f.delayms;
    }
    f.delayms = dms;
    f.delayconfirm = 0;
    return dms;
}

// Returns 1 with a delay, 0 when none is known yet, and -1 on refusal, which leaves *delay_ms
// untouched. Matching comes first because ECDelay_result reads the state it updates.
int32_t ECDelay_procnear(ECDelay* ed, float* delay_ms, const int16_t* near, int32_t n) {
    if (!ed || !delay_ms) {
        APM_LOG(edd::kSource, "ECDelay_procnear: refused, missing record or result\n");
        return -1;
    }
    if (fpcertify_proc_ecdelay_near(&ed->fpau, near, n, ed->preset) != 0) return -1;
    const float d = ECDelay_result(ed);
    if (d < 0.0f) {
        *delay_ms = kEcDelayUnknown;
        return 0;
    }
    *delay_ms = d - static_cast<float>(ed->predelayms);
    return 1;
}

int32_t ECDelay_profar(ECDelay* ed, const int16_t* far, int32_t n) {
    if (!ed || n < 0 || (n > 0 && !far)) {
        APM_LOG(edd::kSource, "ECDelay_profar: refused, n=%d\n", n);
        return -1;
    }
    return edd::DitheredFar(ed, far, n);
}

int32_t ECAlign_cfg(ECAlign* ea) {
    if (!ea) {
        APM_LOG(edd::kSource, "ECAlign_cfg: no record\n");
        return -1;
    }
    const bool values_ok =
        ea->mode >= 0 && ea->mode <= 3 && (ea->usebufrear == 0 || ea->usebufrear == 1) &&
        ea->marginms >= 0 && ea->marginms <= 50 && ea->framelen >= 1 &&
        ea->framelen <= kEcAlignMaxFrame && edd::RateOk(ea->orirate) && ea->orirate == ea->tbiFs;
    // The far history to keep: the preset's longest delay plus 100 ms. At 16000 Hz, mode 0 gives
    // 16000 * 1300 / 1000 = 20800 samples. It is computed only for accepted values because the
    // mode indexes the table.
    const int32_t remainlen =
        values_ok ? static_cast<int32_t>(
                        static_cast<float>(ea->orirate) *
                        static_cast<float>(edd::kPresets[ea->mode].maxdelayms + 100) / 1000.0f)
                  : 0;
    if (!values_ok || remainlen + kEcAlignMaxFrame >= BUFFLEN ||
        static_cast<float>(remainlen) <= static_cast<float>(ea->tbiFs) * 0.02f) {
        APM_LOG(edd::kSource,
                "ECAlign_cfg: refused, mode %d usebufrear %d margin %d framelen %d rates %d/%d\n",
                ea->mode, ea->usebufrear, ea->marginms, ea->framelen, ea->orirate, ea->tbiFs);
        return -1;
    }
    // Both estimators need identical settings, since y later works on near-side results copied
    // from x.
    for (ECDelay* ed : {&ea->x, &ea->y}) {
        ed->preset = ea->mode;
        ed->predelayms = 0;
        ed->orirate = ea->orirate;
        ed->tbirate = ea->tbiFs;
        if (ECDelay_cfg(ed) != 0) return -1;
        fpcertify_reset(&ed->fpau);
        zanfo_aem::gr_reset(&ed->dither);
    }
    ea->remainlen = remainlen;
    return 0;
}

void ECAlign_reset(ECAlign* ea) {
    if (!ea || ea->framelen < 1 || ea->framelen > kEcAlignMaxFrame) {
        APM_LOG(edd::kSource, "ECAlign_reset: refused, record missing or not configured\n");
        return;
    }
    zanfo_aem::bufclear(&ea->farbuf);
    // The reservoir starts with a length already set, so positions counted back from its end exist
    // before any far frame has arrived.
    ea->farbuf.len = 51850;
    zanfo_aem::bufclear(&ea->farqueue);
    // One frame is queued in advance, so the first near frame has something to move into the
    // reservoir.
    ea->farqueue.len = ea->framelen;
    ea->readpos = 0;
    ea->farstart = 0;
    for (ECDelay* ed : {&ea->x, &ea->y}) {
        fpcertify_reset(&ed->fpau);
        zanfo_aem::gr_reset(&ed->dither);
    }
    ea->lastdelay = -12345.0f;
    ea->farfed = ea->farbufready = ea->status = ea->realigncount = 0;
    ea->farcount = ea->nearcount = ea->nearseen = ea->farseen = 0;
    ea->decided = ea->offcount = 0;
}

// Gives the same samples to x and the reservoir, which keeps x's delay measured from the
// reservoir's end.
void ECAlign_profar1(ECAlign* ea, const int16_t* far, int32_t n) {
    edd::DitheredFar(&ea->x, far, n);
    // Makes room by dropping what lies before farstart. readpos and farstart shift by the same
    // amount so that they still point at the same samples.
    if (ea->farbuf.len + n > BUFFLEN) {
        zanfo_aem::putoutbuf_onlymove(&ea->farbuf, ea->farstart);
        ea->readpos -= ea->farstart;
        ea->farstart = 0;
    }
    zanfo_aem::putinbuf(&ea->farbuf, far, n);
    // Only the last remainlen samples must survive: a length of 52010 with remainlen 20800 puts
    // farstart at 31210. The max keeps it from moving backwards.
    ea->farstart = std::max(ea->farstart, ea->farbuf.len - ea->remainlen);
    ea->farfed = 1;
    ea->farbufready = 1;
}

namespace echo_delay_detail {

bool FrameCallOk(const char* name, const ECAlign* ea, const void* data, int32_t n) {
    if (!ea || !data || ea->framelen < 1 || ea->framelen > kEcAlignMaxFrame || n != ea->framelen) {
        APM_LOG(kSource, "%s: refused, n=%d framelen=%d\n", name, n, ea ? ea->framelen : -1);
        return false;
    }
    return true;
}

// Every whole frame of the queue enters the reservoir; returns the samples moved.
int32_t DrainQueue(ECAlign* ea) {
    int16_t frame[kEcAlignMaxFrame];
    int32_t moved = 0;
    while (zanfo_aem::putout_forReframe(&ea->farqueue, frame, ea->framelen)) {
        ECAlign_profar1(ea, frame, ea->framelen);
        moved += ea->framelen;
    }
    return moved;
}

}  // namespace echo_delay_detail

int32_t ECAlign_profar(ECAlign* ea, const int16_t* far, int32_t n) {
    if (!edd::FrameCallOk("ECAlign_profar", ea, far, n)) return -1;
    ea->farseen = 1;
    // Far frames that come before the first near frame reach y but not the queue, so no backlog
    // builds up while nothing consumes it.
    if (ea->nearseen) {
        ea->farcount += 1;
        zanfo_aem::putinbuf(&ea->farqueue, far, n);
        // A queue longer than the kept history is moved to the reservoir at once, which bounds its
        // growth when near frames stop coming.
        if (ea->farqueue.len > ea->remainlen) {
            edd::DrainQueue(ea);
            ea->status = 3;
        }
    }
    edd::DitheredFar(&ea->y, far, n);
    return 0;
}

float ECAlign_pronear1(ECAlign* ea, int16_t* out, int16_t outlen, const int16_t* near, int32_t n) {
    const int32_t fl = ea->framelen;
    // The zero frame queued by the reset alone does not make the reservoir ready.
    if (!ea->farbufready || !ea->farseen) {
        // x saw no near frame: y must not take its earlier results as this frame's.
        ea->x.fpau.tbicount = 0;
        ea->x.fpau.tbilevelcount = 0;
        std::fill(out, out + outlen, int16_t{0});
        return static_cast<float>(kFpcertifyUnset);
    }
    float d = kEcDelayUnknown;
    const int32_t ok = ECDelay_procnear(&ea->x, &d, near, n);
    ea->status = 0;
    if (ok == 1) {
        // Near and far advance together, so the read position moves one frame per near frame and
        // the delay in use stays the same until a correction is made.
        ea->readpos += fl;
        if (ea->x.fpau.updated && ea->farfed == 1) {
            const float dm = std::max(d - static_cast<float>(ea->marginms), 0.0f);
            // Where the matching frame starts, counted back from the newest sample. At 16000 Hz
            // with a delay of 110 ms, a margin of 10 ms and 160-sample frames, this is len - (1600
            // + 160).
            const int32_t target =
                ea->farbuf.len -
                (static_cast<int32_t>(dm / 1000.0f * static_cast<float>(ea->orirate)) + fl);
            // Deviations up to 12 ms (192 samples at 16000 Hz) are tolerated. The first decision
            // may jump at once; later ones need kEcAlignJumpHold deviating results in a row, so a
            // single stray estimate does not move the output.
            const bool off = static_cast<float>(std::abs(target - ea->readpos)) >
                             static_cast<float>(ea->orirate) * 0.012f;
            ea->offcount = off ? ea->offcount + 1 : 0;
            if (off && (!ea->decided || ea->offcount >= kEcAlignJumpHold)) {
                ea->readpos = target;
                ea->lastdelay = dm;
                ea->status = 1;
                ea->offcount = 0;
            }
            ea->decided = 1;
            ea->farfed = 0;
        }
    } else {
        ea->readpos = ea->farbuf.len - fl;
    }
    // Keeps the whole frame inside the retained history, whatever the estimate or a drained queue
    // did to the position.
    ea->readpos = std::min(std::max(ea->readpos, ea->farstart), ea->farbuf.len - fl);
    if (ok == 1) {
        std::memcpy(out, ea->farbuf.buf + ea->readpos, static_cast<size_t>(fl) * sizeof(int16_t));
        return d;
    }
    // No delay known: the newest far frame, still queued or (at the usual one-to-one pace) just
    // moved into the reservoir.
    if (ea->farqueue.len >= fl)
        std::memcpy(out, ea->farqueue.buf + ea->farqueue.len - fl,
                    static_cast<size_t>(fl) * sizeof(int16_t));
    else
        std::memcpy(out, ea->farbuf.buf + ea->readpos, static_cast<size_t>(fl) * sizeof(int16_t));
    return d;
}

// Handles one near frame and writes the far frame aligned to it. The returned delay is x's, even
// when y chose the output; a refused call returns -1.
float ECAlign_pronear(ECAlign* ea, int16_t* out, int16_t outlen, const int16_t* near, int32_t n) {
    if (!edd::FrameCallOk("ECAlign_pronear", ea, near, n) || !out || outlen != n) {
        if (ea && out && outlen != n)
            APM_LOG(edd::kSource, "ECAlign_pronear: refused, outlen=%d n=%d\n", outlen, n);
        return -1.0f;
    }
    const int32_t fl = ea->framelen;
    ea->nearseen = 1;
    if (ea->farseen) ea->nearcount += 1;
    int16_t frame[kEcAlignMaxFrame];
    // One queued frame per near frame enters the reservoir, before x runs, so x and the read
    // position already see it.
    if (zanfo_aem::putout_forReframe(&ea->farqueue, frame, fl)) ECAlign_profar1(ea, frame, fl);
    const float r = ECAlign_pronear1(ea, out, outlen, near, n);
    FPAU& xf = ea->x.fpau;
    FPAU& yf = ea->y.fpau;
    // y takes over the near-side counts, fingerprints and levels that x has just produced, so this
    // must come after ECAlign_pronear1 and before y's own call.
    yf.tbicount = xf.tbicount;
    yf.tbilevelcount = xf.tbilevelcount;
    std::copy(std::begin(xf.tbifp), std::end(xf.tbifp), yf.tbifp);
    std::copy(std::begin(xf.tbilevel), std::end(xf.tbilevel), yf.tbilevel);
    yf.tbimarker = kFpcertifyMarker;
    float dy = kEcDelayUnknown;
    ECDelay_procnear(&ea->y, &dy, near, n);
    if (yf.updated && dy >= 0.0f) {
        const int32_t ly = static_cast<int32_t>(dy / 1000.0f * static_cast<float>(ea->orirate));
        // A queue longer than y's delay means the match has not reached the reservoir yet, where x
        // could not find it.
        const int32_t q = ea->farqueue.len;
        // With fewer than a whole frame queued there is nothing to realign to in this call.
        if (q > ly && q >= fl) {
            // At 16000 Hz with margin 10 ms, fl 160, q 1600 and a delay of 50 ms (ly 800), pos is
            // 160 + 1600 - 960 = 800. The clamp keeps a full frame inside the queue.
            int32_t pos = static_cast<int32_t>(static_cast<float>(ea->marginms) / 1000.0f *
                                                   static_cast<float>(ea->orirate) +
                                               static_cast<float>(q - (ly + fl)));
            pos = std::min(std::max(pos, 0), q - fl);
            // The copy must come before the drain, which takes the frames out of the queue.
            std::memcpy(out, ea->farqueue.buf + pos, static_cast<size_t>(fl) * sizeof(int16_t));
            const int32_t moved = edd::DrainQueue(ea);
            ea->status = 2;
            // The drained samples are now the newest of the reservoir: pos becomes a reservoir
            // position there.
            ea->readpos = ea->farbuf.len - moved + pos;
            ea->offcount = 0;
        }
    }
    // Counts near frames that end with a non-zero status, not the individual position changes.
    if (ea->status != 0) ea->realigncount += 1;
    return r;
}

}  // namespace zanfo_apm
