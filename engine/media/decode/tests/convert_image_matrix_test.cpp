// The image matrix against ffmpeg's scale, pad, transpose and pixel-format conversion, plus its
// geometry rules (letter-boxing, stride alignment, copy mode) and refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/media/decode/convert/ImageMatrix.h"
#include "engine/media/decode/tests/video_test_support.h"
#include "testing/TestKit.h"

using namespace zerivo::nerbo;

namespace {

using testkit::TempDir;

// The ffmpeg filter graph and output format of a reference picture made from a source picture.
struct Reference {
    // Stem of the reference's file: SetUpTestSuite writes name + ".raw" and Ref(name) reads it
    // back, so two entries must not share a name.
    const char* name;
    const char* source;  // "1280x720", "64x64" or "64x48"
    // Goes to ffmpeg's -vf. "null" passes the picture through untouched, which leaves only the
    // pixel-format conversion to compare.
    const char* filters;
    const char* pixFmt;
};

// The letterbox entry scales 1280x720 to 720 wide: 720 * 720 / 1280 = 405 rows, taken as 406
// because 4:2:0 chroma needs an even height.
const Reference kReferences[] = {
    {"letterbox", "1280x720", "scale=720:406:flags=bilinear,pad=720:1280:(ow-iw)/2:(oh-ih)/2:black",
     "yuv420p"},
    {"rot90", "64x64", "transpose=clock", "yuv420p"},
    {"rot270", "64x64", "transpose=cclock", "yuv420p"},
    {"rot180", "64x64", "hflip,vflip", "yuv420p"},
    {"turned", "64x48", "transpose=clock", "yuv420p"},
    {"bgra", "64x48", "null", "bgra"},
    {"rgba", "64x48", "null", "rgba"},
    {"argb", "64x48", "null", "argb"},
    {"rgb24", "64x48", "null", "rgb24"},
    {"bgr24", "64x48", "null", "bgr24"},
    {"nv12", "64x48", "null", "nv12"},
};

// Source pictures (testsrc2, raw I420) and ffmpeg's references, made once, in parallel.
class ImageMatrixTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        std::vector<std::string> sources;
        // Each size named by a kReferences entry or passed to Picture must be in this list, since
        // nothing else creates the source files.
        for (const char* size : {"1280x720", "64x64", "64x48"}) {
            sources.push_back(testkit::FfmpegCommand(
                std::string("-f lavfi -i testsrc2=size=") + size +
                " -frames:v 1 -pix_fmt yuv420p -f rawvideo '" + Source(size) + "'"));
        }
        // The references read the source files, so the sources have to be finished before the
        // second batch starts. A failure here returns at once and no reference is attempted.
        ASSERT_TRUE(testkit::RunAll(sources));
        std::vector<std::string> refs;
        for (const Reference& r : kReferences) {
            // Raw video has no header, so the pixel format and size must stand before -i for
            // ffmpeg to split the input into planes.
            refs.push_back(testkit::FfmpegCommand(
                std::string("-f rawvideo -pix_fmt yuv420p -s ") + r.source + " -i '" +
                Source(r.source) + "' -vf '" + r.filters + "' -pix_fmt " + r.pixFmt +
                " -f rawvideo '" + dir_->File(std::string(r.name) + ".raw") + "'"));
        }
        ASSERT_TRUE(testkit::RunAll(refs));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string Source(const std::string& size) { return dir_->File("src" + size + ".yuv"); }
    static std::vector<uint8_t> Picture(const std::string& size) {
        return testkit::ReadFileBytes(Source(size));
    }
    static std::vector<uint8_t> Ref(const std::string& name) {
        return testkit::ReadFileBytes(dir_->File(name + ".raw"));
    }

    // Static because gtest builds a new fixture object for each test, while the pictures are made
    // once and shared by the whole suite.
    static inline std::unique_ptr<TempDir> dir_;
};

// The PSNR of two pictures of the same size; an empty picture fails the test.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so do
    // not compile in a function returning double.
    EXPECT_EQ(a.size(), b.size());
    EXPECT_FALSE(a.empty());
    // After a size mismatch the shorter length keeps the comparison inside both buffers.
    return testkit::Psnr(a.data(), b.data(), std::min(a.size(), b.size()));
}

