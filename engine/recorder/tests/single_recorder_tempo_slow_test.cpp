// Recording at a tempo without music: a camera (30 fps) and a microphone (a 440 Hz tone whose
// level swells and fades twice a second) fed in stepped time to SingleRecorderService. 4 s of
// capture at tempo 2.0 make a 2 s part, at 0.5 an 8 s part. The part's frame times are ffmpeg's
// setpts=PTS/tempo of the camera stamps (within 1 ms; sped up, the part keeps 30 fps and leaves
// every other frame out), and its sound is ffmpeg's atempo=tempo of the PCM pushed: once the two
// are aligned (the tempo algorithms' latencies differ, by under 100 ms), RMS per 100 ms within
// 0.5 dB and the same spectral peak (one bin of a 4096-point spectrum).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/tests/support/music_signals.h"
#include "engine/recorder/tests/support/single_recorder_rig.h"
#include "testing/TestKit.h"

namespace single_recorder_tempo_slow_test {

using namespace zerivo::nerbo;
using single_recorder_rig::ServiceRig;

constexpr int64_t kFrameUs = 33333;
constexpr int64_t kBlockUs = 10000;
constexpr int32_t kBlockSamples = 441;

// The microphone: a 440 Hz tone under a 0.5 Hz swell.
int16_t Tone(int64_t sample) {
    const double t = double(sample) / 44100.0;
    const double level = 0.6 + 0.35 * std::sin(2 * M_PI * 0.5 * t);
    return static_cast<int16_t>(16000.0 * level * std::sin(2 * M_PI * 440.0 * t));
}

// Stepped capture into a rig's service: frames every 33.3 ms and 10 ms PCM blocks, on one time
// line that starts at the rig's clock. Keeps what it pushed.
class Capture {
  public:
    explicit Capture(ServiceRig& rig) : rig_(rig), now_(rig.now()), nextFrame_(now_) {}

    void Feed(int64_t us, bool keep) {
        const int64_t end = now_ + us;
        while (now_ < end) {
            zerivo::nerbo::RecorderAudioFrameReq req;
            req.data.reset(static_cast<uint8_t*>(std::calloc(kBlockSamples, 2)));
            auto* samples = reinterpret_cast<int16_t*>(req.data.get());
            for (int32_t i = 0; i < kBlockSamples; ++i) {
                samples[i] = Tone(samplesOut_ + i);
                if (keep) pcm_.push_back(samples[i]);
            }
            req.size = kBlockSamples * 2;
            req.sampleCount = kBlockSamples;
            req.pts = now_;
            EXPECT_EQ(rig_.service().AddAudioFrame(req), 0);
            samplesOut_ += kBlockSamples;
            now_ += kBlockUs;
            while (nextFrame_ < now_) {
                EXPECT_EQ(rig_.PushFrame(nextFrame_), 0);
                if (keep) stamps_.push_back(nextFrame_);
                nextFrame_ += kFrameUs;
                rig_.service().FlushMedia();
            }
        }
    }
    const std::vector<int16_t>& pcm() const { return pcm_; }
    const std::vector<int64_t>& stamps() const { return stamps_; }

