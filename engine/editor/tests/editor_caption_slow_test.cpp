// Captions through the editor service: a caption "Ab" with an outline, laid out by the test with
// the FreeType text generator into 12-px padded distance fields, becomes one glyph action per
// glyph; a colour change keeps the glyph actions, a text change rebuilds them; a font texture
// that does not decode is left out. Exported at 4 Mbit/s over [0.5 s, 1.5 s) of a 2 s testsrc2
// edit, it changes pixels only inside its box and only during its span, and only the frames of
// its span take a GL pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorCaptionOptions.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/ComposeCounts.h"
#include "engine/editor/tests/support/EditorEventLog.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/layout/OptionCast.h"
#include "engine/model/Caption.h"
#include "engine/model/FreeTypeTextDelegate.h"
#include "engine/model/SdfGenerator.h"
#include "engine/model/TextBitmapData.h"
#include "renderer/nodes/KeyframeActionKinds.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

constexpr int kW = 640;
constexpr int kH = 360;
constexpr uint32_t kPadding = 12;

// The glyphs of `text` at 72 px as distance fields; boxes in the padded text rectangle's pixels,
// bottom-left origin.
std::shared_ptr<TextBitmapData> LayOut(const std::string& text) {
    FreeTypeTextDelegate delegate;
    TextGeneratorParam param;
    param.fontName = "DejaVu Sans";  // named, so that other installed fonts change nothing
    param.fontSize = 72;
    const std::shared_ptr<TextBitmapData> plain = delegate.generateTextBitmap(text, param);
    auto data = std::make_shared<TextBitmapData>();
    if (!plain) return data;
    data->width = plain->width + 2 * kPadding;
    data->height = plain->height + 2 * kPadding;
    SdfGenerator generator;
    for (const auto& glyph : plain->glyphs) {
        const TesqoBitmap& bitmap = *glyph->bitmap;
        if (!bitmap.data) continue;
        auto field = std::make_unique<TextGlyph>();
        field->bitmap = std::make_shared<TesqoBitmap>(
            bitmap.width + 2 * kPadding, bitmap.height + 2 * kPadding,
            generator.generate(bitmap.data.get(), bitmap.width, bitmap.height, kPadding));
        field->x = glyph->x;
        field->y = glyph->y;
        field->width = float(field->bitmap->width);
        field->height = float(field->bitmap->height);
        field->codePoint = glyph->codePoint;
        data->glyphs.push_back(std::move(field));
    }
    return data;
}

