// Captions through the canvas, drawn into a 640 x 360 target and read back: glyph bitmaps of the
// text stand-in at 72 pixels turned into distance fields (12 pixels of padding), one tag-20 option
// per glyph under a tag-25 group or a tag-26 box. Each glyph is checked against ffmpeg's drawtext
// of the same font and size: ink boxes and half-coverage masks, the outline ring against
// drawtext's border, the shadow shift, the fill image, overlapping glyph quads, and the box.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/model/Action.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/Canvas.h"
#include "engine/model/FreeTypeTextDelegate.h"
#include "engine/model/RenderScene.h"
#include "engine/model/SdfGenerator.h"
#include "platform/text/FontCatalog.h"
#include "renderer/engine/Engine.h"
#include "renderer/engine/tests/support/EngineTestSupport.h"
#include "renderer/nodes/CaptionTextNode.h"
#include "renderer/nodes/CompositeImageNode.h"
#include "renderer/nodes/GifContainerNode.h"
#include "renderer/nodes/ImageGroupNode.h"
#include "renderer/nodes/KeyframeActionKinds.h"
#include "renderer/nodes/NodeCache.h"
#include "renderer/nodes/PlainTextureShaders.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/options/CompositeImageOption.h"
#include "renderer/options/CompoundTextOption.h"
#include "renderer/options/GifContainerOption.h"
#include "renderer/options/ImageGroupOption.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/Image.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

constexpr int kW = 640;
constexpr int kH = 360;
constexpr uint32_t kPadding = 12;
constexpr int kFontSize = 72;
// Named on both sides: the layout asks for the family, drawtext gets the file fontconfig picks for
// it, so other installed fonts change neither.
const char* const kFamily = "DejaVu Sans";

// Rows top first, RGBA.
struct Picture {
    std::vector<uint8_t> rgba;
    int At(int x, int y, int c) const { return rgba[(size_t(y) * kW + size_t(x)) * 4 + size_t(c)]; }
};

struct MaskBox {
    int x0 = kW, y0 = kH, x1 = -1, y1 = -1;
    int w() const { return x1 - x0 + 1; }
    int h() const { return y1 - y0 + 1; }
    bool empty() const { return x1 < x0; }
};

// Pixels whose channel is above 128.
std::vector<bool> Mask(const Picture& p, int channel) {
    std::vector<bool> mask(size_t(kW) * kH);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = p.rgba[i * 4 + size_t(channel)] > 128;
    return mask;
}

MaskBox BoxOf(const std::vector<bool>& mask) {
    MaskBox b;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            if (!mask[size_t(y) * kW + size_t(x)]) continue;
            b.x0 = std::min(b.x0, x);
            b.y0 = std::min(b.y0, y);
            b.x1 = std::max(b.x1, x);
            b.y1 = std::max(b.y1, y);
        }
    }
    return b;
}

// Intersection over union of two masks with their boxes' top-left corners aligned.
double AlignedIou(const std::vector<bool>& a, const std::vector<bool>& b) {
    const MaskBox ba = BoxOf(a), bb = BoxOf(b);
    int inter = 0, uni = 0;
    for (int y = -4; y < std::max(ba.h(), bb.h()) + 4; ++y) {
        for (int x = -4; x < std::max(ba.w(), bb.w()) + 4; ++x) {
            auto at = [](const std::vector<bool>& m, const MaskBox& box, int x, int y) {
                const int px = box.x0 + x, py = box.y0 + y;
                return px >= 0 && py >= 0 && px < kW && py < kH && m[size_t(py) * kW + size_t(px)];
            };
            const bool pa = at(a, ba, x, y), pb = at(b, bb, x, y);
            inter += pa && pb;
            uni += pa || pb;
        }
    }
    return uni == 0 ? 0.0 : double(inter) / uni;
}

// One laid-out glyph as a distance field with its quad's top-left pixel and size.
struct GlyphField {
    std::shared_ptr<const uint8_t> pixels;
    uint64_t bytes = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int left = 0;
    int top = 0;
};