// Runs one whole conversion with the crop covering the full source. Returns Init's code if that
// fails, leaving dst untouched, and otherwise DetailImage's. The caller owns the matrix, so it can
// still read its stride, size and mode afterwards.
int32_t Convert(ImageMatrix& m, int srcW, int srcH, int srcFmt, int rotate, int dstW, int dstH,
                int dstFmt, int align, const uint8_t* src, std::vector<uint8_t>* dst) {
    m.SetSrcParam(srcW, srcH, srcFmt);
    m.SetCrop(rotate, 0, 0, srcW, srcH);
    m.SetDstParam(dstW, dstH, dstFmt, align);
    const int32_t init = m.Init();
    if (init != 0) return init;
    // The image size is asked for only after Init has succeeded. Zero filling makes bytes the
    // conversion skips show up as 0, which differs from the black luma of 16.
    dst->assign(size_t(m.DstImageSize()), 0);
    return m.DetailImage(src, dst->data());
}

TEST_F(ImageMatrixTest, LetterboxesLandscapeIntoPortraitLikeFfmpegScaleAndPad) {
    const std::vector<uint8_t> src = Picture("1280x720");
    ASSERT_EQ(src.size(), 1280u * 720 * 3 / 2);

    ImageMatrix m;
    std::vector<uint8_t> out;
    ASSERT_EQ(Convert(m, 1280, 720, 9, 0, 720, 1280, 9, 1, src.data(), &out), 0);
    ASSERT_EQ(out.size(), 720u * 1280 * 3 / 2);

    // 405 rows rounded up to 406, centred on an even row: 436 black rows above, 438 below.
    auto lumaRowIs = [&](int row, uint8_t value) {
        // Rows can be stepped by 720 because alignment 1 makes the stride equal to the width.
        return std::all_of(out.begin() + row * 720, out.begin() + (row + 1) * 720,
                           [value](uint8_t v) { return v == value; });
    };
    EXPECT_TRUE(lumaRowIs(0, 16));
    EXPECT_TRUE(lumaRowIs(435, 16));
    EXPECT_FALSE(lumaRowIs(436, 16));
    // 436 + 406 = 842, so row 841 is the last picture row and 842 the first row of the lower band.
    EXPECT_FALSE(lumaRowIs(841, 16));
    EXPECT_TRUE(lumaRowIs(842, 16));
    EXPECT_TRUE(lumaRowIs(1279, 16));
    // Chroma of the bands is neutral up to the picture's first row pair and after its last.
    const uint8_t* u = out.data() + 720 * 1280;
    // The U plane is 360 x 640, and each of its rows covers two luma rows: 436 / 2 = 218 neutral
    // rows above, and the lower band starts at 842 / 2 = 421.
    EXPECT_TRUE(std::all_of(u, u + 360 * 218, [](uint8_t v) { return v == 128; }));
    EXPECT_FALSE(std::all_of(u + 360 * 218, u + 360 * 219, [](uint8_t v) { return v == 128; }));
    EXPECT_TRUE(std::all_of(u + 360 * 421, u + 360 * 640, [](uint8_t v) { return v == 128; }));

    // Two scalers differ in filtering and rounding, so the pictures are held to a PSNR floor
    // instead of byte equality.
    EXPECT_GE(Psnr(out, Ref("letterbox")), 35.0);
    m.UnInit();
}

TEST_F(ImageMatrixTest, RotationMatchesFfmpegTransposeAndNeverCopies) {
    const std::vector<uint8_t> src = Picture("64x64");
    const struct {
        int rotate;
        const char* ref;
    } cases[] = {{90, "rot90"}, {270, "rot270"}, {180, "rot180"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotate);
        ImageMatrix m;
        std::vector<uint8_t> out;
        ASSERT_EQ(Convert(m, 64, 64, 9, c.rotate, 64, 64, 9, 1, src.data(), &out), 0);
        // Size and format are the same on both sides, so the angle alone has to keep the matrix
        // out of copy mode.
        EXPECT_FALSE(m.mJustCopy);
        // A quarter or half turn of a square picture only moves samples, with no scaling, so the
        // bytes must match exactly.
        EXPECT_EQ(out, Ref(c.ref));
    }
}

