// The CPU snapshot of layer trees: what each layer property draws, the tree edits, refused input,
// and that drawing a tree again allocates nothing.
#include "platform/view/ViewSnapshot.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/view/PlayerLayer.h"
#include "platform/view/View.h"
#include "testing/AllocationCounter.h"

namespace {
namespace view_snapshot_test {

using platform::ContentsGravity;
using platform::Layer;
using platform::PlatformColor;
using platform::Rect;
using platform::RgbaImage;
using platform::RgbaImageRef;
using platform::ViewSnapshot;
using Rgba = std::array<int, 4>;

// Expected values are compared with the snapshot's premultiplied pixels, so an untouched pixel is
// zero in all four channels.
constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

// Turns 0..255 channels into the 0..1 range. The colour passed in is not premultiplied: a
// half-transparent red is {255, 0, 0, 128}.
PlatformColor Color(Rgba c) {
    return PlatformColor::RGBA(c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0);
}

// Without a background the setter is not called at all, so such a layer adds no pixels of its own.
std::shared_ptr<Layer> MakeLayer(Rect frame, std::optional<Rgba> background = std::nullopt,
                                 platform::LayerKind kind = platform::LayerKind::kPlain) {
    auto layer = Layer::Create(kind);
    layer->setFrame(frame);
    if (background) layer->setBackgroundColor(Color(*background));
    return layer;
}

// A picture of solid columns: each entry is one column of `height` pixels.
RgbaImageRef Columns(const std::vector<Rgba>& columns, uint32_t height,
                     platform::ImageOrientation orientation = platform::ImageOrientation::kUp) {
    // Writes the same row `height` times, one pixel per entry, so the image is as many pixels wide
    // as there are columns. Alpha is declared as straight and last, and at scale 1 a pixel is one
    // point.
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < height; ++y) {
        for (const Rgba& c : columns) {
            for (int v : c) pixels.push_back(uint8_t(v));
        }
    }
    return RgbaImage::Create(uint32_t(columns.size()), height, std::move(pixels),
                             platform::ImageAlphaInfo::kLast, 1.0, orientation);
}

// Twenty columns: ten of `left`, ten of `right`.
RgbaImageRef Halves(Rgba left, Rgba right, uint32_t height,
                    platform::ImageOrientation orientation = platform::ImageOrientation::kUp) {
    // The vector starts with ten `left` entries and resize appends ten `right` ones. Wide halves
    // keep the probes clear of the seam, where scaling blends the two colours.
    std::vector<Rgba> columns(10, left);
    columns.resize(20, right);
    return Columns(columns, height, orientation);
}

// Coordinates are picture pixels, not layer points, counted from the top left. Nothing checks
// them, so they must lie inside a successful drawing.
Rgba PixelAt(const ViewSnapshot& snapshot, uint32_t x, uint32_t y) {
    const uint8_t* p = snapshot.pixels() + y * snapshot.bytesPerRow() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

struct Probe {
    uint32_t x, y;
    Rgba expected;
};

// Allows a difference of 2 per channel for rounding in blending and scaling; a wrong colour or a
// misplaced edge is far outside that.
void ExpectProbes(const ViewSnapshot& snapshot, const std::vector<Probe>& probes,
                  const std::string& name) {
    for (const Probe& probe : probes) {
        const Rgba got = PixelAt(snapshot, probe.x, probe.y);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i], probe.expected[i], 2)
                << name << " at (" << probe.x << ", " << probe.y << ") channel " << i;
        }
    }
}

// Each case builds a 40x40-point tree on a root without background and draws it at 80x80 pixels
// (two pixels a point), then reads pixels.
struct DrawCase {
    std::string name;
    std::function<void(Layer& root)> build;
    std::vector<Probe> probes;
    bool screenContent = false;
};

