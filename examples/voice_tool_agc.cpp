// zanfo_voice_tool agc IN.wav OUT.wav [--mode 1|2] [--adaptive M] [--target T] [--gain G]
// Automatic gain control of a 16-bit mono WAV file at 8000, 16000 or 48000 Hz (48000 Hz split into
// three bands by the base's three-band bank) in 10 ms frames: agcMode 1 (analog, the proposed
// microphone level is fed back as the next frame's level) or 2 (digital, the default), gain
// adaptive mode M (0 to 5, default 3), target T dB below full scale (0 to 31, default 3) and
// compression gain G dB (0 to 90, default 9). OUT has IN's length. Prints, per second of input,
// the compression gain, the microphone level and the status levels (raw and processed speech,
// output frame level and noise) in dB.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/ThreeBandFilterBank.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/processing/agc/ZanfoAgc.h"
#include "examples/voice_tool_commands.h"
#include "examples/voice_tool_io.h"

namespace zanfo_voice_tool {

namespace voice_tool_agc_detail {

constexpr const char* kUsage =
    "IN.wav OUT.wav [--mode 1|2] [--adaptive 0..5] [--target 0..31] [--gain G]";

int Usage(const char* why) {
    // The qualified name is required: an unqualified call would find only this one-argument
    // function, which hides the outer one.
    return zanfo_voice_tool::Usage("agc", kUsage, why);
}

int Refuse(const std::string& why) {
    return zanfo_voice_tool::Refuse("agc", why);
}

int16_t Sat(float v) {
    // Rounds before clamping, so 32767.6 becomes 32768 and then 32767 instead of wrapping to a
    // negative sample in the cast.
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

}  // namespace voice_tool_agc_detail

int AgcCommand(int argc, const char* const* argv) {
    using namespace voice_tool_agc_detail;
    std::vector<const char*> files;
    int mode = 2, adaptive = 3, target = 3, gain = 9;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mode" || arg == "--adaptive" || arg == "--target" || arg == "--gain") {
            if (i + 1 >= argc) return Usage((arg + " needs a value").c_str());
            // Stepping over the value here keeps one such as -5 from being taken for an option on
            // the next pass; ParseInt judges it instead.
            const char* v = argv[++i];
            const bool ok = arg == "--mode"       ? ParseInt(v, 1, 2, &mode)
                            : arg == "--adaptive" ? ParseInt(v, 0, 5, &adaptive)
                            : arg == "--target"   ? ParseInt(v, 0, 31, &target)
                                                  : ParseInt(v, 0, 90, &gain);
            if (!ok) return Usage((arg + ": bad value").c_str());
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage(("unknown option " + arg).c_str());
        } else {
            // A lone "-" also lands here, because the option test needs two characters. The argv
            // pointer is kept since arg ends with this pass.
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) return Usage("two files expected");

    std::vector<int16_t> in;
    int rate = 0;
    std::string why;
    if (!ReadMono(files[0], &in, &rate, &why)) return Refuse(why);
    if (rate != 8000 && rate != 16000 && rate != 48000) {
        return Refuse(std::string(files[0]) + ": " + std::to_string(rate) +
                      " Hz; 8000, 16000 or 48000 Hz expected");
    }

    zanfo_apm::ZanfoApm_SetLogCallback(QuietLog);
    zanfo_apm::ZanfoAgcPtr agc(zanfo_apm::Zanfo_Agc_Create());
    zanfo_apm::ZanfoAgcConfig cfg{};
    cfg.targetLevelDbfs = static_cast<uint16_t>(target);
    cfg.compressionGaindB = static_cast<int16_t>(gain);
    cfg.limiterEnable = 1;
    cfg.gainAdaptiveMode = static_cast<uint16_t>(adaptive);
    cfg.historyBoostLevel = cfg.historyMicLevel = cfg.historyDigitalGain = -1;
    // The checks run left to right, so Init never sees a null instance and the configuration is
    // set only after Init has succeeded.
    if (!agc || zanfo_apm::Zanfo_Agc_Init(agc.get(), rate, 1, 0, 255, mode) != 0 ||
        zanfo_apm::Zanfo_Agc_Set_Config(agc.get(), cfg) != 0) {
        return Refuse("the gain control cannot be set up");
    }

