// The image crop against ffmpeg: fill as scale=...:flags=bilinear,pad with exact bands, crop as
// crop,scale, both under each of the eight orientations, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformColor.h"
#include "platform/image/RgbaImageFile.h"
#include "sdk/ZanfoSDKImage.h"
#include "sdk/public/ZanfoImageCrop.h"
#include "sdk/tests/support/ImageReference.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using platform::ImageAlphaInfo;
using platform::ImageOrientation;
using platform::PlatformColor;
using platform::RgbaImage;
using platform::RgbaImageRef;

// Floor in dB for the resampled parts, where two bilinear scalers may round differently. Flat
// bands get no such tolerance: ImageCropBandMisses compares them byte for byte.
constexpr double kImageCropMinPsnr = 35.0;

struct ImageCropPicture {
    int width;
    int height;
};
// SetUpTestSuite writes a PNG for these sizes only, so a case that loads or references another
// size must add it here first.
const ImageCropPicture kImageCropPictures[] = {{400, 200}, {200, 400}, {400, 1000},
                                               {200, 100}, {160, 120}, {320, 240}};

class ZanfoImageCropTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. The tests only read the pictures, so they can
    // share them and still run in any order or alone.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("zanfo_image_crop");
        for (const auto& p : kImageCropPictures) {
            ASSERT_TRUE(
                zanfo_sdk_test::WriteTestPicture(Picture(p.width, p.height), p.width, p.height));
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // The size is the whole key: 400 and 200 give "400x200.png". The writer, Load and the ffmpeg
    // references all go through this name, so both sides of a comparison start from the same file.
    static std::string Picture(int width, int height) {
        return dir_->File(std::to_string(width) + "x" + std::to_string(height) + ".png");
    }
    // Returns null when the PNG doesn't load. The scale and orientation are attached after
    // loading, so one file serves every scale and orientation that a case asks for.
    static RgbaImageRef Load(int width, int height, double scale = 1.0,
                             ImageOrientation orientation = ImageOrientation::kUp) {
        const RgbaImageRef image = platform::LoadRgbaImagePng(Picture(width, height));
        return image ? image->WithScaleAndOrientation(scale, orientation) : nullptr;
    }

    // Static because gtest builds a new fixture object for each test, while the directory has to
    // outlive them all. It is valid only between SetUpTestSuite and TearDownTestSuite.
    static testkit::TempDir* dir_;
};

testkit::TempDir* ZanfoImageCropTest::dir_ = nullptr;

// The rows [y0, y1) and columns [x0, x1) of an RGBA buffer `width` pixels wide.
std::vector<uint8_t> ImageCropRegion(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x0,
                                     uint32_t y0, uint32_t x1, uint32_t y1) {
    std::vector<uint8_t> out;
    for (uint32_t y = y0; y < y1; ++y) {
        // Byte offset of the first wanted pixel in the row, computed in size_t so that a large
        // picture can't overflow 32 bits. With width 600, x0 = 0 and y0 = 150 it is 150 * 600 * 4
        // = 360000. Nothing is bounds-checked: callers need x0 <= x1 <= width and y1 rows in the
        // buffer.
        const auto row = rgba.begin() + (size_t(y) * width + x0) * 4;
        out.insert(out.end(), row, row + size_t(x1 - x0) * 4);
    }
    return out;
}

// Pixels outside [x0, x1) x [y0, y1) that differ from `rgb`; each listed once.
size_t ImageCropBandMisses(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                           uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t rgb) {
    // `rgb` is packed as 0xRRGGBB. If the rectangle covers the whole canvas no pixel is examined
    // and the result is 0, as in the case where the aspects match.
    size_t misses = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            if (x >= x0 && x < x1 && y >= y0 && y < y1) continue;
            const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            // A band pixel must also be fully opaque, so the right colour with an alpha below 255
            // still counts as a miss.
            if (got != rgb || p[3] != 255) ++misses;
        }
    }
    return misses;
}

