// A testsrc2 picture of 638 x 360 from ffmpeg in eight raw layouts, rows padded to 640 pixels and
// chroma rows to strides of their own, goes through a frame loader: every plane texture, drawn
// by a probe shader, reads back as the plane's bytes with the right column replicated where the
// format takes it, and the decoded frame keeps its bytes. Same-layout frames update the textures
// in place; a new layout makes new ones.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/media/ImageFormat.h"
#include "renderer/engine/tests/support/EngineTestSupport.h"
#include "renderer/loaders/FrameAsyncLoader.h"
#include "renderer/loaders/tests/support/LoaderTestSupport.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using namespace zerivo::nerbo;
using testing::BlockBytes;
using testing::DrawPlane;
using testing::ImagesMatch;
using testing::PaddedFrame;
using testing::ProbeNode;

constexpr uint32_t kWidth = 638;
constexpr uint32_t kHeight = 360;
constexpr uint8_t kPadding = 0xA5;

struct Layout {
    const char* pixFmt;  // ffmpeg's name
    uint32_t format;
    VideoFrame::Strides strides;
    std::vector<uint8_t> texelFormats;  // texture format of each plane
    bool replicated;                    // the right edge goes into the padding
};

const std::vector<Layout>& Layouts() {
    static const std::vector<Layout> layouts = {
        {"yuv420p", IMAGE_FORMAT_YUV420P, {640, 336, 336, 0}, {9, 9, 9}, true},
        {"nv12", IMAGE_FORMAT_NV12, {640, 656, 0, 0}, {9, 10}, true},
        {"nv21", IMAGE_FORMAT_NV21, {640, 656, 0, 0}, {9, 10}, true},
        {"yuv422p", IMAGE_FORMAT_YUVJ422P, {640, 336, 336, 0}, {9, 9, 9}, false},
        {"yuv444p", IMAGE_FORMAT_YUV444P, {640, 656, 656, 0}, {9, 9, 9}, false},
        {"rgb24", IMAGE_FORMAT_RGB24, {1920, 0, 0, 0}, {5}, true},
        {"bgra", IMAGE_FORMAT_BGRA, {2560, 0, 0, 0}, {2}, true},
        {"rgba", IMAGE_FORMAT_RGBA, {2560, 0, 0, 0}, {3}, true},
    };
    return layouts;
}

uint32_t TexelBytes(uint8_t textureFormat) {
    switch (textureFormat) {
        case 9:
            return 1;
        case 10:
            return 2;
        case 5:
            return 3;
        default:
            return 4;
    }
}

// What the probe reads for one plane: the frame's padded rows, the last picture sample copied
// into the first padding sample when the format is replicated, as RGBA texels.
std::vector<uint8_t> ExpectedPlane(const VideoFrame& frame, const Layout& layout, uint32_t plane) {
    const uint8_t texelFormat = layout.texelFormats[plane];
    const uint32_t texel = TexelBytes(texelFormat);
    const uint32_t stride = layout.strides[plane];
    const auto rows = uint32_t(ImagePlaneRows(layout.format, plane, kHeight));
    const auto rowBytes = uint32_t(ImagePlaneRowBytes(layout.format, plane, kWidth));
    std::vector<uint8_t> rgba;
    for (uint32_t r = 0; r < rows; ++r) {
        std::vector<uint8_t> row(frame.PlaneData(plane) + size_t(r) * stride,
                                 frame.PlaneData(plane) + size_t(r + 1) * stride);
        if (layout.replicated) {
            for (uint32_t b = 0; b < texel; ++b) row[rowBytes + b] = row[rowBytes - texel + b];
        }
        for (uint32_t x = 0; x + texel <= stride; x += texel) {
            const uint8_t* t = &row[x];
            switch (texelFormat) {
                case 9:
                    rgba.insert(rgba.end(), {t[0], t[0], t[0], 255});
                    break;
                case 10:
                    rgba.insert(rgba.end(), {t[0], t[0], t[0], t[1]});
                    break;
                case 5:
                    rgba.insert(rgba.end(), {t[0], t[1], t[2], 255});
                    break;
                case 2:
                    rgba.insert(rgba.end(), {t[2], t[1], t[0], t[3]});
                    break;
                default:
                    rgba.insert(rgba.end(), {t[0], t[1], t[2], t[3]});
                    break;
            }
        }
    }
    return rgba;
}

