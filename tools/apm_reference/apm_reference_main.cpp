// zanfo_apm_reference: the reference processing runs (ReferenceRuns.h) on 16-bit mono WAV files,
// for comparing the voice-processing stages with the published libraries on the same scenario.
//
//   zanfo_apm_reference aec [--delay-agnostic] [--no-extended-filter] FAR NEAR OUT [DELAY_MS]
//   zanfo_apm_reference speex FAR NEAR OUT [DELAY_MS]
//   zanfo_apm_reference agc [--fixed] IN OUT [TARGET_DBFS [COMPRESSION_GAIN_DB]]
//   zanfo_apm_reference ns IN OUT [LEVEL]
//   zanfo_apm_reference vad IN [LIKELIHOOD]
//
// vad prints the library's voice decisions, one per 20 ms, as "decisions " and a string of 0 and
// 1, and writes no file.
//
// Prints "key value" lines about the run on stdout (samples, rate, the library's metrics). Exit
// status 0 on success; 1 when an input is refused or processing fails (a message on stderr and no
// output file); 2 for a usage error.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/apm_reference/MonoWav.h"
#include "tools/apm_reference/ReferenceRuns.h"

namespace zanfo_apm_reference {
namespace apm_reference_main_detail {

constexpr const char* kUsage =
    "usage: zanfo_apm_reference aec [--delay-agnostic] [--no-extended-filter] FAR NEAR OUT "
    "[DELAY_MS]\n"
    "       zanfo_apm_reference speex FAR NEAR OUT [DELAY_MS]\n"
    "       zanfo_apm_reference agc [--fixed] IN OUT [TARGET_DBFS [COMPRESSION_GAIN_DB]]\n"
    "       zanfo_apm_reference ns IN OUT [LEVEL]\n"
    "       zanfo_apm_reference vad IN [LIKELIHOOD]\n";

int Usage(const std::string& why) {
    std::fprintf(stderr, "zanfo_apm_reference: %s\n%s", why.c_str(), kUsage);
    return 2;
}

bool ParseInt(const std::string& text, int* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
    *value = int(parsed);
    return true;
}

// Reads every input, runs `run`, writes OUT; the exit status.
template <typename Run>
int Process(const std::vector<std::string>& inputs, const std::string& out_path, Run run) {
    std::vector<MonoWav> wavs(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (const std::string error = ReadMonoWav(inputs[i], &wavs[i]); !error.empty()) {
            std::fprintf(stderr, "zanfo_apm_reference: %s\n", error.c_str());
            return 1;
        }
    }
    RunResult result = run(wavs);
    if (result.error.empty()) result.error = WriteMonoWav(out_path, result.out);
    if (!result.error.empty()) {
        std::fprintf(stderr, "zanfo_apm_reference: %s\n", result.error.c_str());
        return 1;
    }
    std::printf("samples %zu\nrate %d\n", result.out.samples.size(), result.out.rate);
    for (const std::string& note : result.notes) std::printf("%s\n", note.c_str());
    return 0;
}

// The voice decisions of IN on stdout; the exit status.
int Vad(const std::string& in_path, const std::vector<int>& numbers) {
    MonoWav in;
    VadSettings settings;
    if (!numbers.empty()) settings.likelihood = numbers[0];
    std::string error = ReadMonoWav(in_path, &in);
    RunResult result;
    if (error.empty()) {
        result = RunVad(in, settings);
        error = result.error;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "zanfo_apm_reference: %s\n", error.c_str());
        return 1;
    }
    std::printf("samples %zu\nrate %d\n", in.samples.size(), in.rate);
    for (const std::string& note : result.notes) std::printf("%s\n", note.c_str());
    std::string line = "decisions ";
    for (uint8_t d : result.decisions) line += d ? '1' : '0';
    std::printf("%s\n", line.c_str());
    return 0;
}

int Main(std::vector<std::string> args) {
    if (args.empty()) return Usage("no mode");
    const std::string mode = args.front();
    args.erase(args.begin());
    AecSettings aec;
    AgcSettings agc;
    std::vector<std::string> positional;
    for (const std::string& arg : args) {
        if (mode == "aec" && arg == "--delay-agnostic") {
            aec.delay_agnostic = true;
        } else if (mode == "aec" && arg == "--no-extended-filter") {
            aec.extended_filter = false;
        } else if (mode == "agc" && arg == "--fixed") {
            agc.fixed_digital = true;
        } else if (arg.size() > 1 && arg[0] == '-' && (arg[1] < '0' || arg[1] > '9')) {
            return Usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    // The numbers after the files.
    const size_t files = (mode == "aec" || mode == "speex") ? 3 : mode == "vad" ? 1 : 2;
    const size_t most_numbers = mode == "agc" ? 2 : 1;
    if (mode != "aec" && mode != "speex" && mode != "agc" && mode != "ns" && mode != "vad")
        return Usage("unknown mode " + mode);
    if (positional.size() < files || positional.size() > files + most_numbers)
        return Usage("wrong argument count");
    std::vector<int> numbers;
    for (size_t i = files; i < positional.size(); ++i) {
        int value = 0;
        if (!ParseInt(positional[i], &value)) return Usage("not a whole number: " + positional[i]);
        numbers.push_back(value);
    }
    const std::string& out = positional[files - 1];
    if (mode == "aec" || mode == "speex") {
        const int delay_ms = numbers.empty() ? 0 : numbers[0];
        aec.delay_ms = delay_ms;
        return Process({positional[0], positional[1]}, out, [&](const std::vector<MonoWav>& w) {
            return mode == "aec" ? RunAec(w[0], w[1], aec) : RunSpeex(w[0], w[1], delay_ms);
        });
    }
    if (mode == "agc") {
        if (numbers.size() > 0) agc.target_level_dbfs = numbers[0];
        if (numbers.size() > 1) agc.compression_gain_db = numbers[1];
        return Process({positional[0]}, out,
                       [&](const std::vector<MonoWav>& w) { return RunAgc(w[0], agc); });
    }
    if (mode == "vad") return Vad(positional[0], numbers);
    NsSettings ns;
    if (!numbers.empty()) ns.level = numbers[0];
    return Process({positional[0]}, out,
                   [&](const std::vector<MonoWav>& w) { return RunNs(w[0], ns); });
}

}  // namespace apm_reference_main_detail
}  // namespace zanfo_apm_reference

int main(int argc, char** argv) {
    return zanfo_apm_reference::apm_reference_main_detail::Main(
        std::vector<std::string>(argv + 1, argv + argc));
}
