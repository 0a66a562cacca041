// zanfo_wav_tool: the offline WAV tools of the signal-processing base from the command line.
//
//   zanfo_wav_tool cut <wav> [skip <seconds>] [out <wav>]
//   zanfo_wav_tool split <wav> seconds <n> [skip <frames>] [parts <k>] [listlast]
//   zanfo_wav_tool left|right|stereo|pcm|lrsame <wav>
//   zanfo_wav_tool wav <pcm> channels <c> rate <r>
//
// cut writes 13 seconds from <seconds> (default 0) to <out> or <wav>cut.wav; split writes parts
// of <n> seconds to <wav>0.wav, <wav>1.wav, ... (the last part up to 20 ms shorter than what is
// left) and lists the complete ones, and with listlast the last one too, in outfile.txt of the
// current folder; left and right write one channel of a stereo file to <wav>L.wav or <wav>R.wav;
// stereo writes a mono file twice to <wav>2stereo.wav; pcm writes the samples to <wav>.pcm; wav
// wraps a raw 16-bit file into <pcm>.wav; lrsame prints 1 when the two channels never differ by 4
// or more, 0 when they do, 2 for a mono file. The inputs are 16-bit WAV files. The options are
// read as words after their key; a "=" in a value reads as a space. Prints what it wrote and
// exits 0; a missing, unreadable or refused input prints a message to standard error and exits 1
// with no output written; a wrong command line prints the usage and exits 2.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/ArgStrings.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/dsp/WavTools.h"

namespace {

using namespace zanfo_aem;

int Usage() {
    std::fprintf(stderr,
                 "usage: zanfo_wav_tool cut <wav> [skip <seconds>] [out <wav>]\n"
                 "       zanfo_wav_tool split <wav> seconds <n> [skip <frames>] [parts <k>] "
                 "[listlast]\n"
                 "       zanfo_wav_tool left|right|stereo|pcm|lrsame <wav>\n"
                 "       zanfo_wav_tool wav <pcm> channels <c> rate <r>\n");
    return 2;
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "zanfo_wav_tool: %s\n", what.c_str());
    return 1;
}

// The library's messages go to standard error, so that standard output holds the results.
void ToStderr(const char* line, int /*length*/) {
    std::fputs(line, stderr);
}

// The value after `key` as a whole number; `fallback` without the key; false when it is not one.
bool Number(const char* key, int argc, const char* const argv[], long fallback, long* out) {
    std::string text;
    if (!getcmd(&text, key, argc, argv)) {
        *out = fallback;
        return true;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > 1000000000L) return false;
    *out = value;
    return true;
}

bool RegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Why the input cannot be used, "" when it can: a readable 16-bit WAV file with `channels`
// channels (0: any).
std::string CheckWav(const char* path, int channels) {
    if (!RegularFile(path)) return std::string(path) + ": not a readable file";
    int ch = 0, rate = 0, bits = 0;
    const int bytes = freadwavhead(&ch, &rate, &bits, path);
    fclose_dg(path);
    if (bytes < 0) return std::string(path) + ": not a WAV file this tool reads";
    if (bits != 16) return std::string(path) + ": " + std::to_string(bits) + "-bit, not 16-bit";
    if (channels != 0 && ch != channels)
        return std::string(path) + ": " + std::to_string(ch) + " channels, not " +
               std::to_string(channels);
    return "";
}

int Wrote(const std::string& path) {
    if (!RegularFile(path)) return Fail("could not write " + path);
    std::printf("%s\n", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    aem_log_sink = ToStderr;
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    const char* input = argv[2];
    // Options follow the input.
    const int option_count = argc - 3;
    const char* const* options = argv + 3;
    const std::string in = input;

    if (command == "wav") {
        long channels = 0, rate = 0;
        if (!Number("channels", option_count, options, 0, &channels) ||
            !Number("rate", option_count, options, 0, &rate) || channels < 1 || rate < 1)
            return Usage();
        if (!RegularFile(in)) return Fail(in + ": not a readable file");
        getwavfilefromwpcmfile(input, static_cast<int>(channels), static_cast<int>(rate));
        return Wrote(in + ".wav");
    }

    const int channels = command == "left" || command == "right" ? 2 : command == "stereo" ? 1 : 0;
    if (command != "cut" && command != "split" && command != "pcm" && command != "lrsame" &&
        channels == 0)
        return Usage();
    const std::string problem = CheckWav(input, channels);
    if (!problem.empty()) return Fail(problem);

    if (command == "cut") {
        long skip = 0;
        if (!Number("skip", option_count, options, 0, &skip)) return Usage();
        std::string out = in + "cut.wav";
        if (havecmd("out", option_count, options)) {
            getcmd(&out, "out", option_count, options);
            while (!out.empty() && out.back() == ' ') out.pop_back();
            if (out.empty()) return Usage();
        }
        if (out == in) return Fail("the output would replace the input");
        if (wavcut(input, out.c_str(), static_cast<int>(skip)) <= 0)
            return Fail(in + ": nothing after " + std::to_string(skip) + " s");
        return Wrote(out);
    }
    if (command == "split") {
        long seconds = 0, skip = 0, parts = 0;
        if (!Number("seconds", option_count, options, 0, &seconds) || seconds < 1 ||
            !Number("skip", option_count, options, 0, &skip) ||
            !Number("parts", option_count, options, 0, &parts))
            return Usage();
        wavsplit(input, static_cast<int>(seconds), static_cast<int>(skip),
                 havecmd("listlast", option_count, options), static_cast<int>(parts));
        int written = 0;
        for (std::string part = in + "0.wav"; RegularFile(part);
             part = in + std::to_string(++written) + ".wav")
            std::printf("%s\n", part.c_str());
        return written > 0 ? 0 : Fail(in + ": no whole 20 ms block to split");
    }
    if (command == "lrsame") {
        const int same = lrsame(input);
        if (same < 0) return Fail(in + ": cannot be read");
        std::printf("%d\n", same);
        return 0;
    }
    if (command == "pcm") {
        getpcmfilefromwavfile(input);
        return Wrote(in + ".pcm");
    }
    if (command == "stereo") {
        monowav2stereowav(input);
        return Wrote(in + "2stereo.wav");
    }
    getLorRformstereo(input, command == "right" ? 1 : 0);
    return Wrote(in + (command == "right" ? "R.wav" : "L.wav"));
}