    // Ten milliseconds of samples: 480 at 48000 Hz, split below into three bands of 160, or 160 at
    // 16000 Hz, kept as one band.
    const size_t frame = static_cast<size_t>(rate / 100);
    const bool split = rate == 48000;
    const size_t band_len = split ? frame / 3 : frame;
    // Analysis and synthesis each get their own bank object. Both stay null at the unsplit rates,
    // where neither is used.
    zanfo_apm::ThreeBandBankPtr analysis(split ? zanfo_apm::ThreeBandBank_Create(frame) : nullptr);
    zanfo_apm::ThreeBandBankPtr synthesis(split ? zanfo_apm::ThreeBandBank_Create(frame) : nullptr);
    std::vector<float> full(frame);
    std::array<std::vector<float>, 3> fbands;
    std::array<float*, 3> fband{};
    std::array<std::vector<int16_t>, 3> ibands;
    const int16_t* ip[6] = {};
    int16_t* op[6] = {};
    for (size_t k = 0; k < 3; ++k) {
        fbands[k].assign(band_len, 0.0f);
        fband[k] = fbands[k].data();
        ibands[k].assign(band_len, 0);
        // Input and output share one buffer per band, so the gain control works in place and the
        // result is read back from ibands. Entries 3 to 5 stay null; nb tells the calls how many
        // bands count.
        ip[k] = op[k] = ibands[k].data();
    }
    const auto nb = static_cast<int16_t>(split ? 3 : 1);
    const auto sub = static_cast<int16_t>(band_len);
    std::vector<int16_t> out;
    // The extra frame leaves room for the padding of a partial last frame.
    out.reserve(in.size() + frame);
    // Starts halfway through the 0 to 255 passed to Init.
    int32_t mic = 128;
    int16_t boost = 0;
    int frames_in_second = 0;
    int second = 0;
    std::printf("agc: %d Hz, mode %d, adaptive %d, target %d, gain %d\n", rate, mode, adaptive,
                target, gain);
    for (size_t at = 0; at < in.size(); at += frame) {
        // The last frame is filled up with zeros, because the calls below take whole frames.
        for (size_t i = 0; i < frame; ++i) full[i] = at + i < in.size() ? in[at + i] : 0.0f;
        if (split) {
            zanfo_apm::ThreeBandBank_Analysis(analysis.get(), full.data(), frame, fband.data());
        } else {
            std::copy(full.begin(), full.end(), fband[0]);
        }
        // The bank works in float and the gain control on 16-bit samples, so every band is rounded
        // and saturated on the way in.
        for (int b = 0; b < nb; ++b)
            for (size_t i = 0; i < band_len; ++i) ibands[b][i] = Sat(fband[b][i]);
        int16_t saturation = 0, out_mic = 0, out_boost = 0;
        // The three calls run in this order on the same band buffers, each seeing what the one
        // before left there. The first refusal ends the command before anything is written to the
        // output file.
        if (zanfo_apm::Zanfo_Agc_ProcessCaptureRawAudio(agc.get(), ip, ip, nb, sub, 0,
                                                        &saturation) != 0 ||
            zanfo_apm::Zanfo_Agc_AnalyzeCaptureAudio(agc.get(), ip, nb, sub, 0) != 0 ||
            zanfo_apm::Zanfo_Agc_ProcessCaptureAudio(agc.get(), ip, op, nb, sub, mic, &out_mic,
                                                     boost, &out_boost, 0, 0) != 0) {
            return Refuse("a frame was refused");
        }
        // Only mode 1 closes the loop from proposed level to next input level; in mode 2 the
        // proposal is dropped and mic is reported as 128 throughout.
        if (mode == 1) {
            mic = out_mic;
            boost = out_boost;
        }
        if (split) {
            for (int b = 0; b < 3; ++b)
                for (size_t i = 0; i < band_len; ++i) fband[b][i] = ibands[b][i];
            // Rebuilds the full-rate frame over the input samples in full, which are no longer
            // needed.
            zanfo_apm::ThreeBandBank_Synthesis(synthesis.get(), fband.data(), band_len,
                                               full.data());
        } else {
            for (size_t i = 0; i < frame; ++i) full[i] = ibands[0][i];
        }
        for (float v : full) out.push_back(Sat(v));
        // A report comes after 100 frames or at the last frame, so a shorter final second gets its
        // line too: 1.5 s of input gives 150 frames and the lines second 0 and second 1. When both
        // conditions hold at once, there is still one line.
        if (++frames_in_second == 100 || at + frame >= in.size()) {
            zanfo_apm::ZanfoAgcStatus s{};
            zanfo_apm::Zanfo_Agc_GetStatus(agc.get(), &s);
            std::printf(
                "second %d gain %d mic %d speech_in %.1f speech_out %.1f frame_out %.1f "
                "noise_out %.1f\n",
                second, agc->compressionGaindB, mic, static_cast<double>(s.rawDataLeveldB),
                static_cast<double>(s.procdDataLeveldB), static_cast<double>(s.outFrameLeveldB),
                static_cast<double>(s.outNoiseLeveldB));
            ++second;
            frames_in_second = 0;
        }
    }
    // Cuts off the padding: 1000 samples at 16000 Hz take 7 frames, or 1120 samples, and go back
    // to 1000.
    out.resize(in.size());
    // With no samples the count stays 0, which matches the size compared below, so the result then
    // depends on fclosewav alone.
    const int written =
        out.empty() ? 0
                    : zanfo_aem::fwritewavpcm(out.data(), static_cast<int>(out.size()), files[1]);
    if (out.empty()) zanfo_aem::fwritewavline(0, 0, files[1]);
    if (written != static_cast<int>(out.size()) || zanfo_aem::fclosewav(1, rate, files[1]) != 0) {
        // A partly written file is removed so that a failed run does not leave something that
        // looks like a result.
        std::remove(files[1]);
        return Refuse(std::string(files[1]) + ": cannot be written");
    }
    return 0;
}

}  // namespace zanfo_voice_tool
