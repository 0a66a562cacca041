// Caption layout: glyph boxes against hb-shape, the field border, the order of the glyph cache's
// requests, relayout and the failures that leave a caption as it was.

#include "engine/editor/native/CaptionLayout.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/Caption.h"
#include "engine/model/FreeTypeTextDelegate.h"
#include "platform/text/FontCatalog.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

constexpr int32_t kViewW = 640;
constexpr int32_t kViewH = 360;  // the shorter side: font size = ratio x 360
// Pixels that a distance field adds on each side of the glyph bitmap: 20 pixels of ink become a
// field 44 wide. It is separate from the border, which grows the glyph's box and which the tests
// vary on its own.
constexpr uint32_t kPadding = 12;

// Draws a fixed layout: glyph boxes given, bitmaps of the given pixel sizes (0 x 0: a blank).
class FixedDelegate : public TesqoTextDelegate {
  public:
    // The layout box (x, y, w, h) and the bitmap size (pw, ph) are given separately, because the
    // layout takes positions from the first and field sizes from the second. The code ends up as
    // the last part of the glyph's cache key.
    struct Box {
        float x, y, w, h;
        uint32_t pw, ph;
        uint64_t code;
    };
    // Tests that check the size of the whole layout count on the default 100 x 50.
    explicit FixedDelegate(std::vector<Box> boxes, float width = 100, float height = 50)
        : boxes_(std::move(boxes)), width_(width), height_(height) {}

    // Ignores the text and builds new data on each call, so a layout from an earlier call keeps
    // its own glyph boxes. The parameters are kept so that a test can see what the layout asked
    // for.
    std::shared_ptr<TextBitmapData> generateTextBitmap(const std::string&,
                                                       const TextGeneratorParam& param) override {
        last = param;
        ++calls;
        auto data = std::make_shared<TextBitmapData>();
        data->width = width_;
        data->height = height_;
        for (const Box& b : boxes_) {
            auto g = std::make_unique<TextGlyph>();
            g->x = b.x, g->y = b.y, g->width = b.w, g->height = b.h, g->codePoint = b.code;
            if (b.pw && b.ph) {
                auto pixels = TesqoBitmap::Allocate(b.pw, b.ph);
                // Sets the alpha byte of every second pixel, four bytes to a pixel, so the bitmap
                // holds both full alpha and pixels left as they were allocated.
                for (uint32_t i = 0; i < b.pw * b.ph; i += 2) pixels[i * 4 + 3] = 255;
                g->bitmap = std::make_shared<TesqoBitmap>(b.pw, b.ph, std::move(pixels));
            }
            data->glyphs.push_back(std::move(g));
        }
        return data;
    }
    // Changes what the next call returns while the caption keeps the same delegate, which is how a
    // relayout gets to see moved or missing glyphs.
    void SetBoxes(std::vector<Box> boxes) { boxes_ = std::move(boxes); }

    TextGeneratorParam last;
    std::atomic<int> calls{0};

  private:
    std::vector<Box> boxes_;
    float width_;
    float height_;
};

// Glyph A (ratio 1), a blank, glyph C whose box is half a pixel narrower than its bitmap.
std::vector<FixedDelegate::Box> ThreeBoxes() {
    // The codes are 65, 32 and 67 as numbers, the form in which they stand in the cache keys.
    return {
        {0, 0, 20, 30, 20, 30, 'A'}, {20, 0, 10, 30, 0, 0, ' '}, {30, 0, 20.5f, 30, 21, 30, 'C'}};
}

// Takes the font size in pixels and stores it as a ratio of kViewH: 36 becomes 0.1. A test that
// lays out on another view has to set the ratio again. The delegate may be null.
std::shared_ptr<Caption> MakeCaption(const std::string& text, const std::string& font,
                                     float fontSize, std::shared_ptr<TesqoTextDelegate> delegate) {
    auto caption = std::make_shared<Caption>();
    caption->setText(text);
    FontStyle style;
    style.fontPath = font;
    style.fontSizeRatio = fontSize / static_cast<float>(kViewH);
    caption->setFontStyle(style);
    caption->setTextGeneratorDelegate(std::move(delegate));
    return caption;
}

