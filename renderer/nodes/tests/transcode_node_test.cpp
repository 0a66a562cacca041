// The transcoder's renderer and its node: testsrc2 pictures in memory frames scaled, cut and
// turned into RGBA, I420 and pixel-buffer frames, against ffmpeg's scale, crop and transpose;
// background clears; output sizes and crops out of range; refused frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/media/ImageFormat.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "renderer/engine/tests/support/EngineTestSupport.h"
#include "renderer/loaders/FrameAsyncLoader.h"
#include "renderer/nodes/RendererForTranscoder.h"
#include "renderer/nodes/VideoFrameOutput.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/rhi/GLExternalImageTexture.h"
#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using zerivo::nerbo::RefPtr;
using zerivo::nerbo::VideoFrame;

// Draws ffmpeg test pictures through the transcode renderer and compares the frames it hands on
// with ffmpeg's own result for the same operation, mostly by PSNR. Pictures writes the source
// files on first use, ReadY4m or Nv12Of turns one into a memory frame, and RenderOne pushes it
// through the renderer into the Listener. FfmpegRaws makes the references from the same files and
// keeps its raw outputs in the same folder, so the names within one run have to differ. Renderer
// settings stay in force from one render to the next inside a test, so the order of setters and
// cases matters.
constexpr const char* kColor = "in_color_matrix=bt601:in_range=tv";

// testsrc2 pictures as Y4M (yuv420p, video range), made once for the whole program.
class Pictures {
  public:
    // The function-local static runs ffmpeg on the first call and hands the same folder to later
    // callers, so the cost is paid once and the files stay until the program ends.
    static Pictures& Get() {
        static Pictures pictures;
        return pictures;
    }
    std::string File(const std::string& name) const { return dir_.File(name); }
    const std::string& Folder() const { return dir_.path(); }
    // Stays false when the ffmpeg run fails. SetUp asserts it, so a missing source picture stops a
    // test before it renders anything.
    bool ok = false;

  private:
    // One run with two generated inputs: 0 is the 1920x1080 picture and 1 the 320x240 one, which
    // is what the -map numbers select. dir_ is built before this body starts, so File() already
    // gives usable paths.
    Pictures() {
        const std::string src = "-f lavfi -i testsrc2=size=";
        ok = testkit::Ffmpeg(
            src + "1920x1080:rate=25 " + src + "320x240:rate=25 " +
            "-map 0:v -frames:v 1 -pix_fmt yuv420p " + testkit::ShellQuote(File("big.y4m")) +
            " -map 1:v -frames:v 1 -pix_fmt yuv420p " + testkit::ShellQuote(File("small.y4m")) +
            " -map 0:v -frames:v 1 -pix_fmt rgb24 " + testkit::ShellQuote(File("big.png")));
    }
    testkit::TempDir dir_{"transcode"};
};

// The first picture of a yuv420p Y4M file as an I420 memory frame (pts 1000, duration 40000).
RefPtr<VideoFrame> ReadY4m(const std::string& file, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(file);
    const std::string text(bytes.begin(), bytes.end());
    // A Y4M file has a text header line, then for each picture a line that starts with FRAME, then
    // the raw planes. The samples therefore begin just after the newline that ends the first FRAME
    // line.
    const size_t frameTag = text.find("FRAME");
    if (frameTag == std::string::npos) return nullptr;
    const size_t start = text.find('\n', frameTag) + 1;
    // Chroma sides round up, so an odd width or height keeps its last column or row. For 320x240
    // this gives 160x120 per chroma plane and 76800 + 2 * 19200 = 115200 bytes in all.
    const size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    const size_t size = size_t(width) * height + 2 * cw * ch;
    // A file shorter than one whole picture gives null, which keeps the copy below inside the
    // buffer. Callers assert the returned frame.
    if (bytes.size() < start + size) return nullptr;
    RefPtr<VideoFrame> frame = zerivo::nerbo::MakeRefPtr<VideoFrame>(
        width, height, VideoFrame::Strides{width, uint32_t(cw), uint32_t(cw), 0},
        uint32_t(zerivo::nerbo::IMAGE_FORMAT_YUV420P), 1000, 40000, 0,
        uint32_t(zerivo::nerbo::kColorSpaceBT601), uint32_t(zerivo::nerbo::kColorRangeVideo));
    // One copy fills Y, U and V together. This depends on strides equal to the row widths and on
    // the planes lying back to back from plane 0, the same order as in the file.
    std::memcpy(frame->PlaneData(0), bytes.data() + start, size);
    return frame;
}

