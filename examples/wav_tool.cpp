// zanfo_wav_tool: the offline WAV tools of the signal-processing base from the command line.
//
//   zanfo_wav_tool cut <wav> [skip <seconds>] [out <wav>]
//   zanfo_wav_tool split <wav> seconds <n> [skip <frames>] [parts <k>] [listlast]
//   zanfo_wav_tool left|right|stereo|pcm|lrsame <wav>
//   zanfo_wav_tool wav <pcm> channels <c> rate <r>
//   zanfo_wav_tool resample <wav> <out> <rate> [mode]
//   zanfo_wav_tool bandwidth <wav>
//
// cut writes 13 seconds from <seconds> (default 0) to <out> or <wav>cut.wav; split writes parts
// of <n> seconds to <wav>0.wav, <wav>1.wav, ... (the last part up to 20 ms shorter than what is
// left) and lists the complete ones, and with listlast the last one too, in outfile.txt of the
// current folder; left and right write one channel of a stereo file to <wav>L.wav or <wav>R.wav;
// stereo writes a mono file twice to <wav>2stereo.wav; pcm writes the samples to <wav>.pcm; wav
// wraps a raw 16-bit file into <pcm>.wav; resample converts <wav> to <rate> Hz into <out> with the
// rational resampler in 10 ms blocks (mode 0 to 5, 5 by default: linear interpolation; 0: the
// Chebyshev II lowpass of order 20); lrsame prints 1 when the two channels never differ by 4
// or more, 0 when they do, 2 for a mono file; bandwidth prints the highest frequency in Hz at
// which the first channel's speech still carries energy, from the bandwidth detector fed 10 ms
// blocks (96 bands, 5 s of speech needed within 30 s; -1 when undecided; rates 8, 16, 24, 32,
// 44.1 and 48 kHz). The inputs are 16-bit WAV files. The options are
// read as words after their key; a "=" in a value reads as a space. Prints what it wrote and
// exits 0; a missing, unreadable or refused input prints a message to standard error and exits 1
// with no output written; a wrong command line prints the usage and exits 2.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/ArgStrings.h"
#include "engine/audio/dsp/BandwidthDetector.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/Resampler.h"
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
                 "       zanfo_wav_tool wav <pcm> channels <c> rate <r>\n"
                 "       zanfo_wav_tool resample <wav> <out> <rate> [mode]\n"
                 "       zanfo_wav_tool bandwidth <wav>\n");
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

// A whole number in 1 .. max from `text`; 0 when it is not one.
long Positive(const char* text, long max) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 1 && value <= max ? value : 0;
}

// `in` converted to `rate` Hz into `out` by the rational resampler in 10 ms blocks. The ratio's
// terms and the mode are checked here: the resampler treats broken limits as fatal.
int Resample(const std::string& in, const std::string& out, long rate, long mode) {
    int channels = 0, inRate = 0, bits = 0;
    if (freadwavhead(&channels, &inRate, &bits, in.c_str()) < 0 || channels < 1 || channels > 2)
        return Fail(in + ": not a mono or stereo WAV file");
    const long divisor = std::gcd(static_cast<long>(inRate), rate);
    if (rate / divisor > zanfo_apm::kResampleMaxL || inRate / divisor > zanfo_apm::kResampleMaxM) {
        fclose_dg(in.c_str());
        return Fail("the ratio " + std::to_string(inRate) + ":" + std::to_string(rate) +
                    " reduces to terms beyond the resampler's limits");
    }
    auto rs = std::make_unique<zanfo_apm::Resample>();
    rs->insamplerate = inRate;
    rs->outsamplerate = static_cast<int32_t>(rate);
    rs->channel = channels;
    rs->order = 20;  // stable at every ratio in the limits
    rs->nofilter = 0;
    rs->mode = static_cast<int32_t>(mode);
    zanfo_apm::resample_init(rs.get());
    const int block = std::max(1, inRate / 100) * channels;
    std::vector<int16_t> samples(static_cast<size_t>(block));
    std::vector<int16_t> converted(static_cast<size_t>((rs->L / rs->M + 1) * block));
    int32_t written = 0;
    long total = 0;
    int got = 0;
    while ((got = freadwav_dg(samples.data(), 2, block, in.c_str())) > 0) {
        zanfo_apm::resample_proc(rs.get(), samples.data(), got, converted.data(), &written);
        if (written > 0 && fwritewavpcm(converted.data(), written, out.c_str()) != written) {
            fcloseall_dg();
            std::remove(out.c_str());
            return Fail("could not write " + out);
        }
        total += written;
        if (got < block) break;
    }
    fclose_dg(in.c_str());
    if (total == 0 || fclosewav(channels, static_cast<int>(rate), out.c_str()) != 0) {
        fcloseall_dg();
        std::remove(out.c_str());
        return Fail(in + ": no samples to resample");
    }
    return Wrote(out);
}

// Prints the bandwidth of `in` found by the detector in 10 ms blocks. The rate and channel
// count are checked here: the detector treats others as fatal.
int Bandwidth(const std::string& in) {
    int channels = 0, rate = 0, bits = 0;
    if (freadwavhead(&channels, &rate, &bits, in.c_str()) < 0 || channels < 1 || channels > 2) {
        fclose_dg(in.c_str());
        return Fail(in + ": not a mono or stereo WAV file");
    }
    const bool listed = rate == 8000 || rate == 16000 || rate == 24000 || rate == 32000 ||
                        rate == 44100 || rate == 48000;
    if (!listed) {
        fclose_dg(in.c_str());
        return Fail(in + ": " + std::to_string(rate) +
                    " Hz; the detector takes 8000, 16000, 24000, 32000, 44100 or 48000 Hz");
    }
    zanfo_apm::FA* raw = nullptr;
    if (zanfo_apm::FA_create(&raw) != 0) {
        fclose_dg(in.c_str());
        return Fail("out of memory");
    }
    const zanfo_apm::FaPtr fa(raw);
    zanfo_apm::FA_init(fa.get(), channels, rate, 96, 5000, 30000, 1);
    const int block = rate / 100 * channels;
    std::vector<int16_t> samples(static_cast<size_t>(block));
    float cutoff = -1.0f;
    long blocks = 0;
    while (cutoff < 0.0f && freadwav_dg(samples.data(), 2, block, in.c_str()) == block) {
        cutoff = zanfo_apm::FA_proc(fa.get(), samples.data(), block);
        ++blocks;
    }
    fclose_dg(in.c_str());
    if (blocks == 0) return Fail(in + ": not even 10 ms of samples");
    std::printf("%.0f\n", static_cast<double>(cutoff));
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

    if (command == "resample") {
        if (argc < 5 || argc > 6) return Usage();
        const long rate = Positive(argv[4], 768000);
        const bool modeGiven = argc == 6;
        if (modeGiven && (std::strlen(argv[5]) != 1 || argv[5][0] < '0' || argv[5][0] > '5'))
            return Usage();
        const long mode = modeGiven ? argv[5][0] - '0' : 5;
        if (rate == 0) return Usage();
        const std::string problem = CheckWav(input, 0);
        if (!problem.empty()) return Fail(problem);
        if (std::string(argv[3]) == in) return Fail("the output would replace the input");
        return Resample(in, argv[3], rate, mode);
    }

    if (command == "bandwidth") {
        if (argc != 3) return Usage();
        const std::string problem = CheckWav(input, 0);
        if (!problem.empty()) return Fail(problem);
        return Bandwidth(in);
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
