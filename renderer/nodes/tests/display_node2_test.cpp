// Display node 2 on real offscreen views: the presented frame against ffmpeg's crop and scale of
// the same testsrc2 picture (aspect fill in both directions, stretch, rescale pass), the screen
// capture against the view, the input texture handed to output children only, and the window's
// life: set twice, replaced, released, gone, resized.

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/media/VideoFrame.h"
#include "platform/gl/OffscreenView.h"
#include "renderer/nodes/DisplayNode2.h"
#include "renderer/nodes/OutputNode.h"
#include "renderer/nodes/RawDataOutputNode.h"
#include "renderer/nodes/SettingOption.h"
#include "renderer/nodes/TextureNode.h"
#include "renderer/nodes/VideoFrameOutput.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/options/DisplayOutputOption.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using platform::OffscreenView;
using testing::LogCapture;
using testing::NodeTest;
using testing::ProbeNode;

// Being square, the source loses the same share in a tall and in a wide 9:16 view: (1 - 1080 /
// 1920) / 2 = 0.21875 on each of two opposite sides.
constexpr uint32_t kSource = 720;  // the source picture is kSource x kSource

// ffmpeg's crop=405:720,scale=1080:1920 with the crop at the exact centre (x = 0.21875 * 720 =
// 157.5): the crop filter rounds x down to 157, a half-pixel shift that alone costs about 6 dB on
// testsrc2's hard edges, so the reference scales first and crops the centre after (x = 420).
constexpr const char* kFillTall = "[0:v]scale=1920:1920,crop=1080:1920[out]";
// crop=720:405,scale=1920:1080 likewise.
constexpr const char* kFillWide = "[0:v]scale=1920:1920,crop=1920:1080[out]";
// No crop: the square is pulled to the view's shape, 1.5 times in width (720 to 1080) and about
// 2.67 times in height (720 to 1920).
constexpr const char* kStretch = "[0:v]scale=1080:1920[out]";
// 720 / 1280 is 0.5625 like 1080 / 1920, so the same share is cut: (1280 - 720) / 2 = 280 columns
// on each side, 0.21875 of 1280.
constexpr const char* kSecondWindow = "[0:v]scale=1280:1280,crop=720:1280[out]";

// Draws one texture over its world quad, as a leaf of the scene (the composed picture).
class PictureNode : public RenderNode {
  public:
    // Just the program's description and the texture are stored here; the pass takes the program
    // at the first OnDraw.
    PictureNode(uint32_t id, Ref<Texture> texture)
        : RenderNode(id),
          program_{kProgramFromSource, TextureNode::VertexSource(), TextureNode::FragmentSource()},
          texture_(std::move(texture)) {}

    // The first call gives the pass its program, and later calls reuse it. The world matrix places
    // the quad, so the same node can be drawn into a target of another size.
    bool OnDraw(const Mat4& world) override {
        if (!pass_.GetProgram()) pass_.SetShader(program_);
        // The pass lives as long as the node, so the binding of the previous draw is dropped
        // before slot 0 is filled again.
        pass_.ClearTextures();
        pass_.SetTexture(texture_, 0);
        // An identity texture matrix leaves the coordinates alone. No flip is needed because the
        // fixture uploads the rows bottom first.
        const Mat4 identity;
        pass_.ApplyUniform(UniformValue::FromMat4("textureMatrix", identity.m));
        pass_.Draw(world.m);
        return true;
    }

  private:
    ProgramDescriptor program_;
    ShaderPass pass_;
    Ref<Texture> texture_;
};

// An output node that keeps what it was handed: the texture's pixels, top row first.
class KeepingOutputNode : public OutputNode {
    // Registers the class under OutputNode for the node casts. The display node tells output
    // children from others, and this one has to count as an output.
    TOLM_NODE_RTTI(KeepingOutputNode, OutputNode)

  public:
    using OutputNode::OutputNode;

    // Reads back the texture the display node handed over for this draw. It returns false without
    // a texture or when the read does not finish at once, and then pixels keeps what an earlier
    // draw left there.
    bool OnDraw(const Mat4&) override {
        // Counted before the checks, so the tests see how often the node was drawn even if the
        // read fails.
        ++draws;
        const Ref<Texture>& texture = GetTexture();
        if (!texture) return false;
        const TextureSize size = texture->GetSize();
        width = size.width;
        height = size.height;
        // Four bytes per RGBA pixel; the cast to size_t comes first so that the product is not
        // computed in 32 bits.
        std::vector<uint8_t> bottomUp(size_t(width) * height * 4);
        if (RefCast<GLTexture2D>(texture)->ReadPixels(
                bottomUp.data(), bottomUp.size(), true, kTextureFormatRGBA8888,
                TextureRect{0, 0, 0, width, height}) != ReadPixelsResult::kReady) {
            return false;
        }
        // GL hands out the bottom row first, while the decoded source is kept top row first, so
        // the rows are turned before the two can be compared.
        pixels = testing::FlipRows(bottomUp, size_t(width) * 4);
        return true;
    }

