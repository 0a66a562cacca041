// The public RGBA image: what it refuses, its displayed size under the eight orientations, layout
// conversions, and PNG files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/image/PngFile.h"
#include "platform/image/RgbaImage.h"
#include "platform/image/RgbaImageFile.h"
#include "testing/TestKit.h"

namespace platform {
namespace {

TEST(RgbaImageTest, RefusesWhatCannotBeAnImage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // At four bytes a pixel the byte count fits the sides in all but the two cases about bytes, so
    // a refusal there cannot be put down to a wrong length. Those two sit one below and one above
    // the 16 bytes of a 2 x 2 image.
    const struct {
        const char* name;
        uint32_t width, height;
        size_t bytes;
        ImageAlphaInfo alpha;
        double scale;
    } cases[] = {
        {"0 x 0", 0, 0, 0, ImageAlphaInfo::kLast, 1},
        {"0 wide", 0, 4, 0, ImageAlphaInfo::kLast, 1},
        {"side over 16384", 16385, 1, 16385 * 4, ImageAlphaInfo::kLast, 1},
        {"bytes short", 2, 2, 15, ImageAlphaInfo::kLast, 1},
        {"bytes over", 2, 2, 17, ImageAlphaInfo::kLast, 1},
        {"NaN scale", 1, 1, 4, ImageAlphaInfo::kLast, nan},
        {"infinite scale", 1, 1, 4, ImageAlphaInfo::kLast, inf},
        {"zero scale", 1, 1, 4, ImageAlphaInfo::kLast, 0},
        {"three-byte layout", 1, 1, 4, ImageAlphaInfo::kNone, 1},
        {"alpha-only layout", 1, 1, 4, ImageAlphaInfo::kOnly, 1},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(
            RgbaImage::Create(c.width, c.height, std::vector<uint8_t>(c.bytes), c.alpha, c.scale))
            << c.name;
    }
    // The largest side still allowed, one below the refused 16385, together with a scale under 1,
    // which is valid as long as it is positive and finite.
    EXPECT_TRUE(RgbaImage::Create(16384, 1, std::vector<uint8_t>(16384 * 4),
                                  ImageAlphaInfo::kNoneSkipFirst, 0.5));
}

// 40 x 20 stored pixels at scale 2 are shown as 20 x 10, and a quarter turn swaps that to 10 x 20.
// The sides differ so that a missing swap is visible.
TEST(RgbaImageTest, DisplayedSizeFollowsScaleAndQuarterTurns) {
    const RgbaImageRef image =
        RgbaImage::Create(40, 20, std::vector<uint8_t>(40 * 20 * 4), ImageAlphaInfo::kLast, 2.0);
    ASSERT_TRUE(image);
    // 0 to 7 are the accepted orientation values; the ones just outside, -1 and 8, are tried after
    // the loop.
    for (int64_t value = 0; value < 8; ++value) {
        ImageOrientation orientation;
        ASSERT_TRUE(ImageOrientationFromValue(value, &orientation));
        const RgbaImageRef shown = image->WithScaleAndOrientation(2.0, orientation);
        ASSERT_TRUE(shown);
        // Left 2, right 3, left-mirrored 6, right-mirrored 7.
        const bool quarter = value == 2 || value == 3 || value == 6 || value == 7;
        EXPECT_EQ(IsQuarterTurn(orientation), quarter) << value;
        EXPECT_EQ(IsMirrored(orientation), value >= 4) << value;
        EXPECT_EQ(shown->size(), quarter ? (Size{10, 20}) : (Size{20, 10})) << value;
        // The stored width stays 40 even for a quarter turn: orientation changes how the image is
        // shown, not how its pixels lie.
        EXPECT_EQ(shown->width(), 40u);
        // The pixels are shared, not copied.
        EXPECT_EQ(shown->pixels().data(), image->pixels().data());
    }
    // Starts at a value the failed calls would have no reason to write, to show that they leave
    // the output alone.
    ImageOrientation unchanged = ImageOrientation::kDown;
    EXPECT_FALSE(ImageOrientationFromValue(8, &unchanged));
    EXPECT_FALSE(ImageOrientationFromValue(-1, &unchanged));
    EXPECT_EQ(unchanged, ImageOrientation::kDown);
    EXPECT_FALSE(image->WithScaleAndOrientation(-1, ImageOrientation::kUp));
}

TEST(RgbaImageTest, LayoutConversions) {
    // Straight R 200, G 100, B 0, A 128, then an opaque and a transparent pixel.
    const std::vector<uint8_t> straight = {200, 100, 0, 128, 1, 2, 3, 255, 90, 80, 70, 0};
    const RgbaImageRef image =
        RgbaImage::Create(3, 1, straight, ImageAlphaInfo::kLast, 3.0, ImageOrientation::kLeft);
    ASSERT_TRUE(image);
    // Premultiplied colours are colour x alpha / 255, rounded: 200 x 128 / 255 is 100.4, stored as
    // 100, and 100 becomes 50. The two skip layouts carry those same premultiplied colours with
    // the unused byte set to 255, which is the picture laid over black.
    const struct {
        ImageAlphaInfo to;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {ImageAlphaInfo::kLast, straight},
        {ImageAlphaInfo::kFirst, {128, 200, 100, 0, 255, 1, 2, 3, 0, 90, 80, 70}},
        {ImageAlphaInfo::kPremultipliedLast, {100, 50, 0, 128, 1, 2, 3, 255, 0, 0, 0, 0}},
        {ImageAlphaInfo::kPremultipliedFirst, {128, 100, 50, 0, 255, 1, 2, 3, 0, 0, 0, 0}},
        {ImageAlphaInfo::kNoneSkipLast, {100, 50, 0, 255, 1, 2, 3, 255, 0, 0, 0, 255}},
        {ImageAlphaInfo::kNoneSkipFirst, {255, 100, 50, 0, 255, 1, 2, 3, 255, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const RgbaImageRef converted = image->ConvertedTo(c.to);
        ASSERT_TRUE(converted) << int(c.to);
        EXPECT_EQ(converted->pixels(), c.bytes) << int(c.to);
        EXPECT_EQ(converted->alphaInfo(), c.to);
        // The source was given scale 3 and kLeft, so a conversion that rebuilt the image without
        // passing them on would fail here.
        EXPECT_EQ(converted->scale(), 3.0);
        EXPECT_EQ(converted->orientation(), ImageOrientation::kLeft);
    }
    // Back from premultiplied: rounding loses at most what 8 bits of alpha can hold.
    const RgbaImageRef back =
        image->ConvertedTo(ImageAlphaInfo::kPremultipliedFirst)->ConvertedTo(ImageAlphaInfo::kLast);
    // 100 x 255 / 128 is 199.2, so red returns as 199 instead of 200, while 50 gives 99.6 and
    // green returns to 100. The transparent pixel stays black, since its colours were lost on the
    // way in.
    EXPECT_EQ(back->pixels(), (std::vector<uint8_t>{199, 100, 0, 128, 1, 2, 3, 255, 0, 0, 0, 0}));
    // A layout that Create refuses cannot be a conversion target either.
    EXPECT_FALSE(image->ConvertedTo(ImageAlphaInfo::kNone));
}

TEST(RgbaImageTest, PngFilesKeepOpaquenessAndStraightAlpha) {
    testkit::TempDir temp("zanfo_rgba_image");
    const std::vector<uint8_t> opaque = {10, 20, 30, 255, 40, 50, 60, 255};
    ASSERT_TRUE(WritePngRgba(temp.File("opaque.png"), 2, 1, opaque.data(), 8));
    const RgbaImageRef loaded = LoadRgbaImagePng(temp.File("opaque.png"));
    ASSERT_TRUE(loaded);
    // PNG stores the alpha bytes, but as both are 255 the loader reports the layout without alpha.
    EXPECT_EQ(loaded->alphaInfo(), ImageAlphaInfo::kNoneSkipLast);
    EXPECT_EQ(loaded->pixels(), opaque);

    // A premultiplied image is written with straight alpha and read back so.
    const RgbaImageRef premultiplied = RgbaImage::Create(2, 1, {128, 100, 50, 0, 255, 1, 2, 3},
                                                         ImageAlphaInfo::kPremultipliedFirst);
    ASSERT_TRUE(SaveRgbaImagePng(premultiplied, temp.File("alpha.png")));
    const RgbaImageRef alpha = LoadRgbaImagePng(temp.File("alpha.png"));
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->alphaInfo(), ImageAlphaInfo::kLast);
    // The first pixel goes through the same division by alpha as above (100 to 199, 50 to 100) and
    // its alpha moves from first to last; the opaque pixel is unchanged.
    EXPECT_EQ(alpha->pixels(), (std::vector<uint8_t>{199, 100, 0, 128, 1, 2, 3, 255}));

    const std::vector<uint8_t> wide(16385 * 4, 255);
    // The write succeeds, so the refusal on the next line comes from the loader's own limit on
    // sides and not from a broken file.
    ASSERT_TRUE(WritePngRgba(temp.File("wide.png"), 16385, 1, wide.data(), wide.size()));
    EXPECT_FALSE(LoadRgbaImagePng(temp.File("wide.png")));
    EXPECT_FALSE(LoadRgbaImagePng(temp.File("missing.png")));
    EXPECT_FALSE(SaveRgbaImagePng(nullptr, temp.File("none.png")));
}

}  // namespace
}  // namespace platform