TEST(ViewSnapshotTest, DrawsWhatEachLayerPropertySays) {
    const std::vector<DrawCase> cases = {
        {"background fills the bounds only",
         [](Layer& root) {
             // Points 10..20 become pixels 20..39, so the probes take the first and last pixel
             // inside and the ones just outside.
             root.addSublayer(MakeLayer({{10, 10}, {10, 10}}, kRed));
         },
         {{20, 20, kRed}, {39, 39, kRed}, {19, 20, kClear}, {40, 40, kClear}}},
        {"later sublayers draw on top",
         [](Layer& root) {
             root.addSublayer(MakeLayer({{0, 0}, {20, 20}}, kRed));
             // Blue covers pixels 20..59 and red 0..39. Pixel 30 lies in both and must be blue, as
             // the later sublayer wins.
             root.addSublayer(MakeLayer({{10, 0}, {20, 20}}, kBlue));
         },
         {{10, 10, kRed}, {30, 10, kBlue}, {50, 10, kBlue}}},
        {"a hidden layer hides its sublayers",
         [](Layer& root) {
             auto hidden = MakeLayer({{0, 0}, {20, 20}}, kRed);
             // The child would cover pixels 10..19, so the probe at 12 would turn blue if only the
             // hidden layer itself were skipped.
             hidden->addSublayer(MakeLayer({{5, 5}, {5, 5}}, kBlue));
             hidden->setHidden(true);
             root.addSublayer(hidden);
         },
         {{5, 5, kClear}, {12, 12, kClear}}},
        {"sublayer frames are in their superlayer's points",
         [](Layer& root) {
             auto parent = MakeLayer({{10, 10}, {20, 20}}, kRed);
             // The child starts at 10 + 5 = 15 points, which is pixel 30. Taken in the root's
             // points it would start at pixel 10, outside its parent.
             parent->addSublayer(MakeLayer({{5, 5}, {5, 5}}, kBlue));
             root.addSublayer(parent);
         },
         {{30, 30, kBlue}, {39, 39, kBlue}, {29, 29, kRed}, {40, 40, kRed}}},
        {"half-transparent background blends over what is below",
         [](Layer& root) {
             root.addSublayer(MakeLayer({{0, 0}, {20, 20}}, kWhite));
             // Alpha 128/255 is about 0.502, which leaves about 127 of the white in each channel;
             // red adds its own 128 and returns to 255.
             root.addSublayer(MakeLayer({{0, 0}, {20, 20}}, Rgba{255, 0, 0, 128}));
         },
         {{10, 10, Rgba{255, 127, 127, 255}}}},
        {"border draws inside the bounds over the sublayers",
         [](Layer& root) {
             auto boxed = MakeLayer({{0, 0}, {20, 20}}, kRed);
             // The green sublayer covers the whole box, so blue at the edges proves that the
             // border is drawn after the sublayers.
             boxed->addSublayer(MakeLayer({{0, 0}, {20, 20}}, kGreen));
             boxed->setBorderColor(Color(kBlue));
             // Two points are four pixels, so the border takes columns 0..3 and 36..39; columns 4
             // and 35 are the first green ones.
             boxed->setBorderWidth(2);
             root.addSublayer(boxed);
         },
         {{0, 0, kBlue}, {3, 20, kBlue}, {4, 20, kGreen}, {36, 20, kBlue}, {35, 20, kGreen}}},
        {"masking clips sublayers to the bounds; without it they spill",
         [](Layer& root) {
             auto masked = MakeLayer({{0, 0}, {10, 10}});
             masked->setMasksToBounds(true);
             // The child starts at pixel 10 and would reach 49, but the mask ends at pixel 19: 15
             // is red and 25 is clear.
             masked->addSublayer(MakeLayer({{5, 5}, {20, 20}}, kRed));
             root.addSublayer(masked);
             auto open = MakeLayer({{20, 0}, {10, 10}});
             // The same child without a mask covers pixels 50..89 across and 10..49 down, so (55,
             // 45) is blue well below its parent's last row, 19.
             open->addSublayer(MakeLayer({{5, 5}, {20, 20}}, kBlue));
             root.addSublayer(open);
         },
         {{15, 15, kRed}, {25, 25, kClear}, {55, 15, kBlue}, {55, 45, kBlue}}},
        {"corner radius rounds the background and masks the sublayers",
         [](Layer& root) {
             auto round = MakeLayer({{0, 0}, {20, 20}}, kRed);
             round->setCornerRadius(8);
             // Without the mask the square blue sublayer would fill the corners that the radius
             // leaves clear. The probes at the middle of the edges show that the rounding touches
             // the corners only.
             round->setMasksToBounds(true);
             round->addSublayer(MakeLayer({{0, 0}, {20, 20}}, kBlue));
             root.addSublayer(round);
         },
         {{0, 0, kClear}, {39, 39, kClear}, {20, 20, kBlue}, {20, 0, kBlue}, {0, 20, kBlue}}},
        {"contents stretch to the bounds",
         [](Layer& root) {
             auto picture = MakeLayer({{0, 0}, {40, 20}});
             // The 20x1 picture is stretched both ways over 80x40 pixels, which puts the seam at x
             // = 40, far from the probes at 10 and 70.
             picture->setContents(Halves(kRed, kBlue, 1));
             root.addSublayer(picture);
         },
         {{10, 20, kRed}, {70, 20, kBlue}, {70, 39, kBlue}, {70, 41, kClear}}},
        {"aspect fit centres the contents inside",
         [](Layer& root) {
             auto picture = MakeLayer({{0, 0}, {40, 20}});
             // A square fits into 40x20 points at 20x20 and is centred, covering pixels 20..59
             // with the seam at 40. The probes at 10 and 70 fall in the empty bands.
             picture->setContents(Halves(kRed, kBlue, 20));  // square
             picture->setContentsGravity(ContentsGravity::kResizeAspect);
             root.addSublayer(picture);
         },
         {{10, 20, kClear}, {25, 20, kRed}, {55, 20, kBlue}, {70, 20, kClear}}},
        {"aspect fill covers and spills unless masked",
         [](Layer& root) {
             auto picture = MakeLayer({{0, 10}, {20, 10}});
             // Filling a width of 20 points makes the square 20 high, centred on a layer only 10
             // high. It covers rows 10..49 while the layer has rows 20..39, so the probes at rows
             // 15 and 45 lie in the spill.
             picture->setContents(Halves(kRed, kBlue, 20));  // square: 20x20 points
             picture->setContentsGravity(ContentsGravity::kResizeAspectFill);
             root.addSublayer(picture);
             auto masked = MakeLayer({{20, 10}, {20, 10}});
             masked->setContents(Halves(kRed, kBlue, 20));
             masked->setContentsGravity(ContentsGravity::kResizeAspectFill);
             // The same contents under a mask: rows 15 and 45 must be clear, and row 30, inside
             // the layer, still shows red.
             masked->setMasksToBounds(true);
             root.addSublayer(masked);
         },
         {{10, 15, kRed}, {30, 45, kBlue}, {50, 15, kClear}, {70, 45, kClear}, {50, 30, kRed}}},
        {"orientation turns the contents",
         [](Layer& root) {
             // The stored 20x10 picture is 10x20 once turned, the same shape as this layer, so it
             // fills it without distortion and the seam falls at row 40.
             auto picture = MakeLayer({{0, 0}, {20, 40}});
             // Stored red | blue, shown turned clockwise: red on top, blue below.
             picture->setContents(Halves(kRed, kBlue, 10, platform::ImageOrientation::kRight));
             root.addSublayer(picture);
         },
         {{20, 10, kRed}, {20, 70, kBlue}}},
        {"a player layer shows no video",
         [](Layer& root) {
             auto player = platform::PlayerLayer::Create();
             player->setFrame({{0, 0}, {20, 20}});
             // The provider does return a red picture, so the clear pixel proves that the drawing
             // leaves it out rather than that there was none.
             player->setPictureProvider([] {
                 return platform::PlayerPictureGrab{Columns({kRed}, 1), false, ""};
             });
             root.addSublayer(player);
         },
         {{10, 10, kClear}}},
        {"OpenGL contents are left out of the layer drawing",
         [](Layer& root) {
             auto gl = MakeLayer({{0, 0}, {20, 20}}, std::nullopt, platform::LayerKind::kOpenGL);
             gl->setContents(Columns({kRed}, 1));
             root.addSublayer(gl);
         },
         {{10, 10, kClear}}},
        {"OpenGL contents are on the screen",
         [](Layer& root) {
             // The tree is the same as in the case before; only the flag at the end of this case
             // differs, so the change in the pixel comes from screenContent alone.
             auto gl = MakeLayer({{0, 0}, {20, 20}}, std::nullopt, platform::LayerKind::kOpenGL);
             gl->setContents(Columns({kRed}, 1));
             root.addSublayer(gl);
         },
         {{10, 10, kRed}},
         true},
    };
    for (const DrawCase& c : cases) {
        // Each case gets a fresh root and snapshot, so no layer or kept memory carries over. The
        // root has no background, so pixels no layer covers stay clear.
        auto root = MakeLayer({{0, 0}, {40, 40}});
        c.build(*root);
        ViewSnapshot snapshot;
        ASSERT_TRUE(snapshot.draw(*root, 80, 80, {.screenContent = c.screenContent})) << c.name;
        ExpectProbes(snapshot, c.probes, c.name);
    }
}