    int draws = 0;
    // Size of the texture last handed over, 0 x 0 until a draw finds one.
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Keeps every I420 frame it is given, planes packed (Y, then U, then V).
class I420Sink : public zerivo::nerbo::VideoFrameOutput {
  public:
    bool HasOutput() override { return true; }
    bool Output(std::shared_ptr<zerivo::nerbo::VideoFrame> frame) override {
        // Another format would have a different plane layout, so it is refused before any plane is
        // read.
        if (frame->format != RawDataOutputNode::kFormatI420) return false;
        std::vector<uint8_t> packed;
        // Chroma planes have half the size, rounded up so that an odd last column or row keeps its
        // sample: a width of 5 gives 3 chroma columns.
        const uint32_t widths[3] = {frame->width, (frame->width + 1) / 2, (frame->width + 1) / 2};
        const uint32_t heights[3] = {frame->height, (frame->height + 1) / 2,
                                     (frame->height + 1) / 2};
        for (uint32_t plane = 0; plane < 3; ++plane) {
            const uint8_t* data = frame->PlaneData(plane);
            for (uint32_t row = 0; row < heights[plane]; ++row) {
                // Rows are stepped by the plane's stride but just the visible width is copied,
                // which drops any padding at the row ends. The result can then be compared with
                // ffmpeg's packed output.
                const uint8_t* at = data + size_t(row) * frame->strides[plane];
                packed.insert(packed.end(), at, at + widths[plane]);
            }
        }
        frames.push_back(std::move(packed));
        return true;
    }
    // The object's own address serves as the identity of the sink; it differs between sinks that
    // are alive at the same time.
    uint64_t GetOutputSink() override { return reinterpret_cast<uintptr_t>(this); }

    // One entry per frame in order of arrival. A 720 x 720 frame takes 518400 bytes of Y and
    // 129600 each of U and V, 777600 in all.
    std::vector<std::vector<uint8_t>> frames;
};

// The source picture and ffmpeg's references are made once per suite and held in statics, while
// the texture is uploaded anew for each test. Derived fixtures share these same statics, so a
// suite with another source must call MakeSource in its own SetUpTestSuite.
class DisplayNode2Test : public NodeTest {
  protected:
    // The size has to equal the one given to MakeSource: SetUp uploads pixels_ as sourceWidth_ x
    // sourceHeight_, and a larger size here would read past the end of the pixels.
    DisplayNode2Test(uint32_t width = kSource, uint32_t height = kSource)
        : NodeTest(width, height), sourceWidth_(width), sourceHeight_(height) {}

    // The references of most tests come from the run that decodes the source.
    static void SetUpTestSuite() {
        // Name and graph must both match what a test later passes to Reference; on a mismatch the
        // test still works but starts ffmpeg again for that picture.
        MakeSource(kSource, kSource,
                   {{"fill_tall", {}, kFillTall, 1080, 1920},
                    {"fill_wide", {}, kFillWide, 1920, 1080},
                    {"stretch", {}, kStretch, 1080, 1920},
                    {"second", {}, kSecondWindow, 720, 1280}});
    }
    static void TearDownTestSuite() {
        references_.clear();
        folder_.reset();
    }

