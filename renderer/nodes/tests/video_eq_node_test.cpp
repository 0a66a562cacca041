// The video equaliser at 640 x 360 over testsrc2: neutral values make no stage and copy the input;
// stages always run brightness, contrast, saturation, sharpness, whatever the order of the
// setters, and their chain equals ffmpeg's filters in that order on every frame; stage targets
// keep storage and follow the window; with a texture loader manager the stages draw over the
// stream's registered quad only.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/VideoFrame.h"
#include "renderer/engine/Engine.h"
#include "renderer/loaders/TextureLoaderManager.h"
#include "renderer/nodes/BrightnessNode.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/LoadableNodeGeometry.h"
#include "renderer/nodes/VideoEqNode.h"
#include "renderer/nodes/tests/support/ColorTestSupport.h"
#include "renderer/nodes/tests/support/EffectTestSupport.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/rhi/GLCall.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::NodeTest;
using testing::PictureNode;
using testing::ProbeNode;

using testing::kFrameHeight;
using testing::kFrameWidth;

// Ids come out in the order GetStages holds the stages, so a single comparison against a list
// checks both which stages exist and the order they run in.
std::vector<uint32_t> StageIds(const VideoEqNode& eq) {
    std::vector<uint32_t> ids;
    for (const VideoEqNode::Stage& stage : eq.GetStages()) ids.push_back(stage.node->GetId());
    return ids;
}

// Fixture whose input picture and ffmpeg reference both come from pictures_.colourA, so a
// difference between drawn and expected pixels comes from the equaliser or the sampling, not from
// the source.
class VideoEqNodeTest : public testing::EffectTest {
  protected:
    // The base set-up runs first because the leaf needs the engine and the texture needs the
    // device. A texture that fails to load is a fatal failure here, and gtest then skips the test
    // body.
    void SetUp() override {
        NodeTest::SetUp();
        leaf_ = std::make_unique<PictureNode>(10);
        leaf_->SetEngine(&engine());
        Ref<GLTexture2D> texture = testing::TextureFromFile(device(), pictures_.colourA);
        ASSERT_TRUE(texture);
        leaf_->SetTexture(texture);
    }
    // The leaf holds a texture and a pointer to the engine, so it is released before the base
    // class tears down.
    void TearDown() override {
        leaf_.reset();
        NodeTest::TearDown();
    }

    ::testing::AssertionResult Reference(const std::string& name, const std::string& chain,
                                         std::vector<uint8_t>* rgba) {
        // Runs the filter chain over the picture the leaf shows, at the size of the frame that is
        // read back, so the two buffers can be compared pixel by pixel.
        return testing::FilteredPicture(folder_->path(), name, pictures_.colourA, chain,
                                        kFrameWidth, kFrameHeight, rgba);
    }

    // Tests hand this node to the equaliser as a raw pointer. The fixture keeps ownership and
    // outlives the equaliser, which is a local of the test body.
    std::unique_ptr<PictureNode> leaf_;
};