TEST(ViewSnapshotTest, FractionalEdgesAreAntialiasedByArea) {
    auto root = MakeLayer({{0, 0}, {10, 10}});
    // At one pixel a point the layer spans 2.25 to 7.75. Pixels 2 and 7 are each three quarters
    // covered, and 0.75 x 255 is about 191. All four channels carry that value because the pixels
    // are premultiplied.
    root->addSublayer(MakeLayer({{2.25, 0}, {5.5, 10}}, kWhite));
    ViewSnapshot snapshot;
    ASSERT_TRUE(snapshot.draw(*root, 10, 10));
    ExpectProbes(snapshot,
                 {{1, 5, kClear},
                  {2, 5, Rgba{191, 191, 191, 191}},
                  {4, 5, kWhite},
                  {7, 5, Rgba{191, 191, 191, 191}},
                  {8, 5, kClear}},
                 "quarter-pixel edges");
}

TEST(ViewSnapshotTest, TreeEditsKeepOrderAndRefuseCycles) {
    auto root = Layer::Create();
    auto a = Layer::Create();
    auto b = Layer::Create();
    auto c = Layer::Create();
    ASSERT_TRUE(root->addSublayer(a));
    ASSERT_TRUE(root->addSublayer(b));
    // Sublayers are listed from bottom to top, so "above a" means directly after it in the list.
    EXPECT_TRUE(root->insertSublayerAbove(c, a.get()));
    EXPECT_EQ(root->sublayers(), (std::vector<std::shared_ptr<Layer>>{a, c, b}));
    // Layer a is already in this list, so it is moved and must not appear twice.
    EXPECT_TRUE(root->insertSublayerAbove(a, b.get()));  // moves within the list
    EXPECT_EQ(root->sublayers(), (std::vector<std::shared_ptr<Layer>>{c, b, a}));
    // The reference layer has to be a sublayer of the receiver; the root is not one of its own, so
    // the call is refused and c stays where it was.
    EXPECT_FALSE(root->insertSublayerAbove(c, root.get()));

    EXPECT_FALSE(a->addSublayer(root));  // an ancestor
    EXPECT_FALSE(a->addSublayer(a));
    EXPECT_FALSE(a->addSublayer(nullptr));
    // A layer has one superlayer at a time, so adding b to a also takes it out of the root's list,
    // as the checks below confirm.
    EXPECT_TRUE(a->addSublayer(b));  // taken from root
    EXPECT_EQ(b->superlayer(), a);
    EXPECT_EQ(root->sublayers(), (std::vector<std::shared_ptr<Layer>>{c, a}));
    b->removeFromSuperlayer();
    EXPECT_EQ(b->superlayer(), nullptr);
    EXPECT_TRUE(a->sublayers().empty());

    auto view = platform::View::Create({{0, 0}, {10, 10}});
    auto child = platform::View::Create({{1, 1}, {2, 2}});
    // Adding and removing a subview must keep the layer tree in step, because the snapshot draws
    // layers and knows nothing of views.
    ASSERT_TRUE(view->addSubview(child));
    EXPECT_EQ(view->layer()->sublayers(), std::vector<std::shared_ptr<Layer>>{child->layer()});
    EXPECT_FALSE(child->addSubview(view));
    child->removeFromSuperview();
    EXPECT_TRUE(view->subviews().empty());
    EXPECT_TRUE(view->layer()->sublayers().empty());
}

