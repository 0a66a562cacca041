// The audio process plugin over the landed audio pool with real files, in export style (the sink
// reports what it received as the reference time): single streams against ffmpeg's resampling,
// the mix of two streams against the sum of the single runs, the lead over the reference, and
// option lists applied in time (stream volume, fades, tempo).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/audio/tests/support/ProcessGraph.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using audiotest::kRate;
using audiotest::kSec;
using audiotest::Pcm;

class AudioProcessPipelineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*440*t):s=48000:d=3\" -c:a aac "
            "-b:a 192k " +
                dir_->File("a.mp4"),
            "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*660*t):s=22050:d=3\" -c:a pcm_s16le " +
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
    const Case cases[] = {{"A", A(), 2, 45.0}, {"B", B(), 1, 38.0}};
    std::vector<std::string> inputs;
    std::vector<audiotest::PcmOutput> outputs;
    for (const Case& c : cases) {
        outputs.push_back({inputs.size(), "aresample=44100", kRate, c.channels});
        inputs.push_back("-i " + testkit::ShellQuote(c.path));
    }
    const std::vector<Pcm> refs = audiotest::FfmpegPcms(inputs, outputs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        int64_t lead = 0;
        const Pcm got = Run({audiotest::PlainTrack(c.path, 1, 0, 3 * kSec)}, {}, &lead);
        const Pcm& ref = refs[i];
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
        // The stream plays whole, then 400 ms of silence keep the mix going until its port goes.
        EXPECT_GE(got.size(), size_t(2 * kRate * 34 / 10));
        EXPECT_LE(lead, 310000);
    }
}

// RMS level in dB (full scale 32768) of channel 0 of stereo PCM over [fromUs, toUs).
double LevelDb(const Pcm& stereo, int64_t fromUs, int64_t toUs) {
    const size_t a = static_cast<size_t>(fromUs * kRate / kSec);
    const size_t b = std::min(stereo.size() / 2, static_cast<size_t>(toUs * kRate / kSec));
    double sum = 0;
    for (size_t k = a; k < b; ++k) sum += double(stereo[2 * k]) * stereo[2 * k];
    return 10.0 *
           std::log10(std::max(sum / std::max<size_t>(b - a, 1), 1e-3) / (32768.0 * 32768.0));
}

// Two streams mix to the sample-wise sum of their single runs.
TEST_F(AudioProcessPipelineTest, MixIsTheSumOfSingleRuns) {
    const Pcm a = Run({audiotest::PlainTrack(A(), 1, 0, 3 * kSec)});
    const Pcm b = Run({audiotest::PlainTrack(B(), 2, 0, 3 * kSec)});
    const Pcm ab = Run(
        {audiotest::PlainTrack(A(), 1, 0, 3 * kSec), audiotest::PlainTrack(B(), 2, 0, 3 * kSec)});
    ASSERT_GE(ab.size(), size_t(2 * kRate * 3));
    ASSERT_GE(a.size(), size_t(2 * kRate * 3));
    ASSERT_GE(b.size(), size_t(2 * kRate * 3));
    int worst = 0;
    for (size_t k = 0; k < size_t(2 * kRate * 3); ++k)
        worst = std::max(worst, std::abs(int(ab[k]) - (int(a[k]) + int(b[k]))));
    EXPECT_LE(worst, 1);
}

