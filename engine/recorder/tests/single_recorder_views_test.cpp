// SingleRecorderService's image and sticker views on a real GL preview (360x640 OffscreenView):
// pictures against ffmpeg's overlay, placement by face points against CalcFacePasterRect, the
// usage event of animated stickers, and the answers to bad input and a missing layout.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/recorder/tests/support/picture_rig.h"
#include "engine/recorder/tests/support/single_recorder_rig.h"
#include "engine/tools/FacePasterPlacement.h"
#include "engine/tools/PasterConfig.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace single_recorder_views_test {

using namespace zerivo::nerbo;
using picture_rig::Box;
using picture_rig::PictureRig;
using picture_rig::Rgba;
using single_recorder_rig::ServiceRig;

// Picture tests send a request to the service, feed camera frames so the preview is drawn again,
// then read the shown picture back and measure it, so a feed has to stand between a request and
// the check of its effect. The measure is either the PSNR of a region or the bounding box of a
// pure colour. Request tests skip the picture and compare the return code, the log line or the
// event text. Rectangles are a centre and a size in fractions of the picture, so the same numbers
// give different pixel lengths across and down.
constexpr int kW = picture_rig::kWidth;
constexpr int kH = picture_rig::kHeight;
// The answer for a path that exists but whose configuration can't be parsed. A path that doesn't
// exist gets kRecorderErrNoResource instead, and the tests below keep the two apart.
constexpr int32_t kBadStickerPackage = -20011015;

// The part of the picture that a centre-and-size rectangle (fractions) covers.
Box VisibleBox(float x, float y, float width, float height) {
    // The edges are rounded, not the size, so the box meets the same pixel borders as the drawn
    // rectangle. With x 0.1 and width 0.3, left is -0.05 * 360 = -18 and right is 0.25 * 360 = 90.
    const int left = int(std::lround((x - width / 2) * kW));
    const int top = int(std::lround((y - height / 2) * kH));
    const int right = int(std::lround((x + width / 2) * kW));
    const int bottom = int(std::lround((y + height / 2) * kH));
    // Cutting at the picture's borders moves the origin as well as the size: left -18 becomes 0,
    // and the width is 90 - 0 = 90 instead of 108. The rectangle has to overlap the picture, as
    // one wholly outside would give a negative width or height.
    const int x0 = std::max(left, 0), y0 = std::max(top, 0);
    return {x0, y0, std::min(right, kW) - x0, std::min(bottom, kH) - y0};
}

// A 108x128 PNG (0.3 x 0.2 of the picture): testsrc2, its right half at half opacity.
std::string WriteTestPng(const testkit::TempDir& dir) {
    const std::string png = dir.File("image.png");
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns a string. If ffmpeg fails, the path still goes back and the caller fails later on
    // the absent file.
    EXPECT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i testsrc2=s=108x128 -vf \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':"
        "a='if(lt(X,54),255,128)'\" -frames:v 1 " +
        testkit::ShellQuote(png)));
    return png;
}