TEST(ViewSnapshotTest, RefusesBadValuesAndSizes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto layer = MakeLayer({{0, 0}, {10, 10}}, kRed);
    // Every setter from here to the checks gets a value it must refuse. A refused value leaves the
    // earlier one in place, so the frame is still the one MakeLayer set and the rest keep their
    // defaults.
    layer->setFrame({{nan, 0}, {10, 10}});
    layer->setFrame({{0, 0}, {-1, 10}});
    layer->setBorderWidth(std::numeric_limits<double>::infinity());
    layer->setCornerRadius(-3);
    layer->setContentsScale(0);
    EXPECT_EQ(layer->frame(), (Rect{{0, 0}, {10, 10}}));
    EXPECT_EQ(layer->borderWidth(), 0);
    EXPECT_EQ(layer->cornerRadius(), 0);
    EXPECT_EQ(layer->contentsScale(), 1);

    ViewSnapshot snapshot;
    // Covers a zero on either side and a width one above kMaxSide, 16384.
    for (auto [w, h] : {std::pair{0u, 10u}, {10u, 0u}, {16385u, 10u}}) {
        EXPECT_FALSE(snapshot.draw(*layer, w, h)) << w << "x" << h;
    }
    // The snapshot has had only refused sizes so far, so there is no drawing to return.
    EXPECT_EQ(snapshot.pixels(), nullptr);
    // Its size is acceptable, so the refusal comes from the pixel format.
    auto nv12 = platform::PixelBuffer::Create(16, 16, platform::PixelFormat::kNV12FullRange);
    EXPECT_FALSE(snapshot.drawToPixelBuffer(*layer, *nv12));

    // Huge frames and radii stay within the picture.
    auto root = MakeLayer({{0, 0}, {10, 10}});
    // The far edge works out to -1e300 + 1e300 = 0, right at the picture's corner. Such values do
    // not fit an integer, so they must be limited to the picture before they become pixel
    // positions.
    auto huge = MakeLayer({{-1e300, -1e300}, {1e300, 1e300}}, kRed);
    huge->setCornerRadius(1e300);
    huge->setBorderColor(Color(kBlue));
    huge->setBorderWidth(1e299);
    huge->setContents(Columns({kGreen}, 1));
    root->addSublayer(huge);
    // Only completing the drawing is checked here; no pixel is read, as the colours at such sizes
    // are not the point.
    ASSERT_TRUE(snapshot.draw(*root, 10, 10));
}

