// The fixed transitions: fade and the four slides against ffmpeg's xfade at a quarter of the way,
// the shutter, circle and star masks against a transcription of their formulas at pixels away
// from the mask edges, and the input, kind and progress rules.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/TransitionNodeDeprecated.h"
#include "renderer/nodes/tests/support/EffectTestSupport.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/nodes/tests/support/TransitionTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::NodeTest;
using testing::ProbeNode;

using testing::kFrameHeight;
using testing::kFrameWidth;
// A start other than zero makes the subtraction count: at 1'250'000 the progress is 0.25, whereas
// dividing the bare pts by the length would give 1.25.
constexpr int64_t kStart = 1'000'000;
constexpr int64_t kDuration = 1'000'000;

// Rounds to the nearest microsecond, so a product that lands just below a whole number does not
// lose one. Values outside 0 to 1 are allowed: 1.5 gives 2'500'000, half a length past the end.
int64_t PtsAt(double progress) {
    return kStart + int64_t(std::llround(progress * kDuration));
}

// The tests make a new transition node for each case and share the sources between cases. The node
// is given raw pointers, so the sources are declared before it and destroyed after it.
class TransitionDeprecatedTest : public testing::EffectTest {
  protected:
    std::unique_ptr<testing::TextureLeaf> Leaf(uint32_t id, const std::string& path) {
        // A failed load is reported with EXPECT, since ASSERT cannot be used in a function that
        // returns a value.
        Ref<GLTexture2D> texture = testing::TextureFromFile(device(), path);
        EXPECT_TRUE(texture);
        auto leaf = std::make_unique<testing::TextureLeaf>(id, texture);
        leaf->SetEngine(&engine());
        return leaf;
    }

    // Slot 0 takes the outgoing picture and slot 1 the incoming one. A null pointer leaves its
    // slot unbound, which is how the one-input case is built.
    std::unique_ptr<TransitionNodeDeprecated> Node(QVNNode* first, QVNNode* second) {
        auto node = std::make_unique<TransitionNodeDeprecated>(1);
        node->SetEngine(&engine());
        node->SetTimeRange(kStart, kDuration);
        if (first) {
            EXPECT_TRUE(node->SetInput(first, 0));
        }
        if (second) {
            EXPECT_TRUE(node->SetInput(second, 1));
        }
        return node;
    }
};

TEST_F(TransitionDeprecatedTest, FadeAndSlidesAtAQuarterEqualXfade) {
    struct Case {
        const char* xfade;
        uint8_t kind;
        int32_t direction;
        // The lowest PSNR accepted against the ffmpeg frame.
        double minimumDb;
    };
    // Image rows run down the texture's v: the node's top slides the way xfade's slidedown does.
    const Case cases[] = {
        {"fade", TransitionNodeDeprecated::kFade, 0, 45.0},
        {"slideleft", TransitionNodeDeprecated::kTranslate, TransitionNodeDeprecated::kLeft, 40.0},
        {"slideright", TransitionNodeDeprecated::kTranslate, TransitionNodeDeprecated::kRight,
         40.0},
        {"slidedown", TransitionNodeDeprecated::kTranslate, TransitionNodeDeprecated::kTop, 40.0},
        {"slideup", TransitionNodeDeprecated::kTranslate, TransitionNodeDeprecated::kBottom, 40.0},
    };
    auto outgoing = Leaf(10, pictures_.colourA);
    auto incoming = Leaf(11, pictures_.colourB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xfade);
        std::vector<uint8_t> reference;
        // ffmpeg renders its own frame for each case from the same two picture files that the
        // leaves hold.
        ASSERT_TRUE(testing::XfadeQuarter(folder_->path(), c.xfade, pictures_.colourA,
                                          pictures_.colourB, kFrameWidth, kFrameHeight,
                                          &reference));
        auto node = Node(outgoing.get(), incoming.get());
        node->SetKind(c.kind);
        node->SetDirection(c.direction);
        // A quarter: 160 and 90 whole pixels.
        const std::vector<uint8_t> drawn = DrawToScreen(*node, PtsAt(0.25));
        // Checked apart from the picture, so a node that skipped its draw is reported as such.
        EXPECT_TRUE(node->HasFlags(kNodeFlagDrawn));
        EXPECT_TRUE(testing::RgbPsnrAtLeast(std::string("deprecated_") + c.xfade, drawn, reference,
                                            kFrameWidth, kFrameHeight, c.minimumDb));
    }
}