    // The suite's testsrc2 picture of width x height, as PNG and as top-first RGBA, and ffmpeg's
    // pictures of it through `references` (inputs left empty) kept for Reference.
    static void MakeSource(uint32_t width, uint32_t height,
                           std::vector<testing::GraphPicture> references = {}) {
        // Pictures of an earlier source must not be found by name for this one, so the cache is
        // emptied first.
        references_.clear();
        folder_ = std::make_unique<testkit::TempDir>("display_node2");
        source_ = folder_->File("source.png");
        // The ASSERTs in this function leave just this function when they fail, so the tests of
        // the suite may still start, with pixels_ not renewed.
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                                    std::to_string(height) + ":rate=1 -frames:v 1 " +
                                    testkit::ShellQuote(source_)));
        // The source itself is put in front with a graph that changes nothing, so one ffmpeg run
        // decodes it along with its references. It comes back as pictures[0].
        references.insert(references.begin(), {"source", {}, "[0:v]null[out]", width, height});
        // Done after the insertion so that the source entry gets its input too.
        for (testing::GraphPicture& picture : references) picture.inputs = {source_};
        std::vector<std::vector<uint8_t>> pictures;
        ASSERT_TRUE(testing::FfmpegGraphsToRgba(folder_->path(), references, &pictures));
        pixels_ = std::move(pictures[0]);
        // Starts at 1 because entry 0 is the source, which was moved into pixels_ and is no
        // reference. The two lists run in the same order.
        for (size_t i = 1; i < references.size(); ++i) {
            references_[references[i].name] = {references[i].graph, std::move(pictures[i])};
        }
    }

    void SetUp() override {
        NodeTest::SetUp();
        // Rows go up bottom first, so the picture stands upright in GL's y-up targets.
        texture_ = device().AcquireTexture(
            MakeRef<TextureDescriptor>(nullptr, kTextureFormatRGBA8888, sourceWidth_, sourceHeight_,
                                       1u, 0u, 0u),
            testing::FlipRows(pixels_, size_t(sourceWidth_) * 4).data());
        ASSERT_TRUE(texture_);
    }
    void TearDown() override {
        // The texture came from the fixture's device, so this reference is dropped before the base
        // class tears down.
        texture_ = nullptr;
        NodeTest::TearDown();
    }

    // ffmpeg's picture of the source through `graph` (input [0:v], output [out]), made once.
    static const std::vector<uint8_t>& Reference(const std::string& name, const std::string& graph,
                                                 uint32_t width, uint32_t height) {
        // A hit needs the same name and the same graph. A known name with another graph is
        // rendered again and replaces the old entry.
        auto known = references_.find(name);
        if (known != references_.end() && known->second.first == graph) return known->second.second;
        std::vector<uint8_t> rgba;
        // EXPECT instead of ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a failure whatever ffmpeg left in rgba is stored and returned, so the test
        // goes on but is already marked as failed.
        EXPECT_TRUE(testing::FfmpegGraphToRgba(folder_->path(), name, {source_}, graph, width,
                                               height, &rgba));
        references_[name] = {graph, std::move(rgba)};
        // The returned reference stays valid while other names are added, since a std::map does
        // not move its entries. It ends when this entry is replaced or the suite is torn down.
        return references_[name].second;
    }

    static std::shared_ptr<OffscreenView> View(uint32_t width, uint32_t height) {
        auto view = std::make_shared<OffscreenView>(width, height);
        // With a scale of 1 the surface has as many pixels as the given width and height, which
        // the frame size checks and the references count on.
        view->SetScale(1.0);
        return view;
    }

    // A display node showing the source picture.
    struct Scene {
        // The picture is declared before the display, so it is destroyed after it and the
        // display's input outlives the display. Nothing is presented until a test sets a window
        // and calls Frame.
        explicit Scene(DisplayNode2Test& test) : picture(1, test.texture_), display(2) {
            picture.SetEngine(&test.engine());
            display.SetEngine(&test.engine());
            EXPECT_TRUE(display.SetInput(&picture, 0));
        }
        // One full frame in the order the renderer needs: the node is updated for the time first,
        // then drawn with an identity world matrix.
        void Frame(int64_t pts = 0) {
            display.Update(pts);
            display.Draw(Mat4());
        }
        PictureNode picture;
        DisplayNode2 display;
    };

    uint32_t sourceWidth_;
    uint32_t sourceHeight_;
    static inline std::unique_ptr<testkit::TempDir> folder_;
    static inline std::string source_;
    static inline std::vector<uint8_t> pixels_;
    // By name: the graph and its picture.
    static inline std::map<std::string, std::pair<std::string, std::vector<uint8_t>>> references_;
    Ref<GLTexture2D> texture_;
};

// The context knows which framebuffer belongs to a surface, so through it the tests can see
// surfaces being made and released without asking the node.
GLContext& ContextOf(GLDevice& device) {
    return *device.GetContext();
}

