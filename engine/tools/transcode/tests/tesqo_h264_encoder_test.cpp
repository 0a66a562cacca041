// The synchronous H.264 wrapper over the encoder plugin: results before and after Init, the
// five-picture bound, real pictures encoded into a stream ffprobe reads, and messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/media/Packet.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/tools/transcode/TesqoH264Encoder.h"
#include "engine/tools/transcode/tests/support/FilterTestMedia.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace transcode_test {
namespace {

using zerivo::nerbo::TesqoH264Encoder;
using zerivo::nerbo::VideoFrame;
using zerivo::nerbo::VideoPacket;

// The size must agree with the one in EncoderTestPictures' ffmpeg arguments, because I420Frame
// cuts the byte sequence by it.
constexpr uint32_t kEncoderTestWidth = 320;
constexpr uint32_t kEncoderTestHeight = 240;
// Microseconds per picture at 25 fps: 1000000 / 25.
constexpr int64_t kEncoderTestFrameUs = 40000;

// Packets and messages as the encoder thread delivers them.
class EncoderTestSink : public zerivo::nerbo::IVideoEncoderCallback {
  public:
    // Appends the payload to one growing byte stream, copying it so that nothing of the packet is
    // needed after the return. Each call adds exactly one time, so the number of times is the
    // number of packets.
    int32_t OnEncoded(VideoPacket* packet) override {
        std::lock_guard<std::mutex> lock(mutex_);
        pts_.push_back(packet->pts);
        const uint8_t* data = packet->payload();
        stream_.insert(stream_.end(), data, data + packet->payloadSize());
        return 0;
    }
    int32_t OnEncoderMsg(int32_t code) override {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.push_back(code);
        return 0;
    }
    // Returns a copy taken under the lock, so a test can go through it while the encoder thread
    // keeps delivering. Flush first if the list has to be complete.
    std::vector<int64_t> pts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return pts_;
    }
    std::vector<uint8_t> stream() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stream_;
    }
    std::vector<int32_t> codes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }

  private:
    // Guards the three vectors below, which the encoder thread fills and the test thread reads;
    // mutable so the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<int64_t> pts_;
    std::vector<uint8_t> stream_;
    std::vector<int32_t> codes_;
};

// Leaves the frame rate at its default, which Init accepts; the test for a missing rate has to set
// 0 explicitly. The gop of 25 spans the whole one-second sequence.
Ob::VideoEncodeParam EncoderTestParam(int32_t choice) {
    Ob::VideoEncodeParam p;
    p[Ob::kEncChoice] = choice;
    p[Ob::kEncWidth] = int32_t(kEncoderTestWidth);
    p[Ob::kEncHeight] = int32_t(kEncoderTestHeight);
    p[Ob::kEncGop] = 25;
    return p;
}

// Decoded once and shared: 25 pictures of 115200 bytes. If ffmpeg fails the vector stays empty for
// the whole process, which is why tests that need pictures assert on it first.
const std::vector<uint8_t>& EncoderTestPictures() {
    static const std::vector<uint8_t> pictures =
        transcode_test_media::FfmpegI420("-f lavfi -i testsrc2=size=320x240:rate=25:duration=1");
    return pictures;
}

// Times follow from the index, so picture 5 starts at 200000 us. An index over 24 gives null.
std::shared_ptr<VideoFrame> EncoderTestFrame(size_t index) {
    return transcode_test_media::I420Frame(
        EncoderTestPictures(), kEncoderTestWidth, kEncoderTestHeight, index,
        int64_t(index) * kEncoderTestFrameUs, kEncoderTestFrameUs);
}

