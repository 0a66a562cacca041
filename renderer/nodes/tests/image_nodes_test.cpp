// Image, text-image and image-group nodes drawn headless: bad pixels and files draw nothing; the
// inclusive end of an image node's time range; the image options' refusals (rows that do not
// cover, bitmap sizes out of range, providers answering nothing or the wrong size) keep the
// node's picture; a text image that cannot be made keeps the previous one; the group's depth test
// keeps the first of two overlapping children in front; a text node whose provider draws nothing
// shows its GIF part; the blur node's picture fades in over the blur; a 0 x 0 window draws without
// GL errors.

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/BlurImageNode.h"
#include "renderer/nodes/GifNode.h"
#include "renderer/nodes/ImageGroupNode.h"
#include "renderer/nodes/ImageNode.h"
#include "renderer/nodes/SettingOption.h"
#include "renderer/nodes/TextImageNode.h"
#include "renderer/nodes/TextNode.h"
#include "renderer/nodes/tests/support/ColorTestSupport.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/options/BitmapImageOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"
#include "renderer/options/TextNodeOption.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using setting_option::ApplyOption;
using testing::LogCapture;

// Comparisons with these colours are exact in all four channels, so they suit pixels the tests
// build in memory. Tests that show an ffmpeg-made picture allow a few levels of difference
// instead, because its colour conversion does not return pure 0 and 255.
const std::vector<uint8_t> kClear{0, 0, 0, 0};
const std::vector<uint8_t> kRed{255, 0, 0, 255};
const std::vector<uint8_t> kBlue{0, 0, 255, 255};

// A rowBytes of 0 means tight rows; otherwise it must be at least width * 4, or the last row would
// be written past the end of the buffer. Bytes beyond the pixels of a row stay 0xEE: with width 4
// and rowBytes 24, bytes 16 to 23 of each row are filler, so a reader that ignores the row length
// shows grey instead of the colour. A height of 0 gives an empty vector.
std::vector<uint8_t> Solid(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                           uint32_t rowBytes = 0) {
    if (rowBytes == 0) rowBytes = width * 4;
    std::vector<uint8_t> pixels(size_t(rowBytes) * height, 0xEE);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            std::copy(rgba.begin(), rgba.end(), pixels.begin() + y * rowBytes + x * 4);
        }
    }
    return pixels;
}

// The window is 64 x 48, which the fractional placements in the tests are worked out against: the
// centre pixel is (32, 24). GoogleTest builds a new fixture object for each test, so the temporary
// folder is not shared between tests either.
class ImageNodesTest : public testing::NodeTest {
  protected:
    ImageNodesTest() : NodeTest(64, 48) {}

    std::unique_ptr<ImageNode> Node(uint32_t id = 16) {
        auto node = std::make_unique<ImageNode>(id);
        node->SetEngine(&engine());
        return node;
    }
    // The colour at the window's centre after drawing `node` at pts.
    std::vector<uint8_t> Centre(QVNNode& node, int64_t pts = 0) {
        return testing::PixelAt(DrawToScreen(node, pts), width(), width() / 2, height() / 2);
    }
    // A node showing solid red over the whole window.
    std::unique_ptr<ImageNode> RedNode() {
        // The pixel buffer is gone when this returns, before the node is first drawn, so the
        // helper relies on SetPixels needing the pointer only during the call.
        std::unique_ptr<ImageNode> node = Node();
        const std::vector<uint8_t> red = Solid(kRed, 4, 4);
        node->SetPixels(red.data(), 4, 4, Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1);
        return node;
    }

    testkit::TempDir folder_{"image_nodes"};
};