// The logged crop lists u and v for left top, left bottom, right top, right bottom, with v
// pointing up. For the tall view 720 source columns shrink to 405: u runs from 0.21875 to 1 -
// 0.21875 = 0.78125 and v stays 0 to 1. The wide view swaps the two axes.
TEST_F(DisplayNode2Test, ViewEqualsFfmpegCropAndScale) {
    struct Case {
        const char* name;
        uint32_t viewWidth, viewHeight;
        uint8_t aspectFill;
        const char* graph;
        const char* cropLog;  // expected crop line, or null
    };
    const Case cases[] = {
        {"fill_tall", 1080, 1920, 1, kFillTall,
         "crop width ((0.218750, 1.000000), (0.218750, 0.000000), (0.781250, 1.000000), "
         "(0.781250, 0.000000))"},
        {"fill_wide", 1920, 1080, 1, kFillWide,
         "crop height ((0.000000, 0.781250), (0.000000, 0.218750), (1.000000, 0.781250), "
         "(1.000000, 0.218750))"},
        {"stretch", 1080, 1920, 0, kStretch, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each case and before the node, so that the counts cover this case alone.
        LogCapture log;
        std::shared_ptr<OffscreenView> view = View(c.viewWidth, c.viewHeight);
        Scene scene(*this);
        scene.display.SetAspectFill(c.aspectFill);
        scene.display.SetWindow(view);
        scene.Frame();

        const OffscreenView::Frame frame = view->LastFrame();
        // One Frame call must present exactly once. Number and size are asserted first, because
        // the comparison below relies on the buffer having the expected size.
        ASSERT_EQ(frame.number, 1u);
        ASSERT_EQ(frame.width, c.viewWidth);
        ASSERT_EQ(frame.height, c.viewHeight);
        EXPECT_TRUE(testing::RgbPsnrAtLeast(std::string("display_node2_") + c.name, frame.rgba,
                                            Reference(c.name, c.graph, c.viewWidth, c.viewHeight),
                                            c.viewWidth, c.viewHeight, 35.0));
        if (c.cropLog) {
            EXPECT_EQ(log.CountContaining(c.cropLog), 1u);
        } else {
            // The trailing space makes this match both the width and the height form of the crop
            // line, so stretching must log neither.
            EXPECT_EQ(log.CountContaining("crop "), 0u);
        }
        // The quad is computed once; later frames reuse it.
        scene.Frame();
        // Still one line after two frames: a second would mean the crop was computed again.
        if (c.cropLog) {
            EXPECT_EQ(log.CountContaining(c.cropLog), 1u);
        }
        EXPECT_EQ(view->PresentedFrameCount(), 2u);
    }
}

// A 1920x1080 picture in a 1080x1080 view: c = (1 - 1080 / 1920) / 2 = 0.21875 again, here a
// whole number of source pixels (420), so ffmpeg's crop filter takes exactly the same columns.
class WideSourceTest : public DisplayNode2Test {
  protected:
    // The base fixture uploads with this size and SetUpTestSuite below decodes with it, so the two
    // must change together.
    WideSourceTest() : DisplayNode2Test(1920, 1080) {}
    // Hides the base's function of the same name, so googletest runs this one for the suite; the
    // base's TearDownTestSuite is still used.
    static void SetUpTestSuite() { MakeSource(1920, 1080, {{"square", {}, kSquare, 1080, 1080}}); }
    static constexpr const char* kSquare = "[0:v]crop=1080:1080[out]";
};

TEST_F(WideSourceTest, SquareViewEqualsFfmpegCrop) {
    LogCapture log;
    std::shared_ptr<OffscreenView> view = View(1080, 1080);
    Scene scene(*this);
    scene.display.SetAspectFill(1);
    scene.display.SetWindow(view);
    scene.Frame();
    EXPECT_EQ(log.CountContaining("crop width ((0.218750, 1.000000), (0.218750, 0.000000), "
                                  "(0.781250, 1.000000), (0.781250, 0.000000))"),
              1u);
    // The bar is 45 dB rather than 35 because nothing is scaled: 0.5625 of 1920 columns is 1080,
    // one source pixel for each view pixel.
    EXPECT_TRUE(testing::RgbPsnrAtLeast("display_node2_square", view->LastFrame().rgba,
                                        Reference("square", kSquare, 1080, 1080), 1080, 1080,
                                        45.0));
}

TEST_F(DisplayNode2Test, ScreenCaptureEqualsTheView) {
    std::shared_ptr<OffscreenView> view = View(1080, 1920);
    Scene scene(*this);
    scene.display.SetAspectFill(1);
    scene.display.SetWindow(view);
    scene.Frame();

    std::shared_ptr<uint8_t[]> pixels;
    uint32_t width = 0, height = 0;
    ASSERT_EQ(scene.display.ScreenCapture(&pixels, &width, &height), 0);
    ASSERT_EQ(width, 1080u);
    ASSERT_EQ(height, 1920u);
    // The capture is tightly packed, width * 4 bytes per row, so it can be copied in one piece and
    // compared with the view's frame.
    const std::vector<uint8_t> captured(pixels.get(), pixels.get() + size_t(width) * height * 4);
    EXPECT_TRUE(testing::ImagesMatch("display_node2_capture", captured, view->LastFrame().rgba,
                                     width, height));
    // A capture presents nothing.
    EXPECT_EQ(view->PresentedFrameCount(), 1u);

    // Without a surface size there is nothing to capture.
    DisplayNode2 bare(9);
    // An engine but no window: the surface size stays 0 x 0, and the capture has to answer -1 and
    // log instead of reading.
    bare.SetEngine(&engine());
    LogCapture log;
    EXPECT_EQ(bare.ScreenCapture(&pixels, &width, &height), -1);
    EXPECT_EQ(log.CountContaining("ScreenCapture failed: target(width=0, height=0) is null"), 1u);
}

// The pass runs when both target sides are set and the size differs from the input's. A target
// with one zero side, 0 x 720, counts as unset. The square targets keep the picture's 1:1 aspect,
// so the final crop and its reference are the same in all four cases.
TEST_F(DisplayNode2Test, RescalePassRunsOnlyForAnotherSize) {
    struct Case {
        const char* name;
        uint32_t targetWidth, targetHeight;
        bool rescales;
        double minimumDb;
    };
    const Case cases[] = {
        {"larger", 1440, 1440, true, 35.0},
        // Down to 540 and up again: what the smaller target drops costs a few dB by itself.
        {"smaller", 540, 540, true, 30.0},
        {"zero_side", 0, 720, false, 35.0},
        {"same_size", kSource, kSource, false, 35.0},
    };
    const std::vector<uint8_t>& reference = Reference("fill_tall", kFillTall, 1080, 1920);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<OffscreenView> view = View(1080, 1920);
        Scene scene(*this);
        scene.display.SetAspectFill(1);
        scene.display.SetTargetSize(c.targetWidth, c.targetHeight);
        scene.display.SetWindow(view);
        scene.Frame();

        const Ref<GLRenderTarget>& target = scene.display.GetRescaleTarget();
        // Without a rescale the target must stay null, not merely unused.
        ASSERT_EQ(bool(target), c.rescales);
        if (c.rescales) {
            const TextureSize size = target->GetTexture()->GetSize();
            EXPECT_EQ(size.width, c.targetWidth);
            EXPECT_EQ(size.height, c.targetHeight);
        }
        EXPECT_TRUE(testing::RgbPsnrAtLeast(std::string("display_node2_rescale_") + c.name,
                                            view->LastFrame().rgba, reference, 1080, 1920,
                                            c.minimumDb));
        // The target is kept across frames while the size stays.
        RenderTarget* first = target.get();
        scene.Frame();
        EXPECT_EQ(scene.display.GetRescaleTarget().get(), first);
    }
}

