// ZanfoPasterRender over a native editor of 640x360 (one testsrc2 clip), watched through the tasks
// the editor's service receives: what an animated paster, a subtitle and a bubble caption send
// (fractions of the effect's display, spans, the caption's turned text centre and its text span
// cut at the caption's end), the caption's text view removed before its bubble, a display side of
// 0 and geometry that is not finite, a render without a handle; and the pure helpers (colour
// packing, powers of two, the power-of-two canvas, pixel copies).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "api/edit/ZanfoPasterBaseView.h"
#include "api/edit/ZanfoPasterRender.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "engine/editor/EditorViewArgs.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace paster_render_test {
namespace {

using namespace zanfo;
using platform::PlatformColor;
using sticker_test::FlatEditor;
using sticker_test::ServiceTasks;
using zerivo::nerbo::DeleteViewArgs;
using zerivo::nerbo::GifTextViewArgs;
using zerivo::nerbo::GifViewArgs;
using zerivo::nerbo::TextViewArgs;

// Quotients such as 160/360 have no exact float, so fractions are compared within 1e-5, which is
// about 0.006 pixels on a 640-pixel side.
constexpr float kTolerance = 1e-5f;

// Each test gets its own editor, task recorder and render, while the clip and the six-frame
// package are made once for the suite. A test calls render_ and then reads from tasks_ what
// reached the service, so nothing is judged from rendered pixels.
class PasterRenderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("paster_render");
        ASSERT_TRUE(sticker_test::MakeClip(dir_->File("clip.mp4"), 1));
        ASSERT_TRUE(sticker_test::MakeSixFrameTemplate(dir_->File("six")));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        editor_ = std::make_unique<FlatEditor>(dir_->File("clip.mp4"), 1);
        // A failed editor ends the setup here, before its handle is used by the recorder and the
        // render.
        ASSERT_TRUE(editor_->ok());
        tasks_ = std::make_unique<ServiceTasks>(editor_->handle());
        render_ = ZanfoPasterRender::initWithEditHandle(editor_->handle());
    }
    // The render and the recorder were both made from the editor's handle, so they are released
    // before the editor itself.
    void TearDown() override {
        render_.reset();
        tasks_.reset();
        editor_.reset();
    }

    // A caption over the six-frame package: 200x100 at (300, 400) on a 600x800 display, text
    // centred at (100, 50) of it, 120x40, over [0.5, 2.5).
    static std::shared_ptr<ZanfoEffectCaption> Caption() {
        auto caption = std::make_shared<ZanfoEffectCaption>();
        caption->setPath(dir_->File("six"));
        caption->setText("Hi");
        caption->setDisplaySize({600, 800});
        // The frame's centre is (200 + 100, 350 + 50) = (300, 400), which on 600x800 is (0.5,
        // 0.5). That is the bubble position the caption cases expect.
        caption->setFrame({{200, 350}, {200, 100}});
        caption->setTextFrame({{40, 30}, {120, 40}});
        caption->setStartTime(0.5);
        caption->setEndTime(2.5);
        caption->setTextColor(PlatformColor::RGBA(1, 0, 0, 1));
        // The text part decides how many views a removal deletes: with it removePaster sends two
        // deletes, without it one.
        caption->setEffectSubtitle(std::make_shared<ZanfoEffectSubtitle>());
        return caption;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::unique_ptr<FlatEditor> editor_;
    std::unique_ptr<ServiceTasks> tasks_;
    std::shared_ptr<ZanfoPasterRender> render_;
};
std::unique_ptr<testkit::TempDir> PasterRenderTest::dir_;

