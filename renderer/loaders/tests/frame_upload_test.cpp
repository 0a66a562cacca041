// A testsrc2 picture of 638 x 360 from ffmpeg in eight raw layouts, rows padded to 640 pixels and
// chroma rows to strides of their own, goes through a frame loader: every plane texture, drawn
// by a probe shader, reads back as the plane's bytes with the right column replicated where the
// format takes it, and the decoded frame keeps its bytes. Same-layout frames update the textures
// in place; a new layout makes new ones.

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/media/ImageFormat.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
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

// Checks uploaded pixels as well as records: ffmpeg writes one test picture in each layout, the
// fixture spreads the tight bytes into padded frames, and the loader's textures are drawn and
// compared with an expectation computed on the CPU. ffmpeg runs once for the suite and its files
// are cached as bytes that the tests share. Seconds 0 and 1 give two pictures in the same layout,
// which is how a test tells a fresh upload from a stale one. Textures of memory frames span the
// whole stride, padding included, while those over pixel buffers span just the picture.
constexpr uint32_t kWidth = 638;
constexpr uint32_t kHeight = 360;
// Fills the bytes between a row's picture and its stride, so that a missing or misplaced
// replicated column shows up in the comparison.
constexpr uint8_t kPadding = 0xA5;

struct Layout {
    const char* pixFmt;  // ffmpeg's name
    uint32_t format;
    // Bytes per row of each plane, 0 where the format has no such plane.
    VideoFrame::Strides strides;
    // Its length is also the number of textures expected for the layout.
    std::vector<uint8_t> texelFormats;  // texture format of each plane
    bool replicated;                    // the right edge goes into the padding
};

const std::vector<Layout>& Layouts() {
    // Each stride leaves room past the picture: 319 chroma bytes in 336, 638 interleaved ones in
    // 656, 638 * 3 = 1914 in 1920. Tests take entries 0 and 1 by position as yuv420p and nv12, so
    // a new layout belongs at the end. The table is static, which keeps references to its entries
    // good for the whole run.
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

// Turns byte strides into texture widths: 656 bytes of two-byte texels make a texture 328 wide.
// Formats 2 and 3 take the default.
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
    // Rows and picture bytes are those of the plane and not of the frame: a yuv420p chroma plane
    // has 180 rows of 319 bytes.
    const auto rows = uint32_t(ImagePlaneRows(layout.format, plane, kHeight));
    const auto rowBytes = uint32_t(ImagePlaneRowBytes(layout.format, plane, kWidth));
    const uint32_t texels = stride / texel;
    std::vector<uint8_t> rgba(size_t(rows) * texels * 4);
    std::vector<uint8_t> row(stride);
    uint8_t* out = rgba.data();
    for (uint32_t r = 0; r < rows; ++r) {
        // Works on a copy of the row, since the frame has to keep its bytes. The whole stride is
        // copied because the texture spans it.
        std::memcpy(row.data(), frame.PlaneData(plane) + size_t(r) * stride, stride);
        if (layout.replicated) {
            // For rgb24 the picture ends at byte 1914, so bytes 1911 to 1913 are copied to 1914 to
            // 1916. A replicated layout therefore needs a stride at least one texel longer than
            // its picture row, or this would write past the end of the row.
            for (uint32_t b = 0; b < texel; ++b) row[rowBytes + b] = row[rowBytes - texel + b];
        }
        // Stops at the last whole texel. The output moves on four bytes for each texel, whatever
        // the size of the source texel.
        for (const uint8_t* t = row.data(); t + texel <= row.data() + stride;
             t += texel, out += 4) {
            // Widens a texel to what the shader reads: a single byte becomes grey with full alpha,
            // a pair puts its second byte into alpha, and format 2 stores blue first, so bytes 0
            // and 2 change places.
            switch (texelFormat) {
                case 9:
                    out[0] = out[1] = out[2] = t[0];
                    out[3] = 255;
                    break;
                case 10:
                    out[0] = out[1] = out[2] = t[0];
                    out[3] = t[1];
                    break;
                case 5:
                    out[0] = t[0];
                    out[1] = t[1];
                    out[2] = t[2];
                    out[3] = 255;
                    break;
                case 2:
                    out[0] = t[2];
                    out[1] = t[1];
                    out[2] = t[0];
                    out[3] = t[3];
                    break;
                default:
                    std::memcpy(out, t, 4);
                    break;
            }
        }
    }
    return rgba;
}