// A white caption with a red outline, laid out for the 640x360 display.
std::shared_ptr<Caption> MakeCaption(const std::string& text) {
    auto caption = std::make_shared<Caption>();
    caption->setText(text);
    caption->setStartTime(500'000);
    caption->setDuration(1'000'000);
    caption->setColor(Color(1, 1, 1, 1));
    caption->setOutlineWidth(12.8f);
    caption->setOutlineColor(Color(1, 0, 0, 1));
    caption->setTextBitmapData(LayOut(text), 1.0f);
    caption->prepareRenderData(float(kW), float(kH));
    return caption;
}

class EditorCaptionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=640x360:r=30:d=2 -f lavfi -i anullsrc=r=48000:cl=mono -t 2 "
            "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
            testkit::ShellQuote(dir_->File("main.mp4"))));
        ASSERT_TRUE(testkit::WriteFileBytes(dir_->File("broken.png"), std::vector<uint8_t>(64, 7)));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        log_.Attach(*core_);
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, kW, kH, service_));
        AddVideoArgs main{dir_->File("main.mp4"), 0, 2'000'000, {}, kW, kH};
        ASSERT_EQ(service_->RunTask("AddVideo", main), 1);
    }
    void TearDown() override { StopEditorService(*service_, *core_); }
    void Prepare(const std::string& out) {
        EncodeParams params{30.0, 30, 4'000'000, 23, kW, kH, 48000, 1, 1, 3};
        ASSERT_NO_FATAL_FAILURE(PrepareExport(*service_, params, out));
    }
    void Play() {
        ASSERT_EQ(service_->RunTask("Play"), 0);
        ASSERT_TRUE(log_.WaitForEndOrError(std::chrono::seconds(120)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(log_.Count(kEditorEventError), 0u);
    }
    // The glyph actions of the caption in the layout, in order.
    std::vector<Action*> GlyphActions(int32_t id) {
        const auto& captions = service_->FilterState().captions;
        const auto found = captions.find(uint32_t(id));
        if (found == captions.end()) return {};
        Action* group = service_->Layout().FindAction(found->second.actionId);
        if (!group) return {};
        for (Action* box : group->getAttachments()) {
            if (box->getOption() && box->getOption()->tag == kTagOfCompositeImage) {
                return box->getAttachments();
            }
        }
        return {};
    }
    // Decoded frames of a file as RGB24.
    static std::vector<uint8_t> Frames(const std::string& file) {
        const auto run =
            testkit::RunCommand("ffmpeg -nostdin -v error -i " + testkit::ShellQuote(file) +
                                " -f rawvideo -pix_fmt rgb24 -");
        return std::vector<uint8_t>(run.output.begin(), run.output.end());
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
    EditorEventLog log_;
};
std::unique_ptr<testkit::TempDir> EditorCaptionTest::dir_;

TEST_F(EditorCaptionTest, GlyphActionsFollowColourAndTextChanges) {
    const auto caption = MakeCaption("Ab");
    ASSERT_EQ(caption->getTextBitmapData()->glyphs.size(), 2u);
    ASSERT_EQ(service_->RunTask("AddCaption", caption), 0);
    const int32_t id = caption->getId();
    ASSERT_GT(id, 0);
    Prepare(dir_->File("unused.mp4"));
    // One glyph action per glyph, laid out again under the same id after the rebuild.
    const std::vector<Action*> glyphs = GlyphActions(id);
    ASSERT_EQ(glyphs.size(), 2u);
    std::vector<uint32_t> ids;
    for (Action* glyph : glyphs) {
        auto* option = OptionAs<CompoundTextOption>(glyph->getOption());
        ASSERT_NE(option, nullptr);
        EXPECT_EQ(option->start, 500'000);
        EXPECT_EQ(option->duration, 1'000'000);
        EXPECT_FLOAT_EQ(option->innerOutlineWidths[0], 0.1f);
        ids.push_back(glyph->getId());
    }
    // The glyphs sit side by side inside the text rectangle.
    auto* a = OptionAs<CompoundTextOption>(glyphs[0]->getOption());
    auto* b = OptionAs<CompoundTextOption>(glyphs[1]->getOption());
    EXPECT_LT(a->position[0], b->position[0]);
    for (auto* option : {a, b}) {
        EXPECT_GT(option->position[0] - option->size[0] / 2, -0.01f);
        EXPECT_LT(option->position[0] + option->size[0] / 2, 1.01f);
    }

    // A colour change updates the glyph options in place.
    caption->resetDirtyFlag();
    caption->setColor(Color(0, 1, 0, 1));
    ASSERT_EQ(service_->RunTask("UpdateCaption", caption), 0);
    const std::vector<Action*> recoloured = GlyphActions(id);
    ASSERT_EQ(recoloured.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(recoloured[i]->getId(), ids[i]);
        auto* option = OptionAs<CompoundTextOption>(recoloured[i]->getOption());
        EXPECT_FLOAT_EQ(option->fillColor[0], 0.0f);
        EXPECT_FLOAT_EQ(option->fillColor[1], 1.0f);
    }

    // A text change rebuilds them, one per glyph of the new text.
    caption->setText("Abc");
    caption->setTextBitmapData(LayOut("Abc"), 1.0f);
    caption->prepareRenderData(float(kW), float(kH));
    ASSERT_EQ(service_->RunTask("UpdateCaption", caption), 0);
    const std::vector<Action*> rebuilt = GlyphActions(id);
    ASSERT_EQ(rebuilt.size(), 3u);
    for (Action* glyph : rebuilt) {
        EXPECT_EQ(std::find(ids.begin(), ids.end(), glyph->getId()), ids.end());
    }

    // Unknown captions, wrong records and deletion.
    auto stranger = MakeCaption("x");
    stranger->setId(987654);
    EXPECT_EQ(service_->RunTask("UpdateCaption", stranger), kEditorCaptionUnknown);
    EXPECT_EQ(service_->RunTask("AddCaption", std::shared_ptr<Caption>()), kEditorBadArgument);
    EXPECT_EQ(service_->RunTask("AddCaption", int32_t(1)), kEditorBadArgument);
    EXPECT_EQ(service_->RunTask("FindCaption", int32_t(0)), 0);
    EXPECT_TRUE(service_->DeleteCaptionView(uint32_t(id)));
    EXPECT_FALSE(service_->DeleteCaptionView(uint32_t(id)));
    EXPECT_TRUE(GlyphActions(id).empty());
}

TEST_F(EditorCaptionTest, BadRectanglesAreRefusedWithNothingAdded) {
    struct Case {
        const char* name;
        std::function<void(Caption&)> spoil;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"position not a number", [&](Caption& c) { c.setPosition(nan, 0.5f); }},
        {"huge size", [](Caption& c) { c.setSize(1e30f, 0.2f); }},
        {"infinite scale", [](Caption& c) { c.setScale(INFINITY); }},
        {"rotation not a number", [&](Caption& c) { c.setRotate(nan); }},
        {"negative duration", [](Caption& c) { c.setDuration(-5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto caption = MakeCaption("Ab");
        c.spoil(*caption);
        EXPECT_EQ(service_->RunTask("AddCaption", caption), kEditorBadArgument);
        EXPECT_TRUE(service_->FilterState().captions.empty());
        // An update with a spoilt rectangle leaves the caption in force as it was.
        auto good = MakeCaption("Ab");
        ASSERT_EQ(service_->RunTask("AddCaption", good), 0);
        const float before = service_->FilterState().captions.begin()->second.group->position[0];
        c.spoil(*good);
        EXPECT_EQ(service_->RunTask("UpdateCaption", good), kEditorBadArgument);
        EXPECT_EQ(service_->FilterState().captions.begin()->second.group->position[0], before);
        EXPECT_TRUE(service_->DeleteCaptionView(uint32_t(good->getId())));
    }
    // A caption with a frame animation hands it to the render plugin under its id.
    auto animated = MakeCaption("Ab");
    FrameAnimationParam param;
    param.action = std::make_shared<tolm::AlphaKeyframeAction>(0.0f, 1.0f);
    param.action->setDuration(500'000);
    animated->addFrameAnimation(param);
    EXPECT_EQ(service_->RunTask("AddCaption", animated), 0);
}

TEST_F(EditorCaptionTest, FontTextureThatDoesNotDecodeIsLeftOut) {
    EXPECT_FALSE(DecodeFontTexture(dir_->File("broken.png"), nullptr));
    EXPECT_FALSE(DecodeFontTexture(dir_->File("missing.png"), nullptr));
    EXPECT_FALSE(DecodeFontTexture("", nullptr));
    const std::string good = dir_->File("font.png");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i color=red:s=8x8 -frames:v 1 " + testkit::ShellQuote(good)));
    const auto image = DecodeFontTexture(good, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetWidth(), 8u);
    // Glyph options carry the decoded texture, or none.
    const auto caption = MakeCaption("Ab");
    for (const auto& option : BuildGlyphOptions(*caption, image)) {
        EXPECT_TRUE(OptionAs<CompoundTextOption>(option)->fillImage);
    }
    for (const auto& option : BuildGlyphOptions(*caption, nullptr)) {
        EXPECT_FALSE(OptionAs<CompoundTextOption>(option)->fillImage);
    }
}

TEST_F(EditorCaptionTest, GlyphsWithoutUsableBoxesAreSkipped) {
    struct Case {
        const char* name;
        float x, y, width, height;
        size_t kept;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"plain", 0, 0, 10, 10, 1},           {"no width", 0, 0, 0, 10, 0},
        {"negative height", 0, 0, 10, -1, 0}, {"not a number", nan, 0, 10, 10, 0},
        {"infinite", 0, INFINITY, 10, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = std::make_shared<TextBitmapData>();
        data->width = 100;
        data->height = 50;
        auto glyph = std::make_unique<TextGlyph>();
        glyph->x = c.x;
        glyph->y = c.y;
        glyph->width = c.width;
        glyph->height = c.height;
        glyph->bitmap = std::make_shared<TesqoBitmap>(4, 4, TesqoBitmap::Allocate(4, 4));
        data->glyphs.push_back(std::move(glyph));
        Caption caption;
        caption.setTextBitmapData(data, 1.0f);
        EXPECT_EQ(BuildGlyphOptions(caption, nullptr).size(), c.kept);
    }
}

TEST_F(EditorCaptionTest, ExportChangesPixelsOnlyInsideTheBoxDuringTheSpan) {
    const std::string plainOut = dir_->File("plain.mp4");
    Prepare(plainOut);
    Play();
    TearDown();
    log_.Clear();
    core_ = std::make_shared<zerivo::MicroCoreHandler>();
    SetUp();
    const auto caption = MakeCaption("Ab");
    ASSERT_EQ(service_->RunTask("AddCaption", caption), 0);
    const std::string captionOut = dir_->File("caption.mp4");
    testkit::UmbLogCapture capture;
    Prepare(captionOut);
    Play();
    // Only the 31 frames the caption shows on are drawn; the others skip the GL pass.
    ASSERT_EQ(service_->RunTask("Stop"), 0);
    const ComposeCounts counts = FindComposeCounts(capture);
    EXPECT_EQ(counts.frames, 60);
    EXPECT_EQ(counts.passed, 29);

    const std::vector<uint8_t> plain = Frames(plainOut);
    const std::vector<uint8_t> captioned = Frames(captionOut);
    const size_t frameBytes = size_t(kW) * kH * 3;
    ASSERT_GE(plain.size(), 60 * frameBytes);
    ASSERT_GE(captioned.size(), 60 * frameBytes);
    // The caption's box in pixels, with a margin for the outline and the coding.
    const auto position = caption->getPosition();
    const auto size = caption->getSize();
    const int margin = 8;
    const int x0 = int((position.x - size.x / 2) * kW) - margin;
    const int x1 = int((position.x + size.x / 2) * kW) + margin;
    const int y0 = int((position.y - size.y / 2) * kH) - margin;
    const int y1 = int((position.y + size.y / 2) * kH) + margin;
    for (size_t n = 0; n < 60; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        // Render nodes show at both ends of their range: the frame at 1.5 s included.
        const bool during = n >= 15 && n <= 45;
        size_t changedInside = 0, changedOutside = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const size_t at = n * frameBytes + (size_t(y) * kW + size_t(x)) * 3;
                int diff = 0;
                for (int c = 0; c < 3; ++c) {
                    diff = std::max(diff, std::abs(int(plain[at + size_t(c)]) -
                                                   int(captioned[at + size_t(c)])));
                }
                if (diff < 60) continue;
                const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
                (inside ? changedInside : changedOutside)++;
            }
        }
        EXPECT_EQ(changedOutside, 0u);
        if (during) {
            EXPECT_GT(changedInside, 500u);
        } else {
            EXPECT_EQ(changedInside, 0u);
        }
    }
}

}  // namespace
}  // namespace editor_test