// The target must be replaced when the wanted size changes between frames, and left out once
// rescaling is disabled. Aspect fill is not set here, so the view shows the stretched picture.
TEST_F(DisplayNode2Test, RescaleTargetFollowsTheTargetSize) {
    std::shared_ptr<OffscreenView> view = View(1080, 1920);
    Scene scene(*this);
    scene.display.SetTargetSize(1440, 1440);
    scene.display.SetWindow(view);
    scene.Frame();
    ASSERT_TRUE(scene.display.GetRescaleTarget());

    // 360 x 640 is not square like the source: the target takes the size as given and does not
    // keep the picture's aspect.
    scene.display.SetTargetSize(360, 640);
    scene.Frame();
    ASSERT_TRUE(scene.display.GetRescaleTarget());
    EXPECT_EQ(scene.display.GetRescaleTarget()->GetTexture()->GetSize().width, 360u);
    EXPECT_EQ(scene.display.GetRescaleTarget()->GetTexture()->GetSize().height, 640u);

    // Rescale switched off: the picture goes to the view as it is, stretched.
    scene.display.SetRescaleEnabled(0);
    scene.Frame();
    EXPECT_TRUE(testing::RgbPsnrAtLeast("display_node2_rescale_off", view->LastFrame().rgba,
                                        Reference("stretch", kStretch, 1080, 1920), 1080, 1920,
                                        35.0));
}

// The display node passes its input texture on to children that are output nodes. Other children
// are not drawn and cause a log line.
TEST_F(DisplayNode2Test, OutputChildrenGetTheInputTextureOthersNothing) {
    std::shared_ptr<OffscreenView> view = View(1080, 1920);
    Scene scene(*this);
    scene.display.SetAspectFill(1);
    scene.display.SetWindow(view);
    KeepingOutputNode output(3);
    output.SetEngine(&engine());
    ProbeNode other(4);
    other.SetEngine(&engine());
    ASSERT_TRUE(scene.display.AddChild(&output));
    ASSERT_TRUE(scene.display.AddChild(&other));

    LogCapture log;
    scene.Frame();
    scene.Frame();
    EXPECT_EQ(output.draws, 2);
    // The very same texture object, not a copy and not the view's picture.
    EXPECT_EQ(output.GetTexture(), scene.display.GetInputTexture(0));
    ASSERT_EQ(output.width, kSource);
    ASSERT_EQ(output.height, kSource);
    // The whole composed picture, not the view's crop.
    EXPECT_TRUE(
        testing::ImagesMatch("display_node2_output", output.pixels, pixels_, kSource, kSource, 1));
    EXPECT_EQ(other.drawCalls, 0);
    // One line for two frames: the warning is not repeated on each draw.
    EXPECT_EQ(log.CountContaining("child id 4 is not an output node"), 1u);

    // A skipped frame hands nothing on.
    scene.display.SetWindow(nullptr);
    scene.Frame();
    // Without a window the draw stops before the children are served, so the count stays at 2.
    EXPECT_EQ(output.draws, 2);
}