// The same picture as NV12 (chroma pairs U, V).
RefPtr<VideoFrame> Nv12Of(const VideoFrame& i420) {
    // The source has to be tightly packed, as ReadY4m makes it, because the copies below step
    // through whole planes and do not look at the strides.
    const uint32_t w = i420.width, h = i420.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    RefPtr<VideoFrame> frame = zerivo::nerbo::MakeRefPtr<VideoFrame>(
        w, h, VideoFrame::Strides{w, 2 * cw, 0, 0}, uint32_t(zerivo::nerbo::IMAGE_FORMAT_NV12),
        i420.pts, i420.duration, 0, i420.colorSpace, i420.colorRange);
    std::memcpy(frame->PlaneData(0), i420.PlaneData(0), size_t(w) * h);
    // Chroma sample i lands in bytes 2i (U) and 2i + 1 (V) of plane 1, so sample 5 fills bytes 10
    // and 11. This is why the chroma stride above is 2 * cw.
    for (size_t i = 0; i < size_t(cw) * ch; ++i) {
        frame->PlaneData(1)[2 * i] = i420.PlaneData(1)[i];
        frame->PlaneData(1)[2 * i + 1] = i420.PlaneData(2)[i];
    }
    return frame;
}

// One output of FfmpegRaws: `graph` on `input` as raw bytes of `pixFmt`, through "<name>.raw".
struct RawRequest {
    // Becomes the file name of the raw output, so two requests of one run must not share it.
    std::string name;
    std::string input;
    std::string graph;
    const char* pixFmt;
};

// The outputs of one ffmpeg run, each input read once; all empty when the run fails.
std::vector<std::vector<uint8_t>> FfmpegRaws(const std::vector<RawRequest>& requests) {
    std::vector<std::string> inputs;
    std::string outputs;
    for (const RawRequest& r : requests) {
        // A path not seen before gives the index one past the end, which is the place push_back
        // then puts it in. Two requests on big.y4m thus both map input 0 and ffmpeg decodes the
        // file once.
        size_t index = std::find(inputs.begin(), inputs.end(), r.input) - inputs.begin();
        if (index == inputs.size()) inputs.push_back(r.input);
        outputs += " -map " + std::to_string(index) + ":v -vf " + testkit::ShellQuote(r.graph) +
                   " -frames:v 1 -f rawvideo -pix_fmt " + r.pixFmt + " " +
                   testkit::ShellQuote(Pictures::Get().File(r.name + ".raw"));
    }
    std::string args;
    for (const std::string& input : inputs) args += "-i " + testkit::ShellQuote(input) + " ";
    // Sized before the run, so a failure still gives one empty entry per request and callers can
    // index the result. Entries keep the order of the requests.
    std::vector<std::vector<uint8_t>> bytes(requests.size());
    if (!testkit::Ffmpeg(args + outputs)) return bytes;
    for (size_t i = 0; i < requests.size(); ++i) {
        bytes[i] = testkit::ReadFileBytes(Pictures::Get().File(requests[i].name + ".raw"));
    }
    return bytes;
}

std::vector<uint8_t> FfmpegRaw(const std::string& name, const std::string& input,
                               const std::string& graph, const char* pixFmt) {
    // Index 0 exists even when ffmpeg fails; the bytes are then empty.
    return FfmpegRaws({{name, input, graph, pixFmt}})[0];
}

// ffmpeg's conversion to rgb24 at the same size, every chroma sample interpolated.
std::string ToRgb() {
    // No size is given, so the picture keeps its own. The matrix and range in kColor match what
    // ReadY4m marks on its frames. The graph ends in rgb24, so a crop or transpose appended by a
    // caller works on full RGB pixels and not on subsampled chroma.
    return std::string("scale=flags=bicubic+accurate_rnd+full_chroma_int:") + kColor +
           ",format=rgb24";
}

// RGB24 to RGBA (alpha 255).
std::vector<uint8_t> Rgba(const std::vector<uint8_t>& rgb) {
    // Three bytes become four, so a 320x240 picture grows from 230400 to 307200 bytes. Empty input
    // gives empty output.
    std::vector<uint8_t> rgba(rgb.size() / 3 * 4);
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        std::memcpy(&rgba[i * 4], &rgb[i * 3], 3);
        rgba[i * 4 + 3] = 255;
    }
    return rgba;
}

// Collects the frames handed on.
class Listener : public zerivo::nerbo::VideoFrameOutput {
  public:
    // A test clears `wants` to play a listener that takes no frames.
    bool HasOutput() override { return wants; }
    bool Output(std::shared_ptr<VideoFrame> frame) override {
        // Holding the shared pointer also keeps the frame's pixel buffer out of the renderer's
        // pool until `frames` is cleared; the pool test relies on this.
        frames.push_back(std::move(frame));
        return true;
    }
    uint64_t GetOutputSink() override { return 1; }
    bool wants = true;
    std::vector<std::shared_ptr<VideoFrame>> frames;
};

// The picture of an RGBA frame read back from a plain target, top row first.
std::vector<uint8_t> RgbaTopFirst(const VideoFrame& frame) {
    const size_t rowBytes = size_t(frame.width) * 4;
    // Reads the rows as tightly packed at width * 4 bytes; the frame's stride is not consulted.
    // The flip turns GL's bottom-first rows into ffmpeg's order.
    std::vector<uint8_t> rows(frame.PlaneData(0), frame.PlaneData(0) + rowBytes * frame.height);
    return testing::FlipRows(rows, rowBytes);
}

