// Effects and views of the multi-source recorder service, which behave as the classic service's:
// every request without a layout is refused; packages, paths, rectangles and pixels are checked
// with the classic codes; animation filters answer their id; usage events carry base names; and
// an inverting filter on the effect display changes what the display shows as ffmpeg's negate
// does, region by region.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/recorder/MultiRecorderService.h"
#include "engine/recorder/tests/support/multi_layout_rig.h"
#include "engine/recorder/tests/support/picture_rig.h"
#include "engine/recorder/tests/support/single_recorder_rig.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace multi_recorder_views_test {

using namespace zerivo::nerbo;
using multi_layout_rig::LayoutRig;

// Drives the multi-source recorder service through a LayoutRig and checks answers, log lines and
// pictures. The refusal and input tests feed tables of calls to RunCases, which runs them in order
// on one service, so a view added by one row is still there for the next. Apart from the refusal
// and mapping tests, a test adds a capture layer before it starts the preview and sends its
// requests. The picture tests feed camera frames after a change and only then read what the
// display shows. Photo and render hook results come back through small callback classes, and the
// mapping test runs a classic service beside the multi-source one as its reference.
constexpr int32_t kWrongState = -20008011;
constexpr int32_t kBad = -2;
constexpr int32_t kNoResource = -20011014;
constexpr int32_t kBadSticker = -20011015;
constexpr int32_t kBadEffect = -20003012;
// NaN makes every ordered comparison false, so a check written as "below 0 or above 1" lets it
// through; the cases using it need a real finiteness test in the service.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr const char* kTag = "RecorderService";

// Rows fill this struct by position, so reordering the fields breaks the tables. The generic
// lambdas in the rows get their parameter type from the signature of call.
struct Case {
    const char* name;
    std::function<int32_t(MultiRecorderService&)> call;
    int32_t expected;
    const char* logLine;  // a line the call writes, or null
};

// Cases share the service and run in table order, so the state one leaves behind is what the next
// one meets. The checks are EXPECT, so a failing row does not stop the later ones.
void RunCases(MultiRecorderService& service, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // A new capture for each case keeps a line logged by an earlier call from satisfying this
        // one.
        testkit::UmbLogCapture log;
        EXPECT_EQ(c.call(service), c.expected) << c.name;
        // At least one line is enough, since a request may log its text more than once. Rows with
        // a null logLine check the code alone.
        if (c.logLine) EXPECT_GE(log.Count(kTag, c.logLine), 1u) << c.name << "\n" << log.Tail(8);
    }
}

// x and y are the centre: 0.5 minus and plus half of the width 1.0 spans 0 to 1, so the layer
// covers the whole display. The picture test relies on this when it compares the display with the
// full camera picture.
MsgCreateLayout FullLayer() {
    MsgCreateLayout req;
    req.x = 0.5f;
    req.y = 0.5f;
    req.width = 1.0f;
    req.height = 1.0f;
    req.flag = true;
    return req;
}

// The default vid 1 differs from the sticker's 2, so both views can exist in one service and later
// cases can address each by its id. x is a parameter so that a case can make just the rectangle
// bad.
RecorderAddImageReq Image(const std::string& path, float x = 0.5f, int32_t vid = 1) {
    RecorderAddImageReq req;
    req.path = path;
    req.x = x;
    req.y = 0.5f;
    req.width = 0.2f;
    req.height = 0.2f;
    req.vid = vid;
    return req;
}

// The position and size chosen here reappear as text in the usage event test, so changing them
// means changing the expected string there.
RecorderAddGifReq Sticker(const std::string& path, int32_t vid = 2) {
    RecorderAddGifReq req;
    req.path = path;
    req.x = 0.5f;
    req.y = 0.5f;
    req.width = 0.25f;
    req.height = 0.25f;
    req.vid = vid;
    return req;
}

