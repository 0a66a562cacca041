// The conference's echo step over the default voice-processing table: a 44.1 kHz conference with
// a near and a far decoder port fed the double-talk echo scenario of tools/voice_scenarios.py
// (30 s, direct path at 40 ms), AudioConfSetAec on the pair with the far port silenced, and a
// mono encoder whose mix is the near port alone: ERLE over the seconds of far single talk from
// second 8 (tools/voice_metrics.py) is at least 15 dB.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/audio/AudioConference.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/tests/support/ConferenceHarness.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo::audio_conference_aec_slow_test {
namespace {

using audiotest::ConferenceHarness;
using audiotest::Feed;
using audiotest::Pcm;

bool ReadWav(const std::string& path, Pcm* samples, int* rate) {
    int channels = 0, bits = 0;
    const int bytes = zanfo_aem::freadwavhead(&channels, rate, &bits, path.c_str());
    bool ok = bytes >= 0 && channels == 1 && bits == 16;
    if (ok) {
        samples->assign(static_cast<size_t>(bytes / 2), 0);
        ok = zanfo_aem::freadwav_dg(samples->data(), 2, bytes / 2, path.c_str()) == bytes / 2;
    }
    zanfo_aem::fcloseall_dg();
    return ok;
}

TEST(AudioConferenceAecSlow, NearPortMixLosesTheEcho) {
    testkit::TempDir dir("zanfo_conference_aec");
    const testkit::CommandResult made = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython("numpy"), "tools/voice_scenarios.py") +
            " echo --seconds 30 --double-talk --rate 44100 " + testkit::ShellQuote(dir.path()),
        true);
    ASSERT_TRUE(made.ok()) << made.output;
    Pcm far, near;
    int rate = 0;
    ASSERT_TRUE(ReadWav(dir.File("far.wav"), &far, &rate));
    ASSERT_TRUE(ReadWav(dir.File("near.wav"), &near, &rate));
    ASSERT_EQ(rate, 44100);

    ConferenceHarness h;
    std::vector<Feed> feeds = {{h.AddDecoder(44100, 1), near, 44100, 1},
                               {h.AddDecoder(44100, 1), far, 44100, 1}};
    const uint32_t out = h.AddEncoder(44100, 1);
    ASSERT_EQ(AudioConfSetAec(h.conf(), feeds[0].port, feeds[1].port, 1), 0);
    h.Run(feeds, static_cast<int>(near.size() / 441));
    Pcm mix = h.Output(out);
    ASSERT_GE(mix.size(), near.size() - 441);
    mix.resize(near.size(), 0);
    const std::string outPath = dir.File("mix.wav");
    ASSERT_EQ(zanfo_aem::fwritewavpcm(mix.data(), static_cast<int>(mix.size()), outPath.c_str()),
              static_cast<int>(mix.size()));
    ASSERT_EQ(zanfo_aem::fclosewav(1, rate, outPath.c_str()), 0);
    zanfo_aem::fcloseall_dg();

    const testkit::CommandResult measured = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython(), "tools/voice_metrics.py") +
        " erle --mic " + testkit::ShellQuote(dir.File("near.wav")) + " --out " +
        testkit::ShellQuote(outPath) + " --far " + testkit::ShellQuote(dir.File("far.wav")) +
        " --voice " + testkit::ShellQuote(dir.File("voice.wav")) + " --from 8 --to 30 --lag 11");
    const size_t at = measured.output.find("mean_erle_db ");
    ASSERT_TRUE(measured.ok() && at != std::string::npos) << measured.output;
    const double erle = std::atof(measured.output.c_str() + at + 13);
    std::printf("conference at 44.1 kHz: near port mix ERLE %.2f dB\n", erle);
    EXPECT_GE(erle, 15.0);
}

}  // namespace
}  // namespace zerivo::nerbo::audio_conference_aec_slow_test