// Copies row by row because the luma stride may be wider than the picture, and gives packed
// samples that can be compared with ffmpeg's raw plane. Rows keep their order, since the YUV
// output is compared without a flip.
std::vector<uint8_t> LumaOf(const VideoFrame& frame) {
    std::vector<uint8_t> luma(size_t(frame.width) * frame.height);
    for (uint32_t r = 0; r < frame.height; ++r) {
        std::memcpy(&luma[size_t(r) * frame.width],
                    frame.PlaneData(0) + size_t(r) * frame.strides[0], frame.width);
    }
    return luma;
}

// Gives each test a fresh renderer with the listener attached. The renderer gets a plain pointer
// to the listener, so TearDown releases the renderer while both members are still alive; on
// destruction the listener, declared last, would go first.
class TranscodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Pictures::Get().ok);
        ASSERT_TRUE(renderer_.Init());
        renderer_.SetFrameListener(&listener_);
    }
    void TearDown() override { renderer_.Release(); }

    // Renders `frame` and answers the one frame handed on (null when none was).
    std::shared_ptr<VideoFrame> RenderOne(const RefPtr<VideoFrame>& frame) {
        // Cleared first, so a frame left from an earlier render is not taken for this one. More
        // than one frame handed on also gives null, which makes the caller's assertion fail.
        listener_.frames.clear();
        if (!renderer_.Render(frame)) return nullptr;
        return listener_.frames.size() == 1 ? listener_.frames.front() : nullptr;
    }

    RendererForTranscoder renderer_;
    Listener listener_;
};

TEST_F(TranscodeTest, ScaleTiersEqualFfmpegInRgbAndLuma) {
    const RefPtr<VideoFrame> frame = ReadY4m(Pictures::Get().File("big.y4m"), 1920, 1080);
    ASSERT_TRUE(frame);
    const RefPtr<VideoFrame> nv12 = Nv12Of(*frame);
    struct Case {
        uint32_t width, height;
        int32_t tier;
        const char* flags;
    };
    // The tier follows how far the picture shrinks: 1920 to 480 is a factor of 4 and expects tier
    // 2 against ffmpeg's area filter, 1920 to 1280 is 1.5 and expects tier 1 against bilinear.
    const Case cases[] = {{480, 270, 2, "area"}, {1280, 720, 1, "bilinear"}};
    // ffmpeg's RGB and YUV pictures of every case, from one run.
    std::vector<RawRequest> requests;
    // Each case adds two requests, RGB then YUV, so case i finds its references at 2 * i and 2 * i
    // + 1. The loop below depends on this order.
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + ":" + std::to_string(c.height);
        requests.push_back({"rgb" + size, Pictures::Get().File("big.y4m"),
                            "scale=" + size + ":flags=" + c.flags +
                                "+accurate_rnd+full_chroma_int:" + kColor + ",format=rgb24",
                            "rgb24"});
        // No colour options here: input and output are both yuv420p, so the samples are scaled
        // without a conversion.
        requests.push_back({"yuv" + size, Pictures::Get().File("big.y4m"),
                            "scale=" + size + ":flags=" + std::string(c.flags), "yuv420p"});
    }
    const std::vector<std::vector<uint8_t>> references = FfmpegRaws(requests);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string size = std::to_string(c.width) + ":" + std::to_string(c.height);
        SCOPED_TRACE(size);
        renderer_.SetOutputSize(int32_t(c.width), int32_t(c.height), 0);

        renderer_.SetOutputPixelFormat(6);
        // Has to be in place before the render, as the line it looks for is written while drawing.
        // The 9 in that line is the format of the I420 input, not the output format 6 set above.
        testing::LogCapture log(kLogInfo);
        const auto rgba = RenderOne(frame);
        ASSERT_TRUE(rgba);
        EXPECT_EQ(renderer_.GetNode()->getTier(), c.tier);
        EXPECT_GE(log.CountContaining("transcode node range " + std::to_string(c.tier) +
                                      " quality 1 format 9"),
                  1u);
        ASSERT_EQ(rgba->width, c.width);
        ASSERT_EQ(rgba->height, c.height);
        EXPECT_EQ(rgba->pts, 1000);
        EXPECT_EQ(rgba->duration, 40000);
        const std::vector<uint8_t>& rgb = references[2 * i];
        EXPECT_TRUE(testing::RgbPsnrAtLeast("transcode_rgb_" + std::to_string(c.width),
                                            RgbaTopFirst(*rgba), Rgba(rgb), c.width, c.height,
                                            35.0));

        // YUV output passes the samples through: I420 and NV12 inputs give ffmpeg's planes.
        renderer_.SetOutputPixelFormat(9);
        const std::vector<uint8_t>& yuv = references[2 * i + 1];
        // The layout must match ffmpeg's packed yuv420p size, since the same U and V offsets index
        // both buffers below. For 480x270 that is 129600 + 2 * 240 * 135 = 194400 bytes.
        const I420Layout layout = I420Layout::For(c.width, c.height);
        ASSERT_EQ(yuv.size(), layout.size);
        // Both inputs hold the same picture, so one reference serves for both and a mistake in
        // reading the interleaved chroma shows as a low U or V value.
        for (const RefPtr<VideoFrame>& input : {frame, nv12}) {
            SCOPED_TRACE(input->format);
            const auto i420 = RenderOne(input);
            ASSERT_TRUE(i420);
            EXPECT_EQ(i420->format, uint32_t(zerivo::nerbo::IMAGE_FORMAT_YUV420P));
            const uint8_t* planes = i420->PlaneData(0);
            const std::vector<uint8_t> luma = LumaOf(*i420);
            EXPECT_GE(testkit::Psnr(luma.data(), yuv.data(), luma.size()), 35.0);
            const size_t chroma = size_t(layout.chromaStride) * layout.chromaRows;
            // Chroma is the mean of each 2 x 2 block, sited where ffmpeg's is; a swap of U and V
            // falls far below this.
            EXPECT_GE(testkit::Psnr(planes + layout.uOffset, yuv.data() + layout.uOffset, chroma),
                      35.0);
            EXPECT_GE(testkit::Psnr(planes + layout.vOffset, yuv.data() + layout.vOffset, chroma),
                      35.0);
        }
    }
}