// Neutral is a different number for each setter: 0.5 for brightness and saturation, 0.25 for
// contrast, 0 for sharpness and vignette. With the scales used in these tests, contrast 0.25 x 4
// and saturation 0.5 x 2 both give a factor of 1, and brightness (0.5 - 0.5) x 2 gives an offset
// of 0.
TEST_F(VideoEqNodeTest, NeutralValuesMakeNoStageAndCopyTheInput) {
    VideoEqNode eq(1);
    eq.SetEngine(&engine());
    ASSERT_TRUE(eq.SetInput(leaf_.get(), 0));
    eq.setBrightness(0.5f);
    eq.setContrast(0.25f);
    eq.setSaturation(0.5f);
    eq.setSharpness(0.0f);
    eq.setVignette(0.0f);
    // A NaN compares unequal to everything, so a plain "differs from neutral" test would create a
    // stage here. The empty list below requires that it does not.
    eq.setBrightness(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(eq.GetStages().empty());

    std::vector<uint8_t> reference;
    // ffmpeg's null filter passes frames through unchanged, so this reference is the plain input.
    // The bound of 50 dB is stricter than the 40 dB used for real chains, since a copy has no
    // arithmetic to round.
    ASSERT_TRUE(Reference("eq_neutral", "null", &reference));
    EXPECT_TRUE(testing::RgbPsnrAtLeast("eq_neutral", DrawToScreen(eq), reference, kFrameWidth,
                                        kFrameHeight, 50.0));

    eq.setBrightness(0.6f);
    ASSERT_EQ(StageIds(eq), std::vector<uint32_t>{VideoEqNode::kBrightnessStage});
    auto* brightness = RTTI_Cast<BrightnessNode>(eq.GetStageNode(VideoEqNode::kBrightnessStage));
    ASSERT_NE(brightness, nullptr);
    // The setter's 0 to 1 style value is mapped to an offset before it reaches the node: (0.6 -
    // 0.5) x 2 = 0.2.
    EXPECT_FLOAT_EQ(brightness->GetBrightness(), 0.2f);

    // Back at neutral: the stage goes; the value before clamping is what is compared.
    eq.setBrightness(0.5f);
    EXPECT_TRUE(eq.GetStages().empty());
    // Looking up a removed stage gives null, so a node pointer fetched earlier, such as
    // `brightness` above, must not be used after the value returns to neutral.
    EXPECT_EQ(eq.GetStageNode(VideoEqNode::kBrightnessStage), nullptr);
    // Far from the neutral 0.25, so a contrast stage must appear; brightness went back to neutral
    // above, which leaves contrast as the only id.
    eq.setContrast(1.5f);
    EXPECT_EQ(StageIds(eq), std::vector<uint32_t>{VideoEqNode::kContrastStage});
    // The comma expression sets contrast back to neutral before the draw in the same argument. The
    // stage is therefore gone when the frame is made, and the picture must match the untouched
    // input again.
    EXPECT_TRUE(testing::RgbPsnrAtLeast("eq_neutral_again",
                                        (eq.setContrast(0.25f), DrawToScreen(eq)), reference,
                                        kFrameWidth, kFrameHeight, 50.0));
}

// The two orders give different pixels, which is what makes the order testable. For a channel at
// 0.2, brightness first gives (0.2 + 0.4 - 0.5) x 1.2 + 0.5 = 0.62, while contrast first gives
// (0.2 - 0.5) x 1.2 + 0.5 + 0.4 = 0.54.
TEST_F(VideoEqNodeTest, ContrastSetBeforeBrightnessStillDrawsBrightnessFirst) {
    VideoEqNode eq(1);
    eq.SetEngine(&engine());
    ASSERT_TRUE(eq.SetInput(leaf_.get(), 0));
    eq.setContrast(0.3f);    // x 1.2
    eq.setBrightness(0.7f);  // + 0.4
    EXPECT_EQ(StageIds(eq),
              (std::vector<uint32_t>{VideoEqNode::kBrightnessStage, VideoEqNode::kContrastStage}));

    std::vector<uint8_t> inOrder, reversed;
    ASSERT_TRUE(Reference("eq_b_then_c",
                          testing::BrightnessFilter(0.4f) + "," + testing::ContrastFilter(1.2f),
                          &inOrder));
    ASSERT_TRUE(Reference("eq_c_then_b",
                          testing::ContrastFilter(1.2f) + "," + testing::BrightnessFilter(0.4f),
                          &reversed));
    const std::vector<uint8_t> drawn = DrawToScreen(eq);
    EXPECT_TRUE(
        testing::RgbPsnrAtLeast("eq_b_then_c", drawn, inOrder, kFrameWidth, kFrameHeight, 40.0));
    // The upper bound against the reversed chain proves the picture can tell the orders apart.
    // Without it, the check above could pass on a picture where both orders look alike.
    EXPECT_LT(testing::PsnrRgb(drawn, reversed), 35.0);
}

// One equaliser lives through the whole test, so each step also checks that state left by the step
// before it (targets, a resized window, a removed stage, a reset) does no harm.
TEST_F(VideoEqNodeTest, StagesDrawIntoStorageOnEveryFrameAndFollowTheWindow) {
    VideoEqNode eq(1);
    eq.SetEngine(&engine());
    ASSERT_TRUE(eq.SetInput(leaf_.get(), 0));
    // The setters are called in the exact reverse of the drawing order. The scales are x 4 for
    // sharpness and contrast, x 2 for saturation, and (v - 0.5) x 2 for brightness.
    eq.setSharpness(0.0625f);  // 0.25
    eq.setSaturation(0.7f);    // 1.4
    eq.setContrast(0.2f);      // 0.8
    eq.setBrightness(0.55f);   // + 0.1
    ASSERT_EQ(eq.GetStages().size(), 4u);

    std::vector<uint8_t> reference;
    // The chain is written in drawing order, not in the order of the setters above.
    ASSERT_TRUE(Reference("eq_chain",
                          testing::BrightnessFilter(0.1f) + "," + testing::ContrastFilter(0.8f) +
                              "," + testing::SaturationFilter(1.4f) + "," +
                              testing::SharpnessFilter(0.25f),
                          &reference));
    // Times are 0, 33'000 and 66'000. The input does not change, so one reference serves all three
    // frames, and a stage that read its own earlier output would drift away from it.
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const std::vector<uint8_t> drawn = DrawToScreen(eq, frame * 33'000);
        EXPECT_TRUE(
            testing::RgbPsnrAtLeast("eq_chain", drawn, reference, kFrameWidth, kFrameHeight, 40.0));
        for (const VideoEqNode::Stage& stage : eq.GetStages()) {
            // This includes the last stage: it too must have a texture in its target after the
            // draw, although its result ends up on the screen.
            ASSERT_TRUE(stage.target->GetTexture()) << "stage " << stage.node->GetId();
        }
        // Nothing stays bound between frames.
        for (const VideoEqNode::Stage& stage : eq.GetStages()) {
            EXPECT_TRUE(stage.node->GetInputs().empty());
        }
    }

    engine().SetWindowSize(320, 180);
    DrawToScreen(eq);
    // The bound i + 1 < size leaves out the last stage: with four stages, i runs over 0, 1 and 2.
    // Nothing is required here of the last target's size. Written this way, the condition also
    // holds up for an empty list, where size - 1 would wrap round.
    for (size_t i = 0; i + 1 < eq.GetStages().size(); ++i) {
        const Ref<Texture> texture = eq.GetStages()[i].target->GetTexture();
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->GetSize().width, 320u);
        EXPECT_EQ(texture->GetSize().height, 180u);
    }
    // The references are made at the full frame size, so the window must be back at that size
    // before the next comparison.
    engine().SetWindowSize(kFrameWidth, kFrameHeight);

    // A stage removed in the middle leaves the others in order.
    eq.setContrast(0.25f);
    EXPECT_EQ(StageIds(eq),
              (std::vector<uint32_t>{VideoEqNode::kBrightnessStage, VideoEqNode::kSaturationStage,
                                     VideoEqNode::kSharpnessStage}));
    // The buffer is reused: from here on it holds the three-stage chain, which the comparison
    // after Reset also relies on.
    ASSERT_TRUE(Reference("eq_chain_less",
                          testing::BrightnessFilter(0.1f) + "," + testing::SaturationFilter(1.4f) +
                              "," + testing::SharpnessFilter(0.25f),
                          &reference));
    EXPECT_TRUE(testing::RgbPsnrAtLeast("eq_chain_less", DrawToScreen(eq), reference, kFrameWidth,
                                        kFrameHeight, 40.0));

    // Recycled by the node cache: inputs go, the settings stay for the next scene.
    eq.Reset();
    EXPECT_EQ(eq.GetStages().size(), 3u);
    // Reset dropped the input, so it has to be set again before drawing. The stages need no
    // setters, since their values survived.
    ASSERT_TRUE(eq.SetInput(leaf_.get(), 0));
    EXPECT_TRUE(testing::RgbPsnrAtLeast("eq_chain_reused", DrawToScreen(eq), reference, kFrameWidth,
                                        kFrameHeight, 40.0));
}

