// zanfo_voice_tool apm FAR.wav NEAR.wav OUT.wav [--rate R] [--ns] [--agc] [--howl]
//
// The voice-processing module over two 16-bit mono WAV files of one rate R (8000, 16000, 22050,
// 24000, 32000, 44100 or 48000 Hz; --rate states it and refuses files at another), called as the
// audio engine calls it: Create with every switch off, a log callback, Init with one microphone
// and one reference channel at R, ids 102 = 5, 103 = 3 and 202 = 3, then per 10 ms step (R / 100
// samples) ids 101 (echo cancellation on) and 201 (--ns) before the far frame and the near frame.
// --agc switches the gain control on (id 301), --howl howling detection (id 401). OUT has NEAR's
// length: a call that finds too little processed audio gives its samples as silence. Prints per
// second the ERLE (near energy over output energy, dB).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/processing/ZanfoApm.h"
#include "examples/voice_tool_commands.h"
#include "examples/voice_tool_io.h"

namespace zanfo_voice_tool {
namespace voice_tool_apm_detail {

constexpr const char* kUsage = "FAR.wav NEAR.wav OUT.wav [--rate R] [--ns] [--agc] [--howl]";

int Usage(const std::string& why) {
    return zanfo_voice_tool::Usage("apm", kUsage, why.c_str());
}

int Refuse(const std::string& why) {
    return zanfo_voice_tool::Refuse("apm", why);
}

bool Supported(int rate) {
    for (int r : {8000, 16000, 22050, 24000, 32000, 44100, 48000})
        if (rate == r) return true;
    return false;
}

int32_t Set(zanfo_apm::ZanfoAPHandle* h, int32_t id, int32_t value) {
    return zanfo_apm::ZanfoAP_SetConfig(h, id, &value);
}

}  // namespace voice_tool_apm_detail

int ApmCommand(int argc, const char* const* argv) {
    using namespace voice_tool_apm_detail;
    std::vector<const char*> files;
    int rate = 0;
    bool ns = false, agc = false, howl = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rate") {
            if (i + 1 >= argc) return Usage("--rate needs a value");
            if (!ParseInt(argv[i + 1], 8000, 48000, &rate) || !Supported(rate))
                return Usage(std::string("--rate ") + argv[i + 1] + ": not a rate of the module");
            ++i;
        } else if (arg == "--ns") {
            ns = true;
        } else if (arg == "--agc") {
            agc = true;
        } else if (arg == "--howl") {
            howl = true;
        } else if (arg.rfind("--", 0) == 0) {
            return Usage("unknown option " + arg);
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 3) return Usage("three files expected");

    std::vector<int16_t> far, near;
    int farRate = 0, nearRate = 0;
    std::string why;
    if (!ReadMono(files[0], &far, &farRate, &why) || !ReadMono(files[1], &near, &nearRate, &why))
        return Refuse(why);
    if (farRate != nearRate)
        return Refuse("the far end is at " + std::to_string(farRate) + " Hz, the near end at " +
                      std::to_string(nearRate) + " Hz");
    if (rate == 0) rate = nearRate;
    if (nearRate != rate)
        return Refuse(std::string(files[1]) + ": " + std::to_string(nearRate) + " Hz, not " +
                      std::to_string(rate));
    if (!Supported(rate)) return Refuse(std::to_string(rate) + " Hz: not a rate of the module");
    far.resize(near.size(), 0);

    zanfo_apm::ZanfoAP_SetLogCallback(QuietLog);
    zanfo_apm::ZanfoAPHandlePtr h(zanfo_apm::ZanfoAP_Create(0, 0, 0, 0));
    if (!h || zanfo_apm::ZanfoAP_Init(h.get(), 1, 1, rate, rate, rate) != 0)
        return Refuse("the voice-processing module cannot be set up");
    Set(h.get(), 102, 5);
    Set(h.get(), 103, 3);
    Set(h.get(), 202, 3);
    if (agc) Set(h.get(), 301, 1);
    if (howl) Set(h.get(), 401, 1);

    const size_t step = static_cast<size_t>(rate / 100);
    std::vector<int16_t> out, buffer(step + 2);
    out.reserve(near.size());
    double nearEnergy = 0.0, outEnergy = 0.0;
    size_t second = 0;
    for (size_t at = 0; at < near.size(); at += step) {
        const auto n = static_cast<int32_t>(std::min(step, near.size() - at));
        const uint8_t on = 1, nsOn = ns ? 1 : 0;
        zanfo_apm::ZanfoAP_SetConfig(h.get(), 101, &on);
        zanfo_apm::ZanfoAP_SetConfig(h.get(), 201, &nsOn);
        int32_t written = 0;
        if (zanfo_apm::ZanfoAP_ProcessRenderAudio(h.get(), far.data() + at, n) != 0 ||
            zanfo_apm::ZanfoAP_ProcessCaptureAudio(h.get(), near.data() + at, n, buffer.data(),
                                                   &written) != 0)
            return Refuse("the module refused a step at " + std::to_string(at) + " samples");
        // A call short of processed audio hands back silence for its samples.
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        for (int32_t i = 0; i < n; ++i) {
            nearEnergy += double(near[at + i]) * near[at + i];
            outEnergy += double(buffer[i]) * buffer[i];
        }
        if ((at + n) / static_cast<size_t>(rate) > second) {
            const double erle = 10.0 * std::log10((nearEnergy + 1.0) / (outEnergy + 1.0));
            std::printf("second %zu erle_db %.2f\n", second, erle);
            nearEnergy = outEnergy = 0.0;
            ++second;
        }
    }
    const int count = static_cast<int>(out.size());
    const bool ok = zanfo_aem::fwritewavpcm(out.data(), count, files[2]) == count &&
                    zanfo_aem::fclosewav(1, rate, files[2]) == 0;
    zanfo_aem::fcloseall_dg();
    if (!ok) {
        std::remove(files[2]);
        return Refuse(std::string(files[2]) + ": cannot be written");
    }
    return 0;
}

}  // namespace zanfo_voice_tool
