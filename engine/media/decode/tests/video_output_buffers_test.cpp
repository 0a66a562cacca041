// Where decoded pictures live: the buffer pool's reuse and budget, the FFmpeg decoder handing on
// its own pictures (or converting into pool blocks) with ffmpeg's pixels and no new memory once
// the session runs, frames that outlive their decoder, and the decompression session taking
// length-prefixed samples of any prefix length as they come.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "engine/media/codec/FrameBufferPool.h"
#include "engine/media/codec/VirtualDecompressionSession.h"
#include "engine/media/container/H2645NalParser.h"
#include "engine/media/decode/tests/video_test_support.h"
#include "engine/media/decode/video/FFmpegVideoDecoder.h"
#include "engine/media/decode/video/VideoDecoderOutput.h"
#include "testing/TestKit.h"

namespace {

using namespace zerivo::nerbo;
using video_test::ReadVideoPackets;
using Packets = std::vector<std::shared_ptr<VideoPacket>>;

TEST(FrameBufferPoolTest, ReturnedBlocksAreReusedAndTheFreeListKeepsToTheBudget) {
    auto pool = FrameBufferPool::Create(3000);
    std::set<uint8_t*> first;
    {
        std::vector<std::shared_ptr<uint8_t>> held;
        for (int i = 0; i < 5; ++i) held.push_back(pool->Acquire(1000));
        for (const auto& b : held) {
            ASSERT_TRUE(b);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % FrameBufferPool::kAlignment, 0u);
            first.insert(b.get());
        }
    }
    EXPECT_EQ(pool->allocations(), 5u);
    EXPECT_EQ(pool->peakInUse(), 5u);
    EXPECT_EQ(pool->freeBlocks(), 3u);  // two went beyond the budget
    EXPECT_EQ(pool->freeBytes(), 3000);

    auto again = pool->Acquire(1000);
    EXPECT_TRUE(first.count(again.get()));
    EXPECT_EQ(pool->allocations(), 5u);
    auto other = pool->Acquire(2000);  // another size is not served from the free list
    EXPECT_EQ(pool->allocations(), 6u);

    pool->SetBudget(1000);
    EXPECT_LE(pool->freeBytes(), 1000);
    pool->Trim();
    EXPECT_EQ(pool->freeBlocks(), 0u);

    // A block keeps its pool: dropped after the owner's last reference, it is still writable.
    std::weak_ptr<FrameBufferPool> weak = pool;
    pool.reset();
    std::fill(other.get(), other.get() + 2000, uint8_t{7});
    EXPECT_FALSE(weak.expired());
    other.reset();
    again.reset();
    EXPECT_TRUE(weak.expired());
}

// Frames checked and dropped as they arrive, as a consumer that keeps nothing does; the pool's
// allocation count is recorded at each frame.
class DroppingSink : public VideoDecoderCallback {
  public:
    explicit DroppingSink(const FrameBufferPool* pool) : pool_(pool) {}
    int32_t OnDecoded(const RefPtr<VideoFrame>& frame) override {
        md5s.push_back(video_test::FrameMd5(*frame));
        borrowed = borrowed && !frame->block().owned();
        formats.insert(frame->format);
        allocations.push_back(pool_->allocations());
        return 0;
    }
    int32_t OnDecodedMsgHandle(int32_t code) override {
        codes.push_back(code);
        return 0;
    }
    std::vector<std::string> md5s;
    std::vector<uint64_t> allocations;
    std::set<uint32_t> formats;
    std::vector<int32_t> codes;
    bool borrowed = true;

  private:
    const FrameBufferPool* pool_;
};

class VideoOutputBuffersTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::FfmpegAll(
            {"-f lavfi -i testsrc2=size=320x240:rate=30 -t 2 -c:v libx264 -bf 3 -g 30 '" +
             File("h264.mp4") + "'"}));
        std::vector<std::string> refs;
        for (const char* format : {"yuv420p", "nv12", "nv21"}) {
            refs.push_back(testkit::FfmpegCommand(video_test::FrameMd5Args(
                File("h264.mp4"), format, File(std::string("h264.") + format + ".md5"))));
        }
        ASSERT_TRUE(testkit::RunAll(refs));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string File(const std::string& name) { return dir_->File(name); }
    static std::vector<std::string> Reference(const std::string& format) {
        return video_test::ParseFrameMd5s(
            testkit::ReadFileText(File(std::string("h264.") + format + ".md5")));
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
};