// The stored pixels as shown through the image's orientation (turns and mirrors that equal
// ffmpeg's filters exactly, see sdk_image_test).
RgbaImageRef ImageCropDisplayed(const RgbaImageRef& image) {
    // Drops the orientation tag first, so that the turn comes only from the explicit angle and
    // mirror chosen in the switch.
    const RgbaImageRef up = image->WithScaleAndOrientation(1.0, ImageOrientation::kUp);
    // Each case must show the same picture as the filter listed for that orientation in
    // kImageCropDisplayFilters. The two helpers turn opposite ways for 90: pemrik_rotateImage
    // pairs with transpose=cclock, pemrik_imageWithRawImage with transpose=clock.
    switch (image->orientation()) {
        case ImageOrientation::kDown:
            return pemrik_rotateImage(up, 180, false);
        case ImageOrientation::kLeft:
            return pemrik_rotateImage(up, 90, false);
        case ImageOrientation::kRight:
            return pemrik_imageWithRawImage(up, 90);
        case ImageOrientation::kUpMirrored:
            return pemrik_rotateImage(up, 0, true);
        case ImageOrientation::kDownMirrored:
            return pemrik_rotateImage(up, 180, true);
        case ImageOrientation::kLeftMirrored:
            return pemrik_rotateImage(up, 90, true);
        case ImageOrientation::kRightMirrored:
            return pemrik_rotateImage(up, 270, true);
        default:
            // Upright images need no turn, only a change of layout: crop results hold alpha first,
            // while callers compare pixels() directly with ffmpeg's RGBA bytes.
            return up->ConvertedTo(ImageAlphaInfo::kPremultipliedLast);
    }
}

// The ffmpeg prefix that turns the stored picture into the shown one. It also drives the
// orientation test, so an orientation left out here isn't tested. "null" passes frames through
// unchanged, which lets the test append ",crop=..." to any entry.
const std::map<ImageOrientation, const char*> kImageCropDisplayFilters = {
    {ImageOrientation::kUp, "null"},
    {ImageOrientation::kDown, "hflip,vflip"},
    {ImageOrientation::kLeft, "transpose=cclock"},
    {ImageOrientation::kRight, "transpose=clock"},
    {ImageOrientation::kUpMirrored, "hflip"},
    {ImageOrientation::kDownMirrored, "vflip"},
    {ImageOrientation::kLeftMirrored, "transpose=cclock_flip"},
    {ImageOrientation::kRightMirrored, "transpose=clock_flip"},
};

// Writes the 0xRRGGBB form that ffmpeg takes as a colour. The zero padding matters for dark
// colours: 0 must become "0x000000". Even a full 32-bit value needs only 10 characters and the
// terminator, so 16 bytes are enough.
std::string ImageCropHex(uint32_t rgb) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%06X", rgb);
    return text;
}

