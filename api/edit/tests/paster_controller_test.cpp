// ZanfoPasterController on its own, at a main-screen scale of 2: points to pixels and back for
// every geometry property, a resize after a move keeping the moved centre, the text properties of
// each kind of overlay, gestures on its paster view turned into effect changes (refused when not
// finite), and the edit cycle's calls to its delegate with the view's states.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoPasterBaseView.h"
#include "api/edit/ZanfoPasterController.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "platform/gl/OffscreenView.h"
#include "testing/UmbLogCapture.h"

namespace paster_controller_test {
namespace {

using namespace zanfo;
using platform::PlatformColor;

// NaN compares unequal even to itself, so if a setter stored it, the equality checks that follow
// would fail.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Keeps one string per callback in arrival order, so a test can compare the whole sequence at once
// and catch a missing, extra or misplaced call.
class RecordingControllerDelegate : public ZanfoPasterControllerDelegate {
  public:
    void onEditWillBegin(const std::shared_ptr<ZanfoPasterController>&) override {
        calls.push_back("willBegin");
    }
    void onEditDidBegin(const std::shared_ptr<ZanfoPasterController>&) override {
        calls.push_back("didBegin");
    }
    void onEditEnd(const std::shared_ptr<ZanfoPasterController>&) override {
        calls.push_back("end");
    }
    void onEditEnd(const std::shared_ptr<ZanfoPasterController>&,
                   const std::shared_ptr<const ZanfoTextImage>& image) override {
        // The two `onEditEnd` overloads leave different strings, and a null image has its own, so
        // the log shows which overload ran and with what.
        calls.push_back(image ? "end with image" : "end with no image");
    }
    void onRemove(const std::shared_ptr<ZanfoPasterController>&) override {
        calls.push_back("remove");
    }
    std::vector<std::string> calls;
};

// Scale 2 makes points and pixels differ, so a forgotten conversion shows up as a wrong number; at
// scale 1 it would pass unnoticed. The scale is set outside the fixture object, so `TearDown` puts
// it back to 1 for tests that run later in the same process.
class PasterControllerTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetMainScreenNativeScale(2.0); }
    void TearDown() override { platform::SetMainScreenNativeScale(1.0); }
};

TEST_F(PasterControllerTest, GeometryInPointsEffectInPixels) {
    auto effect = std::make_shared<ZanfoEffectPaster>();
    auto c = ZanfoPasterController::initWithEffect(effect);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->pasterType(), ZanfoPasterController::kTypePaster);

    c->setDisplaySize({320, 180});
    EXPECT_EQ(effect->displaySize(), (ZanfoSize{640, 360}));
    EXPECT_EQ(c->displaySize(), (ZanfoSize{320, 180}));
    c->setOutputSize({720, 1280});  // not scaled
    EXPECT_EQ(effect->outputSize(), (ZanfoSize{720, 1280}));

    // Origin and size both double on the way in: (10, 10, 40, 20) points become (20, 20, 80, 40)
    // pixels. The centre is then 20 + 80/2 = 60 and 20 + 40/2 = 40 pixels, which reads back as
    // (30, 20) points.
    c->setPasterFrame({{10, 10}, {40, 20}});
    EXPECT_EQ(effect->frame(), (ZanfoRect{{20, 20}, {80, 40}}));
    EXPECT_EQ(effect->position(), (ZanfoPoint{60, 40}));
    EXPECT_EQ(c->pasterPosition(), (ZanfoPoint{30, 20}));
    EXPECT_EQ(c->pasterSize(), (ZanfoSize{40, 20}));
    EXPECT_EQ(c->pasterFrame(), (ZanfoRect{{10, 10}, {40, 20}}));

    // A move, then a resize: the box grows about the moved centre.
    c->setPasterPosition({100, 100});
    EXPECT_EQ(effect->position(), (ZanfoPoint{200, 200}));
    c->setPasterSize({60, 30});
    EXPECT_EQ(effect->position(), (ZanfoPoint{200, 200}));
    EXPECT_EQ(effect->size(), (ZanfoSize{120, 60}));
    // The origin is derived from the kept centre and the new size: 200 - 120/2 = 140 and 200 -
    // 60/2 = 170.
    EXPECT_EQ(effect->frame(), (ZanfoRect{{140, 170}, {120, 60}}));
    EXPECT_EQ(c->pasterFrame(), (ZanfoRect{{70, 85}, {60, 30}}));

    c->setPasterRotate(0.5);
    EXPECT_EQ(effect->rotate(), 0.5);  // radians, unscaled
    c->setMirror(true);
    EXPECT_TRUE(effect->mirror());

    // Values that are not finite, and negative sizes, change nothing (logged).
    testkit::UmbLogCapture log;
    // Each of these five calls has one bad component beside good ones. The call must be dropped
    // whole, without storing the good half.
    c->setPasterPosition({kNaN, 1});
    c->setPasterSize({-1, 1});
    c->setPasterFrame({{0, 0}, {kNaN, 1}});
    c->setPasterRotate(kNaN);
    c->setDisplaySize({kNaN, 1});
    EXPECT_EQ(effect->frame(), (ZanfoRect{{140, 170}, {120, 60}}));
    EXPECT_EQ(effect->position(), (ZanfoPoint{200, 200}));
    EXPECT_EQ(effect->rotate(), 0.5);
    EXPECT_EQ(effect->displaySize(), (ZanfoSize{640, 360}));
    // Five refused calls need at least five lines; the bound is loose so that extra logging does
    // not break the test.
    EXPECT_GE(log.Lines().size(), 5u);
}

