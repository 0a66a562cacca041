// Snapshots of views, layers and player layers: a view tree against ffmpeg's composition of the
// same parts, the choice between direct and screen drawing, the temporary player pictures, and
// refused sizes.
#include "api/record/ZanfoDrawingCategory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/task/MainQueue.h"
#include "platform/gl/OffscreenView.h"
#include "platform/image/RgbaImageFile.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace record_drawing_test {

using platform::PlatformColor;
using platform::RgbaImageRef;

// Splits 0xRRGGBB into three bytes and divides each by 255, always with alpha 1. 0x336699 gives
// 51, 102 and 153, so 0.2, 0.4 and 0.6.
PlatformColor Hex(uint32_t rgb) {
    return PlatformColor::RGBA(((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0,
                               (rgb & 255) / 255.0, 1.0);
}

// Builds a square of one opaque colour. The uint8_t casts keep the low byte of each shift:
// 0xFFCC00 >> 8 is 0xFFCC, stored as 0xCC. With alpha 255 the colour is the same straight or
// premultiplied, so tests can compare it exactly.
RgbaImageRef Solid(uint32_t rgb, uint32_t side = 4) {
    std::vector<uint8_t> pixels;
    for (uint32_t i = 0; i < side * side; ++i) {
        pixels.insert(pixels.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255});
    }
    return platform::RgbaImage::Create(side, side, std::move(pixels),
                                       platform::ImageAlphaInfo::kLast);
}

// Wraps a picture as the result of a successful grab; the other fields keep their defaults.
platform::PlayerPictureGrab Grab(RgbaImageRef picture) {
    platform::PlayerPictureGrab grab;
    grab.picture = std::move(picture);
    return grab;
}

// Reads a colour at a fraction of the image's width and height, so one call serves images of
// different pixel sizes: 0.75 is column 30 of 40 and column 60 of 80. Fractions must stay below 1,
// since 1.0 would point one past the last column or row. Alpha is dropped, and rows are taken as
// packed at 4 bytes a pixel.
uint32_t RgbAt(const RgbaImageRef& image, double fx, double fy) {
    const auto x = uint32_t(fx * image->width()), y = uint32_t(fy * image->height());
    const uint8_t* p = image->pixels().data() + (size_t(y) * image->width() + x) * 4;
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

class DrawingTest : public ::testing::Test {
  protected:
    // The host-drained mode leaves posted tasks waiting until the test runs them. The screen scale
    // of 2 makes the two ways of drawing tell themselves apart by size: 40 points give 40 pixels
    // direct and 80 from the screen.
    void SetUp() override {
        avbase::MainQueue::ResetForTesting();
        ASSERT_TRUE(avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained));
        platform::SetMainScreenNativeScale(2.0);
    }
    // The queue mode and the screen scale are global state that outlives the fixture, so both are
    // put back for the tests that follow.
    void TearDown() override {
        platform::SetMainScreenNativeScale(1.0);
        avbase::MainQueue::ResetForTesting();
    }
    // Posts the task and drains the queue before returning, so a caller may read what the task
    // wrote through references to its locals. Work that the task itself posts is run in the same
    // drain.
    static void OnMain(std::function<void()> task) {
        ASSERT_EQ(avbase::MainQueue::Async(AVBASE_FROM_HERE, std::move(task)), avbase::kTaskOk);
        avbase::MainQueue::RunPending();
    }
};

TEST_F(DrawingTest, ViewTreeMatchesFfmpegComposition) {
    testkit::TempDir dir;
    const std::string png = dir.File("picture.png");
    const std::string reference = dir.File("reference.rgba");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i testsrc2=s=640x400 -frames:v 1 " + testkit::ShellQuote(png)));
    // 800x1424 points drawn at 400x712: a pixel for two points.
    const std::string graph =
        "color=c=0x336699:s=400x712:d=1,format=rgba[bg];"
        "[0:v]scale=320:200:flags=bilinear,format=rgba[img];"
        "[bg][img]overlay=40:50:format=rgb,format=rgba,"
        "drawbox=x=50:y=300:w=200:h=200:color=0xFFCC00@1:t=fill,"
        "drawbox=x=50:y=300:w=200:h=200:color=0x0000FF@1:t=5";
    // The reference starts from the same PNG that the view tree loads, so the two pictures differ
    // only in how they are composed and scaled.
    ASSERT_TRUE(testkit::Ffmpeg(
        "-i " + testkit::ShellQuote(png) + " -filter_complex " + testkit::ShellQuote(graph) +
        " -frames:v 1 -f rawvideo -pix_fmt rgba " + testkit::ShellQuote(reference)));
    const std::vector<uint8_t> expected = testkit::ReadFileBytes(reference);
    // Psnr reads this many bytes from both buffers, so the size here and the image's width and
    // height below are settled before it is called.
    ASSERT_EQ(expected.size(), size_t(400 * 712 * 4));

    auto root = platform::View::Create({{0, 0}, {800, 1424}});
    root->setBackgroundColor(Hex(0x336699));
    // The frame is twice the graph's numbers: 80,100 and 640x400 points land at 40,50 and 320x200
    // pixels.
    root->addSubview(
        platform::View::CreateImageView({{80, 100}, {640, 400}}, platform::LoadRgbaImagePng(png)));
    auto boxed = platform::View::Create({{100, 600}, {400, 400}});
    boxed->setBackgroundColor(Hex(0xFFCC00));
    boxed->layer()->setBorderColor(Hex(0x0000FF));
    // 10 points become the 5 pixels of the second drawbox. The border lies inside the 400-point
    // frame, as drawbox keeps its edge inside its 200-pixel box.
    boxed->layer()->setBorderWidth(10);
    root->addSubview(boxed);
    // The hidden view is absent from the ffmpeg graph. If it were drawn, a 100x100-pixel red
    // square would appear over the background at 200,500 and pull the score far below the limit.
    auto hidden = platform::View::Create({{400, 1000}, {200, 200}});
    hidden->setBackgroundColor(Hex(0xFF0000));
    hidden->setHidden(true);
    root->addSubview(hidden);

    // The call is made off the main queue, so the drawing is direct and the requested size is the
    // pixel size, without the screen scale of 2.
    const RgbaImageRef image = zanfo_drawToImage(root, false, {400, 712});
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width(), 400u);
    ASSERT_EQ(image->height(), 712u);
    const double psnr = testkit::Psnr(image->pixels().data(), expected.data(), expected.size());
    RecordProperty("psnr_db", std::to_string(psnr));
    // Scaling the picture may round differently from ffmpeg's bilinear filter, so closeness is
    // asked for, not equal bytes. With a peak of 255, 35 dB is a mean squared error of about 20.6,
    // or 4.5 levels.
    EXPECT_GE(psnr, 35.0);
}

