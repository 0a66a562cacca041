// Output nodes on a real headless GL context: raw I420 / NV12 frames against ffmpeg's BT.601
// video-range conversion, pooled BGRA frames and their fallback, pacing, held times, size rules,
// the clears a raw node may leave out and the cases where nothing may reach the sink.

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/PixelBuffer.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/engine/PixelFrameBuffer.h"
#include "renderer/nodes/BackgroundDisplayNodeGroup.h"
#include "renderer/nodes/LutFilterNode.h"
#include "renderer/nodes/OutputNode.h"
#include "renderer/nodes/PixelBufferOutputNode.h"
#include "renderer/nodes/RawDataOutputNode.h"
#include "renderer/nodes/TransitionNodeGroup.h"
#include "renderer/nodes/VideoEqNode.h"
#include "renderer/nodes/VideoFrameOutput.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLTexture2D.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using zerivo::nerbo::VideoFrame;

// Tight copies of what a sink was handed: Y, U, V (or Y, UV) planes one after another, or BGRA
// rows top first.
struct Received {
    int64_t pts = 0;
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool pixelBuffer = false;
    std::vector<uint8_t> bytes;
};

// Rows of `rowBytes` bytes, `stride` apart, appended tightly to `out`.
void AppendRows(const uint8_t* data, size_t stride, size_t rowBytes, size_t rows,
                std::vector<uint8_t>* out) {
    const size_t at = out->size();
    out->resize(at + rowBytes * rows);
    for (size_t r = 0; r < rows; ++r)
        std::memcpy(&(*out)[at + r * rowBytes], data + r * stride, rowBytes);
}

// `bytes` is storage to fill (its capacity is reused).
Received Copy(const VideoFrame& frame, std::vector<uint8_t> bytes) {
    Received got{frame.pts, frame.format, frame.width, frame.height, false, std::move(bytes)};
    got.bytes.clear();
    const size_t w = frame.width;
    const size_t h = frame.height;
    const size_t cw = (w + 1) / 2;
    const size_t ch = (h + 1) / 2;
    if (frame.format == 6) {
        got.bytes.reserve(w * 4 * h);
        if (std::shared_ptr<platform::PixelBuffer> buffer = frame.ImagePixelBuffer()) {
            got.pixelBuffer = true;
            buffer->Lock(platform::kLockReadOnly);
            AppendRows(static_cast<const uint8_t*>(buffer->BaseAddressOfPlane(0)),
                       buffer->BytesPerRowOfPlane(0), w * 4, h, &got.bytes);
            buffer->Unlock(platform::kLockReadOnly);
        } else {
            AppendRows(frame.PlaneData(0), frame.strides[0], w * 4, h, &got.bytes);
        }
    } else if (frame.format == 12) {
        got.bytes.reserve(w * h + cw * 2 * ch);
        AppendRows(frame.PlaneData(0), frame.strides[0], w, h, &got.bytes);
        AppendRows(frame.PlaneData(1), frame.strides[1], cw * 2, ch, &got.bytes);
    } else {
        got.bytes.reserve(w * h + cw * ch * 2);
        AppendRows(frame.PlaneData(0), frame.strides[0], w, h, &got.bytes);
        AppendRows(frame.PlaneData(1), frame.strides[1], cw, ch, &got.bytes);
        AppendRows(frame.PlaneData(2), frame.strides[2], cw, ch, &got.bytes);
    }
    return got;
}

class RecordingSink : public zerivo::nerbo::VideoFrameOutput {
  public:
    bool HasOutput() override { return wants; }
    bool Output(std::shared_ptr<VideoFrame> frame) override {
        ++offered;
        if (!accepts) return false;
        received.push_back(Copy(*frame, std::move(spare)));
        spare = {};
        if (keepFrames) held.push_back(frame);
        return true;
    }
    uint64_t GetOutputSink() override { return reinterpret_cast<uintptr_t>(this); }

    bool wants = true;
    bool accepts = true;
    bool keepFrames = false;
    int offered = 0;
    std::vector<Received> received;
    std::vector<std::shared_ptr<VideoFrame>> held;
    // Storage the next copy fills, given back by a test done with an earlier one.
    std::vector<uint8_t> spare;
};

// Top-first rows as GL keeps a picture (bottom row first), so a node draws it upright.
void FlipRowsInto(const std::vector<uint8_t>& rgba, size_t width, size_t height,
                  std::vector<uint8_t>* out) {
    out->resize(rgba.size());
    const size_t row = width * 4;
    for (size_t r = 0; r < height; ++r) {
        std::memcpy(&(*out)[r * row], &rgba[(height - 1 - r) * row], row);
    }
}