// Both ways to add a picture, by file and by pixels, are held against one ffmpeg overlay. The
// steps build on each other: view 7 is added, replaced and deleted before view 8 brings the same
// picture as raw pixels, so the last comparison can't pass on what the file left behind.
TEST(SingleRecorderViewsTest, AnImageFileAndItsPixelsShowAsFfmpegOverlaysThem) {
    testkit::TempDir dir;
    PictureRig rig(dir.path());
    rig.Feed(2);
    // The plain preview is the camera picture.
    const Box whole{0, 0, kW, kH};
    // This sets the baseline: the unchanged preview reaches at least 35 dB against the camera, so
    // the same limit can later mean that no view covers a region.
    EXPECT_GE(picture_rig::RegionPsnr(rig.Shown(), rig.camera(), whole), 35.0);

    const std::string png = WriteTestPng(dir);
    // Centre (0.1, 0.1), size 0.3 x 0.2: 108 x 128 pixels from (-18, 0), cut at the left edge.
    const Rgba expected =
        picture_rig::FfmpegPicture(rig.cameraNv12(), "-i " + testkit::ShellQuote(png),
                                   "[0:v]format=rgba[c];[1:v]format=rgba[i];[c][i]overlay=-18:0");
    ASSERT_FALSE(expected.empty());
    // Only 90 of the image's 108 columns are visible, since 18 lie left of the picture. The size
    // checks below make sure the PSNR is taken over exactly that part and not over camera pixels
    // beside it.
    const Box region = VisibleBox(0.1f, 0.1f, 0.3f, 0.2f);
    ASSERT_EQ(region.width, 90);
    ASSERT_EQ(region.height, 128);
    // The image changes the region: a preview without it would not pass.
    ASSERT_LT(picture_rig::RegionPsnr(rig.camera(), expected, region), 20.0);

    // A view added under the id of another replaces it.
    ASSERT_EQ(rig.service().AddImage({png, 0.5f, 0.8f, 0.3f, 0.2f, 0.0f, 7, 0}), 0);
    // Only the rectangle differs from the first call. Id 7 is the same, so the second image takes
    // the place of the first instead of joining it.
    ASSERT_EQ(rig.service().AddImage({png, 0.1f, 0.1f, 0.3f, 0.2f, 0.0f, 7, 0}), 0);
    rig.Feed(2);
    Rgba shown = rig.Shown();
    std::printf("image file: %.1f dB in its region (camera alone %.1f dB)\n",
                picture_rig::RegionPsnr(shown, expected, region),
                picture_rig::RegionPsnr(rig.camera(), expected, region));
    EXPECT_GE(picture_rig::RegionPsnr(shown, expected, region), 30.0);
    // The first image would cover rows 448 to 576 (centre 0.8 * 640 = 512, half height 64), and
    // the second ends at row 128. Everything from row 200 down must therefore be plain camera
    // again.
    const Box below{0, 200, kW, kH - 200};
    // (the replaced image at (0.5, 0.8) is gone)
    EXPECT_GE(picture_rig::RegionPsnr(shown, rig.camera(), below), 35.0);

    ASSERT_EQ(rig.service().DeleteView({7, 0}), 0);
    rig.Feed(2);
    EXPECT_GE(picture_rig::RegionPsnr(rig.Shown(), rig.camera(), region), 35.0);

    // The same picture as premultiplied pixels in padded rows.
    const std::string raw = dir.File("image.rgba");
    // ffmpeg writes rgba with straight alpha and without row padding, so the file must hold 108 *
    // 128 * 4 = 55296 bytes. The loop below turns this into the premultiplied form that
    // AddImageData is given.
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(png) + " -pix_fmt rgba -f rawvideo " +
                                testkit::ShellQuote(raw)));
    const std::vector<uint8_t> straight = testkit::ReadFileBytes(raw);
    ASSERT_EQ(straight.size(), size_t(108) * 128 * 4);
    // A row is 432 bytes of pixels and 24 bytes of padding, 456 in all. The padding keeps the fill
    // value 0xee, so a reader that took rows as 432 bytes long would shift each row and pull in
    // padding, and the comparison would fail.
    constexpr int kStride = 108 * 4 + 24;
    std::vector<uint8_t> pixels(size_t(kStride) * 128, 0xee);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 108; ++x) {
            const uint8_t* from = &straight[(size_t(y) * 108 + size_t(x)) * 4];
            uint8_t* to = &pixels[size_t(y) * kStride + size_t(x) * 4];
            // Premultiplies with integer rounding: 200 at alpha 128 gives (25600 + 127) / 255 =
            // 100, while alpha 255 leaves the value as it was. Alpha itself is copied unchanged.
            for (int c = 0; c < 3; ++c) to[c] = uint8_t((from[c] * from[3] + 127) / 255);
            to[3] = from[3];
        }
    }
    RecorderAddImageDataReq data;
    data.data = pixels.data();
    data.pixelWidth = 108;
    data.pixelHeight = 128;
    data.stride = kStride;
    data.x = 0.1f, data.y = 0.1f, data.width = 0.3f, data.height = 0.2f;
    data.vid = 8;
    ASSERT_EQ(rig.service().AddImageData(data), 0);
    // The service keeps its own copy.
    std::fill(pixels.begin(), pixels.end(), 0);
    rig.Feed(2);
    shown = rig.Shown();
    std::printf("image pixels: %.1f dB in its region\n",
                picture_rig::RegionPsnr(shown, expected, region));
    EXPECT_GE(picture_rig::RegionPsnr(shown, expected, region), 30.0);
}

