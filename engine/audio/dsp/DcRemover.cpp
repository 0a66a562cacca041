/*
 * Subtracts a slowly following offset from each channel, with one template for 16-bit and float
 * samples that differ only in how a result is stored. A block is read twice: first for its mean,
 * which moves the estimate in the record, then to subtract the ramp from the old estimate to the
 * new one. The estimate is the only signal state kept between calls, so the blocks of a stream
 * must arrive in order.
 */
#include "engine/audio/dsp/DcRemover.h"

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/RunTimeChecks.h"

namespace zanfo_apm {

namespace rmdc_detail {

constexpr const char* kSource = "rmdc";

void CheckChannel(int line, const RMDC* rm) {
    APM_CHECK_OP(kSource, line, "channel >= 1", rm->channel, >=, 1);
    APM_CHECK_OP(kSource, line, "channel <= 2", rm->channel, <=, 2);
}

// The limits come before the cast because converting a float outside the int16_t range is
// undefined. 32767.6 becomes 32767, and -1.9 becomes -1.
inline int16_t Saturate(float v) {
    if (v < -32768.0f) return -32768;
    if (v > 32767.0f) return 32767;
    return static_cast<int16_t>(v);  // truncation toward zero
}

// The type of the output pointer selects the overload; the pointer itself is not read.
inline float Store(float v, float* /*tag*/) {
    return v;
}
inline int16_t Store(float v, int16_t* /*tag*/) {
    return Saturate(v);
}

// With n <= 0 the buffers may be null, but a null record is refused for any n.
template <typename Sample>
bool Usable(const char* name, const RMDC* rm, const Sample* in, int32_t n, const Sample* out) {
    if (rm && (n <= 0 || (in && out))) return true;
    APM_LOG(kSource, "%s: bad arguments rm=%p in=%p n=%d out=%p\n", name,
            static_cast<const void*>(rm), static_cast<const void*>(in), n,
            static_cast<const void*>(out));
    return false;
}

// Sums in double: exact for 16-bit input, and float input keeps its precision.
template <typename Sample>
void Process(const char* name, int line, RMDC* rm, const Sample* in, int32_t n, Sample* out) {
    if (!Usable(name, rm, in, n, out)) return;
    // Runs before the return for empty blocks, so a bad channel count is reported even when n is
    // 0.
    CheckChannel(line, rm);
    if (n <= 0) return;
    if (rm->channel == 1) {
        double sum = 0.0;
        for (int32_t i = 0; i < n; ++i) sum += static_cast<double>(in[i]);
        const float mean = static_cast<float>(sum / n);
        const float old = rm->dc[0];
        // From old = 0 and a mean of 100, next is about 10; with n = 5 the slope is 2.5 and the
        // offsets are 0, 2.5, 5, 7.5 and 10.
        const float next = 0.9f * old + 0.1f * mean;
        // One frame: no ramp (the division by n - 1 has nothing to spread).
        const float slope = n > 1 ? (next - old) / static_cast<float>(n - 1) : 0.0f;
        for (int32_t i = 0; i < n; ++i)
            out[i] = Store(static_cast<float>(in[i]) - (static_cast<float>(i) * slope + old), out);
        rm->dc[0] = next;
        return;
    }
    if (n % 2 != 0) {
        APM_LOG(kSource, "%s: odd sample count %d for stereo\n", name, n);
        return;
    }
    double sums[2] = {0.0, 0.0};
    for (int32_t i = 0; i < n; i += 2) {
        sums[0] += static_cast<double>(in[i]);
        sums[1] += static_cast<double>(in[i + 1]);
    }
    const int32_t frames = n / 2;
    float old[2], slope[2];
    for (int c = 0; c < 2; ++c) {
        old[c] = rm->dc[c];
        const float next = 0.9f * old[c] + 0.1f * static_cast<float>(sums[c] / frames);
        // The index steps by 2 and ends at n - 2, hence the divisor: with n = 6 the frames sit at
        // 0, 2 and 4, and the last one reaches the new estimate.
        slope[c] = n > 2 ? (next - old[c]) / static_cast<float>(n - 2) : 0.0f;
        rm->dc[c] = next;
    }
    for (int32_t i = 0; i < n; i += 2) {
        const float at = static_cast<float>(i);
        out[i] = Store(static_cast<float>(in[i]) - (at * slope[0] + old[0]), out);
        out[i + 1] = Store(static_cast<float>(in[i + 1]) - (at * slope[1] + old[1]), out);
    }
}

}  // namespace rmdc_detail

// Leaves channel and samplerate alone. The next block ramps from 0 again, so its first frame has
// nothing subtracted.
void rmdc_reset(RMDC* rm) {
    if (!rm) {
        APM_LOG(rmdc_detail::kSource, "rmdc_reset: no record\n");
        return;
    }
    rm->dc[0] = 0.0f;
    rm->dc[1] = 0.0f;
}

// Tests channel only and keeps the estimates, so starting a new stream also takes rmdc_reset.
void rmdc_cfg(RMDC* rm) {
    if (!rm) {
        APM_LOG(rmdc_detail::kSource, "rmdc_cfg: no record\n");
        return;
    }
    rmdc_detail::CheckChannel(__LINE__, rm);
}

void rmdc_proc(RMDC* rm, const int16_t* in, int32_t n, int16_t* out) {
    rmdc_detail::Process("rmdc_proc", __LINE__, rm, in, n, out);
}

void rmdc_procf(RMDC* rm, const float* in, int32_t n, float* out) {
    rmdc_detail::Process("rmdc_procf", __LINE__, rm, in, n, out);
}

}  // namespace zanfo_apm