// The paths named here are never created, yet the expected code is kWrongState and not
// kNoResource: the state has to be checked before the path. The other arguments are well formed,
// so nothing but the state can cause the refusal.
TEST(MultiRecorderViews, EffectAndViewRequestsWithoutLayoutAreRefused) {
    testkit::TempDir dir("multi_views_refusals");
    LayoutRig rig(dir.path(), false);
    const float points[6] = {0.4f, 0.4f, 0.6f, 0.4f, 0.5f, 0.6f};
    // Room for 2x2 pixels of four bytes: a stride of 2 * 4 = 8 over 2 rows is 16 bytes, so the
    // AddImageData row below passes a consistent picture.
    const uint8_t pixels[16] = {};
    const std::vector<Case> cases = {
        {"SetBeautyLevel", [](auto& s) { return s.SetBeautyLevel({3}); }, kWrongState,
         "video layout not init"},
        {"ApplyFilter", [&](auto& s) { return s.ApplyFilter({dir.File("none")}); }, kWrongState,
         "video layout not init"},
        {"RemoveFilter", [](auto& s) { return s.RemoveFilter(); }, kWrongState, nullptr},
        {"ApplyAnimationFilter",
         [&](auto& s) {
             return s.ApplyAnimationFilter({dir.File("none"), ""});
         },
         kWrongState, nullptr},
        {"UpdateAnimationFilter",
         [](auto& s) {
             return s.UpdateAnimationFilter({1, ""});
         },
         kWrongState, nullptr},
        {"RemoveAnimationFilter", [](auto& s) { return s.RemoveAnimationFilter(); }, kWrongState,
         nullptr},
        {"AddGif", [&](auto& s) { return s.AddGif(Sticker(dir.File("none"))); }, kWrongState,
         nullptr},
        {"AddImage", [&](auto& s) { return s.AddImage(Image(dir.File("none"))); }, kWrongState,
         nullptr},
        {"AddImageData",
         [&](auto& s) {
             RecorderAddImageDataReq req;
             req.data = pixels;
             req.pixelWidth = 2;
             req.pixelHeight = 2;
             req.stride = 8;
             return s.AddImageData(req);
         },
         kWrongState, nullptr},
        {"DeleteView",
         [](auto& s) {
             return s.DeleteView({1, 0});
         },
         kWrongState, nullptr},
        {"SetFace",
         [&](auto& s) {
             return s.SetFace({1, points, 6});
         },
         kWrongState, nullptr},
        {"UpdateViewPosition",
         [](auto& s) {
             RecorderUpdateViewReq req;
             req.vid = 1;
             return s.UpdateViewPosition(req);
         },
         kWrongState, nullptr},
        {"SetVideoFlip",
         [](auto& s) {
             return s.SetVideoFlip({0, true});
         },
         kWrongState, nullptr},
        {"SetTextureCallback", [](auto& s) { return s.SetTextureCallback(nullptr); }, kWrongState,
         "SetTextureCallback failed ,invalid state 1"},
        {"ForceRenderDestroyCallback", [](auto& s) { return s.ForceRenderDestroyCallback(); },
         kWrongState, "ForceRenderDestroyCallback failed ,invalid state 1"},
    };
    RunCases(rig.service(), cases);
}