// --- stickers placed by the caller and by face points ----------------------------------------

class SingleRecorderStickerTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps googletest from running the test body, so the tests may use
    // package_ without a null check. The package is parsed a second time on the test's side, to
    // compute the expected face rectangle apart from the service.
    void SetUp() override {
        ASSERT_TRUE(picture_rig::WriteStickerPackage(dir_.File("sticker")));
        package_ = zerivo::ParsePasterConfig(dir_.File("sticker").c_str());
        ASSERT_TRUE(package_);
        rig_.Feed(1);
    }
    // Takes one size and makes the sticker square in pixels by scaling the height with kW / kH.
    // Size 0.2 is 72 pixels wide, and 0.2 * 360 / 640 = 0.1125 of 640 is 72 pixels high. The
    // result of AddGif goes back unchecked, so callers assert on it.
    int32_t AddSticker(int32_t vid, float x, float y, float size, int64_t duration = 0,
                       int32_t endless = 0) {
        RecorderAddGifReq req;
        req.path = dir_.File("sticker");
        req.x = x, req.y = y, req.width = size, req.height = size * kW / kH;
        req.duration = duration;
        req.endless = endless;
        req.vid = vid;
        const int32_t ret = rig_.service().AddGif(req);
        // The sticker starts at the capture clock's now: the frames after it come later.
        rig_.CatchUp();
        return ret;
    }
    // The red and the blue half of the sticker as shown.
    Box Red() { return picture_rig::BoundsOfColour(shown_, 255, 0, 0); }
    Box Blue() { return picture_rig::BoundsOfColour(shown_, 0, 0, 255); }
    // Red() and Blue() measure the picture stored here, not the live preview. Call Show() after a
    // change, or they go on answering from the picture before it.
    void Show() {
        rig_.Feed(2);
        shown_ = rig_.Shown();
    }

    // Declared before rig_ because members are initialised in declaration order and rig_ is built
    // from this directory's path. Destruction runs the other way, so the rig is gone before the
    // directory.
    testkit::TempDir dir_;
    PictureRig rig_{dir_.path()};
    std::unique_ptr<zerivo::PasterConfig> package_;
    Rgba shown_;
};

TEST_F(SingleRecorderStickerTest, AStickerShowsWhereItIsPutAndMovedAndGoesWithDeleteView) {
    ASSERT_EQ(AddSticker(3, 0.5f, 0.25f, 0.2f), 0);
    Show();
    // 72 x 72 pixels centred at (180, 160): red above blue.
    Box red = Red(), blue = Blue();
    EXPECT_NEAR(red.x, 144, 2);
    EXPECT_NEAR(red.y, 124, 2);
    EXPECT_NEAR(red.width, 72, 2);
    EXPECT_NEAR(red.height, 36, 2);
    EXPECT_NEAR(blue.y, 160, 2);
    EXPECT_NEAR(blue.height, 36, 2);

    // The new centre is pixel (90, 480) and the side 36, half of the old one. That puts the left
    // edge at 90 - 18 = 72, the top at 462 and the bottom at 498, as checked below.
    ASSERT_EQ(rig_.service().UpdateViewPosition({0, 3, 0.25f, 0.75f, 0.1f, 0.1f * kW / kH}), 0);
    Show();
    red = Red(), blue = Blue();
    EXPECT_NEAR(red.x, 72, 2);
    EXPECT_NEAR(red.y, 462, 2);
    EXPECT_NEAR(red.width, 36, 2);
    EXPECT_NEAR(blue.y + blue.height, 498, 2);

    // Unknown view ids change nothing.
    testkit::UmbLogCapture log;
    // An unknown id is answered with 0 and a log line, not with an error. Had the request reached
    // sticker 3, its left edge would be at 90 instead of 72, well outside the tolerance of 2.
    EXPECT_EQ(rig_.service().UpdateViewPosition({0, 99, 0.5f, 0.5f, 0.5f, 0.5f}), 0);
    EXPECT_TRUE(log.Contains("update view id not found", "RecorderService"));
    EXPECT_EQ(rig_.service().DeleteView({99, 0}), 0);
    Show();
    EXPECT_NEAR(Red().x, 72, 2);

    ASSERT_EQ(rig_.service().DeleteView({3, 0}), 0);
    Show();
    // A width of 0 means that no pixel of the colour was found, so the sticker is gone and not
    // just moved.
    EXPECT_EQ(Red().width, 0);
    EXPECT_EQ(Blue().width, 0);
}

