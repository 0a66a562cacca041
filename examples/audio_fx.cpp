// zanfo_audio_fx: a 16-bit WAV file through effect stages, in order, in 10 ms blocks, and then
// through a sound-effect handle.
//
//   zanfo_audio_fx IN.wav OUT.wav [--stage NAME[:ARGS] ...] [--preset N] [--tempo P] [--rate P]
//                  [--pitch S] [--timbre T]
//
// The stages and their arguments are those of the effect stage table (zanfo_audio_fx --list
// prints them). --preset (voice preset 0 .. 11), --tempo and --rate (percent, -50 .. 100),
// --pitch (semitones, -12 .. 12) and --timbre (0.5 .. 2.0) set up one sound-effect handle, in the
// order given, that runs after the stages; values outside the ranges are clamped by the handle.
// The input is mono or stereo; the output has its rate and channels. Without a handle it has the
// input's length (the stages' own delays stay in it; a last part block is padded with silence and
// cut again); with one it holds what the handle gives: SoundTouch's stages give nothing while they
// fill and a tempo or rate change alters the length (the last block's padding is cut again when
// the handle gives back a whole block for it). Prints the output's name and exits 0; a missing,
// unreadable or refused input, an unknown stage, a refused argument or value prints a message to
// standard error and exits 1 with no output file left; a wrong command line prints the usage and
// exits 2.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/effects/EffectStage.h"
#include "engine/audio/effects/SoundEffectInterface.h"

namespace {

using namespace zanfo_aem;

int Usage() {
    std::fprintf(stderr,
                 "usage: zanfo_audio_fx IN.wav OUT.wav [--stage NAME[:ARGS] ...] [--preset N]\n"
                 "                      [--tempo P] [--rate P] [--pitch S] [--timbre T]\n"
                 "       zanfo_audio_fx --list\n");
    return 2;
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "zanfo_audio_fx: %s\n", what.c_str());
    return 1;
}

// The library's messages go to standard error, so that standard output holds the result.
void ToStderr(const char* line, int /*length*/) {
    std::fputs(line, stderr);
}

int List() {
    for (const EffectStageInfo& info : EffectStages())
        std::printf("%s%s%s\n", info.name, *info.usage ? ":" : "", info.usage);
    return 0;
}

bool RegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return a == b || std::filesystem::equivalent(a, b, ec);
}

// Closes every named file and removes the output when this run began writing it; the message as
// the result.
int Abandon(const std::string& out, bool begun, const std::string& what) {
    fcloseall_dg();
    if (begun) std::remove(out.c_str());
    return Fail(what);
}

// One block through every stage in order, in place.
int RunStages(std::vector<EffectStagePtr>& stages, const std::vector<std::string>& names,
              int16_t* block, int frames, std::string* problem) {
    for (size_t s = 0; s < stages.size(); ++s) {
        if (stages[s]->Process(block, block, frames) != kEffectStageOk) {
            *problem = names[s] + ": a block was refused";
            return -1;
        }
    }
    return 0;
}

// One setting of the sound-effect handle, applied in command-line order.
struct HandleSetting {
    std::string flag;
    std::string text;  // as given
    double value = 0;
};

bool IsHandleFlag(const char* flag) {
    for (const char* known : {"--preset", "--tempo", "--rate", "--pitch", "--timbre"})
        if (std::strcmp(flag, known) == 0) return true;
    return false;
}

// The whole text as a finite number (an integer for --preset); false otherwise.
bool ParseValue(const std::string& flag, const char* text, double* value) {
    char* end = nullptr;
    if (flag == "--preset") {
        const long mode = std::strtol(text, &end, 10);
        if (end == text || *end != '\0' || mode < -1000 || mode > 1000) return false;
        *value = static_cast<double>(mode);
        return true;
    }
    *value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(*value);
}

int ApplySetting(sound_effect_memory* handle, const HandleSetting& s) {
    if (s.flag == "--preset")
        return SoundEffect_SetVoiceChangerPreMode(handle, static_cast<int>(s.value));
    if (s.flag == "--tempo") return SoundEffect_SetTempoChange(handle, static_cast<float>(s.value));
    if (s.flag == "--rate") return SoundEffect_SetRateChange(handle, static_cast<float>(s.value));
    if (s.flag == "--pitch")
        return SoundEffect_SetPitchSemiTones(handle, static_cast<float>(s.value));
    return SoundEffect_SetTimbre(handle, s.value);
}

}  // namespace