TEST_F(ImageNodesTest, BadPixelsAndFilesDrawNothing) {
    const std::string garbage = folder_.File("garbage.png");
    ASSERT_TRUE(testkit::WriteFileText(garbage, "no picture here"));
    const std::vector<uint8_t> red = Solid(kRed, 4, 4);
    // Each case is one call that leaves the node without a usable picture. The lambdas capture the
    // file name, the pixels and the fixture by reference, so they may only run inside this test.
    struct Case {
        const char* name;
        std::function<void(ImageNode&)> set;
    };
    const Case cases[] = {
        {"null pixels",
         [](ImageNode& n) { n.SetPixels(nullptr, 4, 4, Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1); }},
        {"zero width",
         [&](ImageNode& n) { n.SetPixels(red.data(), 0, 4, Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1); }},
        {"zero height",
         [&](ImageNode& n) { n.SetPixels(red.data(), 4, 0, Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1); }},
        {"missing file",
         [&](ImageNode& n) {
             // This file is never created, whereas garbage.png exists but holds text, so opening
             // and decoding fail in separate cases.
             n.SetImage(folder_.File("missing.png"), Vec2(0.5f, 0.5f), Vec2(1, 1), 0);
         }},
        {"undecodable file",
         [&](ImageNode& n) { n.SetImage(garbage, Vec2(0.5f, 0.5f), Vec2(1, 1), 0); }},
        {"no image",
         [](ImageNode& n) { n.SetImage(Ref<Image>(), Vec2(0.5f, 0.5f), Vec2(1, 1), 0); }},
        {"NaN placement",
         [&](ImageNode& n) {
             n.SetPixels(red.data(), 4, 4, Vec2(std::nanf(""), 0.5f), Vec2(1, 1), 0, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drawing red first proves that the node and its placement work, so a clear centre
        // afterwards can only come from the call under test. A new node per case keeps one failure
        // from hiding the next.
        std::unique_ptr<ImageNode> node = RedNode();
        EXPECT_EQ(Centre(*node), kRed);
        c.set(*node);  // replaces the picture: from the next draw on there is none
        EXPECT_EQ(Centre(*node), kClear);
        EXPECT_EQ(TOLM_GL(glGetError), GLenum(GL_NO_ERROR));
    }
}

TEST_F(ImageNodesTest, VisibleThroughTheEndOfItsTimeRange) {
    std::unique_ptr<ImageNode> node = RedNode();
    // The range is 1000 + 500, and 1500 itself still shows red; the first hidden time is 1501. The
    // GIF node differs: it is already hidden at start + duration.
    node->SetTimeRange(1000, 500);
    const std::pair<int64_t, std::vector<uint8_t>> probes[] = {
        {999, kClear}, {1000, kRed}, {1500, kRed}, {1501, kClear}};
    for (const auto& [pts, colour] : probes) EXPECT_EQ(Centre(*node, pts), colour) << pts;
    // Activity is a separate question from visibility: the node still counts as active long after
    // its picture has gone.
    EXPECT_TRUE(node->IsActiveAt(1'000'000));
}

TEST_F(ImageNodesTest, PixelOptionRowsRepackedOrRefused) {
    // Every node starts out red, so a blue centre means the option's pixels were taken and a red
    // one means they were refused and the old picture survived.
    struct Case {
        const char* name;
        uint32_t width, height, bytesPerRow;
        size_t size;  // bytes of the option's pixels
        std::vector<uint8_t> centre;
        size_t refusals;
    };
    // A 4-pixel row needs 16 bytes, so 12 per row is refused. Four rows of 16 need 64 bytes, so 63
    // is refused by a single byte. Padded rows take 24 x 4 = 96 bytes and must come out as blue,
    // without the filler.
    const Case cases[] = {
        {"tight rows", 4, 4, 16, 64, kBlue, 0},          {"padded rows", 4, 4, 24, 96, kBlue, 0},
        {"rows of 0 mean tight", 4, 4, 0, 64, kBlue, 0}, {"short rows", 4, 4, 12, 64, kRed, 1},
        {"too few bytes", 4, 4, 16, 63, kRed, 1},        {"zero height", 4, 0, 16, 64, kRed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ImageNode> node = RedNode();
        auto option = std::make_shared<zerivo::nerbo::ImageBufferOption>();
        // The buffer is built with at least 16 bytes per row, even when the option will claim 0 or
        // 12, because Solid needs room for four whole pixels.
        option->pixels = Solid(kBlue, c.width, c.height, std::max<uint32_t>(c.bytesPerRow, 16));
        // The resize sets the exact byte count of the case: it cuts 64 to 63 for "too few bytes".
        // For "zero height" it grows an empty buffer to 64, so that refusal cannot be blamed on
        // missing bytes.
        option->pixels.resize(c.size, 0xEE);
        option->pixelWidth = c.width;
        option->pixelHeight = c.height;
        option->bytesPerRow = c.bytesPerRow;
        option->centerX = option->centerY = 0.5f;
        option->stickerWidth = option->stickerHeight = 1;
        LogCapture log;
        ApplyOption(node.get(), option, &engine());
        EXPECT_EQ(log.CountContaining("pixels refused"), c.refusals);
        EXPECT_EQ(Centre(*node), c.centre);
    }
}

// Answers `answerWidth` x `answerHeight` blue pixels (or nothing) and records what it was asked.
class BlueProvider : public zerivo::nerbo::BitmapProvider {
  public:
    // A size of -1 echoes whatever is asked for, a width of 0 answers an empty vector, and other
    // values are answered whatever the request, so 3 x 3 gives 36 bytes.
    BlueProvider(int answerWidth = -1, int answerHeight = -1)
        : answerWidth_(answerWidth), answerHeight_(answerHeight) {}
    std::vector<uint8_t> Draw(uint32_t width, uint32_t height) override {
        ++calls;
        if (answerWidth_ == 0) return {};
        const uint32_t w = answerWidth_ < 0 ? width : uint32_t(answerWidth_);
        const uint32_t h = answerHeight_ < 0 ? height : uint32_t(answerHeight_);
        return Solid(kBlue, w, h);
    }
    // The counter separates a request refused before the provider is asked (0 calls) from an
    // answer refused afterwards (1 call).
    int calls = 0;

  private:
    int answerWidth_, answerHeight_;
};

TEST_F(ImageNodesTest, BitmapOptionDrawsOnlyAFittingAnswer) {
    // A null line means that no particular message is looked for. Each provider belongs to one
    // case, so its call count starts from 0.
    struct Case {
        const char* name;
        std::shared_ptr<BlueProvider> provider;
        float widthFraction;
        int32_t baseWidth;
        int calls;
        const char* line;
        std::vector<uint8_t> centre;
    };
    const float nan = std::nanf("");
    // The answers of 0 and 36 bytes are rejected only after one call, while a bad fraction or base
    // width is rejected with none. As for "below a pixel", 0.01 of the 64-pixel window is 0.64 of
    // a pixel.
    const Case cases[] = {
        {"fits", std::make_shared<BlueProvider>(), 1, 0, 1, nullptr, kBlue},
        {"null answer", std::make_shared<BlueProvider>(0, 0), 1, 0, 1, "answered 0 bytes", kRed},
        {"wrong size", std::make_shared<BlueProvider>(3, 3), 1, 0, 1, "answered 36 bytes", kRed},
        {"no provider", nullptr, 1, 0, 0, "has no bitmap provider", kRed},
        {"NaN fraction", std::make_shared<BlueProvider>(), nan, 0, 0, "refused", kRed},
        {"below a pixel", std::make_shared<BlueProvider>(), 0.01f, 0, 0, "refused", kRed},
        {"huge base", std::make_shared<BlueProvider>(), 1, 1 << 30, 0, "refused", kRed},
        {"negative base", std::make_shared<BlueProvider>(), 1, -64, 0, "refused", kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ImageNode> node = RedNode();
        auto option = std::make_shared<zerivo::nerbo::BitmapImageOption>();
        option->provider = c.provider;
        option->widthFraction = c.widthFraction;
        option->heightFraction = 1;
        option->scaleBaseWidth = c.baseWidth;
        LogCapture log;
        ApplyOption(node.get(), option, &engine());
        if (c.provider) {
            EXPECT_EQ(c.provider->calls, c.calls);
        }
        if (c.line) {
            EXPECT_EQ(log.CountContaining(c.line), 1u);
        }
        // This line is expected once in every case, including the refused ones and the one without
        // a provider, so it must be logged whatever the outcome.
        EXPECT_EQ(log.CountContaining("LLLL width"), 1u);
        EXPECT_EQ(Centre(*node), c.centre);
    }
}

TEST_F(ImageNodesTest, TextImageThatCannotBeMadeKeepsThePreviousPicture) {
    TextImageNode node(19);
    node.SetEngine(&engine());
    TextRecord record;
    record.text = "A";
    record.backgroundColor = 0xFF0000FF;  // opaque blue behind the text
    record.widthFraction = 1;
    record.heightFraction = 1;
    node.SetText(record);
    // The corner is sampled rather than the centre because the glyph may cover the centre, while
    // pixel (1, 1) shows only the background.
    const std::vector<uint8_t> corner = testing::PixelAt(DrawToScreen(node), width(), 1, 1);
    EXPECT_EQ(corner, kBlue);

    // The capture starts after the first SetText, so the count covers only the failing one.
    LogCapture log;
    record.widthFraction = 0;  // a text image of no width
    node.SetText(record);
    EXPECT_EQ(log.CountContaining("create text node image failed"), 1u);
    EXPECT_EQ(testing::PixelAt(DrawToScreen(node), width(), 1, 1), kBlue);
}

TEST_F(ImageNodesTest, TextNodeWithoutABitmapShowsItsGifPartOnly) {
    const std::string blue = folder_.File("blue.png");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i color=c=blue:s=8x8 -frames:v 1 " + testkit::ShellQuote(blue)));
    for (int answer : {0, 3}) {  // nothing, then 3 x 3 pixels for a larger ask
        SCOPED_TRACE(answer);
        TextNode node(24);
        node.SetEngine(&engine());
        auto option = std::make_shared<zerivo::nerbo::TextNodeOption>();
        option->duration = 1000;
        option->gif.framePaths = {blue};
        option->gif.framePictures = {0};
        option->gif.frameTimes = {0};
        option->gif.timeSections = {{0, 1000, 0, 0, 0}};
        option->gif.centerX = option->gif.centerY = 0.5f;
        option->gif.stickerWidth = option->gif.stickerHeight = 1;
        option->gif.prefetchCount = 0;
        // The text kind selects the bitmap option as the source of the text part, which is how the
        // provider comes to be asked.
        option->textKind = zerivo::nerbo::kTagOfBitmapImage;
        option->bitmap.provider = std::make_shared<BlueProvider>(answer, answer);
        option->bitmap.widthFraction = option->bitmap.heightFraction = 0.5f;
        LogCapture log;
        ApplyOption(&node, option, &engine());
        EXPECT_EQ(log.CountContaining("bitmap provider answered"), 1u);
        // The provider's pixels and the GIF are both blue, so the centre colour alone could not
        // tell which part was drawn. The missing text image shows that the blue below comes from
        // the GIF.
        EXPECT_FALSE(node.GetTextPart().GetImage());
        const std::vector<uint8_t> centre = Centre(node, 500);  // ffmpeg's blue is 254
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(centre[ch], kBlue[ch], 2) << ch;
        EXPECT_EQ(TOLM_GL(glGetError), GLenum(GL_NO_ERROR));
    }
}

// The red child spans 0.2 to 0.6 of the width and the blue one 0.4 to 0.8, so both cover the
// centre. Of the sampled columns, 16 lies only in red, 32 in both and 48 only in blue. With the
// depth test off the later child paints over the earlier one; with it on the earlier child stays
// in front.
TEST_F(ImageNodesTest, GroupDepthTestKeepsTheFirstOfOverlappingChildren) {
    struct Case {
        uint8_t depth;
        std::vector<uint8_t> overlap;
    };
    for (const Case& c : {Case{1, kRed}, Case{0, kBlue}}) {
        SCOPED_TRACE(int(c.depth));
        ImageGroupNode group(25);
        group.SetEngine(&engine());
        group.SetDepthStencil(c.depth, 1);
        group.SetLayout(Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1);
        const std::vector<uint8_t> red = Solid(kRed, 2, 2), blue = Solid(kBlue, 2, 2);
        std::unique_ptr<ImageNode> left = Node(1), right = Node(2);
        left->SetPixels(red.data(), 2, 2, Vec2(0.4f, 0.5f), Vec2(0.4f, 0.4f), 0, 1);
        right->SetPixels(blue.data(), 2, 2, Vec2(0.6f, 0.5f), Vec2(0.4f, 0.4f), 0, 1);
        // The group receives plain pointers; the unique_ptrs here keep ownership. Joining the
        // group also changes the child: its coordinate mode becomes 1 and its viewport the unit
        // square, so the placements above count as fractions of the group.
        ASSERT_TRUE(group.AddChild(left.get()));
        ASSERT_TRUE(group.AddChild(right.get()));
        EXPECT_EQ(left->GetCoordinateMode(), 1u);
        EXPECT_FLOAT_EQ(left->GetViewportSize().x, 1.0f);
        // The range is set after the children have joined, and the check on the right child shows
        // that the group passes it on.
        group.SetTimeRange(0, 100);
        EXPECT_EQ(right->GetDuration(), 100);

        const std::vector<uint8_t> shown = DrawToScreen(group, 50);
        const uint32_t y = height() / 2;
        EXPECT_EQ(testing::PixelAt(shown, width(), uint32_t(width() * 0.25), y), kRed);
        EXPECT_EQ(testing::PixelAt(shown, width(), width() / 2, y), c.overlap);
        EXPECT_EQ(testing::PixelAt(shown, width(), uint32_t(width() * 0.75), y), kBlue);
        EXPECT_EQ(TOLM_GL(glGetError), GLenum(GL_NO_ERROR));
    }

    // Groups asking to share get one renderer; one that does not share gets its own; enable 0
    // drops it.
    ImageGroupNode a(1), b(2), own(3);
    for (ImageGroupNode* g : {&a, &b, &own}) g->SetEngine(&engine());
    a.SetDepthStencil(1, 1);
    b.SetDepthStencil(1, 1);
    own.SetDepthStencil(1, 0);
    ASSERT_NE(a.GetDepthStencil(), nullptr);
    EXPECT_EQ(a.GetDepthStencil(), b.GetDepthStencil());
    EXPECT_NE(own.GetDepthStencil(), a.GetDepthStencil());
    // Switching off the depth test in one sharing group clears that group's own pointer.
    a.SetDepthStencil(0, 1);
    EXPECT_EQ(a.GetDepthStencil(), nullptr);
}

TEST_F(ImageNodesTest, BlurNodeFadesItsPictureInOverTheBlur) {
    const std::string white = folder_.File("white.png");
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=white:s=8x8 -frames:v 1 " +
                                testkit::ShellQuote(white)));
    // The black input is declared before the blur node, so it is destroyed after the node that
    // refers to it. Blurred black stays black, which makes the grey level at the centre a direct
    // measure of the white picture's strength.
    testing::ProbeNode black(7);
    black.SetEngine(&engine());
    black.SetColor(0, 0, 0, 1);
    BlurImageNode node(39);
    node.SetEngine(&engine());
    node.SetTimeRange(0, 1'000'000);
    // The picture covers the middle half of the window, columns 16 to 48 and rows 12 to 36, so
    // pixel (2, 2) shows the blur alone.
    node.setImage(white, Vec2(0.5f, 0.5f), Vec2(0.5f, 0.5f), 0);
    ASSERT_TRUE(node.SetInput(&black, 0));
    struct Case {
        int64_t pts;
        int centre;  // grey level at the centre: 255 x strength
    };
    // At 500'000 the expected 150 is about 0.59 of full strength, and at 910'000 the picture is
    // fully in. The last time lies beyond the 1'000'000 range, where the picture no longer
    // contributes.
    for (const Case& c : {Case{910'000, 255}, Case{500'000, 150}, Case{2'000'000, 0}}) {
        SCOPED_TRACE(c.pts);
        const std::vector<uint8_t> shown = DrawToScreen(node, c.pts);
        EXPECT_NEAR(testing::PixelAt(shown, width(), width() / 2, height() / 2)[0], c.centre, 2);
        EXPECT_EQ(testing::PixelAt(shown, width(), 2, 2)[0], 0);
    }
}

// On a thread whose engine has no window size yet (0 x 0): the text node makes no target and
// draws nothing, the image and GIF nodes draw their quads; no GL error either way.
TEST(ImageNodesNoWindow, ZeroByZeroWindowDrawsWithoutGlErrors) {
    testkit::TempDir folder("image_nodes_no_window");
    const std::string red = folder.File("red.png");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i color=c=red:s=8x8 -frames:v 1 " + testkit::ShellQuote(red)));
    // Results leave the thread through these two variables and are checked after the join. An
    // early return in the thread leaves the vector empty, so a failed setup shows up as a wrong
    // count.
    std::vector<std::vector<uint8_t>> centres;
    GLenum error = GL_NO_ERROR;
    std::thread([&] {
        Engine& engine = Engine::GetInstance();
        if (!engine.Init(true) || !engine.GetDevice()) return;
        {
            // With no window to draw to, the test supplies its own 16 x 16 target. The enclosing
            // block destroys the target and the nodes before DestroyInstance, while the engine
            // they use still exists.
            Ref<GLRenderTarget> target = engine.GetDevice()->CreateRenderTargetWithSize(16, 16, 3);
            if (!target) return;
            target->SetClearColor(Color4B{0, 0, 0, 0});
            GifDescription d;
            d.duration = 1000;
            d.framePaths = {red};
            d.frameOrder = {0};
            d.frameTimes = {0};
            d.segments = {{0, 1000, 0, 0, 0}};
            TextNode text(24);
            GifNode gif(14);
            ImageNode image(16);
            for (FrameAnimationNode* node :
                 std::initializer_list<FrameAnimationNode*>{&text, &gif, &image}) {
                node->SetEngine(&engine);
            }
            // The text node gets the same GIF and time range as the GIF node, so its clear result
            // is not due to a lack of content.
            text.SetGif(d);
            text.SetGifTimeRange(0, 1000);
            gif.SetParams(d);
            gif.SetTimeRange(0, 1000);
            image.SetImage(red, Vec2(0.5f, 0.5f), Vec2(1, 1), 0);
            // The order of this list fixes the indices checked below: text, GIF, image. Each node
            // draws in its own Begin and End pass and is read back before the next one starts.
            for (QVNNode* node : std::initializer_list<QVNNode*>{&text, &gif, &image}) {
                target->Begin();
                node->Update(500);
                node->Draw(Mat4());
                target->End();
                centres.push_back(testing::PixelAt(testing::ReadTarget(*target), 16, 8, 8));
            }
            // GL errors belong to the context current on this thread, so the error has to be
            // fetched here, before the engine is destroyed.
            error = TOLM_GL(glGetError);
        }
        Engine::DestroyInstance();
    }).join();
    // This must be a fatal check, because the lines below index the vector.
    ASSERT_EQ(centres.size(), 3u);
    EXPECT_EQ(centres[0], kClear);  // the text node
    EXPECT_GE(centres[1][0], 250);  // the GIF node (ffmpeg's red is 253)
    EXPECT_GE(centres[2][0], 250);  // the image node
    EXPECT_EQ(error, GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace tolm
