// Stickers, image, text and text-over-GIF nodes drawn through the canvas on a headless GL context
// and read back: an animated sticker package made from an ffmpeg GIF (frames timed by ffprobe)
// through the sticker manager; a PNG with alpha as a file sticker (tag 17) and as a pixel sticker
// (tag 16) against ffmpeg's RGBA, premultiplied; a text image (tag 19) against TextImageCreator's
// picture; a bitmap provider's picture (tag 21) at the size the window and scale bases give; and a
// text node (tag 24) composing its text over its GIF part where that part is placed.

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/model/Action.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/ActionSource.h"
#include "engine/model/ActionWrapper.h"
#include "engine/model/Canvas.h"
#include "engine/model/GifStickerInfo.h"
#include "engine/model/ImageStickerInfo.h"
#include "engine/model/RenderScene.h"
#include "engine/model/StickerManager.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/engine/tests/support/EngineTestSupport.h"
#include "renderer/nodes/GifNode.h"
#include "renderer/nodes/ImageNode.h"
#include "renderer/nodes/KeyframeActionKinds.h"
#include "renderer/nodes/NodeCache.h"
#include "renderer/nodes/TextImageCreator.h"
#include "renderer/nodes/TextNode.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/GifReference.h"
#include "renderer/options/BitmapImageOption.h"
#include "renderer/options/ImageGroupOption.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/TextImageOption.h"
#include "renderer/options/TextNodeOption.h"
#include "renderer/rhi/GLCall.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using tolm::testing::GifReference;

// Draws scenes into an offscreen framebuffer of 64 x 48 pixels and compares what is read back with
// reference pixels. The suite makes its GIF frames, sticker package and PNG once with ffmpeg; each
// test gets its own canvas and target. Sticker tests go from a StickerManager through an
// ActionWrapper to a root action, while the other tests put an option straight on an action with
// Root. In both cases Scene must hand the action to the canvas before Frame draws it. Sizes are
// chosen so that pictures map to the window pixel for pixel, which lets plain pixel comparison
// work.
constexpr uint32_t kGifWidth = GifReference::kWidth;
constexpr uint32_t kGifHeight = GifReference::kHeight;

// The origin of the sticker manager: an image group without depth testing that the stickers hang
// under (it draws nothing itself).
class GroupSource : public ActionSource {
  public:
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override {
        // On a call without an option a new group is made; otherwise the same object is kept and
        // only its size is rewritten, so whoever holds it sees the change too.
        std::shared_ptr<Option> out = option;
        if (!out) {
            auto group = std::make_shared<ImageGroupOption>();
            group->depthTest = 0;
            out = group;
        }
        out->width = width;
        out->height = height;
        // The caller may pass no result. When there is one, the option is filed under this
        // source's own action id.
        if (result) result->addOption(out, getActionId());
        return out;
    }
};

// A provider that records the sizes asked and answers a solid colour (or nothing).
class SolidProvider : public BitmapProvider {
  public:
    // The vector is one pixel of 4 bytes, repeated over the whole picture. An empty vector makes
    // the provider answer with nothing.
    explicit SolidProvider(std::vector<uint8_t> rgba) : rgba_(std::move(rgba)) {}
    std::vector<uint8_t> Draw(uint32_t width, uint32_t height) override {
        // Recorded before the early return, so a test can check the requested size even when the
        // provider gives no picture.
        asked.push_back({width, height});
        if (rgba_.empty()) return {};
        std::vector<uint8_t> pixels;
        // The size_t cast makes the product 64-bit on 64-bit targets, before it could wrap in 32
        // bits. A request of 16 x 12 gives 192 pixels, or 768 bytes.
        for (size_t i = 0; i < size_t(width) * height; ++i) {
            pixels.insert(pixels.end(), rgba_.begin(), rgba_.end());
        }
        return pixels;
    }
    std::vector<std::pair<uint32_t, uint32_t>> asked;

  private:
    std::vector<uint8_t> rgba_;
};

// Scales each colour channel by its pixel's alpha and leaves alpha alone. The condition i + 3 <
// size skips an incomplete pixel at the end and handles an empty vector.
std::vector<uint8_t> Premultiplied(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out = rgba;
    for (size_t i = 0; i + 3 < out.size(); i += 4) {
        // Adding 127 before dividing rounds to the nearest value: colour 200 at alpha 128 gives
        // (25600 + 127) / 255 = 100, and colour 255 at alpha 255 stays 255.
        for (int c = 0; c < 3; ++c) out[i + c] = uint8_t((out[i + c] * out[i + 3] + 127) / 255);
    }
    return out;
}

