// The FFmpeg video decoder against ffmpeg's own decode of the same clips (framemd5 and ffprobe),
// and its packet rules: information packets, dropped packets after a failure, unknown types,
// flush, clear, output conversion and the reports it sends.

#include <gtest/gtest.h>

#include <memory>

#include "engine/media/decode/tests/video_test_support.h"
#include "engine/media/decode/video/FFmpegVideoDecoder.h"
#include "engine/media/decode/video/VideoDecoderErrors.h"
#include "testing/StatRecorder.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using namespace zerivo::nerbo;
using video_test::FrameCollector;
using video_test::ReadVideoPackets;

// One row drives both the making of a clip and its check in the frame comparison, so a new clip
// needs only a new row.
struct Clip {
    const char* name;
    const char* source;  // lavfi graph of the pictures
    const char* encode;  // ffmpeg output arguments before the file
    // Used twice: the packets read from the file must carry this number, and the decoder is
    // configured with it.
    uint32_t codec;
    // Digests are taken over pixel bytes, so this must name the same layout as the engine format
    // below, or equal pictures would compare unequal.
    const char* md5PixFmt;  // the pixel format the decoded frames are compared in
    uint32_t format;        // engine format of the frames delivered
};

// Row order matters: H264() takes row 0 and Mjpeg() row 3. Row 0 also fixes numbers used further
// down: 0.8 s at 25 pictures a second gives 20 pictures, and -g 12 forces a second key picture
// among them, which the clear test needs.
const Clip kFFmpegClips[] = {
    {"h264.mp4", "testsrc2=size=64x48:rate=25", "-t 0.8 -c:v libx264 -bf 3 -g 12", 1, "yuv420p",
     IMAGE_FORMAT_YUV420P},
    {"hevc.mp4", "testsrc2=size=64x48:rate=25", "-t 0.8 -c:v libx265 -x265-params log-level=error",
     4, "yuv420p", IMAGE_FORMAT_YUV420P},
    {"mpeg4.mp4", "testsrc2=size=64x48:rate=25", "-t 0.6 -c:v mpeg4 -bf 2", 2, "yuv420p",
     IMAGE_FORMAT_YUV420P},
    {"mjpeg.avi", "testsrc2=size=64x48:rate=10", "-t 0.5 -c:v mjpeg -pix_fmt yuvj420p", 7,
     "yuvj420p", IMAGE_FORMAT_YUVJ420P},
    {"png.mov", "testsrc2=size=64x48:rate=10", "-t 0.5 -c:v png", 3, "rgb24", IMAGE_FORMAT_RGB24},
    {"anim.gif", "testsrc2=size=64x48:rate=10", "-t 0.5", 5, "bgra", IMAGE_FORMAT_BGRA},
    // Palettised pictures leave as BGRA.
    {"pal8.mov", "testsrc2=size=64x48:rate=10", "-t 0.5 -c:v png -pix_fmt pal8", 3, "bgra",
     IMAGE_FORMAT_BGRA},
    // Odd heights: the last chroma row is kept.
    {"odd.avi", "testsrc=size=64x49:rate=10", "-t 0.5 -c:v mjpeg -pix_fmt yuvj420p", 7, "yuvj420p",
     IMAGE_FORMAT_YUVJ420P},
    {"odd.mp4", "testsrc=size=66x49:rate=10", "-t 0.5 -c:v mpeg4", 2, "yuv420p",
     IMAGE_FORMAT_YUV420P},
};

// Fills in just the codec and the FFmpeg type; the other settings keep their defaults, and a test
// that needs more changes the returned copy before Init.
VideoDecodeConfig FFmpegConfigFor(uint32_t codec) {
    VideoDecodeConfig config;
    config.mCodec = codec;
    config.mCodecType = kVideoCodecTypeFFmpeg;
    return config;
}

// Decodes every packet, then flushes; the answers of the Decode calls.
std::vector<int32_t> DecodeAll(VideoDecoder& decoder,
                               const std::vector<std::shared_ptr<VideoPacket>>& packets) {
    std::vector<int32_t> answers;
    for (const auto& p : packets) answers.push_back(decoder.Decode(p.get()));
    // Codecs that reorder pictures hold some back until they are flushed, so without this the last
    // frames of a clip with B pictures would not reach the callback.
    EXPECT_EQ(decoder.flushCache(false), 0);
    return answers;
}