TEST(CaptionLayout, HelloWorldAdvancesFollowHbShapeAtEverySize) {
    // hb-shape needs a font file while the caption is given the family name, so the name is
    // resolved here to have both shape with the same font.
    const std::string font = platform::text::FontCatalog::MatchFile("DejaVu Sans");
    ASSERT_FALSE(font.empty());
    const std::string text = "Hello, World";
    const auto run =
        testkit::RunCommand("hb-shape --font-size=72 --no-glyph-names -O json " +
                            testkit::ShellQuote(font) + " " + testkit::ShellQuote(text));
    ASSERT_TRUE(run.ok());
    rapidjson::Document doc;
    doc.Parse(run.output.c_str());
    ASSERT_TRUE(doc.IsArray());
    // One shaped glyph per character lets the same index address the text, the hb-shape entry and
    // the layout's glyph in the loops below.
    ASSERT_EQ(doc.Size(), text.size());

    SdfManager cache(kPadding);
    for (const float size : {72.0f, 36.0f, 144.0f}) {
        SCOPED_TRACE(size);
        auto caption =
            MakeCaption(text, "DejaVu Sans", size, std::make_shared<FreeTypeTextDelegate>());
        ASSERT_EQ(CaptionLayout::Generate(*caption, cache, CaptionLayout::kBorder, kViewW, kViewH),
                  0);
        const auto layout = caption->getTextBitmapData();
        ASSERT_NE(layout, nullptr);
        ASSERT_EQ(layout->glyphs.size(), text.size());
        // Glyphs are laid out at 72 and then scaled, so dividing by this factor brings positions
        // back to the units hb-shape reported. At size 144 the factor is 2.
        const float scale = caption->getFontStyle().fontSize / 72.0f;
        // Stops one short of the end, since an advance is measured as the distance to the next
        // glyph's box.
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            const double ax = doc[static_cast<unsigned>(i)]["ax"].GetDouble();
            // Every glyph has pixels, so all grow alike and the steps stay the advances.
            EXPECT_NEAR((layout->glyphs[i + 1]->x - layout->glyphs[i]->x) / scale, ax, 1.0) << i;
        }
        for (size_t i = 0; i < text.size(); ++i) {
            const TextGlyph& g = *layout->glyphs[i];
            EXPECT_EQ(g.codePoint, static_cast<uint64_t>(text[i]));
            // The bitmap is now the field: the glyph's ink (the space: its box) padded by 12 on
            // each side, on a quad of one reference pixel per field pixel.
            const double ax = doc[static_cast<unsigned>(i)]["ax"].GetDouble();
            if (text[i] == ' ') EXPECT_NEAR(g.bitmap->width, std::ceil(ax) + 2 * kPadding, 1.0);
            EXPECT_NEAR(g.bitmapRect().width / scale, g.bitmap->width, 0.01) << i;
            EXPECT_NEAR(g.bitmapRect().height / scale, g.bitmap->height, 0.01) << i;
            // The box spans the advance plus the border on both sides, unlike bitmapRect() above,
            // which follows the ink.
            EXPECT_NEAR(g.width / scale, ax + 2 * CaptionLayout::kBorder, 1.0) << i;
        }
    }
}

