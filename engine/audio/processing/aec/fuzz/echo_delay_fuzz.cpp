// Arbitrary bytes as a script for one far-end aligner and one paired fingerprint matcher: each
// step takes an opcode byte and runs a configuration with values from the input (in range or
// not), a reset, far or near frames of a size from the input (the configured one or another)
// with PCM from the input, from noise or at full scale, or a paired matcher call. Every result
// must be one of the documented values, the reservoir must stay within its capacity and the read
// position within it, and the delays must be finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/EchoDelay.h"
#include "testing/FuzzBytes.h"

namespace echo_delay_fuzz_detail {

void Quiet(const char*, int) {}

using Reader = testkit::FuzzBytes;

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "echo_delay_fuzz: expectation at line %d broken\n", line);
    std::abort();
}

constexpr int32_t kSizes[] = {80, 160, 0, 100, 479, 480, 481, -1};
constexpr int32_t kRates[] = {16000, 8000, 44100, 48000, 0};

}  // namespace echo_delay_fuzz_detail

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace echo_delay_fuzz_detail;
    using namespace zanfo_apm;
    ZanfoApm_SetLogCallback(Quiet);
    Reader in(data, size);
    auto ea = std::make_unique<ECAlign>();
    ea->orirate = ea->tbiFs = 16000;
    ea->framelen = 160;
    ea->marginms = 30;
    bool configured = ECAlign_cfg(ea.get()) == 0;
    Check(configured);
    ECAlign_reset(ea.get());
    auto fp = std::make_unique<FPAU>();
    fp->histshort = fp->histquiet = fp->histlong = 10;
    fp->afpmode = 1;
    fp->orisamplerate = fp->tbisamplerate = 16000;
    fp->ratiofound = 0.65f;
    fp->ratioacceptbase = 0.68f;
    fp->vadthr = -36.0f;
    fp->levelthr = -75.0f;
    fp->vadratiothr = 0.45f;
    fp->maxdelayms = 1000;
    fp->jumpms = 5000;
    fpcertify_reset(fp.get());
    Check(fpcertify_cfg(fp.get()) == 0);
    std::vector<int16_t> a(1024), b(1024), out(1024);
    uint32_t noise = 1;
    for (int step = 0; step < 3000 && !in.empty(); ++step) {
        const uint8_t op = in.Byte();
        switch (op % 6) {
            case 0: {  // configuration, in range or not
                ea->mode = static_cast<int8_t>(in.Byte()) % 6;
                ea->marginms = static_cast<int8_t>(in.Byte());
                ea->usebufrear = in.Byte() % 3;
                ea->framelen = kSizes[in.Byte() % 8];
                ea->orirate = ea->tbiFs = kRates[in.Byte() % 5];
                const int32_t r = ECAlign_cfg(ea.get());
                Check(r == 0 || r == -1);
                if (r == 0) ECAlign_reset(ea.get());
                configured = r == 0 || configured;
                break;
            }
            case 1:
                ECAlign_reset(ea.get());
                break;
            case 2:
            case 3: {  // a far or a near frame
                const uint8_t how = in.Byte();
                int32_t n = (how & 8) ? kSizes[in.Byte() % 8] : ea->framelen;
                if (n > 1024) n = 1024;
                for (int32_t i = 0; i < std::max(n, 0); ++i) {
                    noise = noise * 1664525u + 1013904223u;
                    const int kind = how % 3;
                    a[i] = kind == 0   ? in.Int16()
                           : kind == 1 ? static_cast<int16_t>(noise >> (16 + how % 8))
                                       : ((i & 1) ? 32767 : -32768);
                }
                if (op % 6 == 2) {
                    const int32_t r = ECAlign_profar(ea.get(), a.data(), n);
                    Check(r == 0 || r == -1);
                } else {
                    const float d =
                        ECAlign_pronear(ea.get(), out.data(), static_cast<int16_t>(n), a.data(), n);
                    Check(std::isfinite(d));
                    Check(d == -1.0f || d == -123.0f || d == kEcDelayUnknown || d >= 0.0f);
                    if (d != -1.0f && ea->farseen && ea->farbufready) {
                        Check(ea->readpos >= ea->farstart &&
                              ea->readpos + ea->framelen <= ea->farbuf.len);
                    }
                }
                Check(ea->farbuf.len >= 0 && ea->farbuf.len <= BUFFLEN);
                Check(ea->farqueue.len >= 0 && ea->farqueue.len <= BUFFLEN);
                break;
            }
            case 4: {  // a paired matcher call, lengths from the input
                const int32_t n1 = kSizes[in.Byte() % 8],
                              n2 = (op & 64) ? kSizes[in.Byte() % 8] : n1;
                for (int32_t i = 0; i < 1024; ++i) b[i] = in.Int16();
                const int32_t r = fpcertify_proc(fp.get(), b.data(), std::min(n1, 1024), b.data(),
                                                 std::min(n2, 1024));
                Check(r == 0 || r == 1 || r == -1);
                Check(fp->orihist.len <= fp->maxlag + fp->histlen);
                break;
            }
            default: {  // the estimate as it stands
                const float d = ECDelay_result(&ea->x);
                Check(std::isfinite(d));
                break;
            }
        }
    }
    return 0;
}