// The text settings by kind: a caption keeps them all, a subtitle most, an animated paster none.
TEST_F(PasterControllerTest, TextPropertiesByKind) {
    auto caption = std::make_shared<ZanfoEffectCaption>();
    // Font name and id are set on the effect itself and read back at the end through a controller.
    // The font name written through the controller in the loop must not replace this one.
    caption->setCaptionFontName("Bubbly");
    caption->setCaptionFontId(7);
    auto subtitle = std::make_shared<ZanfoEffectSubtitle>();
    subtitle->setFrame({{0, 0}, {100, 40}});
    auto paster = std::make_shared<ZanfoEffectPaster>();
    // One row per kind of overlay. All rows go through the same writes, and the flags say which of
    // them can be read back.
    struct Case {
        std::shared_ptr<ZanfoEffectPasterBase> effect;
        int64_t type;
        bool keepsText, keepsMirror;
        ZanfoRect frameAfterWrite;  // subtitleFrame after writing (10, 20, 30, 40)
    };
    // The subtitle ignores the `subtitleFrame` write and reports its own frame, set above as 100
    // by 40 pixels, so 50 by 20 points. The animated paster has no text area and gives an empty
    // rectangle.
    const Case cases[] = {
        {caption, ZanfoPasterController::kTypeCaption, true, true, {{10, 20}, {30, 40}}},
        {subtitle, ZanfoPasterController::kTypeSubtitle, true, false, {{0, 0}, {50, 20}}},
        {paster, ZanfoPasterController::kTypePaster, false, true, {}},
    };
    const auto red = PlatformColor::RGBA(1, 0, 0, 1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        auto c = ZanfoPasterController::initWithEffect(k.effect);
        EXPECT_EQ(c->pasterType(), k.type);
        // Every setter is called on every kind, supported or not: an unsupported one has to be
        // ignored quietly, leaving its getter with no value.
        c->setSubtitle("text");
        c->setSubtitleStroke(true);
        c->setSubtitleColor(red);
        c->setSubtitleStrokeColor(red);
        c->setSubtitleBackgroundColor(red);
        c->setSubtitleFontName("DejaVu Serif");
        c->setMirror(true);
        c->setSubtitleFrame({{10, 20}, {30, 40}});
        EXPECT_EQ(c->subtitle(), k.keepsText ? std::optional<std::string>("text") : std::nullopt);
        // This getter is a plain bool, so a kind without text reports false rather than an absent
        // value.
        EXPECT_EQ(c->subtitleStroke(), k.keepsText);
        EXPECT_EQ(c->subtitleColor(), k.keepsText ? std::optional(red) : std::nullopt);
        EXPECT_EQ(c->subtitleStrokeColor(), k.keepsText ? std::optional(red) : std::nullopt);
        EXPECT_EQ(c->subtitleBackgroundColor(), k.keepsText ? std::optional(red) : std::nullopt);
        EXPECT_EQ(c->subtitleFontName(),
                  k.keepsText ? std::optional<std::string>("DejaVu Serif") : std::nullopt);
        EXPECT_EQ(c->mirror(), k.keepsMirror);
        EXPECT_EQ(c->subtitleFrame(), k.frameAfterWrite);
        EXPECT_FALSE(c->getKernelImagePath());
    }
    // The caption holds its text area in pixels: (10, 20, 30, 40) doubled, with its centre at 20 +
    // 60/2 = 50 and 40 + 80/2 = 80.
    EXPECT_EQ(caption->textFrame(), (ZanfoRect{{20, 40}, {60, 80}}));
    EXPECT_EQ(caption->textCenter(), (ZanfoPoint{50, 80}));
    EXPECT_EQ(caption->textSize(), (ZanfoSize{60, 80}));
    // A second controller on the same caption sees the values set earlier, because they live in
    // the effect and not in the controller.
    auto c = ZanfoPasterController::initWithEffect(caption);
    EXPECT_EQ(c->subtitleConfigFontName(), "Bubbly");
    EXPECT_EQ(c->subtitleConfigFontId(), 7);
    EXPECT_FALSE(ZanfoPasterController::initWithEffect(paster)->subtitleConfigFontName());
    // A null effect yields a null controller, so callers have to check the result.
    EXPECT_FALSE(ZanfoPasterController::initWithEffect(nullptr));
    // The path is set after the controller was made, so the icon path has to be built from the
    // effect at the time of the call.
    caption->setPath("/pkg/bubble");
    EXPECT_EQ(c->getIconPath(), "/pkg/bubble/icon.png");
    EXPECT_FALSE(ZanfoPasterController::initWithEffect(subtitle)->frames());
    EXPECT_TRUE(c->frames());
}