TEST(CaptionLayout, BoxesGrowByTheBorderOnlyWithPixels) {
    struct Case {
        float border;
        float fontSize;
    };
    // With border 12 at size 36 the scale is 0.5: A moves to (0 + 16 - 12) * 0.5 = 2 and is (20 +
    // 24) * 0.5 = 22 wide. Border 0 leaves only the move by 16 and the scaling.
    for (const Case& c : {Case{0, 36}, Case{12, 36}, Case{12, 72}, Case{0, 144}}) {
        SCOPED_TRACE(testing::Message() << "border " << c.border << " size " << c.fontSize);
        SdfManager cache(kPadding);
        auto delegate = std::make_shared<FixedDelegate>(ThreeBoxes());
        auto caption = MakeCaption("A C", "Fixed", c.fontSize, delegate);
        ASSERT_EQ(CaptionLayout::Generate(*caption, cache, c.border, kViewW, kViewH), 0);
        // The drawer is asked for the reference size in each case; the caption's own size comes in
        // only through the scale afterwards.
        EXPECT_EQ(delegate->last.fontSize, 72);
        const auto layout = caption->getTextBitmapData();
        const float s = caption->getFontStyle().fontSize / 72.0f;
        ASSERT_EQ(layout->glyphs.size(), 3u);
        const TextGlyph& a = *layout->glyphs[0];
        const TextGlyph& blank = *layout->glyphs[1];
        const TextGlyph& g = *layout->glyphs[2];
        EXPECT_NEAR(a.x, (0 + 16 - c.border) * s, 1e-3);
        EXPECT_NEAR(a.y, (0 + 16 - c.border) * s, 1e-3);
        EXPECT_NEAR(a.width, (20 + 2 * c.border) * s, 1e-3);
        EXPECT_NEAR(a.height, (30 + 2 * c.border) * s, 1e-3);
        // The blank moves by the margin of 16 like the others but is neither pulled back nor
        // widened by the border: at size 36 it sits at 18 and is 5 wide.
        EXPECT_NEAR(blank.x, (20 + 16) * s, 1e-3);
        EXPECT_NEAR(blank.width, 10 * s, 1e-3);
        EXPECT_NEAR(g.x, (30 + 16 - c.border) * s, 1e-3);
        EXPECT_NEAR(g.width, (20.5f + 2 * c.border) * s, 1e-3);
        // The margin of 16 is added on both sides whatever the border is, so at size 36 the layout
        // measures 66 x 41.
        EXPECT_NEAR(layout->width, (100 + 32) * s, 1e-3);
        EXPECT_NEAR(layout->height, (50 + 32) * s, 1e-3);
        // Fields replace the pixels; the blank gets no request and keeps its empty bitmap.
        EXPECT_EQ(a.bitmap->width, 20 + 2 * kPadding);
        // The field follows the bitmap's 21 pixels and not the box's 20.5, giving 45. Neither
        // border nor font size changes it, which is what lets captions of different sizes share a
        // field.
        EXPECT_EQ(g.bitmap->width, 21 + 2 * kPadding);
        EXPECT_EQ(blank.bitmap->data, nullptr);
        // The key begins with the font path and the reference size 72 and ends with the code
        // point, here 32 for the blank and 65 for A.
        EXPECT_FALSE(cache.lookupCache("Fixed/72/0/32"));
        EXPECT_TRUE(cache.lookupCache("Fixed/72/0/65"));
    }
}

// Ink boxes move with their boxes, grow by the border as they do, and scale with them: the field
// is drawn where the glyph's ink was, not over its advance.
TEST(CaptionLayout, InkBoxesKeepTheirPlaceAcrossScaling) {
    for (const float border : {0.0f, 12.0f}) {
        SCOPED_TRACE(border);
        TextBitmapData layout;
        layout.width = 100;
        layout.height = 50;
        auto g = std::make_unique<TextGlyph>();
        g->x = 10, g->y = 5, g->width = 20, g->height = 30;
        // Ink offsets are relative to the box, so this ink starts at 10 - 3 = 7 and 5 - 6 = -1 and
        // is larger than the box on both axes.
        g->inkLeft = -3, g->inkBottom = -6, g->inkWidth = 28, g->inkHeight = 36;
        // The bitmap needs pixels here, because a glyph without them is not grown by the border.
        g->bitmap = std::make_shared<TesqoBitmap>(28, 36, TesqoBitmap::Allocate(28, 36));
        layout.glyphs.push_back(std::move(g));
        // The arguments after the layout are margin, border and scale. With border 12 the ink
        // lands at x = (7 + 16 - 12) * 0.5 = 5.5 with a width of 26, while the box lands at 7 with
        // a width of 22.
        CaptionLayout::ScaleGlyphLayout(layout, 16, border, 0.5f);
        const TextGlyph& out = *layout.glyphs[0];
        const TextGlyph::Rect ink = out.bitmapRect();
        // Ink at (7, -1) 28 x 36, moved by 16, grown by the border, halved.
        EXPECT_NEAR(ink.x, (7 + 16 - border) * 0.5f, 1e-4);
        EXPECT_NEAR(ink.y, (-1 + 16 - border) * 0.5f, 1e-4);
        EXPECT_NEAR(ink.width, (28 + 2 * border) * 0.5f, 1e-4);
        EXPECT_NEAR(ink.height, (36 + 2 * border) * 0.5f, 1e-4);
        EXPECT_NEAR(out.x, (10 + 16 - border) * 0.5f, 1e-4);
        EXPECT_NEAR(out.width, (20 + 2 * border) * 0.5f, 1e-4);
    }
}