// The glyphs of `text` at 72 pixels, their text rectangle's top-left corner at (x, y).
std::vector<GlyphField> LayOut(const std::string& text, int x, int y) {
    FreeTypeTextDelegate delegate;
    TextGeneratorParam param;
    param.fontName = kFamily;
    param.fontSize = kFontSize;
    const std::shared_ptr<TextBitmapData> data = delegate.generateTextBitmap(text, param);
    std::vector<GlyphField> fields;
    if (!data) return fields;
    SdfGenerator generator;
    for (const auto& glyph : data->glyphs) {
        const TesqoBitmap& bitmap = *glyph->bitmap;
        if (!bitmap.data) continue;
        auto sdf = std::make_shared<TesqoBitmap>(
            bitmap.width + 2 * kPadding, bitmap.height + 2 * kPadding,
            generator.generate(bitmap.data.get(), bitmap.width, bitmap.height, kPadding));
        if (!sdf->data) continue;
        GlyphField field;
        field.pixels = std::shared_ptr<const uint8_t>(sdf, sdf->data.get());
        field.bytes = sdf->ByteCount();
        field.width = sdf->width;
        field.height = sdf->height;
        // The bitmap lies at its ink box, which may reach past the glyph's advance box.
        const TextGlyph::Rect ink = glyph->bitmapRect();
        field.left = x + int(std::lround(ink.x)) - int(kPadding);
        field.top = y + int(std::lround(data->height - ink.y - ink.height)) - int(kPadding);
        fields.push_back(field);
    }
    return fields;
}

// drawtext of `text` with `extra` filter options, white on black, read back as RGBA.
Picture DrawText(const testkit::TempDir& dir, const std::string& text, const std::string& extra) {
    const std::string out = dir.File("ref.rgba");
    const std::string font = platform::text::FontCatalog::MatchFile(kFamily);
    const bool ok =
        !font.empty() &&
        testkit::Ffmpeg("-f lavfi -i color=black:s=640x360 -vf " +
                        testkit::ShellQuote("drawtext=fontfile=" + font + ":text=" + text +
                                            ":fontsize=72:fontcolor=white:x=100:y=100" + extra) +
                        " -frames:v 1 -f rawvideo -pix_fmt rgba " + testkit::ShellQuote(out));
    Picture p;
    if (ok) p.rgba = testkit::ReadFileBytes(out);
    return p;
}

class CaptionCanvasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(canvas_.init(1), kCanvasOk);
        tolm::GLDevice* device = canvas_.getEngine()->GetDevice().get();
        target_ = device->CreateRenderTargetWithSize(kW, kH, tolm::kTextureFormatRGBA8888);
        ASSERT_TRUE(target_);
        target_->SetClearColor(tolm::Color4B{0, 0, 0, 0});
    }
    void TearDown() override {
        target_ = nullptr;
        canvas_.release();
    }

    // A tag-20 action for the field, filled white unless `edit` says otherwise.
    Action* Glyph(
        const GlyphField& field,
        const std::function<void(CompoundTextOption&)>& edit = [](CompoundTextOption&) {}) {
        auto option = std::make_shared<CompoundTextOption>();
        option->bitmapPixels = field.pixels;
        option->bitmapByteCount = field.bytes;
        option->bitmapWidth = field.width;
        option->bitmapHeight = field.height;
        option->position = {(float(field.left) + float(field.width) / 2) / kW,
                            (float(field.top) + float(field.height) / 2) / kH};
        option->size = {float(field.width) / kW, float(field.height) / kH};
        option->fillColor = {1, 1, 1, 1};
        edit(*option);
        Action* action = factory_.createAction();
        action->setOption(option);
        return action;
    }
    // The glyphs under a depth-tested group over the whole target.
    Action* Group(const std::vector<Action*>& glyphs) {
        auto option = std::make_shared<ImageGroupOption>();
        Action* action = factory_.createAction();
        action->setOption(option);
        for (Action* glyph : glyphs) EXPECT_TRUE(action->attach(glyph));
        return action;
    }
    Picture Draw(Action* root, int64_t pts = 0) {
        RenderScene scene(kW, kH);
        scene.addRootAction(root);
        EXPECT_EQ(canvas_.onSceneRequest(scene), kCanvasOk);
        target_->Begin();
        EXPECT_TRUE(canvas_.drawFrame(pts));
        target_->End();
        return Picture{
            tolm::testing::FlipRows(tolm::testing::ReadTarget(*target_), size_t(kW) * 4)};
    }

    Canvas canvas_;
    ActionFactory factory_;
    tolm::Ref<tolm::GLRenderTarget> target_;
    testkit::TempDir dir_;
};