// Every clip is made once for the whole suite; then ffmpeg's reference decodes, all in one run,
// beside the presentation times from ffprobe.
class FFmpegVideoDecoderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Comes first because each File() call below goes through dir_.
        dir_ = std::make_unique<testkit::TempDir>();
        struct Make {
            std::string source;
            std::string encode;
            std::string file;
        };
        std::vector<Make> make;
        for (const Clip& clip : kFFmpegClips)
            make.push_back({clip.source, clip.encode, File(clip)});
        // Kept out of the table because this stream has no container around it and is checked by
        // its own test.
        make.push_back(
            {"testsrc2=size=64x48:rate=25", "-t 0.4 -c:v libx264 -bf 2", dir_->File("raw.h264")});
        make.push_back({"testsrc2=size=32x24:rate=10", "-frames:v 1 -c:v png -pix_fmt rgba64be",
                        dir_->File("rgba64.mov")});
        std::vector<std::string> runs;
        for (const Make& m : make)
            runs.push_back("-f lavfi -i " + m.source + " " + m.encode + " '" + m.file + "'");
        // The clips must be complete before the commands below read them. A failed assertion
        // leaves this function at once, so no reference is made from absent clips.
        ASSERT_TRUE(testkit::FfmpegAll(runs));

        // Each file's frames as framemd5 lists, and the 16-bit picture as raw bytes.
        struct Decode {
            std::string file;
            std::string output;  // ffmpeg output arguments with the file
        };
        std::vector<Decode> decodes;
        std::vector<std::string> refs;
        for (const Clip& clip : kFFmpegClips) {
            // The suffixes .md5 and .pts are the ones Reference() and Probed() append, so they
            // have to change together.
            decodes.push_back({File(clip), "-pix_fmt " + std::string(clip.md5PixFmt) +
                                               " -f framemd5 '" + File(clip) + ".md5'"});
            refs.push_back(video_test::ProbeFramePtsCommand(File(clip), File(clip) + ".pts"));
        }
        decodes.push_back({dir_->File("raw.h264"),
                           "-pix_fmt yuv420p -f framemd5 '" + dir_->File("raw.h264.md5") + "'"});
        // Raw pixels instead of a digest, because the test rearranges these bytes itself to build
        // what it expects.
        decodes.push_back({dir_->File("rgba64.mov"),
                           "-f rawvideo -pix_fmt rgba64be '" + dir_->File("rgba64.raw") + "'"});
        std::string inputs;
        std::string outputs;
        for (size_t i = 0; i < decodes.size(); ++i) {
            inputs += " -i '" + decodes[i].file + "'";
            // Inputs and outputs are gathered apart because all the inputs must stand before the
            // first output. The explicit -map ties output i to input i; otherwise ffmpeg would
            // choose one video stream among all inputs for each output. For i = 0 this adds -map
            // 0:v followed by the framemd5 arguments of h264.mp4.
            outputs += " -map " + std::to_string(i) + ":v " + decodes[i].output;
        }
        refs.push_back(testkit::FfmpegCommand(inputs + outputs));
        ASSERT_TRUE(testkit::RunAll(refs));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::string File(const Clip& clip) { return dir_->File(clip.name); }
    static std::string File(const char* name) { return dir_->File(name); }
    static std::vector<std::string> Reference(const std::string& file) {
        return video_test::ParseFrameMd5s(testkit::ReadFileText(file + ".md5"));
    }
    static std::vector<int64_t> Probed(const std::string& file) {
        return video_test::ParseProbedPtsUs(testkit::ReadFileText(file + ".pts"));
    }
    static std::string H264() { return File(kFFmpegClips[0]); }
    static std::string Mjpeg() { return File(kFFmpegClips[3]); }

    // Static because the suite's set-up and tear-down run without a fixture object; the tests
    // share the directory and just read from it.
    static inline std::unique_ptr<testkit::TempDir> dir_;
};