TEST_F(ImageMatrixTest, RotatesNonSquarePicturesIntoTheirTurnedSize) {
    const std::vector<uint8_t> src = Picture("64x48");
    ImageMatrix m;
    std::vector<uint8_t> out;
    // The destination is the source size with its sides swapped, so the turned picture fits
    // without scaling or bands and can be compared byte for byte.
    ASSERT_EQ(Convert(m, 64, 48, 9, 90, 48, 64, 9, 1, src.data(), &out), 0);
    EXPECT_EQ(out, Ref("turned"));
}

TEST_F(ImageMatrixTest, ConvertsToPackedFormatsLikeFfmpeg) {
    const std::vector<uint8_t> src = Picture("64x48");
    const struct {
        int format;
        const char* pixFmt;
    } cases[] = {{6, "bgra"}, {7, "rgba"}, {5, "argb"}, {4, "rgb24"}, {3, "bgr24"}, {12, "nv12"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixFmt);
        ImageMatrix m;
        std::vector<uint8_t> out;
        ASSERT_EQ(Convert(m, 64, 48, 9, 0, 64, 48, c.format, 1, src.data(), &out), 0);
        EXPECT_GE(Psnr(out, Ref(c.pixFmt)), 35.0);
    }
}

TEST_F(ImageMatrixTest, DestinationStrideIsTheAlignedWidth) {
    std::vector<uint8_t> src(640 * 480 * 3 / 2, 90);
    ImageMatrix m;
    std::vector<uint8_t> out;
    ASSERT_EQ(Convert(m, 640, 480, 9, 0, 642, 480, 9, 16, src.data(), &out), 0);
    // 642 rounded up to a multiple of 16: 40 * 16 = 640 is too small, so 41 * 16 = 656.
    EXPECT_EQ(m.DstStride(), 656);
    EXPECT_EQ(out.size(), 656u * 480 * 3 / 2);
    // The picture fills the 642 columns of every row; luma of a flat grey picture stays grey.
    EXPECT_EQ(out[641], 90);
    // The last row is reached by stepping 479 strides of 656, not 479 widths of 642.
    EXPECT_EQ(out[656 * 479 + 641], 90);
}

TEST_F(ImageMatrixTest, CopyModeMovesWholeImagesOfPackedFormats) {
    const struct {
        int format;
        size_t bytesPerPixel;
    } cases[] = {{4, 3}, {3, 3}, {5, 4}, {6, 4}, {7, 4}};
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const int w = 32;
        const int h = 10;
        std::vector<uint8_t> src(size_t(w) * h * c.bytesPerPixel);
        for (auto& b : src) b = uint8_t(rng());
        ImageMatrix m;
        m.SetSrcParam(w, h, c.format);
        m.SetCrop(0, 0, 0, w, h);
        m.SetDstParam(w, h, c.format, 1);
        ASSERT_EQ(m.Init(), 0);
        // Equal sizes and formats, no rotation, a full crop and alignment 1 together select the
        // copy.
        EXPECT_TRUE(m.mJustCopy);
        ASSERT_EQ(size_t(m.DstImageSize()), src.size());
        // The 16 extra bytes are a guard: any that lose their 0xEE show a copy running past the
        // image.
        std::vector<uint8_t> out(src.size() + 16, 0xEE);
        ASSERT_EQ(m.DetailImage(src.data(), out.data()), 0);
        EXPECT_TRUE(std::equal(src.begin(), src.end(), out.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + long(src.size()), out.end(),
                                [](uint8_t v) { return v == 0xEE; }));
    }
}