// A picture of distinct pixels: every pixel differs from its neighbours, so a shift or a flip
// shows.
std::vector<uint8_t> Pattern(uint32_t width, uint32_t height, uint8_t seed) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(x * 7 + seed);
            p[1] = uint8_t(y * 13 + x);
            p[2] = uint8_t(x * y + seed * 3);
            p[3] = 255;
        }
    }
    return rgba;
}

std::vector<uint8_t> RgbaToBgra(std::vector<uint8_t> rgba) {
    for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    return rgba;
}

class OutputNodeTest : public testing::NodeTest {
  protected:
    OutputNodeTest() : NodeTest(640, 360) {}

    // A texture holding the top-first RGBA picture upright.
    Ref<GLTexture2D> Upload(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
        FlipRowsInto(rgba, width, height, &flipped_);
        Ref<GLTexture2D> texture = device().AcquireTexture(
            MakeRef<TextureDescriptor>(nullptr, kTextureFormatRGBA8888, width, height, 1u, 0u, 0u),
            flipped_.data());
        return texture;
    }
    void Replace(GLTexture2D& texture, const std::vector<uint8_t>& rgba, uint32_t width,
                 uint32_t height) {
        FlipRowsInto(rgba, width, height, &flipped_);
        texture.ReplaceRegion(TextureRect{0, 0, 0, width, height}, flipped_.data());
    }
    // One frame as the render plugin drives it.
    static void Frame(OutputNode& node, int64_t pts) {
        node.Update(pts);
        node.Draw(Mat4());
    }

  private:
    std::vector<uint8_t> flipped_;  // reused by every upload
};

// Per plane PSNR of a frame (tight planes) against ffmpeg's, each at least `minimum` dB.
::testing::AssertionResult PlanesClose(const std::vector<uint8_t>& actual, const uint8_t* expected,
                                       uint32_t width, uint32_t height, bool nv12, double minimum) {
    const size_t luma = size_t(width) * height;
    const size_t chroma = size_t((width + 1) / 2) * ((height + 1) / 2);
    std::vector<std::pair<size_t, size_t>> planes = {{0, luma}};
    if (nv12) {
        planes.push_back({luma, chroma * 2});
    } else {
        planes.push_back({luma, chroma});
        planes.push_back({luma + chroma, chroma});
    }
    for (size_t p = 0; p < planes.size(); ++p) {
        const double db = testkit::Psnr(actual.data() + planes[p].first, expected + planes[p].first,
                                        planes[p].second);
        if (db < minimum)
            return ::testing::AssertionFailure() << "plane " << p << ": " << db << " dB";
    }
    return ::testing::AssertionSuccess();
}

