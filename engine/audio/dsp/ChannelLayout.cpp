/*
 * Rearranges samples between interleaved and per-channel buffers, with one template per direction
 * shared by the 16-bit and float entry points. Each public function passes its own name down, so
 * the log line tells which call was refused. The limits are tested before the first sample is
 * written, so a refused call leaves the outputs as they were. Buffer sizes cannot be checked here
 * and are up to the caller.
 */
#include "engine/audio/dsp/ChannelLayout.h"

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace somebasic {

constexpr const char* kSource = "somebasic";

template <typename T>
void Convert(const char* name, int nin, int nout, int n, const T* in1, const T* in2, T* out1,
             T* out2) {
    if (n < 0 || !in1 || !out1) {
        AEM_LOG(kSource, "%s: bad arguments n=%d\n", name, n);
        return;
    }
    // The unit of n changes with the direction: splitting n = 8 gives 4 samples per side, while
    // interleaving n = 4 writes 8. Equal channel counts take the interleaving path.
    if (nin < nout) {
        if (!out2) {
            AEM_LOG(kSource, "%s: no right output\n", name);
            return;
        }
        if (n % 2 != 0) {
            AEM_LOG(kSource, "%s: odd count %d to split\n", name, n);
            return;
        }
        for (int i = 0; i < n / 2; ++i) {
            out1[i] = in1[2 * i];
            out2[i] = in1[2 * i + 1];
        }
        return;
    }
    if (!in2) {
        AEM_LOG(kSource, "%s: no right input\n", name);
        return;
    }
    // out1 must not be in1 here, because the first round would overwrite in1[1] before it is read.
    for (int i = 0; i < n; ++i) {
        out1[2 * i] = in1[i];
        out1[2 * i + 1] = in2[i];
    }
}

// Looks at every plane before the caller copies anything, so a missing last channel cannot leave
// the others half filled.
template <typename T>
bool ValidChannels(const char* name, int count, const void* flat, T* const* planes, int ch) {
    if (count < 0 || ch < 1 || !flat || !planes) {
        AEM_LOG(kSource, "%s: bad arguments count=%d ch=%d\n", name, count, ch);
        return false;
    }
    for (int c = 0; c < ch; ++c) {
        if (!planes[c]) {
            AEM_LOG(kSource, "%s: channel %d has no buffer\n", name, c);
            return false;
        }
    }
    return true;
}

// Samples after the last whole frame are dropped without a log line: total = 7 with ch = 2 gives 3
// frames and in[6] is not read.
template <typename T>
int Split(const char* name, const T* in, int total, T** outs, int ch) {
    if (!ValidChannels(name, total, in, outs, ch)) return 0;
    const int frames = total / ch;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < ch; ++c) outs[c][f] = in[f * ch + c];
    return frames;
}

template <typename T>
void Merge(const char* name, T* out, int frames, T** ins, int ch) {
    if (!ValidChannels(name, frames, out, ins, ch)) return;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < ch; ++c) out[f * ch + c] = ins[c][f];
}

}  // namespace somebasic

using somebasic::Convert;
using somebasic::Merge;
using somebasic::Split;

void ChanelConvert(int nin, int nout, int n, const int16_t* in1, const int16_t* in2, int16_t* out1,
                   int16_t* out2) {
    Convert("ChanelConvert", nin, nout, n, in1, in2, out1, out2);
}

void ChanelConvert_f(int nin, int nout, int n, const float* in1, const float* in2, float* out1,
                     float* out2) {
    Convert("ChanelConvert_f", nin, nout, n, in1, in2, out1, out2);
}

void ChannelSplit(const int16_t* in, int total, int16_t** outs, int ch) {
    Split("ChannelSplit", in, total, outs, ch);
}

void ChannelMerge(int16_t* out, int frames, int16_t** ins, int ch) {
    Merge("ChannelMerge", out, frames, ins, ch);
}

int ChannelSplit_f(const float* in, int total, float** outs, int ch) {
    return Split("ChannelSplit_f", in, total, outs, ch);
}

void ChannelMerge_f(float* out, int frames, float** ins, int ch) {
    Merge("ChannelMerge_f", out, frames, ins, ch);
}

}  // namespace zanfo_aem