// No crop mode is set, so this also checks that fill is the default. The canvas is output * scale,
// and the image grows by the smaller of the two side ratios and is centred. For 400 x 200 at scale
// 2 in 300 x 300 points: canvas 600 x 600, factor min(1.5, 3) = 1.5, image 600 x 300, y = (600 -
// 300) / 2 = 150.
TEST_F(ZanfoImageCropTest, FillFitsTheImageBetweenExactBands) {
    const struct {
        const char* name;
        ImageCropPicture picture;
        double scale;
        platform::Size output;
        std::optional<PlatformColor> color;
        // The colour as it ends up on the opaque canvas. No colour gives black, and white at alpha
        // 0.5 gives 0x80 per channel (0.5 * 255 rounded up), as if drawn over black.
        uint32_t bandRgb;
        uint32_t canvasW, canvasH, x, y, w, h;  // the image's rectangle on the canvas
    } cases[] = {
        {"wide, bands above and below",
         {400, 200},
         2,
         {300, 300},
         std::nullopt,
         0,
         600,
         600,
         0,
         150,
         600,
         300},
        {"tall, bands left and right",
         {200, 400},
         2,
         {300, 300},
         PlatformColor::RGBA(1, 1, 1, 0.5),
         0x808080,
         600,
         600,
         150,
         0,
         300,
         600},
        {"same aspect, no band",
         {200, 100},
         1,
         {400, 200},
         PlatformColor::RGBA(1, 0, 0, 1),
         0xFF0000,
         400,
         200,
         0,
         0,
         400,
         200},
        {"portrait output",
         {400, 1000},
         1,
         {720, 1280},
         PlatformColor::RGBA(0.2, 0.4, 0.6, 1),
         0x336699,
         720,
         1280,
         104,
         0,
         512,
         1280},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZanfoImageCrop crop;
        crop.setOriginImage(Load(c.picture.width, c.picture.height, c.scale));
        crop.setOutputSize(c.output);
        crop.setFillBackgroundColor(c.color);
        const RgbaImageRef result = crop.generateImage();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->width(), c.canvasW);
        EXPECT_EQ(result->height(), c.canvasH);
        EXPECT_EQ(result->scale(), c.scale);
        EXPECT_EQ(result->orientation(), ImageOrientation::kUp);
        // The layout has no alpha even when the background colour is half transparent. A source
        // with alpha gives another layout, see AlphaIsDrawnOverTheBackground.
        EXPECT_EQ(result->alphaInfo(), ImageAlphaInfo::kNoneSkipFirst);
        EXPECT_EQ(result->size(), c.output);

        const std::vector<uint8_t> got = zanfo_sdk_test::StraightRgba(result);
        EXPECT_EQ(ImageCropBandMisses(got, c.canvasW, c.canvasH, c.x, c.y, c.x + c.w, c.y + c.h,
                                      c.bandRgb),
                  0u);
        const std::string filter = "scale=" + std::to_string(c.w) + ":" + std::to_string(c.h) +
                                   ":flags=bilinear,pad=" + std::to_string(c.canvasW) + ":" +
                                   std::to_string(c.canvasH) + ":" + std::to_string(c.x) + ":" +
                                   std::to_string(c.y) + ":color=" + ImageCropHex(c.bandRgb);
        const std::vector<uint8_t> expected =
            zanfo_sdk_test::FfmpegRgba(Picture(c.picture.width, c.picture.height), filter);
        // Must stop the test on a mismatch: ImageCropRegion slices both buffers by the canvas
        // width and would read past the end of a shorter reference.
        ASSERT_EQ(expected.size(), got.size());
        // Only the image's rectangle is scored. Flat bands match perfectly and would raise the
        // average, hiding a poorly scaled image.
        const double psnr = zanfo_sdk_test::RgbPsnr(
            ImageCropRegion(got, c.canvasW, c.x, c.y, c.x + c.w, c.y + c.h),
            ImageCropRegion(expected, c.canvasW, c.x, c.y, c.x + c.w, c.y + c.h));
        EXPECT_GE(psnr, kImageCropMinPsnr);
        RecordProperty(std::string(c.name) + " psnr", std::to_string(psnr));
    }
}

// Crop ignores the aspect ratio: the rectangle covers the whole output, so there are no bands and
// the full buffers are compared.
TEST_F(ZanfoImageCropTest, CropStretchesTheRectangleOverTheOutput) {
    const struct {
        const char* name;
        ImageCropPicture picture;
        double scale;
        // In points, like the output size. At scale 2 the rectangle at 10,10 of 100 x 50 is
        // crop=200:100:20:20 in pixels. A rectangle that sticks out is cut to the image first: 100
        // x 100 at 100,80 in a 160 x 120 picture leaves 60 x 40, and that part is stretched over
        // the full output.
        platform::Rect rect;
        platform::Size output;
        const char* filter;  // ffmpeg's graph on the stored pixels
    } cases[] = {
        {"stretched twice",
         {160, 120},
         1,
         {{10, 10}, {100, 50}},
         {200, 100},
         "crop=100:50:10:10,scale=200:100:flags=bilinear"},
        {"at scale 2",
         {320, 240},
         2,
         {{10, 10}, {100, 50}},
         {200, 100},
         "crop=200:100:20:20,scale=400:200:flags=bilinear"},
        {"shrunk", {160, 120}, 1, {{0, 0}, {160, 120}}, {70, 50}, "scale=70:50:flags=bilinear"},
        {"clipped to the image",
         {160, 120},
         1,
         {{100, 80}, {100, 100}},
         {120, 80},
         "crop=60:40:100:80,scale=120:80:flags=bilinear"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZanfoImageCrop crop;
        crop.setOriginImage(Load(c.picture.width, c.picture.height, c.scale));
        crop.setCropMode(1);
        crop.setCropRect(c.rect);
        crop.setOutputSize(c.output);
        crop.setFillBackgroundColor(PlatformColor::RGBA(1, 0, 0, 1));  // not used by crop
        const RgbaImageRef result = crop.generateImage();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->size(), c.output);
        EXPECT_EQ(result->scale(), c.scale);
        const std::vector<uint8_t> expected =
            zanfo_sdk_test::FfmpegRgba(Picture(c.picture.width, c.picture.height), c.filter);
        const std::vector<uint8_t> got = zanfo_sdk_test::StraightRgba(result);
        ASSERT_EQ(got.size(), expected.size());
        const double psnr = zanfo_sdk_test::RgbPsnr(got, expected);
        EXPECT_GE(psnr, kImageCropMinPsnr);
        RecordProperty(std::string(c.name) + " psnr", std::to_string(psnr));
    }
}