// The registry tells the equaliser where the stream's picture lies. The leaf fills its output with
// one colour, so the edge of the drawn area can come only from the registered matrix.
TEST_F(VideoEqNodeTest, StagesDrawOverTheRegisteredQuadOfTheStream) {
    constexpr uint32_t kStream = 7;
    TextureLoaderManager manager;
    Mat4 half;
    // Scaling x and y by 0.5 leaves the middle half of the frame: x 160 to 479 and y 90 to 269 of
    // 640 x 360.
    Mat4::CreateScale(Vec3(0.5f, 0.5f, 1.0f), &half);
    manager.Matrices().SetMatrix(kStream, half);
    // The vector is read back below as the frame size. It differs from the 640 x 360 window on
    // purpose of the check: a size taken from the window would not match.
    manager.Matrices().SetVector(kStream, Vec2(1280.0f, 720.0f));

    ProbeNode leaf(10);
    leaf.SetEngine(&engine());
    leaf.SetColor(0.2f, 0.4f, 0.6f, 1.0f);
    VideoEqNode eq(1);
    eq.SetEngine(&engine());
    ASSERT_TRUE(eq.SetInput(&leaf, 0));
    // Stages made before the stream is known take it later.
    eq.setBrightness(0.6f);  // + 0.2
    eq.setContrast(0.5f);    // x 2
    eq.setMatrixRegistry(&manager);
    eq.setStreamId(kStream);
    EXPECT_EQ(eq.GetFrameSize().x, 1280.0f);
    EXPECT_EQ(eq.GetFrameSize().y, 720.0f);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(eq.GetFrameMatrix().m[i], half.m[i]) << i;

    // (c + 0.2 - 0.5) x 2 + 0.5 inside the quad, transparent outside it.
    const int inside[4] = {77, 179, 255, 255};
    // Allows one level of rounding in each channel. Outside the quad all four channels must be 0,
    // alpha too, so an opaque black pixel would fail. The fatal size check leaves only this
    // lambda, before the loop could index a short pixel.
    auto check = [&](const std::vector<uint8_t>& drawn, uint32_t x, uint32_t y, bool in) {
        const std::vector<uint8_t> pixel = testing::PixelAt(drawn, kFrameWidth, x, y);
        ASSERT_EQ(pixel.size(), 4u);
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_NEAR(pixel[ch], in ? inside[ch] : 0, 1) << x << "," << y << " channel " << ch;
        }
    };
    std::vector<uint8_t> drawn = DrawToScreen(eq);
    check(drawn, kFrameWidth / 2, kFrameHeight / 2, true);
    // Two pixels inside the quad's corner at (160, 90); the next check is two pixels outside its
    // left edge. Together they pin the edge without depending on how the boundary pixels are
    // rasterised.
    check(drawn, kFrameWidth / 4 + 2, kFrameHeight / 4 + 2, true);
    check(drawn, kFrameWidth / 4 - 2, kFrameHeight / 2, false);
    check(drawn, 5, 5, false);

    // The matrix is read again at every update: the quad moves to the right half.
    Mat4 moved;
    Mat4 shift;
    Mat4::CreateTranslation(Vec3(0.5f, 0.0f, 0.0f), &shift);
    // The scale applies first and the shift after it, so x from -0.5 to 0.5 becomes 0 to 1, which
    // is pixels 320 to 639. With the factors swapped the shift would be halved, the quad would
    // cover 240 to 559, and the checks at 310 and 560 would fail.
    Mat4::Multiply(shift, half, &moved);
    manager.Matrices().SetMatrix(kStream, moved);
    drawn = DrawToScreen(eq);
    check(drawn, kFrameWidth / 2 + 10, kFrameHeight / 2, true);
    check(drawn, kFrameWidth * 7 / 8, kFrameHeight / 2, true);
    check(drawn, kFrameWidth / 2 - 10, kFrameHeight / 2, false);

    // A stream without an entry: no size, identity.
    eq.setStreamId(8);
    EXPECT_EQ(eq.GetFrameSize().x, 0.0f);
    EXPECT_TRUE(eq.GetFrameMatrix().IsIdentity());
}