// The three stickers are up together and differ in row, duration and the endless flag. Their
// centres lie at rows 128, 320 and 512 with 72 pixels of height, so they don't overlap and can be
// judged one by one from a single picture.
TEST_F(SingleRecorderStickerTest, AStickerShowsForItsDurationOrWithoutEnd) {
    struct Case {
        const char* name;
        float y;
        int64_t duration;
        int32_t endless;
        bool after3s;
    };
    const Case cases[] = {
        {"2 s", 0.2f, 2'000'000, 0, false},
        {"duration 0: a day", 0.5f, 0, 0, true},
        {"endless, whatever its duration", 0.8f, 2'000'000, 1, true},
    };
    // Separate ids are needed, since adding under an id in use would replace the earlier sticker.
    int32_t vid = 1;
    for (const Case& c : cases)
        ASSERT_EQ(AddSticker(vid++, 0.5f, c.y, 0.2f, c.duration, c.endless), 0);
    Show();
    for (const bool later : {false, true}) {
        if (later) {
            // Three seconds go past the 2 s of the first and last case. Only the first may vanish,
            // because the last has its endless flag set.
            rig_.Skip(3'000'000);
            Show();
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (later ? " after 3 s" : " at once"));
            // The box is the sticker's own square: 72 / 2 = 36 left of column 180 gives 144, and
            // the same 36 is taken off the centre row.
            const picture_rig::Box box{144, int(c.y * kH) - 36, 72, 72};
            const double plain = picture_rig::RegionPsnr(shown_, rig_.camera(), box);
            // The comparison is with the bare camera, so a low value means that the sticker covers
            // the box. The wide gap between 15 and 35 dB keeps a half-visible sticker from passing
            // as either.
            if (!later || c.after3s) {
                EXPECT_LT(plain, 15.0);
            } else {
                EXPECT_GE(plain, 35.0);
            }
        }
    }
}

