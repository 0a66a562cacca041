// The loadable node: testsrc2 clips decoded by the engine's FFmpeg decoder (or ffmpeg's raw NV12),
// loaded by the frame loader and drawn by the node, against ffmpeg's scale (with transpose, hflip,
// vflip, pad, crop and the area filter); the geometry's worked values; refused frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/media/ImageFormat.h"
#include "engine/media/decode/tests/video_test_support.h"
#include "engine/media/decode/video/FFmpegVideoDecoder.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/loaders/TextureLoaderManager.h"
#include "renderer/nodes/KeyframeActionKinds.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/LoadableNodeGeometry.h"
#include "renderer/nodes/LoadableNodeShaders.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/options/MvBlendOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/rhi/GLExternalImageTexture.h"
#include "renderer/rhi/GLTexture2D.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using loadable::Texcoords;
using zerivo::nerbo::RefPtr;
using zerivo::nerbo::VideoFrame;

// Clips made once for the whole program.
class Clips {
  public:
    // The function-local static is built on the first call, so ffmpeg runs when the first fixture
    // test starts and later calls reuse the files. A failed run does not throw here; it shows as
    // `ok` false.
    static Clips& Get() {
        static Clips clips;
        return clips;
    }
    std::string File(const std::string& name) const { return dir_.File(name); }
    // Result of the single ffmpeg run. When it is false, some or all of the clips may be missing,
    // so the fixture's SetUp asserts it before a test body can read a file.
    bool ok = false;

  private:
    Clips() {
        // One run: inputs 0 (318 wide: padded rows and chroma rows of another padding than the
        // luma rows), 1 and 2, each output taking its frames from one of them.
        std::string args;
        // The order of the sizes fixes ffmpeg's input numbers: 318x240 becomes input 0, 320x240
        // input 1 and 1920x1080 input 2. The first string of each output below refers to those
        // numbers, so reordering this list would swap the sizes of the clips.
        for (const char* size : {"318x240", "320x240", "1920x1080"}) {
            args += "-f lavfi -i testsrc2=size=" + std::string(size) + ":rate=25 ";
        }
        // Each entry is an input number and the output options, with the file name as the last
        // word. The name must not contain a space, because the loop below splits at the last one.
        const std::pair<const char*, const char*> outputs[] = {
            {"0", "-frames:v 2 -c:v libx264 -pix_fmt yuv420p limited.mp4"},
            {"0", "-frames:v 2 -c:v mjpeg -pix_fmt yuvj420p full.avi"},
            {"0", "-frames:v 2 -c:v libx264 -pix_fmt yuv420p -colorspace bt709 bt709.mp4"},
            {"0", "-frames:v 1 -f rawvideo -pix_fmt nv12 nv12.yuv"},
            {"0", "-frames:v 2 -c:v png rgb.mov"},
            {"0", "-frames:v 2 bgra.gif"},
            {"0", "-frames:v 1 -f rawvideo -pix_fmt yuv420p i420.yuv"},
            {"1", "-frames:v 2 -c:v libx264 -pix_fmt yuv420p fill.mp4"},
            {"2", "-frames:v 2 -c:v libx264 -pix_fmt yuv420p big.mp4"},
        };
        for (const auto& [input, output] : outputs) {
            const std::string text = output;
            // For "-frames:v 2 bgra.gif" the split leaves "-frames:v 2 " with its trailing space
            // and "bgra.gif". The name is then replaced by its quoted path in the temporary
            // directory, so the path follows the options directly.
            const size_t name = text.rfind(' ') + 1;
            args += "-map " + std::string(input) + ":v " + text.substr(0, name) +
                    testkit::ShellQuote(File(text.substr(name))) + " ";
        }
        ok = testkit::Ffmpeg(args);
    }
    // A member with its own initializer, so it is ready before the constructor body runs and
    // File() can already be used there to place the outputs.
    testkit::TempDir dir_{"loadable_node"};
};

// An aggregate that the tests fill by position, so the field order matters: {7, 2, 1} is Motion
// JPEG with colour space 2 and range 1. The tests pair colour space 1 with ffmpeg's bt709 and 2
// with bt601, and range 1 with full range and 2 with video range.
struct Decode {
    uint32_t codec = 1;  // 1 H.264, 7 Motion JPEG
    uint32_t colorSpace = 2;
    uint32_t colorRange = 2;
    uint32_t rotation = 0;
    bool flipH = false;
    bool flipV = false;
    int32_t outputFormat = -1;  // the decoder's conversion, -1 none
};

// The first frame of `file` from the engine's FFmpeg decoder; the stream facts a layout would
// give the decoder come with `how`.
RefPtr<VideoFrame> DecodeFirst(const std::string& file, const Decode& how) {
    zerivo::nerbo::VideoDecodeConfig config;
    config.mCodec = how.codec;
    config.mCodecType = zerivo::nerbo::kVideoCodecTypeFFmpeg;
    config.mColorSpace = how.colorSpace;
    config.mColorRange = how.colorRange;
    config.mRotate = how.rotation;
    config.mHFlip = how.flipH;
    config.mVFlip = how.flipV;
    config.mOutputFormat = how.outputFormat;
    // Declared before the decoder, so it is destroyed after it and the callback pointer handed
    // over below stays valid for the decoder's whole life.
    video_test::FrameCollector out;
    zerivo::nerbo::FFmpegVideoDecoder decoder;
    decoder.SetCallback(&out);
    // A decoder that refuses the configuration gives a null frame, as does a file without decoded
    // frames. The callers assert the frame before they use it.
    if (decoder.Init(config) != 0) return nullptr;
    for (const auto& packet : video_test::ReadVideoPackets(file)) decoder.Decode(packet.get());
    // The clips have two frames at most, and a decoder may hold pictures back for reordering. The
    // flush therefore comes after the last packet and before the collected frames are read.
    decoder.flushCache(false);
    const auto frames = out.frames();
    return frames.empty() ? nullptr : frames.front().frame;
}

// A memory frame of ffmpeg's raw NV12 with rows padded to `stride` bytes.
RefPtr<VideoFrame> RawNv12(const std::string& file, uint32_t format, uint32_t width,
                           uint32_t height, uint32_t stride) {
    const std::vector<uint8_t> raw = testkit::ReadFileBytes(file);
    // Both chroma sizes round up, so an odd picture keeps its last column and row of chroma. For
    // 161x91 this gives 46 chroma rows of 162 bytes, which is 81 U/V pairs.
    const uint32_t chromaRows = (height + 1) / 2;
    const uint32_t rowBytes = (width + 1) / 2 * 2;
    // A file shorter than one picture gives null instead of a read past its end. For 318x240 the
    // least size is 76320 luma bytes plus 318 * 120 = 38160 chroma bytes, together 114480.
    if (raw.size() < size_t(width) * height + size_t(rowBytes) * chromaRows) return nullptr;
    // One stride serves both planes, so it must be at least `rowBytes`, which for an odd width is
    // one more than the width. The frame is marked BT.601 and video range to agree with the bt601
    // and tv settings of the references.
    RefPtr<VideoFrame> frame = zerivo::nerbo::MakeRefPtr<VideoFrame>(
        width, height, VideoFrame::Strides{stride, stride, 0, 0}, format, 0, 40000, 0,
        uint32_t(zerivo::nerbo::kColorSpaceBT601), uint32_t(zerivo::nerbo::kColorRangeVideo));
    // The file's rows are packed without gaps while the frame's rows start `stride` bytes apart,
    // so they are copied one at a time. A single copy of the plane would shift each row against
    // the one above it.
    for (uint32_t r = 0; r < height; ++r) {
        std::memcpy(frame->PlaneData(0) + size_t(r) * stride, raw.data() + size_t(r) * width,
                    width);
    }
    // The chroma plane follows the luma plane directly in the file. Its offset uses the picture
    // width and not the stride, since the padding exists in the frame alone.
    const uint8_t* chroma = raw.data() + size_t(width) * height;
    for (uint32_t r = 0; r < chromaRows; ++r) {
        std::memcpy(frame->PlaneData(1) + size_t(r) * stride, chroma + size_t(r) * rowBytes,
                    rowBytes);
    }
    return frame;
}