// A track made of two stretches of one file (440 Hz from 0 s, then 660 Hz from 2 s; the 1000 Hz
// between them must not play). The first part ends with its last decoded frame, as answers of
// one frame each would end it, and the second follows whole: no audio from past a part's end
// beyond that frame's overhang, even though the pool answers with several frames at once.
TEST_F(AudioProcessPipelineTest, PartsOfOneFileFollowWithoutTheStretchBetween) {
    const std::string c = dir_->File("c.wav");
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i \"aevalsrc='0.4*sin(2*PI*(440*lt(t,1)+1000*gte(t,1)*lt(t,2)+660*gte(t,2))*t)'"
        ":c=stereo:s=44100:d=3\" -c:a pcm_s16le " +
        c));
    FileStreamTrack track;
    track.Setup(c, 1, 0, 2 * kSec, 0, 3 * kSec, 0);
    track.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, 0, kSec, 0, kSec);
    track.mTimeEffectList.emplace_back(1, TimeEffect::kTypePlain, kSec, 2 * kSec, 2 * kSec,
                                       3 * kSec);
    const Pcm got = audiotest::Channel(Run({track}), 2, 0);
    const std::vector<Pcm> parts = audiotest::FfmpegPcms(
        {"-i " + testkit::ShellQuote(c)}, {{0, "atrim=0:1", kRate, 2}, {0, "atrim=2:3", kRate, 2}});
    Pcm ref = audiotest::Channel(parts[0], 2, 0);
    const Pcm second = audiotest::Channel(parts[1], 2, 0);
    ASSERT_EQ(ref.size(), size_t(kRate));
    ref.insert(ref.end(), second.begin(), second.end());
    ASSERT_GE(got.size(), size_t(2 * kRate));
    constexpr int kFrame = 1024;  // samples per decoded frame of the file
    double shift[2] = {0, 0};
    for (int piece = 0; piece < 2; ++piece) {
        SCOPED_TRACE(piece);
        const size_t from = kRate * (10 * piece + 1) / 10;
        const size_t to = kRate * (10 * piece + 9) / 10;
        shift[piece] = audiotest::FindShift(got, ref, from, to, 3 * kFrame);
        EXPECT_GE(audiotest::SnrDb(got, ref, shift[piece], from, to), 45.0);
    }
    // The second part comes later than the first by the first part's last-frame overhang only.
    EXPECT_LE(shift[0] - shift[1], double(kFrame));
    EXPECT_GE(shift[0] - shift[1], 0.0);
}

// Frames the conference cannot take as they are (5.1 channels, a rate outside its twelve) are
// converted on arrival and match ffmpeg's own downmix and resampling.
TEST_F(AudioProcessPipelineTest, UnusualFilesAreConvertedOnArrival) {
    const std::string six = dir_->File("six.mp4");
    const std::string odd = dir_->File("odd.wav");
    ASSERT_TRUE(testkit::FfmpegAll({
        "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)|0.3*sin(2*PI*330*t)|"
        "0.05*sin(2*PI*100*t)|0.2*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):s=48000:d=3:"
        "channel_layout=5.1\" -c:a aac -b:a 384k " +
            six,
        "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*700*t):s=37800:d=3\" "
        "-c:a pcm_s16le " +
            odd,
    }));
    const std::string paths[] = {six, odd};
    const std::vector<Pcm> refs =
        audiotest::FfmpegPcms({"-i " + testkit::ShellQuote(six), "-i " + testkit::ShellQuote(odd)},
                              {{0, "", kRate, 2}, {1, "", kRate, 2}});
    for (size_t i = 0; i < std::size(paths); ++i) {
        const std::string& path = paths[i];
        SCOPED_TRACE(path);
        const Pcm got = Run({audiotest::PlainTrack(path, 1, 0, 3 * kSec)});
        const Pcm& ref = refs[i];
        ASSERT_GE(got.size(), size_t(2 * kRate * 3));
        for (int ch = 0; ch < 2; ++ch) {
            const Pcm g = audiotest::Channel(got, 2, ch);
            const Pcm r = audiotest::Channel(ref, 2, ch);
            const size_t from = kRate / 10;
            const size_t to = kRate * 29 / 10;
            const double shift = audiotest::FindShift(g, r, from, to, 200);
            const double snr = audiotest::SnrDb(g, r, shift, from, to);
            std::printf("ch%d lag %.2f samples, snr %.1f dB\n", ch, -shift, snr);
            EXPECT_GE(snr, 50.0);
        }
    }
}