TEST_F(SingleRecorderStickerTest, FacePointsPlaceTheStickerAtItsFaceRectangle) {
    ASSERT_EQ(AddSticker(5, 0.5f, 0.5f, 0.1f), 0);
    const float aspect = float(kW) / float(kH);
    struct Case {
        const char* name;
        std::vector<float> points;  // eye, eye, mouth; fractions of the picture, top-left origin
        bool shown;
    };
    const Case cases[] = {
        {"counter-clockwise", {0.4f, 0.5f, 0.6f, 0.5f, 0.5f, 0.6f}, true},
        {"clockwise: the eyes are swapped", {0.6f, 0.5f, 0.4f, 0.5f, 0.5f, 0.6f}, true},
        {"higher and smaller", {0.3f, 0.3f, 0.4f, 0.3f, 0.35f, 0.35f}, true},
        {"centre right of the picture", {0.95f, 0.5f, 1.15f, 0.5f, 1.05f, 0.6f}, false},
        {"centre above the picture", {0.4f, -0.03f, 0.6f, -0.03f, 0.5f, 0.02f}, false},
    };
    // Compares position and size with 2 pixels of slack for each, to allow for rounding at the
    // edges.
    auto near = [](const Box& a, const Box& b) {
        return std::abs(a.x - b.x) <= 2 && std::abs(a.y - b.y) <= 2 &&
               std::abs(a.width - b.width) <= 2 && std::abs(a.height - b.height) <= 2;
    };
    Box first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sticker was added at the centre with size 0.1, and each case places it again from
        // its points alone. The hidden fourth case follows a visible one, so it also shows that a
        // sticker already on screen is taken away.
        ASSERT_EQ(rig_.service().SetFace({5, c.points.data(), int32_t(c.points.size())}), 0);
        Show();
        if (!c.shown) {
            // Hidden whole, though a part of it would lie in the picture.
            EXPECT_EQ(Red().width, 0);
            EXPECT_EQ(Blue().width, 0);
            continue;
        }
        // The rectangle of the counter-clockwise points, measured with the height in units of
        // the width.
        std::vector<float> p = c.points;
        // The service is expected to accept the eyes in either order, so the expected value sorts
        // them by x first. Case two, 0.6 then 0.4, becomes the points of case one and must give
        // the same rectangle. Both x and y are swapped, or a tilted face would mix up its eyes.
        if (p[0] > p[2]) std::swap(p[0], p[2]), std::swap(p[1], p[3]);
        // A y of 0.5 is 320 pixels, which is 0.5 / 0.5625 = 0.889 picture widths. With both axes
        // in one unit, distances between points are true. The results are multiplied by the aspect
        // again before they become a box.
        for (size_t i = 1; i < p.size(); i += 2) p[i] /= aspect;
        float rect[5];
        ASSERT_TRUE(zerivo::CalcFacePasterRect(rect, *package_, p.data(), 6));
        const Box box = VisibleBox(rect[0], rect[1] * aspect, rect[2], rect[3] * aspect);
        const Box red = Red(), blue = Blue();
        std::printf("%s: red %d,%d %dx%d blue %d,%d %dx%d expected %d,%d %dx%d\n", c.name, red.x,
                    red.y, red.width, red.height, blue.x, blue.y, blue.width, blue.height, box.x,
                    box.y, box.width, box.height);
        // Upright: red on top.
        EXPECT_NEAR(red.x, box.x, 2);
        EXPECT_NEAR(red.y, box.y, 2);
        EXPECT_NEAR(red.width, box.width, 2);
        EXPECT_NEAR(blue.y + blue.height, box.y + box.height, 2);
        EXPECT_NEAR(red.height, box.height / 2, 2);
        // Kept for the surface matrix check below, which must bring the sticker back to this
        // place.
        if (&c == &cases[0]) first = red;
    }

    // Points of the camera surface go through the surface matrix first: an identity matrix of
    // the display's aspect turns them upside down.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(rig_.service().SetSurfaceMatrix({identity, kW, kH}), 0);
    // Mirrored top to bottom, a y of 0.4 becomes 0.6 and 0.5 stays, so these are the points of the
    // first case again. The last visible case left the sticker higher and smaller, so a request
    // without effect would not pass.
    const float upsideDown[] = {0.4f, 0.5f, 0.6f, 0.5f, 0.5f, 0.4f};
    ASSERT_EQ(rig_.service().SetFace({5, upsideDown, 6}), 0);
    Show();
    const Box placed = Red();
    EXPECT_TRUE(near(placed, first))
        << placed.x << "," << placed.y << " " << placed.width << "x" << placed.height;

    // Points for a view without a sticker package, or for no view, move nothing.
    std::vector<uint8_t> green(2 * 2 * 4, 0);
    // Sets the green and alpha bytes of each pixel, giving opaque green that BoundsOfColour can
    // tell from the sticker's red and blue.
    for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = green[i + 3] = 255;
    ASSERT_EQ(rig_.service().AddImageData({green.data(), 2, 2, 8, 0.5f, 0.9f, 0.2f, 0.1f, 0, 6, 0}),
              0);
    const float elsewhere[] = {0.3f, 0.3f, 0.4f, 0.3f, 0.35f, 0.35f};
    // Both requests answer 0 although neither has a sticker to place. The points differ from those
    // in use, so a sticker moved by mistake would show in the comparison below.
    EXPECT_EQ(rig_.service().SetFace({6, elsewhere, 6}), 0);
    EXPECT_EQ(rig_.service().SetFace({42, elsewhere, 6}), 0);
    Show();
    EXPECT_TRUE(near(Red(), placed));
    EXPECT_TRUE(
        near(picture_rig::BoundsOfColour(shown_, 0, 255, 0), VisibleBox(0.5f, 0.9f, 0.2f, 0.1f)));
}