// A testsrc2 frame of ffmpeg's raw NV12 in memory, as a decoder would hand it to the loader.
zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> Nv12Frame(const std::string& file, uint32_t width,
                                                           uint32_t height) {
    using zerivo::nerbo::VideoFrame;
    const std::vector<uint8_t> raw = testkit::ReadFileBytes(file);
    // NV12 takes a full-size luma plane plus half as many chroma bytes: 320 x 240 x 3 / 2 =
    // 115200. The cast to size_t comes first so that the product is not computed in 32 bits. A
    // short or unreadable file ends here as null; extra bytes are ignored.
    if (raw.size() < size_t(width) * height * 3 / 2) return nullptr;
    // Both strides equal the width, because the rows are tightly packed in the file. The copies
    // below use r * width as the destination offset and depend on that.
    auto frame = zerivo::nerbo::MakeRefPtr<VideoFrame>(
        width, height, VideoFrame::Strides{width, width, 0, 0}, zerivo::nerbo::IMAGE_FORMAT_NV12, 0,
        40000, 0, uint32_t(zerivo::nerbo::kColorSpaceBT601),
        uint32_t(zerivo::nerbo::kColorRangeVideo));
    for (uint32_t r = 0; r < height; ++r) {
        std::memcpy(frame->PlaneData(0) + size_t(r) * width, raw.data() + size_t(r) * width, width);
    }
    // Chroma starts right after the luma, at byte 76800 for 320 x 240. Its U and V bytes are
    // interleaved, so a row is still `width` bytes long, but there are only half as many rows.
    const uint8_t* chroma = raw.data() + size_t(width) * height;
    for (uint32_t r = 0; r < height / 2; ++r) {
        std::memcpy(frame->PlaneData(1) + size_t(r) * width, chroma + size_t(r) * width, width);
    }
    return frame;
}