TEST_F(DisplayNode2Test, RawOutputChildEncodesTheComposedPicture) {
    std::shared_ptr<OffscreenView> view = View(1080, 1920);
    Scene scene(*this);
    scene.display.SetAspectFill(1);
    scene.display.SetWindow(view);
    // Declared before the output node, which keeps a pointer to it, so that the sink is destroyed
    // last.
    I420Sink sink;
    RawDataOutputNode output(3);
    output.SetEngine(&engine());
    output.SetFrameSink(&sink);
    // The output has the source's size, so the colour conversion is the one thing compared, not a
    // scaling as well.
    output.SetSize(kSource, kSource);
    output.SetFps(0);
    ASSERT_TRUE(scene.display.AddChild(&output));

    scene.Frame();
    // The frame has to reach the sink within the same Frame call; no second draw is needed to push
    // it out.
    ASSERT_EQ(sink.frames.size(), 1u);
    std::vector<uint8_t> reference;
    ASSERT_TRUE(
        testing::FfmpegI420(folder_->path(), pixels_, "rgba", kSource, kSource, &reference));
    EXPECT_TRUE(testing::I420Close("display_node2_raw_output", sink.frames[0].data(), reference,
                                   kSource, kSource, 40.0));
}

TEST_F(DisplayNode2Test, OneWindowSetTwiceRebuildsNothingAndNullReleasesIt) {
    std::shared_ptr<OffscreenView> view = View(1080, 1920);
    Scene scene(*this);
    // Names the view's surface towards the context, to look up its framebuffer before and after
    // each SetWindow.
    const Surface surface{view};
    scene.display.SetWindow(view);
    const uint32_t made = ContextOf(device()).GetSurfaceFramebuffer(surface);
    ASSERT_NE(made, GLContext::kNoFramebuffer);
    ASSERT_TRUE(scene.display.GetFramebuffer());
    // Kept as a plain pointer for comparing identity; it is not dereferenced.
    GLFramebuffer* framebuffer = scene.display.GetFramebuffer().get();
    scene.Frame();

    scene.display.SetWindow(view);
    scene.Frame();
    EXPECT_EQ(ContextOf(device()).GetSurfaceFramebuffer(surface), made);
    EXPECT_EQ(scene.display.GetFramebuffer().get(), framebuffer);
    // Setting the same window again is no rebuild, and neither is the surface made by the first
    // SetWindow: the count covers surfaces remade while drawing.
    EXPECT_EQ(scene.display.GetRebuildCount(), 0u);
    EXPECT_EQ(view->PresentedFrameCount(), 2u);

    LogCapture log;
    scene.display.SetWindow(nullptr);
    EXPECT_EQ(ContextOf(device()).GetSurfaceFramebuffer(surface), GLContext::kNoFramebuffer);
    EXPECT_FALSE(scene.display.GetFramebuffer());
    EXPECT_FALSE(scene.display.GetWindow());
    scene.Frame();
    scene.Frame();
    // This line comes with each skipped frame, so two frames give two.
    EXPECT_EQ(log.CountContaining("context get size(0, 0)"), 2u);
    EXPECT_EQ(view->PresentedFrameCount(), 2u);

    // The same view again gets a new surface and shows the picture.
    scene.display.SetWindow(view);
    scene.Frame();
    // The count belongs to the view, so it goes on from 2 although the surface is new.
    EXPECT_EQ(view->PresentedFrameCount(), 3u);
}

TEST_F(DisplayNode2Test, AnotherWindowReleasesTheFirst) {
    std::shared_ptr<OffscreenView> first = View(1080, 1920);
    std::shared_ptr<OffscreenView> second = View(720, 1280);
    Scene scene(*this);
    scene.display.SetAspectFill(1);
    scene.display.SetWindow(first);
    scene.Frame();
    scene.display.SetWindow(second);
    // The first view's surface is released by SetWindow itself, before the next frame is drawn.
    EXPECT_EQ(ContextOf(device()).GetSurfaceFramebuffer(Surface{first}), GLContext::kNoFramebuffer);
    scene.Frame();
    EXPECT_EQ(first->PresentedFrameCount(), 1u);
    ASSERT_EQ(second->PresentedFrameCount(), 1u);
    EXPECT_TRUE(testing::RgbPsnrAtLeast("display_node2_second_window", second->LastFrame().rgba,
                                        Reference("second", kSecondWindow, 720, 1280), 720, 1280,
                                        35.0));
}