// Rectangles and sizes are displayed ones, in points: shown through its orientation the result
// equals ffmpeg's crop or fill of the shown picture, and the canvas is laid out in stored
// orientation. At scale 2 the points are halved, so the pixels and the references stay the same.
TEST_F(ZanfoImageCropTest, EveryOrientationCropsAndFillsWhatIsShown) {
    for (const auto& [orientation, display] : kImageCropDisplayFilters) {
        const bool quarter = platform::IsQuarterTurn(orientation);
        // The display filter comes before the crop, so 8,12 and 40 x 30 are measured on the shown
        // picture. Cropping first would pick another part of it for every orientation but kUp.
        const std::vector<uint8_t> expectedCut = zanfo_sdk_test::FfmpegRgba(
            Picture(160, 120),
            std::string(display) + ",crop=40:30:8:12,scale=80:60:flags=bilinear");
        // Shown 160 x 120 fits as 120 x 90 at y 15; shown 120 x 160 as 90 x 120 at x 15.
        const uint32_t x = quarter ? 15 : 0, y = quarter ? 0 : 15;
        const uint32_t w = quarter ? 90 : 120, h = quarter ? 120 : 90;
        const std::vector<uint8_t> expectedFill = zanfo_sdk_test::FfmpegRgba(
            Picture(160, 120), std::string(display) + ",scale=" + std::to_string(w) + ":" +
                                   std::to_string(h) + ":flags=bilinear,pad=120:120:" +
                                   std::to_string(x) + ":" + std::to_string(y) + ":color=black");
        for (const double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(display) + " at scale " + std::to_string(scale));
            const RgbaImageRef source = Load(160, 120, scale, orientation);
            ASSERT_TRUE(source);

            // One object makes both the cut and the fill, so the rectangle set for the crop is
            // still there when the mode goes back to 0 and must not affect the fill.
            ZanfoImageCrop crop;
            crop.setOriginImage(source);
            crop.setCropMode(1);
            crop.setCropRect({{8 / scale, 12 / scale}, {40 / scale, 30 / scale}});
            crop.setOutputSize({80 / scale, 60 / scale});
            const RgbaImageRef cut = crop.generateImage();
            ASSERT_TRUE(cut);
            EXPECT_EQ(cut->orientation(), orientation);
            EXPECT_EQ(cut->scale(), scale);
            // width() counts stored pixels and size() gives shown points. A result shown as 80 x
            // 60 pixels is therefore stored 60 wide after a quarter turn. The byte count checked
            // below is the same for 80 x 60 and 60 x 80, so it can't catch swapped sides.
            EXPECT_EQ(cut->width(), quarter ? 60u : 80u);
            EXPECT_EQ(cut->size(), (platform::Size{80 / scale, 60 / scale}));
            const RgbaImageRef shownCut = ImageCropDisplayed(cut);
            ASSERT_TRUE(shownCut);
            ASSERT_EQ(shownCut->pixels().size(), expectedCut.size());
            EXPECT_GE(zanfo_sdk_test::RgbPsnr(shownCut->pixels(), expectedCut), kImageCropMinPsnr);

            crop.setCropMode(0);
            crop.setOutputSize({120 / scale, 120 / scale});
            const RgbaImageRef filled = crop.generateImage();
            ASSERT_TRUE(filled);
            EXPECT_EQ(filled->orientation(), orientation);
            const RgbaImageRef shownFill = ImageCropDisplayed(filled);
            ASSERT_TRUE(shownFill);
            const std::vector<uint8_t> got = shownFill->pixels();
            // No background colour was set, so the bands must be black, like the pad colour of the
            // reference.
            EXPECT_EQ(ImageCropBandMisses(got, 120, 120, x, y, x + w, y + h, 0), 0u);
            ASSERT_EQ(got.size(), expectedFill.size());
            EXPECT_GE(
                zanfo_sdk_test::RgbPsnr(ImageCropRegion(got, 120, x, y, x + w, y + h),
                                        ImageCropRegion(expectedFill, 120, x, y, x + w, y + h)),
                kImageCropMinPsnr);
        }
    }
}

