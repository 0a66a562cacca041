// The video filter feeding the H.264 wrapper, as the transcoder chains them: with the platform
// encoder (the renderer then hands over pixel buffers) and the software encoder, through the GL
// and the CPU path, the encoded stream decodes to ffmpeg's turn, crop and scale of the same
// pictures: each at 32 dB or more, 35 dB on average on both paths.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/media/Packet.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/tools/transcode/MediaFilterFactory.h"
#include "engine/tools/transcode/TesqoH264Encoder.h"
#include "engine/tools/transcode/VideoFilterRenderEngine.h"
#include "engine/tools/transcode/tests/support/FilterEvents.h"
#include "engine/tools/transcode/tests/support/FilterTestMedia.h"
#include "testing/TestKit.h"

namespace transcode_test {
namespace {

using zerivo::nerbo::VideoFrame;

// Collects the encoder's output as one H.264 byte stream, with payloads joined in the order the
// callbacks arrive. The mutex lets callbacks and readers run on different threads, and stream()
// returns a copy, so later packets cannot change what a reader holds.
class ChainTestStream : public zerivo::nerbo::IVideoEncoderCallback {
  public:
    int32_t OnEncoded(zerivo::nerbo::VideoPacket* packet) override {
        std::lock_guard<std::mutex> lock(mutex_);
        stream_.insert(stream_.end(), packet->payload(), packet->payload() + packet->payloadSize());
        ++packets_;
        return 0;
    }
    int32_t OnEncoderMsg(int32_t) override { return 0; }
    std::vector<uint8_t> stream() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stream_;
    }
    size_t packets() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> stream_;
    size_t packets_ = 0;
};

TEST(FilterEncoderChainTest, EncodedPicturesMatchFfmpeg) {
    // LP_NUM_THREADS=0 makes Mesa's llvmpipe rasterize in the calling thread. It is set before any
    // filter exists because the driver reads it when it starts up.
    setenv("LP_NUM_THREADS", "0", 1);
    const std::string stored = transcode_test_media::MakeClip(
        "chain.yuv",
        "-f lavfi -i testsrc2=size=640x360:rate=25:duration=0.4 -f rawvideo -pix_fmt yuv420p");
    const std::vector<uint8_t> pictures = testkit::ReadFileBytes(stored);
    ASSERT_EQ(pictures.size(), 10u * 640 * 360 * 3 / 2);
    // The turn makes 640x360 into 360x640, the crop takes 40 lines off both top and bottom, and
    // the scale halves 360x560 to 180x280. The filter parameters below must describe the same
    // steps, with the crop given in turned coordinates.
    const std::vector<uint8_t> want = transcode_test_media::FfmpegI420(
        "-f rawvideo -pix_fmt yuv420p -s 640x360 -r 25 -i " + testkit::ShellQuote(stored) +
        " -vf transpose=clock,crop=360:560:0:40,scale=180:280");
    ASSERT_FALSE(want.empty());

    for (int32_t choice : {0, 1}) {
        for (bool cpu : {false, true}) {
            SCOPED_TRACE(testing::Message() << "choice " << choice << " cpu " << cpu);
            // Declared before the encoder so that it is destroyed after it; the encoder is given
            // its address.
            ChainTestStream sink;
            zerivo::nerbo::TesqoH264Encoder encoder;
            encoder.SetCallback(&sink);
            Ob::VideoEncodeParam p;
            p[Ob::kEncChoice] = choice;
            p[Ob::kEncWidth] = 180;
            p[Ob::kEncHeight] = 280;
            p[Ob::kEncBps] = 3000;
            p[Ob::kEncGop] = 25;
            ASSERT_EQ(encoder.Init(&p), 0);

            transcode_test_media::FilterEvents events;
            Ob::MediaFilterPtr filter = Ob::CreateMediaFilter(Ob::kMediaFilterVideo);
            auto* video = static_cast<Ob::VideoFilterRenderEngine*>(
                filter->RTTI_DynamicCast(Ob::VideoFilterRenderEngine::RTTI_GetClsId()));
            video->SetCpuPath(cpu);
            Ob::MediaFilterParam param;
            param.cropMode = 1;
            param.cropY = 40;
            param.cropWidth = 360;
            param.cropHeight = 560;
            param.outputWidth = 180;
            param.outputHeight = 280;
            param.callback = &events;
            ASSERT_EQ(filter->Init(&param), 0);
            video->SetCapacity(5);
            // The answer comes from the initialised encoder, so encoder.Init has to run before
            // this, and the filter is told before it starts.
            video->SetHardwareEncoder(encoder.IsHardwareEncoder());
            ASSERT_EQ(filter->Start(), 0);
            std::vector<Ob::MediaItem> in;
            for (size_t i = 0; i < 10; ++i) {
                // Pictures are 40000 microseconds apart, which is 25 a second, so the tenth starts
                // at 360000. The final 90 asks for the clockwise turn.
                in.push_back(transcode_test_media::I420Frame(pictures, 640, 360, i,
                                                             int64_t(i) * 40000, 40000, 90));
            }
            const std::vector<Ob::MediaItem> out =
                transcode_test_media::RunThroughFilter(*filter, events, in);
            // Ten pictures plus the end marker that RunThroughFilter appends. A timeout there
            // returns an empty list and also stops the test here. The loop below ends at 10 to
            // leave the marker out.
            ASSERT_EQ(out.size(), 11u);
            for (size_t i = 0; i < 10; ++i) {
                auto frame = zerivo::nerbo::PluginDataCast<VideoFrame>(out[i]);
                ASSERT_NE(frame, nullptr);
                int32_t r;
                // A busy encoder has not taken the picture, so the same one is offered again once
                // there is room; moving on would lose it and shift every later comparison.
                while ((r = encoder.Encode(frame)) == zerivo::nerbo::kTesqoEncoderBusy) {
                    ASSERT_TRUE(encoder.WaitForRoom(20000));
                }
                ASSERT_EQ(r, 0);
            }
            // Flushing comes before the packet count, since an encoder may still hold pictures.
            // The count expects one packet for each picture.
            EXPECT_EQ(encoder.flush(), 0);
            filter->Stop();
            filter->Uninit();
            EXPECT_EQ(sink.packets(), 10u);
            encoder.UnInit();

            const std::string file = transcode_test_media::MediaPath("chain.h264");
            ASSERT_TRUE(testkit::WriteFileBytes(file, sink.stream()));
            const std::vector<uint8_t> got =
                transcode_test_media::FfmpegI420("-i " + testkit::ShellQuote(file));
            // Equal sizes, 10 pictures of 75600 bytes, keep the pointer arithmetic below inside
            // both buffers and show that no picture was lost.
            ASSERT_EQ(got.size(), want.size());
            const size_t size = 180 * 280 * 3 / 2;
            double sum = 0;
            for (size_t i = 0; i < 10; ++i) {
                const double psnr = transcode_test_media::I420Psnr(
                    got.data() + i * size, want.data() + i * size, 180, 280);
                // The floor catches one bad picture that the mean would hide: nine at 36 dB and
                // one at 30 average 35.4. The mean catches a general loss, such as all ten at 33.
                EXPECT_GE(psnr, 32.0) << i;
                sum += psnr;
            }
            EXPECT_GE(sum / 10, 35.0);
        }
    }
}

}  // namespace
}  // namespace transcode_test