// 1 where the first input shows, 0 where the second does, -1 too close to an edge to tell.
using MaskFormula = int (*)(double u, double v, double o, double lineWidth, int orientation);

// Splits the axis into blinds of lineWidth and uncovers the second picture from the far end of
// each. With lineWidth 0.1 and o = 0.5 the edge lies at 0.05: u = 0.32 is 0.02 into its blind and
// shows the first picture, u = 0.37 is 0.07 in and shows the second.
int ShutterMask(double u, double v, double o, double lineWidth, int orientation) {
    const double m = std::fmod(orientation == 0 ? u : v, lineWidth);
    const double edge = (1 - o) * lineWidth;
    // Besides the moving edge, both ends of a blind are left out, because there a tiny rounding
    // difference in fmod moves the pixel to the neighbouring blind.
    if (std::abs(m - edge) < 2e-3 || m < 2e-3 || lineWidth - m < 2e-3) return -1;
    return m > edge ? 0 : 1;
}

// The second picture shows inside a circle of radius o / 1.5, measured in frame heights. At o =
// 0.45 the radius is 0.3: the centre gives -0.3, wrapped to 1.7, so the second picture; a distance
// of 0.5 gives 0.2, so the first. The unnamed parameters only keep the signature equal to
// MaskFormula.
int CircleMask(double u, double v, double o, double, int) {
    // Scaling x by the aspect ratio makes the shape a circle on screen and not an ellipse.
    const double px = (u - 0.5) * (double(kFrameWidth) / kFrameHeight);
    const double py = v - 0.5;
    double value = std::fmod(std::hypot(px, py) - o / 1.5, 2.0);
    // fmod keeps the sign of its first operand, so negative results are moved into the range 0 to
    // 2 that the comparisons below expect.
    if (value < 0) value += 2.0;
    if (std::abs(value - 1.0) < 3e-3 || value < 3e-3 || value > 2.0 - 3e-3) return -1;
    return value <= 1.0 ? 1 : 0;
}

int StarMask(double u, double v, double o, double, int) {
    const double pi = 3.141592654;
    const double norm = std::hypot(double(kFrameWidth), double(kFrameHeight));
    // Dividing both axes by the diagonal keeps the aspect ratio, and puts the corners at a
    // distance of 0.5.
    const double qx = (u - 0.5) * kFrameWidth / norm;
    const double qy = (v - 0.5) * kFrameHeight / norm;
    const double progress = 2.5 * o;
    const double s = (std::atan2(qy, qx) + pi / 2) / (2 * pi) * 5;
    // s can be negative, down to -1.25; subtracting the floor still gives a fraction from 0 to 1.
    const double f = s - std::floor(s);
    // The direction jumps at the borders between fifths and at the middle of each, so pixels near
    // those lines are left out.
    if (std::abs(f - 0.5) < 1e-2 || f < 1e-2 || f > 1 - 1e-2) return -1;
    // The angle is counted in turns until the next line; the whole turn subtracted here does not
    // change the sine or cosine.
    double b = (std::floor(s) + 0.5) / 5 - 1 + (f > 0.5 ? -0.06 : 0.06);
    b *= 2 * pi;
    const double d = 6 * std::abs(std::cos(b) * qx + std::sin(b) * qy);
    if (std::abs(d - progress) < 1e-2) return -1;
    return d > progress ? 1 : 0;
}