// A 40x40-point view (white) with a player layer at the top left (its picture red) and, in some
// cases, an OpenGL layer at the bottom right (green contents).
struct PathCase {
    std::string name;
    bool onMain;
    // Passes the view's layer to the drawing call in place of the view.
    bool layerCall;
    bool withOpenGL;
    // Goes to the call as its second argument; when true, no temporary picture is placed and the
    // player's area stays white.
    bool skipPlayers;
    // Expected:
    uint32_t side;           // pixels of the image
    bool playerShown;        // red at the player's centre
    // Stays false for an OpenGL layer that is present but drawn directly, because direct drawing
    // leaves its contents out.
    bool openGLShown;        // green at the OpenGL layer's centre
    // Screen drawing leaves its pictures in the tree until a later task on the main queue; direct
    // drawing has removed them by the time it returns.
    size_t placedAfterCall;  // picture layers still in the tree when the call returns
};

TEST_F(DrawingTest, ChoosesDirectOrScreenDrawingAndRemovesPlayerPictures) {
    const std::vector<PathCase> cases = {
        {"off the main queue: direct", false, false, true, false, 40, true, false, 0},
        {"pictures, no special content: direct", true, false, false, false, 40, true, false, 0},
        {"pictures and an OpenGL layer: screen", true, false, true, false, 80, true, true, 1},
        {"no pictures placed: screen", true, false, false, true, 80, false, false, 0},
        {"layer call: direct even on the main queue", true, true, true, false, 40, true, false, 0},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = platform::View::Create({{0, 0}, {40, 40}});
        // White marks whatever was not drawn: a missing player or OpenGL layer shows up as
        // 0xFFFFFF at its centre.
        view->setBackgroundColor(Hex(0xFFFFFF));
        auto player = platform::PlayerLayer::Create();
        // The player covers points 0 to 20, so its centre is at the fraction 0.25; the OpenGL
        // layer covers 20 to 40, with its centre at 0.75.
        player->setFrame({{0, 0}, {20, 20}});
        player->setPictureProvider([] { return Grab(Solid(0xFF0000)); });
        view->layer()->addSublayer(player);
        if (c.withOpenGL) {
            auto gl = platform::Layer::Create(platform::LayerKind::kOpenGL);
            gl->setFrame({{20, 20}, {20, 20}});
            gl->setContents(Solid(0x00FF00));
            view->layer()->addSublayer(gl);
        }
        // Taken after the test's own layers are added, so that any later surplus can only be
        // temporary pictures.
        const size_t before = view->layer()->sublayers().size();
        RgbaImageRef image;
        size_t afterCall = 0;
        // The surplus is counted inside the task, straight after the call. Counted after OnMain it
        // would always be 0, since the drain has by then run the posted removal.
        auto snap = [&] {
            image = c.layerCall ? zanfo_drawToImage(view->layer(), c.skipPlayers, {40, 40})
                                : zanfo_drawToImage(view, c.skipPlayers, {40, 40});
            afterCall = view->layer()->sublayers().size() - before;
        };
        if (c.onMain) {
            OnMain(snap);  // runs the posted removal too
        } else {
            // Nothing drains the queue on this path, so the final check on the sublayers also
            // proves that the call itself removed the picture.
            snap();
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), c.side);
        EXPECT_EQ(image->scale(), c.side / 40.0);
        EXPECT_EQ(RgbAt(image, 0.25, 0.25), c.playerShown ? 0xFF0000u : 0xFFFFFFu);
        EXPECT_EQ(RgbAt(image, 0.75, 0.75), c.openGLShown ? 0x00FF00u : 0xFFFFFFu);
        EXPECT_EQ(afterCall, c.placedAfterCall);
        EXPECT_EQ(view->layer()->sublayers().size(), before) << "after the main queue's turn";
    }
}