// 60 frames of a PNG-coded testsrc2 clip through the raw node, as I420 and as NV12, each frame
// stamped with the encoder time the plugin holds on the node.
TEST_F(OutputNodeTest, RawFramesEqualFfmpegBt601VideoRange) {
    constexpr uint32_t kW = 1280;
    constexpr uint32_t kH = 720;
    constexpr int kFrames = 60;
    testkit::TempDir dir("output_node");
    const std::string clip = dir.File("clip.mkv");
    const std::string q = testkit::ShellQuote(clip);
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 60 -c:v png " + q));
    // One decode of the clip for the three outputs.
    ASSERT_TRUE(testkit::Ffmpeg(
        "-i " + q + " -map 0:v -pix_fmt rgba -f rawvideo " +
        testkit::ShellQuote(dir.File("clip.rgba")) +
        " -map 0:v -vf scale=out_color_matrix=bt601:out_range=tv,format=yuv420p -f rawvideo " +
        testkit::ShellQuote(dir.File("ref.i420")) +
        " -map 0:v -vf scale=out_color_matrix=bt601:out_range=tv,format=nv12 -f rawvideo " +
        testkit::ShellQuote(dir.File("ref.nv12"))));

    const size_t frameRgba = size_t(kW) * kH * 4;
    const size_t frameYuv = size_t(kW) * kH * 3 / 2;
    // Read straight from the texture (1:1), and drawn into the frame buffer first.
    const std::vector<std::pair<uint32_t, bool>> runs = {{RawDataOutputNode::kFormatI420, true},
                                                         {RawDataOutputNode::kFormatNV12, true},
                                                         {RawDataOutputNode::kFormatI420, false},
                                                         {RawDataOutputNode::kFormatNV12, false}};
    for (const auto& [format, direct] : runs) {
        SCOPED_TRACE(direct ? "read directly" : "drawn");
        SCOPED_TRACE(format);
        const bool nv12 = format == RawDataOutputNode::kFormatNV12;
        std::ifstream pictures(dir.File("clip.rgba"), std::ios::binary);
        std::ifstream reference(dir.File(nv12 ? "ref.nv12" : "ref.i420"), std::ios::binary);
        RecordingSink sink;
        RawDataOutputNode node(1);
        node.SetEngine(&engine());
        node.SetFrameSink(&sink);
        node.SetSize(kW, kH);
        node.SetFps(30.0);
        node.SetName(OutputNode::kEncoderName);
        node.SetPixelFormat(format);
        node.SetReadDirect(direct);
        Ref<GLTexture2D> texture;
        std::vector<uint8_t> rgba(frameRgba);
        std::vector<uint8_t> expected(frameYuv);
        const std::string rawPath = dir.File(nv12 ? "out.nv12" : "out.i420");
        std::ofstream raw(rawPath, std::ios::binary);
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(pictures.read(reinterpret_cast<char*>(rgba.data()), rgba.size()));
            if (!texture) {
                texture = Upload(rgba, kW, kH);
                node.SetTexture(texture);
            } else {
                Replace(*texture, rgba, kW, kH);
            }
            // The encoder's clock runs apart from the scene's.
            const int64_t encoderTime = 5'000'000 + i * 1'000'000LL / 30;
            node.SetHeldPts(encoderTime);
            Frame(node, 123 + i * 40'000);
            ASSERT_EQ(sink.received.size(), size_t(i + 1));
            const Received& got = sink.received.back();
            EXPECT_EQ(got.pts, encoderTime);
            EXPECT_EQ(got.format, format);
            ASSERT_EQ(got.width, kW);
            ASSERT_EQ(got.height, kH);
            ASSERT_TRUE(reference.read(reinterpret_cast<char*>(expected.data()), expected.size()));
            EXPECT_TRUE(PlanesClose(got.bytes, expected.data(), kW, kH, nv12, 40.0))
                << "frame " << i;
            raw.write(reinterpret_cast<const char*>(got.bytes.data()), got.bytes.size());
            sink.spare = std::move(sink.received.back().bytes);
        }
        raw.close();
        // A 1:1 picture needs no frame buffer unless drawing is asked for.
        EXPECT_EQ(node.GetFrameBuffer() != nullptr, !direct);
        const rapidjson::Document probe = testkit::FfprobeJson(
            std::string("-f rawvideo -pixel_format ") + (nv12 ? "nv12" : "yuv420p") +
                " -video_size 1280x720 -framerate 30 -count_frames -show_entries "
                "stream=nb_read_frames,width,height",
            rawPath);
        ASSERT_TRUE(probe.IsObject() && probe.HasMember("streams") && probe["streams"].Size() == 1);
        const auto& stream = probe["streams"][0];
        EXPECT_EQ(stream["width"].GetInt(), int(kW));
        EXPECT_EQ(stream["height"].GetInt(), int(kH));
        EXPECT_EQ(std::string(stream["nb_read_frames"].GetString()), "60");
    }
}

// The frames a sink lets go are filled again: a steady stream makes no new frame.
TEST_F(OutputNodeTest, RawFramesAreReusedOnceTheSinkLetsGo) {
    const std::vector<uint8_t> picture = Pattern(64, 32, 1);
    RecordingSink sink;
    sink.keepFrames = true;
    RawDataOutputNode node(1);
    node.SetEngine(&engine());
    node.SetFrameSink(&sink);
    node.SetSize(64, 32);
    node.SetTexture(Upload(picture, 64, 32));
    Frame(node, 1);
    Frame(node, 2);
    ASSERT_EQ(sink.held.size(), 2u);
    const VideoFrame* pooled[2] = {sink.held[0].get(), sink.held[1].get()};
    EXPECT_NE(pooled[0], pooled[1]);  // the first is still held: not overwritten
    sink.held.clear();
    for (int64_t pts = 3; pts <= 6; ++pts) {
        Frame(node, pts);
        ASSERT_EQ(sink.held.size(), 1u);
        // One of the two pooled frames comes back, with this frame's time.
        EXPECT_TRUE(sink.held[0].get() == pooled[0] || sink.held[0].get() == pooled[1]);
        EXPECT_EQ(sink.held[0]->pts, pts);
        sink.held.clear();
    }
    EXPECT_EQ(sink.received.size(), 6u);
}