TEST_F(PasterRenderTest, AnimatedPasterGoesAsFractionsOfItsDisplay) {
    auto paster = std::make_shared<ZanfoEffectPaster>();
    paster->setPath(dir_->File("six"));
    paster->setDisplaySize({640, 360});
    // The position sent is the frame's centre, not its corner: (240 + 80) / 640 and (100 + 80) /
    // 360 both give 0.5. Each size is divided by its own display side, so a square frame gives
    // 0.25 wide but about 0.444 high.
    paster->setFrame({{240, 100}, {160, 160}});
    paster->setRotate(0.25);
    paster->setMirror(true);
    paster->setStartTime(0.5);
    // The span is 1.5000005 s, or 1500000.5 microseconds, so the half microsecond shows whether
    // the duration is cut or rounded up.
    paster->setEndTime(2.0000005);
    ASSERT_EQ(render_->addGifPaster(paster), 0);
    const auto records = tasks_->Records<GifViewArgs>("AddGifView");
    ASSERT_EQ(records.size(), 1u);
    const GifViewArgs& a = records[0];
    EXPECT_EQ(a.path, dir_->File("six"));
    EXPECT_NEAR(a.x, 0.5f, kTolerance);
    EXPECT_NEAR(a.y, 0.5f, kTolerance);
    EXPECT_NEAR(a.width, 0.25f, kTolerance);
    EXPECT_NEAR(a.height, 160.0f / 360.0f, kTolerance);
    EXPECT_NEAR(a.rotation, 0.25f, kTolerance);
    EXPECT_EQ(a.flip, 1);
    EXPECT_EQ(a.start, 500000);
    EXPECT_EQ(a.duration, 1500000);  // truncated toward zero
    // A successful add replaces the id the paster had from its construction. The two bounds tell
    // the ids apart; after a refused add the old id must still be there.
    EXPECT_GT(paster->effectVid(), 0);
    EXPECT_LT(paster->effectVid(), 65536);  // the engine's id, not the generator's
}

TEST_F(PasterRenderTest, SubtitleGoesAsTextViewWithPackedColours) {
    auto subtitle = std::make_shared<ZanfoEffectSubtitle>();
    subtitle->setText("Subtitle");
    subtitle->setDisplaySize({640, 360});
    // The centre is (160 + 160) / 640 = 0.5 and (90 + 45) / 360 = 0.375, and the size is 320/640
    // by 90/360, which gives the box expected below.
    subtitle->setFrame({{160, 90}, {320, 90}});
    subtitle->setIsStroke(true);
    subtitle->setStrokeColor(PlatformColor::RGBA(0, 0, 1, 1));
    subtitle->setTextLabelColor(PlatformColor::Grey(0.5, 1));
    subtitle->setStartTime(0);
    subtitle->setEndTime(1);
    ASSERT_EQ(render_->addSubtitlePaster(subtitle, nullptr), 0);
    const auto records = tasks_->Records<TextViewArgs>("AddTextView");
    ASSERT_EQ(records.size(), 1u);
    const TextViewArgs& a = records[0];
    EXPECT_EQ(a.text, "Subtitle");
    // No font was set on the subtitle, so the default name has to be sent.
    EXPECT_EQ(a.font, ZanfoEffectSubtitle::kDefaultFontName);
    EXPECT_TRUE(a.stroke);
    // No text colour was set either, and opaque white is expected. Colours are compared as their
    // low 32 bits, alpha in the top byte, so the sign extension that color() applies does not
    // matter here.
    EXPECT_EQ(uint32_t(a.textColor), 0xFFFFFFFFu);
    EXPECT_EQ(uint32_t(a.strokeColor), 0xFF0000FFu);
    // Grey 0.5 becomes 0.5 * 255 = 127.5, cut to 0x7F rather than rounded to 0x80.
    EXPECT_EQ(uint32_t(a.labelColor), 0xFF7F7F7Fu);
    const float box[5] = {0.5f, 0.375f, 0.5f, 0.25f, 0.0f};  // centre, size, rotation
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(a.box[i], box[i], kTolerance) << i;
    EXPECT_EQ(a.duration, 1000000);
    // A plain subtitle leaves this field 0; for a caption it carries the text's begin offset in
    // microseconds.
    EXPECT_EQ(a.extra, 0);
    EXPECT_GT(subtitle->effectVid(), 0);
}