// An NV12 pixel buffer holding ffmpeg's nv12 picture (tight planes one after another).
std::shared_ptr<platform::PixelBuffer> Nv12Buffer(const std::vector<uint8_t>& packed) {
    auto buffer =
        platform::PixelBuffer::Create(kWidth, kHeight, platform::PixelFormat::kNV12VideoRange);
    // Callers have to check for null before they read strides from the buffer.
    if (!buffer) return nullptr;
    // The plane addresses are used only between Lock and Unlock, which are given the same flags.
    buffer->Lock(platform::kLockReadWrite);
    size_t offset = 0;
    for (size_t p = 0; p < 2; ++p) {
        // Chroma pairs are rounded up and take two bytes each: (638 + 1) / 2 * 2 = 638. Both
        // planes have equally long rows here because the width is even.
        const size_t rowBytes = p == 0 ? kWidth : (kWidth + 1) / 2 * 2;
        for (size_t r = 0; r < buffer->HeightOfPlane(p); ++r) {
            // Copied row by row, since the buffer chooses its own row length while the packed
            // bytes run on without gaps. The offset ends at 638 * 360 + 638 * 180 = 344520, which
            // is the least that the packed picture must hold.
            std::memcpy(buffer->BaseAddressOfPlane(p) + r * buffer->BytesPerRowOfPlane(p),
                        packed.data() + offset, rowBytes);
            offset += rowBytes;
        }
    }
    buffer->Unlock(platform::kLockReadWrite);
    return buffer;
}

// The picture of one tight plane as the probe reads it: luminance, or luminance-alpha pairs.
std::vector<uint8_t> TightPlaneRgba(const std::vector<uint8_t>& packed, size_t offset,
                                    size_t samples, size_t rows, bool pairs) {
    // samples counts texels and not bytes. The chroma plane starts at 638 * 360 = 229680 and has
    // 180 rows of 319 pairs, which end at 344520.
    std::vector<uint8_t> rgba(samples * rows * 4);
    const uint8_t* t = packed.data() + offset;
    uint8_t* out = rgba.data();
    for (size_t i = 0; i < samples * rows; ++i, t += pairs ? 2 : 1, out += 4) {
        out[0] = out[1] = out[2] = t[0];
        out[3] = pairs ? t[1] : uint8_t(255);
    }
    return rgba;
}