class FrameUploadTest : public testing::EngineTest {
  protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testkit::TempDir>();
        std::vector<std::string> runs;
        for (const char* seconds : {"0", "1"}) {
            for (const Layout& layout : Layouts()) {
                runs.push_back("-f lavfi -i testsrc2=size=638x360:rate=1 -ss " +
                               std::string(seconds) + " -frames:v 1 -pix_fmt " + layout.pixFmt +
                               " -f rawvideo " + testkit::ShellQuote(Path(layout.pixFmt, seconds)));
            }
        }
        ASSERT_TRUE(testkit::FfmpegAll(runs));
    }
    static void TearDownTestSuite() { folder_.reset(); }

    static std::string Path(const std::string& pixFmt, const std::string& second = "0") {
        return folder_->path() + "/frame" + second + "." + pixFmt;
    }
    static RefPtr<VideoFrame> Frame(const Layout& layout, const std::string& second = "0") {
        const std::vector<uint8_t> packed = testkit::ReadFileBytes(Path(layout.pixFmt, second));
        EXPECT_FALSE(packed.empty()) << layout.pixFmt;
        return PaddedFrame(packed, layout.format, kWidth, kHeight, layout.strides, kPadding);
    }

    void SetUp() override {
        EngineTest::SetUp();
        loader_ = std::make_unique<FrameAsyncLoader>();
        loader_->SetEngine(&engine());
        loader_->SetTargetNode(&node_);
    }
    void TearDown() override {
        loader_.reset();
        EngineTest::TearDown();
    }

    void ExpectPlanesShow(const VideoFrame& frame, const Layout& layout) {
        const LoadedTextureFrame* shown = loader_->GetPendingFrame();
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(shown->textures.size(), layout.texelFormats.size()) << layout.pixFmt;
        for (uint32_t p = 0; p < shown->textures.size(); ++p) {
            const NamedTexture& named = shown->textures[p];
            EXPECT_EQ(named.name, "TOLM_Tex" + std::to_string(p));
            EXPECT_EQ(named.unit, p);
            const TextureSize size = named.texture->GetSize();
            EXPECT_EQ(size.width, layout.strides[p] / TexelBytes(layout.texelFormats[p]));
            EXPECT_EQ(size.height, uint32_t(ImagePlaneRows(layout.format, p, kHeight)));
            EXPECT_EQ(named.texture->GetDescriptor()->format, layout.texelFormats[p]);
            EXPECT_TRUE(ImagesMatch(std::string("plane_") + layout.pixFmt + std::to_string(p),
                                    DrawPlane(engine(), named.texture),
                                    ExpectedPlane(frame, layout, p), size.width, size.height));
        }
    }

    static inline std::unique_ptr<testkit::TempDir> folder_;
    ProbeNode node_;
    std::unique_ptr<FrameAsyncLoader> loader_;
};

TEST_F(FrameUploadTest, EveryLayoutReadsBackAsItsPlanesWithTheRightEdgeReplicated) {
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.pixFmt);
        loader_->Reset();
        RefPtr<VideoFrame> frame = Frame(layout);
        const std::vector<uint8_t> before = BlockBytes(*frame);
        loader_->OnLoaded(frame);
        EXPECT_TRUE(loader_->IsReady());
        EXPECT_EQ(BlockBytes(*frame), before) << "the decoded frame was written";
        ExpectPlanesShow(*frame, layout);
        const LoadedTextureFrame& shown = *loader_->GetPendingFrame();
        EXPECT_EQ(shown.width, int32_t(kWidth));
        EXPECT_EQ(shown.height, int32_t(kHeight));
        EXPECT_EQ(shown.rowStride, int32_t(layout.strides[0]));
        EXPECT_EQ(shown.pixelFormat, int32_t(layout.format));
        EXPECT_EQ(shown.regionOff, 0);
    }
}

TEST_F(FrameUploadTest, SameLayoutUpdatesTexturesInPlaceAndANewLayoutMakesNewOnes) {
    const Layout& nv12 = Layouts()[1];
    loader_->OnLoaded(Frame(nv12, "0"));
    std::vector<Texture*> first;
    for (const NamedTexture& named : loader_->GetPendingFrame()->textures) {
        first.push_back(named.texture.get());
    }
    RefPtr<VideoFrame> second = Frame(nv12, "1");
    {
        testing::GLCallRecorder calls;
        loader_->OnLoaded(second);
        EXPECT_EQ(calls.Count("glGenTextures"), 0u);
        EXPECT_EQ(calls.Count("glTexImage2D"), 0u);
    }
    ASSERT_EQ(loader_->GetPendingFrame()->textures.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(loader_->GetPendingFrame()->textures[i].texture.get(), first[i]);
    }
    ExpectPlanesShow(*second, nv12);

    const Layout& i420 = Layouts()[0];
    RefPtr<VideoFrame> planar = Frame(i420, "1");
    loader_->OnLoaded(planar);
    ExpectPlanesShow(*planar, i420);

    // Another stride with the same picture size is another layout too.
    Layout wider = i420;
    wider.strides = {704, 352, 368, 0};
    RefPtr<VideoFrame> padded = Frame(wider, "0");
    loader_->OnLoaded(padded);
    ExpectPlanesShow(*padded, wider);
}

TEST_F(FrameUploadTest, UnpaddedNv21GetsFullAndHalfSizeTextures) {
    auto frame =
        MakeRefPtr<VideoFrame>(1280u, 720u, VideoFrame::Strides{1280, 1280, 0, 0}, 11u, 0, 40000);
    loader_->OnLoaded(frame);
    const LoadedTextureFrame* shown = loader_->GetPendingFrame();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->textures.size(), 2u);
    EXPECT_EQ(shown->textures[0].name, "TOLM_Tex0");
    EXPECT_EQ(shown->textures[1].name, "TOLM_Tex1");
    const TextureSize luma = shown->textures[0].texture->GetSize();
    const TextureSize chroma = shown->textures[1].texture->GetSize();
    EXPECT_EQ(luma.width, 1280u);
    EXPECT_EQ(luma.height, 720u);
    EXPECT_EQ(chroma.width, 640u);
    EXPECT_EQ(chroma.height, 360u);
    EXPECT_EQ(shown->textures[0].texture->GetDescriptor()->format, 9);
    EXPECT_EQ(shown->textures[1].texture->GetDescriptor()->format, 10);
}

}  // namespace
}  // namespace tolm