// The good player comes first in the tree and the bad one second, so a picture may already be
// placed when the failure is met. The whole sublayer list is compared, not just its length, so
// order and identity must be restored too.
TEST_F(DrawingTest, FailedGrabAnswersNullAndRemovesThePicturesPlaced) {
    auto view = platform::View::Create({{0, 0}, {40, 40}});
    auto good = platform::PlayerLayer::Create();
    good->setPictureProvider([] { return Grab(Solid(0xFF0000)); });
    auto bad = platform::PlayerLayer::Create();
    bad->setPictureProvider([] { return platform::PlayerPictureGrab{nullptr, true, "no frame"}; });
    view->layer()->addSublayer(good);
    view->layer()->addSublayer(bad);
    const auto before = view->layer()->sublayers();
    EXPECT_EQ(zanfo_drawToImage(view, false, {40, 40}), nullptr);
    EXPECT_EQ(view->layer()->sublayers(), before);
    // The same tree draws once players are skipped, which shows that the failing grab alone caused
    // the null above.
    EXPECT_NE(zanfo_drawToImage(view, true, {40, 40}), nullptr) << "players skipped";

    // A call on a player layer alone answers with the grabbed picture itself: null when the grab
    // fails or no provider is set, and otherwise the very same image reference, not a redrawn
    // copy.
    EXPECT_EQ(zanfo_drawToImage(bad), nullptr);
    EXPECT_EQ(zanfo_drawToImage(platform::PlayerLayer::Create()), nullptr) << "no player";
    const RgbaImageRef red = Solid(0xFF0000);
    good->setPictureProvider([red] { return Grab(red); });
    EXPECT_EQ(zanfo_drawToImage(good), red);
}