TEST_F(ImageMatrixTest, Yv12SourceKeepsItsChromaPlanesApart) {
    const int w = 16;
    const int h = 8;
    std::vector<uint8_t> i420(w * h * 3 / 2);
    // 7 is odd, so i * 7 modulo 256 repeats only after 256 steps; all 192 bytes differ and any
    // swapped or shifted plane is noticed.
    for (size_t i = 0; i < i420.size(); ++i) i420[i] = uint8_t(i * 7);
    // The same picture with the V plane stored first.
    std::vector<uint8_t> yv12(i420.begin(), i420.begin() + w * h);
    // With 128 luma bytes and 32 per chroma plane, V is bytes 160-191 of the I420 picture and U is
    // 128-159.
    yv12.insert(yv12.end(), i420.begin() + w * h + w * h / 4, i420.end());
    yv12.insert(yv12.end(), i420.begin() + w * h, i420.begin() + w * h + w * h / 4);

    ImageMatrix m;
    std::vector<uint8_t> out;
    ASSERT_EQ(Convert(m, w, h, 10, 0, w, h, 9, 1, yv12.data(), &out), 0);
    EXPECT_EQ(out, i420);
}

TEST_F(ImageMatrixTest, OddSizesConvertWithinTheirBuffers) {
    // Chroma sides round up for odd sizes: 33 x 17 luma needs two planes of 17 x 9, 867 bytes in
    // all.
    std::vector<uint8_t> src(33 * 17 + 2 * 17 * 9, 100);
    for (int rotate : {0, 90}) {
        ImageMatrix m;
        std::vector<uint8_t> out;
        EXPECT_EQ(Convert(m, 33, 17, 9, rotate, 17, 9, 9, 1, src.data(), &out), 0);
        // Row 4, column 8 is the middle of 17 x 9, which lies in the picture whether the bands
        // fall above and below or, after the turn, left and right.
        EXPECT_EQ(out[4 * 17 + 8], 100);  // the centre of the letter-boxed picture
    }
}

TEST_F(ImageMatrixTest, RefusesIncompleteOrUnsupportedConfigurations) {
    EXPECT_EQ(ImageMatrix::FormatToFourCC(8), ImageMatrix::kUnsupported);
    EXPECT_EQ(ImageMatrix::FormatToFourCC(14), ImageMatrix::kUnsupported);
    EXPECT_EQ(ImageMatrix::FormatToFourCC(24), ImageMatrix::kUnsupported);
    const struct {
        const char* what;
        // Each case spoils one value of a 64 x 48 setup, so a refusal points to that value. "crop
        // outside" starts at column 8 and ends at 8 + 64 = 72, past the width of 64. The huge
        // width fits an int, but multiplied by 48 rows it does not.
        int srcW, srcH, srcFmt, cropX, cropW, dstW, dstFmt;
    } cases[] = {
        {"no source width", 0, 48, 9, 0, 64, 64, 9},
        {"no destination", 64, 48, 9, 0, 64, 0, 9},
        {"no crop", 64, 48, 9, 0, 0, 64, 9},
        {"source format 8", 64, 48, 8, 0, 64, 64, 9},
        {"destination 14", 64, 48, 9, 0, 64, 64, 14},
        {"palette", 64, 48, 24, 0, 64, 64, 9},
        {"crop outside", 64, 48, 9, 8, 64, 64, 9},
        {"destination beyond the int range", 64, 48, 9, 0, 64, 2147483000, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageMatrix m;
        m.SetSrcParam(c.srcW, c.srcH, c.srcFmt);
        m.SetCrop(0, c.cropX, 0, c.cropW, c.srcH);
        m.SetDstParam(c.dstW, 48, c.dstFmt, 1);
        EXPECT_EQ(m.Init(), -1);
    }
    ImageMatrix m;
    m.SetSrcParam(64, 48, 9);
    m.SetCrop(0, 0, 0, 64, 48);
    m.SetDstParam(32, 24, 9, 1);
    // Init has to succeed here so that the -1 below can come only from the null source.
    ASSERT_EQ(m.Init(), 0);
    std::vector<uint8_t> out(size_t(m.DstImageSize()));
    EXPECT_EQ(m.DetailImage(nullptr, out.data()), -1);
    m.UnInit();
    // UnInit puts the source format back to the value unknown codes map to and empties the scaling
    // buffer.
    EXPECT_EQ(m.mSrcPixFormat, ImageMatrix::kUnsupported);
    EXPECT_TRUE(m.mScaled.empty());
}

}  // namespace