// ffmpeg's first 320 x 240 testsrc2 frame, made at `file`, as an NV12 frame in memory.
zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> TestsrcNv12Frame(const std::string& file) {
    if (!testkit::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 1 "
                         "-f rawvideo -pix_fmt nv12 " +
                         testkit::ShellQuote(file))) {
        // The callers assert on the frame, so a failed ffmpeg run stops the test instead of
        // passing a null frame to the loader.
        return nullptr;
    }
    return Nv12Frame(file, 320, 240);
}

// Rounds to the nearest level and clamps, as a stored 8-bit channel would: 1.2 becomes 306 and
// then 255, and -0.1 becomes 0.
uint8_t Byte(float value) {
    return uint8_t(std::clamp(std::lround(value * 255.0f), 0l, 255l));
}

// Draws the stream alone, then through two stages, and recomputes the stages on the CPU from the
// first picture. Scaling and colour conversion are thus already in the baseline, and only the
// adjustment and its position are tested.
TEST_F(VideoEqNodeTest, StagesAdjustALoadableNodeWhereItDrewItsFrame) {
    auto frame = TestsrcNv12Frame(folder_->path() + "/frame.nv12");
    ASSERT_TRUE(frame);

    // Fit into 640 x 360: the frame covers x 80 to 559, black bars beside it.
    TextureLoaderManager manager;
    LoadableNode stream(5);
    stream.SetEngine(&engine());
    // The scale is the smaller of 640 / 320 and 360 / 240, so 1.5. The picture becomes 480 x 360,
    // and (640 - 480) / 2 leaves 80 pixels on each side.
    stream.setOutputSize(int32_t(kFrameWidth), int32_t(kFrameHeight), loadable::kFillFit);
    // The stream and the equaliser share this manager. The test registers no matrix or size
    // itself, so the 320 x 240 read back from the equaliser below comes from the stream's own
    // entry.
    stream.setTextureLoaderManager(&manager);
    FrameAsyncLoader* loader = stream.getFrameLoader();
    loader->OnLoaded(frame);
    loader->UpdateNode();
    const std::vector<uint8_t> alone = DrawToScreen(stream);

    VideoEqNode eq(1);
    eq.SetEngine(&engine());
    eq.setMatrixRegistry(&manager);
    eq.setStreamId(stream.getStreamId());
    ASSERT_TRUE(eq.SetInput(&stream, 0));
    eq.setSaturation(0.3f);  // 0.6
    eq.setBrightness(0.6f);  // + 0.2
    const std::vector<uint8_t> adjusted = DrawToScreen(eq);
    EXPECT_EQ(eq.GetFrameSize().x, 320.0f);
    EXPECT_EQ(eq.GetFrameSize().y, 240.0f);

    // Inside the frame: brightness, then saturation, of what the stream drew alone.
    std::vector<uint8_t> expected, actual;
    size_t outsideLit = 0;
    for (uint32_t y = 0; y < kFrameHeight; ++y) {
        for (uint32_t x = 0; x < kFrameWidth; ++x) {
            const size_t at = (size_t(y) * kFrameWidth + x) * 4;
            // Two pixels of slack on either side of the edges at 80 and 559: columns up to 77 and
            // from 562 must be empty, and 82 to 557 are compared.
            if (x < 78 || x > 561) {
                // Alpha is counted as well, so even an opaque black bar would show up as lit.
                for (int ch = 0; ch < 4; ++ch) outsideLit += adjusted[at + ch] != 0;
                continue;
            }
            if (x < 82 || x > 557) continue;  // the quad's edge pixels
            float rgb[3];
            for (int ch = 0; ch < 3; ++ch) {
                // Rounded and clamped to a byte before saturation is applied, to model 8-bit
                // storage between the stages. A level of 230 plus 0.2 passes 1.0 and must enter
                // the next step as 255.
                rgb[ch] = Byte(alone[at + ch] / 255.0f + 0.2f) / 255.0f;
            }
            // The weights add up to 1, so a grey pixel has luma equal to its channels and
            // saturation leaves it unchanged.
            const float luma = 0.2125f * rgb[0] + 0.7154f * rgb[1] + 0.0721f * rgb[2];
            for (int ch = 0; ch < 3; ++ch) {
                // Moves each channel towards luma, keeping 0.6 of its distance. Pure red has luma
                // 0.2125, so red becomes 0.2125 + 0.6 x 0.7875 = 0.685, or 175, and green and blue
                // become 0.085, or 22.
                expected.push_back(Byte(luma + 0.6f * (rgb[ch] - luma)));
                actual.push_back(adjusted[at + ch]);
            }
        }
    }
    EXPECT_EQ(outsideLit, 0u) << "the stages draw over the stream's quad only";
    ASSERT_EQ(expected.size(), actual.size());
    EXPECT_GE(testkit::Psnr(actual.data(), expected.data(), actual.size()), 40.0);
}