TEST_F(CaptionCanvasTest, GlyphsMatchDrawtextAndOverlapWithoutClipping) {
    const std::vector<GlyphField> fields = LayOut("AV", 100, 100);
    ASSERT_EQ(fields.size(), 2u);
    // The padded quads of A and V overlap.
    ASSERT_LT(fields[1].left, fields[0].left + int(fields[0].width));
    // Each glyph laid out alone against drawtext of it (drawtext does not kern).
    const char* letters[2] = {"A", "V"};
    for (const char* letter : letters) {
        SCOPED_TRACE(letter);
        const std::vector<GlyphField> single = LayOut(letter, 100, 100);
        ASSERT_EQ(single.size(), 1u);
        const Picture ours = Draw(Group({Glyph(single[0])}));
        const Picture ref = DrawText(dir_, letter, "");
        ASSERT_EQ(ref.rgba.size(), size_t(kW) * kH * 4);
        const std::vector<bool> mine = Mask(ours, 0), theirs = Mask(ref, 0);
        const MaskBox a = BoxOf(mine), b = BoxOf(theirs);
        ASSERT_FALSE(a.empty());
        EXPECT_NEAR(a.w(), b.w(), 2);
        EXPECT_NEAR(a.h(), b.h(), 2);
        EXPECT_GE(AlignedIou(mine, theirs), 0.9);
    }
    // The pair as laid out together against each of its glyphs drawn alone in place.
    const Picture alone[2] = {Draw(Group({Glyph(fields[0])})), Draw(Group({Glyph(fields[1])}))};
    const Picture both = Draw(Group({Glyph(fields[0]), Glyph(fields[1])}));
    int compared = 0;
    for (size_t i = 0; i < both.rgba.size(); i += 4) {
        const bool inkA = alone[0].rgba[i + 3] > 0, inkB = alone[1].rgba[i + 3] > 0;
        if (inkA == inkB) continue;
        const Picture& one = inkA ? alone[0] : alone[1];
        for (size_t c = 0; c < 4; ++c) {
            ASSERT_NEAR(both.rgba[i + c], one.rgba[i + c], 2) << "pixel " << i / 4;
        }
        ++compared;
    }
    EXPECT_GT(compared, 1000);
}

// The ring of a 4/128 outline grows the ink box on each side as drawtext's borderw=4 does.
TEST_F(CaptionCanvasTest, OutlineRingMatchesDrawtextBorder) {
    const std::vector<GlyphField> fields = LayOut("A", 100, 100);
    ASSERT_EQ(fields.size(), 1u);
    const MaskBox fill = BoxOf(Mask(Draw(Group({Glyph(fields[0])})), 0));
    const Picture ringed = Draw(Group({Glyph(fields[0], [](CompoundTextOption& o) {
        o.innerOutlineColors = {{{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}}};
        o.innerOutlineWidths = {4.0f / 128, 0, 0, 0};
    })}));
    const MaskBox ring = BoxOf(Mask(ringed, 0));
    const MaskBox refFill = BoxOf(Mask(DrawText(dir_, "A", ""), 0));
    const MaskBox refRing = BoxOf(Mask(DrawText(dir_, "A", ":borderw=4:bordercolor=red"), 0));
    ASSERT_FALSE(ring.empty());
    EXPECT_NEAR(fill.x0 - ring.x0, refFill.x0 - refRing.x0, 1);
    EXPECT_NEAR(fill.y0 - ring.y0, refFill.y0 - refRing.y0, 1);
    EXPECT_NEAR(ring.x1 - fill.x1, refRing.x1 - refFill.x1, 1);
    EXPECT_NEAR(ring.y1 - fill.y1, refRing.y1 - refFill.y1, 1);
    // The ring is the outline colour: red without green beside the glyph's left foot.
    const int x = fill.x0 - 2, y = fill.y1 - 3;
    EXPECT_GT(ringed.At(x, y, 0), 200);
    EXPECT_LT(ringed.At(x, y, 1), 30);
}