// Copies the 4 bytes of one pixel from tightly packed rows. In a 64-wide picture (32, 24) starts
// at byte (24 x 64 + 32) x 4 = 6272. The caller must keep x and y inside the picture; nothing here
// checks them.
std::vector<uint8_t> Pixel(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x,
                           uint32_t y) {
    const size_t at = (size_t(y) * width + x) * 4;
    return std::vector<uint8_t>(rgba.begin() + at, rgba.begin() + at + 4);
}

class CanvasStickerTest : public ::testing::Test {
  protected:
    // Runs once for the suite. Tests that use these results first assert that they are not empty,
    // so a failed ffmpeg step shows up there too.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testkit::TempDir>("canvas_sticker");
        ASSERT_TRUE(tolm::testing::MakeGifReference(folder_->path(), "f_", &gif_));
        // The package names its pictures "f_<number>.png", numbered from 1.
        std::ofstream config(folder_->File("config.json"));
        // The GIF times are whole microseconds and the package wants seconds, hence the division
        // by 1e6: 1'500'000 becomes 1.5.
        config << R"({"n":"f_","du":)" << double(gif_.total) / 1e6
               << R"(,"type":0,"w":1.0,"h":1.0,"a":0,"frameArry":[)";
        for (size_t i = 0; i < gif_.times.size(); ++i) {
            // The comma goes before every entry except the first, which keeps the JSON list valid
            // for any number of frames. Frame i names picture i + 1 because the files count from
            // 1.
            config << (i ? "," : "") << R"({"time":)" << double(gif_.times[i]) / 1e6 << R"(,"pic":)"
                   << i + 1 << "}";
        }
        // A single time section spans the whole animation, from 0 to its total length.
        config << R"(],"timeArry":[{"beginTime":0,"endTime":)" << double(gif_.total) / 1e6
               << R"(,"shrink":0}]})";
        config.close();

        // A testsrc2 picture whose alpha runs from 0 at the left to 255 at the right.
        alphaPng_ = folder_->File("alpha.png");
        // With 64 columns the alpha grows by 255 / 63, about 4 per column, so the picture covers
        // transparent, partly transparent and opaque pixels in one image.
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=size=64x48 -frames:v 1 -vf \"format=rgba,geq=r='r(X,Y)':g='g(X,"
            "Y)':b='b(X,Y)':a='255*X/(W-1)'\" " +
            testkit::ShellQuote(alphaPng_)));
        const std::string raw = alphaPng_ + ".rgba";
        // ffmpeg decodes the PNG again to raw RGBA, which gives a reference that does not depend
        // on the engine's own decoder.
        ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(alphaPng_) +
                                    " -pix_fmt rgba -f rawvideo " + testkit::ShellQuote(raw)));
        alphaRgba_ = testkit::ReadFileBytes(raw);
        // 64 x 48 x 4 = 12288 bytes; any other size would shift the rows in later comparisons.
        ASSERT_EQ(alphaRgba_.size(), size_t(kGifWidth) * kGifHeight * 4);
    }
    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        ASSERT_EQ(canvas_.init(1), kCanvasOk);
        // Made after the canvas is initialised and then tied to its engine, because the
        // framebuffer needs the engine's GL context.
        target_ = tolm::FrameBuffer::create(kGifWidth, kGifHeight, tolm::TextureOptions{});
        ASSERT_TRUE(target_);
        target_->setEngine(canvas_.getEngine());
    }
    void TearDown() override {
        // The target depends on the canvas's engine, so it goes first, in the reverse order of
        // SetUp.
        target_.reset();
        canvas_.release();
    }

    // Replaces the canvas's scene with one holding just this root. A failed ASSERT returns only
    // from this helper; the calling test carries on.
    void Scene(Action* root) {
        RenderScene scene(kGifWidth, kGifHeight);
        scene.addRootAction(root);
        ASSERT_EQ(canvas_.onSceneRequest(scene), kCanvasOk);
    }

    Action* Root(const std::shared_ptr<Option>& option) {
        Action* action = factory_->createAction();
        action->setOption(option);
        return action;
    }

    // The canvas's frame at pts, RGBA rows top first.
    std::vector<uint8_t> Frame(int64_t pts) {
        target_->bind();
        // Clears to transparent black, so nothing from an earlier frame remains and a pixel no
        // node covered reads as (0, 0, 0, 0). Several tests depend on that value.
        TOLM_GL(glClearColor, 0.0f, 0.0f, 0.0f, 0.0f);
        TOLM_GL(glClear, GL_COLOR_BUFFER_BIT);
        // The canvas draws into whichever framebuffer is bound, so the bind above must come first.
        EXPECT_TRUE(canvas_.drawFrame(pts));
        target_->unbind();
        std::vector<uint8_t> rgba(size_t(kGifWidth) * kGifHeight * 4);
        EXPECT_TRUE(target_->readPixels(rgba.data()));
        // GL hands rows back bottom first, while the reference pictures start at the top. Each row
        // is 64 x 4 = 256 bytes.
        return tolm::testing::FlipRows(rgba, size_t(kGifWidth) * 4);
    }

    // Shared by the tests of the suite, which only read them after setup.
    static inline std::unique_ptr<testkit::TempDir> folder_;
    static inline GifReference gif_;
    static inline std::string alphaPng_;
    static inline std::vector<uint8_t> alphaRgba_;

    Canvas canvas_;
    // Held by shared pointer because ActionWrapper::Create takes the factory that way.
    std::shared_ptr<ActionFactory> factory_ = std::make_shared<ActionFactory>();
    std::shared_ptr<tolm::FrameBuffer> target_;
};

