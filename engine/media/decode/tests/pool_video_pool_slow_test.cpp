// The video pool over a 10 s 1080p clip with a group of pictures every 2 s, played forward
// 0-4 s, backwards 4-8 s and forward 8-10 s at 25 frames a second, the way the render plugin
// asks: every answer must be the frame ffprobe lists at the mapped time, a backward seek must be
// answered within one group's decode, and the cache must stay within its bound. Answers are
// dropped once read, so that the test holds no more pictures than the pool does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/pool/MediaTrackProcess.h"
#include "engine/media/decode/tests/media_pool_fixture.h"
#include "engine/media/decode/tests/media_pool_test_util.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

constexpr int64_t kSec = 1000000;
constexpr int64_t kFrameUs = 40000;
constexpr int32_t kGopFrames = 50;
constexpr int32_t kStream = 7;

class VideoPoolScenario : public pool_test::VideoPoolFixture {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i testsrc2=s=1920x1080:r=25:d=10 -c:v libx264 -preset "
                            "ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p " +
                            dir_->File("clip.mp4")));
        frames_ = pool_test::FfprobeFrameTimes(dir_->File("clip.mp4"));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static FileStreamTrack ClipTrack() {
        FileStreamTrack track;
        track.Setup(dir_->File("clip.mp4"), kStream, 0, 10 * kSec, 0, 10 * kSec, 1);
        track.mTimeEffectList = {
            {0, TimeEffect::kTypePlain, 0, 4 * kSec, 0, 4 * kSec},
            {1, TimeEffect::kTypeReverse, 4 * kSec, 8 * kSec, 4 * kSec, 8 * kSec},
            {2, TimeEffect::kTypePlain, 8 * kSec, 10 * kSec, 8 * kSec, 10 * kSec},
        };
        return track;
    }
    // The frame ffprobe lists at stream time t: the last one starting at or before it.
    static int64_t FrameAt(int64_t t) {
        auto it = std::upper_bound(frames_.begin(), frames_.end(), t);
        return it == frames_.begin() ? -1 : *std::prev(it);
    }
    // Waits for the one answer to the request just sent, checks its fields and drops it; the
    // answered frame's pts, or -1 for an answer without a frame (or none at all).
    int64_t TakeAnswer() {
        if (!WaitAnswers(1)) return -1;
        const auto answers = Answers();
        out_->Clear();
        EXPECT_EQ(answers.size(), 1u);
        const auto& answer = answers.front();
        EXPECT_EQ(answer->streamIndex, static_cast<uint32_t>(kStream));
        EXPECT_EQ(answer->invalid, 0);
        EXPECT_EQ(answer->trigger, 1);
        return answer->frame ? answer->frame->frame()->pts : -1;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    static std::vector<int64_t> frames_;
};
std::unique_ptr<testkit::TempDir> VideoPoolScenario::dir_;
std::vector<int64_t> VideoPoolScenario::frames_;

TEST_F(VideoPoolScenario, ForwardReverseForwardAnswersTheListedFrames) {
    ASSERT_EQ(frames_.size(), 250u);
    const FileStreamTrack track = ClipTrack();
    ASSERT_EQ(pool_->Init(Req({track})), 0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    const auto process = Track(kStream);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->max_cache_frames(), 3);

    // Held pictures stay within the byte budget (the backward group being played and the next
    // one share it), give or take what the decoder's queue holds when a waiting request lifts
    // the limit: its high warning size plus the slack of its task queue, and the frame that
    // crosses the budget.
    const uint64_t picture = static_cast<uint64_t>(process->PictureBytes());
    const uint64_t bound = MediaPoolBase::kDefaultMaxCacheSize + (20 + 6 + 1) * picture;
    size_t largest = 0;
    uint64_t most_bytes = 0;
    int64_t previous_reverse = 10 * kSec;
    for (int64_t k = 0; k < 250; ++k) {
        const int64_t t = k * kFrameUs;
        ASSERT_EQ(RequestAt(track, t), 0) << "t " << t;
        const int64_t pts = TakeAnswer();
        const int64_t mapped = track.MapToStreamTime(t);
        ASSERT_EQ(pts, FrameAt(mapped)) << "t " << t << " mapped " << mapped;
        if (track.GetTrackPartIndexAt(t) == 1) {
            EXPECT_LT(pts, previous_reverse);
            previous_reverse = pts;
        }
        largest = std::max(largest, process->cache_manager().TotalSize());
        most_bytes = std::max(most_bytes, process->cache_manager().TotalBytes());
        ASSERT_LE(process->cache_manager().TotalBytes(), bound) << "t " << t;
    }
    std::printf("most held: %zu pictures, %llu bytes\n", largest,
                static_cast<unsigned long long>(most_bytes));
    EXPECT_GE(largest, static_cast<size_t>(kGopFrames) - 5);  // a group decoded whole
    EXPECT_TRUE(StateCodes().empty());
}

