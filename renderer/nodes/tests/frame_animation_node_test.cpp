// The frame-animation node: action selection and layout without drawing, and, drawn headless, a
// solid quad moved, turned about a centre, scaled about an anchor and faded by keyframe actions,
// compared with the closed-form outline and alpha.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/KeyframeActionKinds.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"

namespace tolm {
namespace {

using testing::kFrameHeight;
using testing::kFrameWidth;
using testing::kSecondUs;

std::shared_ptr<KeyframeAction> Timed(std::shared_ptr<KeyframeAction> action, uint32_t id = 0) {
    action->setStartTime(0);
    action->setDuration(kSecondUs);
    action->setId(id);
    return action;
}

TEST(FrameAnimationNode, OnlyTheFirstActiveActionOfAKindRuns) {
    FrameAnimationNode node(1);
    auto first = Timed(std::make_shared<MoveKeyframeAction>(0.0f, 0.4f, 0.0f, 0.2f), 1);
    auto second = Timed(std::make_shared<MoveKeyframeAction>(0.0f, -0.8f, 0.0f, -0.6f), 2);
    auto fade = Timed(std::make_shared<AlphaKeyframeAction>(1.0f, 0.0f), 3);
    node.AddAction(first);
    node.AddAction(second);
    node.AddAction(fade);
    node.Update(kSecondUs);
    EXPECT_EQ(node.GetSelectedActions(),
              (std::vector<std::shared_ptr<KeyframeAction>>{first, fade}));
    EXPECT_FLOAT_EQ(node.GetKeyframeState().getPosition().x, 0.4f);
    EXPECT_FLOAT_EQ(node.GetKeyframeState().getPosition().y, 0.2f);
    EXPECT_FLOAT_EQ(node.GetKeyframeState().getAlpha(), 0.0f);

    // Removal goes by id: a probe with the first one's id takes it out, the second runs.
    auto probe = std::make_shared<KeyframeAction>();
    probe->setId(1);
    node.RemoveAction(probe);
    node.Update(kSecondUs);
    EXPECT_FLOAT_EQ(node.GetKeyframeState().getPosition().x, -0.8f);

    node.SetActionsEnabled(false);
    node.Update(kSecondUs);
    EXPECT_TRUE(node.GetSelectedActions().empty());
    EXPECT_FLOAT_EQ(node.GetKeyframeState().getPosition().x, 0.0f);
    EXPECT_FLOAT_EQ(node.GetKeyframeState().getAlpha(), 1.0f);
}

TEST(FrameAnimationNode, LayoutViewportAndAlphaWithoutActions) {
    FrameAnimationNode node(7);
    node.SetViewportSize(0, 5);
    EXPECT_FLOAT_EQ(node.GetViewportSize().x, 0);
    EXPECT_FLOAT_EQ(node.GetViewportSize().y, 0);
    node.SetViewportSize(-3, 5);
    EXPECT_FLOAT_EQ(node.GetViewportSize().y, 0);
    node.SetViewportSize(320, 180);
    EXPECT_FLOAT_EQ(node.GetViewportSize().x, 320);

    EXPECT_EQ(RTTI_Cast<FrameAnimationNode>(&node), &node);
    EXPECT_EQ(RTTI_Cast<RenderNode>(&node), &node);
    RenderNode plain(8);
    EXPECT_EQ(RTTI_Cast<FrameAnimationNode>(&plain), nullptr);

    node.SetLayout(Vec2(0.5f, 0.5f), Vec2(0.5f, 0.25f), 0, 2);
    EXPECT_FLOAT_EQ(node.GetBasePosition().x, 0);
    EXPECT_FLOAT_EQ(node.GetBasePosition().y, 0);
    EXPECT_FLOAT_EQ(node.GetBasePosition().z, 0);
    EXPECT_FLOAT_EQ(node.GetSize().x, 0.5f);
    EXPECT_FLOAT_EQ(node.GetSize().y, 0.25f);
    // Orthographic projection (z flipped) x scale (base size x scale).
    EXPECT_FLOAT_EQ(node.GetModelMatrix().m[0], 1.0f);
    EXPECT_FLOAT_EQ(node.GetModelMatrix().m[5], 0.5f);
    EXPECT_FLOAT_EQ(node.GetModelMatrix().m[10], -1.0f);

    node.SetLayout(Vec2(0.25f, 0.75f), Vec2(1, 1), 0, 1);
    EXPECT_FLOAT_EQ(node.GetBasePosition().x, -0.5f);
    EXPECT_FLOAT_EQ(node.GetBasePosition().y, -0.5f);
    EXPECT_FLOAT_EQ(node.GetTransformSnapshot()->Read().position.x, -0.5f);

    // Without actions the state follows the alpha only when it changed.
    node.SetAlpha(0.25f);
    EXPECT_EQ(node.GetDirty(), FrameAnimationNode::kDirtyAlpha);
    node.Update(0);
    EXPECT_FLOAT_EQ(node.GetKeyframeState().getAlpha(), 0.25f);
    EXPECT_EQ(node.GetDirty(), 0u);
}

// A node that draws its quad in one colour: white with the node's animated alpha.
class SolidQuadNode : public FrameAnimationNode {
  public:
    explicit SolidQuadNode(uint32_t id) : FrameAnimationNode(id) {
        SetProgram(
            ProgramDescriptor{kProgramFromSource,
                              "attribute vec4 a_position;\nuniform mat4 u_mvp;\n"
                              "void main() { gl_Position = u_mvp * a_position; }\n",
                              "precision mediump float;\nuniform float uAlpha;\n"
                              "void main() { gl_FragColor = vec4(1.0, 1.0, 1.0, uAlpha); }\n"});
    }
    // The quad needs no texture coordinates.
    bool Setup() override {
        GetShaderPass().DisableDefaultTexcoord();
        return true;
    }
    bool OnDraw(const Mat4& world) override {
        return FrameAnimationNode::OnDraw(world * GetModelMatrix());
    }
};

struct Point {
    double x, y;
};

// The quad of a case in window pixels (origin bottom left): centre, half extents, and a turn
// by `angle` about `pivot`; all in normalised device coordinates.
struct Outline {
    Point center;
    Point half;
    double angle = 0;
    Point pivot{0, 0};
};

std::vector<Point> Corners(const Outline& o) {
    auto pixel = [](double x, double y) {
        return Point{(x + 1) / 2 * kFrameWidth, (y + 1) / 2 * kFrameHeight};
    };
    const Point pivot = pixel(o.pivot.x, o.pivot.y);
    std::vector<Point> corners;
    for (const Point& sign : {Point{-1, -1}, Point{1, -1}, Point{1, 1}, Point{-1, 1}}) {
        const Point p = pixel(o.center.x + sign.x * o.half.x, o.center.y + sign.y * o.half.y);
        const double dx = p.x - pivot.x, dy = p.y - pivot.y;
        corners.push_back({pivot.x + dx * std::cos(o.angle) - dy * std::sin(o.angle),
                           pivot.y + dx * std::sin(o.angle) + dy * std::cos(o.angle)});
    }
    return corners;
}

// Signed distance of a point from a convex polygon given counter-clockwise: positive inside.
double Inside(const std::vector<Point>& polygon, Point p) {
    double distance = 1e9;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double cross = (ex * (p.y - a.y) - ey * (p.x - a.x)) / std::hypot(ex, ey);
        distance = std::min(distance, cross);
    }
    return distance;
}

// Every pixel farther than 1 px from the outline is lit exactly when inside it, and the lit
// region reaches the outline's extremes (its corners) within 1 px.
::testing::AssertionResult MatchesOutline(const std::vector<uint8_t>& rgba,
                                          const std::vector<Point>& corners) {
    size_t wrong = 0;
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (uint32_t y = 0; y < kFrameHeight; ++y) {
        for (uint32_t x = 0; x < kFrameWidth; ++x) {
            const bool lit = rgba[(size_t(y) * kFrameWidth + x) * 4] > 0;
            const double d = Inside(corners, Point{x + 0.5, y + 0.5});
            if (std::fabs(d) > 1 && lit != (d > 0)) ++wrong;
            if (lit) {
                minX = std::min(minX, double(x)), maxX = std::max(maxX, x + 1.0);
                minY = std::min(minY, double(y)), maxY = std::max(maxY, y + 1.0);
            }
        }
    }
    double eMinX = 1e9, eMaxX = -1e9, eMinY = 1e9, eMaxY = -1e9;
    for (const Point& c : corners) {
        eMinX = std::min(eMinX, c.x), eMaxX = std::max(eMaxX, c.x);
        eMinY = std::min(eMinY, c.y), eMaxY = std::max(eMaxY, c.y);
    }
    const bool extremesOk = std::fabs(minX - eMinX) <= 1 && std::fabs(maxX - eMaxX) <= 1 &&
                            std::fabs(minY - eMinY) <= 1 && std::fabs(maxY - eMaxY) <= 1;
    if (wrong == 0 && extremesOk) return ::testing::AssertionSuccess();
    std::ostringstream corner;
    for (const Point& c : corners) corner << " (" << c.x << ", " << c.y << ")";
    return ::testing::AssertionFailure()
           << wrong << " pixels off the outline; lit x " << minX << ".." << maxX << " y " << minY
           << ".." << maxY << ", expected x " << eMinX << ".." << eMaxX << " y " << eMinY << ".."
           << eMaxY << "; corners" << corner.str();
}

// Draws into the fixture's 640 x 360 screen target, cleared to transparent black.
class FrameAnimationDrawTest : public testing::NodeTest {};

TEST_F(FrameAnimationDrawTest, QuadFollowsMoveRotateScaleAndFade) {
    const double pi = std::numbers::pi;
    auto rotate = [](float from, float to, float cx, float cy) {
        auto action = std::make_shared<RotateKeyframeAction>(from, to, cx, cy);
        action->setCenterCoordinateSystem(1);
        return Timed(action);
    };
    struct Case {
        const char* name;
        Vec2 layoutCenter;  // 0..1, top left origin
        std::function<std::vector<std::shared_ptr<KeyframeAction>>()> actions;
        int64_t pts;
        Outline outline;
        double alpha;  // the animated alpha
        float baseAlpha = 1;
        bool premultiplied = false;
    };
    // The layout's quad is 0.5 x 0.5 of the window (half extents 0.25).
    const Case cases[] = {
        {"still",
         {0.5f, 0.5f},
         [] { return std::vector<std::shared_ptr<KeyframeAction>>{}; },
         0,
         {{0, 0}, {0.25, 0.25}},
         1.0},
        {"moved",
         {0.5f, 0.5f},
         [] {
             return std::vector<std::shared_ptr<KeyframeAction>>{
                 Timed(std::make_shared<MoveKeyframeAction>(-0.6f, 0.4f, 0.4f, -0.2f))};
         },
         kSecondUs / 2,
         {{-0.1, 0.1}, {0.25, 0.25}},
         1.0},
        {"rotated about a centre",
         {0.5f, 0.5f},
         [&] {
             return std::vector<std::shared_ptr<KeyframeAction>>{
                 rotate(0, float(pi / 3), 0.3f, -0.2f)};
         },
         kSecondUs / 2,
         {{0, 0}, {0.25, 0.25}, pi / 6, {0.3, -0.2}},
         1.0},
        {"scaled about an anchor",
         {0.4f, 0.6f},  // position (-0.2, -0.2)
         [] {
             return std::vector<std::shared_ptr<KeyframeAction>>{
                 Timed(std::make_shared<ScaleKeyframeAction>(1.0f, 2.0f, 1.0f, 2.0f, 0.5f, 0.5f))};
         },
         kSecondUs / 2,
         // Scale 1.5 about (0.5, 0.5): centre 0.5 + (-0.7 x 1.5).
         {{-0.55, -0.55}, {0.375, 0.375}},
         1.0},
        {"faded",
         {0.5f, 0.5f},
         [] {
             return std::vector<std::shared_ptr<KeyframeAction>>{
                 Timed(std::make_shared<AlphaKeyframeAction>(1.0f, 0.0f))};
         },
         kSecondUs * 6 / 10,
         {{0, 0}, {0.25, 0.25}},
         0.4},
        {"all four at once",
         {0.5f, 0.5f},
         [&] {
             return std::vector<std::shared_ptr<KeyframeAction>>{
                 Timed(std::make_shared<MoveKeyframeAction>(0.0f, 0.2f, 0.0f, 0.4f)),
                 rotate(0, float(-pi), -0.1f, 0.3f),
                 Timed(std::make_shared<ScaleKeyframeAction>(0.5f, 1.0f, 0.5f, 1.0f, 0.3f, 0.1f)),
                 Timed(std::make_shared<AlphaKeyframeAction>(0.5f, 1.0f))};
         },
         kSecondUs / 4,
         // Move to (0.05, 0.1); scale 0.625 about (0.3, 0.1): centre (0.14375, 0.1); turn -pi/4
         // about (-0.1, 0.3).
         {{0.14375, 0.1}, {0.15625, 0.15625}, -pi / 4, {-0.1, 0.3}},
         0.625},
        {"premultiplied picture faded by an action",
         {0.5f, 0.5f},
         [] {
             return std::vector<std::shared_ptr<KeyframeAction>>{
                 Timed(std::make_shared<AlphaKeyframeAction>(1.0f, 0.0f))};
         },
         kSecondUs * 6 / 10,
         {{0, 0}, {0.25, 0.25}},
         0.4,
         1,
         true},
        {"premultiplied picture with a base alpha below 1",
         {0.5f, 0.5f},
         [] { return std::vector<std::shared_ptr<KeyframeAction>>{}; },
         0,
         {{0, 0}, {0.25, 0.25}},
         0.5,
         0.5f,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolidQuadNode node(1);
        node.SetEngine(&engine());
        node.SetLayout(c.layoutCenter, Vec2(0.25f, 0.25f), 0, 1);
        node.SetAlpha(c.baseAlpha);
        node.SetPremultiplied(c.premultiplied);
        for (const auto& action : c.actions()) node.AddAction(action);
        const std::vector<uint8_t> rgba = DrawToScreen(node, c.pts);
        const std::vector<Point> corners = Corners(c.outline);
        EXPECT_TRUE(MatchesOutline(rgba, corners));
        EXPECT_TRUE(node.HasFlags(kNodeFlagDrawn));

        // Over transparent black. Blending (source alpha, one minus source alpha): the colour
        // carries alpha, the alpha channel alpha squared. A premultiplied node at full base
        // alpha blends (one, one minus source alpha): colour and alpha as the shader wrote them.
        const bool sourceAsIs = c.premultiplied && c.baseAlpha >= 1;
        Point middle{0, 0};
        for (const Point& p : corners) middle.x += p.x / 4, middle.y += p.y / 4;
        const uint8_t* pixel = &rgba[(size_t(middle.y) * kFrameWidth + size_t(middle.x)) * 4];
        EXPECT_NEAR(pixel[0], (sourceAsIs ? 1.0 : c.alpha) * 255, 1.0);
        EXPECT_NEAR(pixel[3], (sourceAsIs ? c.alpha : c.alpha * c.alpha) * 255, 1.0);
    }
}

}  // namespace
}  // namespace tolm