// A shadow offset of (dx, dy) in texture units moves the shadow by dx x quad width, dy x quad
// height pixels; a fill image replaces the fill colour.
TEST_F(CaptionCanvasTest, ShadowShiftAndFillImage) {
    const std::vector<GlyphField> fields = LayOut("A", 100, 100);
    ASSERT_EQ(fields.size(), 1u);
    const GlyphField& f = fields[0];
    const std::array<float, 2> offset{0.06f, 0.09f};
    const Picture shadowed = Draw(Group({Glyph(f, [&](CompoundTextOption& o) {
        o.fillColor = {1, 0, 0, 1};
        o.shadowColor = {0, 1, 0, 1};
        o.shadowOffset = offset;
    })}));
    const MaskBox glyph = BoxOf(Mask(shadowed, 0));
    const MaskBox shadow = BoxOf(Mask(shadowed, 1));
    ASSERT_FALSE(shadow.empty());
    EXPECT_NEAR(shadow.x1 - glyph.x1, offset[0] * float(f.width), 1.0);
    EXPECT_NEAR(shadow.y1 - glyph.y1, offset[1] * float(f.height), 1.0);

    tolm::Ref<tolm::Image> image = tolm::Image::Create(canvas_.getEngine());
    const uint8_t blue[4] = {0, 0, 255, 255};
    ASSERT_TRUE(image->InitWithRawData(blue, sizeof(blue), 1, 1, false));
    const Picture filled = Draw(Group({Glyph(f, [&](CompoundTextOption& o) {
        o.fillColor = {1, 0, 0, 1};
        o.fillImage = image;
    })}));
    const MaskBox ink = BoxOf(Mask(filled, 2));
    EXPECT_NEAR(ink.w(), glyph.w(), 1);
    EXPECT_TRUE(BoxOf(Mask(filled, 0)).empty());
}

// A tag-26 box over the middle half of the target: the box fills 0.8 x 0.6 of the node, the
// border line frames the node, the glyph stays in front of the box.
TEST_F(CaptionCanvasTest, BoxWithInsetAndBorderUnderTheGlyphs) {
    const std::vector<GlyphField> fields = LayOut("A", 280, 140);
    ASSERT_EQ(fields.size(), 1u);
    auto option = std::make_shared<CompositeImageOption>();
    option->sizeX = 0.5f;
    option->sizeY = 0.5f;
    option->fillColor = {0, 0, 1, 1};
    option->inset = {0.1f, 0.2f};
    option->lineWidth = 4.0f / 320;
    option->borderColor = 0xff00ff00u;
    option->pixelWidth = 320;
    option->pixelHeight = 180;
    Action* box = factory_.createAction();
    box->setOption(option);
    // In the box's unit square: the glyph's window placement scaled by 2 about the centre.
    Action* glyph = Glyph(fields[0]);
    auto glyphOption = std::static_pointer_cast<CompoundTextOption>(glyph->getOption());
    for (int i = 0; i < 2; ++i) {
        glyphOption->position[size_t(i)] = 0.5f + (glyphOption->position[size_t(i)] - 0.5f) * 2;
        glyphOption->size[size_t(i)] *= 2;
    }
    ASSERT_TRUE(box->attach(glyph));
    const Picture p = Draw(box);
    ASSERT_TRUE(
        tolm::RTTI_Cast<tolm::CompositeImageNode>(canvas_.getNodeCache()->find(box->getId())));
    ASSERT_TRUE(
        tolm::RTTI_Cast<tolm::CaptionTextNode>(canvas_.getNodeCache()->find(glyph->getId())));
    // Node: x 160..479, y 90..269; box 0.8 x 0.6 of it: 256 x 108 from (192, 126).
    std::vector<bool> blueOnly(size_t(kW) * kH);
    for (size_t i = 0; i < blueOnly.size(); ++i) {
        blueOnly[i] = p.rgba[i * 4 + 2] > 128 && p.rgba[i * 4] < 128;
    }
    const MaskBox b = BoxOf(blueOnly);
    EXPECT_NEAR(b.x0, 192, 1);
    EXPECT_NEAR(b.y0, 126, 1);
    EXPECT_NEAR(b.w(), 256, 1);
    EXPECT_NEAR(b.h(), 108, 1);
    EXPECT_EQ(p.At(161, 180, 1), 255);  // border line
    EXPECT_EQ(p.At(478, 100, 1), 255);
    // The glyph: white ink inside the box, as wide as drawn alone.
    const MaskBox alone = BoxOf(Mask(Draw(Group({Glyph(fields[0])})), 0));
    std::vector<bool> white(size_t(kW) * kH);
    for (size_t i = 0; i < white.size(); ++i) {
        white[i] = p.rgba[i * 4] > 128 && p.rgba[i * 4 + 1] > 128 && p.rgba[i * 4 + 2] > 128;
    }
    const MaskBox ink = BoxOf(white);
    EXPECT_NEAR(ink.w(), alone.w(), 1);
    EXPECT_NEAR(ink.h(), alone.h(), 1);
}

