#include "engine/audio/dsp/Biquad.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace biquad_detail {
namespace {

constexpr const char* kSource = "biquad";

void Fill(biquad_memory* mem, int fs, int channels, int ftype, int f0, float q, float gain_db) {
    mem->gain_db = gain_db;
    mem->f0 = f0;
    mem->q = q;
    mem->ftype = ftype;
    mem->qtype = (ftype == kBiquadLowShelf || ftype == kBiquadHighShelf) ? kBiquadShelfSlope
                                                                         : kBiquadQuality;
    mem->fs = fs;
    mem->channels = channels;
}

void Silence(biquad_memory* mem) {
    mem->b0 = mem->b1 = mem->b2 = mem->a1 = mem->a2 = 0.0;
    mem->a0 = 1.0;
}

double Alpha(const biquad_memory& mem, double w0, double amp) {
    const double q = mem.q;
    if (q == 0.0) return 0.0;
    switch (mem.qtype) {
        case kBiquadBandwidthHz:
            return std::sin(w0) * q / (2.0 * mem.f0);
        case kBiquadBandwidthTan:
            return std::tan(M_PI * q / mem.fs);
        case kBiquadBandwidthOctave:
            return std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * q * w0 / std::sin(w0));
        case kBiquadQuality:
            return std::sin(w0) / (2.0 * q);
        case kBiquadShelfSlope:
            return std::sin(w0) / 2.0 * std::sqrt((amp + 1.0 / amp) * (1.0 / q - 1.0) + 2.0);
        default:
            return 0.0;
    }
}

template <int kChannels>
void Run(biquad_memory* mem, const int16_t* in, int frames, int16_t* out) {
    const double b0 = mem->b0, b1 = mem->b1, b2 = mem->b2, a1 = mem->a1, a2 = mem->a2;
    for (int ch = 0; ch < kChannels; ++ch) {
        int32_t x1 = mem->x1[ch], x2 = mem->x2[ch];
        double y1 = mem->y1[ch], y2 = mem->y2[ch];
        for (int i = 0; i < frames; ++i) {
            const int idx = i * kChannels + ch;
            const int32_t x = in[idx];
            double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            if (y != y) y = 0.0;  // a diverging filter restarts from silence instead of NaN
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            out[idx] = y >= 32767.0 ? 32767 : y <= -32767.0 ? -32767 : static_cast<int16_t>(y);
        }
        mem->x1[ch] = x1;
        mem->x2[ch] = x2;
        mem->y1[ch] = y1;
        mem->y2[ch] = y2;
    }
}

}  // namespace
}  // namespace biquad_detail