TEST_F(DrawingTest, RefusedSizesAnswerNullWithoutGrabbing) {
    auto view = platform::View::Create({{0, 0}, {40, 40}});
    std::atomic<int> grabs{0};
    auto player = platform::PlayerLayer::Create();
    player->setPictureProvider([&grabs] {
        ++grabs;
        return Grab(Solid(0xFF0000));
    });
    view->layer()->addSublayer(player);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // These sizes are turned down before any player is asked for its picture, as the count of 0
    // below shows. NaN needs its own case because every ordered comparison with it is false, so a
    // plain "not above zero" test would let it through.
    for (platform::Size size : {platform::Size{0, 10}, {10, 0}, {-5, 10}, {nan, 10}}) {
        EXPECT_EQ(zanfo_drawToImage(view, false, size), nullptr) << size.width;
    }
    EXPECT_EQ(grabs.load(), 0);
    // These are positive numbers but still give no image: too wide, less than one pixel, and far
    // beyond any integer pixel count. Whatever was placed on the way must be gone, leaving only
    // the player in the tree.
    for (platform::Size size : {platform::Size{20000, 10}, {0.5, 10}, {1e300, 1e300}}) {
        EXPECT_EQ(zanfo_drawToImage(view, false, size), nullptr) << size.width;
    }
    EXPECT_EQ(view->layer()->sublayers().size(), 1u) << "pictures removed";
    // The empty pointers are typed so that each picks its overload; a bare nullptr would not say
    // whether a view or a layer is meant.
    EXPECT_EQ(zanfo_drawToImage(std::shared_ptr<platform::View>(), false, {10, 10}), nullptr);
    EXPECT_EQ(zanfo_drawToImage(std::shared_ptr<platform::Layer>(), false), nullptr);
}

TEST_F(DrawingTest, DefaultSizesAreTheRealContentAndTheBounds) {
    auto layer = platform::Layer::Create();
    layer->setFrame({{5, 5}, {30, 20}});
    layer->setContentsScale(2);
    layer->setBackgroundColor(Hex(0x00FF00));
    // 30x20 points at a contents scale of 2 give 60x40 pixels; the frame's origin of 5,5 plays no
    // part.
    EXPECT_EQ(zanfo_realContentSize(layer), (platform::Size{60, 40}));
    const RgbaImageRef layerImage = zanfo_drawToImage(layer, true);
    ASSERT_NE(layerImage, nullptr);
    EXPECT_EQ(layerImage->width(), 60u);
    EXPECT_EQ(layerImage->height(), 40u);
    // 0.99 picks column 59 and row 39, the last pixel. Drawing without the scale would fill only
    // the top left quarter and miss it.
    EXPECT_EQ(RgbAt(layerImage, 0.99, 0.99), 0x00FF00u) << "the whole bounds, scaled";

    const auto view = platform::View::CreateWithLayer({{0, 0}, {30, 20}}, layer);
    // The view's default is its bounds in points, so the same layer with scale 2 now gives 30
    // pixels across, not 60.
    const RgbaImageRef viewImage = zanfo_drawToImage(view, true);
    ASSERT_NE(viewImage, nullptr);
    EXPECT_EQ(viewImage->width(), 30u);
}

}  // namespace record_drawing_test
}  // namespace zanfo