TEST_F(FFmpegVideoDecoderTest, FramesMatchFfmpegDigestsAndPresentationTimes) {
    for (const Clip& clip : kFFmpegClips) {
        SCOPED_TRACE(clip.name);
        const std::string file = File(clip);
        const auto packets = ReadVideoPackets(file);
        ASSERT_FALSE(packets.empty());
        // The first packet is the information packet, not a picture. That is why later tests
        // expect one frame fewer than there are packets.
        ASSERT_EQ(packets[0]->flags, 9u);
        ASSERT_EQ(packets[0]->codec, clip.codec);

        // Declared before the decoder so that it is destroyed after it: the decoder holds a
        // pointer to this collector.
        FrameCollector out;
        FFmpegVideoDecoder decoder;
        decoder.SetCallback(&out);
        ASSERT_EQ(decoder.Init(FFmpegConfigFor(clip.codec)), 0);
        for (int32_t answer : DecodeAll(decoder, packets)) EXPECT_EQ(answer, 0);

        const auto expected = Reference(file);
        ASSERT_FALSE(expected.empty());
        // Whole lists are compared, so a lost, repeated or misplaced frame fails as well as a
        // wrong pixel. ffmpeg lists its frames in presentation order, so the decoder must deliver
        // them in that order too.
        EXPECT_EQ(out.md5s(), expected);
        EXPECT_EQ(out.pts(), Probed(file));
        // The digest covers bytes alone, so the format label needs its own check.
        for (const auto& f : out.frames()) EXPECT_EQ(f.frame->format, clip.format);
        EXPECT_TRUE(out.codes().empty());
        // After the flush no time record may be left over from a packet whose frame has already
        // gone out.
        EXPECT_EQ(decoder.TimeInfoCount(), 0u);
    }
}

TEST_F(FFmpegVideoDecoderTest, SixteenBitRgbaLeavesAsBgraOfTheHighBytes) {
    const std::string file = File("rgba64.mov");
    const std::vector<uint8_t> src = testkit::ReadFileBytes(File("rgba64.raw"));
    // Eight bytes a pixel, 6144 in all. The check also keeps the offsets up to i + 6 in the loop
    // below inside the buffer.
    ASSERT_EQ(src.size(), 32u * 24 * 8);
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < src.size(); i += 8) {
        // Samples are big-endian, so the high bytes of R, G, B and A sit at offsets 0, 2, 4 and 6,
        // and taking 4, 2, 0, 6 gives BGRA. A pixel 12 34 56 78 9A BC DE F0 becomes 9A 56 12 DE.
        expected.insert(expected.end(), {src[i + 4], src[i + 2], src[i], src[i + 6]});
    }

    FrameCollector out;
    FFmpegVideoDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(FFmpegConfigFor(3)), 0);
    DecodeAll(decoder, ReadVideoPackets(file));
    ASSERT_EQ(out.size(), 1u);
    const auto& frame = *out.frames()[0].frame;
    EXPECT_EQ(frame.format, IMAGE_FORMAT_BGRA);
    EXPECT_EQ(frame.strides[0], 32u * 4);
    EXPECT_EQ(video_test::PackedPixels(frame), expected);
}

TEST_F(FFmpegVideoDecoderTest, FramesCarryTheirPacketsDecodeTaskIndex) {
    auto packets = ReadVideoPackets(H264());
    std::map<int64_t, int64_t> stampOfPts;
    for (size_t i = 0; i < packets.size(); ++i) {
        packets[i]->stamp = int64_t(1000 + i);
        // Keyed by pts, not by position, because B pictures leave in another order than their
        // packets arrive. Should the information packet share its pts with a picture, the
        // picture's later entry replaces it.
        stampOfPts[packets[i]->pts] = packets[i]->stamp;
    }
    FrameCollector out;
    FFmpegVideoDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(FFmpegConfigFor(1)), 0);
    DecodeAll(decoder, packets);
    // One less, for the information packet.
    ASSERT_EQ(out.size(), packets.size() - 1);
    for (const auto& f : out.frames()) EXPECT_EQ(f.frame->stamp, stampOfPts[f.frame->pts]);
}

TEST_F(FFmpegVideoDecoderTest, KeyFrameWithoutInformationPacketOpensWithoutExtradata) {
    // A raw Annex B stream carries its parameter sets in band.
    const std::string file = File("raw.h264");
    auto packets = ReadVideoPackets(file, 1);
    ASSERT_GT(packets.size(), 2u);
    packets.erase(packets.begin());  // no information packet
    ASSERT_EQ(packets[0]->flags, 5u);

    FrameCollector out;
    FFmpegVideoDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(FFmpegConfigFor(1)), 0);
    // Init alone does not open the codec; that waits for packets, which lets a stream without an
    // information packet start at its key picture.
    EXPECT_FALSE(decoder.opened());
    for (int32_t answer : DecodeAll(decoder, packets)) EXPECT_EQ(answer, 0);
    EXPECT_EQ(out.md5s(), Reference(file));
}