// The text box's centre and span as the caption sends them.
TEST_F(PasterRenderTest, CaptionTextCentreAndSpan) {
    struct Case {
        const char* name;
        double rotate;
        double textCenterX, textCenterY;  // in the caption's 200x100 box
        // Both offsets are in seconds and shorten the caption's own span [0.5, 2.5) from its two
        // ends. With 0.5 and 0.5 the text starts at 1.0 s and lasts 2 - 0.5 - 0.5 = 1 s.
        double relativeBegin, relativeEnd;
        float x, y;                       // the text centre in display fractions
        int64_t textStart, textDuration;  // microseconds
    };
    // With cosine 0 and sine 1 the offset (50, -20) becomes (-20, -50), so the text centre lands
    // at (280, 350) on the display. The tiny rounding error of the cosine is covered by the
    // tolerance.
    const double r = std::numbers::pi / 2;
    const Case cases[] = {
        {"centred", 0, 100, 50, 0.5, 0.5, 0.5f, 0.5f, 1000000, 1000000},
        // Offset (+50, -20) turned by a quarter: (50·cos + -20·sin, -50·sin + -20·cos).
        {"turned", r, 150, 30, 0, 0, float((300 - 20) / 600.0), float((400 - 50) / 800.0), 500000,
         2000000},
        // Begin 1.2 + end 1.3 exceed the 2 s: the text runs from 1.7 s to the caption's end.
        {"cut at the end", 0, 100, 50, 1.2, 1.3, 0.5f, 0.5f, 1700000, 800000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Dropping the earlier case's tasks keeps the check for exactly one record valid in each
        // round.
        tasks_->Clear();
        auto caption = Caption();
        caption->setRotate(c.rotate);
        // Moving the text centre must leave the text's size alone: the box is still expected as
        // 120x40 in each case.
        caption->setTextCenter({c.textCenterX, c.textCenterY});
        caption->setTextRelativeToBeginTime(c.relativeBegin);
        caption->setTextRelativeToEndTime(c.relativeEnd);
        ASSERT_EQ(render_->addCaptionPaster(caption, nullptr), 0);
        const auto records = tasks_->Records<GifTextViewArgs>("AddGifTextView");
        ASSERT_EQ(records.size(), 1u);
        const GifTextViewArgs& a = records[0];
        EXPECT_NEAR(a.gif.x, 0.5f, kTolerance);
        EXPECT_NEAR(a.gif.y, 0.5f, kTolerance);
        EXPECT_NEAR(a.gif.width, 200.0f / 600.0f, kTolerance);
        EXPECT_NEAR(a.gif.height, 100.0f / 800.0f, kTolerance);
        // The bubble's place and span are the same in each case, because the rotation turns the
        // text around the bubble's centre and the text offsets shorten only the text.
        EXPECT_EQ(a.gif.start, 500000);
        EXPECT_EQ(a.gif.duration, 2000000);
        EXPECT_EQ(a.text.text, "Hi");
        EXPECT_EQ(uint32_t(a.text.textColor), 0xFFFF0000u);
        EXPECT_NEAR(a.text.box[0], c.x, kTolerance);
        EXPECT_NEAR(a.text.box[1], c.y, kTolerance);
        EXPECT_NEAR(a.text.box[2], 120.0f / 600.0f, kTolerance);
        EXPECT_NEAR(a.text.box[3], 40.0f / 800.0f, kTolerance);
        // The caption's rotation goes to the text as well as moving its centre; without it the
        // text would stay upright in a turned bubble.
        EXPECT_NEAR(a.text.box[4], float(c.rotate), kTolerance);
        EXPECT_EQ(a.text.start, c.textStart);
        EXPECT_EQ(a.text.duration, c.textDuration);
        // The offset is sent as it was set even when the end is cut: the last case sends 1200000
        // here beside a start of 1700000.
        EXPECT_EQ(a.text.extra, int64_t(c.relativeBegin * 1e6));
        EXPECT_GT(caption->effectVid(), 0);
    }
}

TEST_F(PasterRenderTest, CaptionTextViewGoesBeforeItsBubble) {
    auto caption = Caption();
    ASSERT_EQ(render_->addCaptionPaster(caption, nullptr), 0);
    // The add's own tasks are dropped so that only the removal is looked at.
    tasks_->Clear();
    ASSERT_EQ(render_->removePaster(caption), 0);
    const auto deletes = tasks_->Records<DeleteViewArgs>("DeleteView");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes[0].viewType, ZanfoPasterRender::kCaptionTextViewType);
    // Both ids are read after the removal, so removePaster must leave them on the caption. The
    // order of the two records is part of the check.
    EXPECT_EQ(deletes[0].viewId, caption->getEffectSubtitleId());
    EXPECT_EQ(deletes[1].viewType, ZanfoPasterRender::kPasterViewType);
    EXPECT_EQ(deletes[1].viewId, caption->effectVid());

    // Without a text part only the bubble goes.
    caption->setEffectSubtitle(nullptr);
    tasks_->Clear();
    // The same caption is removed a second time: the call still returns 0 and sends the bubble's
    // delete again.
    EXPECT_EQ(render_->removePaster(caption), 0);
    EXPECT_EQ(tasks_->Count("DeleteView"), 1u);
}