TEST_F(TranscodeTest, RgbFramesGiveVideoRangeBt601ForYuvOutput) {
    const std::string src = Pictures::Get().File("small.y4m");
    // Both outputs start from the same RGB conversion of the small picture. The first is fed to
    // the renderer, the second is ffmpeg's own YUV of it, so the comparison measures the
    // renderer's step from RGB to video-range YUV.
    const std::vector<std::vector<uint8_t>> made = FfmpegRaws(
        {{"bgra_source", src, ToRgb(), "bgra"},
         {"bgra_yuv", src,
          ToRgb() + ",scale=out_color_matrix=bt601:out_range=tv:flags=accurate_rnd,format=yuv420p",
          "yuv420p"}});
    const std::vector<uint8_t>& bgra = made[0];
    ASSERT_EQ(bgra.size(), size_t(320) * 240 * 4);
    RefPtr<VideoFrame> frame =
        zerivo::nerbo::MakeRefPtr<VideoFrame>(320u, 240u, VideoFrame::Strides{320 * 4, 0, 0, 0},
                                              uint32_t(zerivo::nerbo::IMAGE_FORMAT_BGRA), 0, 40000);
    std::memcpy(frame->PlaneData(0), bgra.data(), bgra.size());
    const std::vector<uint8_t>& yuv = made[1];
    // The luma plane is enough here, as chroma is not compared.
    ASSERT_GE(yuv.size(), size_t(320) * 240);
    renderer_.SetOutputPixelFormat(9);
    const auto out = RenderOne(frame);
    ASSERT_TRUE(out);
    const std::vector<uint8_t> luma = LumaOf(*out);
    EXPECT_GE(testkit::Psnr(luma.data(), yuv.data(), luma.size()), 40.0);
}

TEST_F(TranscodeTest, CropsEqualFfmpegCropClampedOrRefusedWhenEmpty) {
    const RefPtr<VideoFrame> frame = ReadY4m(Pictures::Get().File("small.y4m"), 320, 240);
    ASSERT_TRUE(frame);
    struct Case {
        const char* name;
        std::array<int32_t, 4> crop;
        std::string graph;
        uint32_t width, height;
        size_t refusals;
    };
    // Rectangles are left, top, right, bottom. "inner" is 240 - 80 = 160 wide and 180 - 60 = 120
    // high. "clamped" is cut to 0, 0, 160, 240 by the 320x240 picture. "empty" has left equal to
    // right, so it is refused with one log line and the whole picture is drawn.
    const Case cases[] = {
        {"inner", {80, 60, 240, 180}, "crop=160:120:80:60", 160, 120, 0},
        {"clamped", {-50, -50, 160, 5000}, "crop=160:240:0:0", 160, 240, 0},
        {"empty", {100, 100, 100, 200}, "null", 320, 240, 1},
    };
    std::vector<RawRequest> requests;
    for (const Case& c : cases) {
        requests.push_back({std::string("crop_") + c.name, Pictures::Get().File("small.y4m"),
                            ToRgb() + "," + c.graph, "rgb24"});
    }
    const std::vector<std::vector<uint8_t>> references = FfmpegRaws(requests);
    renderer_.SetOutputPixelFormat(6);
    renderer_.SetOutputSize(0, 0, 0);  // follows the cut picture
    // The cases share one renderer on purpose of order: "empty" comes after "clamped", so its full
    // 320x240 output also shows that the previous crop is not kept in use.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        renderer_.SetCropRect(c.crop[0], c.crop[1], c.crop[2], c.crop[3]);
        EXPECT_TRUE(renderer_.IsCropDirty());
        // Capture starts after SetCropRect, so the count covers the "empty crop" line written
        // during the render.
        testing::LogCapture log;
        const auto out = RenderOne(frame);
        ASSERT_TRUE(out);
        EXPECT_EQ(log.CountContaining("empty crop"), c.refusals);
        ASSERT_EQ(out->width, c.width);
        ASSERT_EQ(out->height, c.height);
        const std::vector<uint8_t>& rgb = references[i];
        EXPECT_TRUE(testing::RgbPsnrAtLeast(std::string("transcode_crop_") + c.name,
                                            RgbaTopFirst(*out), Rgba(rgb), c.width, c.height,
                                            35.0));
        // The same rectangle again changes nothing.
        renderer_.SetCropRect(c.crop[0], c.crop[1], c.crop[2], c.crop[3]);
        // The render above has cleared the flag, and an equal rectangle does not set it again.
        // This holds for the refused rectangle too.
        EXPECT_FALSE(renderer_.IsCropDirty());
    }
}

