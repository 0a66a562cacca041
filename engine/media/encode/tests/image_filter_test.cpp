// The encoder input filter and NV12 scaling against ffmpeg's own scaling of the same pictures,
// and the reuse of the filter's matrix and output frame.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/media/MemoryBlock.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/media/encode/ImageFilter.h"
#include "engine/media/encode/NV12Scale.h"
#include "engine/media/encode/NV12Scaler.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 721;
constexpr uint32_t kHeight = 405;

// One picture as raw bytes of `pix_fmt`: `input` is ffmpeg's input part, `filter` may be empty.
Bytes RawPicture(const testkit::TempDir& dir, const std::string& name, const std::string& input,
                 const std::string& filter, const std::string& pix_fmt) {
    const std::string file = dir.File(name);
    const std::string vf = filter.empty() ? "format=" + pix_fmt : filter + ",format=" + pix_fmt;
    if (!testkit::Ffmpeg(input + " -frames:v 1 -vf " + vf + " -f rawvideo " +
                         testkit::ShellQuote(file))) {
        return {};
    }
    return testkit::ReadFileBytes(file);
}

// testsrc2 (which only makes even sizes) scaled to w x h.
Bytes TestPicture(const testkit::TempDir& dir, const std::string& name, uint32_t w, uint32_t h,
                  const std::string& pix_fmt) {
    return RawPicture(dir, name, "-f lavfi -i testsrc2=size=1280x720",
                      "scale=" + std::to_string(w) + ":" + std::to_string(h), pix_fmt);
}

// testsrc2 scaled to w x h as raw nv12 (`src`), and that picture passed through `scale` (`ref`),
// from one ffmpeg run; empty pictures when ffmpeg fails.
std::pair<Bytes, Bytes> TestPictureAndScaled(const testkit::TempDir& dir, const std::string& src,
                                             const std::string& ref, uint32_t w, uint32_t h,
                                             const std::string& scale) {
    const std::string graph = "[0:v]scale=" + std::to_string(w) + ":" + std::to_string(h) +
                              ",format=nv12,split[src][in];[in]" + scale + ",format=nv12[ref]";
    if (!testkit::Ffmpeg(
            "-f lavfi -i testsrc2=size=1280x720 -filter_complex " + testkit::ShellQuote(graph) +
            " -map '[src]' -frames:v 1 -f rawvideo " + testkit::ShellQuote(dir.File(src)) +
            " -map '[ref]' -frames:v 1 -f rawvideo " + testkit::ShellQuote(dir.File(ref)))) {
        return {};
    }
    return {testkit::ReadFileBytes(dir.File(src)), testkit::ReadFileBytes(dir.File(ref))};
}

// A raw file of `pix_fmt` at w x h as ffmpeg input.
std::string RawInput(const testkit::TempDir& dir, const std::string& name,
                     const std::string& pix_fmt, uint32_t w, uint32_t h) {
    return "-f rawvideo -pix_fmt " + pix_fmt + " -s " + std::to_string(w) + "x" +
           std::to_string(h) + " -i " + testkit::ShellQuote(dir.File(name));
}

std::shared_ptr<VideoFrame> FrameOver(const Bytes& bytes, uint32_t format,
                                      const VideoFrame::Strides& strides, int64_t pts) {
    auto frame = ToShared(
        MakeRefPtr<VideoFrame>(MemoryBlock::Copy(bytes.data(), static_cast<uint32_t>(bytes.size())),
                               kWidth, kHeight, strides, format, pts, 33333));
    return frame;
}

// PSNR of a plane of `rows` rows and `width` bytes, each side with its own stride.
double PlanePsnr(const uint8_t* a, uint32_t a_stride, const uint8_t* b, uint32_t b_stride,
                 uint32_t width, uint32_t rows) {
    Bytes x, y;
    for (uint32_t r = 0; r < rows; ++r) {
        x.insert(x.end(), a + r * a_stride, a + r * a_stride + width);
        y.insert(y.end(), b + r * b_stride, b + r * b_stride + width);
    }
    return testkit::Psnr(x.data(), y.data(), x.size());
}

