// SingleRecorderService's preview side on a real render plugin and offscreen display: the shown
// picture against ffmpeg's scaling of the camera frame (from pixel buffers and from application
// textures filled in a shared GL context), photos, the surface transform and the mapping of screen
// points, the application's render hooks, recorded texture frames, and refused input.

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/single_recorder_rig.h"
#include "engine/tools/FacePasterPlacement.h"
#include "engine/tools/Matrix4x4.h"
#include "platform/gl/GLESContext.h"
#include "platform/gl/OffscreenView.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace single_recorder_preview_test {

using single_recorder_rig::ServiceRig;
using namespace zerivo::nerbo;

// The display is exactly half the camera in both directions, 720 / 360 = 1280 / 640 = 2. With
// equal aspects nothing is cropped, and the shown picture can be compared pixel by pixel with a
// plain ffmpeg scale.
constexpr int32_t kCameraWidth = 720;
constexpr int32_t kCameraHeight = 1280;
constexpr int32_t kViewWidth = 360;
constexpr int32_t kViewHeight = 640;

// The camera picture (testsrc2, RGBA, top row first) and ffmpeg's scale=360:640 of it.
struct Pictures {
    // Tightly packed, four bytes a pixel: 720 × 1280 × 4 = 3686400 bytes here and 360 × 640 × 4 =
    // 921600 for the scaled one.
    std::vector<uint8_t> camera;
    std::vector<uint8_t> scaled;
};

const Pictures& TestPictures() {
    // Built at the first call and kept for the whole run, so ffmpeg runs once for all tests. The
    // bytes are read into memory before the temporary directory goes out of scope, and the
    // returned reference stays valid.
    static const Pictures pictures = [] {
        testkit::TempDir dir;
        const std::string camera = dir.File("camera.rgba");
        const std::string scaled = dir.File("scaled.rgba");
        const bool made = testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=720x1280 -frames:v 1 -pix_fmt rgba -f rawvideo " +
            testkit::ShellQuote(camera));
        const bool scaledMade =
            made && testkit::Ffmpeg("-f rawvideo -pix_fmt rgba -s 720x1280 -i " +
                                    testkit::ShellQuote(camera) +
                                    " -vf scale=360:640 -f rawvideo -pix_fmt rgba " +
                                    testkit::ShellQuote(scaled));
        Pictures out;
        // When either ffmpeg step fails both pictures stay empty. Tests must check for that before
        // use, since CameraSample indexes into the bytes without a bounds check.
        if (scaledMade) {
            out.camera = testkit::ReadFileBytes(camera);
            out.scaled = testkit::ReadFileBytes(scaled);
        }
        return out;
    }();
    return pictures;
}

// PSNR of the colour channels of two RGBA pictures of the same size.
double RgbPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Pictures of different size, or empty ones, count as 0 dB. That fails every threshold and
    // keeps the loop from reading past the shorter one.
    if (a.size() != b.size() || a.empty()) return 0;
    std::vector<uint8_t> ra;
    std::vector<uint8_t> rb;
    // Alpha is left out: it is opaque on both sides as a rule, and a channel without error would
    // lift the result.
    for (size_t i = 0; i < a.size(); i += 4) {
        ra.insert(ra.end(), a.begin() + static_cast<std::ptrdiff_t>(i),
                  a.begin() + static_cast<std::ptrdiff_t>(i + 3));
        rb.insert(rb.end(), b.begin() + static_cast<std::ptrdiff_t>(i),
                  b.begin() + static_cast<std::ptrdiff_t>(i + 3));
    }
    return testkit::Psnr(ra.data(), rb.data(), ra.size());
}

// PSNR of the luma (BT.601 weights) of two RGBA pictures of the same size: what survives a 4:2:0
// encode of sharp colour edges.
double LumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    std::vector<uint8_t> la;
    std::vector<uint8_t> lb;
    auto luma = [](const uint8_t* p) {
        // The weights add up to 1, so white stays 255 and the result fits a byte. Pure green gives
        // 0.587 × 255 = 149.7, rounded to 150.
        return static_cast<uint8_t>(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
    };
    for (size_t i = 0; i < a.size(); i += 4) {
        la.push_back(luma(&a[i]));
        lb.push_back(luma(&b[i]));
    }
    return testkit::Psnr(la.data(), lb.data(), la.size());
}