TEST_F(ZanfoImageCropTest, QuarterTurnCanvasIsInStoredOrientation) {
    for (const int64_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ZanfoImageCrop crop;
        crop.setOriginImage(Load(400, 1000, 1.0, ImageOrientation::kRight));
        crop.setCropMode(mode);
        // The whole picture as shown: stored 400 x 1000, it is 1000 x 400 after the quarter turn.
        // Only mode 1 uses it.
        crop.setCropRect({{0, 0}, {1000, 400}});
        crop.setOutputSize({720, 1280});
        const RgbaImageRef result = crop.generateImage();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->width(), 1280u);
        EXPECT_EQ(result->height(), 720u);
        EXPECT_EQ(result->size(), (platform::Size{720, 1280}));
    }
}

// Transparent source pixels show the background in a fill and stay transparent in a crop.
TEST_F(ZanfoImageCropTest, AlphaIsDrawnOverTheBackground) {
    // Three pixels with straight alpha: a transparent one with leftover colour 9, an opaque red
    // and a green at alpha 128.
    const std::vector<uint8_t> straight = {9, 9, 9, 0, 255, 0, 0, 255, 0, 255, 0, 128};
    const RgbaImageRef source = RgbaImage::Create(3, 1, straight, ImageAlphaInfo::kLast);
    ASSERT_TRUE(source);
    EXPECT_TRUE(imageHasAlpha(source));
    ZanfoImageCrop crop;
    crop.setOriginImage(source);
    crop.setOutputSize({3, 1});
    crop.setFillBackgroundColor(PlatformColor::RGBA(0, 0, 1, 1));
    const RgbaImageRef filled = crop.fill();
    ASSERT_TRUE(filled);
    // The source's layout has alpha, so the canvas keeps an alpha channel although the opaque
    // background makes every pixel 255.
    EXPECT_EQ(filled->alphaInfo(), ImageAlphaInfo::kPremultipliedFirst);
    // Bytes are in A, R, G, B order. The transparent pixel shows pure blue, red covers it, and the
    // green mixes: 255 * 128 / 255 = 128 green over 255 * (255 - 128) / 255 = 127 blue.
    EXPECT_EQ(filled->pixels(),
              (std::vector<uint8_t>{255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 128, 127}));

    crop.setCropMode(1);
    crop.setCropRect({{0, 0}, {3, 1}});
    const RgbaImageRef cut = crop.generateImage();
    ASSERT_TRUE(cut);
    // The blue background is still set but isn't drawn. Premultiplying clears the leftover 9s of
    // the transparent pixel and turns green 255 at alpha 128 into 128. Rectangle and output are
    // both 3 x 1, so no resampling blurs the values.
    EXPECT_EQ(cut->pixels(), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 0, 0, 128, 0, 128, 0}));
}

