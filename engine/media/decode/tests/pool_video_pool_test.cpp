// The video pool's answers to wrong states and bad requests, its reports, and a stop while a
// request waits.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/pool/MediaPoolErrors.h"
#include "engine/media/decode/pool/VideoTrackProcess.h"
#include "engine/media/decode/tests/media_pool_fixture.h"
#include "engine/media/decode/tests/media_pool_test_util.h"
#include "engine/media/decode/video/VideoDecoderErrors.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

using pool_test::kSec;
constexpr int32_t kClipStream = 3;

class VideoPoolTest : public pool_test::VideoPoolFixture {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i testsrc2=s=160x90:r=25:d=10 -c:v libx264 -preset "
                            "ultrafast -g 50 -pix_fmt yuv420p " +
                            dir_->File("clip.mp4")));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=s=160x90:r=25:d=1 -c:v mpeg2video " +
                                    dir_->File("mpeg2.mp4")));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static FileStreamTrack Clip(const std::string& name, int32_t id = kClipStream) {
        FileStreamTrack track;
        track.Setup(dir_->File(name), id, 0, 10 * kSec, 0, 10 * kSec, 1);
        track.mTimeEffectList = {{0, TimeEffect::kTypePlain, 0, 10 * kSec, 0, 10 * kSec}};
        return track;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> VideoPoolTest::dir_;

TEST_F(VideoPoolTest, WrongStatesAndUnknownStreams) {
    testkit::UmbLogCapture log;
    ASSERT_EQ(pool_->Init(Req({Clip("clip.mp4")})), 0);
    EXPECT_EQ(RequestRaw(kClipStream, 0, 0, 0), kPoolAnswerWrongState);  // before prepare
    EXPECT_TRUE(Answers().empty());
    const auto first = Track(kClipStream);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pool_->Init(Req({Clip("clip.mp4", 9)})), kPoolErrorCheck);
    EXPECT_EQ(Track(kClipStream), first);
    EXPECT_EQ(Track(9), nullptr);
    EXPECT_TRUE(StateCodes().empty());

    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    ASSERT_EQ(RequestRaw(kClipStream, 0, 0, 0), 0);
    ASSERT_TRUE(WaitAnswers(1));
    ASSERT_NE(Answers()[0]->frame, nullptr);
    EXPECT_EQ(Answers()[0]->frame->frame()->pts, 0);

    // A part index past the track's parts is served as forward after a check line.
    ASSERT_EQ(RequestRaw(kClipStream, 5, 40000, 40000), 0);
    ASSERT_TRUE(WaitAnswers(2));
    EXPECT_GE(log.Count("check", "CHECK(false)"), 2u);

    // Queue-level states of the decoder only log.
    auto full = std::make_shared<VideoDecoderPluginStateRsp>(kVdecStateQueueFull, kClipStream);
    auto empty = std::make_shared<VideoDecoderPluginStateRsp>(kVdecStateQueueEmpty, kClipStream);
    pool_->ReceiveSyncTask(
        [&] { return pool_->OnDecoderState(full) + pool_->OnDecoderState(empty); });
    EXPECT_EQ(Track(kClipStream), first);

    // A stream the pool does not hold: -2, and the pool reports it; a decoder error before the
    // next request belongs to the same episode and is not reported again.
    EXPECT_EQ(RequestRaw(77, 0, 0, 0), kPoolAnswerUnknownStream);
    auto failure = std::make_shared<VideoDecoderPluginStateRsp>(kVdecErrorDecode, kClipStream);
    pool_->ReceiveSyncTask([&] { return pool_->OnDecoderState(failure); });
    ASSERT_TRUE(testkit::WaitUntil([&] { return !StateCodes().empty(); }));
    events_->GetTaskQueue()->Flush(true, true);
    EXPECT_EQ(StateCodes(), std::vector<int32_t>{kPoolErrorCheck});
    EXPECT_EQ(Track(kClipStream), nullptr);
    // The next request for a held stream rebuilds the track processes first.
    const size_t before = Answers().size();
    ASSERT_EQ(RequestRaw(kClipStream, 0, 0, 0), 0);
    ASSERT_TRUE(WaitAnswers(before + 1));
    EXPECT_NE(Track(kClipStream), first);
    EXPECT_NE(Track(kClipStream), nullptr);
}

// Stop while a request waits: the request is answered without a frame and the stop completes.
TEST_F(VideoPoolTest, StopAnswersWaitingRequestsEmpty) {
    ASSERT_EQ(pool_->Init(Req({Clip("clip.mp4")})), 0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    ASSERT_EQ(RequestRaw(kClipStream, 0, 0, 0), 0);
    ASSERT_TRUE(WaitAnswers(1));
    std::shared_ptr<VideoDecoderPlugin> decoder;
    pool_->ReceiveSyncTask([&] {
        auto track = pool_->TrackProcess(kClipStream);
        decoder =
            std::static_pointer_cast<VideoTrackStreamDecoder>(track->stream_decoder())->plugin();
        return 0;
    });
    ASSERT_NE(decoder, nullptr);
    // Hold the decoder: the far request makes the track seek and clear the decoder, which waits
    // for the held queue; the stop queues up behind it.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    ASSERT_EQ(decoder->ReceiveAsyncTask([gate] { gate.wait(); }), 0);
    auto far =
        std::make_shared<VideoPoolPluginGetVideoFrameMsg>(kClipStream, 0, 9 * kSec, 9 * kSec);
    ASSERT_EQ(core_->SendMsg(kPoolId, far), 0);
    ASSERT_EQ(PluginHelper::Stop(pool_, false), 0);
    release.set_value();
    ASSERT_TRUE(WaitAnswers(2));
    pool_->GetTaskQueue()->Flush(true, false);
    EXPECT_EQ(pool_->state(), TesqoPlugin::kStateInitialised);
    const auto answers = Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]->frame, nullptr);
    EXPECT_EQ(answers[1]->streamIndex, static_cast<uint32_t>(kClipStream));
    EXPECT_EQ(answers[1]->invalid, 0);
    EXPECT_EQ(Track(kClipStream), nullptr);
    EXPECT_EQ(RequestRaw(kClipStream, 0, 0, 0), kPoolAnswerWrongState);
}

// A stream without a decodable codec tells the pool so, and its requests are answered empty.
TEST_F(VideoPoolTest, UndecodableStreamIsReportedAndAnsweredEmpty) {
    ASSERT_EQ(pool_->Init(Req({Clip("mpeg2.mp4")})), 0);
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return !StateCodes().empty(); }));
    EXPECT_EQ(StateCodes()[0], kPoolErrorNoVideoDecoder);
    ASSERT_EQ(RequestRaw(kClipStream, 0, 0, 0), 0);
    ASSERT_TRUE(WaitAnswers(1));
    EXPECT_EQ(Answers()[0]->frame, nullptr);
}

}  // namespace
}  // namespace zerivo::nerbo