// Depth is cleared only where the groups draw, and not under the box's border, which is then drawn
// without reading depth. A box whose glyphs reach outside it (one exactly over a glyph another
// group drew first; that group's other glyph leaves its depth in the shared buffer where the box
// makes its fill picture), with turned and shadowed glyphs: its first frame (the picture made)
// and a later one (the picture kept) equal those of the same scene with the whole buffer cleared.
TEST_F(CaptionCanvasTest, PartialDepthClearDrawsLikeTheWholeClear) {
    const std::vector<GlyphField> first = LayOut("A", 40, 230);
    const std::vector<GlyphField> below = LayOut("W", 150, 250);  // only the first group's
    const std::vector<GlyphField> inside = LayOut("BV", 250, 80);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(below.size(), 1u);
    ASSERT_EQ(inside.size(), 2u);
    auto option = std::make_shared<CompositeImageOption>();
    option->centerX = 0.6f;
    option->centerY = 0.4f;
    option->sizeX = 0.5f;
    option->sizeY = 0.4f;
    option->fillColor = {0, 0, 1, 1};
    option->inset = {0.05f, 0.05f};
    option->lineWidth = 4.0f / 320;
    option->borderColor = 0xff00ff00u;
    option->pixelWidth = 320;
    option->pixelHeight = 144;
    // Window placement into the box's unit square.
    const auto intoBox = [&](CompoundTextOption& o) {
        o.position = {0.5f + (o.position[0] - option->centerX) / option->sizeX,
                      0.5f + (o.position[1] - option->centerY) / option->sizeY};
        o.size = {o.size[0] / option->sizeX, o.size[1] / option->sizeY};
    };
    const std::array<std::array<float, 4>, 4> redRing{{{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}}};
    const auto frame = [&] {
        target_->Begin();
        EXPECT_TRUE(canvas_.drawFrame(0));
        target_->End();
        return Picture{
            tolm::testing::FlipRows(tolm::testing::ReadTarget(*target_), size_t(kW) * 4)};
    };
    struct Frames {
        Picture made, kept;
        size_t scissors = 0;
    };
    const auto run = [&](bool whole) {
        Action* earlier = Group({Glyph(first[0]), Glyph(below[0])});
        Action* box = factory_.createAction();
        box->setOption(option);
        EXPECT_TRUE(box->attach(Glyph(first[0], [&](CompoundTextOption& o) {
            intoBox(o);
            o.fillColor = {1, 0, 0, 1};
        })));
        EXPECT_TRUE(box->attach(Glyph(inside[0], [&](CompoundTextOption& o) {
            intoBox(o);
            o.innerOutlineColors = redRing;
            o.innerOutlineWidths = {4.0f / 128, 0, 0, 0};
            o.shadowColor = {0, 0, 0, 1};
            o.shadowOffset = {0.05f, 0.05f};
        })));
        EXPECT_TRUE(box->attach(Glyph(inside[1], [&](CompoundTextOption& o) {
            intoBox(o);
            o.position[1] += 0.5f;  // across the box's lower edge
            o.rotation = 0.4f;
            o.shadowColor = {0, 1, 0, 1};
            o.shadowOffset = {-0.04f, 0.06f};
        })));
        RenderScene scene(kW, kH);
        scene.addRootAction(earlier);
        scene.addRootAction(box);
        EXPECT_EQ(canvas_.onSceneRequest(scene), kCanvasOk);
        for (Action* group : {earlier, box}) {
            auto* node =
                tolm::RTTI_Cast<tolm::ImageGroupNode>(canvas_.getNodeCache()->find(group->getId()));
            EXPECT_TRUE(node);
            if (node) node->SetWholeDepthClear(whole);
        }
        Frames frames;
        frames.made = frame();
        tolm::testing::GLCallRecorder calls;
        frames.kept = frame();
        frames.scissors = calls.Count("glScissor");
        return frames;
    };
    const auto differing = [](const Picture& a, const Picture& b) {
        int count = 0;
        for (size_t i = 0; i < a.rgba.size(); i += 4) {
            count += !std::equal(a.rgba.begin() + long(i), a.rgba.begin() + long(i) + 4,
                                 b.rgba.begin() + long(i));
        }
        return count;
    };
    const Frames whole = run(true);
    const Frames partial = run(false);
    ASSERT_EQ(whole.kept.rgba.size(), size_t(kW) * kH * 4);
    EXPECT_EQ(whole.scissors, 0u);
    EXPECT_GT(partial.scissors, 0u);  // the partial clear ran
    EXPECT_EQ(differing(partial.made, whole.made), 0);
    EXPECT_EQ(differing(partial.kept, whole.kept), 0);
    // The box's red A covers the first group's white one; the box's fill is under the V.
    const MaskBox ink = BoxOf(Mask(Draw(Group({Glyph(first[0])})), 0));
    ASSERT_FALSE(ink.empty());
    int red = 0;
    for (int y = ink.y0; y <= ink.y1; ++y) {
        for (int x = ink.x0; x <= ink.x1; ++x) {
            red += whole.kept.At(x, y, 0) > 200 && whole.kept.At(x, y, 1) < 60;
        }
    }
    EXPECT_GT(red, 300);
}