// A BGRA camera sample of an RGBA picture (top row first), or of one colour.
std::shared_ptr<platform::SampleBuffer> CameraSample(const std::vector<uint8_t>& rgba,
                                                     int32_t width, int32_t height) {
    auto image = platform::PixelBuffer::Create(
        static_cast<size_t>(width), static_cast<size_t>(height), platform::PixelFormat::kBGRA32);
    // The base address is used only between Lock and Unlock.
    image->Lock(0);
    auto* base = static_cast<uint8_t*>(image->BaseAddressOfPlane(0));
    // A pixel buffer may pad its rows, so output rows are found by the stride while input rows are
    // width × 4 bytes apart.
    const size_t stride = image->BytesPerRowOfPlane(0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* in = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            uint8_t* out = base + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
            // BGRA in memory: red and blue change places. An input pixel 255, 0, 0, 255 is stored
            // as 0, 0, 255, 255.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = in[3];
        }
    }
    image->Unlock(0);
    // The sample gets no timing of its own; a frame's time travels in the request that
    // Preview::Push fills.
    return platform::SampleBuffer::CreateForImageBuffer(std::move(image), {});
}

// Opaque and tightly packed, in the layout that CameraSample and AppContext::Fill read.
std::vector<uint8_t> Solid(uint8_t r, uint8_t g, uint8_t b, int32_t width, int32_t height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = 255;
    }
    return rgba;
}

// Mean of one channel of an RGBA picture.
double MeanChannel(const std::vector<uint8_t>& rgba, size_t channel) {
    double sum = 0;
    // Starts at the channel's own byte and steps a pixel at a time, so channel 1 reads bytes 1, 5,
    // 9 and so on. An empty picture gives 0 instead of a division by zero, which passes a check
    // for dark but not one for bright.
    for (size_t i = channel; i < rgba.size(); i += 4) sum += rgba[i];
    return rgba.empty() ? 0 : sum / static_cast<double>(rgba.size() / 4);
}

// The application's GL context in the render plugin's share group, current on the test thread
// while it lives.
class AppContext {
  public:
    // Tries ES 3 and then ES 2 in the same share group, which is what makes the plugin's texture
    // ids valid here. Every failure, a null group included, leaves the pointer empty, so ask ok()
    // before making GL calls.
    explicit AppContext(const std::shared_ptr<platform::GLSharegroup>& group) {
        if (!group) return;
        context_ = platform::GLESContext::Create(3, group);
        if (!context_) context_ = platform::GLESContext::Create(2, group);
        if (context_ && !platform::GLESContext::SetCurrent(context_)) context_.reset();
    }
    // Leaves the thread with no current context, whichever one was current. Two of these must not
    // overlap on a thread: the end of one would take the context away from the other.
    ~AppContext() { platform::GLESContext::SetCurrent(nullptr); }
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    bool ok() const { return context_ != nullptr; }

    // Fills the texture with an RGBA picture (top row first) as GL draws it: rows bottom-up.
    bool Fill(int32_t texture, const std::vector<uint8_t>& rgba, int32_t width, int32_t height) {
        const size_t row = static_cast<size_t>(width) * 4;
        // GL's first row is the bottom one, so row y goes to height - 1 - y: for 1280 rows, the
        // top row 0 lands in row 1279.
        std::vector<uint8_t> flipped(rgba.size());
        for (int32_t y = 0; y < height; ++y) {
            std::memcpy(&flipped[static_cast<size_t>(height - 1 - y) * row],
                        &rgba[static_cast<size_t>(y) * row], row);
        }
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        // Allocates the storage along with the upload, so the texture needs no size beforehand and
        // can be filled again later.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     flipped.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // The render context reads the texture only after this context's writes are done.
        glFinish();
        // Reports any error still pending in this context, not just one from the calls above.
        return glGetError() == GL_NO_ERROR;
    }

  private:
    std::shared_ptr<platform::GLESContext> context_;
};

// A service in preview with a 360x640 display and a 720x1280 camera surface; textures are made
// before, while the service is prepared.
class Preview {
  public:
    explicit Preview(bool display = true, bool makeTexture = false) {
        // This has to come first: the calls below bring the service into preview, and
        // CreateTexture is refused from then on.
        if (makeTexture) {
            texture_ = s().CreateTexture();
            EXPECT_GT(texture_, 0);
        }
        view_ = std::make_shared<platform::OffscreenView>(kViewWidth, kViewHeight);
        view_->SetScale(1.0);
        EXPECT_EQ(s().SetVideoSize({kViewWidth, kViewHeight}), 0);
        EXPECT_EQ(s().SetEncodeParam({8, 30}), 0);
        // Without a display the service still gets its camera surface, which is the state the
        // photo test needs for its refusal.
        if (display) {
            EXPECT_EQ(s().SetDisplay({view_}), 0);
            EXPECT_EQ(s().SetDisplaySize({kViewWidth, kViewHeight}), 0);
        }
        // No surface object, only its size. Texture frames depend on that size and are dropped
        // without it.
        RecorderSetCaptureSurfaceReq surface(nullptr, kCameraWidth, kCameraHeight, 0);
        EXPECT_EQ(s().SetCaptureSurface(surface), 0);
        // Frame times go on from the rig's clock; Push adds one frame length before each frame, so
        // the first lies one step after this.
        pts_ = rig_.now();
    }