// Odd sizes: chroma planes round up, for both formats and both paths, against ffmpeg. The picture
// is small and sharp, where the two chroma filters differ most (about 33 dB, the lone last column
// the most); a missing or stale chroma row or column falls near 20 dB.
TEST_F(OutputNodeTest, OddSizesEqualFfmpeg) {
    constexpr uint32_t kW = 33;
    constexpr uint32_t kH = 17;
    testkit::TempDir dir("output_node_odd");
    const std::string rgbaPath = dir.File("in.rgba");
    const std::string in =
        "-f rawvideo -pixel_format rgba -video_size 33x17 -i " + testkit::ShellQuote(rgbaPath);
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i testsrc2=size=64x32 -frames:v 1 -vf format=rgba,crop=33:17:3:5 "
        "-f rawvideo " +
        testkit::ShellQuote(rgbaPath)));
    ASSERT_TRUE(testkit::Ffmpeg(
        in + " -map 0:v -vf scale=out_color_matrix=bt601:out_range=tv,format=yuv420p -f rawvideo " +
        testkit::ShellQuote(dir.File("ref.i420")) +
        " -map 0:v -vf scale=out_color_matrix=bt601:out_range=tv,format=nv12 -f rawvideo " +
        testkit::ShellQuote(dir.File("ref.nv12"))));
    const std::vector<uint8_t> picture = testkit::ReadFileBytes(rgbaPath);
    ASSERT_EQ(picture.size(), size_t(kW) * kH * 4);
    Ref<GLTexture2D> texture = Upload(picture, kW, kH);
    for (const uint32_t format : {RawDataOutputNode::kFormatI420, RawDataOutputNode::kFormatNV12}) {
        const bool nv12 = format == RawDataOutputNode::kFormatNV12;
        const std::vector<uint8_t> expected =
            testkit::ReadFileBytes(dir.File(nv12 ? "ref.nv12" : "ref.i420"));
        for (const bool direct : {true, false}) {
            SCOPED_TRACE(std::to_string(format) + (direct ? " read directly" : " drawn"));
            RecordingSink sink;
            RawDataOutputNode node(1);
            node.SetEngine(&engine());
            node.SetFrameSink(&sink);
            node.SetSize(kW, kH);
            node.SetPixelFormat(format);
            node.SetReadDirect(direct);
            node.SetTexture(texture);
            Frame(node, 1);
            ASSERT_EQ(sink.received.size(), 1u);
            ASSERT_EQ(sink.received[0].bytes.size(), expected.size());
            EXPECT_TRUE(PlanesClose(sink.received[0].bytes, expected.data(), kW, kH, nv12, 30.0));
        }
    }
}