// Gestures on the paster view become effect changes through the controller; the view follows.
TEST_F(PasterControllerTest, GesturesChangeTheEffect) {
    auto caption = std::make_shared<ZanfoEffectCaption>();
    auto c = ZanfoPasterController::initWithEffect(caption);
    c->setPasterFrame({{100, 100}, {100, 50}});  // centre (150, 125)
    c->setSubtitleFrame({{10, 10}, {40, 20}});
    auto view = ZanfoPasterBaseView::init(std::make_shared<platform::OffscreenView>(100, 50));
    c->setPasterView(view);
    // Attaching the view is enough to place it at the paster's centre; no gesture is needed first.
    EXPECT_EQ(view->center(), (ZanfoPoint{150, 125}));

    using G = ZanfoPasterGesture;
    // Holds one gesture and the full state expected after it. Steps build on each other, so
    // reordering or inserting one changes the expectations of those below.
    struct Step {
        G gesture;
        // 0 means the gesture was applied, -2 that it was refused.
        int32_t code;
        ZanfoPoint center;  // points
        ZanfoSize size;
        double rotate;
        ZanfoRect text;
        bool mirror;
    };
    // The pan gives 150 + 10 = 160 and 125 - 5 = 120. The box pinch doubles 100 by 50 about its
    // centre, while the text pinch halves 40 by 20 and keeps the origin at (15, 15). Among the
    // refusals, a pinch of 0 is finite but still rejected, and 1e308 is finite but 200 times it
    // overflows to infinity, so the result has to be checked as well as the input.
    const Step steps[] = {
        {G::Pan(10, -5), 0, {160, 120}, {100, 50}, 0, {{10, 10}, {40, 20}}, false},
        {G::Pinch(2), 0, {160, 120}, {200, 100}, 0, {{10, 10}, {40, 20}}, false},
        {G::Rotate(0.25), 0, {160, 120}, {200, 100}, 0.25, {{10, 10}, {40, 20}}, false},
        {G::TextPan(5, 5), 0, {160, 120}, {200, 100}, 0.25, {{15, 15}, {40, 20}}, false},
        {G::TextPinch(0.5), 0, {160, 120}, {200, 100}, 0.25, {{15, 15}, {20, 10}}, false},
        {G::Of(G::Kind::kMirror), 0, {160, 120}, {200, 100}, 0.25, {{15, 15}, {20, 10}}, true},
        // Refused: nothing changes.
        {G::Pan(kNaN, 0), -2, {160, 120}, {200, 100}, 0.25, {{15, 15}, {20, 10}}, true},
        {G::Pinch(0), -2, {160, 120}, {200, 100}, 0.25, {{15, 15}, {20, 10}}, true},
        {G::Pinch(1e308), -2, {160, 120}, {200, 100}, 0.25, {{15, 15}, {20, 10}}, true},
        {G::Rotate(std::numeric_limits<double>::infinity()),
         -2,
         {160, 120},
         {200, 100},
         0.25,
         {{15, 15}, {20, 10}},
         true},
        {G::TextPan(0, kNaN), -2, {160, 120}, {200, 100}, 0.25, {{15, 15}, {20, 10}}, true},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        EXPECT_EQ(view->handleGesture(s.gesture), s.code);
        EXPECT_EQ(c->pasterPosition(), s.center);
        EXPECT_EQ(c->pasterSize(), s.size);
        EXPECT_EQ(c->pasterRotate(), s.rotate);
        EXPECT_EQ(c->subtitleFrame(), s.text);
        EXPECT_EQ(c->mirror(), s.mirror);
        // The view must match the controller after refused gestures too, so neither side may move
        // ahead of the other.
        EXPECT_EQ(view->center(), s.center);
        EXPECT_EQ(view->size(), s.size);
    }
    // The final state in pixels is twice the last row's points.
    EXPECT_EQ(caption->position(), (ZanfoPoint{320, 240}));
    EXPECT_EQ(caption->size(), (ZanfoSize{400, 200}));
}