TEST(ViewSnapshotTest, SpecialContentIsFoundAnywhereInTheTree) {
    auto root = Layer::Create();
    auto child = Layer::Create();
    root->addSublayer(child);
    EXPECT_FALSE(ViewSnapshot::hasSpecialContent(*root));
    child->setAnimationRunning(true);
    EXPECT_TRUE(ViewSnapshot::hasSpecialContent(*root));
    // Cleared first, so that the next positive answer can only come from the transform layer,
    // which sits two levels below the root.
    child->setAnimationRunning(false);
    child->addSublayer(Layer::Create(platform::LayerKind::kTransform));
    EXPECT_TRUE(ViewSnapshot::hasSpecialContent(*root));
}

TEST(ViewSnapshotTest, PixelBufferGetsTheColoursInItsByteOrderWithoutAllocating) {
    // The tree is 720x1280 points and the buffers are 400x712 pixels, so the scales differ
    // slightly: about 0.5556 across and 0.55625 down.
    auto root = MakeLayer({{0, 0}, {720, 1280}}, kWhite);
    auto picture = MakeLayer({{0, 0}, {720, 640}});
    picture->setContents(Halves(kRed, kBlue, 4));
    root->addSublayer(picture);
    auto boxed = MakeLayer({{90, 720}, {360, 360}}, Rgba{0, 255, 0, 255});
    boxed->setBorderColor(Color(kBlue));
    // Nine points are five pixels across. The box starts at 90 points, pixel 50, so its left
    // border covers pixels 50..54 and the probe at 52 hits it.
    boxed->setBorderWidth(9);
    boxed->setCornerRadius(18);
    root->addSublayer(boxed);

    auto bgra = platform::PixelBuffer::Create(400, 712, platform::PixelFormat::kBGRA32);
    auto rgba = platform::PixelBuffer::Create(400, 712, platform::PixelFormat::kRGBA32);
    ViewSnapshot snapshot;
    // The first drawings let the snapshot build its canvas, scratch memory and converted contents;
    // only the repeat below is measured.
    ASSERT_TRUE(snapshot.drawToPixelBuffer(*root, *bgra));
    ASSERT_TRUE(snapshot.drawToPixelBuffer(*root, *rgba));
    {
        // The counter lives in its own scope around a single drawing, so the allocations made by
        // the probes further down are not counted.
        testkit::AllocationCounter counter;
        ASSERT_TRUE(snapshot.drawToPixelBuffer(*root, *bgra));
        EXPECT_EQ(counter.Stop(), 0);
    }
    // Both locks are taken before the base addresses are read and last until the end of the test,
    // so the pointers stay valid while the probes use them.
    platform::PixelBufferLock lockB(*bgra, platform::kLockReadOnly);
    platform::PixelBufferLock lockR(*rgba, platform::kLockReadOnly);
    const uint8_t* b = bgra->BaseAddressOfPlane(0);
    const uint8_t* r = rgba->BaseAddressOfPlane(0);
    // A buffer's rows may be padded beyond width x 4 bytes, so row offsets use its own stride.
    const size_t strideB = bgra->BytesPerRowOfPlane(0), strideR = rgba->BytesPerRowOfPlane(0);
    const std::vector<std::pair<std::pair<int, int>, Rgba>> probes = {{{50, 100}, kRed},
                                                                      {{350, 100}, kBlue},
                                                                      {{200, 500}, kGreen},
                                                                      {{52, 500}, kBlue},
                                                                      {{10, 700}, kWhite}};
    for (const auto& [at, want] : probes) {
        const uint8_t* pb = b + at.second * strideB + at.first * 4;
        const uint8_t* pr = r + at.second * strideR + at.first * 4;
        // Red and blue swap places in BGRA, so bytes 2, 1, 0, 3 are read to get R, G, B, A. The
        // match is exact because each probe lies inside a solid area, away from blended edges.
        EXPECT_EQ((Rgba{pb[2], pb[1], pb[0], pb[3]}), want) << at.first << "," << at.second;
        EXPECT_EQ((Rgba{pr[0], pr[1], pr[2], pr[3]}), want) << at.first << "," << at.second;
    }
}

}  // namespace view_snapshot_test
}  // namespace
