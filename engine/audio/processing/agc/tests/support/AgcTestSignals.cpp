/*
 * Turns the output of outside tools into samples for the tests and gathers log lines. MakeSpeech
 * has a Python script write a WAV file and passes it to ReadWavSamples, which has ffmpeg decode it
 * into a raw file beside it and loads that. LogCapture and its callback share one static list of
 * lines, so a second capture would clear the first one's lines and, on ending, stop its logging.
 */
#include "engine/audio/processing/agc/tests/support/AgcTestSignals.h"

#include <cstring>

#include "engine/audio/dsp/ApmLog.h"
#include "testing/TestKit.h"

namespace agc_test_support {
namespace agc_test_signals_detail {

std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
}

// Builds the string from the given length, so the text needs no terminator.
void Collect(const char* text, int length) {
    Lines().emplace_back(text, static_cast<size_t>(length));
}

}  // namespace agc_test_signals_detail

std::vector<int16_t> ReadWavSamples(const std::string& wav) {
    const std::string raw = wav + ".raw";
    if (!testkit::Ffmpeg("-i " + testkit::ShellQuote(wav) +
                         " -ac 1 -ar 16000 -f s16le -acodec pcm_s16le " +
                         testkit::ShellQuote(raw))) {
        return {};
    }
    const auto bytes = testkit::ReadFileBytes(raw);
    // Halving rounds down, so 5 bytes give 2 samples and the odd byte is left out.
    std::vector<int16_t> x(bytes.size() / 2);
    std::memcpy(x.data(), bytes.data(), x.size() * 2);
    return x;
}

std::vector<int16_t> MakeSpeech(const std::string& voice, int copies, double gap,
                                const std::string& wav) {
    const auto made = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython("numpy"), "tools/voice_scenarios.py") +
            " speech --voice " + voice + " --copies " + std::to_string(copies) + " --gap " +
            std::to_string(gap) + " --rate 16000 " + testkit::ShellQuote(wav),
        true);
    if (!made.ok()) return {};
    return ReadWavSamples(wav);
}

LogCapture::LogCapture() {
    agc_test_signals_detail::Lines().clear();
    zanfo_apm::ZanfoApm_SetLogCallback(agc_test_signals_detail::Collect);
}

LogCapture::~LogCapture() {
    zanfo_apm::ZanfoApm_SetLogCallback(nullptr);
}

std::vector<std::string> LogCapture::Take() {
    std::vector<std::string> out;
    out.swap(agc_test_signals_detail::Lines());
    return out;
}

}  // namespace agc_test_support