    SingleRecorderService& s() { return rig_.service(); }
    ServiceRig& rig() { return rig_; }
    const std::shared_ptr<platform::OffscreenView>& view() const { return view_; }
    int32_t texture() const { return texture_; }

    int32_t PushSample(std::shared_ptr<platform::SampleBuffer> sample) {
        RecorderVideoFrameReq req;
        req.pixelBuffer = std::move(sample);
        return Push(req);
    }
    int32_t PushTexture(int32_t texture) {
        RecorderVideoFrameReq req;
        req.textureId = texture;
        return Push(req);
    }
    // 33 ms of PCM (silence) up to the last frame's time.
    int32_t PushAudio() {
        int32_t ret = 0;
        // Sends whole blocks only and leaves the remainder for the next call, so sound never runs
        // more than one block past the picture. On the first call the block starts at the last
        // frame's time and the loop ends after it.
        while (audioPts_ + ServiceRig::kAudioBlockUs <= pts_) {
            RecorderAudioFrameReq req;
            req.size = ServiceRig::kAudioBlockSamples * 2;
            req.sampleCount = ServiceRig::kAudioBlockSamples;
            // calloc gives zeros, which is silence in 16-bit PCM at two bytes a sample. The
            // request owns the memory from here on.
            req.data.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(req.size), 1)));
            // A negative value means no sound has been sent yet, so the first block takes the time
            // of the last frame and later ones follow without a gap.
            req.pts = audioPts_ < 0 ? pts_ : audioPts_;
            // Moved on before the call, so a block that is refused is not sent again with the same
            // time.
            audioPts_ = req.pts + ServiceRig::kAudioBlockUs;
            ret = s().AddAudioFrame(req);
            if (ret != 0) return ret;
        }
        return ret;
    }
    void StartAudioAt(int64_t pts) { audioPts_ = pts; }

  private:
    int32_t Push(RecorderVideoFrameReq& req) {
        // The time advances for refused frames too, so no two requests share one.
        pts_ += ServiceRig::kFrameUs;
        req.pts = pts_;
        req.flag = true;
        const int32_t ret = s().AddVideoFrame(req);
        // Waits for the frame to go through before returning. This is why tests can read the
        // view's last picture and the counters right after a push.
        s().FlushMedia();
        return ret;
    }

    ServiceRig rig_;
    std::shared_ptr<platform::OffscreenView> view_;
    int32_t texture_ = 0;
    int64_t pts_ = 0;
    int64_t audioPts_ = -1;
};

// --- the shown picture -----------------------------------------------------------------------

TEST(SingleRecorderPreviewTest, DisplayShowsTheCameraScaledWithOnePassPerFrame) {
    const Pictures& pictures = TestPictures();
    ASSERT_FALSE(pictures.scaled.empty()) << "ffmpeg made no pictures";
    struct Case {
        const char* name;
        bool texture;
    };
    // Both ways in have to give the same picture, the same number of passes and the same number of
    // shown frames.
    for (const Case& c : {Case{"pixel buffer", false}, Case{"application texture", true}}) {
        SCOPED_TRACE(c.name);
        Preview preview(true, c.texture);
        std::function<int32_t()> push;
        const int32_t texture = preview.texture();
        if (c.texture) {
            ASSERT_GT(texture, 0);
            // The context lives only inside this branch. It is gone from the thread before the
            // first push, while the filled texture stays, since it belongs to the share group.
            AppContext app(preview.s().GetRenderShareGroup());
            ASSERT_TRUE(app.ok()) << "no GL context in the render plugin's share group";
            ASSERT_TRUE(app.Fill(texture, pictures.camera, kCameraWidth, kCameraHeight));
            push = [&] { return preview.PushTexture(texture); };
        } else {
            push = [&] {
                return preview.PushSample(
                    CameraSample(pictures.camera, kCameraWidth, kCameraHeight));
            };
        }
        // Counts are taken after the setup, so only the three pushes below are measured.
        const uint64_t passes = preview.s().GetRenderPassCount();
        const uint64_t shown = preview.view()->PresentedFrameCount();
        for (int i = 0; i < 3; ++i) ASSERT_EQ(push(), 0);
        // With a display and no effect, each frame is one picture pass that shows once.
        EXPECT_EQ(preview.s().GetRenderPassCount() - passes, 3u);
        EXPECT_EQ(preview.view()->PresentedFrameCount() - shown, 3u);

        const platform::OffscreenView::Frame frame = preview.view()->LastFrame();
        // The size is checked first; otherwise a wrong one would appear only as 0 dB.
        ASSERT_EQ(frame.width, static_cast<size_t>(kViewWidth));
        ASSERT_EQ(frame.height, static_cast<size_t>(kViewHeight));
        const double psnr = RgbPsnr(frame.rgba, pictures.scaled);
        std::printf("%s: display against ffmpeg scale %.1f dB\n", c.name, psnr);
        // 35 dB is an RMS error of about 4.5 levels out of 255, since 255 / 10^(35/20) = 4.53.
        EXPECT_GE(psnr, 35.0);
        if (c.texture) {
            // Each frame shows what the texture holds when it is pushed.
            {
                AppContext app(preview.s().GetRenderShareGroup());
                ASSERT_TRUE(app.Fill(texture, Solid(0, 255, 0, kCameraWidth, kCameraHeight),
                                     kCameraWidth, kCameraHeight));
            }
            ASSERT_EQ(push(), 0);
            const std::vector<uint8_t> green = preview.view()->LastFrame().rgba;
            // Means over the whole picture, so even a part of it still showing the old camera
            // frame would move them.
            EXPECT_LT(MeanChannel(green, 0), 5);
            EXPECT_GT(MeanChannel(green, 1), 250);
        }
    }
}