TEST_F(SingleRecorderStickerTest, BadFacePointsAreRefused) {
    ASSERT_EQ(AddSticker(5, 0.5f, 0.5f, 0.2f), 0);
    Show();
    const Box before = Red();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two eyes and a mouth need six numbers, and here the mouth has no y.
    const float five[] = {0.4f, 0.5f, 0.6f, 0.5f, 0.5f};
    const float notFinite[] = {0.4f, nan, 0.6f, 0.5f, 0.5f, 0.6f};
    const RecorderSetFaceReq bad[] = {{5, nullptr, 6}, {5, five, 5}, {5, notFinite, 6}};
    for (const RecorderSetFaceReq& req : bad) {
        // A capture of its own for each request, so that the line has to come from this call.
        testkit::UmbLogCapture log;
        EXPECT_EQ(rig_.service().SetFace(req), kRecorderErrBadArgument) << req.count;
        EXPECT_TRUE(log.Contains("RecorderSetFaceReq bad points", "RecorderService"));
    }
    Show();
    // A refused request must leave the sticker where it was, not place it from half-checked
    // points.
    EXPECT_NEAR(Red().x, before.x, 1);
    EXPECT_NEAR(Red().y, before.y, 1);
}

// --- requests and their answers --------------------------------------------------------------

TEST(SingleRecorderViewsRequestTest, AnimatedStickerEventsCarryTheBaseNameAndTheFlip) {
    testkit::TempDir dir;
    ASSERT_TRUE(picture_rig::WriteStickerPackage(dir.File("hearts")));
    // Declared before the rig, which is given its report id, so the sink is still there while the
    // rig is being destroyed.
    single_recorder_rig::EventSink events;
    ServiceRig rig(events.reportId());
    struct Case {
        std::string path;
        bool flip;
        int64_t duration;
        const char* text;
    };
    // The second path ends in a slash, and the name must still be "hearts" and not empty. Its
    // duration is reported as the 0 that was passed, not as the day for which such a sticker
    // shows.
    const Case cases[] = {
        {dir.File("hearts"), false, 2'000'000,
         "path=hearts&pos_x=0.500000&pos_y=0.250000&width=0.200000&height=0.100000&"
         "rotation=0.500000&flip=false&duration=2000000"},
        {dir.File("hearts") + "/", true, 0,
         "path=hearts&pos_x=0.500000&pos_y=0.250000&width=0.200000&height=0.100000&"
         "rotation=0.500000&flip=true&duration=0"},
    };
    int32_t vid = 1;
    for (const Case& c : cases) {
        RecorderAddGifReq req;
        req.path = c.path;
        req.x = 0.5f, req.y = 0.25f, req.width = 0.2f, req.height = 0.1f, req.rotation = 0.5f;
        req.flip = c.flip;
        req.duration = c.duration;
        req.vid = vid++;
        EXPECT_EQ(rig.service().AddGif(req), 0) << c.path;
    }
    const auto texts = events.TextsOf(2007);
    // Fatal on purpose: the loop below uses the index of a text to read cases, which has two
    // entries.
    ASSERT_EQ(texts.size(), 2u);
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], cases[i].text);
}