TEST_F(TransitionDeprecatedTest, MasksHoldAtPixelsAwayFromTheirEdges) {
    struct Case {
        const char* name;
        uint8_t kind;
        double progress;
        float lineWidth;
        int orientation;
        MaskFormula mask;
    };
    const Case cases[] = {
        {"shutter across x", TransitionNodeDeprecated::kShutter, 0.5, 0.1f, 0, ShutterMask},
        {"shutter across y", TransitionNodeDeprecated::kShutter, 0.3, 0.25f, 1, ShutterMask},
        {"circle", TransitionNodeDeprecated::kCircle, 0.45, 0, 0, CircleMask},
        {"circle early", TransitionNodeDeprecated::kCircle, 0.1, 0, 0, CircleMask},
        {"star", TransitionNodeDeprecated::kFivePointStar, 0.3, 0, 0, StarMask},
        {"star late", TransitionNodeDeprecated::kFivePointStar, 0.7, 0, 0, StarMask},
    };
    // Plain red and plain blue sources, so a single pixel tells which input it came from.
    ProbeNode first(10), second(11);
    first.SetEngine(&engine());
    second.SetEngine(&engine());
    first.SetColor(1, 0, 0, 1);
    second.SetColor(0, 0, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = Node(&first, &second);
        node->SetKind(c.kind);
        if (c.kind == TransitionNodeDeprecated::kShutter)
            node->SetShutter(c.orientation, c.lineWidth);
        const std::vector<uint8_t> drawn = DrawToScreen(*node, PtsAt(c.progress));
        // Indexed by the mask's answer: [0] counts pixels of the second picture, [1] those of the
        // first.
        int checked[2] = {0, 0};
        int wrong = 0;
        // Steps of 7 and 11 share no factor with the blinds, 64 pixels wide and 90 high in these
        // cases, so the samples fall on many different positions within a blind.
        for (uint32_t y = 3; y < kFrameHeight; y += 7) {
            for (uint32_t x = 5; x < kFrameWidth; x += 11) {
                // The half pixel moves the point to the pixel's centre, where the shader is
                // evaluated.
                const int expected = c.mask((x + 0.5) / kFrameWidth, (y + 0.5) / kFrameHeight,
                                            c.progress, c.lineWidth, c.orientation);
                // Has to come before the count, which uses the value as an index.
                if (expected < 0) continue;
                ++checked[expected];
                const std::vector<uint8_t> pixel = testing::PixelAt(drawn, kFrameWidth, x, y);
                const bool showsFirst = pixel[0] == 255 && pixel[2] == 0;
                const bool showsSecond = pixel[0] == 0 && pixel[2] == 255;
                // A blend of the two colours is neither one nor the other, so it counts as wrong
                // whichever picture is expected.
                if (expected == 1 ? !showsFirst : !showsSecond) {
                    // Reports the first five pixels only; the rest are still counted.
                    if (++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        // Both pictures take part at this progress.
        EXPECT_GT(checked[0], 20);
        // The early circle leaves the least room: its radius is 24 pixels, about 1800 pixels in
        // area, and one in 77 is sampled, so roughly 23 fall inside. Wider steps or a smaller
        // progress there would break the other count.
        EXPECT_GT(checked[1], 20);
    }
}

// One node goes through these steps in turn, so each step starts from the kind, range and flags
// the one before left behind.
TEST_F(TransitionDeprecatedTest, InputKindAndProgressRules) {
    ProbeNode first(10), second(11);
    first.SetEngine(&engine());
    second.SetEngine(&engine());
    first.SetColor(1, 0, 0, 1);
    second.SetColor(0, 0, 1, 1);

    // Fade by default, half way.
    auto node = Node(&first, &second);
    EXPECT_EQ(node->GetName(), "TransitionNode");
    EXPECT_EQ(node->GetKind(), TransitionNodeDeprecated::kFade);
    std::vector<uint8_t> drawn = DrawToScreen(*node, PtsAt(0.5));
    // Half of 255 is 127.5, which may round either way, hence the tolerance of 1.
    EXPECT_NEAR(testing::PixelAt(drawn, kFrameWidth, 100, 100)[0], 128, 1);
    EXPECT_NEAR(testing::PixelAt(drawn, kFrameWidth, 100, 100)[2], 128, 1);

    // Past the range the progress runs on; fade clamps it.
    drawn = DrawToScreen(*node, PtsAt(1.5));
    // The node still draws at this time although its range is over: being active is a question for
    // the caller and does not stop a direct draw.
    EXPECT_FLOAT_EQ(node->GetProgress(), 1.5f);
    EXPECT_EQ(testing::PixelAt(drawn, kFrameWidth, 100, 100),
              (std::vector<uint8_t>{0, 0, 255, 255}));
    // The range includes its start and excludes its end.
    EXPECT_FALSE(node->IsActiveAt(PtsAt(1.0)));
    EXPECT_TRUE(node->IsActiveAt(PtsAt(0.0)));
    node->RemoveFlags(kNodeFlagTimeRange);
    EXPECT_TRUE(node->IsActiveAt(PtsAt(0.5)));

    // A new kind is set up at the next draw: a shutter without a line width is one blind.
    node->SetKind(TransitionNodeDeprecated::kShutter);
    EXPECT_TRUE(node->HasFlags(kNodeFlagNeedsSetup));
    // A width of 0 is replaced by 1, the full width of the picture. Half way, the edge then lies
    // at x = 320, with the first picture at 100 and the second at 500.
    node->SetShutter(0, 0.0f);
    EXPECT_FLOAT_EQ(node->GetLineWidth(), 1.0f);
    drawn = DrawToScreen(*node, PtsAt(0.5));
    EXPECT_EQ(testing::PixelAt(drawn, kFrameWidth, 100, 100),
              (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(testing::PixelAt(drawn, kFrameWidth, 500, 100),
              (std::vector<uint8_t>{0, 0, 255, 255}));

    // An unknown kind draws nothing.
    node->SetKind(7);
    drawn = DrawToScreen(*node, PtsAt(0.5));
    // The shutter had been set up and drawn just before, so this also shows that the node does not
    // fall back on its previous kind.
    EXPECT_FALSE(node->HasFlags(kNodeFlagReady));
    EXPECT_EQ(testing::PixelAt(drawn, kFrameWidth, 100, 100), (std::vector<uint8_t>{0, 0, 0, 0}));

    // One input: nothing drawn, every frame, until the second comes back.
    auto single = Node(&first, nullptr);
    // The second pass shows that a skipped frame leaves nothing behind that would let the next one
    // draw.
    for (int frame = 0; frame < 2; ++frame) {
        drawn = DrawToScreen(*single, PtsAt(0.5));
        EXPECT_FALSE(single->HasFlags(kNodeFlagDrawn));
        EXPECT_EQ(testing::PixelAt(drawn, kFrameWidth, 100, 100),
                  (std::vector<uint8_t>{0, 0, 0, 0}));
    }
    ASSERT_TRUE(single->SetInput(&second, 1));
    DrawToScreen(*single, PtsAt(0.5));
    EXPECT_TRUE(single->HasFlags(kNodeFlagDrawn));

    // Without a length the progress is 0: the first picture.
    single->SetTimeRange(kStart, 0);
    drawn = DrawToScreen(*single, PtsAt(0.5));
    // The pts is past the start, yet the result is 0 and not the outcome of a division by zero.
    EXPECT_FLOAT_EQ(single->GetProgress(), 0.0f);
    EXPECT_EQ(testing::PixelAt(drawn, kFrameWidth, 100, 100),
              (std::vector<uint8_t>{255, 0, 0, 255}));
}

}  // namespace
}  // namespace tolm