// A budget of 12 pictures: each backward group is decoded in pieces of 12 pictures, last piece
// first, each from the group's key frame, and every answer is still the listed frame while the
// pictures held follow the budget instead of the group's length.
TEST_F(VideoPoolScenario, SmallBudgetPlaysBackwardGroupsInPieces) {
    const FileStreamTrack track = ClipTrack();
    const int64_t picture = 1920 * 1080 * 3 / 2;
    auto req = Req({track});
    req.maxCacheSize = static_cast<uint32_t>(12 * picture);
    ASSERT_EQ(pool_->Init(req), 0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    const auto process = Track(kStream);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->ReversePieceSpan(), 12 * kFrameUs);
    // Two forward tasks and five pieces for each of the two backward groups.
    const auto tasks = process->task_manager().GetTasks();
    ASSERT_EQ(tasks.size(), 12u);
    EXPECT_EQ(tasks[1].mAbsStraemStartPts, 7920000);
    EXPECT_EQ(tasks[1].mAbsStraemEndPts, 8 * kSec);
    EXPECT_EQ(tasks[5].mAbsStraemStartPts, 6 * kSec);
    EXPECT_EQ(tasks[5].mAbsStraemEndPts, 6480000);

    const uint64_t bound = req.maxCacheSize + (20 + 6 + 1) * static_cast<uint64_t>(picture);
    uint64_t most_bytes = 0;
    int64_t previous_reverse = 10 * kSec;
    for (int64_t k = 90; k < 215; ++k) {
        const int64_t t = k * kFrameUs;
        ASSERT_EQ(RequestAt(track, t), 0) << "t " << t;
        const int64_t pts = TakeAnswer();
        ASSERT_EQ(pts, FrameAt(track.MapToStreamTime(t))) << "t " << t;
        if (track.GetTrackPartIndexAt(t) == 1) {
            EXPECT_LT(pts, previous_reverse);
            previous_reverse = pts;
        }
        most_bytes = std::max(most_bytes, process->cache_manager().TotalBytes());
        ASSERT_LE(process->cache_manager().TotalBytes(), bound) << "t " << t;
    }
    // Far below a whole group (50 pictures).
    EXPECT_LE(most_bytes, 40 * static_cast<uint64_t>(picture));
    EXPECT_TRUE(StateCodes().empty());
}

// From the end of the clip back to 3.0 s: the track seeks to the key frame at 2.0 s and answers
// after decoding that one group, not the clip from its start.
TEST_F(VideoPoolScenario, BackwardSeekIsAnsweredWithinOneGroup) {
    const FileStreamTrack track = ClipTrack();
    ASSERT_EQ(pool_->Init(Req({track})), 0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    for (int64_t t : {8 * kSec, 9 * kSec, 9 * kSec + 960000}) {
        ASSERT_EQ(RequestAt(track, t), 0);
        ASSERT_EQ(TakeAnswer(), FrameAt(track.MapToStreamTime(t)));
    }

    testkit::UmbLogCapture log;
    constexpr int64_t kMarker = 123456789;  // the timeline time carried by the seek's request
    ASSERT_EQ(RequestRaw(kStream, 0, 3 * kSec, kMarker), 0);
    EXPECT_EQ(TakeAnswer(), 3 * kSec);

    const auto lines = log.Lines();
    auto seek = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
        return l.body.find("seek begin pts:3000000 part:0") != std::string::npos;
    });
    auto answer = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
        return l.body.find("OnReceiveFrame point:123456789") != std::string::npos;
    });
    ASSERT_NE(seek, lines.end());
    ASSERT_NE(answer, lines.end());
    ASSERT_LT(seek, answer);
    const auto fed = std::count_if(seek, answer, [](const auto& l) {
        return l.body.find("add packet to decoder") != std::string::npos ||
               l.body.find("add skip packet to decoder") != std::string::npos;
    });
    // Packets decoded without being shown: those from the key frame at 2.0 s up to 3.0 s, not
    // the clip from its start. (The decoder's queue may run ahead of its output, so the packets
    // fed before the answer can exceed the group.)
    const auto skipped = std::count_if(seek, answer, [](const auto& l) {
        return l.body.find("add skip packet to decoder") != std::string::npos;
    });
    EXPECT_GE(fed, 26);  // 2.00 s to 3.00 s
    EXPECT_LE(skipped, kGopFrames / 2);
}

}  // namespace
}  // namespace zerivo::nerbo