TEST(SingleRecorderViewsRequestTest, MissingAndBrokenPackagesAndBadRectanglesAreRefused) {
    testkit::TempDir dir;
    ServiceRig rig;
    SingleRecorderService& s = rig.service();
    ASSERT_TRUE(picture_rig::WriteStickerPackage(dir.File("good")));
    // Broken packages: no configuration, configuration that is no JSON, frames of the wrong kind.
    ASSERT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(dir.File("empty"))).ok());
    ASSERT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(dir.File("text"))).ok());
    ASSERT_TRUE(testkit::WriteFileText(dir.File("text/config.json"), "not json {"));
    ASSERT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(dir.File("kind"))).ok());
    ASSERT_TRUE(testkit::WriteFileText(dir.File("kind/config.json"),
                                       R"({"n":7,"frameArry":{},"timeArry":[]})"));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The three helpers vary only what the cases need and fill in good values for the rest, so a
    // refusal can be traced to the one bad argument.
    auto gif = [&](const std::string& path, float x, float w, int64_t duration = 0) {
        RecorderAddGifReq req;
        req.path = path;
        req.x = x, req.y = 0.5f, req.width = w, req.height = 0.2f;
        req.duration = duration;
        return s.AddGif(req);
    };
    auto image = [&](const std::string& path, float x, float w) {
        return s.AddImage({path, x, 0.5f, w, 0.2f, 0.0f, 1, 0});
    };
    // Two rows of 8 bytes, exactly the 2 x 2 pixels declared below, so these requests can fail
    // only on their rectangle.
    const uint8_t pixel[16] = {};
    auto data = [&](float x, float w) {
        RecorderAddImageDataReq req;
        req.data = pixel;
        req.pixelWidth = 2, req.pixelHeight = 2, req.stride = 8;
        req.x = x, req.y = 0.5f, req.width = w, req.height = 0.2f;
        return s.AddImageData(req);
    };
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t code;
        const char* line;
    };
    // Some cases fix the order of checks. An infinite centre with a missing file is a bad
    // argument, so the rectangle is looked at before the path. Moving view 1 to NaN is refused
    // although no view was added, while an unknown id with a good rectangle answers 0. Values such
    // as 1e30 and -1e9 are finite, so testing for finiteness alone is not enough.
    const Case cases[] = {
        {"sticker missing", [&] { return gif(dir.File("none"), 0.5f, 0.2f); },
         kRecorderErrNoResource, "RecorderAddGifReq path not found"},
        {"sticker empty path", [&] { return gif("", 0.5f, 0.2f); }, kRecorderErrNoResource,
         "RecorderAddGifReq path not found"},
        {"sticker without configuration", [&] { return gif(dir.File("empty"), 0.5f, 0.2f); },
         kBadStickerPackage, "parse paster failed"},
        {"sticker configuration not JSON", [&] { return gif(dir.File("text"), 0.5f, 0.2f); },
         kBadStickerPackage, "parse paster failed"},
        {"sticker fields of the wrong kind", [&] { return gif(dir.File("kind"), 0.5f, 0.2f); },
         kBadStickerPackage, "parse paster failed"},
        {"sticker NaN centre", [&] { return gif(dir.File("good"), nan, 0.2f); },
         kRecorderErrBadArgument, "RecorderAddGifReq bad rectangle"},
        {"sticker huge width", [&] { return gif(dir.File("good"), 0.5f, 1e30f); },
         kRecorderErrBadArgument, "RecorderAddGifReq bad rectangle"},
        {"sticker negative duration", [&] { return gif(dir.File("good"), 0.5f, 0.2f, -1); },
         kRecorderErrBadArgument, "RecorderAddGifReq bad duration"},
        {"sticker duration beyond any span",
         [&] { return gif(dir.File("good"), 0.5f, 0.2f, INT64_MAX); }, kRecorderErrBadArgument,
         "RecorderAddGifReq bad duration"},
        {"image missing", [&] { return image(dir.File("none.png"), 0.5f, 0.2f); },
         kRecorderErrNoResource, "RecorderAddImageReq path not found"},
        {"image infinite centre", [&] { return image(dir.File("none.png"), inf, 0.2f); },
         kRecorderErrBadArgument, "RecorderAddImageReq bad rectangle"},
        {"image negative width", [&] { return image(dir.File("none.png"), 0.5f, -0.2f); },
         kRecorderErrBadArgument, "RecorderAddImageReq bad rectangle"},
        {"pixels NaN width", [&] { return data(0.5f, nan); }, kRecorderErrBadArgument,
         "RecorderAddImageDataReq bad rectangle"},
        {"pixels huge centre", [&] { return data(-1e9f, 0.2f); }, kRecorderErrBadArgument,
         "RecorderAddImageDataReq bad rectangle"},
        {"move NaN",
         [&] {
             return s.UpdateViewPosition({0, 1, nan, 0.5f, 0.1f, 0.1f});
         },
         kRecorderErrBadArgument, "RecorderUpdateViewReq bad rectangle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UmbLogCapture log;
        EXPECT_EQ(c.call(), c.code);
        EXPECT_TRUE(log.Contains(c.line, "RecorderService")) << log.Tail(3);
    }
    // The same service still takes a good package after all the refusals, which also shows that
    // the helper's other values are acceptable.
    EXPECT_EQ(gif(dir.File("good"), 0.5f, 0.2f), 0);
}