int main(int argc, char** argv) {
    aem_log_sink = ToStderr;
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) return List();
    if (argc < 5 || (argc - 3) % 2 != 0) return Usage();
    const std::string in = argv[1], out = argv[2];
    std::vector<EffectStageSettings> settings;
    std::vector<std::string> names;
    std::vector<HandleSetting> handle_settings;
    for (int i = 3; i < argc; i += 2) {
        if (IsHandleFlag(argv[i])) {
            HandleSetting h{argv[i], argv[i + 1]};
            if (!ParseValue(h.flag, argv[i + 1], &h.value))
                return Fail(h.flag + ": not a usable value: " + argv[i + 1]);
            handle_settings.push_back(h);
            continue;
        }
        if (std::strcmp(argv[i], "--stage") != 0) return Usage();
        EffectStageSettings s;
        std::string error;
        if (EffectStageParse(argv[i + 1], &s, &error) != kEffectStageOk) return Fail(error);
        settings.push_back(s);
        names.emplace_back(argv[i + 1]);
    }

    if (!RegularFile(in)) return Fail(in + ": not a readable file");
    if (SameFile(in, out)) return Fail("the output would replace the input");
    int channels = 0, rate = 0, bits = 0;
    if (freadwavhead(&channels, &rate, &bits, in.c_str()) < 0) {
        fcloseall_dg();
        return Fail(in + ": not a WAV file this tool reads");
    }
    if (bits != 16 || channels < 1 || channels > kEffectStageMaxChannels) {
        fcloseall_dg();
        return Fail(in + ": " + std::to_string(bits) + "-bit, " + std::to_string(channels) +
                    " channels; 16-bit mono or stereo only");
    }

    std::vector<EffectStagePtr> stages;
    for (size_t s = 0; s < settings.size(); ++s) {
        EffectStagePtr stage;
        std::string error;
        if (EffectStageCreate(settings[s], rate, channels, &stage, &error) != kEffectStageOk) {
            fcloseall_dg();
            return Fail(in + ": " + error);
        }
        stages.push_back(std::move(stage));
    }
    SoundEffectPtr handle;
    if (!handle_settings.empty()) {
        handle.reset(SoundEffect_Create(rate, channels));
        if (!handle) {
            fcloseall_dg();
            return Fail(in + ": the sound-effect handle refuses " + std::to_string(rate) + " Hz");
        }
        for (const HandleSetting& s : handle_settings) {
            if (ApplySetting(handle.get(), s) != 0) {
                fcloseall_dg();
                return Fail(s.flag + " " + s.text + ": refused");
            }
        }
    }

    const int frames = rate / 100;
    const int block = frames * channels;
    std::vector<int16_t> samples(static_cast<size_t>(block));
    // The handle may give two blocks for one (a slowing tempo stage catching up).
    std::vector<int16_t> handled(2 * static_cast<size_t>(block));
    long total = 0, written = 0;
    std::string problem;
    while (true) {
        int got = freadwav_dg(samples.data(), 2, block, in.c_str());
        if (got == 0) {
            // The last part block, frame by frame, padded with silence.
            while (got < block &&
                   freadwav_dg(samples.data() + got, 2, channels, in.c_str()) == channels)
                got += channels;
            if (got == 0) break;
            std::fill(samples.begin() + got, samples.end(), int16_t{0});
        }
        if (RunStages(stages, names, samples.data(), frames, &problem) != 0)
            return Abandon(out, written > 0, problem);
        const int16_t* result = samples.data();
        int count = got;
        if (handle) {
            int given = 0;
            if (SoundEffect_Process(handle.get(), samples.data(), block, handled.data(), &given) !=
                0)
                return Abandon(out, written > 0, "the sound-effect handle refused a block");
            result = handled.data();
            count = given == block ? got : given;
        }
        if (count > 0 && fwritewavpcm(result, count, out.c_str()) != count)
            return Abandon(out, true, "could not write " + out);
        total += got;
        written += count;
        if (got < block) break;
    }
    if (total == 0) return Abandon(out, false, in + ": no samples");
    if (written == 0) return Abandon(out, false, in + ": the sound-effect handle gave no samples");
    if (fclosewav(channels, rate, out.c_str()) != 0 || !RegularFile(out))
        return Abandon(out, true, "could not write " + out);
    fcloseall_dg();
    std::printf("%s\n", out.c_str());
    return 0;
}