TEST_F(TranscodeTest, QuarterTurnedFrameIsDrawnTurned) {
    const RefPtr<VideoFrame> frame = ReadY4m(Pictures::Get().File("small.y4m"), 320, 240);
    ASSERT_TRUE(frame);
    frame->rotation = 90;
    renderer_.SetOutputPixelFormat(6);
    renderer_.SetOutputSize(0, 0, 0);
    const auto out = RenderOne(frame);
    ASSERT_TRUE(out);
    // The source size is reported as shown, with its sides swapped by the turn. With no output
    // size set, the output takes it as well.
    EXPECT_EQ(renderer_.GetNode()->getSourceSize(), (std::array<int32_t, 2>{240, 320}));
    ASSERT_EQ(out->width, 240u);
    ASSERT_EQ(out->height, 320u);
    // A rotation of 90 means a clockwise quarter turn, hence transpose=clock.
    const std::vector<uint8_t> rgb = FfmpegRaw("turn90", Pictures::Get().File("small.y4m"),
                                               ToRgb() + ",transpose=clock", "rgb24");
    EXPECT_TRUE(
        testing::RgbPsnrAtLeast("transcode_turn90", RgbaTopFirst(*out), Rgba(rgb), 240, 320, 35.0));
    EXPECT_EQ(frame->rotation, 90u);  // the input frame is left as it was
}

// A crop on a quarter-turned frame is a rectangle of the stored picture: the node takes it on the
// stored axes for its texture coordinates and for its source size (and so its area footprint).
TEST_F(TranscodeTest, CropOfAQuarterTurnedFrameIsTheStoredRectangle) {
    const RefPtr<VideoFrame> frame = ReadY4m(Pictures::Get().File("small.y4m"), 320, 240);
    ASSERT_TRUE(frame);
    renderer_.SetOutputPixelFormat(9);
    // Half of the 180x240 shown size on each side, a shrink by 2, for which tier 2 is expected
    // below.
    renderer_.SetOutputSize(90, 120, 1);
    renderer_.SetCropRect(40, 20, 280, 200);  // 240 x 180 stored, 180 x 240 shown
    const I420Layout layout = I420Layout::For(90, 120);
    // Both turns show the crop as 180 x 240, so the size and crop set above serve for both passes
    // without being set again.
    for (uint32_t rotation : {90u, 270u}) {
        SCOPED_TRACE(rotation);
        frame->rotation = rotation;
        const auto out = RenderOne(frame);
        ASSERT_TRUE(out);
        EXPECT_EQ(renderer_.GetNode()->getSourceSize(), (std::array<int32_t, 2>{180, 240}));
        EXPECT_EQ(renderer_.GetNode()->getTier(), 2);
        ASSERT_EQ(out->width, 90u);
        ASSERT_EQ(out->height, 120u);
        const std::string turn = rotation == 90 ? "transpose=clock" : "transpose=cclock";
        // The crop comes before the transpose because the rectangle lies on the stored axes.
        // Turning first would cut a different part of the picture.
        const std::vector<uint8_t> want =
            FfmpegRaw("crop_turn" + std::to_string(rotation), Pictures::Get().File("small.y4m"),
                      "crop=240:180:40:20," + turn + ",scale=90:120:flags=area", "yuv420p");
        ASSERT_EQ(want.size(), layout.size);
        const uint8_t* planes = out->PlaneData(0);
        const size_t chroma = size_t(layout.chromaStride) * layout.chromaRows;
        // Reads the luma as 90 packed bytes per row, the same layout the U and V offsets assume.
        const double y = testkit::Psnr(planes, want.data(), 90 * 120);
        const double u =
            testkit::Psnr(planes + layout.uOffset, want.data() + layout.uOffset, chroma);
        const double v =
            testkit::Psnr(planes + layout.vOffset, want.data() + layout.vOffset, chroma);
        // Printed on passing runs too, so the distance to the limits below can be seen.
        std::printf("turn %u: Y %.2f dB, U %.2f dB, V %.2f dB\n", rotation, y, u, v);
        EXPECT_GE(y, 40.0);
        EXPECT_GE(u, 35.0);
        EXPECT_GE(v, 35.0);
    }
}