TEST(SingleRecorderViewsRequestTest, BadPixelsAreRefusedBeforeAnyByteIsRead) {
    ServiceRig rig;
    const std::vector<uint8_t> pixels(64 * 64 * 4, 0x80);
    struct Case {
        const char* name;
        const uint8_t* data;
        int32_t width, height, stride;
    };
    // Each row breaks one rule. A stride of 15 is one byte short of 4 pixels * 4 bytes. The huge
    // width comes with its matching stride of 1 << 22, so only the size can be at fault. The huge
    // height needs 4 * 2^30 = 2^32 bytes, which no longer fits in 32 bits. The real buffer has
    // 16384 bytes.
    const Case cases[] = {
        {"no pointer", nullptr, 4, 4, 16},
        {"zero width", pixels.data(), 0, 4, 16},
        {"negative height", pixels.data(), 4, -4, 16},
        {"stride below a row", pixels.data(), 4, 4, 15},
        {"negative stride", pixels.data(), 4, 4, -16},
        {"huge width", pixels.data(), 1 << 20, 1, 1 << 22},
        {"huge height", pixels.data(), 1, 1 << 30, 4},
        {"huge stride", pixels.data(), 1, 1, 1 << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UmbLogCapture log;
        RecorderAddImageDataReq req;
        req.data = c.data;
        req.pixelWidth = c.width, req.pixelHeight = c.height, req.stride = c.stride;
        req.x = 0.5f, req.y = 0.5f, req.width = 0.2f, req.height = 0.2f;
        EXPECT_EQ(rig.service().AddImageData(req), kRecorderErrBadArgument);
        EXPECT_TRUE(log.Contains("RecorderAddImageDataReq bad pixels", "RecorderService"));
    }
}

TEST(SingleRecorderViewsRequestTest, WithoutALayoutEveryViewRequestAnswersWrongState) {
    testkit::TempDir dir;
    ASSERT_TRUE(picture_rig::WriteStickerPackage(dir.File("sticker")));
    const uint8_t pixel[4] = {};
    const float points[6] = {0.4f, 0.5f, 0.6f, 0.5f, 0.5f, 0.6f};
    // The service is a parameter and not captured, because each pass of the loop below builds a
    // new rig.
    const std::pair<const char*, std::function<int32_t(SingleRecorderService&)>> calls[] = {
        {"AddGif",
         [&](SingleRecorderService& s) {
             RecorderAddGifReq req;
             req.path = dir.File("sticker");
             return s.AddGif(req);
         }},
        {"AddImage",
         [&](SingleRecorderService& s) {
             return s.AddImage({dir.File("sticker/dot1.png"), 0.5f, 0.5f, 0.1f, 0.1f, 0, 1, 0});
         }},
        {"AddImageData",
         [&](SingleRecorderService& s) {
             return s.AddImageData({pixel, 1, 1, 4, 0.5f, 0.5f, 0.1f, 0.1f, 0, 1, 0});
         }},
        {"DeleteView",
         [](SingleRecorderService& s) {
             return s.DeleteView({1, 0});
         }},
        {"UpdateViewPosition",
         [](SingleRecorderService& s) {
             return s.UpdateViewPosition({0, 1, 0.5f, 0.5f, 0.1f, 0.1f});
         }},
        {"SetFace",
         [&](SingleRecorderService& s) {
             return s.SetFace({1, points, 6});
         }},
    };
    // Before Init, and after UnInit.
    for (const bool released : {false, true}) {
        // The flag makes the rig initialise the service only in the second pass, where UnInit then
        // has something to release.
        ServiceRig rig(-1, released);
        if (released) ASSERT_EQ(rig.service().UnInit(), 0);
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(std::string(name) + (released ? " after UnInit" : " before Init"));
            testkit::UmbLogCapture log;
            // DeleteView and SetFace with an unknown id answer 0 while a layout exists, so the
            // state has to be checked before the id is looked up.
            EXPECT_EQ(call(rig.service()), kRecorderErrWrongState);
            EXPECT_TRUE(log.Contains("video layout not init", "RecorderService"));
        }
    }
}

}  // namespace single_recorder_views_test
