// zanfo_voice_tool aec FAR.wav NEAR.wav OUT.wav [--rate R] [--delay-agnostic] [--delay MS]
//
// One echo-canceller instance over two 16-bit mono WAV files of one rate, with the voice-
// processing module's settings (NLP mode 5, speex path, extended filter): FAR is what the device
// played, NEAR what its microphone took, OUT the near end with the echo removed. --rate runs the
// canceller at 8000, 16000, 32000 or 48000 Hz (the inputs converted to it; OUT at that rate;
// default the inputs' rate); --delay reports MS (0..500, default 0) with every frame;
// --delay-agnostic aligns the far end by fingerprints instead. Prints, per second, the ERLE
// (near energy over output energy, dB) and the delay in use: the fingerprint estimate with
// --delay-agnostic (-1 while none), else the reported one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/PcmResampler.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/processing/aec/AecBandSplit.h"
#include "engine/audio/processing/aec/AecWrapper.h"
#include "examples/voice_tool_commands.h"
#include "examples/voice_tool_io.h"

namespace zanfo_voice_tool {
namespace voice_tool_aec_detail {

constexpr const char* kUsage =
    "FAR.wav NEAR.wav OUT.wav [--rate R] [--delay-agnostic] [--delay MS]";

// The signal at `to` Hz, converted in 10 ms blocks.
std::vector<int16_t> Convert(const std::vector<int16_t>& in, int from, int to) {
    if (from == to) return in;
    zerivo::nerbo::PcmResamplerState state;
    if (zerivo::nerbo::PcmResampler_Init(&state, from, to) != 0) return {};
    const size_t in_block = static_cast<size_t>(from / 100);
    const size_t out_block = static_cast<size_t>(to / 100);
    std::vector<int16_t> out;
    std::vector<int16_t> block(out_block);
    for (size_t at = 0; at + in_block <= in.size(); at += in_block) {
        zerivo::nerbo::PcmResampler_Process(&state, block.data(), in.data() + at,
                                            static_cast<int32_t>(in_block));
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

}  // namespace voice_tool_aec_detail

int AecCommand(int argc, const char* const* argv) {
    using namespace voice_tool_aec_detail;
    using namespace zanfo_apm;
    std::vector<std::string> files;
    int rate = 0;
    int delay_ms = 0;
    bool agnostic = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rate" || arg == "--delay") {
            if (i + 1 >= argc) return Usage("aec", kUsage, (arg + " needs a value").c_str());
            const bool ok = arg == "--rate" ? ParseInt(argv[i + 1], 8000, 48000, &rate) &&
                                                  (rate == 8000 || rate == 16000 || rate == 32000 ||
                                                   rate == 48000)
                                            : ParseInt(argv[i + 1], 0, 500, &delay_ms);
            if (!ok)
                return Usage("aec", kUsage, (arg + " " + argv[i + 1] + ": out of range").c_str());
            ++i;
        } else if (arg == "--delay-agnostic") {
            agnostic = true;
        } else if (arg.rfind("--", 0) == 0) {
            return Usage("aec", kUsage, ("unknown option " + arg).c_str());
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 3) return Usage("aec", kUsage, "three files needed");

    ZanfoApm_SetLogCallback(QuietLog);
    std::vector<int16_t> far, near;
    int far_rate = 0, near_rate = 0;
    std::string why;
    const bool read = ReadMono(files[0].c_str(), &far, &far_rate, &why) &&
                      ReadMono(files[1].c_str(), &near, &near_rate, &why);
    zanfo_aem::fcloseall_dg();
    if (!read) return Refuse("aec", why);
    if (far_rate != near_rate) {
        return Refuse("aec", "the far end is at " + std::to_string(far_rate) +
                                 " Hz, the near end at " + std::to_string(near_rate) + " Hz");
    }
    if (rate == 0) rate = near_rate;
    AecBandSplitter split(rate);
    if (!split.valid()) {
        return Refuse("aec", std::to_string(rate) +
                                 " Hz: the canceller runs at 8000, 16000, 32000 or "
                                 "48000 Hz (--rate)");
    }
    if (near_rate % 100 != 0 || near_rate < 8000 || near_rate > 192000) {
        return Refuse("aec", std::to_string(near_rate) + " Hz: not a rate this tool converts");
    }
    far = Convert(far, near_rate, rate);
    near = Convert(near, near_rate, rate);
    if (near.size() < split.frame()) return Refuse("aec", files[1] + ": shorter than 10 ms");
    far.resize(near.size(), 0);

    AecInstPtr inst(Aec_Create());
    if (!inst || Aec_Init(inst.get(), rate, 5, 1) != 0) return Refuse("aec", "no echo canceller");
    Aec_SetEnableSpeex(inst.get(), 1);
    Aec_SetExtendedFilter(inst.get(), 1);
    Aec_SetDelayAgnostic(inst.get(), agnostic ? 3 : 0);

    const size_t n = split.frame();
    const size_t frames = near.size() / n;
    std::vector<int16_t> out(frames * n);
    float far0[kAecSplitBand];
    float near_bands[3][kAecSplitBand], out_bands[3][kAecSplitBand];
    const float* in[3] = {near_bands[0], near_bands[1], near_bands[2]};
    float* o[3] = {out_bands[0], out_bands[1], out_bands[2]};
    double near_energy = 0.0, out_energy = 0.0;
    for (size_t k = 0; k < frames; ++k) {
        split.SplitFar(far.data() + k * n, far0);
        Aec_BufferFarend(inst.get(), far0, static_cast<int32_t>(split.band_samples()));
        split.SplitNear(near.data() + k * n, near_bands);
        const int32_t r = Aec_Process(inst.get(), in, split.bands(), o, static_cast<int32_t>(n),
                                      static_cast<int16_t>(delay_ms), 0);
        if (r != 0 && r != kEcBadParameterWarning)
            return Refuse("aec", "the canceller refused a frame");
        split.Merge(out_bands, out.data() + k * n);
        for (size_t i = 0; i < n; ++i) {
            near_energy += double(near[k * n + i]) * near[k * n + i];
            out_energy += double(out[k * n + i]) * out[k * n + i];
        }
        if ((k + 1) % 100 == 0) {
            const double erle = 10.0 * std::log10((near_energy + 1.0) / (out_energy + 1.0));
            const double delay = agnostic ? std::max(-1.0, double(inst->last_delay_ms)) : delay_ms;
            std::printf("second %zu erle_db %.2f delay_ms %.1f\n", k / 100, erle, delay);
            near_energy = out_energy = 0.0;
        }
    }
    const int written =
        zanfo_aem::fwritewavpcm(out.data(), static_cast<int>(out.size()), files[2].c_str());
    const bool closed = zanfo_aem::fclosewav(1, rate, files[2].c_str()) == 0;
    zanfo_aem::fcloseall_dg();
    if (written != static_cast<int>(out.size()) || !closed) {
        std::remove(files[2].c_str());
        return Refuse("aec", files[2] + ": cannot be written");
    }
    return 0;
}

}  // namespace zanfo_voice_tool