  private:
    ServiceRig& rig_;
    int64_t now_;
    int64_t nextFrame_;
    int64_t samplesOut_ = 0;
    std::vector<int16_t> pcm_;
    std::vector<int64_t> stamps_;
};

// The video packets' presentation times (s), in order.
std::vector<double> VideoTimes(const std::string& path) {
    const auto run = testkit::RunCommand(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
        testkit::ShellQuote(path));
    std::vector<double> out;
    size_t at = 0;
    while (at < run.output.size()) {
        const size_t nl = run.output.find('\n', at);
        const std::string line = run.output.substr(at, nl == std::string::npos ? nl : nl - at);
        if (!line.empty()) out.push_back(std::atof(line.c_str()));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SingleRecorderTempoSlowTest, TempoScalesFrameTimesAndSoundLikeSetptsAndAtempo) {
    for (const float tempo : {2.0f, 0.5f}) {
        SCOPED_TRACE(testing::Message() << "tempo " << tempo);
        testkit::TempDir dir;
        ServiceRig rig;
        rig.Preview();
        ASSERT_EQ(rig.service().SetVideoTempo(RecorderTempoReq(tempo)), 0);
        const std::string part = dir.File("part.mp4");
        Capture capture(rig);
        capture.Feed(200'000, false);  // preview
        ASSERT_EQ(rig.service().Start({part, -1}), 0);
        capture.Feed(4'000'000, true);
        ASSERT_EQ(rig.service().Stop(), 0);
        for (int i = 0; i < 300 && rig.callbacks().Exits().empty(); ++i)
            capture.Feed(100'000, false);
        ASSERT_EQ(rig.callbacks().Exits().size(), 1u);

        // Frame times: the camera stamps from the part's first frame, divided by the tempo. Sped
        // up, the part keeps its frame rate (30 fps): every other camera frame is left out.
        const auto times = VideoTimes(part);
        const auto& stamps = capture.stamps();
        std::vector<double> scaled;
        for (const int64_t stamp : stamps)
            scaled.push_back(double(stamp - stamps[0]) / 1e6 / tempo);
        const size_t expected = tempo > 1.0f ? (stamps.size() + 1) / 2 : stamps.size();
        EXPECT_NEAR(double(times.size()), double(expected), 1.0);
        for (size_t k = 0; k < times.size(); ++k) {
            const double t = times[k] - times[0];
            const auto near = std::lower_bound(scaled.begin(), scaled.end(), t - 0.001);
            ASSERT_TRUE(near != scaled.end() && std::fabs(*near - t) <= 0.001)
                << "frame " << k << " at " << t << " s is no camera stamp / tempo";
        }
        const double seconds = 4.0 / tempo;
        const auto facts = testkit::FfprobeJson("-show_entries format=duration", part);
        ASSERT_TRUE(facts.IsObject() && facts.HasMember("format"));
        EXPECT_NEAR(std::atof(facts["format"]["duration"].GetString()), seconds, 0.05);

        // Sound: ffmpeg's atempo of the PCM pushed during the part.
        const std::string pushed = dir.File("pushed.raw");
        ASSERT_TRUE(
            testkit::WriteFileBytes(pushed, capture.pcm().data(), capture.pcm().size() * 2));
        const std::string want = dir.File("want.raw");
        ASSERT_TRUE(testkit::Ffmpeg("-f s16le -ar 44100 -ac 1 -i " + testkit::ShellQuote(pushed) +
                                    " -af atempo=" + std::to_string(tempo) + " -f s16le " +
                                    testkit::ShellQuote(want)));
        const std::string got = dir.File("got.raw");
        ASSERT_TRUE(music_signals::DecodeRaw(part, 0, seconds - 0.1, got));
        // The part's last 0.3 s are left out: the frame cache pads the part to its end with
        // silence at Stop, while the slowed sound of its last moments is still in the tempo
        // filter.
        const auto c = music_signals::CompareLevelAndPitch(got, want, seconds - 0.3);
        ASSERT_TRUE(c.ok);
        std::printf(
            "tempo %.1f: %lld windows, worst RMS difference %.2f dB, peak bins %lld / %lld, "
            "aligned by %lld ms\n",
            double(tempo), static_cast<long long>(c.windows), c.worstRmsDiffDb,
            static_cast<long long>(c.gotPeakBin), static_cast<long long>(c.wantPeakBin),
            static_cast<long long>(c.shiftMs));
        EXPECT_LE(std::llabs(c.shiftMs), 100);
        EXPECT_LE(c.worstRmsDiffDb, 0.5);
        EXPECT_LE(std::llabs(c.gotPeakBin - c.wantPeakBin), 1);
    }
}

}  // namespace single_recorder_tempo_slow_test