// Two nodes can be given the same view, but its surface belongs to the one that set it last. A
// node that is destroyed must leave a surface it no longer owns, and a node that lost its surface
// must notice this when it draws.
TEST_F(DisplayNode2Test, NodeLeavesASurfaceMadeByAnotherForItsView) {
    std::shared_ptr<OffscreenView> view = View(360, 640);
    Scene scene(*this);
    auto old = std::make_unique<DisplayNode2>(7);
    old->SetEngine(&engine());
    old->SetWindow(view);
    scene.display.SetWindow(view);  // the view's surface is now this node's
    const uint32_t made = ContextOf(device()).GetSurfaceFramebuffer(Surface{view});
    old.reset();
    // The old node's destructor would take the picture away from its successor if it released by
    // view alone.
    EXPECT_EQ(ContextOf(device()).GetSurfaceFramebuffer(Surface{view}), made);
    scene.Frame();
    EXPECT_EQ(scene.display.GetRebuildCount(), 0u);
    EXPECT_EQ(view->PresentedFrameCount(), 1u);

    // The other way round: a node whose surface was replaced makes its own again.
    DisplayNode2 newer(8);
    newer.SetEngine(&engine());
    newer.SetWindow(view);
    scene.Frame();
    // This node still has its window but finds the surface replaced, so it builds its own during
    // the draw and presents in the same frame.
    EXPECT_EQ(scene.display.GetRebuildCount(), 1u);
    EXPECT_EQ(view->PresentedFrameCount(), 2u);
}

// The node does not keep the view alive. Once the view is gone, or while its size is 0 x 0, a
// frame is skipped without a present and without drawing the output child.
TEST_F(DisplayNode2Test, VanishedOrEmptyWindowSkipsTheFrame) {
    Scene scene(*this);
    KeepingOutputNode output(3);
    output.SetEngine(&engine());
    ASSERT_TRUE(scene.display.AddChild(&output));
    {
        std::shared_ptr<OffscreenView> view = View(1080, 1920);
        scene.display.SetWindow(view);
        scene.Frame();
        EXPECT_EQ(view->PresentedFrameCount(), 1u);
    }
    LogCapture log;
    scene.Frame();
    EXPECT_EQ(log.CountContaining("the window went away"), 1u);
    EXPECT_FALSE(scene.display.GetFramebuffer());
    scene.Frame();
    // Two frames were drawn since the view died, yet this line appears once: the other frame
    // reported the lost window instead.
    EXPECT_EQ(log.CountContaining("context get size(0, 0)"), 1u);
    EXPECT_EQ(output.draws, 1);

    // A view that is not laid out yet only logs; once it has a size it shows the picture.
    std::shared_ptr<OffscreenView> empty = View(0, 0);
    scene.display.SetWindow(empty);
    scene.Frame();
    EXPECT_EQ(log.CountContaining("context get size(0, 0)"), 2u);
    EXPECT_EQ(empty->PresentedFrameCount(), 0u);
    // No second SetWindow follows: the node has to pick up the new size by itself at the next
    // frame.
    empty->SetBounds(360, 640);
    scene.Frame();
    EXPECT_EQ(empty->PresentedFrameCount(), 1u);
    EXPECT_EQ(empty->LastFrame().width, 360u);
    EXPECT_EQ(output.draws, 2);
}

TEST_F(DisplayNode2Test, ResizedViewRebuildsTheSurfaceAndTheQuad) {
    std::shared_ptr<OffscreenView> view = View(1080, 1920);
    Scene scene(*this);
    scene.display.SetAspectFill(1);
    scene.display.SetWindow(view);
    scene.Frame();
    // Entry 0 is the left top corner and entry 1 the left bottom one, the order of the logged
    // crop. In the tall view the left edge starts at u = 0.21875.
    EXPECT_FLOAT_EQ(scene.display.GetQuad()[0].u, 0.21875f);

    // The device turns: the view becomes wide, the crop moves to the height.
    view->SetBounds(1920, 1080);
    scene.Frame();
    EXPECT_EQ(scene.display.GetRebuildCount(), 1u);
    EXPECT_EQ(scene.display.GetSurfaceWidth(), 1920u);
    EXPECT_FLOAT_EQ(scene.display.GetQuad()[0].u, 0.0f);
    // Now the full width is shown and the crop sits in the height: the bottom edge starts at v =
    // 0.21875.
    EXPECT_FLOAT_EQ(scene.display.GetQuad()[1].v, 0.21875f);
    const OffscreenView::Frame frame = view->LastFrame();
    ASSERT_EQ(frame.width, 1920u);
    EXPECT_TRUE(testing::RgbPsnrAtLeast("display_node2_turned", frame.rgba,
                                        Reference("fill_wide", kFillWide, 1920, 1080), 1920, 1080,
                                        35.0));
}