// Walks the wrapper through each way of not being ready: never initialised, a configuration that
// can't be built, a plugin that refuses it, and after UnInit.
TEST(TesqoH264EncoderTest, RefusesWorkBeforeInitAndBadChoices) {
    testkit::UmbLogCapture log;
    TesqoH264Encoder encoder;
    // The state is checked before the picture: even a null one gets the "not initialised" code.
    // The log capture is declared first so that it catches this message.
    EXPECT_EQ(encoder.Encode(nullptr), zerivo::nerbo::kTesqoEncoderNotInit);
    EXPECT_TRUE(log.Contains("video encoder initialize failed,so can not encode image packet",
                             "TesqoVideoEncoder"));
    EXPECT_EQ(encoder.flush(), 0);
    EXPECT_FALSE(encoder.IsHardwareEncoder());

    // The neighbours of the valid choices 0 to 3. Both fail while the configuration is built,
    // before any plugin exists.
    for (int32_t choice : {4, -1}) {
        SCOPED_TRACE(choice);
        Ob::VideoEncodeParam p = EncoderTestParam(choice);
        EXPECT_EQ(encoder.Init(&p), zerivo::nerbo::kTesqoEncoderConfigFailed);
        EXPECT_EQ(encoder.proxy()->EncoderPlugin(), nullptr);  // never touched
        EXPECT_FALSE(encoder.IsInitialised());
    }
    EXPECT_EQ(encoder.Init(nullptr), zerivo::nerbo::kTesqoEncoderConfigFailed);
    EXPECT_TRUE(log.Contains("create video encoder 4 failed"));

    // No frame rate: the encoder plugin refuses, and the wrapper stays unusable.
    Ob::VideoEncodeParam p = EncoderTestParam(1);
    // The choice is valid here, so the configuration builds and the failure comes one stage later,
    // with a code of its own.
    p[Ob::kEncFps] = 0;
    EXPECT_EQ(encoder.Init(&p), zerivo::nerbo::kVideoEncPluginInitFailed);
    EXPECT_EQ(encoder.Encode(EncoderTestFrame(0)), zerivo::nerbo::kTesqoEncoderNotInit);
    // Called twice after a failed Init: neither the missing plugin nor the repetition may cause
    // trouble.
    encoder.UnInit();
    encoder.UnInit();
    EXPECT_EQ(encoder.Encode(nullptr), zerivo::nerbo::kTesqoEncoderNotInit);
}

// Software (choice 1) and the platform encoder first (choice 0): every picture comes back as a
// packet, and the stream is 25 pictures of the configured size.
TEST(TesqoH264EncoderTest, EncodesPicturesIntoAStreamFfprobeReads) {
    ASSERT_FALSE(EncoderTestPictures().empty());
    for (int32_t choice : {1, 0}) {
        SCOPED_TRACE(choice);
        // Declared before the encoder and so destroyed after it: if an assertion leaves the test
        // early, the encoder still has a live callback while it shuts down.
        EncoderTestSink sink;
        TesqoH264Encoder encoder;
        encoder.SetCallback(&sink);
        Ob::VideoEncodeParam p = EncoderTestParam(choice);
        ASSERT_EQ(encoder.Init(&p), 0);
        // With choice 0 the platform encoder has to be the one really in use, so this needs a
        // machine where it opens; a fallback to software fails here.
        EXPECT_EQ(encoder.IsHardwareEncoder(), choice == 0);
        for (size_t i = 0; i < 25; ++i) {
            int32_t r;
            // Busy means the picture wasn't taken, so the same index is offered again once there's
            // room. Any other non-zero result ends the loop and fails the assertion below, and the
            // bounded wait keeps a stuck encoder from hanging the test.
            while ((r = encoder.Encode(EncoderTestFrame(i))) == zerivo::nerbo::kTesqoEncoderBusy) {
                ASSERT_TRUE(encoder.WaitForRoom(20000));
            }
            ASSERT_EQ(r, 0) << i;
        }
        // Encode returns before the packet is delivered, so the count below is only final after
        // this flush.
        EXPECT_EQ(encoder.flush(), 0);
        const std::vector<int64_t> pts = sink.pts();
        ASSERT_EQ(pts.size(), 25u);
        encoder.UnInit();

        const std::string file = transcode_test_media::MediaPath("encoded.h264");
        ASSERT_TRUE(testkit::WriteFileBytes(file, sink.stream()));
        // With -count_frames ffprobe decodes the stream, so this checks that 25 pictures can be
        // read, not just that 25 packets were written. The count arrives as a string, hence the
        // text comparison.
        const auto probe = testkit::FfprobeJson(
            "-count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,width,height,nb_read_frames",
            file);
        ASSERT_TRUE(probe.IsObject());
        const auto& s = probe["streams"][0];
        EXPECT_STREQ(s["codec_name"].GetString(), "h264");
        EXPECT_EQ(s["width"].GetInt(), 320);
        EXPECT_EQ(s["height"].GetInt(), 240);
        EXPECT_STREQ(s["nb_read_frames"].GetString(), "25");
    }
}