TEST_F(FFmpegVideoDecoderTest, AfterAFailedPacketOnlyAKeyPacketResumesDecoding) {
    testkit::StatRecorder stats;
    auto packets = ReadVideoPackets(Mjpeg());
    ASSERT_GE(packets.size(), 5u);
    auto garbage = std::shared_ptr<VideoPacket>(
        ToShared(MakeRefPtr<VideoPacket>(MemoryBlock::Copy(nullptr, 64, 64), 7u)));
    // Marked as an ordinary picture, so that it goes to the codec as one and fails there.
    garbage->flags = 1;
    garbage->pts = 999;

    FrameCollector out;
    FFmpegVideoDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(FFmpegConfigFor(7)), 0);
    EXPECT_EQ(decoder.Decode(packets[0].get()), 0);  // information
    EXPECT_EQ(decoder.Decode(packets[1].get()), 0);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_NE(decoder.Decode(garbage.get()), 0);
    // The MJPEG picture itself is still intact and depends on no other, so the drop comes from the
    // flag alone.
    packets[2]->flags = 1;  // a picture that is not a key picture is dropped now
    // A dropped packet answers 0, so the caller learns of the drop only by the frame that does not
    // come.
    EXPECT_EQ(decoder.Decode(packets[2].get()), 0);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(decoder.Decode(packets[3].get()), 0);  // key: decoding resumes
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out.pts().back(), packets[3]->pts);
    // The failure is reported once; the packet dropped after it adds no report.
    EXPECT_EQ(stats.Events(20303).size(), 1u);
}

TEST_F(FFmpegVideoDecoderTest, EmptyFramePacketIsSkippedWithoutEndingTheStream) {
    // An empty packet must not reach the codec, which would take it for the end of the stream
    // and refuse everything after it.
    auto packets = ReadVideoPackets(H264());
    auto empty = ToShared(MakeRefPtr<VideoPacket>(MemoryBlock::Copy(nullptr, 0, 32), 1u));
    empty->flags = 1;
    empty->pts = 123;
    // Position 4 lies behind the information packet and three pictures, so the codec is already
    // running when the empty packet arrives.
    packets.insert(packets.begin() + 4, empty);
    FrameCollector out;
    FFmpegVideoDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(FFmpegConfigFor(1)), 0);
    for (int32_t answer : DecodeAll(decoder, packets)) EXPECT_EQ(answer, 0);
    // The full reference must still match, which shows that the pictures behind the empty packet
    // were decoded.
    EXPECT_EQ(out.md5s(), Reference(H264()));
    // The empty packet, with its pts of 123, must not leave a time record that no frame would ever
    // take away.
    EXPECT_EQ(decoder.TimeInfoCount(), 0u);
}

TEST_F(FFmpegVideoDecoderTest, UnknownPacketTypeAndUnknownCodecAreReportedOnce) {
    testkit::StatRecorder stats;
    FrameCollector out;
    FFmpegVideoDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(FFmpegConfigFor(1)), 0);
    auto audio = ToShared(MakeRefPtr<VideoPacket>(MemoryBlock::Copy(nullptr, 16), 1u));
    audio->flags = 2;
    EXPECT_EQ(decoder.Decode(audio.get()), kVdecErrorPacketType);
    auto reports = stats.Events(20303);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields["major_err"], "-10004108");
    EXPECT_EQ(reports[0].fields["imp_name_"], "FFMpeg");
    EXPECT_EQ(reports[0].fields["type"], "4");

    FFmpegVideoDecoder none;
    EXPECT_EQ(none.Init(FFmpegConfigFor(0)), kVdecErrorNoCodec);
    // The recorder counts for both decoders: one report from the refused packet and one from the
    // refused Init.
    EXPECT_EQ(stats.Events(20303).size(), 2u);
}

TEST_F(FFmpegVideoDecoderTest, ClearDropsTimeRecordsAndWaitsForAKeyPacket) {
    auto packets = ReadVideoPackets(H264());
    FrameCollector out;
    FFmpegVideoDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(FFmpegConfigFor(1)), 0);
    // The information packet and five pictures, which stops in the middle of the first group.
    for (size_t i = 0; i < 6; ++i) decoder.Decode(packets[i].get());
    decoder.clearCache();
    EXPECT_EQ(decoder.TimeInfoCount(), 0u);
    // Forgets the frames delivered before the clear, so that the counts below cover just what
    // follows it.
    out.Clear();
    // The rest of the first group is dropped; the second group (key packet) decodes.
    size_t key = 6;
    while (packets[key]->flags != 5) ++key;
    // Starts at 6, not at the key packet: the rest of the broken group is handed in too and must
    // be dropped with the answer 0.
    for (size_t i = 6; i < packets.size(); ++i) EXPECT_EQ(decoder.Decode(packets[i].get()), 0);
    decoder.flushCache(false);
    const auto all = Reference(H264());
    ASSERT_EQ(out.size(), packets.size() - key);
    // The frames after the clear must be the tail of the reference. With 21 packets and the key at
    // 13, 8 frames come out and match digests 12 to 19.
    EXPECT_EQ(out.md5s(), std::vector<std::string>(all.end() - long(out.size()), all.end()));
}