// The pixel-buffer node hands frames wrapping BGRA pool buffers, top row first; when the sink
// holds every buffer the fallback keeps the configured size (not the window's) and the bytes
// BGRA.
TEST_F(OutputNodeTest, PixelBufferFramesHoldThePictureInBgraAlsoThroughTheFallback) {
    constexpr uint32_t kW = 320;
    constexpr uint32_t kH = 180;  // the window is 640 x 360
    const std::vector<uint8_t> picture = Pattern(kW, kH, 9);
    const std::vector<uint8_t> bgra = RgbaToBgra(picture);
    for (const bool withPass : {false, true}) {
        SCOPED_TRACE(withPass ? "shader pass" : "own program");
        RecordingSink sink;
        sink.keepFrames = true;
        PixelBufferOutputNode node(1);
        node.SetEngine(&engine());
        node.SetDrawWithPass(withPass);
        node.SetFrameSink(&sink);
        node.SetSize(kW, kH);
        node.SetFps(0.0);
        node.SetTexture(Upload(picture, kW, kH));
        testing::LogCapture log;
        const size_t frames = PixelFrameBuffer::kDefaultMinimumBufferCount + 3;
        for (size_t i = 0; i < frames; ++i) Frame(node, int64_t(i) + 1);
        ASSERT_EQ(sink.received.size(), frames);
        size_t pooled = 0;
        for (size_t i = 0; i < frames; ++i) {
            const Received& got = sink.received[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(got.format, 6u);
            EXPECT_EQ(got.width, kW);
            EXPECT_EQ(got.height, kH);
            EXPECT_EQ(got.pts, int64_t(i) + 1);
            pooled += got.pixelBuffer ? 1 : 0;
            EXPECT_TRUE(testing::ImagesMatch("pixel_buffer_output", got.bytes, bgra, kW, kH, 1));
        }
        EXPECT_EQ(pooled, size_t(PixelFrameBuffer::kDefaultMinimumBufferCount));
        EXPECT_NE(node.GetFallbackTarget(), nullptr);
        EXPECT_GE(log.CountContaining("PixelBufferOutputNode fbo apply failed"), 3u);

        // Buffers given back: the pool serves again.
        sink.held.clear();
        Frame(node, 100);
        ASSERT_FALSE(sink.received.empty());
        EXPECT_TRUE(sink.received.back().pixelBuffer);
    }
}

// The flip vector reaches the picture through the node's scale, for both kinds.
TEST_F(OutputNodeTest, ScaleMirrorsTheOutput) {
    constexpr uint32_t kW = 48;
    constexpr uint32_t kH = 24;
    const std::vector<uint8_t> picture = Pattern(kW, kH, 4);
    std::vector<uint8_t> mirrored(picture.size());
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            std::memcpy(&mirrored[(size_t(y) * kW + x) * 4],
                        &picture[(size_t(y) * kW + (kW - 1 - x)) * 4], 4);
        }
    }
    for (const bool withPass : {false, true}) {
        SCOPED_TRACE(withPass ? "shader pass" : "own program");
        RecordingSink sink;
        PixelBufferOutputNode node(1);
        node.SetEngine(&engine());
        node.SetDrawWithPass(withPass);
        node.SetFrameSink(&sink);
        node.SetSize(kW, kH);
        node.SetScale(-1.0f, 1.0f, 1.0f);
        node.SetTexture(Upload(picture, kW, kH));
        Frame(node, 1);
        ASSERT_EQ(sink.received.size(), 1u);
        EXPECT_TRUE(testing::ImagesMatch("mirrored_output", sink.received[0].bytes,
                                         RgbaToBgra(mirrored), kW, kH, 1));
    }
}