// A memory frame of ffmpeg's raw I420 whose planes are padded to the given strides.
RefPtr<VideoFrame> RawI420(const std::string& file, uint32_t width, uint32_t height,
                           const VideoFrame::Strides& strides) {
    const std::vector<uint8_t> raw = testkit::ReadFileBytes(file);
    // Chroma sizes round up here too: 161x91 has chroma planes of 81x46.
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    if (raw.size() < size_t(width) * height + 2 * size_t(cw) * ch) return nullptr;
    RefPtr<VideoFrame> frame = zerivo::nerbo::MakeRefPtr<VideoFrame>(
        width, height, strides, uint32_t(zerivo::nerbo::IMAGE_FORMAT_YUV420P), 0, 40000, 0,
        uint32_t(zerivo::nerbo::kColorSpaceBT601), uint32_t(zerivo::nerbo::kColorRangeVideo));
    const uint8_t* src = raw.data();
    // Bytes to copy per row and rows per plane, in the file's order Y, U, V. The strides are
    // separate, so the planes may be padded by different amounts.
    const uint32_t widths[3] = {width, cw, cw};
    const uint32_t rows[3] = {height, ch, ch};
    for (uint32_t p = 0; p < 3; ++p) {
        for (uint32_t r = 0; r < rows[p]; ++r) {
            std::memcpy(frame->PlaneData(p) + size_t(r) * strides[p], src, widths[p]);
            // The source moves on by the packed width and the target by the stride. After the last
            // row of one plane `src` stands on the first byte of the next, so the planes must be
            // visited in order.
            src += widths[p];
        }
    }
    return frame;
}

// A node fixture whose screen (the node's output) is width x height.
template <uint32_t W, uint32_t H>
class LoadableFixture : public testing::NodeTest {
  protected:
    LoadableFixture() : NodeTest(W, H) {}

    // The first fixture test to get here pays for making the clips. A fatal failure in SetUp makes
    // GoogleTest skip the test body, so a missing ffmpeg shows as this one assertion instead of
    // many null frames.
    void SetUp() override {
        NodeTest::SetUp();
        ASSERT_TRUE(Clips::Get().ok);
    }

    // Gives a node bound to the fixture's engine with an output as large as the screen. The caller
    // owns it; held in a local of the test body, it is destroyed before the fixture is torn down.
    std::unique_ptr<LoadableNode> MakeNode(int32_t fillMode) {
        auto node = std::make_unique<LoadableNode>(5);
        node->SetEngine(&engine());
        node->setOutputSize(int32_t(W), int32_t(H), fillMode);
        return node;
    }

    // The frame through the node's loader and the node's draw, RGBA top row first.
    std::vector<uint8_t> Show(LoadableNode& node, const RefPtr<VideoFrame>& frame) {
        // The order matters: OnLoaded leaves the frame pending in the loader, UpdateNode hands it
        // to the node, and only then can a draw show it. The screen is read back bottom row first,
        // so the rows are flipped to line up with ffmpeg's pictures.
        FrameAsyncLoader* loader = node.getFrameLoader();
        loader->OnLoaded(frame);
        loader->UpdateNode();
        return testing::FlipRows(DrawToScreen(node), size_t(W) * 4);
    }

    ::testing::AssertionResult MatchesFfmpeg(const std::string& name,
                                             const std::vector<uint8_t>& actual,
                                             const std::vector<std::string>& inputs,
                                             const std::string& graph, double minimumDb) {
        std::vector<uint8_t> expected;
        auto made = testing::FfmpegGraphToRgba(dir_.path(), name, inputs, graph, W, H, &expected);
        // A reference that could not be made is returned as its own failure, so the message tells
        // of ffmpeg and not of a poor match against an empty picture.
        if (!made) return made;
        return testing::RgbPsnrAtLeast(name, actual, expected, W, H, minimumDb);
    }

    // ffmpeg's W x H pictures of (name, input, graph over [0:v] ending in [out]), from one run.
    std::vector<std::vector<uint8_t>> References(
        const std::vector<std::tuple<std::string, std::string, std::string>>& graphs) {
        std::vector<testing::GraphPicture> pictures;
        for (const auto& [name, input, graph] : graphs)
            pictures.push_back({name, {input}, graph, W, H});
        std::vector<std::vector<uint8_t>> rgba;
        EXPECT_TRUE(testing::FfmpegGraphsToRgba(dir_.path(), pictures, &rgba));
        // A failed run is reported without stopping the caller. The resize keeps references[i] a
        // valid index for each graph even then, with empty pictures in the missing places.
        rgba.resize(graphs.size());
        return rgba;
    }

    testkit::TempDir dir_{"loadable_ref"};
};

using LoadablePictureTest = LoadableFixture<318, 240>;
using LoadableTurnedTest = LoadableFixture<240, 318>;
using LoadableFillTest = LoadableFixture<480, 270>;

// ffmpeg's conversion with every chroma sample interpolated (its default path repeats chroma).
std::string Convert(const char* matrix, const char* range) {
    // Builds the start of a filter chain; callers append further filters after a comma. The matrix
    // and range are forced on the input side, so the reference does not depend on what the clip's
    // own tags say, and rgb24 at the end makes later filters work on converted pixels.
    return std::string("scale=in_color_matrix=") + matrix + ":in_range=" + range +
           ":flags=bicubic+accurate_rnd+full_chroma_int,format=rgb24";
}

// Each case pairs a frame with the ffmpeg graph that should give the same picture. Frame and
// screen are both 318x240, so nothing is scaled and a difference comes from plane layout, strides,
// matrix or range. The floor of 38 dB is an RMS error of about 3.2 levels out of 255.
TEST_F(LoadablePictureTest, RangesMatricesAndFormatsEqualFfmpegConversion) {
    const Clips& clips = Clips::Get();
    struct Case {
        const char* name;
        RefPtr<VideoFrame> frame;
        std::string input;
        std::string graph;
        std::string inputOptions = {};  // raw pictures go to ffmpeg with their own
    };
    // Raw files have no header, so ffmpeg must be told the pixel format and size ahead of the
    // input. These options reach it through `inputOptions`, which stays empty for the clips in
    // containers.
    const std::string rawNv12 = "-f rawvideo -pix_fmt nv12 -s 318x240";
    const std::string rawI420 = "-f rawvideo -pix_fmt yuv420p -s 318x240";
    // The decoder settings and the arguments of Convert must be changed together: the full-range
    // clip uses range 1 with "pc", and the BT.709 clip uses colour space 1 with "bt709". The wide
    // strides of the raw frames make a wrong row length or texture width show as a skewed or
    // squeezed picture.
    const Case cases[] = {
        {"limited", DecodeFirst(clips.File("limited.mp4"), {}), clips.File("limited.mp4"),
         Convert("bt601", "tv")},
        {"full", DecodeFirst(clips.File("full.avi"), {7, 2, 1}), clips.File("full.avi"),
         Convert("bt601", "pc")},
        {"bt709", DecodeFirst(clips.File("bt709.mp4"), {1, 1, 2}), clips.File("bt709.mp4"),
         Convert("bt709", "tv")},
        {"nv12_decoded",
         DecodeFirst(clips.File("limited.mp4"),
                     {1, 2, 2, 0, false, false, int32_t(zerivo::nerbo::IMAGE_FORMAT_NV12)}),
         clips.File("limited.mp4"), Convert("bt601", "tv")},
        // Packed pictures: RGB24 from PNG, BGRA from GIF.
        {"rgb24", DecodeFirst(clips.File("rgb.mov"), {3}), clips.File("rgb.mov"), "format=rgb24"},
        {"bgra", DecodeFirst(clips.File("bgra.gif"), {5}), clips.File("bgra.gif"), "format=rgb24"},
        // Chroma rows padded far more than luma rows: each plane has its own picture part.
        {"i420_padded", RawI420(clips.File("i420.yuv"), 318, 240, {320, 192, 176, 0}),
         clips.File("i420.yuv"), Convert("bt601", "tv"), rawI420},
        {"nv12", RawNv12(clips.File("nv12.yuv"), zerivo::nerbo::IMAGE_FORMAT_NV12, 318, 240, 352),
         clips.File("nv12.yuv"), Convert("bt601", "tv"), rawNv12},
        {"nv12_family",
         RawNv12(clips.File("nv12.yuv"), zerivo::nerbo::IMAGE_FORMAT_NATIVE_NV12, 318, 240, 384),
         clips.File("nv12.yuv"), Convert("bt601", "tv"), rawNv12},
    };
    // Every reference from one ffmpeg run.
    std::vector<testing::GraphPicture> graphs;
    // The graphs are added in the order of the cases, which is what lets the loop below pick
    // references[i] for cases[i].
    for (const Case& c : cases) {
        graphs.push_back(
            {c.name, {c.input}, "[0:v]" + c.graph + "[out]", 318, 240, c.inputOptions});
    }
    std::vector<std::vector<uint8_t>> references;
    // Fatal, unlike the check inside References(), because this vector is not resized afterwards
    // and the loop below would index past its end.
    ASSERT_TRUE(testing::FfmpegGraphsToRgba(dir_.path(), graphs, &references));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.frame);
        // This case reads the same clip and expects the same picture as "limited". If the decoder
        // ignored the requested output format, the pictures would still match, so the format
        // itself is checked.
        if (std::string(c.name) == "nv12_decoded") {
            EXPECT_EQ(c.frame->format, uint32_t(zerivo::nerbo::IMAGE_FORMAT_NV12));
        }
        // A new node for each case, so no texture, shader choice or flag of the previous format
        // can carry over into this one.
        auto node = MakeNode(loadable::kFillStretch);
        const std::vector<uint8_t> actual = Show(*node, c.frame);
        EXPECT_TRUE(testing::RgbPsnrAtLeast(c.name, actual, references[i], 318, 240, 38.0));
    }
}