TEST_F(VideoOutputBuffersTest, FFmpegPathGivesFfmpegsPixelsWithoutNewMemoryInSteadyState) {
    const struct {
        int32_t outputFormat;
        const char* reference;
        uint32_t format;
    } cases[] = {
        {-1, "yuv420p", IMAGE_FORMAT_YUV420P},
        {IMAGE_FORMAT_NV12, "nv12", IMAGE_FORMAT_NV12},
        {IMAGE_FORMAT_NV21, "nv21", IMAGE_FORMAT_NV21},
    };
    const Packets packets = ReadVideoPackets(File("h264.mp4"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        FFmpegVideoDecoder decoder;
        DroppingSink sink(&decoder.output().pool());
        decoder.SetCallback(&sink);
        VideoDecodeConfig config;
        config.mCodec = 1;
        config.mCodecType = kVideoCodecTypeFFmpeg;
        config.mOutputFormat = c.outputFormat;
        ASSERT_EQ(decoder.Init(config), 0);
        for (const auto& p : packets) ASSERT_EQ(decoder.Decode(p.get()), 0);
        ASSERT_EQ(decoder.flushCache(false), 0);

        EXPECT_EQ(sink.md5s, Reference(c.reference));
        EXPECT_EQ(sink.formats, std::set<uint32_t>{c.format});
        EXPECT_TRUE(sink.borrowed);  // the codec's own picture or a pool block, never a copy
        EXPECT_TRUE(sink.codes.empty());
        // Once the codec holds what it needs, no picture takes fresh memory.
        ASSERT_EQ(sink.allocations.size(), 60u);
        EXPECT_EQ(sink.allocations[20], sink.allocations.back());
    }
}

TEST_F(VideoOutputBuffersTest, FramesHandedOnByReferenceOutliveTheirDecoder) {
    video_test::FrameCollector kept;
    {
        FFmpegVideoDecoder decoder;
        decoder.SetCallback(&kept);
        VideoDecodeConfig config;
        config.mCodec = 1;
        config.mCodecType = kVideoCodecTypeFFmpeg;
        config.mOutputPoolBytes = 1;  // the smallest budget: nothing kept free
        ASSERT_EQ(decoder.Init(config), 0);
        for (const auto& p : ReadVideoPackets(File("h264.mp4"))) decoder.Decode(p.get());
        ASSERT_EQ(decoder.flushCache(false), 0);
        decoder.Uninit();
    }
    EXPECT_EQ(kept.md5s(), Reference("yuv420p"));
}

// The clip's parameter sets (from its configuration record) and samples re-prefixed to
// `prefix` bytes per length.
struct Stream {
    std::vector<std::vector<uint8_t>> sets;
    std::vector<std::vector<uint8_t>> samples;
    std::vector<int64_t> pts;
};

Stream Reprefixed(const Packets& packets, int32_t prefix) {
    Stream stream;
    for (const auto& p : packets) {
        H2645NalParser units;
        const bool info = p->flags == 9;
        if (nal_parse(&units, p->payload(), static_cast<int32_t>(p->payloadSize()), kNalCodecH264,
                      kBitstreamLengthPrefixed, info) < 0) {
            continue;
        }
        if (info) {
            for (const auto& u : units.units) {
                stream.sets.emplace_back(u.payload, u.payload + u.payload_size);
            }
            continue;
        }
        std::vector<uint8_t> sample;
        for (const auto& u : units.units) {
            for (int32_t i = prefix - 1; i >= 0; --i) {
                sample.push_back(uint8_t(u.payload_size >> (8 * i)));
            }
            sample.insert(sample.end(), u.payload, u.payload + u.payload_size);
        }
        stream.samples.push_back(std::move(sample));
        stream.pts.push_back(p->pts);
    }
    return stream;
}

TEST_F(VideoOutputBuffersTest, SessionTakesLengthPrefixedSamplesOfEveryPrefixLength) {
    const Packets packets = ReadVideoPackets(File("h264.mp4"));
    const struct {
        int32_t sessionPrefix;  // of the description the session is made for
        int32_t samplePrefix;   // of the samples' description
    } cases[] = {{4, 4}, {2, 2}, {4, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sessionPrefix << "/" << c.samplePrefix);
        const Stream stream = Reprefixed(packets, c.samplePrefix);

        std::shared_ptr<const VideoFormatDescription> sessionFormat;
        std::shared_ptr<const VideoFormatDescription> sampleFormat;
        ASSERT_EQ(VideoFormatDescription::CreateFromH264ParameterSets(stream.sets, c.sessionPrefix,
                                                                      &sessionFormat),
                  0);
        ASSERT_EQ(VideoFormatDescription::CreateFromH264ParameterSets(stream.sets, c.samplePrefix,
                                                                      &sampleFormat),
                  0);
        std::mutex mutex;
        std::map<int64_t, std::string> byPts;
        std::unique_ptr<VirtualDecompressionSession> session;
        const FrameBufferPool* pool = nullptr;
        ASSERT_EQ(
            VirtualDecompressionSession::Create(
                sessionFormat, platform::PixelFormat::kNV12VideoRange,
                [&](int32_t status, uint32_t, const std::shared_ptr<platform::PixelBuffer>& image,
                    platform::MediaTime pts, platform::MediaTime) {
                    if (status != 0 || !image) return;
                    auto frame = MakeRefPtr<VideoFrame>(
                        image, uint32_t(image->Width()), uint32_t(image->Height()),
                        IMAGE_FORMAT_NV12,
                        VideoFrame::Strides{uint32_t(image->BytesPerRowOfPlane(0)),
                                            uint32_t(image->BytesPerRowOfPlane(1)), 0, 0},
                        pts.value, 0);
                    std::lock_guard<std::mutex> lock(mutex);
                    byPts[pts.value] = video_test::FrameMd5(*frame);
                },
                &session),
            0);
        pool = session->outputPool().get();
        for (size_t i = 0; i < stream.samples.size(); ++i) {
            VirtualDecompressionSession::Sample sample;
            sample.format = sampleFormat;
            sample.data = stream.samples[i].data();
            sample.size = stream.samples[i].size();
            sample.pts = platform::MediaTime::Make(stream.pts[i], 1000000);
            ASSERT_EQ(session->DecodeFrame(sample, 0, nullptr), 0) << i;
        }
        ASSERT_EQ(session->WaitForAsynchronousFrames(), 0);
        std::vector<std::string> md5s;
        for (const auto& [pts, md5] : byPts) md5s.push_back(md5);
        EXPECT_EQ(md5s, Reference("nv12"));
        // Memory is new only when every block is out: as many allocations as pictures held at
        // once, however fast the callback drains (nothing goes beyond the default budget here).
        // How many that is depends on the machine keeping up, so it is not bounded here.
        EXPECT_EQ(pool->allocations(), pool->peakInUse());
    }
}

}  // namespace