TEST(CaptionLayout, EveryRequestGoesOutBeforeTheFirstWait) {
    SdfManager cache(kPadding);
    testkit::Gate release;
    std::atomic<int> computed{0};
    // Each computation stops at the gate and is counted only after it, so the count stays 0 for as
    // long as the gate is closed.
    cache.setGenerationHook([&](const std::string&) {
        release.Wait();
        ++computed;
    });
    std::vector<FixedDelegate::Box> boxes;
    for (int i = 0; i < 10; ++i)  // more glyphs than workers
        boxes.push_back({float(i * 10), 0, 10, 20, 10, 20, uint64_t('a' + i)});
    auto caption = MakeCaption("abcdefghij", "Fixed", 72, std::make_shared<FixedDelegate>(boxes));
    // Starts at a value other than success, so the check at the end passes only if Generate really
    // returned 0.
    std::atomic<int> rc{1};
    // Generate blocks until its fields are done, so it needs its own thread while this one watches
    // the cache and opens the gate.
    std::thread layout([&] {
        rc = CaptionLayout::Generate(*caption, cache, CaptionLayout::kBorder, kViewW, kViewH);
    });
    // No field can be finished yet, so a layout that waited before asking would stall here.
    const bool allAsked = testkit::WaitUntil(
        [&] {
            for (int i = 0; i < 10; ++i)
                if (!cache.hasFutureEntry("Fixed/72/0/" + std::to_string('a' + i))) return false;
            return true;
        },
        std::chrono::seconds(30));
    // This must not be an ASSERT: returning here would leave the workers waiting at the gate and
    // destroy a joinable thread, which terminates the process.
    EXPECT_TRUE(allAsked);
    EXPECT_EQ(computed.load(), 0);
    release.Open();
    layout.join();
    EXPECT_EQ(rc.load(), 0);
    EXPECT_EQ(computed.load(), 10);
    for (const auto& g : caption->getTextBitmapData()->glyphs)
        EXPECT_EQ(g->bitmap->width, 10 + 2 * kPadding);
}

TEST(CaptionLayout, WarmCacheComputesNothingAndSharesFields) {
    SdfManager cache(kPadding);
    std::atomic<int> computed{0};
    cache.setGenerationHook([&](const std::string&) { ++computed; });
    auto first = MakeCaption("A C", "Fixed", 72, std::make_shared<FixedDelegate>(ThreeBoxes()));
    auto second = MakeCaption("A C", "Fixed", 36, std::make_shared<FixedDelegate>(ThreeBoxes()));
    ASSERT_EQ(CaptionLayout::Generate(*first, cache, 12, kViewW, kViewH), 0);
    // Two computations for three glyphs, since the blank asks for no field.
    EXPECT_EQ(computed.load(), 2);
    ASSERT_EQ(CaptionLayout::Generate(*second, cache, 12, kViewW, kViewH), 0);
    EXPECT_EQ(computed.load(), 2);
    // Compares pointers: both captions hold the same bitmap object, not equal copies, although
    // their font sizes differ.
    EXPECT_EQ(first->getTextBitmapData()->glyphs[0]->bitmap,
              second->getTextBitmapData()->glyphs[0]->bitmap);
}