// Frame pacing: each row gives a rate, the frame times in order, which of them are dropped and
// the adaptive interval after the last.
TEST(OutputNodePacing, Table) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double fps;
        std::vector<int64_t> times;
        std::vector<bool> dropped;
        int64_t nominal;
        int64_t adaptive;
    };
    const int64_t t = 1'000'000;
    const std::vector<Case> cases = {
        {"30 fps: +10 ms dropped, +20 ms kept and corrected",
         30.0,
         {t, t + 10'000, t + 20'000},
         {false, true, false},
         33333,
         46666},
        {"30 fps: on time keeps the interval",
         30.0,
         {t, t + 33333, t + 66666},
         {false, false, false},
         33333,
         33333},
        {"a time not later than the last kept passes",
         30.0,
         {t, t, t - 5, t - 4},
         {false, false, false, true},
         33333,
         33333},
        {"while the last kept time is 0 every frame passes",
         30.0,
         {0, 0, 1, 2},
         {false, false, false, true},
         33333,
         33333},
        {"a late frame's correction below 1 falls back to the interval",
         30.0,
         {t, t + 200'000},
         {false, false},
         33333,
         33333},
        {"0 fps: off", 0.0, {t, t + 1, t + 2}, {false, false, false}, 0, 0},
        {"negative fps: off", -30.0, {t, t + 1}, {false, false}, 0, 0},
        {"NaN fps: off", nan, {t, t + 1}, {false, false}, 0, 0},
        {"infinite fps: off", inf, {t, t + 1}, {false, false}, 0, 0},
        {"a rate too small for the interval: off", 1e-300, {t, t + 1}, {false, false}, 0, 0},
        {"extreme times do not overflow",
         1.0,
         {1, std::numeric_limits<int64_t>::max()},
         {false, false},
         1'000'000,
         1'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputNode node(1);
        node.SetFps(c.fps);
        EXPECT_EQ(node.GetNominalInterval(), c.nominal);
        for (size_t i = 0; i < c.times.size(); ++i) {
            EXPECT_EQ(node.ShouldDropFrame(c.times[i]), c.dropped[i]) << "frame " << i;
        }
        EXPECT_EQ(node.GetAdaptiveInterval(), c.adaptive);
    }
}

// Held times: updates leave them alone; without the hold the scene's time goes through.
TEST(OutputNodeTime, HoldAndUpdate) {
    OutputNode node(1);
    node.Update(10);
    EXPECT_EQ(node.GetPts(), 10);
    EXPECT_FALSE(node.IsPtsHeld());
    node.SetHeldPts(777);
    node.Update(20);
    EXPECT_TRUE(node.IsPtsHeld());
    EXPECT_EQ(node.GetPts(), 777);
    node.SetHoldPts(0);
    node.Update(30);
    EXPECT_EQ(node.GetPts(), 30);
    node.SetHoldPts(1);
    node.Update(40);
    EXPECT_EQ(node.GetPts(), 30);
}

// The same size keeps the target; a new one remakes it on the next frame; a size with a zero
// side takes the picture's size.
TEST_F(OutputNodeTest, SizeRules) {
    RecordingSink sink;
    RawDataOutputNode node(1);
    node.SetEngine(&engine());
    node.SetFrameSink(&sink);
    node.SetTexture(Upload(Pattern(72, 128, 2), 72, 128));
    node.SetSize(720, 1280);
    Frame(node, 1);
    const FrameBuffer* first = node.GetFrameBuffer().get();
    ASSERT_NE(first, nullptr);
    node.SetSize(720, 1280);
    EXPECT_FALSE(node.HasFlags(OutputNode::kFlagNewTarget));
    Frame(node, 2);
    EXPECT_EQ(node.GetFrameBuffer().get(), first);
    node.SetSize(1080, 1920);
    EXPECT_TRUE(node.HasFlags(OutputNode::kFlagNewTarget));
    Frame(node, 3);
    ASSERT_NE(node.GetFrameBuffer(), nullptr);
    EXPECT_EQ(node.GetFrameBuffer()->getWidth(), 1080);
    EXPECT_FALSE(node.HasFlags(OutputNode::kFlagNewTarget));

    const std::vector<std::pair<uint32_t, uint32_t>> zeroSided = {{0, 0}, {640, 0}, {0, 480}};
    for (const auto& [w, h] : zeroSided) {
        node.SetSize(w, h);
        Frame(node, 4);
        ASSERT_FALSE(sink.received.empty());
        EXPECT_EQ(sink.received.back().width, 72u) << w << "x" << h;
        EXPECT_EQ(sink.received.back().height, 128u) << w << "x" << h;
    }

    // The same for the pixel-buffer node.
    PixelBufferOutputNode pixel(2);
    pixel.SetEngine(&engine());
    pixel.SetFrameSink(&sink);
    pixel.SetSize(0, 90);
    pixel.SetTexture(Upload(Pattern(72, 128, 2), 72, 128));
    Frame(pixel, 5);
    EXPECT_EQ(sink.received.back().width, 72u);
    EXPECT_EQ(sink.received.back().height, 128u);
}

// The raw node draws its first input when there is no explicit texture, and its children over it.
TEST_F(OutputNodeTest, RawNodeDrawsItsInputAndChildren) {
    for (const bool withPass : {false, true}) {
        SCOPED_TRACE(withPass ? "shader pass" : "own program");
        RecordingSink sink;
        RawDataOutputNode node(1);
        node.SetEngine(&engine());
        node.SetDrawWithPass(withPass);
        node.SetFrameSink(&sink);
        node.SetSize(64, 36);
        testing::ProbeNode input(2);
        input.SetEngine(&engine());
        input.SetColor(1, 0, 0, 1);
        ASSERT_TRUE(node.SetInput(&input, 0));
        Frame(node, 1);
        ASSERT_EQ(sink.received.size(), 1u);
        // Red in BT.601 video range: Y 81, U 90, V 240.
        EXPECT_NEAR(sink.received[0].bytes[0], 81, 2);
        EXPECT_NEAR(sink.received[0].bytes[64 * 36], 90, 2);
        EXPECT_NEAR(sink.received[0].bytes[64 * 36 + 32 * 18], 240, 2);

        testing::ProbeNode child(3);
        child.SetEngine(&engine());
        child.SetColor(0, 0, 1, 1);
        ASSERT_TRUE(node.AddChild(&child));
        Frame(node, 2);
        ASSERT_EQ(sink.received.size(), 2u);
        // Blue: Y 41.
        EXPECT_NEAR(sink.received[1].bytes[0], 41, 2);
        EXPECT_EQ(input.drawCalls, 2);
    }
}

// Without a picture of its own, the raw node clears its frame buffer unless its first child
// writes all of it first (a filter, or a group whose member does so, at the window's size).
TEST_F(OutputNodeTest, RawNodeSkipsItsClearOnlyUnderAChildThatFillsTheFrame) {
    enum Child { kFilter, kPartial, kGroupOfEqualiser, kGroupOfBackgroundGroup };
    struct Case {
        const char* name;
        Child child;
        uint32_t width, height;
        uint8_t cornerY;  // blue 41, black 16
        size_t clears;    // in the second frame of the child
    };
    const Case cases[] = {
        {"filter", kFilter, 640, 360, 41, 1},
        {"part of the frame", kPartial, 640, 360, 16, 1},
        {"group of an equaliser", kGroupOfEqualiser, 640, 360, 41, 1},
        {"group of a stream's background group", kGroupOfBackgroundGroup, 640, 360, 41, 1},
        {"filter, frame not the window's size", kFilter, 64, 36, 41, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        RawDataOutputNode node(1);
        node.SetEngine(&engine());
        node.SetFrameSink(&sink);
        node.SetSize(c.width, c.height);
        // A red frame first, so a clear left out would show it.
        testing::ProbeNode red(2);
        red.SetEngine(&engine());
        red.SetColor(1, 0, 0, 1);
        ASSERT_TRUE(node.AddChild(&red));
        Frame(node, 1);
        node.RemoveChild(&red);

        testing::ProbeNode blue(3);
        blue.SetEngine(&engine());
        blue.SetColor(0, 0, 1, 1);
        LutFilterNode filter(4);
        filter.SetEngine(&engine());
        VideoEqNode equaliser(5);
        equaliser.SetEngine(&engine());
        TransitionNodeGroup group(6);
        group.SetEngine(&engine());
        BackgroundDisplayNodeGroup background(7);
        background.SetEngine(&engine());
        if (c.child == kFilter) {
            ASSERT_TRUE(filter.SetInput(&blue, 0));
            ASSERT_TRUE(node.AddChild(&filter));
        } else if (c.child == kPartial) {
            blue.SetScale(0.5f, 0.5f, 1.0f);
            ASSERT_TRUE(node.AddChild(&blue));
        } else {
            ASSERT_TRUE(equaliser.SetInput(&blue, 0));
            if (c.child == kGroupOfEqualiser) {
                ASSERT_TRUE(group.addNode(&equaliser));
            } else {
                ASSERT_TRUE(background.addNode(&equaliser));
                ASSERT_TRUE(group.addNode(&background));
            }
            ASSERT_TRUE(node.AddChild(&group));
        }
        Frame(node, 2);
        testing::GLCallRecorder calls;
        Frame(node, 3);
        EXPECT_EQ(calls.Count("glClear"), c.clears);
        ASSERT_EQ(sink.received.size(), 3u);
        EXPECT_NEAR(sink.received[2].bytes[0], c.cornerY, 2);
    }
}

// Without an explicit texture the pixel-buffer node draws its first input's picture.
TEST_F(OutputNodeTest, PixelBufferNodeDrawsItsInput) {
    RecordingSink sink;
    PixelBufferOutputNode node(1);
    node.SetEngine(&engine());
    node.SetFrameSink(&sink);
    node.SetSize(64, 36);
    testing::ProbeNode input(2);
    input.SetEngine(&engine());
    input.SetColor(1, 0.5f, 0, 1);
    ASSERT_TRUE(node.SetInput(&input, 0));
    Frame(node, 1);
    ASSERT_EQ(sink.received.size(), 1u);
    const std::vector<uint8_t>& bgra = sink.received[0].bytes;
    ASSERT_EQ(bgra.size(), 64u * 36 * 4);
    for (size_t i = 0; i < bgra.size(); i += 4) {
        ASSERT_EQ(bgra[i], 0) << i;
        ASSERT_NEAR(bgra[i + 1], 128, 1) << i;
        ASSERT_EQ(bgra[i + 2], 255) << i;
        ASSERT_EQ(bgra[i + 3], 255) << i;
    }
}

// Nothing partial or stale reaches a sink: no sink, a sink that wants nothing, nothing to draw,
// a format other than 9 and 12 (retried next frame), a target that cannot be made, a refusing
// sink. Each is logged where it is a fault, and nothing crashes.
TEST_F(OutputNodeTest, NothingReachesTheSinkWithoutAWholeFrame) {
    testing::LogCapture log(kLogDebug);
    const std::vector<uint8_t> picture = Pattern(32, 16, 3);
    Ref<GLTexture2D> texture = Upload(picture, 32, 16);
    for (const bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw" : "pixel buffer");
        std::unique_ptr<OutputNode> node;
        if (raw) {
            node = std::make_unique<RawDataOutputNode>(1);
        } else {
            node = std::make_unique<PixelBufferOutputNode>(1);
        }
        node->SetEngine(&engine());
        node->SetSize(32, 16);
        Frame(*node, 1);  // no sink

        RecordingSink sink;
        node->SetFrameSink(&sink);
        sink.wants = false;
        node->SetTexture(texture);
        Frame(*node, 2);
        EXPECT_EQ(sink.offered, 0);
        sink.wants = true;

        // A good frame, then the picture goes away: the target's old content must not go out.
        Frame(*node, 3);
        EXPECT_EQ(sink.offered, 1);
        log.Clear();
        node->SetTexture(nullptr);
        Frame(*node, 4);
        EXPECT_EQ(sink.offered, 1);
        EXPECT_EQ(log.CountContaining(raw ? "no texture to draw"
                                          : "PixelBufferOutputNode target node texture is invalid"),
                  1u);
        node->SetTexture(texture);

        if (raw) {
            auto* rawNode = static_cast<RawDataOutputNode*>(node.get());
            for (const uint32_t format : {8u, 10u, 19u, 20u, 0u, 99u}) {
                log.Clear();
                rawNode->SetPixelFormat(format);
                Frame(*node, 5);
                EXPECT_EQ(sink.offered, 1);
                EXPECT_EQ(log.CountContaining("pixel format " + std::to_string(format) +
                                              " not supported now"),
                          1u);
            }
            rawNode->SetPixelFormat(RawDataOutputNode::kFormatNV12);
            Frame(*node, 6);
            EXPECT_EQ(sink.offered, 2);
            EXPECT_EQ(sink.received.back().format, 12u);
        } else {
            Frame(*node, 6);
            EXPECT_EQ(sink.offered, 2);
        }

        log.Clear();
        node->SetSize(100000, 16);
        Frame(*node, 7);
        EXPECT_EQ(sink.offered, 2);
        EXPECT_EQ(log.CountContaining("can be made"), 1u);
        node->SetSize(32, 16);

        sink.accepts = false;
        log.Clear();
        Frame(*node, 8);
        EXPECT_EQ(sink.offered, 3);
        EXPECT_EQ(log.CountContaining("sink refused the frame of pts 8"), 1u);
        sink.accepts = true;
        Frame(*node, 9);
        EXPECT_EQ(sink.offered, 4);
        EXPECT_EQ(sink.received.size(), 3u);
        node->SetFrameSink(nullptr);
        Frame(*node, 10);

        // Recycled: the explicit texture goes with the inputs.
        node->SetFrameSink(&sink);
        node->Reset();
        EXPECT_EQ(node->GetTexture(), nullptr);
        Frame(*node, 11);
        EXPECT_EQ(sink.offered, 4);
    }
}

// A texture that cannot be attached for reading is drawn instead, from then on.
TEST_F(OutputNodeTest, RawNodeDrawsATextureItCannotRead) {
    GLuint name = 0;
    glGenTextures(1, &name);  // no storage: no framebuffer can hold it
    Ref<GLTexture2D> bare = device().WrapTexture(name, 32, 16, 1);
    ASSERT_TRUE(bare);
    testing::LogCapture log;
    RecordingSink sink;
    RawDataOutputNode node(1);
    node.SetEngine(&engine());
    node.SetFrameSink(&sink);
    node.SetTexture(bare);
    Frame(node, 1);
    Frame(node, 2);
    EXPECT_EQ(sink.received.size(), 2u);
    EXPECT_EQ(log.CountContaining("read by drawing it"), 1u);
    EXPECT_NE(node.GetFrameBuffer(), nullptr);
    node.SetTexture(nullptr);
    bare = nullptr;
    glDeleteTextures(1, &name);
}

// An invisible raw node hands out nothing; a dropped frame is logged at debug level only.
TEST_F(OutputNodeTest, InvisibleAndPacedFrames) {
    testing::LogCapture log(kLogDebug);
    RecordingSink sink;
    RawDataOutputNode node(1);
    node.SetEngine(&engine());
    node.SetFrameSink(&sink);
    node.SetSize(16, 16);
    node.SetTexture(Upload(Pattern(16, 16, 5), 16, 16));
    node.SetVisible(0);
    Frame(node, 1'000'000);
    EXPECT_EQ(sink.offered, 0);
    node.SetVisible(1);
    node.SetFps(30.0);
    for (const int64_t pts : {1'000'000, 1'010'000, 1'020'000}) Frame(node, pts);
    ASSERT_EQ(sink.received.size(), 2u);
    EXPECT_EQ(sink.received[1].pts, 1'020'000);
    EXPECT_EQ(log.CountContaining("output drop frame pts 1010000"), 1u);
}

}  // namespace
}  // namespace tolm