TEST_F(DisplayNode2Test, WindowSetWithoutContextGetsItsSurfaceAtTheFirstFrame) {
    std::shared_ptr<OffscreenView> view = View(360, 640);
    PictureNode picture(1, texture_);
    DisplayNode2 display(2);  // no engine given: the thread's engine, none on the setter's thread
    ASSERT_TRUE(display.SetInput(&picture, 0));
    // The setter's thread has no GL context, so SetWindow can do no more than remember the view.
    // The join comes before the draw, so the node is not used by two threads at once.
    std::thread setter([&] { display.SetWindow(view); });
    setter.join();
    EXPECT_FALSE(display.GetFramebuffer());
    display.Draw(Mat4());
    // Here the first surface is made while drawing and therefore counts as a rebuild, unlike one
    // made by SetWindow.
    EXPECT_EQ(display.GetRebuildCount(), 1u);
    EXPECT_EQ(view->PresentedFrameCount(), 1u);
}

TEST_F(DisplayNode2Test, InvisibleNodeDrawsNothing) {
    std::shared_ptr<OffscreenView> view = View(360, 640);
    Scene scene(*this);
    scene.display.SetWindow(view);
    // The window is already set, so it is the visibility alone that prevents the present.
    scene.display.SetVisible(0);
    scene.Frame();
    EXPECT_EQ(view->PresentedFrameCount(), 0u);
}

// One option carries the window, the fill mode and the rescale size, and applying it must have the
// effect of the separate setters: the result is compared with the same reference as a crop to 1080
// x 1920.
TEST_F(DisplayNode2Test, OptionReachesTheNode) {
    std::shared_ptr<OffscreenView> view = View(1080, 1920);
    Scene scene(*this);
    auto option = std::make_shared<zerivo::nerbo::DisplayOutputOption>();
    option->window = view;
    option->fillMode = zerivo::nerbo::DisplayOutputOption::kAspectFill;
    option->width = 1440;
    option->height = 1440;
    setting_option::ApplyOption(&scene.display, option, &engine());
    EXPECT_EQ(scene.display.GetWindow(), view);
    EXPECT_EQ(scene.display.GetAspectFill(), 1);
    scene.Frame();
    ASSERT_TRUE(scene.display.GetRescaleTarget());
    EXPECT_EQ(scene.display.GetRescaleTarget()->GetTexture()->GetSize().width, 1440u);
    EXPECT_TRUE(testing::RgbPsnrAtLeast("display_node2_option", view->LastFrame().rgba,
                                        Reference("fill_tall", kFillTall, 1080, 1920), 1080, 1920,
                                        35.0));

    // The same option again changes nothing; a stretch option takes the crop away.
    setting_option::ApplyOption(&scene.display, option, &engine());
    // The same option object is changed in place and applied again, so the node must take in the
    // new values and not skip the option because it has seen the object before.
    option->fillMode = 0;
    setting_option::ApplyOption(&scene.display, option, &engine());
    scene.Frame();
    // The window in the option is still the same view, so switching the fill mode must not cost a
    // new surface.
    EXPECT_EQ(scene.display.GetRebuildCount(), 0u);
    EXPECT_EQ(scene.display.GetQuad()[0].u, 0.0f);
}

TEST(DisplayOutputOptionTest, HoldsTheWindowWeaklyAndCasts) {
    zerivo::nerbo::DisplayOutputOption option;
    EXPECT_EQ(option.tag, zerivo::nerbo::kTagOfDisplayOutput2);
    // A cast by class id must give back the object for its own class and for its base Option.
    EXPECT_EQ(option.RTTI_CastTo(zerivo::nerbo::DisplayOutputOption::RTTI_GetClsId()), &option);
    EXPECT_EQ(option.RTTI_CastTo(zerivo::nerbo::Option::RTTI_GetClsId()), &option);
    auto view = std::make_shared<OffscreenView>(10, 10);
    option.window = view;
    // This was the one owner of the view, so an empty lock proves that the option does not prolong
    // its life.
    view.reset();
    EXPECT_FALSE(option.window.lock());
}

TEST(DisplayNode2CastTest, CastsAsCommonDisplayNode) {
    // No engine or window is needed, because the name and the casts do not touch GL.
    DisplayNode2 node(1);
    EXPECT_EQ(node.GetName(), "DisplayNode2");
    QVNNode* asNode = &node;
    EXPECT_EQ(tolm::RTTI_Cast<CommonDisplayNode>(asNode), &node);
    EXPECT_EQ(tolm::RTTI_Cast<DisplayNode2>(asNode), &node);
    // A display node is no output node, so the cast has to give null and not a wrong pointer.
    EXPECT_EQ(tolm::RTTI_Cast<OutputNode>(asNode), nullptr);
}

}  // namespace
}  // namespace tolm