TEST(CaptionLayout, FailuresLeaveTheCaptionAsItWas) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case changes the font size or the delegate of a caption that already has a good layout.
    // The size 1e30 is finite and positive, so checks for sign and finiteness alone would let it
    // through.
    struct Case {
        const char* name;
        float fontSize;
        std::shared_ptr<TesqoTextDelegate> delegate;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"no delegate", 72, nullptr, CaptionLayout::kNoLayout},
        {"no glyphs", 72, std::make_shared<FixedDelegate>(std::vector<FixedDelegate::Box>{}),
         CaptionLayout::kNoLayout},
        {"size 0", 0, std::make_shared<FixedDelegate>(ThreeBoxes()), CaptionLayout::kBadSize},
        {"negative size", -36, std::make_shared<FixedDelegate>(ThreeBoxes()),
         CaptionLayout::kBadSize},
        {"NaN size", nan, std::make_shared<FixedDelegate>(ThreeBoxes()), CaptionLayout::kBadSize},
        {"infinite size", inf, std::make_shared<FixedDelegate>(ThreeBoxes()),
         CaptionLayout::kBadSize},
        {"huge size", 1e30f, std::make_shared<FixedDelegate>(ThreeBoxes()),
         CaptionLayout::kBadSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UmbLogCapture logs;
        SdfManager cache(kPadding);
        // A full path is used so that the log check below can show that the message names only the
        // file.
        auto caption = MakeCaption("A C", "/fonts/Fixed.ttf", 72,
                                   std::make_shared<FixedDelegate>(ThreeBoxes()));
        ASSERT_EQ(CaptionLayout::Generate(*caption, cache, 12, kViewW, kViewH), 0);
        const auto before = caption->getTextBitmapData();
        FontStyle style = caption->getFontStyle();
        style.fontSizeRatio = c.fontSize / static_cast<float>(kViewH);
        caption->setFontStyle(style);
        caption->setTextGeneratorDelegate(c.delegate);
        EXPECT_EQ(CaptionLayout::Generate(*caption, cache, 12, kViewW, kViewH), c.expected);
        // The same pointer as before means the failed call neither replaced nor cleared the
        // layout.
        EXPECT_EQ(caption->getTextBitmapData(), before);
        if (c.expected == CaptionLayout::kNoLayout) {
            EXPECT_TRUE(
                logs.Contains("add caption generate fon layout data error on path: Fixed.ttf"));
        }
    }
}

TEST(CaptionLayout, RelayoutMovesBoxesAndKeepsFields) {
    SdfManager cache(kPadding);
    auto delegate = std::make_shared<FixedDelegate>(ThreeBoxes());
    auto caption = MakeCaption("A C", "Fixed", 72, delegate);
    ASSERT_EQ(CaptionLayout::Generate(*caption, cache, 12, kViewW, kViewH), 0);
    const auto before = caption->getTextBitmapData();
    const std::shared_ptr<TesqoBitmap> fieldA = before->glyphs[0]->bitmap;
    // At size 72 the scale is 1, so this is 0 + 16 - 12 = 4, and the shift of 5 below has to show
    // up as 9.
    const float xA = before->glyphs[0]->x;

    // Same glyph count, boxes shifted by 5: new boxes, the same fields, the old bitmap untouched.
    auto shifted = ThreeBoxes();
    for (auto& b : shifted) b.x += 5;
    delegate->SetBoxes(shifted);
    // Relayout gets no cache and no view size; it reuses the fields of the layout the caption
    // already has, so a Generate must have succeeded first.
    ASSERT_EQ(CaptionLayout::Relayout(*caption, 12), 0);
    const auto after = caption->getTextBitmapData();
    // A new object is installed instead of changing the old one, so whoever still holds the old
    // layout keeps consistent boxes.
    ASSERT_NE(after, before);
    EXPECT_NEAR(after->glyphs[0]->x, xA + 5, 1e-3);
    EXPECT_EQ(after->glyphs[0]->bitmap, fieldA);
    EXPECT_NEAR(before->glyphs[0]->x, xA, 1e-3);

    // Another glyph count: nothing changes and the caller is told.
    shifted.pop_back();
    // Two boxes against three existing glyphs: fields could no longer be matched to boxes one to
    // one.
    delegate->SetBoxes(shifted);
    EXPECT_EQ(CaptionLayout::Relayout(*caption, 12), CaptionLayout::kGlyphCountChanged);
    EXPECT_EQ(caption->getTextBitmapData(), after);
}