// With the encoder plugin's queue held, five pictures are taken and the sixth is refused at
// once; once the encoder takes them there is room again.
TEST(TesqoH264EncoderTest, RefusesTheSixthPendingPicture) {
    ASSERT_FALSE(EncoderTestPictures().empty());
    EncoderTestSink sink;
    TesqoH264Encoder encoder;
    encoder.SetCallback(&sink);
    Ob::VideoEncodeParam p = EncoderTestParam(1);
    ASSERT_EQ(encoder.Init(&p), 0);
    auto plugin = encoder.proxy()->EncoderPlugin();
    ASSERT_NE(plugin, nullptr);

    // Two gates make the timing certain: `holding` tells the test that the queue is occupied, and
    // `release` lets it go on.
    testkit::Gate release;
    testkit::Gate holding;
    plugin->ReceiveAsyncTask([&] {
        holding.Open();
        release.Wait();
    });
    // Without this wait the encoder could take a picture before the blocking task runs, and the
    // sixth might then be accepted.
    ASSERT_TRUE(holding.Wait());
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(encoder.Encode(EncoderTestFrame(i)), 0) << i;
    EXPECT_EQ(encoder.PendingCount(), 5u);
    EXPECT_EQ(encoder.Encode(EncoderTestFrame(5)), zerivo::nerbo::kTesqoEncoderBusy);
    // With a zero timeout this only asks for the current state, which must still be full while the
    // queue is held.
    EXPECT_FALSE(encoder.WaitForRoom(0));
    release.Open();
    // The picture in work may count twice for a moment: the caller waits and tries again.
    int32_t r;
    while ((r = encoder.Encode(EncoderTestFrame(5))) == zerivo::nerbo::kTesqoEncoderBusy) {
        ASSERT_TRUE(encoder.WaitForRoom(20000));
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(encoder.flush(), 0);
    // Six packets, no more and no fewer: the refused attempts at picture 5 left nothing behind.
    EXPECT_EQ(sink.pts().size(), 6u);
}

// A picture with a negative time reaches the callback as -10003007; a cleared callback hears
// nothing more.
TEST(TesqoH264EncoderTest, PassesEncoderMessagesToTheCallback) {
    ASSERT_FALSE(EncoderTestPictures().empty());
    EncoderTestSink sink;
    TesqoH264Encoder encoder;
    encoder.SetCallback(&sink);
    Ob::VideoEncodeParam p = EncoderTestParam(1);
    ASSERT_EQ(encoder.Init(&p), 0);
    // The picture data is valid and only the time is wrong, one frame length before zero, so the
    // message can have no other cause.
    auto bad = transcode_test_media::I420Frame(EncoderTestPictures(), kEncoderTestWidth,
                                               kEncoderTestHeight, 0, -40000, kEncoderTestFrameUs);
    // The wrapper takes the picture without complaint; the refusal happens later on the encoder's
    // side and arrives as a message, which is why the flush has to come before the codes are read.
    ASSERT_EQ(encoder.Encode(bad), 0);
    encoder.flush();
    std::vector<int32_t> codes = sink.codes();
    // Searches for the code instead of comparing the whole list, so other messages don't disturb
    // the test.
    EXPECT_NE(std::find(codes.begin(), codes.end(), zerivo::nerbo::kVideoEncPluginBadFrame),
              codes.end());
    EXPECT_TRUE(sink.pts().empty());

    encoder.SetCallback(nullptr);
    // A good picture is still accepted with no callback set. Its packet goes nowhere: the sink
    // keeps zero packets and the number of codes it had before.
    ASSERT_EQ(encoder.Encode(EncoderTestFrame(0)), 0);
    encoder.flush();
    EXPECT_TRUE(sink.pts().empty());
    EXPECT_EQ(sink.codes().size(), codes.size());
}

}  // namespace
}  // namespace transcode_test