// Makes the pictures once for all tests and gives each test a fresh loader and node. No track is
// configured and Load is not called: frames go straight into OnLoaded, which is enough to reach
// the upload.
class FrameUploadTest : public testing::EngineTest {
  protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testkit::TempDir>();
        // One run writes every layout of both seconds.
        std::string args = "-f lavfi -i testsrc2=size=638x360:rate=1";
        // ffmpeg applies output options to the next output file alone, so each of the 16 files
        // repeats its own seek, frame count and pixel format. At one frame a second, seeking to 0
        // and to 1 picks two neighbouring frames.
        for (const char* seconds : {"0", "1"}) {
            for (const Layout& layout : Layouts()) {
                args += " -ss " + std::string(seconds) + " -frames:v 1 -pix_fmt " + layout.pixFmt +
                        " -f rawvideo " + testkit::ShellQuote(Path(layout.pixFmt, seconds));
            }
        }
        ASSERT_TRUE(testkit::Ffmpeg(args));
    }
    static void TearDownTestSuite() {
        // The cache is static, so without this it would outlive the files it was read from.
        packed_.clear();
        folder_.reset();
    }

    static std::string Path(const std::string& pixFmt, const std::string& second = "0") {
        return folder_->path() + "/frame" + second + "." + pixFmt;
    }
    // The bytes ffmpeg wrote, read once.
    static const std::vector<uint8_t>& Packed(const std::string& pixFmt,
                                              const std::string& second = "0") {
        // Entries of a std::map stay in place while others are added, so the returned reference is
        // good until the suite is torn down. A file that reads as empty leaves its entry empty and
        // is tried again at the next call.
        std::vector<uint8_t>& bytes = packed_[Path(pixFmt, second)];
        if (bytes.empty()) bytes = testkit::ReadFileBytes(Path(pixFmt, second));
        return bytes;
    }
    static RefPtr<VideoFrame> Frame(const Layout& layout, const std::string& second = "0") {
        const std::vector<uint8_t>& packed = Packed(layout.pixFmt, second);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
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
        // The textures held by the loader must go before the base class is torn down.
        loader_.reset();
        EngineTest::TearDown();
    }

    // Draws every shown plane and compares it with the frame. Its ASSERTs leave this helper only,
    // so the calling test carries on after a failure here.
    void ExpectPlanesShow(const VideoFrame& frame, const Layout& layout) {
        const LoadedTextureFrame* shown = loader_->GetPendingFrame();
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(shown->textures.size(), layout.texelFormats.size()) << layout.pixFmt;
        for (uint32_t p = 0; p < shown->textures.size(); ++p) {
            const NamedTexture& named = shown->textures[p];
            EXPECT_EQ(named.name, "TOLM_Tex" + std::to_string(p));
            EXPECT_EQ(named.unit, p);
            const TextureSize size = named.texture->GetSize();
            // The texture is as wide as the stride and not as the picture: nv12 chroma has 656 / 2
            // = 328 texels for 319 pairs.
            EXPECT_EQ(size.width, layout.strides[p] / TexelBytes(layout.texelFormats[p]));
            EXPECT_EQ(size.height, uint32_t(ImagePlaneRows(layout.format, p, kHeight)));
            EXPECT_EQ(named.texture->GetDescriptor()->format, layout.texelFormats[p]);
            EXPECT_TRUE(ImagesMatch(std::string("plane_") + layout.pixFmt + std::to_string(p),
                                    DrawPlane(engine(), named.texture),
                                    ExpectedPlane(frame, layout, p), size.width, size.height));
        }
    }

    // The planes of the NV12 picture of `second`, through the textures now shown.
    void ExpectNv12PixelBufferShows(const std::string& second) {
        const std::vector<uint8_t>& packed = Packed("nv12", second);
        const LoadedTextureFrame* shown = loader_->GetPendingFrame();
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(shown->textures.size(), 2u);
        // Set when the textures have no padding columns to leave out: they are 638 and 319 wide
        // here, where memory frames give stride-wide textures and 0.
        EXPECT_EQ(shown->regionOff, 1);
        const size_t chroma = (kWidth + 1) / 2;
        // The tight chroma plane follows straight after the 638 * 360 luma bytes.
        const std::vector<uint8_t> expected[2] = {
            TightPlaneRgba(packed, 0, kWidth, kHeight, false),
            TightPlaneRgba(packed, size_t(kWidth) * kHeight, chroma, kHeight / 2, true)};
        for (size_t p = 0; p < 2; ++p) {
            const Ref<Texture>& texture = shown->textures[p].texture;
            EXPECT_TRUE(texture->IsPixelBufferTexture());
            const TextureSize size = texture->GetSize();
            EXPECT_EQ(size.width, p == 0 ? kWidth : chroma);
            EXPECT_TRUE(ImagesMatch("pixel_buffer_nv12_" + std::to_string(p),
                                    DrawPlane(engine(), texture), expected[p], size.width,
                                    size.height));
        }
    }

    static inline std::unique_ptr<testkit::TempDir> folder_;
    static inline std::map<std::string, std::vector<uint8_t>> packed_;
    ProbeNode node_;
    std::unique_ptr<FrameAsyncLoader> loader_;
};