// A relayout reads only the boxes: the drawer is told so; a full layout after it asks for bitmaps
// again.
TEST(CaptionLayout, OnlyARelayoutAsksTheDrawerForBoxesAlone) {
    SdfManager cache(kPadding);
    auto delegate = std::make_shared<FixedDelegate>(ThreeBoxes());
    auto caption = MakeCaption("A C", "Fixed", 72, delegate);
    // The full layout in third place follows a relayout, which shows that the boxes-only request
    // does not stick to the caption.
    const struct {
        bool relayout;
        bool layoutOnly;
    } steps[] = {{false, false}, {true, true}, {false, false}, {true, true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.relayout ? "relayout" : "layout");
        const int before = delegate->calls.load();
        ASSERT_EQ(step.relayout ? CaptionLayout::Relayout(*caption, 12)
                                : CaptionLayout::Generate(*caption, cache, 12, kViewW, kViewH),
                  0);
        // Without a new call, the parameters checked next would be those of the step before. The
        // warm cache does not spare this call, as the boxes still come from the drawer.
        ASSERT_EQ(delegate->calls.load(), before + 1);
        EXPECT_EQ(delegate->last.layoutOnly, step.layoutOnly);
        EXPECT_EQ(delegate->last.fontSize, 72);
    }
}

TEST(CaptionLayout, TextBoxIsRoundedUpForLayoutAndTruncatedForRelayout) {
    struct Case {
        const char* width;  // the bubble's text box width, template units
        bool relayout;
        // The scale is 0.5, so 100.2 units become 200.4, rounded up to 201 or cut to 200. For 0.4
        // the result is 0.8: a layout gets 1, a relayout gets 0 and is refused. Doubled, 1e38
        // still fits a float but not an int32_t.
        int32_t rc, boxW;
    };
    // On a 640 x 640 view a template unit is a pixel; at font size 36 a layout unit is half one.
    const std::vector<Case> cases = {
        {"100.2", false, 0, 201},
        {"100.2", true, 0, 200},
        {"0.4", false, 0, 1},
        {"0.4", true, CaptionLayout::kBadSize, 0},
        {"-1", false, CaptionLayout::kBadSize, 0},
        {"1e38", false, CaptionLayout::kBadSize, 0},
    };
    testkit::TempDir dir("caption_box");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << c.width << (c.relayout ? " relayout" : " layout"));
        const std::string bubble = dir.File("bubble" + std::to_string(i));
        testkit::RunCommand("mkdir -p " + testkit::ShellQuote(bubble));
        ASSERT_TRUE(testkit::WriteFileText(
            bubble + "/config.json",
            std::string(R"({"n":"b","du":2,"frameArry":[{"time":0,"pic":1}],"timeArry":[],)") +
                R"("x":320,"y":320,"w":200,"h":100,"tLeft":0,"tTop":0,"tWidth":)" + c.width +
                R"(,"tHeight":50})"));
        // No delegate is needed, because MakeRequest only fills in the request and draws nothing.
        auto caption = MakeCaption("A", "Fixed", 36, nullptr);
        ASSERT_EQ(caption->setBubbleEffectTemplatePath(bubble), 0);
        FontStyle style = caption->getFontStyle();
        // MakeCaption divided by 360, but the view here is 640 on each side, so the ratio is set
        // anew to get size 36.
        style.fontSizeRatio = 36.0f / 640.0f;
        caption->setFontStyle(style);
        // MakeRequest takes no view size, so the caption has to be prepared for the view first,
        // after the template and the style are set.
        caption->prepareTextGeneratorData(640, 640);
        TextGeneratorParam request;
        float scale = 0;
        EXPECT_EQ(CaptionLayout::MakeRequest(*caption, c.relayout, &request, &scale), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(request.limitWidth, c.boxW);
        // The template's height of 50 doubles to exactly 100, so both ways of rounding agree on
        // it.
        EXPECT_EQ(request.limitHeight, 100);
        EXPECT_EQ(request.fontSize, 72);
        EXPECT_NEAR(scale, 0.5f, 1e-6);
    }
}

TEST(CaptionLayout, DescriptionHasNoTextAndOnlyTheFontBaseName) {
    // Both the text and the directory are recognisable strings, so that either one leaking into
    // the description is found by the searches below.
    auto caption = MakeCaption("secret words", "/home/user/fonts/Brand.ttf", 72, nullptr);
    caption->setId(7);
    const std::string text = CaptionLayout::Describe(*caption);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("/home"), std::string::npos);
    // The text field is still present but empty, so the description keeps its shape without giving
    // the content away.
    EXPECT_NE(text.find("id=7&startTime=0&duration=0&rotate=0&scale=1&text=&position=("),
              std::string::npos);
    EXPECT_NE(text.find("fontPath:Brand.ttf"), std::string::npos);
}

}  // namespace
}  // namespace zerivo::nerbo