// The order of the rows matters. The image (vid 1) must be added before it is moved, and the
// sticker (vid 2) before its face is set and before it is deleted. Several requests for something
// unknown answer 0, so there the log line, where one is given, is the only sign that nothing was
// found.
TEST(MultiRecorderViews, PackagesPathsRectanglesAndPixelsAreChecked) {
    testkit::TempDir dir("multi_views_input");
    ASSERT_TRUE(picture_rig::WriteStickerPackage(dir.File("sticker")));
    ASSERT_TRUE(picture_rig::WriteInvertingEffect(dir.File("effect")));
    // The folder exists but holds nothing, so it passes the path check and fails in parsing. That
    // separates kBadSticker and kBadEffect from the kNoResource of a missing path.
    ASSERT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(dir.File("empty"))).ok());
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=red:s=16x16 -frames:v 1 " +
                                testkit::ShellQuote(dir.File("dot.png"))));
    LayoutRig rig(dir.path());
    // The layer has to be there before the rows run; without a layout these requests would answer
    // kWrongState instead of the codes expected below.
    ASSERT_EQ(rig.service().AddCaptureLayout(FullLayer()), 0);
    rig.Preview();
    // Only the last of the six values is NaN, so a check that stops before the final coordinate
    // would accept these points.
    const float points[6] = {0.4f, 0.4f, 0.6f, 0.4f, 0.5f, kNaN};
    const uint8_t pixels[64] = {};
    const std::vector<Case> cases = {
        {"image without a file", [&](auto& s) { return s.AddImage(Image(dir.File("none.png"))); },
         kNoResource, "RecorderAddImageReq path not found"},
        {"image at NaN", [&](auto& s) { return s.AddImage(Image(dir.File("dot.png"), kNaN)); },
         kBad, "RecorderAddImageReq bad rectangle"},
        {"image", [&](auto& s) { return s.AddImage(Image(dir.File("dot.png"))); }, 0, nullptr},
        {"move the image",
         [](auto& s) {
             RecorderUpdateViewReq req;
             req.vid = 1;
             req.x = 0.3f;
             req.y = 0.3f;
             req.width = 0.1f;
             req.height = 0.1f;
             return s.UpdateViewPosition(req);
         },
         0, "RecorderUpdateViewReq vid 1"},
        {"move an unknown view",
         [](auto& s) {
             RecorderUpdateViewReq req;
             // No view has id 9. The size is valid, so the request gets as far as the lookup,
             // which logs the miss and still answers 0.
             req.vid = 9;
             req.width = 0.1f;
             req.height = 0.1f;
             return s.UpdateViewPosition(req);
         },
         0, "update view id not found"},
        {"sticker without a package", [&](auto& s) { return s.AddGif(Sticker(dir.File("none"))); },
         kNoResource, nullptr},
        {"sticker folder without configuration",
         [&](auto& s) { return s.AddGif(Sticker(dir.File("empty"))); }, kBadSticker,
         "parse paster failed"},
        {"sticker", [&](auto& s) { return s.AddGif(Sticker(dir.File("sticker"))); }, 0, nullptr},
        {"face with a NaN point",
         [&](auto& s) {
             // Id 2 is the sticker added by the row before, so the refusal comes from the points
             // and not from an unknown view.
             return s.SetFace({2, points, 6});
         },
         kBad, "RecorderSetFaceReq bad points"},
        {"image pixels without data",
         [](auto& s) {
             RecorderAddImageDataReq req;
             // Size and stride agree (4 * 4 = 16), which leaves the unset data as the only reason
             // to refuse.
             req.pixelWidth = 4;
             req.pixelHeight = 4;
             req.stride = 16;
             return s.AddImageData(req);
         },
         kBad, "RecorderAddImageDataReq bad pixels"},
        {"image pixels with a short stride",
         [&](auto& s) {
             RecorderAddImageDataReq req;
             req.data = pixels;
             req.pixelWidth = 4;
             req.pixelHeight = 4;
             // A row of 4 pixels at four bytes each needs 16 bytes, so a stride of 8 holds only
             // half a row. The buffer itself is large enough, 4 * 4 * 4 = 64 bytes.
             req.stride = 8;
             return s.AddImageData(req);
         },
         kBad, nullptr},
        {"filter that is no package", [&](auto& s) { return s.ApplyFilter({dir.File("empty")}); },
         kBadEffect, "RecorderFilterReq parse effect fail"},
        {"filter without a path", [](auto& s) { return s.ApplyFilter({""}); }, 0,
         "RecorderFilterReq failed"},
        {"animation filter without a package",
         [&](auto& s) {
             return s.ApplyAnimationFilter({dir.File("none"), ""});
         },
         kNoResource, "RecorderAnimationFilterReq path not found"},
        {"delete an unknown view",
         [](auto& s) {
             return s.DeleteView({42, 0});
         },
         0, nullptr},
        {"delete the sticker",
         [](auto& s) {
             return s.DeleteView({2, 0});
         },
         0, "RecorderDeleteViewReq vid 2"},
        {"flip of an unknown layer",
         [](auto& s) {
             return s.SetVideoFlip({7, true});
         },
         0, "RecorderVideoFlipReq layout 7 not found"},
        {"surface matrix without one", [](auto& s) { return s.SetSurfaceMatrix({}); }, kBad,
         "RecorderSurfaceMatrixReq bad matrix"},
        {"map a NaN point",
         [](auto& s) {
             // The array is not const because the call writes the mapped point back into it. One
             // finite coordinate is not enough for the point to be accepted.
             float point[2] = {kNaN, 0.5f};
             return s.MapScreenToOriginalPreview({point});
         },
         kBad, "RecorderMapPointReq without a finite point"},
    };
    RunCases(rig.service(), cases);

    // An animation filter answers its id; a new one replaces it under a new id, which alone
    // takes parameters.
    const int32_t firstFilter = rig.service().ApplyAnimationFilter({dir.File("effect"), ""});
    EXPECT_GT(firstFilter, 0);
    const int32_t second = rig.service().ApplyAnimationFilter({dir.File("effect"), ""});
    EXPECT_GT(second, 0);
    EXPECT_NE(second, firstFilter);
    // Opened after both filters are applied, so the count covers the update alone.
    testkit::UmbLogCapture log;
    // The replaced id still answers 0, so the log line checked next is what proves that the update
    // reached no filter.
    EXPECT_EQ(rig.service().UpdateAnimationFilter({firstFilter, R"({"mix":[1.0]})"}), 0);
    EXPECT_EQ(log.Count(kTag, "RecorderUpdateAnimationFilterReq id " + std::to_string(firstFilter) +
                                  " not found"),
              1u);
    EXPECT_EQ(rig.service().RemoveAnimationFilter(), 0);
}