TEST_F(FrameUploadTest, EveryLayoutReadsBackAsItsPlanesWithTheRightEdgeReplicated) {
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.pixFmt);
        // Drops the textures of the layout before, so that each layout starts from none.
        loader_->Reset();
        RefPtr<VideoFrame> frame = Frame(layout);
        // Replicating the right column must not write into the frame's own block, so its bytes are
        // kept for a comparison after the upload.
        const std::vector<uint8_t> before = BlockBytes(*frame);
        loader_->OnLoaded(frame);
        EXPECT_TRUE(loader_->IsReady());
        EXPECT_EQ(BlockBytes(*frame), before) << "the decoded frame was written";
        ExpectPlanesShow(*frame, layout);
        const LoadedTextureFrame& shown = *loader_->GetPendingFrame();
        // Picture size and stride are kept apart in the record: for rgb24 a width of 638 pixels
        // and a rowStride of 1920 bytes.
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
    // Bare addresses, kept to compare identity. A new texture could land on a freed address, so
    // the GL calls are counted as well.
    std::vector<Texture*> first;
    for (const NamedTexture& named : loader_->GetPendingFrame()->textures) {
        first.push_back(named.texture.get());
    }
    RefPtr<VideoFrame> second = Frame(nv12, "1");
    {
        // The recorder has a block of its own, so that the drawing done by ExpectPlanesShow is not
        // counted.
        testing::GLCallRecorder calls;
        loader_->OnLoaded(second);
        EXPECT_EQ(calls.Count("glGenTextures"), 0u);
        // No new names and no new storage: the picture of second 1 goes into the textures that are
        // there.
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
    // Luma widens from 640 to 704 texels, and the two chroma strides differ from each other, so a
    // plane sized from its neighbour's stride would fail.
    wider.strides = {704, 352, 368, 0};
    RefPtr<VideoFrame> padded = Frame(wider, "0");
    loader_->OnLoaded(padded);
    ExpectPlanesShow(*padded, wider);
}