int rtcm_biquad_getopts(biquad_memory* mem) {
    if (!mem) {
        AEM_LOG(biquad_detail::kSource, "rtcm_biquad_getopts: null record\n");
        return 1;
    }
    if (mem->fs <= 0 || (mem->channels != 1 && mem->channels != 2)) {
        AEM_LOG(biquad_detail::kSource, "rtcm_biquad_getopts: fs=%d channels=%d\n", mem->fs,
                mem->channels);
        return 1;
    }
    const double w0 = 2.0 * M_PI * mem->f0 / mem->fs;
    const double amp = std::exp(mem->gain_db / 40.0 * std::log(10.0));
    // f0 > fs / 2 is w0 > pi without the rounding of w0: f0 = fs / 2 stays accepted.
    if (mem->f0 > mem->fs / 2.0) {
        AEM_LOG(biquad_detail::kSource, "rtcm_biquad_getopts: w0 > M_PI:%lf\n", w0);
        return 5;
    }
    biquad_detail::Silence(mem);
    if (mem->qtype == kBiquadUnsupported) return 1;
    const double alpha = biquad_detail::Alpha(*mem, w0, amp);
    const double c = std::cos(w0);
    const double s = 2.0 * std::sqrt(amp) * alpha;
    switch (mem->ftype) {
        case kBiquadLowPass:
            mem->b0 = mem->b2 = (1.0 - c) / 2.0;
            mem->b1 = 1.0 - c;
            mem->a0 = 1.0 + alpha;
            mem->a1 = -2.0 * c;
            mem->a2 = 1.0 - alpha;
            break;
        case kBiquadHighPass:
            mem->b0 = mem->b2 = (1.0 + c) / 2.0;
            mem->b1 = -(1.0 + c);
            mem->a0 = 1.0 + alpha;
            mem->a1 = -2.0 * c;
            mem->a2 = 1.0 - alpha;
            break;
        case kBiquadPeaking:
            if (amp == 1.0) {
                AEM_LOG(biquad_detail::kSource, "error:A==1");
                return 1;
            }
            mem->b0 = 1.0 + alpha * amp;
            mem->b1 = -2.0 * c;
            mem->b2 = 1.0 - alpha * amp;
            mem->a0 = 1.0 + alpha / amp;
            mem->a1 = -2.0 * c;
            mem->a2 = 1.0 - alpha / amp;
            break;
        case kBiquadLowShelf:
            if (amp == 1.0) {
                AEM_LOG(biquad_detail::kSource, "error:A==1");
                return 1;
            }
            mem->b0 = amp * ((amp + 1.0) - (amp - 1.0) * c + s);
            mem->b1 = 2.0 * amp * ((amp - 1.0) - (amp + 1.0) * c);
            mem->b2 = amp * ((amp + 1.0) - (amp - 1.0) * c - s);
            mem->a0 = (amp + 1.0) + (amp - 1.0) * c + s;
            mem->a1 = -2.0 * ((amp - 1.0) + (amp + 1.0) * c);
            mem->a2 = (amp + 1.0) + (amp - 1.0) * c - s;
            break;
        case kBiquadHighShelf:
            if (amp == 0.0) {
                AEM_LOG(biquad_detail::kSource, "error:A==0");
                return 1;
            }
            mem->b0 = amp * ((amp + 1.0) + (amp - 1.0) * c + s);
            mem->b1 = -2.0 * amp * ((amp - 1.0) + (amp + 1.0) * c);
            mem->b2 = amp * ((amp + 1.0) + (amp - 1.0) * c - s);
            mem->a0 = (amp + 1.0) - (amp - 1.0) * c + s;
            mem->a1 = 2.0 * ((amp - 1.0) - (amp + 1.0) * c);
            mem->a2 = (amp + 1.0) - (amp - 1.0) * c - s;
            break;
        default:
            AEM_LOG(biquad_detail::kSource, "rtcm_biquad_getopts: unknown type %d\n", mem->ftype);
            return 1;
    }
    mem->b0 /= mem->a0;
    mem->b1 /= mem->a0;
    mem->b2 /= mem->a0;
    mem->a1 /= mem->a0;
    mem->a2 /= mem->a0;
    for (double v : {mem->b0, mem->b1, mem->b2, mem->a1, mem->a2}) {
        if (!std::isfinite(v)) {
            AEM_LOG(biquad_detail::kSource, "rtcm_biquad_getopts: no finite design for q=%lf\n",
                    mem->q);
            biquad_detail::Silence(mem);
            return 1;
        }
    }
    std::memset(mem->x1, 0, sizeof mem->x1);
    std::memset(mem->x2, 0, sizeof mem->x2);
    std::memset(mem->y1, 0, sizeof mem->y1);
    std::memset(mem->y2, 0, sizeof mem->y2);
    return 0;
}

biquad_memory* Biquad_Create(int fs, int channels, int ftype, int f0, float q, float gain_db) {
    // calloc/free pair: Biquad_Destroy releases it.
    auto* mem = static_cast<biquad_memory*>(std::calloc(1, sizeof(biquad_memory)));
    if (!mem) {
        AEM_LOG(biquad_detail::kSource, "Biquad_Create:malloc fail");
        return nullptr;
    }
    biquad_detail::Fill(mem, fs, channels, ftype, f0, q, gain_db);
    const int rc = rtcm_biquad_getopts(mem);
    if (rc != 0) {
        AEM_LOG(biquad_detail::kSource, "Biquad_Create: init fail:%d\n", rc);
        std::free(mem);
        return nullptr;
    }
    return mem;
}

int Biquad_Set(biquad_memory* mem, int fs, int channels, int ftype, int f0, float q,
               float gain_db) {
    if (!mem) {
        AEM_LOG(biquad_detail::kSource, "Biquad_Set: null record\n");
        return -1;
    }
    biquad_detail::Fill(mem, fs, channels, ftype, f0, q, gain_db);
    return rtcm_biquad_getopts(mem);
}

int Biquad_Process(biquad_memory* mem, const int16_t in[], int frames, int16_t out[],
                   int* outframes) {
    if (frames < 0 || (frames > 0 && (!in || !out)) ||
        (mem && mem->channels != 1 && mem->channels != 2)) {
        AEM_LOG(biquad_detail::kSource, "Biquad_Process: bad arguments frames=%d channels=%d\n",
                frames, mem ? mem->channels : 0);
        return -1;
    }
    if (!mem) {
        if (frames > 0 && in != out)
            std::memmove(out, in, sizeof(int16_t) * static_cast<size_t>(frames));
    } else if (mem->channels == 1) {
        biquad_detail::Run<1>(mem, in, frames, out);
    } else {
        biquad_detail::Run<2>(mem, in, frames, out);
    }
    if (outframes) *outframes = frames;
    return 0;
}

void Biquad_Destroy(biquad_memory* mem) {
    std::free(mem);
}

}  // namespace zanfo_aem