TEST(MultiRecorderViews, UsageEventsCarryBaseNames) {
    testkit::TempDir dir("multi_views_events");
    ASSERT_TRUE(picture_rig::WriteStickerPackage(dir.File("stickers/dot")));
    ASSERT_TRUE(picture_rig::WriteInvertingFilter(dir.File("filters/invert")));
    // Declared before the rig, so it is destroyed after it and the service never outlives the sink
    // it reports to.
    single_recorder_rig::EventSink events;
    LayoutRig rig(dir.path(), true, events.reportId());
    ASSERT_EQ(rig.service().AddCaptureLayout(FullLayer()), 0);
    rig.Preview();
    EXPECT_EQ(rig.service().SetBeautyLevel({3}), 0);
    // The trailing slash is deliberate: taking the text after the last slash would give an empty
    // name, while the event must still say "invert".
    EXPECT_EQ(rig.service().ApplyFilter({dir.File("filters/invert") + "/"}), 0);
    RecorderAddGifReq sticker = Sticker(dir.File("stickers/dot"));
    // Duration and flip are set so that the event has to carry the request's own values; rotation
    // is left alone and is expected as 0.000000.
    sticker.duration = 2000000;
    sticker.flip = true;
    EXPECT_EQ(rig.service().AddGif(sticker), 0);
    const auto texts = [&](uint32_t id) { return events.TextsOf(id); };
    // Comparing the whole vector also checks that exactly one event was sent under this id.
    EXPECT_EQ(texts(2011), std::vector<std::string>{"beauty_level=3"});
    EXPECT_EQ(texts(2009), std::vector<std::string>{"path=invert"});
    // Stops the test here if there is no event, because the next line reads element 0.
    ASSERT_EQ(texts(2007).size(), 1u);
    EXPECT_EQ(texts(2007)[0],
              "path=dot&pos_x=0.500000&pos_y=0.500000&width=0.250000&height=0.250000"
              "&rotation=0.000000&flip=true&duration=2000000");
}

// The effect display is layer 0, which the display shows: an inverting filter there shows the
// camera as ffmpeg's negate does; removed, the camera again.
TEST(MultiRecorderViews, FilterOnTheEffectDisplayIsShown) {
    testkit::TempDir dir("multi_views_picture");
    ASSERT_TRUE(picture_rig::WriteInvertingFilter(dir.File("invert")));
    LayoutRig rig(dir.path());
    ASSERT_EQ(rig.service().AddCaptureLayout(FullLayer()), 0);
    rig.Preview();
    // Both references come from the same NV12 frame through ffmpeg, so they differ only by the
    // negate filter.
    const picture_rig::Rgba camera = picture_rig::FfmpegPicture(rig.cameraNv12(), "", "");
    const picture_rig::Rgba negated =
        picture_rig::FfmpegPicture(rig.cameraNv12(), "", "[0:v]format=rgba,negate");
    // Without a reference picture the comparisons below would say nothing, so the test stops here.
    ASSERT_FALSE(camera.empty());
    ASSERT_FALSE(negated.empty());
    // Leaves out a border of 8 pixels on each side: of 360x640 the inner 344x624 is compared, so
    // differences at the edges do not count.
    const picture_rig::Box inner{8, 8, multi_layout_rig::kWidth - 16,
                                 multi_layout_rig::kHeight - 16};

    rig.Feed(3);
    // 30 dB allows a mean squared error of 255 * 255 / 1000, about 65, or roughly 8 levels out of
    // 255. That leaves room for rounding in colour conversion but not for a different picture.
    EXPECT_GE(picture_rig::RegionPsnr(rig.Shown(), camera, inner), 30.0) << "camera";
    ASSERT_EQ(rig.service().ApplyFilter({dir.File("invert")}), 0);
    rig.Feed(3);
    EXPECT_GE(picture_rig::RegionPsnr(rig.Shown(), negated, inner), 30.0) << "filtered";
    // Being close to the negated picture is not enough, since a mid-grey picture is close to its
    // own negative. Under 20 dB means an error above about 25 levels, so the display really has
    // left the camera picture.
    EXPECT_LT(picture_rig::RegionPsnr(rig.Shown(), camera, inner), 20.0) << "filtered";
    ASSERT_EQ(rig.service().RemoveFilter(), 0);
    rig.Feed(3);
    EXPECT_GE(picture_rig::RegionPsnr(rig.Shown(), camera, inner), 30.0) << "filter removed";
}