// Deferred uploads: runs of frames (the last one of a run in the textures' layout or in a new
// one) touch no texture while they arrive, yet the pending record follows each frame; the
// upload before a draw shows the run's last frame, never an older one.
TEST_F(FrameUploadTest, DeferredFramesReachTheTexturesOnlyAtUploadAndShowTheLastOfTheirRun) {
    const Layout& nv12 = Layouts()[1];
    const Layout& i420 = Layouts()[0];
    Layout wider = i420;
    wider.strides = {704, 352, 368, 0};
    struct Step {
        // Points at a layout that must outlive the runs: an entry of the static table, or the
        // local one with wider strides.
        const Layout* layout;
        const char* second;
    };
    struct Run {
        const char* name;
        std::vector<Step> frames;
    };
    // Each run starts from the textures the run before left. The first ends on second 1 while the
    // textures hold second 0, so a skipped upload would show. The third starts with yuv420p
    // textures, passes through another stride and comes back, so its last frame fits the textures
    // although the one before it did not.
    const Run runs[] = {
        {"same layout", {{&nv12, "1"}, {&nv12, "0"}, {&nv12, "1"}}},
        {"new layout last", {{&nv12, "0"}, {&i420, "0"}, {&i420, "1"}}},
        {"layout changes and comes back", {{&wider, "1"}, {&i420, "0"}}},
        {"one frame", {{&nv12, "0"}}},
    };
    loader_->OnLoaded(Frame(nv12, "0"));
    // Uploaded and drawn before deferral is switched on, so that the first run starts from filled
    // textures.
    ExpectPlanesShow(*Frame(nv12, "0"), nv12);
    loader_->SetDeferUploads(true);
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        RefPtr<VideoFrame> last;
        {
            testing::GLCallRecorder calls;
            for (const auto& f : run.frames) {
                last = Frame(*f.layout, f.second);
                loader_->OnLoaded(last);
                EXPECT_TRUE(loader_->IsReady());
                ASSERT_NE(loader_->GetPendingFrame(), nullptr);
                // The record is already that of the newest frame although the textures still hold
                // older pixels, so record and textures agree again only after UploadDeferred.
                EXPECT_EQ(loader_->GetPendingFrame()->pixelFormat, int32_t(f.layout->format));
                EXPECT_EQ(loader_->GetPendingFrame()->rowStride, int32_t(f.layout->strides[0]));
            }
            // Updates, new storage and new names are added up, so a single one of them while
            // frames arrive fails the run and prints the calls.
            EXPECT_EQ(calls.Count("glTexSubImage2D") + calls.Count("glTexImage2D") +
                          calls.Count("glGenTextures"),
                      0u)
                << calls.Joined();
        }
        // The waiting frame is used up by the upload, after which nothing is left to do until
        // another frame arrives.
        EXPECT_TRUE(loader_->HasDeferredUpload());
        EXPECT_TRUE(loader_->UploadDeferred());
        EXPECT_FALSE(loader_->HasDeferredUpload());
        ExpectPlanesShow(*last, *run.frames.back().layout);
    }
    // Pixel-buffer frames wait the same way: the planes attached are the last buffer's.
    const std::string seconds[] = {"0", "1"};
    std::shared_ptr<platform::PixelBuffer> buffers[2];
    {
        testing::GLCallRecorder calls;
        for (int i = 0; i < 2; ++i) {
            buffers[i] = Nv12Buffer(Packed("nv12", seconds[i]));
            ASSERT_TRUE(buffers[i]);
            // The buffer decides its own row lengths, so the strides are read back from it and not
            // computed from the width.
            const VideoFrame::Strides strides = {uint32_t(buffers[i]->BytesPerRowOfPlane(0)),
                                                 uint32_t(buffers[i]->BytesPerRowOfPlane(1)), 0, 0};
            loader_->OnLoaded(MakeRefPtr<VideoFrame>(buffers[i], kWidth, kHeight, 12u, strides,
                                                     int64_t(i) * 40000, int64_t(40000)));
        }
        EXPECT_EQ(calls.Count("glTexSubImage2D") + calls.Count("glTexImage2D") +
                      calls.Count("glGenTextures"),
                  0u)
            << calls.Joined();
    }
    // The record belongs to the second buffer, 1 * 40000, before either buffer has been attached.
    EXPECT_EQ(loader_->GetPendingFrame()->pts, 40000);
    EXPECT_TRUE(loader_->UploadDeferred());
    ExpectNv12PixelBufferShows("1");

    // Switching deferral off uploads what is waiting; later frames upload on arrival.
    RefPtr<VideoFrame> waiting = Frame(nv12, "1");
    // This also goes from pixel-buffer textures back to a memory frame while uploads are deferred.
    loader_->OnLoaded(waiting);
    loader_->SetDeferUploads(false);
    ExpectPlanesShow(*waiting, nv12);
    RefPtr<VideoFrame> next = Frame(nv12, "0");
    loader_->OnLoaded(next);
    EXPECT_FALSE(loader_->HasDeferredUpload());
    ExpectPlanesShow(*next, nv12);
}

TEST_F(FrameUploadTest, PixelBufferFramesAreShownThroughTexturesOverTheirPlanes) {
    auto first = Nv12Buffer(Packed("nv12", "0"));
    ASSERT_TRUE(first);
    const VideoFrame::Strides strides = {uint32_t(first->BytesPerRowOfPlane(0)),
                                         uint32_t(first->BytesPerRowOfPlane(1)), 0, 0};
    loader_->OnLoaded(
        MakeRefPtr<VideoFrame>(first, kWidth, kHeight, 12u, strides, int64_t(0), int64_t(40000)));
    ExpectNv12PixelBufferShows("0");
    // Kept to show that a second buffer of the same geometry is attached to the same texture
    // objects.
    std::vector<Texture*> textures;
    for (const NamedTexture& named : loader_->GetPendingFrame()->textures) {
        textures.push_back(named.texture.get());
    }

    auto second = Nv12Buffer(Packed("nv12", "1"));
    loader_->OnLoaded(MakeRefPtr<VideoFrame>(second, kWidth, kHeight, 12u, strides, int64_t(40000),
                                             int64_t(40000)));
    ExpectNv12PixelBufferShows("1");
    // The objects are the same while the pixels checked above are those of second 1, so it is the
    // planes behind the textures that were exchanged.
    for (size_t i = 0; i < textures.size(); ++i) {
        EXPECT_EQ(loader_->GetPendingFrame()->textures[i].texture.get(), textures[i]);
    }

    // A memory frame of the same geometry is another kind: new textures, region on.
    loader_->OnLoaded(Frame(Layouts()[1]));
    // Frame builds the same padded bytes from the cache each time, so a second copy can serve as
    // the expectation.
    ExpectPlanesShow(*Frame(Layouts()[1]), Layouts()[1]);
    EXPECT_EQ(loader_->GetPendingFrame()->regionOff, 0);
}