// Photos arrive through OnPictureBack.
class PhotoCatcher : public NativeScreenshotCallback {
  public:
    // The pointer is only borrowed for the call, so the pixels are copied. The gate opens last,
    // when size and pixels are already stored; a null or empty picture opens it as well and leaves
    // the pixels as they were.
    void OnPictureBack(int32_t width, int32_t height, const uint8_t* rgba, int32_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        width_ = width;
        height_ = height;
        if (rgba && size > 0) pixels_.assign(rgba, rgba + size);
        gate_.Open();
    }
    bool Wait() { return gate_.Wait(); }
    std::vector<uint8_t> pixels() {
        // The callback may come from another thread, so the copy is made under the lock.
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

TEST(SingleRecorderPreviewTest, TakePhotoGivesTheShownPicture) {
    const Pictures& pictures = TestPictures();
    ASSERT_FALSE(pictures.camera.empty());
    Preview preview;
    auto photos = std::make_shared<PhotoCatcher>();
    ASSERT_EQ(preview.s().SetScreenshotCallback(photos), 0);
    // The picture has to be on the display before the photo: without one the request is refused.
    ASSERT_EQ(preview.PushSample(CameraSample(pictures.camera, kCameraWidth, kCameraHeight)), 0);
    testkit::UmbLogCapture log;
    ASSERT_EQ(preview.s().TakePhoto({}), 0);
    ASSERT_TRUE(photos->Wait());
    EXPECT_EQ(photos->size(), std::make_pair(kViewWidth, kViewHeight));
    const std::vector<uint8_t> photo = photos->pixels();
    EXPECT_EQ(photo.size(), static_cast<size_t>(kViewWidth) * kViewHeight * 4);
    // Equal byte for byte, not just similar. EXPECT_TRUE on the comparison keeps a failure from
    // printing vectors of 921600 elements.
    EXPECT_TRUE(photo == preview.view()->LastFrame().rgba);
    EXPECT_TRUE(log.Contains("onScreenCaptureResp width 360 height 640", "RecorderService"));
}

TEST(SingleRecorderPreviewTest, TakePhotoNeedsAPreviewWithADisplayThatShowsAPicture) {
    // A bare rig is prepared but has neither surface nor display, so it is not in preview.
    ServiceRig prepared;
    EXPECT_EQ(prepared.service().TakePhoto({}), kRecorderErrWrongState);
    Preview withoutDisplay(false);
    EXPECT_EQ(withoutDisplay.s().TakePhoto({}), kRecorderErrWrongState);
    // Nothing shown yet: refused at once rather than never answered.
    Preview nothingShown;
    auto photos = std::make_shared<PhotoCatcher>();
    ASSERT_EQ(nothingShown.s().SetScreenshotCallback(photos), 0);
    EXPECT_NE(nothingShown.s().TakePhoto({}), 0);
    // Gives a late answer the chance to arrive before checking that there is none. Waiting on the
    // catcher is no use here, because its gate is not expected to open.
    nothingShown.s().FlushMedia();
    EXPECT_TRUE(photos->pixels().empty());
}

// --- surface transform and point mapping -----------------------------------------------------

TEST(SingleRecorderPreviewTest, MapScreenToOriginalPreviewInvertsTheSurfaceMatrix) {
    Preview preview;
    SingleRecorderService& s = preview.s();
    // Before any matrix: the identity.
    float point[2] = {0.25f, 0.75f};
    // The request carries a pointer, and the result is written over the point that was passed in.
    ASSERT_EQ(s.MapScreenToOriginalPreview({point}), 0);
    EXPECT_FLOAT_EQ(point[0], 0.25f);
    EXPECT_FLOAT_EQ(point[1], 0.75f);

    // Column-major as in GL, with the shift in elements 12 to 14. The quarter turn below takes (x,
    // y) to (1 - y, x), so (0.1, 0.2) becomes (0.8, 0.1); the mirror takes it to (0.9, 0.2).
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A quarter turn with the camera's shift back into the unit square.
    const float turned[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    // Mirrored horizontally.
    const float mirrored[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    struct Case {
        const char* name;
        const float* matrix;
        int32_t width;
        int32_t height;
    };
    // The wider surface has an aspect of 1.33 against the display's 0.5625, so the mapping has to
    // allow for the difference. The quarter turn comes with width and height swapped, as a camera
    // lying on its side gives them.
    const Case cases[] = {
        {"identity, same aspect", identity, kCameraWidth, kCameraHeight},
        {"identity, wider surface", identity, 1280, 960},
        {"quarter turn", turned, kCameraHeight, kCameraWidth},
        {"mirror", mirrored, kCameraWidth, kCameraHeight},
    };
    const float videoPoints[][2] = {{0.5f, 0.5f}, {0.1f, 0.2f}, {0.9f, 0.3f}, {0.3f, 0.85f}};
    // The cast comes before the division; in integers 360 / 640 would be 0.
    const float displayAspect = static_cast<float>(kViewWidth) / kViewHeight;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(s.SetSurfaceMatrix({c.matrix, c.width, c.height}), 0);
        // A round trip: the matrix built here takes a video point to the screen, and the service
        // has to bring it back to where it started.
        float forward[16];
        ASSERT_TRUE(zerivo::BuildDisplayMappingMatrix(
            c.matrix, forward, static_cast<float>(c.width) / static_cast<float>(c.height),
            displayAspect, 0.5f));
        for (const auto& video : videoPoints) {
            const float in[3] = {video[0], video[1], 0};
            float screen[3];
            ASSERT_TRUE(zerivo::TransformPoint3D(forward, in, screen));
            // A copy, because the call overwrites its input and the failure message still needs
            // the screen point.
            float mapped[2] = {screen[0], screen[1]};
            ASSERT_EQ(s.MapScreenToOriginalPreview({mapped}), 0);
            EXPECT_NEAR(mapped[0], video[0], 1e-4) << screen[0] << "," << screen[1];
            EXPECT_NEAR(mapped[1], video[1], 1e-4) << screen[0] << "," << screen[1];
        }
    }
    // The identity at the display's aspect: screen rows run the other way from the picture's.
    ASSERT_EQ(s.SetSurfaceMatrix({identity, kCameraWidth, kCameraHeight}), 0);
    // Fixed numbers that don't come from BuildDisplayMappingMatrix: y becomes 1 - 0.1 = 0.9 and x
    // stays. An error shared by both directions of the round trip would show here.
    float top[2] = {0.2f, 0.1f};
    ASSERT_EQ(s.MapScreenToOriginalPreview({top}), 0);
    EXPECT_NEAR(top[0], 0.2f, 1e-5);
    EXPECT_NEAR(top[1], 0.9f, 1e-5);
}

TEST(SingleRecorderPreviewTest, BadMatricesAndPointsAreRefusedAndChangeNothing) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float zeros[16] = {};
    {
        // No display size yet: no aspect to map to.
        ServiceRig prepared;
        EXPECT_EQ(prepared.service().SetSurfaceMatrix({identity, 720, 1280}),
                  kRecorderErrWrongState);
        // The second argument leaves the service without Init, which is a different state from the
        // prepared one above but has the same answer.
        ServiceRig created(-1, false);
        EXPECT_EQ(created.service().SetSurfaceMatrix({identity, 720, 1280}),
                  kRecorderErrWrongState);
    }
    Preview preview;
    SingleRecorderService& s = preview.s();
    ASSERT_EQ(s.SetSurfaceMatrix({identity, kCameraWidth, kCameraHeight}), 0);
    const float nan = std::nanf("");
    // A single NaN element is enough to make the whole matrix unusable.
    const float nanMatrix[16] = {nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        const char* name;
        const float* matrix;
        int32_t width;
        int32_t height;
    };
    const Case cases[] = {
        {"no matrix", nullptr, 720, 1280},        {"zero height", identity, 720, 0},
        {"negative width", identity, -720, 1280}, {"singular", zeros, 720, 1280},
        {"not a number", nanMatrix, 720, 1280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.SetSurfaceMatrix({c.matrix, c.width, c.height}), kRecorderErrBadArgument);
        // Tells the kept matrix from none: with the one set before the loop 0.1 maps to 0.9, while
        // a service that had dropped it would map by the identity and return 0.1.
        float point[2] = {0.2f, 0.1f};
        ASSERT_EQ(s.MapScreenToOriginalPreview({point}), 0);
        EXPECT_NEAR(point[1], 0.9f, 1e-5);
    }
    EXPECT_EQ(s.MapScreenToOriginalPreview({nullptr}), kRecorderErrBadArgument);
    float notANumber[2] = {nan, 0.5f};
    EXPECT_EQ(s.MapScreenToOriginalPreview({notANumber}), kRecorderErrBadArgument);
}

// --- render hooks ----------------------------------------------------------------------------

// Counts the hooks; the custom render paints its input red, the buffer render answers blue.
class Hooks : public NativeRecTextureCallback {
  public:
    // Set in the body because flags belongs to the base class and can't be named in this
    // initialiser list.
    explicit Hooks(uint32_t wanted) { flags = wanted; }
    void OnCustomRender(int32_t texture, int32_t, int32_t) override {
        ++custom;
        GLint previousFramebuffer = 0;
        GLfloat previousClear[4] = {};
        // The hook draws in the renderer's own context, so it notes the framebuffer binding and
        // clear colour it is about to change and puts both back. Otherwise the next pass could
        // draw into the wrong target.
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, previousClear);
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        // With the input texture attached, the clear writes straight into it, so the picture is
        // red for whatever reads the texture next.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               static_cast<GLuint>(texture), 0);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(previousClear[0], previousClear[1], previousClear[2], previousClear[3]);
        // Bound back before the delete: deleting the bound framebuffer would make GL fall back to
        // framebuffer 0.
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
        glDeleteFramebuffers(1, &framebuffer);
    }
    // Hands the input back and has no counter, since none of these tests sets its flag.
    int32_t OnTextureRender(int32_t texture, int32_t, int32_t) override { return texture; }
    std::shared_ptr<platform::PixelBuffer> OnBufferRender(
        const std::shared_ptr<platform::PixelBuffer>& buffer) override {
        // Counted before the null check, so a call without a buffer is seen too.
        ++buffers;
        if (!buffer) return nullptr;
        // Blue at the input's own size. The returned pointer keeps the pixels alive after the
        // temporary sample is gone.
        return CameraSample(Solid(0, 0, 255, static_cast<int32_t>(buffer->Width()),
                                  static_cast<int32_t>(buffer->Height())),
                            static_cast<int32_t>(buffer->Width()),
                            static_cast<int32_t>(buffer->Height()))
            ->ImageBuffer();
    }
    int32_t OnBufferTextureRender(const std::shared_ptr<platform::PixelBuffer>&) override {
        ++bufferTextures;
        return 0;  // none: the camera's own upload
    }
    void OnDestroyRender() override { ++destroys; }

    // Atomic because the hooks may run on the render thread while the test thread reads the
    // counts.
    std::atomic<int> custom{0};
    std::atomic<int> buffers{0};
    std::atomic<int> bufferTextures{0};
    std::atomic<int> destroys{0};
};

TEST(SingleRecorderPreviewTest, TextureCallbackFlagsSelectTheHooksAndDestroyRunsWhenForced) {
    const Pictures& pictures = TestPictures();
    ASSERT_FALSE(pictures.scaled.empty());
    enum Shown { kCamera, kRed, kBlue };
    struct Case {
        const char* name;
        uint32_t flags;
        Shown shown;
        bool custom, buffer, bufferTexture;
    };
    // Each flag has to switch on its own hook and no other. The buffer texture render returns 0,
    // which means no texture, so the camera's picture is still expected there.
    const Case cases[] = {
        {"none", 0, kCamera, false, false, false},
        {"custom render", NativeRecTextureCallback::kCustomRender, kRed, true, false, false},
        {"buffer render", NativeRecTextureCallback::kBufferRender, kBlue, false, true, false},
        {"buffer texture render", NativeRecTextureCallback::kBufferTextureRender, kCamera, false,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preview preview;
        auto hooks = std::make_shared<Hooks>(c.flags);
        ASSERT_EQ(preview.s().SetTextureCallback(hooks), 0);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(
                preview.PushSample(CameraSample(pictures.camera, kCameraWidth, kCameraHeight)), 0);
        }
        EXPECT_EQ(hooks->custom > 0, c.custom);
        EXPECT_EQ(hooks->buffers > 0, c.buffer);
        EXPECT_EQ(hooks->bufferTextures > 0, c.bufferTexture);
        const std::vector<uint8_t> shown = preview.view()->LastFrame().rgba;
        switch (c.shown) {
            case kCamera:
                EXPECT_GE(RgbPsnr(shown, pictures.scaled), 35.0);
                break;
            case kRed:
                EXPECT_GT(MeanChannel(shown, 0), 250);
                EXPECT_LT(MeanChannel(shown, 1), 5);
                break;
            case kBlue:
                EXPECT_LT(MeanChannel(shown, 0), 5);
                EXPECT_GT(MeanChannel(shown, 2), 250);
                break;
        }
        // Frames alone must not trigger the destroy hook; the forced call then runs it exactly
        // once.
        EXPECT_EQ(hooks->destroys, 0);
        ASSERT_EQ(preview.s().ForceRenderDestroyCallback(), 0);
        EXPECT_EQ(hooks->destroys, 1);
    }
}

TEST(SingleRecorderPreviewTest, RemovingTheCustomRenderShowsTheCameraAgain) {
    const Pictures& pictures = TestPictures();
    ASSERT_FALSE(pictures.scaled.empty());
    Preview preview;
    auto hooks = std::make_shared<Hooks>(NativeRecTextureCallback::kCustomRender);
    ASSERT_EQ(preview.s().SetTextureCallback(hooks), 0);
    ASSERT_EQ(preview.PushSample(CameraSample(pictures.camera, kCameraWidth, kCameraHeight)), 0);
    // Red first proves that the hook was at work, without which the check after its removal would
    // mean nothing.
    EXPECT_GT(MeanChannel(preview.view()->LastFrame().rgba, 0), 250);
    ASSERT_EQ(preview.s().SetTextureCallback(nullptr), 0);
    // Read after the removal and before the next frame, so that any further call stands out.
    const int calls = hooks->custom;
    ASSERT_EQ(preview.PushSample(CameraSample(pictures.camera, kCameraWidth, kCameraHeight)), 0);
    EXPECT_EQ(hooks->custom, calls);
    EXPECT_GE(RgbPsnr(preview.view()->LastFrame().rgba, pictures.scaled), 35.0);
    // Without a callback nothing is left to destroy.
    ASSERT_EQ(preview.s().ForceRenderDestroyCallback(), 0);
    EXPECT_EQ(hooks->destroys, 0);
}

// --- recorded texture frames -----------------------------------------------------------------

TEST(SingleRecorderPreviewTest, TextureFramesAreRecorded) {
    const Pictures& pictures = TestPictures();
    ASSERT_FALSE(pictures.scaled.empty());
    testkit::TempDir dir;
    Preview preview(true, true);
    const int32_t texture = preview.texture();
    ASSERT_GT(texture, 0);
    {
        // Scoped so that the application's context is off this thread before frames are pushed.
        AppContext app(preview.s().GetRenderShareGroup());
        ASSERT_TRUE(app.ok());
        ASSERT_TRUE(app.Fill(texture, pictures.camera, kCameraWidth, kCameraHeight));
    }
    const std::string part = dir.File("part.mp4");
    ASSERT_EQ(preview.PushTexture(texture), 0);
    ASSERT_EQ(preview.s().Start({part, -1}), 0);
    // Sound follows each picture up to its time, so both tracks grow together. The one frame
    // pushed before Start is shown but is not one of these 30.
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(preview.PushTexture(texture), 0);
        ASSERT_EQ(preview.PushAudio(), 0);
    }
    ASSERT_EQ(preview.s().Stop(), 0);
    // The part ends once its sound has caught up with its last picture.
    for (int i = 0; i < 300 && preview.rig().callbacks().Exits().empty(); ++i) {
        ASSERT_EQ(preview.PushTexture(texture), 0);
        ASSERT_EQ(preview.PushAudio(), 0);
    }
    ASSERT_FALSE(preview.rig().callbacks().Exits().empty());
    const auto facts = recording_probe::ProbeRecording(part);
    ASSERT_TRUE(facts.ok) << part;
    EXPECT_EQ(facts.width, kViewWidth);
    EXPECT_EQ(facts.height, kViewHeight);
    // Two frames either way are allowed at the ends of the part; the frames pushed after Stop must
    // not add to it.
    EXPECT_NEAR(static_cast<double>(facts.frames), 30, 2);
    const std::string decoded = dir.File("frame.rgba");
    // Takes frame 10, counted from 0. The comma is escaped because ffmpeg would read a bare one as
    // the start of the next filter.
    ASSERT_TRUE(testkit::Ffmpeg(
        "-i " + testkit::ShellQuote(part) + " -vf " + testkit::ShellQuote("select=eq(n\\,10)") +
        " -frames:v 1 -pix_fmt rgba -f rawvideo " + testkit::ShellQuote(decoded)));
    // The decoded picture has to be 360x640 like the reference; any other size gives 0 dB and
    // fails.
    const double psnr = LumaPsnr(testkit::ReadFileBytes(decoded), pictures.scaled);
    std::printf("recorded texture frame against ffmpeg scale: luma %.1f dB\n", psnr);
    EXPECT_GE(psnr, 35.0);
}