TEST_F(TranscodeTest, BackgroundClearsOutsideTheFittedPicture) {
    const RefPtr<VideoFrame> frame = ReadY4m(Pictures::Get().File("small.y4m"), 320, 240);
    ASSERT_TRUE(frame);
    // 320x240 into 160x160: a 160x120 picture between bars of 20 rows. The bars take the fill
    // colour 0x204060 in the picture's own range: BT.601 video range (66, 147, 112) for this
    // video-range picture, full range (58, 149, 109) for one marked full.
    renderer_.SetOutputSize(160, 160, 0);
    // Worked for full range: Y = 0.299 * 32 + 0.587 * 64 + 0.114 * 96 = 58.1, which gives 58.
    // Video range squeezes this to 16 + 58.1 * 219 / 255 = 65.9, which gives 66.
    renderer_.SetBackgroundColor(0x20, 0x40, 0x60);
    renderer_.SetOutputPixelFormat(9);
    struct Case {
        uint32_t range;
        int y, u, v;
    };
    const Case cases[] = {{zerivo::nerbo::kColorRangeVideo, 66, 147, 112},
                          {zerivo::nerbo::kColorRangeFull, 58, 149, 109}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        // The colour is set once but the range changes per frame, so the clear colour has to be
        // worked out again for each frame and not just when the background is set.
        frame->colorRange = c.range;
        const auto yuv = RenderOne(frame);
        ASSERT_TRUE(yuv);
        // For YUV output the first three components hold Y, U and V as fractions of 255, so a luma
        // of 66 is stored as about 0.259.
        const std::array<float, 4> clear = renderer_.GetClearColor();
        EXPECT_NEAR(clear[0] * 255.0f, float(c.y), 0.5f);
        EXPECT_NEAR(clear[1] * 255.0f, float(c.u), 0.5f);
        EXPECT_NEAR(clear[2] * 255.0f, float(c.v), 0.5f);
        const I420Layout layout = I420Layout::For(160, 160);
        const uint8_t* base = yuv->PlaneData(0);
        // Row 5, column 80 is inside the 20-row top bar. The chroma planes are 80 x 80 with bars
        // of 10 rows, so row 2 below is in the top bar and row 78 in the bottom one.
        EXPECT_NEAR(base[5 * 160 + 80], c.y, 1);                                    // top bar
        EXPECT_NEAR(base[layout.uOffset + 2 * layout.chromaStride + 40], c.u, 1);   // top bar
        EXPECT_NEAR(base[layout.vOffset + 78 * layout.chromaStride + 40], c.v, 1);  // bottom
    }

    // RGB output clears with the colour itself.
    renderer_.SetBackgroundColor(255, 0, 0);
    renderer_.SetOutputPixelFormat(6);
    const auto rgba = RenderOne(frame);
    ASSERT_TRUE(rgba);
    const std::vector<uint8_t> top = RgbaTopFirst(*rgba);
    // Row 5 from the top is again in the bar. The frame is still marked full range from the last
    // case, which must not alter an RGB clear.
    EXPECT_EQ(testing::PixelAt(top, 160, 80, 5), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST_F(TranscodeTest, PixelBufferModeHandsOnTheBufferTopRowFirst) {
    const RefPtr<VideoFrame> frame = ReadY4m(Pictures::Get().File("big.y4m"), 1920, 1080);
    ASSERT_TRUE(frame);
    renderer_.SetPixelBufferMode(1);
    renderer_.SetPoolBase(2);
    renderer_.SetOutputSize(480, 270, 0);
    const auto out = RenderOne(frame);
    ASSERT_TRUE(out);
    EXPECT_EQ(frame->flipVertical, 0);  // the input frame keeps its flags
    std::shared_ptr<platform::PixelBuffer> buffer = out->ImagePixelBuffer();
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->Width(), 480u);
    ASSERT_EQ(buffer->Height(), 270u);
    // The buffer has to stay locked while its base address is read, and is unlocked with the same
    // flag afterwards.
    ASSERT_EQ(buffer->Lock(platform::kLockReadOnly), 0);
    // BGRA rows as stored, taken top row first.
    std::vector<uint8_t> rgba(480 * 270 * 4);
    const uint8_t* base = buffer->BaseAddressOfPlane(0);
    // Rows may be padded, so the source steps by this stride while the destination is packed at
    // 480 * 4 bytes.
    const size_t stride = buffer->BytesPerRowOfPlane(0);
    for (size_t r = 0; r < 270; ++r) {
        for (size_t x = 0; x < 480; ++x) {
            const uint8_t* p = base + r * stride + x * 4;
            uint8_t* q = &rgba[(r * 480 + x) * 4];
            // Swaps B and R to give RGBA. There is no row flip here or before the comparison, so a
            // buffer stored bottom row first would miss the limit.
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = p[3];
        }
    }
    buffer->Unlock(platform::kLockReadOnly);
    const std::vector<uint8_t> rgb =
        FfmpegRaw("pixel_buffer", Pictures::Get().File("big.y4m"),
                  std::string("scale=480:270:flags=area+accurate_rnd+full_chroma_int:") + kColor +
                      ",format=rgb24",
                  "rgb24");
    EXPECT_TRUE(testing::RgbPsnrAtLeast("transcode_pixel_buffer", rgba, Rgba(rgb), 480, 270, 35.0));
}

TEST_F(TranscodeTest, ApplicationTexturesShrinkInTwoPassesLikeFfmpegArea) {
    // testsrc2 as an application texture, stored bottom row first.
    const std::string png = Pictures::Get().File("big.png");
    const std::vector<std::vector<uint8_t>> made = FfmpegRaws(
        {{"app_source", png, "null", "rgb24"},
         {"app_area", png, "scale=480:270:flags=area+accurate_rnd,format=rgb24", "rgb24"}});
    const std::vector<uint8_t> rows = Rgba(made[0]);
    ASSERT_EQ(rows.size(), size_t(1920) * 1080 * 4);
    // Flipped to the bottom-first order of a GL texture; the unflipped `rows` is just the decoded
    // picture.
    const std::vector<uint8_t> pixels = testing::FlipRows(rows, 1920 * 4);
    // The textures come from the renderer's own engine device, so the names the callback returns
    // are valid where the renderer draws.
    GLDevice& device = *renderer_.GetEngine()->GetDevice();
    auto descriptor =
        MakeRef<TextureDescriptor>(nullptr, kTextureFormatRGBA8888, 1920u, 1080u, 1u, 0u, 0u);
    Ref<GLTexture2D> picture = device.AcquireTexture(descriptor, pixels.data());
    ASSERT_TRUE(picture);
    // Built on `picture`, so both cases draw the same pixels through different targets. The
    // callback passes bare GL names, so these two references must outlive the renders.
    Ref<GLExternalImageTexture> external = GLExternalImageTexture::Create(&device, picture);
    ASSERT_TRUE(external);
    const std::vector<uint8_t> expected = Rgba(made[1]);
    struct Case {
        const char* name;
        uint32_t target;
        uint32_t texture;
    };
    const Case cases[] = {
        {"2d", 0x0DE1, picture->GetName()},
        {"external", GLExternalImageTexture::kTargetExternal, external->GetName()},
    };
    renderer_.SetOutputSize(480, 270, 0);
    renderer_.SetOutputPixelFormat(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameAsyncLoader* loader = renderer_.GetNode()->getFrameLoader();
        loader->SetCallbackTextureTarget(c.target);
        // Ignores the sample and answers the texture made above. The pixel buffer in the sample
        // below is never filled; the picture comes from the texture.
        loader->SetTextureRenderCallback(
            [&](const std::shared_ptr<platform::SampleBuffer>&) { return int32_t(c.texture); });
        auto sample = platform::SampleBuffer::CreateForImageBuffer(
            platform::PixelBuffer::Create(1920, 1080, platform::PixelFormat::kRGBA32), {});
        const auto out = RenderOne(zerivo::nerbo::MakeRefPtr<VideoFrame>(sample));
        ASSERT_TRUE(out);
        EXPECT_TRUE(renderer_.GetNode()->isTwoPass());
        // The first pass narrows 1920 to 480 at full height, the second takes 1080 rows down to
        // 270.
        EXPECT_EQ(renderer_.GetNode()->getIntermediateSize(), (std::array<int32_t, 2>{480, 1080}));
        EXPECT_TRUE(testing::RgbPsnrAtLeast(std::string("transcode_app_") + c.name,
                                            RgbaTopFirst(*out), expected, 480, 270, 35.0));
        // Done before the next pass changes the texture target.
        loader->CleanOES();
    }
    // External frames turn the other way round.
    FrameAsyncLoader* loader = renderer_.GetNode()->getFrameLoader();
    loader->SetCallbackTextureTarget(GLExternalImageTexture::kTargetExternal);
    loader->SetTextureRenderCallback(
        [name = external->GetName()](const std::shared_ptr<platform::SampleBuffer>&) {
            return int32_t(name);
        });
    auto turned =
        zerivo::nerbo::MakeRefPtr<VideoFrame>(platform::SampleBuffer::CreateForImageBuffer(
            platform::PixelBuffer::Create(1920, 1080, platform::PixelFormat::kRGBA32), {}));
    // For an external texture the node is expected to turn 90 into 360 - 90 = 270. The sides swap
    // either way, giving 1080 x 1920. Just the node's state is checked here, not the pixels.
    turned->rotation = 90;
    ASSERT_TRUE(RenderOne(turned));
    EXPECT_EQ(renderer_.GetNode()->getTranscodeRotation(), 270);
    EXPECT_EQ(renderer_.GetNode()->getSourceSize(), (std::array<int32_t, 2>{1080, 1920}));
    loader->CleanOES();
}

TEST_F(TranscodeTest, PixelBufferPoolHeldByTheListenerFailsTheFrameWithALogLine) {
    const RefPtr<VideoFrame> frame = ReadY4m(Pictures::Get().File("small.y4m"), 320, 240);
    ASSERT_TRUE(frame);
    renderer_.SetPixelBufferMode(1);
    renderer_.SetPoolBase(0);  // four buffers
    // Calls Render directly because RenderOne would clear the list and give the buffers back. The
    // listener keeps all four frames, so the pool is empty when the fifth render comes.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(renderer_.Render(frame)) << i;
    testing::LogCapture log;
    EXPECT_FALSE(renderer_.Render(frame));
    EXPECT_EQ(log.CountContaining("FrameBuffer Apply Fail!"), 1u);
    // The failed frame is not handed on, so the count stays at four.
    EXPECT_EQ(listener_.frames.size(), 4u);
    listener_.frames.clear();  // the buffers go back to the pool
    EXPECT_TRUE(renderer_.Render(frame));
    EXPECT_EQ(listener_.frames.size(), 1u);
}

TEST_F(TranscodeTest, OutputSizeWithAZeroSideTakesTheInputSize) {
    const RefPtr<VideoFrame> frame = ReadY4m(Pictures::Get().File("small.y4m"), 320, 240);
    ASSERT_TRUE(frame);
    // One zero or negative side is enough to drop the whole size: {0, 100} gives 320 x 240 and not
    // a picture 100 high. Nothing is scaled then, so tier 0 is expected.
    const std::array<int32_t, 2> sizes[] = {{0, 100}, {100, 0}, {-5, -5}};
    for (const auto& size : sizes) {
        renderer_.SetOutputSize(size[0], size[1], 0);
        const auto out = RenderOne(frame);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->width, 320u);
        EXPECT_EQ(out->height, 240u);
        EXPECT_EQ(renderer_.GetNode()->getTier(), 0);
    }
}