// An options-only request that recolours the caption reaches the glyph without uploading its
// bitmap again.
TEST_F(CaptionCanvasTest, RecolouringOptionsKeepTheGlyphTexture) {
    const std::vector<GlyphField> fields = LayOut("A", 100, 100);
    ASSERT_EQ(fields.size(), 1u);
    Action* glyph = Glyph(fields[0]);
    Action* group = Group({glyph});
    const MaskBox white = BoxOf(Mask(Draw(group), 1));
    ASSERT_FALSE(white.empty());
    std::static_pointer_cast<CompoundTextOption>(glyph->getOption())->fillColor = {1, 0, 0, 1};
    RenderScene scene(kW, kH);
    scene.addRootAction(group);
    tolm::testing::GLCallRecorder calls;
    ASSERT_EQ(canvas_.onSceneOptionsRequest(scene), kCanvasOk);
    EXPECT_EQ(calls.Count("glTexImage2D") + calls.Count("glTexSubImage2D"), 0u);
    target_->Begin();
    ASSERT_TRUE(canvas_.drawFrame(0));
    target_->End();
    Picture p{tolm::testing::FlipRows(tolm::testing::ReadTarget(*target_), size_t(kW) * 4)};
    EXPECT_TRUE(BoxOf(Mask(p, 1)).empty());
    const MaskBox red = BoxOf(Mask(p, 0));
    EXPECT_EQ(red.w(), white.w());
    EXPECT_EQ(red.h(), white.h());
}