// --- refused input ---------------------------------------------------------------------------

TEST(SingleRecorderPreviewTest, UnknownTexturesAndMismatchedPcmAreRefused) {
    Preview preview(true, true);
    const int32_t texture = preview.texture();
    ASSERT_GT(texture, 0);
    // CreateTexture is for a prepared service only.
    EXPECT_EQ(preview.s().CreateTexture(), kRecorderErrWrongState);
    // Zero, a negative id and a positive one that this test didn't create: being positive is not
    // enough.
    for (const int32_t id : {0, -1, texture + 1000}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(preview.PushTexture(id), kRecorderErrBadArgument);
    }
    // A texture frame needs the capture surface's size: the capture plugin drops it without one.
    {
        ServiceRig rig;
        // Made before the display is set, while the service is still only prepared.
        const int32_t id = rig.service().CreateTexture();
        ASSERT_GT(id, 0);
        auto view = std::make_shared<platform::OffscreenView>(kViewWidth, kViewHeight);
        ASSERT_EQ(rig.service().SetDisplay({view}), 0);
        ASSERT_EQ(rig.service().SetDisplaySize({kViewWidth, kViewHeight}), 0);
        testkit::UmbLogCapture log;
        RecorderVideoFrameReq req;
        req.textureId = id;
        req.pts = rig.now();
        req.flag = true;
        // The call itself succeeds; the frame is dropped later on. Hence the flush before the log
        // and the frame count are read.
        EXPECT_EQ(rig.service().AddVideoFrame(req), 0);
        rig.service().FlushMedia();
        EXPECT_TRUE(log.Contains("without a capture surface size"));
        EXPECT_EQ(view->PresentedFrameCount(), 0u);
    }
    struct Pcm {
        int32_t bytes;
        int32_t samples;
        int32_t expected;
    };
    // 16-bit mono: 882 bytes are 441 samples, 10 ms at 44.1 kHz. A count of 0 is accepted and
    // leaves the number to the bytes; any other count has to match them. 881 bytes can't be whole
    // samples, and the last row passes the byte count as the sample count.
    const Pcm blocks[] = {
        {882, 441, 0},
        {882, 0, 0},
        {882, 440, kRecorderErrBadArgument},
        {882, -1, kRecorderErrBadArgument},
        {881, 0, kRecorderErrBadArgument},
        {882, 882, kRecorderErrBadArgument},
    };
    int64_t pts = preview.rig().now();
    for (const Pcm& block : blocks) {
        SCOPED_TRACE(testing::Message() << block.bytes << " bytes, " << block.samples);
        RecorderAudioFrameReq req;
        req.size = block.bytes;
        req.sampleCount = block.samples;
        req.data.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(block.bytes), 1)));
        // Each block lies 10 ms after the one before, refused or not, so a repeated time can't be
        // the reason for a refusal.
        req.pts = pts += 10'000;
        EXPECT_EQ(preview.s().AddAudioFrame(req), block.expected);
    }
}

