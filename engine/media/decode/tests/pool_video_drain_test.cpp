// The end of a video track's decode: the decoder drains once the track's last packet is in, and
// only the answer to that drain finishes the caches. An answer that belongs to no running drain
// (one of a decoder since released, arriving after the track was built again) must not finish
// them, or a waiting request would be answered without its frame (and the render plugin would
// show the previous picture again).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/pool/VideoTrackProcess.h"
#include "engine/media/decode/tests/media_pool_fixture.h"
#include "engine/media/decode/tests/media_pool_test_util.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using pool_test::kSec;
constexpr int64_t kFrameUs = 40000;
constexpr int32_t kDrainStream = 5;

class VideoPoolDrainTest : public pool_test::VideoPoolFixture {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i testsrc2=s=640x360:r=25:d=3 -c:v libx264 -preset "
                            "ultrafast -g 25 -pix_fmt yuv420p " +
                            dir_->File("clip.mp4")));
        frames_ = pool_test::FfprobeFrameTimes(dir_->File("clip.mp4"));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The clip's first `span` on the timeline from `start`.
    static FileStreamTrack Placed(int64_t start, int64_t span) {
        FileStreamTrack track;
        track.Setup(dir_->File("clip.mp4"), kDrainStream, start, start + span, 0, span, 1);
        track.mTimeEffectList = {{0, TimeEffect::kTypePlain, start, start + span, 0, span}};
        return track;
    }
    // The frame ffprobe lists at stream time t.
    static int64_t FrameAt(int64_t t) {
        auto it = std::upper_bound(frames_.begin(), frames_.end(), t);
        return it == frames_.begin() ? -1 : *std::prev(it);
    }
    // The pts of the one answer to the request just sent (dropped once read); -1 without a frame.
    int64_t TakeAnswer() {
        if (!WaitAnswers(1)) return -1;
        const auto answers = Answers();
        out_->Clear();
        EXPECT_EQ(answers.size(), 1u);
        return answers.front()->frame ? answers.front()->frame->frame()->pts : -1;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    static std::vector<int64_t> frames_;
};
std::unique_ptr<testkit::TempDir> VideoPoolDrainTest::dir_;
std::vector<int64_t> VideoPoolDrainTest::frames_;

// A drain answer comes in, on the pool's queue, right behind a request that has to wait for its
// frame (in the next group: the track seeks and decodes from the group's key frame).
TEST_F(VideoPoolDrainTest, AnswerOfNoRunningDrainLeavesAWaitingRequestWaiting) {
    const FileStreamTrack track = Placed(0, 3 * kSec);
    ASSERT_EQ(pool_->Init(Req({track})), 0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    ASSERT_EQ(RequestAt(track, 0), 0);
    ASSERT_EQ(TakeAnswer(), 0);
    constexpr int64_t kLater = 2 * kSec - 10 * kFrameUs;
    auto request =
        std::make_shared<VideoPoolPluginGetVideoFrameMsg>(kDrainStream, 0, kLater, kLater);
    auto stale = std::make_shared<VideoDecoderPluginFlushRsp>(kDrainStream);
    ASSERT_EQ(pool_->ReceiveSyncTask(
                  [&] { return pool_->OnGetVideoFrame(request) + pool_->OnDecoderFlushed(stale); }),
              0);
    EXPECT_EQ(TakeAnswer(), kLater);
}

// A track inactive at the clock's time (0) is released after each answer, often while its decoder
// drains the span's last packets, and built again for the next request: the drain of the released
// decoder must neither end the new one's nor leave it waiting for an answer that never comes.
TEST_F(VideoPoolDrainTest, TrackReleasedWhileDrainingAnswersEachFrameOfItsEnd) {
    const int64_t start = 2 * kSec, span = 2 * kSec;
    const FileStreamTrack track = Placed(start, span);
    ASSERT_EQ(pool_->Init(Req({track})), 0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    for (int round = 0; round < 3; ++round) {
        for (int64_t t = start + span - 12 * kFrameUs; t < start + span; t += kFrameUs) {
            SCOPED_TRACE("round " + std::to_string(round) + " t " + std::to_string(t));
            ASSERT_EQ(RequestAt(track, t), 0);
            ASSERT_EQ(TakeAnswer(), FrameAt(track.MapToStreamTime(t)));
        }
    }
    EXPECT_TRUE(StateCodes().empty());
}

}  // namespace
}  // namespace zerivo::nerbo