TEST(ImageFilterTest, AlignsHeightAndStridesAndMatchesFfmpegScaling) {
    testkit::TempDir dir("image_filter");
    // The last column is left plain grey: odd widths give it a chroma sample of its own, which
    // the two converters derive differently from a one-pixel colour edge.
    ASSERT_FALSE(RawPicture(dir, "base.yuv", "-f lavfi -i testsrc2=size=1280x720",
                            "scale=720:405,format=rgb24,pad=721:405:0:0:gray", "yuv420p")
                     .empty());
    const std::string base = RawInput(dir, "base.yuv", "yuv420p", kWidth, kHeight);
    struct Case {
        const char* pix_fmt;
        uint32_t format;
        VideoFrame::Strides strides;
    };
    const std::vector<Case> cases = {
        {"yuv420p", IMAGE_FORMAT_YUV420P, {kWidth, 361, 361, 0}},
        {"nv12", IMAGE_FORMAT_NV12, {kWidth, 722, 0, 0}},
        {"bgra", IMAGE_FORMAT_BGRA, {kWidth * 4, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Bytes input = RawPicture(dir, std::string(c.pix_fmt) + ".raw", base, "", c.pix_fmt);
        ASSERT_FALSE(input.empty()) << c.pix_fmt;
        const Bytes reference =
            RawPicture(dir, std::string(c.pix_fmt) + ".ref",
                       RawInput(dir, std::string(c.pix_fmt) + ".raw", c.pix_fmt, kWidth, kHeight),
                       "scale=721:406", "yuv420p");
        ASSERT_FALSE(reference.empty()) << c.pix_fmt;
        ImageFilter filter;
        ASSERT_EQ(filter.Init(2), 0);
        const auto out = filter.Filter(*FrameOver(input, c.format, c.strides, 1234));
        ASSERT_TRUE(out) << c.pix_fmt;
        EXPECT_EQ(out->width, kWidth);
        EXPECT_EQ(out->height, 406u);
        EXPECT_EQ(out->format, static_cast<uint32_t>(IMAGE_FORMAT_YUV420P));
        EXPECT_EQ(out->strides, (VideoFrame::Strides{722, 361, 361, 0})) << c.pix_fmt;
        EXPECT_EQ(out->pts, 1234);
        ASSERT_EQ(out->CheckPlanes(), FramePlaneStatus::kOk);
        const uint8_t* ref_u = reference.data() + kWidth * 406;
        const uint8_t* ref_v = ref_u + 361 * 203;
        EXPECT_GE(PlanePsnr(out->PlaneData(0), 722, reference.data(), kWidth, kWidth, 406), 35.0)
            << c.pix_fmt;
        EXPECT_GE(PlanePsnr(out->PlaneData(1), 361, ref_u, 361, 361, 203), 35.0) << c.pix_fmt;
        EXPECT_GE(PlanePsnr(out->PlaneData(2), 361, ref_v, 361, 361, 203), 35.0) << c.pix_fmt;
        filter.UnInit();
    }
}

TEST(ImageFilterTest, SameGeometryReusesMatrixAndFrame) {
    testkit::TempDir dir("image_filter");
    const Bytes input = TestPicture(dir, "in.yuv", kWidth, kHeight, "yuv420p");
    ASSERT_FALSE(input.empty());
    const VideoFrame::Strides strides = {kWidth, 361, 361, 0};
    ImageFilter filter;
    filter.Init(2);
    const auto first = filter.Filter(*FrameOver(input, IMAGE_FORMAT_YUV420P, strides, 0));
    ASSERT_TRUE(first);
    const ImageMatrix* matrix = filter.matrix();
    ASSERT_TRUE(matrix);
    const auto second = filter.Filter(*FrameOver(input, IMAGE_FORMAT_YUV420P, strides, 40000));
    ASSERT_TRUE(second);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(filter.matrix(), matrix);
    EXPECT_EQ(second->pts, 40000);

    // An empty block is refused; the built matrix and frame stay.
    {
        testkit::UmbLogCapture log;
        auto empty = ToShared(MakeRefPtr<VideoFrame>(MemoryBlock::Empty(), kWidth, kHeight, strides,
                                                     IMAGE_FORMAT_YUV420P, 0, 0));
        EXPECT_FALSE(filter.Filter(*empty));
        EXPECT_TRUE(log.Contains("invalid input frame"));
    }
    EXPECT_EQ(filter.matrix(), matrix);
    // A block too short for its planes is refused as well.
    const Bytes cut(input.begin(), input.begin() + input.size() / 2);
    EXPECT_FALSE(filter.Filter(*FrameOver(cut, IMAGE_FORMAT_YUV420P, strides, 0)));

    // A new stride is a new geometry: both are rebuilt, the old frame is no longer written.
    // (Planar sources are read with chroma rows of half the luma stride.)
    Bytes padded;
    auto pad_plane = [&](size_t offset, uint32_t width, uint32_t rows, uint32_t pad) {
        for (uint32_t r = 0; r < rows; ++r) {
            const auto row = input.begin() + static_cast<long>(offset + r * width);
            padded.insert(padded.end(), row, row + width);
            padded.insert(padded.end(), pad, 0);
        }
    };
    pad_plane(0, kWidth, kHeight, 7);
    pad_plane(kWidth * kHeight, 361, 203, 3);
    pad_plane(kWidth * kHeight + 361 * 203, 361, 203, 3);
    const auto third =
        filter.Filter(*FrameOver(padded, IMAGE_FORMAT_YUV420P, {kWidth + 7, 364, 364, 0}, 80000));
    ASSERT_TRUE(third);
    EXPECT_NE(third.get(), first.get());
    EXPECT_EQ(first->pts, 40000);
    EXPECT_GE(PlanePsnr(third->PlaneData(0), 722, first->PlaneData(0), 722, kWidth, 406), 40.0);
    filter.UnInit();
    EXPECT_FALSE(filter.matrix());
}

TEST(NV12ScaleTest, MatchesAreaScalingAndCopiesAtEqualSize) {
    testkit::TempDir dir("nv12_scale");
    struct Case {
        uint32_t sw, sh, dw, dh;
    };
    for (const Case& c : {Case{640, 360, 320, 180}, Case{641, 361, 321, 181},
                          Case{320, 180, 480, 270}, Case{400, 300, 400, 300}}) {
        const std::string size = std::to_string(c.sw) + "x" + std::to_string(c.sh);
        const auto [src, ref] = TestPictureAndScaled(
            dir, "src" + size + ".nv12", "ref" + size + ".nv12", c.sw, c.sh,
            "scale=" + std::to_string(c.dw) + ":" + std::to_string(c.dh) + ":flags=area");
        ASSERT_FALSE(src.empty());
        ASSERT_FALSE(ref.empty());
        const uint32_t scw = (c.sw + 1) / 2, sch = (c.sh + 1) / 2;
        const uint32_t dcw = (c.dw + 1) / 2, dch = (c.dh + 1) / 2;
        // Destination strides wider than the rows, to catch stride mix-ups.
        const uint32_t dy_stride = c.dw + 16, duv_stride = 2 * dcw + 16;
        Bytes dst_y(dy_stride * c.dh, 0), dst_uv(duv_stride * dch, 0);
        const size_t scratch_size = NV12ScaleScratchSize(c.sw, c.sh, c.dw, c.dh);
        EXPECT_EQ(scratch_size, (scw * sch + dcw * dch) * 2u);
        Bytes scratch(scratch_size, 0xAB);
        ASSERT_TRUE(NV12Scale(scratch.data(), src.data(), c.sw, src.data() + c.sw * c.sh, 2 * scw,
                              c.sw, c.sh, dst_y.data(), dy_stride, dst_uv.data(), duv_stride, c.dw,
                              c.dh));
        const bool same = c.sw == c.dw && c.sh == c.dh;
        const double y = PlanePsnr(dst_y.data(), dy_stride, ref.data(), c.dw, c.dw, c.dh);
        const double uv =
            PlanePsnr(dst_uv.data(), duv_stride, ref.data() + c.dw * c.dh, 2 * dcw, 2 * dcw, dch);
        EXPECT_GE(y, same ? 999.0 : 35.0) << size;
        EXPECT_GE(uv, same ? 999.0 : 35.0) << size;
        if (same) {
            EXPECT_EQ(scratch, Bytes(scratch_size, 0xAB));
            // Equal sizes need no scratch at all.
            EXPECT_TRUE(NV12Scale(nullptr, src.data(), c.sw, src.data() + c.sw * c.sh, 2 * scw,
                                  c.sw, c.sh, dst_y.data(), dy_stride, dst_uv.data(), duv_stride,
                                  c.dw, c.dh));
        }
    }
    uint8_t byte = 0;
    EXPECT_FALSE(NV12Scale(&byte, &byte, 0, &byte, 2, 1, 1, &byte, 1, &byte, 2, 1, 1));
    EXPECT_FALSE(NV12Scale(nullptr, &byte, 2, &byte, 2, 2, 2, &byte, 1, &byte, 2, 1, 1));
}

// One scaler through a sequence of geometries (its cached context must follow each change):
// shrinking matches ffmpeg's area scaling, growing (in either direction) its default scaling.
TEST(NV12ScalerTest, MatchesFfmpegAreaDownAndDefaultUpAcrossGeometryChanges) {
    testkit::TempDir dir("nv12_scaler");
    struct Case {
        uint32_t sw, sh, dw, dh;
        const char* flags;
    };
    NV12Scaler scaler;
    for (const Case& c : {Case{640, 360, 320, 180, ":flags=area"}, Case{606, 1080, 720, 1280, ""},
                          Case{641, 361, 321, 181, ":flags=area"},
                          Case{640, 360, 320, 180, ":flags=area"}, Case{400, 300, 300, 400, ""}}) {
        const std::string size = std::to_string(c.sw) + "x" + std::to_string(c.sh);
        const std::string out = std::to_string(c.dw) + "x" + std::to_string(c.dh);
        SCOPED_TRACE(size + " to " + out);
        const auto [src, ref] = TestPictureAndScaled(
            dir, "src" + size + ".nv12", "ref" + size + out + ".nv12", c.sw, c.sh,
            "scale=" + std::to_string(c.dw) + ":" + std::to_string(c.dh) + c.flags);
        ASSERT_FALSE(src.empty());
        ASSERT_FALSE(ref.empty());
        const uint32_t scw = (c.sw + 1) / 2, dcw = (c.dw + 1) / 2, dch = (c.dh + 1) / 2;
        // Destination strides wider than the rows, to catch stride mix-ups.
        const uint32_t dy_stride = c.dw + 16, duv_stride = 2 * dcw + 16;
        Bytes dst_y(dy_stride * c.dh, 0), dst_uv(duv_stride * dch, 0);
        ASSERT_TRUE(scaler.Scale(src.data(), c.sw, src.data() + c.sw * c.sh, 2 * scw, c.sw, c.sh,
                                 dst_y.data(), dy_stride, dst_uv.data(), duv_stride, c.dw, c.dh));
        EXPECT_GE(PlanePsnr(dst_y.data(), dy_stride, ref.data(), c.dw, c.dw, c.dh), 60.0);
        EXPECT_GE(
            PlanePsnr(dst_uv.data(), duv_stride, ref.data() + c.dw * c.dh, 2 * dcw, 2 * dcw, dch),
            60.0);
    }
    uint8_t byte[64] = {};
    EXPECT_FALSE(scaler.Scale(nullptr, 4, byte, 4, 4, 4, byte, 2, byte, 2, 2, 2));
    EXPECT_FALSE(scaler.Scale(byte, 3, byte, 4, 4, 4, byte, 2, byte, 2, 2, 2));
    EXPECT_FALSE(scaler.Scale(byte, 5, byte, 4, 5, 4, byte, 2, byte, 2, 2, 2));
    EXPECT_FALSE(scaler.Scale(byte, 4, byte, 4, 4, 4, byte, 2, byte, 2, 1, 2));
}

}  // namespace
}  // namespace zerivo::nerbo