// Photos arrive through OnPictureBack, on the service's queue.
class PhotoCatcher : public NativeScreenshotCallback {
  public:
    // Copies the pixels under the lock, as the test reads them from another thread. Null or empty
    // pixels still record the size and open the gate, leaving pixels_ as it was.
    void OnPictureBack(int32_t width, int32_t height, const uint8_t* rgba, int32_t size) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            width_ = width;
            height_ = height;
            if (rgba && size > 0) pixels_.assign(rgba, rgba + size);
        }
        // Opened after the data is stored and the lock released, so a woken waiter finds the
        // complete photo and does not have to wait for the mutex.
        gate_.Open();
    }
    bool Wait() { return gate_.Wait(); }
    // Returns a copy made under the lock, so the caller can compare it while another photo
    // arrives.
    std::vector<uint8_t> pixels() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pixels_;
    }
    std::pair<int32_t, int32_t> size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return {width_, height_};
    }

  private:
    std::mutex mutex_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<uint8_t> pixels_;
    testkit::Gate gate_;
};

// Render hooks that only count their calls (the custom render leaves its input as it is).
class CountingHooks : public NativeRecTextureCallback {
  public:
    // flags belongs to the base class and tells the service which hooks to call, so it is set
    // before the object is handed over.
    explicit CountingHooks(uint32_t wanted) { flags = wanted; }
    void OnCustomRender(int32_t, int32_t, int32_t) override { ++custom; }
    int32_t OnTextureRender(int32_t, int32_t, int32_t) override { return 0; }
    std::shared_ptr<platform::PixelBuffer> OnBufferRender(
        const std::shared_ptr<platform::PixelBuffer>& buffer) override {
        return buffer;
    }
    int32_t OnBufferTextureRender(const std::shared_ptr<platform::PixelBuffer>&) override {
        return 0;
    }
    void OnDestroyRender() override { ++destroys; }

    // Atomic, so the test can read the counts even if the hooks are called on another thread.
    std::atomic<int> custom{0};
    std::atomic<int> destroys{0};
};