// The turn and flips go to the decoder as stream facts and must reach the node with the frame. A
// half turn sends pixel (x, y) to (317 - x, 239 - y), which is both flips together, so "turn180"
// and "both_flips" have the same reference.
TEST_F(LoadablePictureTest, HalfTurnAndFlipsEqualFfmpegFlips) {
    const Clips& clips = Clips::Get();
    struct Case {
        const char* name;
        Decode how;
        const char* filter;
    };
    const Case cases[] = {
        {"turn180", {1, 2, 2, 180}, "hflip,vflip"},
        {"hflip", {1, 2, 2, 0, true, false}, "hflip"},
        {"vflip", {1, 2, 2, 0, false, true}, "vflip"},
        {"both_flips", {1, 2, 2, 0, true, true}, "hflip,vflip"},
    };
    std::vector<std::tuple<std::string, std::string, std::string>> graphs;
    for (const Case& c : cases) {
        // The flip filters come after the conversion, so ffmpeg mirrors finished RGB pixels and
        // its chroma interpolation is that of the upright picture.
        graphs.push_back({c.name, clips.File("limited.mp4"),
                          "[0:v]" + Convert("bt601", "tv") + "," + c.filter + "[out]"});
    }
    const std::vector<std::vector<uint8_t>> references = References(graphs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Decoded again for each case, because the orientation is part of the configuration the
        // decoder is started with.
        RefPtr<VideoFrame> frame = DecodeFirst(clips.File("limited.mp4"), c.how);
        ASSERT_TRUE(frame);
        auto node = MakeNode(loadable::kFillStretch);
        const std::vector<uint8_t> actual = Show(*node, frame);
        EXPECT_TRUE(testing::RgbPsnrAtLeast(c.name, actual, references[i], 318, 240, 38.0));
    }
}

// Chroma sample (i, j) of plane c (1 U, 2 V) of an I420 or NV12 frame.
int ChromaSample(const VideoFrame& f, int c, int i, int j) {
    // The two layouts are told apart by this one format, and anything else is read as NV12 pairs.
    // Callers must therefore pass no other layouts.
    if (f.format == uint32_t(zerivo::nerbo::IMAGE_FORMAT_YUV420P)) {
        return f.PlaneData(uint32_t(c))[size_t(j) * f.strides[c] + size_t(i)];
    }
    // U and V alternate within a row, so pair i starts at byte 2i and c - 1 selects the member.
    // For i = 3, U (c = 1) is byte 6 and V (c = 2) is byte 7.
    return f.PlaneData(1)[size_t(j) * f.strides[1] + size_t(2 * i + c - 1)];
}

// The picture of a video-range 4:2:0 frame, RGBA top row first, with chroma sample (i, j) centred
// on luma position (2i + 0.5, 2j + 0.5) and interpolated bilinearly between sample centres (edges
// clamped), converted with `conversion`: the siting an odd size must keep.
std::vector<uint8_t> SitedChromaPicture(const VideoFrame& f, const Mat4& conversion) {
    const int w = int(f.width), h = int(f.height), cw = (w + 1) / 2, ch = (h + 1) / 2;
    auto chroma = [&](int c, int x, int y) {
        // Converts a luma position to chroma sample units. Luma x = 1 gives 0.25, so it takes 0.75
        // of sample 0 and 0.25 of sample 1; x = 0 gives -0.25, to the left of the first sample
        // centre.
        const double fx = (x + 0.5) / 2 - 0.5, fy = (y + 0.5) / 2 - 0.5;
        // Floor is needed for the negative positions at the edge. A plain cast would turn -0.25
        // into 0 with a weight of -0.25, while floor gives sample -1 with a weight of 0.75, which
        // the clamp then folds onto sample 0.
        const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
        const double tx = fx - x0, ty = fy - y0;
        auto s = [&](int i, int j) {
            // The clamp repeats the edge samples. At width 162 the last column, x = 161, lies
            // between samples 80 and 81, and both read sample 80. At width 161 the last column, x
            // = 160, lies between 79 and 80, so no clamp is needed there.
            return double(ChromaSample(f, c, std::clamp(i, 0, cw - 1), std::clamp(j, 0, ch - 1)));
        };
        return (1 - ty) * ((1 - tx) * s(x0, y0) + tx * s(x0 + 1, y0)) +
               ty * ((1 - tx) * s(x0, y0 + 1) + tx * s(x0 + 1, y0 + 1));
    };
    const float* m = conversion.m;
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Video-range scaling: luma 16 becomes 0 and 235 becomes 1, while chroma 128 becomes 0
            // and 16 to 240 span -0.5 to 0.5. A full-range frame passed in here would come out
            // with too much contrast.
            const double l = (f.PlaneData(0)[size_t(y) * f.strides[0] + size_t(x)] - 16.0) / 219.0;
            const double u = (chroma(1, x, y) - 128.0) / 224.0;
            const double v = (chroma(2, x, y) - 128.0) / 224.0;
            uint8_t* p = &rgba[(size_t(y) * w + size_t(x)) * 4];
            for (int c = 0; c < 3; ++c) {
                // The matrix is stored by columns: the first three weight luma, U and V for output
                // channel c, and the fourth adds a constant. The inputs are already normalised, so
                // the conversion must expect them in that form.
                const double level = m[c] * l + m[4 + c] * u + m[8 + c] * v + m[12 + c];
                // Clamped before rounding, because strong chroma can push a level below 0 or above
                // 1 and the conversion to a byte would then wrap around.
                p[c] = uint8_t(std::lround(std::clamp(level, 0.0, 1.0) * 255.0));
            }
            p[3] = 255;
        }
    }
    return rgba;
}

// Odd sizes keep chroma sample i on luma position 2i + 0.5 (the chroma plane spans one luma column
// and row more than the picture): against that siting, computed in doubles, a frame one pixel
// smaller each way scores within 1 dB of the even one (about 55 dB), in I420 and NV12 with padded
// rows. Chroma spread over the picture instead scores about 26 dB at the odd size.
TEST_F(LoadablePictureTest, OddSizesKeepChromaSitedAsEvenOnes) {
    testkit::TempDir dir("loadable_odd");
    struct Size {
        uint32_t w, h;
    };
    // The even size comes first, as db[0] is the yardstick for the odd one in db[1]. Both sizes
    // have 81x46 chroma samples, so they differ only in whether the last luma column and row
    // exist.
    const Size sizes[] = {{162, 92}, {161, 91}};
    for (const bool nv12 : {false, true}) {
        SCOPED_TRACE(nv12 ? "nv12" : "i420");
        double db[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const uint32_t w = sizes[k].w, h = sizes[k].h, cw = (w + 1) / 2;
            const std::string size = std::to_string(w) + "x" + std::to_string(h);
            SCOPED_TRACE(size);
            const std::string raw = dir.File(size + (nv12 ? ".nv12" : ".i420"));
            // testsrc2 in RGB keeps an odd size (its YUV output rounds it down).
            ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=size=" + size +
                                        ":rate=25,format=rgb24 -frames:v 1 -f rawvideo -pix_fmt " +
                                        (nv12 ? "nv12 " : "yuv420p ") + testkit::ShellQuote(raw)));
            // Each plane is padded by its own amount: for width 161 the I420 strides are 167, 91
            // and 84, and the NV12 stride is 168. Taking the chroma width from the stride, or one
            // plane's stride for another's, would move the samples.
            const RefPtr<VideoFrame> frame =
                nv12 ? RawNv12(raw, zerivo::nerbo::IMAGE_FORMAT_NV12, w, h, 2 * cw + 6)
                     : RawI420(raw, w, h, {w + 6, cw + 10, cw + 3, 0});
            ASSERT_TRUE(frame);
            // MakeNode is not used here because it sets the output to the fixture's 318x240. This
            // output must have the frame's own size for the draw to stay 1:1.
            auto node = std::make_unique<LoadableNode>(5);
            node->SetEngine(&engine());
            node->setOutputSize(int32_t(w), int32_t(h), loadable::kFillStretch);
            node->getFrameLoader()->OnLoaded(frame);
            node->getFrameLoader()->UpdateNode();
            // Straight into a frame buffer of the frame's size: a 1:1 draw.
            std::shared_ptr<FrameBuffer> target =
                FrameBuffer::create(int32_t(w), int32_t(h), TextureOptions{});
            ASSERT_TRUE(target);
            target->setEngine(&engine());
            // The pass is driven by hand: the node is updated for time 0 before the buffer is
            // bound, and drawn with the identity matrix so that nothing shifts or scales the
            // picture.
            node->Update(0);
            target->bind();
            node->Draw(Mat4());
            target->unbind();
            std::vector<uint8_t> drawn(size_t(w) * h * 4);
            ASSERT_TRUE(target->readPixels(drawn.data()));
            // Confirms that the node took its path with interpolated chroma at exactly this size,
            // so the score below measures that path and not a plain scaled draw.
            EXPECT_TRUE(node->drewUpsampledChroma(w, h));
            // The expected picture uses the node's own colour matrix for the shown frame. An error
            // in the matrix would be the same on both sides, so the score depends on where the
            // chroma samples lie; the matrices are tested against ffmpeg above.
            const std::vector<uint8_t> expected = SitedChromaPicture(
                *frame, loadable::ColorConversion(node->getFrameSource()->colorSpace));
            db[k] = testing::PsnrRgb(testing::FlipRows(drawn, size_t(w) * 4), expected);
            // Keeps the measured value in the test report on a pass as well, under a key of its
            // own for each size and layout.
            RecordProperty(size + (nv12 ? "_nv12_db" : "_i420_db"), std::to_string(db[k]));
        }
        // The absolute floor, an RMS error of about 1.4 levels, is needed besides the comparison
        // below: two equally bad pictures would satisfy the relative check alone.
        EXPECT_GT(db[0], 45.0);
        EXPECT_GE(db[1], db[0] - 1.0) << "even " << db[0] << " dB, odd " << db[1] << " dB";
    }
}