// What must not reach the engine: a display side of 0 gives 0 on that axis (logged); geometry or
// times that are not finite refuse the add; a render without a handle calls nothing.
TEST_F(PasterRenderTest, BadGeometryAndMissingHandle) {
    {
        testkit::UmbLogCapture log;
        auto paster = std::make_shared<ZanfoEffectPaster>();
        paster->setPath(dir_->File("six"));
        // Only the width is 0, so x and the width become 0 while y is still (100 + 80) / 360 =
        // 0.5, and the add itself succeeds.
        paster->setDisplaySize({0, 360});
        paster->setFrame({{240, 100}, {160, 160}});
        paster->setEndTime(1);
        ASSERT_EQ(render_->addGifPaster(paster), 0);
        const auto records = tasks_->Records<GifViewArgs>("AddGifView");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].x, 0.0f);
        EXPECT_EQ(records[0].width, 0.0f);
        EXPECT_NEAR(records[0].y, 0.5f, kTolerance);
        EXPECT_TRUE(log.Contains("the fraction is 0"));
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to plain function pointers.
        void (*spoil)(ZanfoEffectCaption&, double);
        double value;
    };
    // Two of the values are finite but do not fit their target: 1e300 is beyond the largest float,
    // about 3.4e38, and an end of 1e20 s is 1e26 microseconds, beyond the 9.2e18 of a 64-bit
    // integer. They are refused just like NaN and infinity.
    const Case cases[] = {
        {"position",
         [](ZanfoEffectCaption& c, double v) {
             c.setPosition({v, 1});
         },
         nan},
        {"size",
         [](ZanfoEffectCaption& c, double v) {
             c.setSize({v, 1});
         },
         inf},
        {"rotation", [](ZanfoEffectCaption& c, double v) { c.setRotate(v); }, nan},
        {"huge",
         [](ZanfoEffectCaption& c, double v) {
             c.setPosition({v, 1});
         },
         1e300},
        {"start", [](ZanfoEffectCaption& c, double v) { c.setStartTime(v); }, nan},
        {"end", [](ZanfoEffectCaption& c, double v) { c.setEndTime(v); }, 1e20},
        {"text box",
         [](ZanfoEffectCaption& c, double v) {
             c.setTextCenter({v, 0});
         },
         nan},
        {"text span", [](ZanfoEffectCaption& c, double v) { c.setTextRelativeToBeginTime(v); },
         inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tasks_->Clear();
        testkit::UmbLogCapture log;
        auto caption = Caption();
        const int32_t vid = caption->effectVid();
        c.spoil(*caption, c.value);
        // The code -2 stands for an argument that is refused; a missing handle gives -1.
        EXPECT_EQ(render_->addCaptionPaster(caption, nullptr), -2);
        // The refusal has to come before anything is sent, so that no bubble is left in the engine
        // without its text. The caption also keeps the id it had.
        EXPECT_TRUE(tasks_->Names().empty());
        EXPECT_EQ(caption->effectVid(), vid);
        EXPECT_FALSE(log.Lines().empty());
    }

    tasks_->Clear();
    EXPECT_EQ(render_->addCaptionPaster(nullptr, nullptr), -2);
    EXPECT_EQ(render_->removePaster(nullptr), -2);
    // From here on the render has no handle, and each call below must return -1.
    render_->destory();
    // The capture starts after the handle is dropped, so the message found at the end comes from
    // the refused calls.
    testkit::UmbLogCapture log;
    // This caption is accepted in the other tests, so the -1 can only be due to the missing
    // handle.
    EXPECT_EQ(render_->addCaptionPaster(Caption(), nullptr), -1);
    EXPECT_EQ(render_->addGifPaster(std::make_shared<ZanfoEffectPaster>()), -1);
    EXPECT_EQ(render_->addSubtitlePaster(std::make_shared<ZanfoEffectSubtitle>(), nullptr), -1);
    EXPECT_EQ(render_->removePaster(Caption()), -1);
    EXPECT_EQ(render_->showGifPaster(Caption()), -1);
    EXPECT_TRUE(tasks_->Names().empty());
    EXPECT_TRUE(log.Contains("handler should not be nil"));
}

