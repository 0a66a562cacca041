// zanfo_voice_tool ns IN.wav OUT.wav [--policy P] [--frame 10|20]
// Noise suppression of a 16-bit mono WAV file at 8000, 16000 or 48000 Hz (48000 Hz split into
// three bands by the base's three-band bank, as the voice-processing module does), policy P (0 to
// 3, default 3) in 10 or 20 ms blocks (default 20). OUT has IN's length and carries the
// suppressor's delay (96 samples at 16 kHz in 10 ms blocks, 352 in 20 ms blocks). Prints, per
// second of input, the share of 10 ms frames that the level detector found active and the held
// music flag of the music/speech classifier (run on band 0 as the voice-processing module runs it)
// that the suppressor was given.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/ThreeBandFilterBank.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/processing/classifier/Tonality.h"
#include "engine/audio/processing/ns/ZanfoNs.h"
#include "examples/voice_tool_commands.h"
#include "examples/voice_tool_io.h"

namespace zanfo_voice_tool {

namespace voice_tool_ns_detail {

constexpr const char* kUsage = "IN.wav OUT.wav [--policy 0..3] [--frame 10|20]";

// The call must be qualified: inside this namespace the plain name finds only this one-argument
// function.
int Usage(const char* why) {
    return zanfo_voice_tool::Usage("ns", kUsage, why);
}

int Refuse(const std::string& why) {
    return zanfo_voice_tool::Refuse("ns", why);
}

}  // namespace voice_tool_ns_detail

// argv starts at the first word after the command name. Returns 2 for a bad command line, 1 for a
// refusal and 0 on success; options and input are checked before the output path is touched.
int NsCommand(int argc, const char* const* argv) {
    using namespace voice_tool_ns_detail;
    std::vector<const char*> files;
    int policy = 3;
    int frame_ms = 20;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--policy" || arg == "--frame") {
            if (i + 1 >= argc) return Usage((arg + " needs a value").c_str());
            // ++i consumes the value so that the loop does not take it for a file name. ParseInt
            // lets 10 to 20 through for --frame, so the second test turns away values such as 15.
            const bool ok = arg == "--policy" ? ParseInt(argv[++i], 0, 3, &policy)
                                              : ParseInt(argv[++i], 10, 20, &frame_ms) &&
                                                    (frame_ms == 10 || frame_ms == 20);
            if (!ok) return Usage((arg + ": bad value").c_str());
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not get here; it counts as a file name.
            return Usage(("unknown option " + arg).c_str());
        } else {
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
    zanfo_apm::ZanfoNsPtr ns(zanfo_apm::ZanfoNs_Create());
    if (!ns || zanfo_apm::ZanfoNs_Init(ns.get(), rate) != 0 ||
        zanfo_apm::ZanfoNs_set_policy(ns.get(), static_cast<uint32_t>(policy), 1.0f) != 0) {
        return Refuse("the suppressor cannot be set up");
    }
    // This only selects the block mode; the loop below feeds 10 ms frames in both modes.
    zanfo_apm::ZanfoNs_set_frame_mode(ns.get(), frame_ms == 20 ? 1 : 0);
    auto classifier = std::make_unique<zanfo_apm::TonalityState>();
    if (zanfo_apm::tonality_init(classifier.get(), 16000, 0) != 0) {
        return Refuse("the music/speech classifier cannot be set up");
    }
    // Declared after the classifier and so destroyed before it, while the state it points to still
    // exists.
    zanfo_apm::TonalityStateGuard classifier_guard{classifier.get()};
    zanfo_apm::TonalityResult music{};

    // 10 ms of samples: 80, 160 or 480, exact for the three accepted rates.
    const size_t frame = static_cast<size_t>(rate / 100);
    const bool split = rate == 48000;
    // A split 480-sample frame gives 160 samples per band, the same length as a 16000 Hz frame.
    const size_t band_len = split ? frame / 3 : frame;
    zanfo_apm::ThreeBandBankPtr analysis(split ? zanfo_apm::ThreeBandBank_Create(frame) : nullptr);
    zanfo_apm::ThreeBandBankPtr synthesis(split ? zanfo_apm::ThreeBandBank_Create(frame) : nullptr);
    std::vector<float> full(frame);
    std::vector<int16_t> low_band(band_len);
    std::array<std::vector<float>, 3> data;
    std::array<float*, 3> band{};
    // The pointers in band stay valid because these vectors are not resized afterwards. Without
    // the split only band[0] is used.
    for (size_t k = 0; k < 3; ++k) {
        data[k].assign(band_len, 0.0f);
        band[k] = data[k].data();
    }
    std::vector<int16_t> out;
    out.reserve(in.size() + frame);
    int active = 0;
    int frames_in_second = 0;
    int second = 0;
    std::printf("ns: %d Hz, policy %d, %d ms blocks\n", rate, policy, frame_ms);
    for (size_t at = 0; at < in.size(); at += frame) {
        // Samples keep their 16-bit scale as floats. The last frame is filled with zeros: 1000
        // samples at 16000 Hz make 7 frames, the last with 120 zeros.
        for (size_t i = 0; i < frame; ++i) full[i] = at + i < in.size() ? in[at + i] : 0.0f;
        if (split) {
            zanfo_apm::ThreeBandBank_Analysis(analysis.get(), full.data(), frame, band.data());
        } else {
            std::copy(full.begin(), full.end(), band[0]);
        }
        // The analysis and the low_band copy below must come before ZanfoNs_Process, which writes
        // its output over the same bands.
        zanfo_apm::ZanfoNs_Analyze(ns.get(), band[0]);
        for (size_t i = 0; i < band_len; ++i) {
            // Filtered values can pass the 16-bit limits, so they are rounded and clamped before
            // the cast: 32900.4 becomes 32767.
            low_band[i] =
                static_cast<int16_t>(std::clamp(std::lround(band[0][i]), -32768L, 32767L));
        }
        const auto len = static_cast<int32_t>(band_len);
        // Band 0 of a 48000 Hz file is passed as 16000 Hz; an 8000 Hz file keeps its own rate.
        zanfo_apm::tonality_analyze(classifier.get(), low_band.data(), len, len,
                                    std::min(rate, 16000), &music);
        const int music_flag = music.musicFlag != 0;
        // Set before ZanfoNs_Process so that the suppressor has this frame's flags when it
        // processes the frame.
        zanfo_apm::ZanfoNs_set_music_flags(ns.get(), music_flag, music.musicNow != 0);
        zanfo_apm::ZanfoNs_Process(ns.get(), band.data(), split ? 3 : 1, band.data());
        if (split) {
            zanfo_apm::ThreeBandBank_Synthesis(synthesis.get(), band.data(), band_len, full.data());
        } else {
            std::copy(band[0], band[0] + frame, full.begin());
        }
        for (float v : full) {
            out.push_back(static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L)));
        }
        active += ns->level_decision != 0;
        // A line is due after 100 frames, or at the end of the input. A shorter last second is
        // divided by its own frame count: 10 active of 25 frames prints 0.40. The flag shown is
        // that of the line's last frame.
        if (++frames_in_second == 100 || at + frame >= in.size()) {
            std::printf("second %d active %.2f music_flag %s\n", second,
                        static_cast<double>(active) / frames_in_second, music_flag ? "1" : "0");
            ++second;
            active = 0;
            frames_in_second = 0;
        }
    }
    // Drops what the zero-filled last frame added, 1120 back to 1000 samples. The delay is not
    // compensated, so the end of the input is cut off by that much.
    out.resize(in.size());
    const int written =
        out.empty() ? 0
                    : zanfo_aem::fwritewavpcm(out.data(), static_cast<int>(out.size()), files[1]);
    // With no samples, written and out.size() are both 0, so the result of fclosewav alone decides
    // success.
    if (out.empty()) zanfo_aem::fwritewavline(0, 0, files[1]);
    // The channel count and rate are given only here, since fwritewavpcm takes neither.
    if (written != static_cast<int>(out.size()) || zanfo_aem::fclosewav(1, rate, files[1]) != 0) {
        std::remove(files[1]);
        return Refuse(std::string(files[1]) + ": cannot be written");
    }
    return 0;
}

}  // namespace zanfo_voice_tool
