// Arbitrary bytes as a script for one gain control: init with any rate, channel count and mode,
// configurations and updates from raw values, capture frames (input samples, full-scale squares
// or silence; right or wrong sizes and band counts) through raw, analysis and capture with any
// levels and music flags, render frames of any length, and state pokes that push the window
// counters and levels to their limits. Results must be in their documented ranges, the reported
// mic level must stay put outside the analog mode, and no sample may change sign.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/agc/ZanfoAgc.h"
#include "testing/FuzzBytes.h"

namespace zanfo_agc_fuzz_detail {

// Swallows every message, so the many calls the script expects to be refused print nothing.
void Quiet(const char*, int) {}

// The default argument is evaluated at the call site, so the printed line is the caller's. A
// failure aborts, which makes the fuzzer stop and keep the input.
void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "zanfo_agc_fuzz: expectation at line %d broken\n", line);
    std::abort();
}

constexpr int32_t kRates[6] = {8000, 16000, 32000, 48000, 44100, 0};

}  // namespace zanfo_agc_fuzz_detail

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zanfo_agc_fuzz_detail;
    using namespace zanfo_apm;
    ZanfoApm_SetLogCallback(Quiet);
    testkit::FuzzBytes in(data, size);
    ZanfoAgcPtr agc(Zanfo_Agc_Create());
    Check(agc != nullptr);
    ZanfoAgcState* h = agc.get();
    // One row per channel and band, row 3 * c + b: channel 1's band 2 is row 5. A row's 160
    // samples are the most a sub-frame may hold here.
    int16_t pcm[6][160];
    int16_t before[6][160];
    std::memset(pcm, 0, sizeof(pcm));
    // The input is tested for its end only between steps, so a step begun on the last byte still
    // runs to its end. The cap bounds the time a long input takes.
    for (int step = 0; step < 300 && !in.empty(); ++step) {
        // Nothing forces an init first, so frames and configurations also reach a record that has
        // only been created. Configuration has two of the six values and comes up twice as often.
        switch (in.Byte() % 6) {
            case 0: {
                const int32_t rc = Zanfo_Agc_Init(h, kRates[in.Byte() % 6], in.Byte() % 4,
                                                  in.Int16(), in.Int16(), in.Byte() % 4);
                Check(rc <= 0 && rc >= -4);
                break;
            }
            case 1:
            case 2: {
                ZanfoAgcConfig c{};
                c.targetLevelDbfs = static_cast<uint16_t>(in.Byte() % 40);
                // Going through int8_t gives negative gains too: byte 200 becomes -56.
                c.compressionGaindB = static_cast<int16_t>(static_cast<int8_t>(in.Byte()));
                c.limiterEnable = in.Byte() % 3;
                c.gainAdaptiveMode = in.Byte() % 8;
                c.minBoostLevel = in.Int16();
                c.maxBoostLevel = in.Int16();
                c.boostLevelStep = in.Int16();
                c.boostIsAvailable = in.Byte() % 3;
                c.historyBoostLevel = in.Int16();
                c.historyMicLevel = in.Int16();
                c.historyDigitalGain = in.Int16();
                const int32_t rc =
                    in.Byte() & 1 ? Zanfo_Agc_Set_Config(h, c) : Zanfo_Agc_Update_Config(h, c);
                Check(rc <= 0 && rc >= -2);
                break;
            }
            case 3: {
                const int16_t bands =
                    static_cast<int16_t>(in.Byte() % 2 ? h->numBands : in.Byte() % 5);
                // Seven byte values in eight take the record's own size, so most frames get past a
                // size check; a multiple of 8 gives 80, which may or may not match.
                const int16_t sub = static_cast<int16_t>(in.Byte() % 8 ? h->subFrameSize : 80);
                const int pattern = in.Byte() % 3;
                for (auto& band : pcm)
                    for (int i = 0; i < 160; ++i)
                        band[i] = pattern == 0 ? in.Int16()
                                  : pattern == 1
                                      ? static_cast<int16_t>((i / 4) % 2 ? 32767 : -32768)
                                      : 0;
                // The calls below work in place, so the input must be saved here for the sign
                // comparison.
                std::memcpy(before, pcm, sizeof(pcm));
                const int16_t* ip[6];
                int16_t* op[6];
                for (int b = 0; b < 6; ++b) ip[b] = op[b] = pcm[b];
                int16_t sat = 0, outMic = 0, outBoost = 0;
                // Both levels come from 16 bits, so the narrowing casts in the checks below lose
                // nothing.
                const int32_t mic = in.Int16();
                const int32_t boost = in.Int16();
                const int16_t music = in.Byte() % 2;
                Check(Zanfo_Agc_ProcessCaptureRawAudio(h, ip, ip, bands, sub, in.Byte() % 2,
                                                       &sat) >= -1);
                Check(Zanfo_Agc_AnalyzeCaptureAudio(h, ip, bands, sub, in.Byte() % 2) >= -1);
                const int32_t rc = Zanfo_Agc_ProcessCaptureAudio(
                    h, ip, op, bands, sub, mic, &outMic, boost, &outBoost, 0, music);
                Check(rc == 0 || rc == -1);
                if (rc == 0) {
                    // Levels are compared in this mode alone; in the others they may move.
                    if (h->agcMode == ZanfoAgcModeAdaptiveDigital) {
                        Check(outMic == static_cast<int16_t>(mic));
                        Check(outBoost == static_cast<int16_t>(boost));
                    }
                    // A wrapped sample shows as a negative product, such as 32767 turned into
                    // -32768. Zero passes, since a small sample may round to it, and the largest
                    // product, 2^30, fits in 32 bits.
                    for (int c = 0; c < h->numChannels; ++c)
                        for (int b = 0; b < h->numBands; ++b)
                            for (int i = 0; i < h->subFrameSize; ++i)
                                Check(static_cast<int32_t>(before[3 * c + b][i]) *
                                          pcm[3 * c + b][i] >=
                                      0);
                }
                break;
            }
            case 4: {
                int16_t far[200];
                for (auto& s : far) s = in.Int16();
                // Lengths run from 0 up; bytes above 200 are cut to the buffer's size in the call.
                const int32_t n = in.Byte() % 2 ? h->subFrameSize : in.Byte();
                const int32_t rc = Zanfo_Agc_ProcessRenderAudio(h, far, n > 200 ? 200 : n);
                Check(rc == 0 || rc == -1);
                break;
            }
            default: {
                // Push the state towards its limits as a long run would.
                const int32_t big = INT32_MAX - static_cast<int32_t>(in.Byte());
                switch (in.Byte() % 5) {
                    case 0:
                        h->frameMs = h->noiseFrameMs = h->speechFrameMs = big;
                        break;
                    case 1:
                        h->voicedMs = h->noiseMs = h->speechMs = big;
                        break;
                    case 2:
                        h->holdFrames = 0;
                        break;
                    case 3:
                        h->controlCount = in.Byte();
                        break;
                    default:
                        h->saturationCount = UINT32_MAX - in.Byte();
                        break;
                }
                break;
            }
        }
        // Status must be readable after every step, including refused calls and the pokes above.
        ZanfoAgcStatus s;
        Check(Zanfo_Agc_GetStatus(h, &s) == 0);
    }
    return 0;
}