TEST_F(TranscodeTest, RefusedFramesDrawNothingAndTheNextFrameDraws) {
    const RefPtr<VideoFrame> good = ReadY4m(Pictures::Get().File("small.y4m"), 320, 240);
    ASSERT_TRUE(good);
    renderer_.SetOutputSize(160, 120, 0);
    renderer_.SetOutputPixelFormat(9);
    // Draws once first, so the refusals below meet a renderer that has already drawn.
    ASSERT_TRUE(RenderOne(good));
    struct Case {
        const char* name;
        uint32_t width, height, format;
        const char* log;
    };
    // "zero" has a supported format but no area and is refused with the same message, naming
    // format 9. The samples are left unset, as none of these frames gets as far as drawing.
    const Case cases[] = {
        {"yv12", 32, 32, zerivo::nerbo::IMAGE_FORMAT_YV12, "pixel format 10 not supported now"},
        {"unknown", 32, 32, 77, "pixel format 77 not supported now"},
        {"zero", 0, 0, zerivo::nerbo::IMAGE_FORMAT_YUV420P, "pixel format 9 not supported now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<VideoFrame> bad = zerivo::nerbo::MakeRefPtr<VideoFrame>(
            c.width, c.height, VideoFrame::Strides{32, 16, 16, 0}, c.format, 2000, 40000);
        testing::LogCapture log;
        listener_.frames.clear();
        EXPECT_FALSE(renderer_.Render(bad));
        EXPECT_TRUE(listener_.frames.empty());
        EXPECT_GE(log.CountContaining(c.log), 1u);
    }
    // The settings from before the refusals still apply, and a good frame draws without any reset.
    EXPECT_TRUE(RenderOne(good));
    EXPECT_FALSE(renderer_.Render(nullptr));
}