TEST_F(FFmpegVideoDecoderTest, OutputStageMarksFramesWithTheConfiguration) {
    const std::string file = H264();
    VideoDecodeConfig config = FFmpegConfigFor(1);
    config.mRotate = 90;
    config.mColorSpace = kColorSpaceBT2020;
    config.mColorRange = kColorRangeFull;
    config.mHFlip = true;
    // Differs from the 64 by 48 picture's own ratio of about 1.33, so the value found on the
    // frames can only come from the configuration.
    config.mDisplayAspectRatio = 1.5f;
    config.mOutputFormat = IMAGE_FORMAT_BGRA;
    FrameCollector out;
    FFmpegVideoDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(config), 0);
    DecodeAll(decoder, ReadVideoPackets(file));
    const auto frames = out.frames();
    ASSERT_EQ(frames.size(), 20u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.frame->format, IMAGE_FORMAT_BGRA);
        EXPECT_EQ(f.frame->strides[0], 64u * 4);
        EXPECT_EQ(f.frame->rotation, 90u);
        EXPECT_EQ(f.frame->colorSpace, kColorSpaceBT2020);
        EXPECT_EQ(f.frame->colorRange, kColorRangeFull);
        EXPECT_EQ(f.frame->flipHorizontal, 1);
        // Vertical flip was left at its default, which shows that the two flips are not mixed up.
        EXPECT_EQ(f.frame->flipVertical, 0);
        EXPECT_FLOAT_EQ(f.frame->displayRatio, 1.5f);
    }
    // The monitor holds the format after conversion, not the YUV420P this clip gives when no
    // output format is set.
    EXPECT_EQ(decoder.monitor().format, uint32_t(IMAGE_FORMAT_BGRA));
    EXPECT_EQ(decoder.monitor().width, 64u);
}

TEST_F(FFmpegVideoDecoderTest, FrameThatCannotBeConvertedIsDroppedAndReported) {
    testkit::UmbLogCapture logs;
    VideoDecodeConfig config = FFmpegConfigFor(1);
    config.mOutputFormat = IMAGE_FORMAT_RENDER_BOTTOM_UP_32;  // no conversion reaches it
    FrameCollector out;
    FFmpegVideoDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(config), 0);
    DecodeAll(decoder, ReadVideoPackets(H264()));
    EXPECT_EQ(out.size(), 0u);
    const auto codes = out.codes();
    // One code for each of the 20 pictures: a failed conversion costs its own frame and does not
    // stop the decoding of the next.
    EXPECT_EQ(codes.size(), 20u);
    for (int32_t code : codes) EXPECT_EQ(code, kVdecErrorConvertFrame);
    EXPECT_EQ(logs.Count("video_decoder", "convert frame failed, drop it. pts "), 20u);
}

TEST_F(FFmpegVideoDecoderTest, DestroyedDecoderSendsItsFigures) {
    // Stands outside the block below so that it is still listening when the decoder is destroyed
    // at the closing brace, which is when the figures are sent.
    video_test::ReportRecorder reports;
    {
        VideoDecodeConfig config = FFmpegConfigFor(1);
        config.mReportId = 7;
        FrameCollector out;
        FFmpegVideoDecoder decoder;
        decoder.SetCallback(&out);
        ASSERT_EQ(decoder.Init(config), 0);
        DecodeAll(decoder, ReadVideoPackets(H264()));
        EXPECT_EQ(decoder.monitor().outputFrameCount, 20u);
        // The information packet is not counted, though the flush is.
        EXPECT_EQ(decoder.monitor().inputFrameCount, 21u);  // 20 pictures and the flush
    }
    const auto events = reports.Events(10201);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].reportId, 7);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // figures after it are left open, apart from the flush count looked up below.
    EXPECT_EQ(events[0].text.rfind("decoderType=2&useSurface=0&useNdk=0&width=64&height=48&"
                                   "format=9&inputFrameCount=21&outputFrameCount=20&",
                                   0),
              0u);
    EXPECT_NE(events[0].text.find("&flushTimes=1&"), std::string::npos);
}

}  // namespace