// A stream volume of index 3 between 1 and 2 s lowers B by 14.06 dB there and returns to unity
// after; fades follow ffmpeg's curves; tempo 2 plays B in half the time.
TEST_F(AudioProcessPipelineTest, OptionsActInTime) {
    const Pcm plain = Run({audiotest::PlainTrack(B(), 2, 0, 3 * kSec)});
    AudioProcessOption vol;
    vol.mId = 2;
    vol.mType = SET_AUDIO_STREAM_VOL;
    vol.mStartTime = 1 * kSec;
    vol.mEndTime = 2 * kSec;
    vol.mParam = 3;
    const Pcm quiet = Run({audiotest::PlainTrack(B(), 2, 0, 3 * kSec)}, {vol});
    const double drop = LevelDb(quiet, 1050000, 2000000) - LevelDb(plain, 1050000, 2000000);
    std::printf("volume drop %.2f dB\n", drop);
    EXPECT_NEAR(drop, -14.06, 0.2);
    EXPECT_NEAR(LevelDb(quiet, 2100000, 2900000), LevelDb(plain, 2100000, 2900000), 0.1);
    EXPECT_NEAR(LevelDb(quiet, 100000, 950000), LevelDb(plain, 100000, 950000), 0.1);

    AudioProcessOption tempo;
    tempo.mId = 2;
    tempo.mType = SET_AUDIO_TEMPO;
    tempo.mStartTime = 0;
    tempo.mEndTime = -1;
    tempo.mParam = 2.0f;
    const Pcm fast = Run({audiotest::PlainTrack(B(), 2, 0, 3 * kSec)}, {tempo});
    int64_t lastLoud = 0;
    for (int64_t t = 0; t + 10000 <= int64_t(fast.size() / 2) * kSec / kRate; t += 10000) {
        if (LevelDb(fast, t, t + 10000) > -30) lastLoud = t + 10000;
    }
    std::printf("tempo 2: sound until %lld us\n", static_cast<long long>(lastLoud));
    EXPECT_NEAR(double(lastLoud), 1.5 * kSec, 0.1 * kSec);
}

TEST_F(AudioProcessPipelineTest, FadesFollowFfmpegCurves) {
    struct Case {
        uint32_t type;
        uint32_t shape;
        std::string afade;
    };
    const Case cases[] = {
        {SET_AUDIO_FADE_IN, 0, "afade=t=in:st=0.5:d=1:curve=tri"},
        {SET_AUDIO_FADE_IN, 2, "afade=t=in:st=0.5:d=1:curve=qsin"},
        {SET_AUDIO_FADE_OUT, 1, "afade=t=out:st=0.5:d=1:curve=tri"},
        {SET_AUDIO_FADE_OUT, 3, "afade=t=out:st=0.5:d=1:curve=qsin"},
    };
    std::vector<audiotest::PcmOutput> outputs;
    for (const Case& c : cases) outputs.push_back({0, c.afade + ",aresample=44100", kRate, 2});
    const std::vector<Pcm> refs =
        audiotest::FfmpegPcms({"-i " + testkit::ShellQuote(B())}, outputs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.afade);
        AudioProcessOption fade;
        fade.mId = 2;
        fade.mType = c.type;
        fade.mStartTime = 500000;
        fade.mEndTime = -1;
        fade.mParam = 1;
        auto record = std::make_shared<AudioProcessOptionRecord>();
        record->durationMs = 1000;
        record->streamId = 2;
        record->shape = c.shape;
        fade.record = record;
        const Pcm got = Run({audiotest::PlainTrack(B(), 2, 0, 3 * kSec)}, {fade});
        const Pcm& ref = refs[i];
        int checked = 0;
        for (int64_t t = 300000; t < 2800000; t += 50000) {
            const double r = LevelDb(ref, t, t + 50000) + 3.0103;  // ffmpeg's mono to stereo
            if (r < -40) continue;
            ++checked;
            EXPECT_NEAR(LevelDb(got, t, t + 50000), r, 0.5) << "at " << t;
        }
        EXPECT_GT(checked, 20);
    }
}

}  // namespace
}  // namespace zerivo::nerbo