TEST(SingleRecorderPreviewTest, RenderRequestsBeforeInitAndAfterUnInitAreRefused) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    auto hooks = std::make_shared<Hooks>(NativeRecTextureCallback::kCustomRender);
    // Each entry takes the service as its argument, so the same request can be made of both. The
    // lambdas refer to the matrix and the hooks above, which outlive them.
    const std::pair<const char*, std::function<int32_t(SingleRecorderService&)>> calls[] = {
        {"SetTextureCallback",
         [&](SingleRecorderService& s) { return s.SetTextureCallback(hooks); }},
        {"ForceRenderDestroyCallback",
         [](SingleRecorderService& s) { return s.ForceRenderDestroyCallback(); }},
        {"TakePhoto", [](SingleRecorderService& s) { return s.TakePhoto({}); }},
        {"CreateTexture", [](SingleRecorderService& s) { return s.CreateTexture(); }},
        {"SetSurfaceMatrix",
         [&](SingleRecorderService& s) {
             return s.SetSurfaceMatrix({identity, 720, 1280});
         }},
    };
    // One service that never had Init, and one that was in full preview with a display before
    // UnInit. Both must answer with the wrong state code.
    ServiceRig created(-1, false);
    Preview released;
    released.s().UnInit();
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(created.service()), kRecorderErrWrongState) << name << " before Init";
        EXPECT_EQ(call(released.s()), kRecorderErrWrongState) << name << " after UnInit";
    }
    // The callback was refused both times, so the forced destroy had nothing to call.
    EXPECT_EQ(hooks->destroys, 0);
}

}  // namespace single_recorder_preview_test