TEST_F(CanvasStickerTest, AnimatedStickerShowsTheFramesFfprobeLists) {
    ASSERT_FALSE(gif_.pngs.empty());
    auto manager = std::make_shared<StickerManager>(std::make_shared<GroupSource>(), 0);
    auto wrapper = ActionWrapper::Create(factory_, *manager);
    ASSERT_NE(wrapper, nullptr);
    auto sticker = std::make_shared<GifStickerInfo>();
    sticker->stickerId = 1;
    sticker->resourcePath = folder_->path();
    // Centre 0.5 with width and height 1 are fractions of the window, so the sticker covers it
    // exactly and each GIF pixel lands on one window pixel.
    sticker->centerX = 0.5f;
    sticker->centerY = 0.5f;
    sticker->width = 1;
    sticker->height = 1;
    // Twice the animation's length, so the second half of the samples checks that it starts over.
    sticker->duration = 2 * gif_.total;
    sticker->displayWidth = kGifWidth;
    sticker->displayHeight = kGifHeight;
    manager->addSticker(sticker);
    // Adding a sticker changes the set of nodes, so the update must ask for a rebuild. The scene
    // is sent only after this call, once the root action has the sticker under it.
    ASSERT_TRUE(manager->updateAction(wrapper.get(), kGifWidth, kGifHeight)->needRebuild());
    Scene(wrapper->getRootAction());
    auto* node = tolm::RTTI_Cast<tolm::GifNode>(
        canvas_.getNodeCache()->find(uint32_t(sticker->getActionId())));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetFrameCount(), int32_t(gif_.pngs.size()));

    for (int i = 0; i < 50; ++i) {
        // Fifty samples over two rounds. The second term moves each one by less than 9000 off the
        // even grid, 7919 for i = 1 and 15838 % 9000 = 6838 for i = 2. It is fixed arithmetic, so
        // a failure repeats at the same times.
        const int64_t t = i * (2 * gif_.total) / 50 + (i * 7919) % 9000;
        const size_t expected = gif_.FrameAt(t);
        EXPECT_TRUE(tolm::testing::RgbPsnrAtLeast("sticker_frame", Frame(t), gif_.rgba[expected],
                                                  kGifWidth, kGifHeight, 45.0))
            << "t " << t << " frame " << expected;
    }
    // The sticker loads through the engine's image cache: this thread decoded nothing.
    EXPECT_EQ(node->GetDirectDecodes(), 0u);
}

