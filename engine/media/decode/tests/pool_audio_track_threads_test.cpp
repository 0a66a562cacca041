// The audio pool's track threads: tracks that open and close in turn decode on the same thread
// of the pool (no thread is started per track) and serve exactly the file's samples; the group
// shares its least used thread and starts one only while it is below its maximum.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/pool/AudioPoolPlugin.h"
#include "engine/media/decode/pool/AudioTrackProcess.h"
#include "engine/media/decode/pool/TrackThreadGroup.h"
#include "engine/media/decode/tests/media_pool_fixture.h"
#include "engine/media/decode/tests/media_pool_test_util.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using pool_test::kSec;
constexpr int kFrameSamples = 1024;

class AudioTrackThreadsTest : public pool_test::PoolFixture<AudioPoolPlugin, 17, 901, 902> {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t+1):s=44100:d=1\" "
            "-c:a pcm_s16le " +
            dir_->File("a.wav")));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The file as stream `id`, on the timeline from `start` for one second.
    static FileStreamTrack OneSecond(int32_t id, int64_t start) {
        FileStreamTrack track;
        track.Setup(dir_->File("a.wav"), id, start, start + kSec, 0, kSec, 0);
        track.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, start, start + kSec, 0, kSec);
        return track;
    }
    int32_t Request(int32_t stream, int64_t pts) {
        auto msg = std::make_shared<AudioPoolPluginGetAudioFrameMsg>(99, stream, 0, pts, 0, 0);
        return pool_->ReceiveSyncTask([&] { return pool_->OnGetAudioFrame(msg); });
    }
    // The name of the thread the stream's decoder plugin runs on ("" while it has none).
    std::string DecoderThread(int32_t stream) {
        std::string name;
        pool_->ReceiveSyncTask([&] {
            auto process = pool_->TrackProcess(stream);
            auto decoder =
                process
                    ? std::dynamic_pointer_cast<AudioTrackStreamDecoder>(process->stream_decoder())
                    : nullptr;
            if (decoder && decoder->plugin())
                name = decoder->plugin()->GetTaskQueue()->GetThreadName();
            return 0;
        });
        return name;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> AudioTrackThreadsTest::dir_;

// Three copies of the file one after the other on the timeline: each track is opened when the
// clock reaches it and the one before is closed on the same pass, so all three decode on the
// pool's first track thread, and each serves the whole file sample for sample.
TEST_F(AudioTrackThreadsTest, TracksOpenedAndClosedInTurnDecodeOnTheSameThread) {
    constexpr int kTracks = 3;
    std::vector<FileStreamTrack> tracks;
    for (int k = 0; k < kTracks; ++k) tracks.push_back(OneSecond(5 + k, k * kSec));
    ASSERT_EQ(pool_->Init(Req(tracks)), 0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    const std::vector<int16_t> reference = pool_test::FfmpegS16(dir_->File("a.wav"));
    const int frames = static_cast<int>(reference.size() / 2 / kFrameSamples);
    ASSERT_GT(frames, 40);

    std::set<std::string> threads;
    for (int k = 0; k < kTracks; ++k) {
        const int32_t stream = 5 + k;
        clock_->NotifyReferenceTime(k * kSec + 1000);
        const size_t before = out_->DataOf<AddAudioFrameData>().size();
        for (int f = 0; f < frames; ++f) {
            ASSERT_EQ(Request(stream, f * int64_t{kFrameSamples} * kSec / 44100), 0);
            ASSERT_TRUE(testkit::WaitUntil([&] {
                return out_->DataOf<AddAudioFrameData>().size() == before + f + 1;
            })) << "track "
                << k << ": no answer for frame " << f;
        }
        const std::string thread = DecoderThread(stream);
        EXPECT_FALSE(thread.empty()) << "track " << k;
        threads.insert(thread);
        if (k > 0) {
            EXPECT_FALSE(Track(stream - 1)->IsInited()) << "track " << k - 1;
        }

        std::vector<int16_t> served;
        const auto answers = out_->DataOf<AddAudioFrameData>();
        for (size_t i = before; i < answers.size(); ++i) {
            const AudioFrame& frame = *answers[i]->frame();
            ASSERT_EQ(answers[i]->vid, stream);
            ASSERT_EQ(frame.channels, 2);
            const auto* p = reinterpret_cast<const int16_t*>(frame.payload());
            served.insert(served.end(), p, p + frame.payloadSize() / 2);
        }
        ASSERT_EQ(served.size(), size_t(frames) * kFrameSamples * 2) << "track " << k;
        EXPECT_TRUE(std::equal(served.begin(), served.end(), reference.begin()))
            << "track " << k << " differs from the file";
    }
    EXPECT_EQ(threads, std::set<std::string>{"a_track_0"});
}

// The group's choice of thread, step by step: a new thread while every thread has a track and
// the maximum is not reached, else the least used one; StopIdle ends only unused threads, and a
// thread started later gets a new name.
TEST(TrackThreadGroupTest, SharesTheLeastUsedThreadUpToItsMaximum) {
    auto group = TrackThreadGroup::Create("t", 2);
    std::vector<TrackThreadGroup::Lease> held;
    auto name = [](const TrackThreadGroup::Lease& l) { return l.thread()->GetName(); };
    held.push_back(group->Acquire());
    held.push_back(group->Acquire());
    held.push_back(group->Acquire());
    EXPECT_EQ(name(held[0]), "t_0");
    EXPECT_EQ(name(held[1]), "t_1");
    EXPECT_EQ(name(held[2]), "t_0");  // at the maximum: shared
    EXPECT_EQ(group->users(), (std::vector<size_t>{2, 1}));

    held[1].Reset();
    held.push_back(group->Acquire());  // t_1 is free again: taken, no third thread
    EXPECT_EQ(name(held[3]), "t_1");
    EXPECT_EQ(group->thread_count(), 2u);

    held[3] = TrackThreadGroup::Lease();  // moving an empty lease in gives the place back
    group->StopIdle();
    EXPECT_EQ(group->users(), (std::vector<size_t>{2}));
    held.clear();
    group->StopIdle();
    EXPECT_EQ(group->thread_count(), 0u);
    TrackThreadGroup::Lease again = group->Acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(name(again), "t_2");

    // A lease that outlives its group keeps its thread object and gives nothing back.
    group.reset();
    again.Reset();
    EXPECT_FALSE(again);
}

}  // namespace
}  // namespace zerivo::nerbo