TEST_F(ZanfoImageCropTest, BitmapContextsAndAlphaLayouts) {
    // A row of 16 bytes holds 3 * 4 = 12 bytes of pixels and 4 of padding, so two rows take 32
    // bytes.
    const auto opaque = createARGBBitmapContext(3, 2, 16, false);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->alphaInfo, ImageAlphaInfo::kNoneSkipFirst);
    EXPECT_EQ(opaque->pixels, std::vector<uint8_t>(32, 0));
    opaque->pixels[16] = 7;  // padding of the first row is dropped
    const RgbaImageRef packed = opaque->MakeImage(2.0, ImageOrientation::kLeft);
    ASSERT_TRUE(packed);
    // Byte 16 began the second row of the padded bitmap. With rows packed to 12 bytes it is now
    // byte 12.
    EXPECT_EQ(packed->pixels()[12], 7);
    // kLeft is a quarter turn, so 3 x 2 stored pixels are shown as 2 x 3, which at scale 2 is 1 x
    // 1.5 points.
    EXPECT_EQ(packed->size(), (platform::Size{1, 1.5}));
    EXPECT_EQ(createARGBBitmapContext(3, 2, 12, true)->alphaInfo,
              ImageAlphaInfo::kPremultipliedFirst);

    testkit::UmbLogCapture capture;
    // One fault per call: a zero width, a row one byte short of 3 * 4, and a side over 16384 with
    // a matching row length. Each must log exactly one line.
    EXPECT_FALSE(createARGBBitmapContext(0, 2, 0, true));
    EXPECT_FALSE(createARGBBitmapContext(3, 2, 11, true));
    EXPECT_FALSE(createARGBBitmapContext(16385, 1, 16385 * 4, false));
    EXPECT_EQ(capture.Count("ZanfoImageCrop", "no bitmap"), 3u);

    // Every byte is 255, so the pixel is opaque in all six layouts. This shows that the answer
    // depends on the layout and not on the alpha values.
    const std::vector<uint8_t> pixel(4, 255);
    const std::map<ImageAlphaInfo, bool> hasAlpha = {
        {ImageAlphaInfo::kPremultipliedLast, true},
        {ImageAlphaInfo::kPremultipliedFirst, true},
        {ImageAlphaInfo::kLast, true},
        {ImageAlphaInfo::kFirst, true},
        {ImageAlphaInfo::kNoneSkipLast, false},
        {ImageAlphaInfo::kNoneSkipFirst, false},
    };
    for (const auto& [layout, expected] : hasAlpha) {
        EXPECT_EQ(imageHasAlpha(RgbaImage::Create(1, 1, pixel, layout)), expected) << int(layout);
    }
    EXPECT_FALSE(imageHasAlpha(nullptr));
}

TEST_F(ZanfoImageCropTest, BadInputGivesNoImageAndALogLine) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Lies inside the 160 x 120 picture, so a case that uses it can fail only through its missing
    // image or its output size.
    const platform::Rect fine{{10, 10}, {50, 50}};
    const struct {
        const char* name;
        bool image;
        int64_t mode;
        platform::Size output;
        platform::Rect rect;
    } cases[] = {
        {"no image, fill", false, 0, {100, 100}, fine},
        {"no image, crop", false, 1, {100, 100}, fine},
        {"NaN width", true, 0, {nan, 100}, fine},
        {"infinite height", true, 1, {100, inf}, fine},
        {"zero output", true, 0, {0, 0}, fine},
        {"negative output", true, 1, {-100, 100}, fine},
        {"side over 16384", true, 0, {16385, 10}, fine},
        {"under one pixel", true, 1, {0.5, 10}, fine},
        {"NaN rectangle", true, 1, {100, 100}, {{nan, 0}, {50, 50}}},
        {"infinite rectangle", true, 1, {100, 100}, {{0, 0}, {inf, 50}}},
        {"empty rectangle", true, 1, {100, 100}, {{10, 10}, {0, 50}}},
        {"negative rectangle", true, 1, {100, 100}, {{10, 10}, {50, -5}}},
        {"rectangle outside", true, 1, {100, 100}, {{200, 200}, {10, 10}}},
        {"rectangle left of the image", true, 1, {100, 100}, {{-50, 0}, {40, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so a line logged by an earlier case can't satisfy the count
        // below.
        testkit::UmbLogCapture capture;
        ZanfoImageCrop crop;
        if (c.image) crop.setOriginImage(Load(160, 120));
        crop.setCropMode(c.mode);
        crop.setOutputSize(c.output);
        crop.setCropRect(c.rect);
        EXPECT_FALSE(crop.generateImage());
        EXPECT_GE(capture.Count("ZanfoImageCrop", ""), 1u);
    }

    // No image of 0 x 0 can be made, and none of a side over 16384.
    testkit::UmbLogCapture capture;
    EXPECT_FALSE(RgbaImage::Create(0, 0, {}, ImageAlphaInfo::kNoneSkipLast));
    // The buffer has the right length for 16385 x 1, which leaves the side as the only reason to
    // refuse.
    EXPECT_FALSE(
        RgbaImage::Create(16385, 1, std::vector<uint8_t>(16385 * 4), ImageAlphaInfo::kLast));
    EXPECT_EQ(capture.Count("RgbaImage", "refused size"), 2u);
}

}  // namespace
}  // namespace zanfo