TEST_F(FrameUploadTest, BufferCallbackShowsThePixelBufferItReturns) {
    // The sample's own image is BGRA and is not filled in, so the NV12 picture seen later has to
    // come from the callback.
    auto sample = platform::SampleBuffer::CreateForImageBuffer(
        platform::PixelBuffer::Create(kWidth, kHeight, platform::PixelFormat::kBGRA32), {});
    auto frame = MakeRefPtr<VideoFrame>(sample);
    frame->pts = 1000;
    frame->duration = 40000;
    auto answer = Nv12Buffer(Packed("nv12", "1"));
    // The answer is captured by reference, so clearing it further down changes what this same
    // callback returns.
    loader_->SetBufferRenderCallback([&](const std::shared_ptr<platform::SampleBuffer>& s) {
        EXPECT_EQ(s, sample);
        return answer;
    });
    // Starts from no flags, so that the marks checked below come from this OnLoaded.
    node_.SetFlags(0);
    loader_->OnLoaded(frame);
    EXPECT_EQ(loader_->GetTextureMode(), FrameLoader::kTextureModeBuffer);
    EXPECT_TRUE(node_.HasFlags(FrameLoader::kNodeNeedsSetup | FrameLoader::kNodeDrawn));
    ExpectNv12PixelBufferShows("1");
    EXPECT_EQ(loader_->GetPendingFrame()->pts, 1000);
    // The textures are the two NV12 planes, yet the record keeps the pixel format of the frame
    // that was delivered.
    EXPECT_EQ(loader_->GetPendingFrame()->pixelFormat, int32_t(IMAGE_FORMAT_BGRA));

    // No buffer from the callback: the frame is uploaded by the loader.
    answer = nullptr;
    loader_->OnLoaded(frame);
    EXPECT_EQ(loader_->GetTextureMode(), FrameLoader::kTextureModeUpload);
    ASSERT_NE(loader_->GetPendingFrame(), nullptr);
    // BGRA has a single plane, so one texture shows that the frame's own image was taken.
    EXPECT_EQ(loader_->GetPendingFrame()->textures.size(), 1u);
}

TEST_F(FrameUploadTest, Nv21PlaneSizesFollowTheStridesWithChromaRowsRoundedUp) {
    // Sizes and formats are all that is checked here, so the frame's bytes are not filled in.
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
    // Chroma rows are 1280 bytes of two-byte texels: 1280 / 2 = 640.
    EXPECT_EQ(chroma.width, 640u);
    EXPECT_EQ(chroma.height, 360u);
    EXPECT_EQ(shown->textures[0].texture->GetDescriptor()->format, 9);
    EXPECT_EQ(shown->textures[1].texture->GetDescriptor()->format, 10);

    // An odd height rounds the chroma rows up.
    loader_->OnLoaded(
        MakeRefPtr<VideoFrame>(1279u, 719u, VideoFrame::Strides{1280, 1280, 0, 0}, 11u, 0, 40000));
    ASSERT_EQ(loader_->GetPendingFrame()->textures.size(), 2u);
    // (719 + 1) / 2 = 360. Rounding down to 359 would leave the last luma row without chroma of
    // its own.
    EXPECT_EQ(loader_->GetPendingFrame()->textures[1].texture->GetSize().height, 360u);
}

}  // namespace
}  // namespace tolm