TEST_F(TranscodeTest, NoListenerOrOneThatWantsNothingStillDraws) {
    const RefPtr<VideoFrame> frame = ReadY4m(Pictures::Get().File("small.y4m"), 320, 240);
    ASSERT_TRUE(frame);
    listener_.wants = false;
    // Render reports success for a frame that was drawn even though nobody took it, so its result
    // does not tell whether a frame was handed on.
    EXPECT_TRUE(renderer_.Render(frame));
    EXPECT_TRUE(listener_.frames.empty());
    // Null detaches the listener and is an allowed state for rendering.
    renderer_.SetFrameListener(nullptr);
    EXPECT_TRUE(renderer_.Render(frame));
}

// A plain TEST and not the fixture, whose SetUp would call Init before the first Render here.
TEST(TranscodeRendererTest, RenderBeforeInitOrAfterReleaseFails) {
    RendererForTranscoder renderer;
    EXPECT_FALSE(renderer.Render(nullptr));
    ASSERT_TRUE(renderer.Init());
    EXPECT_NE(Engine::PeekInstance(), nullptr);
    renderer.Release();
    EXPECT_EQ(Engine::PeekInstance(), nullptr);  // the engine Init made goes with it
    EXPECT_FALSE(renderer.Render(nullptr));
}

}  // namespace
}  // namespace tolm
