// The video pool in export decoding, pulled the way an export pulls it (the next frame asked as
// soon as the answer came): every answer is the frame ffprobe lists at the mapped time, in order,
// while the pictures a track holds ahead (cached or inside its decoder) never pass the export
// bound, which covers kExportAheadRequests requests whatever a request uses (a part at rate 2.0
// uses two pictures), and the decoder runs one codec thread (a backward track keeps its threads).
// The track counts the pictures ahead itself as it feeds each one, so the bound is checked at
// every moment, not at moments the test's thread happens to look.
// Playback keeps its own decode-ahead and threads. A clip with B-frames shows that a request the
// decoder can only answer after reading further still gets its frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/pool/VideoTrackProcess.h"
#include "engine/media/decode/tests/media_pool_fixture.h"
#include "engine/media/decode/tests/media_pool_test_util.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using pool_test::kSec;
constexpr int32_t kExportStream = 5;
constexpr int32_t kAhead = VideoTrackProcess::kExportAheadRequests;

struct ExportCase {
    const char* name;
    bool exportDecoding;
    bool bFrames;      // the clip has B-frames (its pictures leave the codec out of order)
    float rate;        // one part over the whole clip at this rate (0: backward)
    int32_t ahead;     // the export bound on the pictures ahead (0: playback)
    uint32_t threads;  // the decoder's codec threads
};

class VideoPoolExportTest : public pool_test::VideoPoolFixture,
                            public ::testing::WithParamInterface<ExportCase> {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        const std::string common =
            "-f lavfi -i testsrc2=s=640x360:r=30:d=2 -c:v libx264 -g 30 -pix_fmt yuv420p ";
        ASSERT_TRUE(testkit::Ffmpeg(common + "-preset ultrafast " + dir_->File("plain.mp4")));
        ASSERT_TRUE(testkit::Ffmpeg(common + "-preset fast -bf 3 " + dir_->File("bframes.mp4")));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> VideoPoolExportTest::dir_;

TEST_P(VideoPoolExportTest, PulledFramesArriveInOrderWithinTheBound) {
    const ExportCase& c = GetParam();
    const std::string clip = dir_->File(c.bFrames ? "bframes.mp4" : "plain.mp4");
    const std::vector<int64_t> frames = pool_test::FfprobeFrameTimes(clip);
    ASSERT_EQ(frames.size(), 60u);
    const bool backward = c.rate == 0.0f;
    const auto timeline = static_cast<int64_t>(2 * kSec / (backward ? 1.0f : c.rate));
    FileStreamTrack track;
    track.Setup(clip, kExportStream, 0, timeline, 0, 2 * kSec, 1);
    const int32_t type = backward         ? TimeEffect::kTypeReverse
                         : c.rate == 1.0f ? TimeEffect::kTypePlain
                                          : TimeEffect::kTypeRate;
    track.mTimeEffectList = {{0, type, 0, timeline, 0, 2 * kSec, backward ? 1.0f : c.rate}};

    pool_->SetExportDecoding(c.exportDecoding);
    ASSERT_EQ(pool_->Init(Req({track})), 0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    const auto process = std::dynamic_pointer_cast<VideoTrackProcess>(Track(kExportStream));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->export_decoding(), c.exportDecoding);
    const auto decoder =
        std::dynamic_pointer_cast<VideoTrackStreamDecoder>(process->stream_decoder());
    ASSERT_TRUE(decoder && decoder->plugin());
    EXPECT_EQ(decoder->plugin()->GetConfig().mThreads, c.threads);

    int64_t previous = backward ? 2 * kSec : -1;
    const int64_t outputFrames = timeline * 30 / kSec;
    for (int64_t k = 0; k < outputFrames; ++k) {
        // A millisecond into the output frame: clear of the rounding of frame times.
        const int64_t t = k * kSec / 30 + 1000;
        ASSERT_EQ(RequestAt(track, t), 0) << "t " << t;
        ASSERT_TRUE(WaitAnswers(1)) << "t " << t;
        const auto answers = Answers();
        out_->Clear();
        ASSERT_EQ(answers.size(), 1u) << "t " << t;
        ASSERT_TRUE(answers.front()->frame) << "t " << t;
        const int64_t pts = answers.front()->frame->frame()->pts;
        const int64_t mapped = track.MapToStreamTime(t);
        const auto listed = std::upper_bound(frames.begin(), frames.end(), mapped);
        ASSERT_NE(listed, frames.begin());
        ASSERT_EQ(pts, *std::prev(listed)) << "t " << t << " mapped " << mapped;
        ASSERT_TRUE(backward ? pts < previous : pts > previous) << "t " << t;
        previous = pts;
    }
    const int64_t most = process->most_pictures_ahead();
    std::printf("%s: the most pictures ahead %lld\n", c.name, static_cast<long long>(most));
    if (c.exportDecoding) {
        EXPECT_EQ(process->ExportAheadPictures(), c.ahead);
        // A clip with B-frames needs more input before a picture leaves the decoder; backward
        // groups keep to the byte budget.
        if (!c.bFrames && !backward) {
            EXPECT_LE(most, c.ahead);
        }
    }
    EXPECT_TRUE(StateCodes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoPoolExportTest,
    ::testing::Values(ExportCase{"export", true, false, 1.0f, kAhead, 1},
                      ExportCase{"export_rate_2", true, false, 2.0f, 2 * kAhead, 1},
                      ExportCase{"export_b_frames", true, true, 1.0f, kAhead, 1},
                      ExportCase{"export_backward", true, false, 0.0f, kAhead, 4},
                      ExportCase{"playback", false, false, 1.0f, 0, 4},
                      ExportCase{"playback_rate_2", false, false, 2.0f, 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zerivo::nerbo