// No setter is called on the equaliser, so it has no stages. The output must equal the stream
// drawn as the root, while the count of draw calls tells whether the input was drawn straight or
// copied.
TEST_F(VideoEqNodeTest, WithoutStagesALoadableDrawsAsItsCopyWouldOverWhatWasThere) {
    auto frame = TestsrcNv12Frame(folder_->path() + "/direct.nv12");
    ASSERT_TRUE(frame);

    // The copy replaces the whole bound target; drawn straight, the loadable must do the same
    // over a picture already there: its bars, its missing frame and all.
    struct Case {
        const char* name;
        int32_t fill;
        uint8_t ownClear;
        bool withFrame;
        bool scissored;  // a caller's scissor: the input is copied as before
    };
    const Case cases[] = {
        {"stretched", loadable::kFillStretch, 1, true, false},
        {"fitted, cleared by the loadable", loadable::kFillFit, 1, true, false},
        {"fitted, no clear of its own", loadable::kFillFit, 0, true, false},
        {"no frame", loadable::kFillFit, 1, false, false},
        {"scissored", loadable::kFillFit, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadableNode stream(5);
        stream.SetEngine(&engine());
        stream.setOutputSize(int32_t(kFrameWidth), int32_t(kFrameHeight), c.fill);
        stream.setClearEnabled(c.ownClear);
        // Without a frame the loader is never fed, so the expected picture is whatever the
        // loadable leaves on its own.
        if (c.withFrame) {
            FrameAsyncLoader* loader = stream.getFrameLoader();
            loader->OnLoaded(frame);
            loader->UpdateNode();
        }
        const std::vector<uint8_t> alone = DrawToScreen(stream);

        VideoEqNode eq(1);
        eq.SetEngine(&engine());
        ASSERT_TRUE(eq.SetInput(&stream, 0));
        ProbeNode under(2);
        under.SetEngine(&engine());
        // A strong colour beneath the equaliser: any pixel the loadable fails to replace, such as
        // a bar, keeps it and differs from `alone`.
        under.SetColor(0.9f, 0.2f, 0.1f, 1.0f);
        ASSERT_TRUE(under.AddChild(&eq));
        if (c.scissored) {
            TOLM_GL(glEnable, GL_SCISSOR_TEST);
            // The rectangle covers the whole frame and clips nothing. Only the fact that the test
            // is enabled can change the path taken, so the expected pixels stay the same.
            TOLM_GL(glScissor, 0, 0, GLsizei(kFrameWidth), GLsizei(kFrameHeight));
        }
        // Created after `alone` was drawn, so it counts just the draw that follows.
        testing::GLCallRecorder calls;
        const std::vector<uint8_t> drawn = DrawToScreen(under);
        // The caller's scissor state must come through the draw unchanged, whether on or off.
        EXPECT_EQ(bool(TOLM_GL(glIsEnabled, GL_SCISSOR_TEST)), c.scissored);
        // Switched off before the fatal check below, so an early return cannot leave the scissor
        // enabled for later drawing.
        TOLM_GL(glDisable, GL_SCISSOR_TEST);

        ASSERT_EQ(drawn.size(), alone.size());
        size_t differing = 0;
        for (size_t i = 0; i < drawn.size(); ++i) differing += drawn[i] != alone[i];
        // Byte for byte, with no tolerance, alpha included.
        EXPECT_EQ(differing, 0u);
        // The colour under it, the frame, and the copy only where the input was copied.
        EXPECT_EQ(calls.Count("glDrawArrays"), 1u + c.withFrame + c.scissored);
    }
}

}  // namespace
}  // namespace tolm