TEST_F(PasterRenderTest, EngineRefusalLeavesTheEffectWithoutAView) {
    auto paster = std::make_shared<ZanfoEffectPaster>();
    paster->setPath(dir_->File("no such package"));
    paster->setDisplaySize({640, 360});
    paster->setEndTime(1);
    const int32_t vid = paster->effectVid();
    EXPECT_LT(render_->addGifPaster(paster), 0);
    // On failure the id from construction stays, so a caller cannot tell a refused add by an id of
    // 0 and has to look at the returned code.
    EXPECT_EQ(paster->effectVid(), vid);
    // Showing is accepted and changes nothing; hiding does nothing.
    EXPECT_EQ(render_->showGifPaster(paster), 0);
    EXPECT_EQ(render_->showSubtitlePaster(paster), 0);
    EXPECT_EQ(render_->hidePaster(paster), 0);
}

// The packed value is a 32-bit ARGB number sign-extended to 64 bits: from alpha 128 up, bit 31 is
// set and the upper half fills with ones. Alpha 0.25 gives 63, or 0x3F, and the upper half stays
// 0. A colour of the other kind packs as opaque white, and no colour as 0.
TEST(PasterRenderPureTest, ColourPacking) {
    struct Case {
        std::optional<PlatformColor> colour;
        uint64_t packed;
    };
    const Case cases[] = {
        {PlatformColor::RGBA(1, 0, 0, 1), 0xFFFFFFFFFFFF0000ull},
        {PlatformColor::Grey(0.5, 1), 0xFFFFFFFFFF7F7F7Full},
        {PlatformColor::Other({0.1, 0.2, 0.3}), 0xFFFFFFFFFFFFFFFFull},
        {PlatformColor::RGBA(0, 0, 1, 0.25), 0x3F0000FFull},  // alpha below 128: no sign
        {std::nullopt, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ZanfoPasterRender::color(c.colour), c.packed);
}

// The result is the smallest power of two not below the value, and 1 for zero and negative input.
// Above 2^30 the next power does not fit in int32_t, so the result is 0, which a caller must not
// use as a size.
TEST(PasterRenderPureTest, PowersOfTwo) {
    const std::pair<int32_t, int32_t> cases[] = {
        {-5, 1},
        {0, 1},
        {1, 1},
        {2, 2},
        {3, 4},
        {100, 128},
        {128, 128},
        {129, 256},
        {1 << 30, 1 << 30},
        {(1 << 30) + 1, 0},
        {std::numeric_limits<int32_t>::max(), 0},
    };
    for (const auto& [value, power] : cases)
        EXPECT_EQ(ZanfoPasterBaseView::twoPower(value), power) << value;
}

TEST(PasterRenderPureTest, PowerOfTwoCanvasCentresTheImageUnscaled) {
    // 5x3 straight-alpha pixels: the canvas is 8x4, the picture at (1, 0) (halves truncated).
    std::vector<uint8_t> pixels;
    // Red runs from 0 to 140 in steps of 10, so each pixel can be recognised and a shifted or
    // scaled copy would show. Alpha 255 keeps the colours unchanged when the canvas is
    // premultiplied.
    for (int i = 0; i < 15; ++i) pixels.insert(pixels.end(), {uint8_t(10 * i), 200, 100, 255});
    const auto image = platform::RgbaImage::Create(5, 3, pixels, platform::ImageAlphaInfo::kLast);
    ASSERT_TRUE(image);
    const auto canvas = ZanfoPasterBaseView::twoPowImage(image);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->width(), 8u);
    EXPECT_EQ(canvas->height(), 4u);
    EXPECT_EQ(canvas->alphaInfo(), platform::ImageAlphaInfo::kPremultipliedLast);
    const auto at = [&](int x, int y) { return &canvas->pixels()[(size_t(y) * 8 + x) * 4]; };
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The picture covers columns 1 to 5 and rows 0 to 2; columns 0, 6 and 7 and row 3 are
            // padding and must be fully transparent.
            const bool inside = x >= 1 && x < 6 && y < 3;
            EXPECT_EQ(at(x, y)[3], inside ? 255 : 0) << x << "," << y;
            // Taking 1 from x undoes the left margin: canvas pixel (5, 2) is source pixel 2 * 5 +
            // 4 = 14, with red 140.
            if (inside) EXPECT_EQ(at(x, y)[0], 10 * (y * 5 + x - 1));
        }
    }
    EXPECT_FALSE(ZanfoPasterBaseView::twoPowImage(nullptr));
    // The bytes come back in source order, row after row, without any padding.
    EXPECT_EQ(ZanfoPasterRender::dataFromImage(image), pixels);
    EXPECT_TRUE(ZanfoPasterRender::dataFromImage(nullptr).empty());
}

}  // namespace
}  // namespace paster_render_test