TEST_F(CanvasStickerTest, PngWithAlphaDrawsOneToOnePremultiplied) {
    ASSERT_FALSE(alphaRgba_.empty());
    const std::vector<uint8_t> expected = Premultiplied(alphaRgba_);
    // Points into the expected vector, which lives until the end of the test, so the pixels
    // outlast the draws. These pixels are already premultiplied, while the PNG file is not; both
    // must end as the same picture.
    const StickerImageBuffer buffer{expected.data(), kGifWidth, kGifHeight, kGifWidth * 4};
    struct Case {
        const char* name;
        int32_t tag;
        std::function<void(ImageStickerInfo&)> fill;
    };
    const Case cases[] = {
        {"pixels", kTagOfImageBuffer,
         [&](ImageStickerInfo& s) { s.buffer = std::make_shared<StickerImageBuffer>(buffer); }},
        {"file", kTagOfImageFile, [](ImageStickerInfo& s) { s.resourcePath = alphaPng_; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager and wrapper for each case, so the scene holds only that case's sticker.
        auto manager = std::make_shared<StickerManager>(std::make_shared<GroupSource>(), 0);
        auto wrapper = ActionWrapper::Create(factory_, *manager);
        auto sticker = std::make_shared<ImageStickerInfo>();
        sticker->stickerId = 2;
        sticker->centerX = 0.5f;
        sticker->centerY = 0.5f;
        sticker->width = 1;
        sticker->height = 1;
        c.fill(*sticker);
        manager->addSticker(sticker);
        manager->updateAction(wrapper.get(), kGifWidth, kGifHeight);
        Scene(wrapper->getRootAction());
        tolm::QVNNode* node = canvas_.getNodeCache()->find(uint32_t(sticker->getActionId()));
        ASSERT_NE(tolm::RTTI_Cast<tolm::ImageNode>(node), nullptr);
        Frame(0);  // the second frame must look the same as the first
        const std::vector<uint8_t> shown = Frame(0);
        EXPECT_TRUE(tolm::testing::RgbPsnrAtLeast(std::string("png_") + c.name, shown, expected,
                                                  kGifWidth, kGifHeight, 45.0));
        // The comparison above is about colour, so alpha is checked apart. The loop starts at byte
        // 3 and steps by 4 to visit alpha bytes only, and a difference of 1 is accepted as
        // rounding.
        int worstAlpha = 0;
        for (size_t i = 3; i < shown.size(); i += 4) {
            worstAlpha = std::max(worstAlpha, std::abs(int(shown[i]) - int(expected[i])));
        }
        EXPECT_LE(worstAlpha, 1);
    }
}

TEST_F(CanvasStickerTest, TextImageShowsTheCreatorsPicture) {
    auto option = std::make_shared<TextImageOption>();
    option->text = "Hi";
    option->textColor = 0xFFFFCC00;
    option->backgroundColor = 0x80204060;
    // Fractions of 1 make the picture fill the window, so it can be compared without scaling.
    option->widthFraction = 1;
    option->heightFraction = 1;
    Scene(Root(option));
    tolm::TextImageCreator creator;
    // The reference is made from the option's own fields, including the font name and stroke
    // colour left at their defaults, so both pictures start from the same input.
    tolm::Ref<tolm::Image> picture = creator.createImage(
        option->text, option->fontName, false, option->textColor, option->strokeColor,
        option->backgroundColor, float(kGifWidth), float(kGifHeight));
    ASSERT_TRUE(picture);
    // The frame is read back premultiplied, so the creator's picture is comparable only in that
    // form.
    ASSERT_TRUE(picture->IsPremultiplied());
    const uint8_t* data = picture->GetData();
    const std::vector<uint8_t> expected(data, data + size_t(kGifWidth) * kGifHeight * 4);
    EXPECT_TRUE(tolm::testing::RgbPsnrAtLeast("text_image", Frame(0), expected, kGifWidth,
                                              kGifHeight, 45.0));
}

TEST_F(CanvasStickerTest, BitmapProviderDrawsAtTheRuleSizeOrNotAtAll) {
    struct Case {
        const char* name;
        int32_t baseWidth;
        std::vector<uint8_t> colour;
        // The picture size the provider must be asked for, which is separate from the size of the
        // quad on screen.
        std::pair<uint32_t, uint32_t> asked;
        bool drawn;
    };
    // Window 64 x 48, fractions 0.5: 64 x 0.5 x 0.5 = 16 wide without a base, 720 x 0.5 = 360 with
    // one; 48 x 0.5 x 0.5 = 12 high.
    const Case cases[] = {
        {"window", 0, {0, 255, 0, 255}, {16, 12}, true},
        {"base", 720, {0, 255, 0, 255}, {360, 12}, true},
        {"null answer", 0, {}, {16, 12}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = std::make_shared<SolidProvider>(c.colour);
        auto option = std::make_shared<BitmapImageOption>();
        option->provider = provider;
        option->widthFraction = 0.5f;
        option->heightFraction = 0.5f;
        option->scaleBaseWidth = c.baseWidth;
        Scene(Root(option));
        // Scene alone must trigger the request, exactly once, since nothing has been drawn yet.
        ASSERT_EQ(provider->asked.size(), 1u);
        EXPECT_EQ(provider->asked[0], c.asked);
        const std::vector<uint8_t> shown = Frame(0);
        // The quad covers the middle half of the window.
        EXPECT_EQ(Pixel(shown, kGifWidth, 32, 24), (c.drawn ? std::vector<uint8_t>{0, 255, 0, 255}
                                                            : std::vector<uint8_t>{0, 0, 0, 0}));
        EXPECT_EQ(Pixel(shown, kGifWidth, 4, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    }
}

TEST_F(CanvasStickerTest, TextNodePutsItsTextOverItsGifPartWhereThatIsPlaced) {
    ASSERT_FALSE(gif_.pngs.empty());
    auto option = std::make_shared<TextNodeOption>();
    option->duration = 1'000'000;
    // The GIF part: the first frame over the whole window.
    option->gif.framePaths = {gif_.pngs[0]};
    option->gif.framePictures = {0};
    option->gif.frameTimes = {0};
    option->gif.timeSections = {{0, 1'000'000, 0, 0, 0}};
    option->gif.centerX = 0.5f;
    option->gif.centerY = 0.5f;
    option->gif.stickerWidth = 1;
    option->gif.stickerHeight = 1;
    option->gif.prefetchCount = 0;
    // The text part: a provider's solid red quad, 16 x 12 pixels in the middle of the window.
    option->textKind = kTagOfBitmapImage;
    option->bitmap.provider = std::make_shared<SolidProvider>(std::vector<uint8_t>{255, 0, 0, 255});
    // A quarter of 64 x 48 is 16 x 12, so centred the red quad covers columns 24 to 39 and rows 18
    // to 29. The sample points below are chosen around that area.
    option->bitmap.widthFraction = 0.25f;
    option->bitmap.heightFraction = 0.25f;
    option->text.duration = 5;  // overwritten by the outer time range
    Action* action = Root(option);
    Scene(action);
    auto* node =
        tolm::RTTI_Cast<tolm::TextNode>(canvas_.getNodeCache()->find(uint32_t(action->getId())));
    ASSERT_NE(node, nullptr);
    // The node writes the outer range back into the option itself, so the 5 set above must be gone
    // both there and in the node's text part.
    EXPECT_EQ(option->text.duration, 1'000'000);
    EXPECT_EQ(node->GetTextPart().GetDuration(), 1'000'000);

    const std::vector<uint8_t> transparent{0, 0, 0, 0};
    const std::vector<uint8_t> red{255, 0, 0, 255};
    // Screen pixel (x, y) shows the GIF's pixel (x - dx, y).
    auto expectGif = [&](const std::vector<uint8_t>& shown, uint32_t x, uint32_t y, int dx) {
        // x must be at least dx, or the column would wrap when converted to unsigned. With dx =
        // 16, screen column 20 shows GIF column 4.
        const std::vector<uint8_t> want = Pixel(gif_.rgba[0], kGifWidth, uint32_t(int(x) - dx), y);
        const std::vector<uint8_t> got = Pixel(shown, kGifWidth, x, y);
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(got[ch], want[ch], 2) << x << "," << y;
    };
    auto shown = Frame(500'000);
    // Row 5 is above the red quad, so these columns must all show the GIF; (10, 24) is on the
    // quad's rows but left of it.
    for (uint32_t x : {3u, 20u, 45u, 60u}) expectGif(shown, x, 5, 0);
    expectGif(shown, 10, 24, 0);
    EXPECT_EQ(Pixel(shown, kGifWidth, 32, 24), red);

    // Placed by the option a quarter window to the right (16 pixels): the text stays in the
    // middle, over it.
    option->gif.centerX = 0.75f;
    RenderScene scene(kGifWidth, kGifHeight);
    scene.addRootAction(action);
    // The same action is sent again with its option edited in place, through the options request
    // instead of a full scene request.
    ASSERT_EQ(canvas_.onSceneOptionsRequest(scene), kCanvasOk);
    shown = Frame(500'000);
    // The GIF now starts at column 16, so column 8 is uncovered.
    EXPECT_EQ(Pixel(shown, kGifWidth, 8, 24), transparent);
    for (uint32_t x : {20u, 45u, 60u}) expectGif(shown, x, 5, 16);
    EXPECT_EQ(Pixel(shown, kGifWidth, 32, 24), red);

    // The node's own keyframe motion moves the composed picture: back by 16 pixels.
    auto move = std::make_shared<tolm::MoveKeyframeAction>(0.0f, 0.0f, 0.0f, 0.0f);
    move->setStartTime(0);
    move->setDuration(1'000'000);
    canvas_.onFrameAnimationRequest({{action->getId(), {move}}}, true);
    shown = Frame(500'000);
    for (uint32_t x : {3u, 30u, 45u}) expectGif(shown, x, 5, 0);
    // The part of the GIF beyond the window's right edge was cut off when the picture was
    // composed. After the move back by 16, columns 48 to 63 are therefore empty.
    EXPECT_EQ(Pixel(shown, kGifWidth, 56, 5), transparent);
    // The text moves with the composed picture this time: its centre goes from column 32 to 16.
    EXPECT_EQ(Pixel(shown, kGifWidth, 16, 24), red);
}

}  // namespace
}  // namespace zerivo::nerbo