// A bitmap whose buffer does not cover its size is refused: the node has no texture and draws
// nothing; a covering one is drawn.
TEST_F(CaptionCanvasTest, BitmapShorterThanItsSizeIsRefused) {
    const std::vector<GlyphField> fields = LayOut("A", 100, 100);
    ASSERT_EQ(fields.size(), 1u);
    for (const bool shortBuffer : {true, false}) {
        SCOPED_TRACE(shortBuffer ? "short" : "whole");
        Action* glyph = Glyph(fields[0], [&](CompoundTextOption& o) {
            if (shortBuffer) o.bitmapByteCount -= 4;
        });
        const Picture p = Draw(Group({glyph}));
        auto* node =
            tolm::RTTI_Cast<tolm::CaptionTextNode>(canvas_.getNodeCache()->find(glyph->getId()));
        ASSERT_TRUE(node);
        EXPECT_EQ(node->GetTextTexture() == nullptr, shortBuffer);
        EXPECT_EQ(BoxOf(Mask(p, 0)).empty(), shortBuffer);
    }
}

// A bubble animation (tag 27) through the canvas: a custom-shader keyframe action handed in by a
// frame-animation request makes the container compose in a window-sized target from the next
// frame; a request that clears the node's actions frees the target at the next frame. The
// composed picture goes through the action's shader (red frame shown blue).
TEST_F(CaptionCanvasTest, CustomShaderActionGivesTheContainerATarget) {
    const std::string frame = dir_.File("red.png");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i color=red:s=32x32 -frames:v 1 " + testkit::ShellQuote(frame)));
    auto option = std::make_shared<GifContainerOption>();
    option->gif.framePaths = {frame};
    option->gif.framePictures = {0};
    option->gif.frameTimes = {0};
    option->gif.prefetchCount = 0;
    option->gif.duration = 10'000'000;
    option->size = {0.5f, 0.5f};
    Action* bubble = factory_.createAction();
    bubble->setOption(option);
    auto swap = std::make_shared<tolm::CustomKeyframeAction>();
    swap->setShaders(tolm::plain_texture::VertexWithoutFlip(),
                     "precision mediump float;\n"
                     "varying vec2 textureCoordinate;\n"
                     "uniform sampler2D inputImageTexture;\n"
                     "void main() { gl_FragColor = texture2D(inputImageTexture, "
                     "textureCoordinate).bgra; }\n");
    swap->setStartTime(0);
    swap->setDuration(10'000'000);

    Picture p = Draw(bubble);
    auto* node =
        tolm::RTTI_Cast<tolm::GifContainerNode>(canvas_.getNodeCache()->find(bubble->getId()));
    ASSERT_TRUE(node);
    EXPECT_FALSE(node->GetTarget());
    EXPECT_GT(p.At(kW / 2, kH / 2, 0), 240);

    canvas_.onFrameAnimationRequest({{bubble->getId(), {swap}}}, false);
    target_->Begin();
    ASSERT_TRUE(canvas_.drawFrame(40'000));
    target_->End();
    ASSERT_TRUE(node->GetTarget());
    EXPECT_EQ(node->GetTarget()->GetWidth(), uint32_t(kW));
    EXPECT_EQ(node->GetTarget()->GetHeight(), uint32_t(kH));
    p.rgba = tolm::testing::FlipRows(tolm::testing::ReadTarget(*target_), size_t(kW) * 4);
    EXPECT_LT(p.At(kW / 2, kH / 2, 0), 15);
    EXPECT_GT(p.At(kW / 2, kH / 2, 2), 240);
    EXPECT_EQ(p.At(10, 10, 3), 0);

    canvas_.onFrameAnimationRequest({{bubble->getId(), {}}}, true);
    ASSERT_TRUE(canvas_.drawFrame(80'000));
    EXPECT_FALSE(node->GetTarget());
}

}  // namespace
}  // namespace zerivo::nerbo