// This fixture's screen is 240x318, the size of the clip after a quarter turn. Fit then needs
// neither scaling nor bars, and the result can be compared pixel by pixel.
TEST_F(LoadableTurnedTest, QuarterTurnsEqualFfmpegTranspose) {
    const Clips& clips = Clips::Get();
    struct Case {
        const char* name;
        uint32_t rotation;
        const char* filter;
    };
    const Case cases[] = {{"turn90", 90, "transpose=clock"}, {"turn270", 270, "transpose=cclock"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<VideoFrame> frame =
            DecodeFirst(clips.File("limited.mp4"), {1, 2, 2, c.rotation, false, false});
        ASSERT_TRUE(frame);
        auto node = MakeNode(loadable::kFillFit);
        const std::vector<uint8_t> actual = Show(*node, frame);
        // The input size is the one after the turn: the clip is 318x240, and width and height have
        // changed places. Fit and crop depend on this, since they compare the turned aspect with
        // the output.
        EXPECT_EQ(node->getInputSize(), (std::array<int32_t, 2>{240, 318}));
        EXPECT_TRUE(MatchesFfmpeg(c.name, actual, {clips.File("limited.mp4")},
                                  "[0:v]" + Convert("bt601", "tv") + "," + c.filter + "[out]",
                                  38.0));
    }
}

TEST_F(LoadableFillTest, FitCropAndAreaEqualFfmpegPadCropAndAreaScale) {
    const Clips& clips = Clips::Get();
    const std::string color = "in_color_matrix=bt601:in_range=tv";
    struct Case {
        const char* name;
        const char* file;
        int32_t fillMode;
        std::string graph;
        int32_t range;
    };
    // For 320x240 into 480x270, fit scales by 270 / 240 = 1.125 to 360x270 and leaves (480 - 360)
    // / 2 = 60 columns on each side. Crop scales by 480 / 320 = 1.5, so 270 / 1.5 = 180 source
    // rows remain, from row (240 - 180) / 2 = 30. The big clip shrinks by 1920 / 480 = 4, which
    // selects range 2.
    const Case cases[] = {
        {"fit", "fill.mp4", loadable::kFillFit,
         "scale=360:270:flags=bilinear+full_chroma_int:" + color +
             ",format=rgb24,pad=480:270:60:0:black",
         0},
        {"crop", "fill.mp4", loadable::kFillCrop,
         "crop=320:180:0:30,scale=480:270:flags=bilinear+full_chroma_int:" + color +
             ",format=rgb24",
         0},
        {"area", "big.mp4", loadable::kFillFit,
         "scale=480:270:flags=area+full_chroma_int:" + color + ",format=rgb24", 2},
    };
    std::vector<std::tuple<std::string, std::string, std::string>> graphs;
    for (const Case& c : cases) {
        graphs.push_back({c.name, clips.File(c.file), "[0:v]" + c.graph + "[out]"});
    }
    const std::vector<std::vector<uint8_t>> references = References(graphs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        RefPtr<VideoFrame> frame = DecodeFirst(clips.File(c.file), {});
        ASSERT_TRUE(frame);
        auto node = MakeNode(c.fillMode);
        // The fit case leaves bars beside the picture, and the reference has black there, so the
        // node must clear the target before it draws.
        node->setClearEnabled(1);
        const std::vector<uint8_t> actual = Show(*node, frame);
        EXPECT_EQ(node->getRange(), c.range);
        // The floor is lower than for the 1:1 tests, about 4.5 levels RMS, because both sides
        // resample here and their filters need not agree to the last level.
        EXPECT_TRUE(testing::RgbPsnrAtLeast(c.name, actual, references[i], 480, 270, 35.0));
    }
}

TEST_F(LoadablePictureTest, SettingsPredictAOneToOneDrawBeforeAnyDraw) {
    // What the node's settings and the shown frame tell before a draw never promises a 1:1
    // picture with interpolated chroma that the draw then does not make.
    const Clips& clips = Clips::Get();
    struct Case {
        const char* name;
        int32_t fillMode;
        Decode how;
        bool nv12 = false;
        bool smallerOutput = false;
        bool expected = false;
    };
    // The last three values are `nv12`, `smallerOutput` and `expected`. Fit and crop count as 1:1
    // here because frame and output have the same size; the display rectangle mode, a turn or a
    // mirror rules the promise out even at equal size.
    const Case cases[] = {
        {"stretch", loadable::kFillStretch, {}, false, false, true},
        {"fit", loadable::kFillFit, {}, false, false, true},
        {"crop to fill", loadable::kFillCrop, {}, false, false, true},
        {"nv12 with padded rows", loadable::kFillStretch, {}, true, false, true},
        {"fit into a smaller output", loadable::kFillFit, {}, false, true, false},
        {"display rectangle", loadable::kFillDisplayRect, {}, false, false, false},
        {"half turn", loadable::kFillStretch, {1, 2, 2, 180}, false, false, false},
        {"mirrored", loadable::kFillStretch, {1, 2, 2, 0, true, false}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<VideoFrame> frame = c.nv12 ? RawNv12(clips.File("nv12.yuv"), 12, 318, 240, 320)
                                          : DecodeFirst(clips.File("limited.mp4"), c.how);
        ASSERT_TRUE(frame);
        auto node = MakeNode(c.fillMode);
        // Half the size each way, while the target asked about below stays 318x240. The picture
        // then covers a part of the target and cannot be 1:1.
        if (c.smallerOutput) node->setOutputSize(159, 120, c.fillMode);
        FrameAsyncLoader* loader = node->getFrameLoader();
        loader->OnLoaded(frame);
        loader->UpdateNode();
        const zerivo::nerbo::LoadedTextureFrame* shown = node->getFrameSource();
        ASSERT_NE(shown, nullptr);
        // Asked after the frame reached the node and before the first draw, so the answer can rest
        // on settings and the frame record alone.
        const bool predicted = node->wouldDrawUpsampledChroma(*shown, 318, 240);
        EXPECT_EQ(predicted, c.expected);
        DrawToScreen(*node);
        // The check runs one way: a promise must be kept by the draw. A "no" is not compared with
        // what the draw did, so the prediction may be cautious but not too hopeful.
        if (predicted) {
            EXPECT_TRUE(node->drewUpsampledChroma(318, 240));
        }
        // A target of another size is never drawn 1:1.
        EXPECT_FALSE(node->wouldDrawUpsampledChroma(*shown, 320, 240));
    }
}

TEST_F(LoadablePictureTest, RefusedFramesDrawNothingAndAreRetried) {
    const RefPtr<VideoFrame> good = DecodeFirst(Clips::Get().File("limited.mp4"), {});
    ASSERT_TRUE(good);
    auto node = MakeNode(loadable::kFillStretch);
    // A real frame gives the plane textures the refused records borrow.
    FrameAsyncLoader* loader = node->getFrameLoader();
    // UpdateNode is deliberately left out, so the good frame stays pending in the loader. Its
    // record lends its textures to the cases below, and the frame itself is still there to be
    // handed over at the end.
    loader->OnLoaded(good);
    const zerivo::nerbo::LoadedTextureFrame* loaded = loader->GetPendingFrame();
    ASSERT_NE(loaded, nullptr);
    struct Case {
        int32_t format;
        int32_t width;
        int32_t height;
    };
    // The first six records have formats the node refuses. The last two use format 9, which the
    // setup test below accepts, with a width or height of zero; they must be refused with the same
    // log line.
    const Case cases[] = {{8, 318, 240},  {10, 318, 240}, {19, 318, 240}, {20, 318, 240},
                          {99, 318, 240}, {-1, 318, 240}, {9, 0, 240},    {9, 318, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // A local copy of the record, changed without touching the loader's pending one. It lives
        // for one round of the loop, and the node is given a pointer to it.
        zerivo::nerbo::LoadedTextureFrame bad = *loaded;
        bad.pixelFormat = c.format;
        bad.width = c.width;
        bad.height = c.height;
        // Puts the flags back to those of a new node, so each record goes through setup again and
        // the flag checks below do not see what an earlier case left.
        node->SetFlags(kNodeInitialFlags);
        node->setFrameSource(&bad);
        // Created for each case and before the draw, so the count of one covers this draw alone.
        testing::LogCapture log;
        const std::vector<uint8_t> shown = DrawToScreen(*node);
        EXPECT_EQ(
            log.CountContaining("pixel format " + std::to_string(c.format) + " not supported now"),
            1u);
        // A refused frame leaves the setup request standing and the node not ready. That is what
        // lets a later draw try again with another frame.
        EXPECT_TRUE(node->HasFlags(kNodeFlagNeedsSetup));
        EXPECT_FALSE(node->HasFlags(kNodeFlagReady));
        for (size_t i = 0; i < shown.size(); ++i) {
            ASSERT_EQ(shown[i], 0) << "byte " << i;  // the screen stays cleared
        }
        // The node must let go of `bad` before the loop body ends and the record is destroyed.
        node->setFrameSource(nullptr);
    }
    // The next frame the loader hands over is drawn.
    loader->UpdateNode();
    const std::vector<uint8_t> shown = DrawToScreen(*node);
    EXPECT_TRUE(node->HasFlags(kNodeFlagReady));
    // Alpha 255 proves the draw reached the screen, since an untouched pixel is zero in all four
    // channels, as the loop above checks.
    EXPECT_EQ(testing::PixelAt(shown, 318, 10, 10)[3], 255);
}

TEST_F(LoadablePictureTest, NoFrameFailsSetupAndDrawWithTheirLines) {
    auto node = MakeNode(loadable::kFillStretch);
    // Captures from the lowest level, so the expected lines are counted whatever level they are
    // logged at. The one capture covers both draws without a frame, and each message must appear
    // once in total.
    testing::LogCapture log(kLogVerbose);
    DrawToScreen(*node);
    EXPECT_EQ(log.CountContaining("load node graphic buffer = nullptr"), 1u);
    EXPECT_TRUE(node->HasFlags(kNodeFlagNeedsSetup));
    // Set up once, then the loader takes the frame away: the draw answers false.
    FrameAsyncLoader* loader = node->getFrameLoader();
    loader->OnLoaded(DecodeFirst(Clips::Get().File("limited.mp4"), {}));
    loader->UpdateNode();
    DrawToScreen(*node);
    EXPECT_TRUE(node->HasFlags(kNodeFlagDrawn));
    // Setup has already succeeded for the earlier frame, so taking the frame away exercises the
    // null check in the draw and not the one in setup. The two failures log different lines.
    node->setFrameSource(nullptr);
    DrawToScreen(*node);
    EXPECT_EQ(log.CountContaining("load buffer null"), 1u);
    EXPECT_FALSE(node->HasFlags(kNodeFlagDrawn));
    // Without a frame the node has nothing to show and must report itself inactive, even at a time
    // it would otherwise cover.
    EXPECT_FALSE(node->IsActiveAt(0));
}

TEST_F(LoadablePictureTest, VideoAndFullRangeEndsMapToBlackAndWhite) {
    // Flat frames of one luma value and neutral chroma through the whole path.
    struct Case {
        uint32_t format;
        uint32_t range;
        uint8_t luma;
        uint8_t expected;
    };
    // With video range, luma 16 gives 0 and 235 gives (235 - 16) / 219 = 1, so 255. With full
    // range the level passes unchanged. The last two rows show that the format's own full range is
    // a fallback: with range 0 luma 235 stays 235, but an explicit range 2 wins and gives 255.
    const Case cases[] = {{zerivo::nerbo::IMAGE_FORMAT_YUV420P, 2, 16, 0},
                          {zerivo::nerbo::IMAGE_FORMAT_YUV420P, 2, 235, 255},
                          {zerivo::nerbo::IMAGE_FORMAT_YUV420P, 1, 0, 0},
                          {zerivo::nerbo::IMAGE_FORMAT_YUV420P, 1, 255, 255},
                          // A full-range format without a range says full range.
                          {zerivo::nerbo::IMAGE_FORMAT_YUVJ420P, 0, 235, 235},
                          {zerivo::nerbo::IMAGE_FORMAT_YUVJ420P, 2, 235, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + "/" + std::to_string(c.range) + "/" +
                     std::to_string(c.luma));
        RefPtr<VideoFrame> frame = zerivo::nerbo::MakeRefPtr<VideoFrame>(
            16u, 16u, VideoFrame::Strides{16, 8, 8, 0}, c.format, 0, 40000, 0, 2u, c.range);
        // The strides equal the plane widths, 16 and 8, so these sizes cover the planes exactly.
        // Chroma 128 is neutral, so red, green and blue must all equal the converted luma.
        std::memset(frame->PlaneData(0), c.luma, 16 * 16);
        std::memset(frame->PlaneData(1), 128, 8 * 8);
        std::memset(frame->PlaneData(2), 128, 8 * 8);
        auto node = MakeNode(loadable::kFillStretch);
        const std::vector<uint8_t> shown = Show(*node, frame);
        // The picture is one flat colour stretched over the screen, so any pixel well inside it
        // will do. The tolerance of 1 allows for rounding in the conversion.
        const auto pixel = testing::PixelAt(shown, 318, 100, 100);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(pixel[ch], c.expected, 1) << ch;
    }
}

// The display rectangle is given as centre and size, the crop as corner and size, both as
// fractions. A crop is cut to the frame: {0.5, -1, 2, 3} spans x 0.5 to 2.5 and y -1 to 2, which
// leaves the right half. A crop with no area or a NaN is refused, and the whole picture is shown.
TEST_F(LoadablePictureTest, DisplayRectangleShowsTheCropClampedOrWhole) {
    const Clips& clips = Clips::Get();
    struct Case {
        const char* name;
        std::array<float, 4> display;
        std::array<float, 4> crop;
        std::string graph;
        size_t refusals;
    };
    const std::string color = "in_color_matrix=bt601:in_range=tv";
    const Case cases[] = {
        {"right_half",
         {0.5f, 0.5f, 1, 1},
         {0.5f, 0, 0.5f, 1},
         Convert("bt601", "tv") + ",crop=159:240:159:0,scale=318:240:flags=bilinear",
         0},
        // Past the frame: clamped to the same right half.
        {"clamped",
         {0.5f, 0.5f, 1, 1},
         {0.5f, -1, 2, 3},
         Convert("bt601", "tv") + ",crop=159:240:159:0,scale=318:240:flags=bilinear",
         0},
        {"empty", {0.5f, 0.5f, 1, 1}, {0.5f, 0.5f, 0, 0.5f}, Convert("bt601", "tv"), 1},
        {"nan", {0.5f, 0.5f, 1, 1}, {NAN, 0, 1, 1}, Convert("bt601", "tv"), 1},
        // The left half of the output: scale 0.5 on x around centre x 0.25.
        {"left_placed",
         {0.25f, 0.5f, 0.5f, 1},
         {0, 0, 1, 1},
         "scale=159:240:flags=bilinear+accurate_rnd+full_chroma_int:" + color +
             ",format=rgb24,pad=318:240:0:0:black",
         0},
    };
    // Decoded once and shared by all cases, as the crop and display rectangle belong to the node's
    // option and not to the frame.
    const RefPtr<VideoFrame> frame = DecodeFirst(clips.File("limited.mp4"), {});
    ASSERT_TRUE(frame);
    std::vector<std::tuple<std::string, std::string, std::string>> graphs;
    for (const Case& c : cases) {
        graphs.push_back({c.name, clips.File("limited.mp4"), "[0:v]" + c.graph + "[out]"});
    }
    const std::vector<std::vector<uint8_t>> references = References(graphs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        auto node = MakeNode(loadable::kFillDisplayRect);
        auto option = std::make_shared<zerivo::nerbo::VideoStreamOption>();
        option->width = 318;
        option->height = 240;
        option->fillMode = loadable::kFillDisplayRect;
        option->displayRect = c.display;
        option->sourceRegion = c.crop;
        option->backgroundColor = Color4B(0, 0, 0, 255);
        node->applyOption(option);
        // Starts after the option is applied, so the count covers loading and drawing. A bad crop
        // must be reported exactly once there, and a valid or clamped one not at all.
        testing::LogCapture log;
        const std::vector<uint8_t> actual = Show(*node, frame);
        EXPECT_EQ(log.CountContaining("empty crop"), c.refusals);
        EXPECT_TRUE(testing::RgbPsnrAtLeast(c.name, actual, references[i], 318, 240, 35.0));
    }
}

TEST_F(LoadablePictureTest, ApplicationTexturesDrawBottomUpThroughTheirSampler) {
    // A 2D texture whose memory rows 0..7 (bottom-up: the lower half) are blue, 8..15 red.
    std::vector<uint8_t> pixels(16 * 16 * 4);
    // i / 16 is the memory row and each pixel has four bytes. Green keeps the zero the vector was
    // filled with, so the two halves are pure blue and pure red.
    for (size_t i = 0; i < 16 * 16; ++i) {
        const bool low = i / 16 < 8;
        pixels[i * 4 + 0] = low ? 0 : 255;
        pixels[i * 4 + 2] = low ? 255 : 0;
        pixels[i * 4 + 3] = 255;
    }
    auto source = MakeRef<TextureDescriptor>(nullptr, kTextureFormatRGBA8888, 16u, 16u, 1u, 0u, 0u);
    Ref<GLTexture2D> picture = device().AcquireTexture(source, pixels.data());
    ASSERT_TRUE(picture);
    // Wraps the same picture, so both cases sample identical texels and must give the same result
    // through different texture targets and samplers.
    Ref<GLExternalImageTexture> external = GLExternalImageTexture::Create(&device(), picture);
    ASSERT_TRUE(external);
    struct Case {
        const char* name;
        uint32_t target;
        uint32_t name_;
        int32_t format;
    };
    // 0x0DE1 is GL_TEXTURE_2D. The last value is the pixel format the loader must put in its
    // record for that target: 21 for the 2D texture and 22 for the external one.
    const Case cases[] = {
        {"2d", 0x0DE1, picture->GetName(), 21},
        {"external", GLExternalImageTexture::kTargetExternal, external->GetName(), 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = MakeNode(loadable::kFillStretch);
        FrameAsyncLoader* loader = node->getFrameLoader();
        // The target and the callback must be set before OnLoaded, because that call makes the
        // record whose format is checked below.
        loader->SetCallbackTextureTarget(c.target);
        // The callback answers with the name of an existing texture, so the colours come from
        // `picture` and not from the sample's buffer. It refers to `c`, which is safe because the
        // node and its loader are destroyed before the loop moves on.
        loader->SetTextureRenderCallback(
            [&](const std::shared_ptr<platform::SampleBuffer>&) { return int32_t(c.name_); });
        auto sample = platform::SampleBuffer::CreateForImageBuffer(
            platform::PixelBuffer::Create(16, 16, platform::PixelFormat::kRGBA32), {});
        loader->OnLoaded(zerivo::nerbo::MakeRefPtr<VideoFrame>(sample));
        ASSERT_NE(loader->GetPendingFrame(), nullptr);
        EXPECT_EQ(loader->GetPendingFrame()->pixelFormat, c.format);
        loader->UpdateNode();
        const std::vector<uint8_t> shown = DrawToScreen(*node);  // bottom row first
        // Rows 20 and 220 lie far from the colour border at row 120, so filtering cannot mix blue
        // and red there. The screen is left unflipped to show that the lower memory rows end up at
        // the bottom.
        const auto bottom = testing::PixelAt(shown, 318, 150, 20);
        const auto top = testing::PixelAt(shown, 318, 150, 220);
        EXPECT_EQ(bottom, (std::vector<uint8_t>{0, 0, 255, 255}));
        EXPECT_EQ(top, (std::vector<uint8_t>{255, 0, 0, 255}));
        loader->CleanOES();
    }
}

TEST_F(LoadablePictureTest, KeyframeActionsMoveThePictureAndItsPublishedMatrix) {
    // Declared before the node, so it outlives it. The node keeps a pointer to the manager, and
    // its loader is taken out of the manager when the node goes.
    TextureLoaderManager manager;
    auto node = MakeNode(loadable::kFillStretch);
    node->setTextureLoaderManager(&manager);
    const RefPtr<VideoFrame> frame = DecodeFirst(Clips::Get().File("limited.mp4"), {});
    ASSERT_TRUE(frame);
    // The undisturbed picture is the yardstick for both later draws, so the test needs no ffmpeg
    // reference.
    const std::vector<uint8_t> still = Show(*node, frame);
    // Half the width to the right: the left quarter shows the clear colour.
    auto move = std::make_shared<MoveKeyframeAction>(0.5f, 0.5f, 0.0f, 0.0f);
    // With no duration there is nothing to interpolate over, so the draw at the default time shows
    // the whole offset.
    move->setDuration(0);
    node->AddAction(move);
    const std::vector<uint8_t> moved = testing::FlipRows(DrawToScreen(*node), 318 * 4);
    EXPECT_EQ(testing::PixelAt(moved, 318, 30, 120), (std::vector<uint8_t>{0, 0, 0, 255}));
    // Compares x = 200 with x = 120 in the still picture, 80 pixels to the left, which is a
    // quarter of the 318 pixel screen. The vacated strip on the left therefore covers x = 30,
    // checked above.
    EXPECT_EQ(testing::PixelAt(moved, 318, 200, 120), testing::PixelAt(still, 318, 120, 120));
    // No option was applied, so the node publishes under stream id 0. Element 12 is the x
    // translation of the matrix.
    const Mat4* published = manager.Matrices().Find(0);
    ASSERT_NE(published, nullptr);
    EXPECT_NE(published->m[12], 0.0f);
    node->RemoveAction(move);
    // Removing the action must bring back the old picture, and the matrix must be published again.
    // A stale offset would mislead whoever reads it from the manager.
    const std::vector<uint8_t> back = testing::FlipRows(DrawToScreen(*node), 318 * 4);
    EXPECT_EQ(testing::PixelAt(back, 318, 30, 120), testing::PixelAt(still, 318, 30, 120));
    EXPECT_FLOAT_EQ(manager.Matrices().Find(0)->m[12], 0.0f);
}

TEST_F(LoadablePictureTest, AlphaActionMixesThePictureOverTheTarget) {
    // Alpha 0 to 1 over [1 s, 2 s): inside the span each pixel is alpha * picture + (1 - alpha)
    // * what the target held (the clear colour, or the screen's transparent black without a
    // clear), alpha channel included; outside it, without fills, the picture is drawn 1:1.
    const RefPtr<VideoFrame> frame = DecodeFirst(Clips::Get().File("limited.mp4"), {});
    ASSERT_TRUE(frame);
    struct Case {
        const char* name;
        int64_t pts;
        bool fillBefore;
        uint8_t clear;
        Color4B background;
        float alpha;
    };
    const Color4B black(0, 0, 0, 255), red(255, 0, 0, 255), none(0, 0, 0, 0);
    // Alpha runs from 0 at 1 s to 1 at 2 s, so 1.25 s gives 0.25. Before the span, filling holds
    // the start value 0 and shows the background alone; without filling the action has no effect
    // and alpha is 1.
    const Case cases[] = {
        {"quarter over black", 1'250'000, false, 1, black, 0.25f},
        {"three quarters over red", 1'750'000, false, 1, red, 0.75f},
        {"filled before: the background", 500'000, true, 1, red, 0.0f},
        {"before, unfilled: the picture", 500'000, false, 1, black, 1.0f},
        {"after, unfilled: the picture", 3'000'000, false, 1, black, 1.0f},
        {"half over the uncleared target", 1'500'000, false, 0, none, 0.5f},
    };
    auto plain = MakeNode(loadable::kFillStretch);
    // The picture drawn without any action serves as the source term of the blend, so a conversion
    // error would cancel out and the mixing alone is measured.
    const std::vector<uint8_t> still = Show(*plain, frame);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = MakeNode(loadable::kFillStretch);
        auto option = std::make_shared<zerivo::nerbo::VideoStreamOption>();
        option->width = 318;
        option->height = 240;
        option->fillMode = loadable::kFillStretch;
        option->backgroundColor = c.background;
        option->clear = c.clear;
        node->applyOption(option);
        auto fade = std::make_shared<AlphaKeyframeAction>(0.0f, 1.0f);
        fade->setStartTime(1'000'000);
        fade->setDuration(1'000'000);
        fade->setFillBefore(c.fillBefore);
        node->AddAction(fade);
        FrameAsyncLoader* loader = node->getFrameLoader();
        loader->OnLoaded(frame);
        loader->UpdateNode();
        const std::vector<uint8_t> shown =
            testing::FlipRows(DrawToScreen(*node, c.pts), size_t(318) * 4);
        EXPECT_FLOAT_EQ(node->drawAlpha(), c.alpha);
        // What the target held before the draw. In the case without a clear this is the screen's
        // transparent black, which the all-zero background of that case also describes.
        const uint8_t below[4] = {c.background.r, c.background.g, c.background.b, c.background.a};
        int worst = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            // The formula covers alpha too. At 0.5 over the uncleared target an opaque pixel must
            // end near 127.5, and at 0.25 over opaque black it must stay 255. The allowed error of
            // 1 covers the rounding.
            const float expected =
                c.alpha * float(still[i]) + (1.0f - c.alpha) * float(below[i % 4]);
            worst = std::max(worst, int(std::lround(std::fabs(float(shown[i]) - expected))));
        }
        EXPECT_LE(worst, 1);
        // A faded picture is no longer the frame's own colour: no 1:1 report for an output.
        EXPECT_EQ(node->drewUpsampledChroma(318, 240), c.alpha == 1.0f);
    }
}

// The node as the node tree and its loader see it.

TEST(LoadableNodeTest, FoundByCastAndTargetOfItsOwnLoader) {
    LoadableNode node(7);
    QVNNode* base = &node;
    // The cast starts from the base pointer, as the node tree would do it, and must lead back to
    // the same object. A plain RenderNode seen through the same base must give null and not a
    // wrongly typed pointer.
    EXPECT_EQ(RTTI_Cast<LoadableNode>(base), &node);
    EXPECT_EQ(RTTI_Cast<RenderNode>(base), &node);
    RenderNode plain(3);
    EXPECT_EQ(RTTI_Cast<LoadableNode>(static_cast<QVNNode*>(&plain)), nullptr);
    EXPECT_EQ(LoadableNode(4).GetName(), "LoadableNode");

    // The loader marks the node through the node's own flags.
    FrameLoaderTarget* target = node.getFrameLoader()->GetTargetNode();
    // The loader sees the node through another base class. The cast on the right lets the compiler
    // adjust the address, so the two pointers can be compared.
    ASSERT_EQ(target, static_cast<FrameLoaderTarget*>(&node));
    // Starting from zero shows that changes made through the loader's interface land in the node's
    // own flags, with no second copy, and that removing one bit leaves the other set.
    node.SetFlags(0);
    target->AddFlags(FrameLoaderTarget::kNeedsSetup | FrameLoaderTarget::kFrameLoaded);
    EXPECT_EQ(node.GetFlags(), FrameLoaderTarget::kNeedsSetup | FrameLoaderTarget::kFrameLoaded);
    target->RemoveFlags(FrameLoaderTarget::kNeedsSetup);
    EXPECT_EQ(node.GetFlags(), FrameLoaderTarget::kFrameLoaded);
}

// Geometry worked values.

TEST(LoadableGeometryTest, TexcoordCasesByRotationAndFlips) {
    const Rect region(0, 0, 1, 1);
    // The last argument of ComputeTexcoords is what it returns for a rotation it does not know, as
    // the 45 degree case shows. All zeros cannot be mistaken for a real result.
    const Texcoords none{};
    // Four (u, v) pairs, one for each vertex. This is the upright picture: (0,0), (1,0), (0,1),
    // (1,1). In `c` both coordinates are replaced by one minus their value, which is a half turn.
    const Texcoords a{0, 0, 1, 0, 0, 1, 1, 1};
    const Texcoords b{0, 1, 0, 0, 1, 1, 1, 0};
    const Texcoords c{1, 1, 0, 1, 1, 0, 0, 0};
    const Texcoords d{1, 0, 1, 1, 0, 0, 0, 1};
    const Texcoords e{0, 1, 1, 1, 0, 0, 1, 0};
    const Texcoords f{1, 0, 0, 0, 1, 1, 0, 1};
    struct Case {
        int32_t rotation;
        bool h;
        bool v;
        Texcoords expected;
    };
    // Combinations reduce to simpler ones: a half turn with a horizontal flip equals a vertical
    // flip, a half turn with both flips is upright, and 90 degrees with both flips is 270. The
    // values 271, 272 and 276 are codes and not angles: 271 and 276 give the vertical mirror and
    // 272 the horizontal one.
    const Case cases[] = {
        {0, false, false, a},   {90, false, false, b},  {180, false, false, c},
        {270, false, false, d}, {0, false, true, e},    {0, true, false, f},
        {180, true, false, e},  {180, false, true, f},  {0, true, true, c},
        {180, true, true, a},   {90, true, true, d},    {271, false, false, e},
        {276, true, true, e},   {272, false, false, f}, {45, false, false, none},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.rotation) + (k.h ? " h" : "") + (k.v ? " v" : ""));
        EXPECT_EQ(loadable::ComputeTexcoords(region, k.rotation, k.h, k.v, none), k.expected);
    }
    // Quarter turns with one flip are mirrors about a diagonal: each vertex pair is distinct.
    EXPECT_EQ(loadable::ComputeTexcoords(region, 90, false, true, none),
              (Texcoords{0, 0, 0, 1, 1, 0, 1, 1}));
    // This result sends (u, v) to (1 - v, 1 - u), the mirror about the other diagonal; the 90
    // degree case above simply swaps u and v. Two equal vertices would collapse the picture to a
    // line.
    EXPECT_EQ(loadable::ComputeTexcoords(region, 270, false, true, none),
              (Texcoords{1, 1, 1, 0, 0, 1, 0, 0}));
}

TEST(LoadableGeometryTest, FitCropAndRangeWorkedValues) {
    // 1920x1080 turned a quarter (input 1080x1920) into 1080x1920 by fit: no scale, range 0.
    EXPECT_FLOAT_EQ(loadable::FillScaleFactor(loadable::kFillFit, 1080, 1920, 1080, 1920), 1.0f);
    EXPECT_EQ(loadable::ScaleRange(1.0f), 0);
    const Vec3 fit = loadable::FitScale(1080, 1920, 1080, 1920);
    EXPECT_FLOAT_EQ(fit.x, 1.0f);
    EXPECT_FLOAT_EQ(fit.y, 1.0f);
    // 4:3 into 16:9 by crop: k = 0.75, 12.5 % off the top and the bottom.
    const Mat4 crop = loadable::CropMatrix(0, 640, 480, 1280, 720);
    EXPECT_FLOAT_EQ(crop.m[0], 1.0f);
    // The aspects give (640 / 480) / (1280 / 720) = 0.75, the part of the height that stays
    // visible. The offset (1 - 0.75) / 2 = 0.125 centres it, and the width is used in full.
    EXPECT_FLOAT_EQ(crop.m[5], 0.75f);
    EXPECT_FLOAT_EQ(crop.m[13], 0.125f);
    EXPECT_FLOAT_EQ(crop.m[12], 0.0f);
    // 16:9 into 4:3 by fit letterboxes: y scale 0.75.
    EXPECT_FLOAT_EQ(loadable::FitScale(1280, 720, 640, 480).y, 0.75f);
    EXPECT_FLOAT_EQ(loadable::FillScaleFactor(loadable::kFillFit, 1920, 1080, 480, 270), 4.0f);
    // The factor is source size over shown size, here 1920 / 480 = 4. The three checks place 1 in
    // range 0, 1.5 in range 1 and 4 in range 2.
    EXPECT_EQ(loadable::ScaleRange(4.0f), 2);
    EXPECT_EQ(loadable::ScaleRange(1.5f), 1);
    // Zero or negative aspects leave fit and crop alone.
    const Mat4 identity;
    EXPECT_EQ(
        std::memcmp(loadable::CropMatrix(0, 0, 480, 1280, 720).m, identity.m, sizeof(identity.m)),
        0);
    EXPECT_FLOAT_EQ(loadable::FitScale(-5, 480, 1280, 720).x, 1.0f);
    // With all sizes zero the factor must still be a usable 1, not the NaN that dividing zero by
    // zero would give.
    EXPECT_FLOAT_EQ(loadable::FillScaleFactor(loadable::kFillCrop, 0, 0, 0, 0), 1.0f);
}

TEST_F(LoadablePictureTest, SetupWorkedValues) {
    const RefPtr<VideoFrame> good = DecodeFirst(Clips::Get().File("limited.mp4"), {});
    ASSERT_TRUE(good);
    auto node = MakeNode(loadable::kFillStretch);
    FrameAsyncLoader* loader = node->getFrameLoader();
    // The frame is left pending, so the loader keeps it and its textures alive while the copies of
    // its record are used below.
    loader->OnLoaded(good);
    // Records over the real frame's textures with the geometry of each case.
    const zerivo::nerbo::LoadedTextureFrame base = *loader->GetPendingFrame();
    struct Case {
        const char* name;
        int32_t format, width, height, rotation;
        uint8_t flipH, flipV, ignoreOrientation;
        int32_t outW, outH, fillMode;
        int32_t rotationCode, range;
        Texcoords texcoords;
        Vec3 scale;
        float cropOffsetY, cropScaleY;
    };
    const Texcoords rot0{0, 0, 1, 0, 0, 1, 1, 1};
    const Texcoords rot90{0, 1, 0, 0, 1, 1, 1, 0};
    const Texcoords rot180{1, 1, 0, 1, 1, 0, 0, 0};
    const Texcoords rot270{1, 0, 1, 1, 0, 0, 0, 1};
    // The rotation code and the texture coordinates are separate results. Both flips give
    // half-turn coordinates with code 0, and an ignored orientation keeps code 90 with upright
    // coordinates. An external frame's 90 becomes 360 - 90 = 270. The letterbox case shrinks by
    // 1920 / 1280 = 1.5 and fills 720 of 960 rows, a y scale of 0.75.
    const Case cases[] = {
        // A quarter-turned 1920x1080 frame fits 1080x1920 as it is: scale 1, range 0.
        {"fit_turned", 9, 1920, 1080, 90, 0, 0, 0, 1080, 1920, 2, 90, 0, rot90, {1, 1, 1}, 0, 1},
        // External frames turn the other way.
        {"external", 22, 1920, 1080, 90, 0, 0, 0, 1080, 1920, 2, 270, 0, rot270, {1, 1, 1}, 0, 1},
        // Both flips are a half turn; ignore-orientation wins over rotation and flips.
        {"both_flips", 9, 64, 48, 0, 1, 1, 0, 64, 48, 0, 0, 0, rot180, {1, 1, 1}, 0, 1},
        {"ignored", 9, 64, 48, 90, 1, 0, 1, 64, 48, 0, 90, 0, rot0, {1, 1, 1}, 0, 1},
        // 4:3 into 16:9 by crop: 12.5 % off the top and the bottom.
        {"crop", 9, 640, 480, 0, 0, 0, 0, 1280, 720, 1, 0, 0, rot0, {1, 1, 1}, 0.125f, 0.75f},
        // 16:9 into 4:3 by fit letterboxes; a 1.5x reduction samples bilinear (range 1).
        {"letterbox", 9, 1920, 1080, 0, 0, 0, 0, 1280, 960, 2, 0, 1, rot0, {1, 0.75f, 1}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zerivo::nerbo::LoadedTextureFrame frame = base;
        frame.pixelFormat = c.format;
        frame.width = c.width;
        frame.height = c.height;
        frame.rotation = c.rotation;
        frame.horizontalFlip = c.flipH;
        frame.verticalFlip = c.flipV;
        frame.ignoreOrientation = c.ignoreOrientation;
        node->setOutputSize(c.outW, c.outH, c.fillMode);
        node->setFrameSource(&frame);
        testing::LogCapture log(kLogInfo);
        // Setup is called directly, without a draw, so the values checked below come from setup
        // alone.
        ASSERT_TRUE(node->Setup());
        EXPECT_EQ(log.CountContaining("loadable node range " + std::to_string(c.range) +
                                      " quality 1 format " + std::to_string(c.format)),
                  1u);
        EXPECT_EQ(node->getRotation(), c.rotationCode);
        EXPECT_EQ(node->getRange(), c.range);
        EXPECT_EQ(node->getTexcoords(), c.texcoords);
        EXPECT_FLOAT_EQ(node->getScale().x, c.scale.x);
        EXPECT_FLOAT_EQ(node->getScale().y, c.scale.y);
        EXPECT_FLOAT_EQ(node->getTextureMatrix().m[13], c.cropOffsetY);
        EXPECT_FLOAT_EQ(node->getTextureMatrix().m[5], c.cropScaleY);
    }
    // Fill mode 3: scale (display width, height, 1), position (2 cx - 1, 1 - 2 cy, 1).
    auto option = std::make_shared<zerivo::nerbo::VideoStreamOption>();
    option->width = 64;
    option->height = 48;
    option->fillMode = loadable::kFillDisplayRect;
    // Centre (0.25, 0.75) gives the position 2 * 0.25 - 1 = -0.5 and 1 - 2 * 0.75 = -0.5. The y
    // axis is turned round because the rectangle counts from the top while the position grows
    // upwards.
    option->displayRect = {0.25f, 0.75f, 0.5f, 0.25f};
    node->applyOption(option);
    zerivo::nerbo::LoadedTextureFrame frame = base;
    node->setFrameSource(&frame);
    // Cleared first, so that finding the flag set afterwards proves this Setup raised it.
    node->RemoveFlags(LoadableNode::kFlagGeometryChanged);
    ASSERT_TRUE(node->Setup());
    EXPECT_FLOAT_EQ(node->getScale().x, 0.5f);
    EXPECT_FLOAT_EQ(node->getScale().y, 0.25f);
    EXPECT_FLOAT_EQ(node->getPosition().x, -0.5f);
    EXPECT_FLOAT_EQ(node->getPosition().y, -0.5f);
    EXPECT_FLOAT_EQ(node->getPosition().z, 1.0f);
    EXPECT_TRUE(node->HasFlags(LoadableNode::kFlagGeometryChanged));
    // `frame` is declared after the node and is destroyed before it, so the node must drop its
    // pointer first.
    node->setFrameSource(nullptr);
}

TEST_F(LoadablePictureTest, OutputSizeFollowsFramesWithoutKeepAndOptionsReachTheNode) {
    TextureLoaderManager manager;
    auto node = MakeNode(loadable::kFillFit);
    node->setTextureLoaderManager(&manager);
    auto option = std::make_shared<zerivo::nerbo::VideoStreamOption>();
    option->width = 100;
    option->height = 50;
    option->fillMode = loadable::kFillFit;
    // With 0 the output takes the size of the shown frame, so the 100x50 set above gives way to
    // 318x240 and then to 16x8. The option's size would stay in force otherwise.
    option->keepOutputSize = 0;
    option->track.mid = 42;
    option->backgroundColor = Color4B(1, 2, 3, 4);
    option->rotation = std::make_shared<zerivo::nerbo::StreamRotation>();
    option->rotation->start = 1000;
    node->applyOption(option);
    EXPECT_EQ(node->getStreamId(), 42u);
    EXPECT_EQ(node->getClearColor().b, 3);
    ASSERT_TRUE(node->getRotationWindow().has_value());
    Show(*node, DecodeFirst(Clips::Get().File("limited.mp4"), {}));
    EXPECT_EQ(node->getOutputSize(), (std::array<int32_t, 2>{318, 240}));
    // A frame of another size: set up again, the output follows it.
    RefPtr<VideoFrame> small = zerivo::nerbo::MakeRefPtr<VideoFrame>(
        16u, 8u, VideoFrame::Strides{16, 8, 8, 0}, uint32_t(zerivo::nerbo::IMAGE_FORMAT_YUV420P),
        40000, 40000);
    // Only the size of this frame matters, so its planes are not filled and the drawn picture is
    // not looked at.
    Show(*node, small);
    EXPECT_EQ(node->getOutputSize(), (std::array<int32_t, 2>{16, 8}));
    // The stream's size and matrix are published under its id.
    const Vec2* size = manager.Matrices().FindVector(42);
    ASSERT_NE(size, nullptr);
    EXPECT_FLOAT_EQ(size->x, 16.0f);
    EXPECT_NE(manager.Matrices().Find(42), nullptr);
    // The rotation window is active from its start on (end -1: open).
    node->Update(999);
    EXPECT_EQ(node->getRotationWindow()->active, 0);
    node->Update(1000);
    EXPECT_EQ(node->getRotationWindow()->active, 1);
    // Tag 3 takes the stream id of its track; ignore-fill-mode gives stretch.
    auto blend = std::make_shared<zerivo::nerbo::MvBlendOption>();
    blend->track.mid = 7;
    blend->fillMode = loadable::kFillCrop;
    // Set together with a crop mode, so the stretch read back below shows that this flag overrides
    // the option's fill mode.
    blend->ignoreFillMode = 1;
    node->applyOption(blend);
    EXPECT_EQ(node->getStreamId(), 7u);
    EXPECT_EQ(node->getFillMode(), loadable::kFillStretch);
    // The loader configuration of each option.
    EXPECT_EQ(LoadableNode::LoaderConfigOf(*option).type, FrameLoaderConfig::kTypeVideoStream);
    // The configuration is worked out from the option alone, without a node. A video stream's id
    // goes into `track`, while the blend option's goes into `secondTrack`.
    EXPECT_EQ(LoadableNode::LoaderConfigOf(*option).track.mid, 42);
    EXPECT_EQ(LoadableNode::LoaderConfigOf(*blend).secondTrack.mid, 7);
    // The loader leaves the manager with the node.
    manager.AddTextureLoader(42, node->getFrameLoader());
    // Destroyed while the manager is still alive, so the lookup can show that the entry is gone.
    // The loader was registered under 42 although the node's stream id is 7 by now, and it must be
    // removed all the same, or the manager would hold a dangling pointer.
    node.reset();
    EXPECT_EQ(manager.GetLoader(42), nullptr);
}

}  // namespace
}  // namespace tolm