TEST(MultiRecorderViews, PhotoIsTheShownPictureAndRenderHooksFollowTheFlags) {
    testkit::TempDir dir("multi_views_photo");
    LayoutRig rig(dir.path());
    ASSERT_EQ(rig.service().AddCaptureLayout(FullLayer()), 0);
    // Textures are made while prepared only.
    EXPECT_GT(rig.service().CreateTexture(), 0);
    rig.Preview();
    // The same call that succeeded before Preview must now be refused, so the two checks cannot
    // change places around it.
    EXPECT_EQ(rig.service().CreateTexture(), kWrongState);
    rig.Feed(3);

    auto photos = std::make_shared<PhotoCatcher>();
    ASSERT_EQ(rig.service().SetScreenshotCallback(photos), 0);
    {
        // Opened before the request because the line is written while the photo is being
        // delivered; it is searched only after Wait, when the photo has arrived.
        testkit::UmbLogCapture log;
        ASSERT_EQ(rig.service().TakePhoto({}), 0);
        ASSERT_TRUE(photos->Wait());
        EXPECT_TRUE(log.Contains("onScreenCaptureResp width 360 height 640", kTag));
    }
    EXPECT_EQ(photos->size(), std::make_pair(multi_layout_rig::kWidth, multi_layout_rig::kHeight));
    // Compared byte for byte, 360 * 640 * 4 = 921600 bytes. No frame is fed between the photo and
    // this read, so the display still shows the same picture.
    EXPECT_TRUE(photos->pixels() == rig.Shown());

    auto hooks = std::make_shared<CountingHooks>(NativeRecTextureCallback::kCustomRender);
    ASSERT_EQ(rig.service().SetTextureCallback(hooks), 0);
    rig.Feed(3);
    EXPECT_GT(hooks->custom.load(), 0);
    ASSERT_EQ(rig.service().ForceRenderDestroyCallback(), 0);
    // The destroy hook is checked only after one more frame, which gives the rendering a chance to
    // carry out the request.
    rig.Feed(1);
    EXPECT_GE(hooks->destroys.load(), 1);

    // Without the custom-render bit the hook is gone from the picture.
    auto quiet = std::make_shared<CountingHooks>(0);
    ASSERT_EQ(rig.service().SetTextureCallback(quiet), 0);
    // Read after the new hooks are set, so calls made up to the replacement are not held against
    // the old ones.
    const int before = hooks->custom.load();
    rig.Feed(3);
    EXPECT_EQ(hooks->custom.load(), before);
    EXPECT_EQ(quiet->custom.load(), 0);
}

// The surface matrix and the point mapping are the classic service's: the same matrix, display
// and camera surface map a screen point to the same camera point; a refused matrix keeps the
// last one.
TEST(MultiRecorderViews, ScreenPointsMapAsInTheClassicService) {
    testkit::TempDir dir("multi_views_mapping");
    LayoutRig multi(dir.path());
    single_recorder_rig::ServiceRig single;
    ASSERT_EQ(single.service().SetDisplaySize({360, 640}), 0);
    ASSERT_EQ(multi.service().SetDisplaySize({360, 640}), 0);
    // A camera surface turned a quarter and mirrored, 640x480.
    const float matrix[16] = {0, -1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1};
    // Read by columns, with the shift in elements 12 and 13, the matrix sends (u, v) to (1 - v, 1
    // - u): (0.75, 0.2) becomes (0.8, 0.25). Both services need the same display size and matrix,
    // or the comparison below means nothing.
    ASSERT_EQ(single.service().SetSurfaceMatrix({matrix, 640, 480}), 0);
    ASSERT_EQ(multi.service().SetSurfaceMatrix({matrix, 640, 480}), 0);
    // The zero height makes this call invalid. It comes before the mapping loop on purpose: the
    // points can match the classic service only if the earlier values are still in force.
    EXPECT_EQ(multi.service().SetSurfaceMatrix({matrix, 640, 0}), kBad);
    const float points[][2] = {{0.5f, 0.5f}, {0.1f, 0.9f}, {0.75f, 0.2f}};
    for (const auto& point : points) {
        // Each service gets its own copy, because the call overwrites its input and a shared array
        // would be mapped twice.
        float fromSingle[2] = {point[0], point[1]};
        float fromMulti[2] = {point[0], point[1]};
        ASSERT_EQ(single.service().MapScreenToOriginalPreview({fromSingle}), 0);
        ASSERT_EQ(multi.service().MapScreenToOriginalPreview({fromMulti}), 0);
        EXPECT_FLOAT_EQ(fromMulti[0], fromSingle[0]);
        EXPECT_FLOAT_EQ(fromMulti[1], fromSingle[1]);
        // Two equal infinities would pass the comparisons above, so finiteness is checked
        // separately.
        EXPECT_TRUE(std::isfinite(fromMulti[0]) && std::isfinite(fromMulti[1]));
    }
    float centre[2] = {0.5f, 0.5f};
    float moved[2] = {0.1f, 0.9f};
    ASSERT_EQ(multi.service().MapScreenToOriginalPreview({centre}), 0);
    ASSERT_EQ(multi.service().MapScreenToOriginalPreview({moved}), 0);
    // The loop would also pass if both services sent every point to one place; two different
    // inputs must therefore give different results.
    EXPECT_FALSE(centre[0] == moved[0] && centre[1] == moved[1]);
}

}  // namespace multi_recorder_views_test
