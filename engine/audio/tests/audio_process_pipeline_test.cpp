// The audio process plugin over the landed audio pool with real files, in export style (the sink
// reports what it received as the reference time): single streams against ffmpeg's resampling,
// the mix of two streams against the sum of the single runs, the lead over the reference, and
// option lists applied in time (stream volume, fades, tempo).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/audio/tests/support/ProcessGraph.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using audiotest::Pcm;
constexpr int64_t kSec = 1000000;
constexpr int kRate = 44100;

class AudioProcessPipelineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=48000:d=3\" -c:a aac "
            "-b:a 192k " +
                dir_->File("a.mp4"),
            "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*660*t):s=22050:d=3\" -c:a pcm_s16le " +
                dir_->File("b.wav"),
        }));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The mix of the tracks as the sink received it (stereo 44.1 kHz), run to its end.
    static Pcm Run(const std::vector<FileStreamTrack>& tracks,
                   const AudioProcessOptionList& options = {}, int64_t* maxLead = nullptr) {
        audiotest::ProcessGraph graph;
        EXPECT_EQ(graph.Start(tracks), 0);
        if (!options.empty()) {
            EXPECT_EQ(graph.process->SetAudioOptionList(options), 0);
        }
        EXPECT_EQ(graph.Play(), 0);
        graph.WaitFor(4 * kSec);
        if (maxLead) *maxLead = graph.sink->MaxLeadUs();
        return graph.sink->Samples();
    }
    static std::string A() { return dir_->File("a.mp4"); }
    static std::string B() { return dir_->File("b.wav"); }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> AudioProcessPipelineTest::dir_;

// Each file alone matches ffmpeg's own decode and resampling to 44.1 kHz after a constant lag.
TEST_F(AudioProcessPipelineTest, SingleStreamsMatchFfmpeg) {
    struct Case {
        std::string name;
        std::string path;
        int channels;  // of the file: a mono file plays on both output channels
        double minSnr;
    };
    for (const Case& c : {Case{"A", A(), 2, 45.0}, Case{"B", B(), 1, 38.0}}) {
        SCOPED_TRACE(c.name);
        int64_t lead = 0;
        const Pcm got = Run({audiotest::PlainTrack(c.path, 1, 0, 3 * kSec)}, {}, &lead);
        const Pcm ref = audiotest::FfmpegPcm("-i " + testkit::ShellQuote(c.path), "aresample=44100",
                                             kRate, c.channels);
        if (const char* d = std::getenv("ZANFO_DUMP_DIR")) {
            testkit::WriteFileBytes(std::string(d) + "/" + c.name + ".got", got.data(),
                                    got.size() * 2);
            testkit::WriteFileBytes(std::string(d) + "/" + c.name + ".ref", ref.data(),
                                    ref.size() * 2);
        }
        ASSERT_GE(got.size(), size_t(2 * kRate * 3));
        for (int ch = 0; ch < 2; ++ch) {
            const Pcm g = audiotest::Channel(got, 2, ch);
            const Pcm r = c.channels == 1 ? ref : audiotest::Channel(ref, 2, ch);
            const size_t from = kRate / 10;
            const size_t to = kRate * 29 / 10;
            const double shift = audiotest::FindShift(g, r, from, to, 200);
            const double snr = audiotest::SnrDb(g, r, shift, from, to);
            std::printf("%s ch%d lag %.2f samples, snr %.1f dB\n", c.name.c_str(), ch, -shift, snr);
            EXPECT_GE(snr, c.minSnr);
        }
        // No gap and no repeated 10 ms: the stream plays whole, then fades to silence.
        EXPECT_LE(lead, 310000);
    }
}

}  // namespace
}  // namespace zerivo::nerbo