TEST_F(PasterControllerTest, EditCycleTellsTheDelegateAndMovesTheView) {
    auto c = ZanfoPasterController::initWithEffect(std::make_shared<ZanfoEffectSubtitle>());
    auto delegate = std::make_shared<RecordingControllerDelegate>();
    c->setDelegate(delegate);
    auto view = ZanfoPasterBaseView::init(std::make_shared<platform::OffscreenView>(10, 10));
    c->setPasterView(view);

    c->editWillStart();
    // Only `editDidStart` hides the view; it stays visible while the edit is about to begin.
    EXPECT_FALSE(view->hidden());
    c->editDidStart();
    EXPECT_TRUE(view->hidden());
    // Shown again by hand, otherwise the check after `editCompleted` would pass on the earlier
    // hide.
    view->setHidden(false);
    c->editCompleted();
    EXPECT_TRUE(view->hidden());
    c->editCompletedWithImage(std::make_shared<ZanfoTextImage>());
    // A null image is still reported through the image overload, not turned into a plain end.
    c->editCompletedWithImage(nullptr);
    view->setHidden(false);
    EXPECT_EQ(view->handleGesture(ZanfoPasterGesture::Of(ZanfoPasterGesture::Kind::kEndEdit)), 0);
    EXPECT_TRUE(view->hidden());
    EXPECT_EQ(view->handleGesture(ZanfoPasterGesture::Of(ZanfoPasterGesture::Kind::kClose)), 0);
    EXPECT_FALSE(view->inSuperview());
    EXPECT_EQ(c->pasterView(), view);  // closing keeps the view
    // Put back so that the removal done by `editProcess` can be seen separately from the one done
    // by the close gesture.
    view->addToSuperview();
    c->editProcess();
    EXPECT_FALSE(view->inSuperview());
    // Unlike the close gesture, `editProcess` also lets go of the view.
    EXPECT_FALSE(c->pasterView());
    // The last three entries come from the end-edit gesture, the close gesture and `editProcess`,
    // so both ways of removing the view tell the delegate.
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string>{"willBegin", "didBegin", "end", "end with image",
                                        "end with no image", "end", "remove", "remove"}));
}

TEST_F(PasterControllerTest, CaptureDrawsTheLayerAtOnePixelPerPoint) {
    auto layer = std::make_shared<platform::OffscreenView>(4.7, 2.2);  // 9x4 pixels at scale 2
    std::vector<uint8_t> frame;
    // One uniform colour keeps the expected result independent of how the 9x4 pixels are reduced
    // to the smaller image.
    for (int i = 0; i < 9 * 4; ++i) frame.insert(frame.end(), {200, 100, 50, 255});
    layer->Present(9, 4, frame);
    auto view = ZanfoPasterBaseView::init(layer);
    view->setHidden(true);
    const auto image = view->captureImage();
    ASSERT_TRUE(image);
    // Fractions of a point are cut, not rounded: 4.7 by 2.2 points give 4 by 2 pixels, hence 8
    // pixels of 4 bytes below.
    EXPECT_EQ(image->width(), 4u);
    EXPECT_EQ(image->height(), 2u);
    EXPECT_EQ(image->pixels(),
              (std::vector<uint8_t>{200, 100, 50,  255, 200, 100, 50,  255, 200, 100, 50,
                                    255, 200, 100, 50,  255, 200, 100, 50,  255, 200, 100,
                                    50,  255, 200, 100, 50,  255, 200, 100, 50,  255}));
    // A hidden view can be captured, and capturing leaves it hidden.
    EXPECT_TRUE(view->hidden());
    // Nothing presented: cleared to zero. No area: nothing (logged).
    const auto empty =
        ZanfoPasterBaseView::init(std::make_shared<platform::OffscreenView>(3, 1))->captureImage();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->pixels(), std::vector<uint8_t>(12, 0));
    testkit::UmbLogCapture log;
    // A width of 0.5 points is cut to 0 pixels, so there is no image to return.
    EXPECT_FALSE(ZanfoPasterBaseView::init(std::make_shared<platform::OffscreenView>(0.5, 9))
                     ->captureImage());
    // A null layer still gives a usable view object; it is the capture that returns nothing.
    EXPECT_FALSE(ZanfoPasterBaseView::init(nullptr)->captureImage());
    EXPECT_FALSE(log.Lines().empty());
}

}  // namespace
}  // namespace paster_controller_test
