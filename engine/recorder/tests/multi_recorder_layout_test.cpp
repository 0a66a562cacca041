// Capture layouts, backgrounds and pure-colour borders of the multi-source recorder service, on a
// real service: the requests without a layout (before Init, after UnInit) and in refused states
// with their log lines; layer ids, NaN and unknown layers; background pictures checked and copied
// in the call; and the recorded picture of two layers over a background with a border, region
// by region against ffmpeg's composition of the same camera picture.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/recorder/MultiRecorderService.h"
#include "engine/recorder/tests/support/multi_layout_rig.h"
#include "engine/recorder/tests/support/picture_rig.h"
#include "platform/media/PixelBuffer.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace multi_recorder_layout_test {

using namespace zerivo::nerbo;
using multi_layout_rig::LayoutRig;

// Drives one recorder service per test through tables of calls, or through a short recording, and
// checks answers, log lines and pixels. The tables run top to bottom on the same service, so a row
// can depend on layers or borders that earlier rows made or removed. The picture tests add layers
// first, since later calls name them by id, then preview, feed camera frames, record, stop and
// wait for the part's exit before decoding the file. Decoded frames are compared with pictures
// ffmpeg builds from the same camera data, by PSNR because encoding is lossy.
constexpr int32_t kWrongState = -20008011;
// The request's own values are unusable: NaN, an empty size, a colour out of range, a missing or
// unsupported picture. Which layers exist plays no part in these rows.
constexpr int32_t kBad = -2;
// The values are well formed but the layers forbid the call: an unknown id, a second main layer,
// or a picture or display mode aimed at a single layer.
constexpr int32_t kLayoutRefused = -1;
// Border calls have their own code for a missing target, both for setting a border on an unknown
// layer and for removing one that is already gone.
constexpr int32_t kNoBorder = -4;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr const char* kTag = "RecorderService";

// x and y are the layer's centre, width and height its size, all as fractions of the picture.
// Layer(0.5, 0.25, 1, 0.5) on 360x640 has its centre at (180, 160) and covers x 0 to 360 and y 0
// to 320, the top half. In the pictures below policy 0 stretches the camera over that rectangle,
// and policy 2 fits it inside with its proportions kept.
MsgCreateLayout Layer(float x, float y, float w, float h, bool main, int32_t policy = 0,
                      int32_t level = 0) {
    MsgCreateLayout req;
    req.x = x;
    req.y = y;
    req.width = w;
    req.height = h;
    req.flag = main;
    req.policy = policy;
    req.level = level;
    return req;
}

// Uses the same centre-based fractions as Layer, but addresses an existing layer by the id
// AddCaptureLayout returned. It sets no main flag and no level.
MsgUpdateLayout Update(int32_t id, float x, float y, float w, float h, int32_t policy = 0) {
    MsgUpdateLayout req;
    req.layoutId = id;
    req.x = x;
    req.y = y;
    req.width = w;
    req.height = h;
    req.policy = policy;
    return req;
}

// A one-plane picture of `format` filled with the bytes of `pixel`.
std::shared_ptr<platform::PixelBuffer> Picture(size_t w, size_t h, platform::PixelFormat format,
                                               const uint8_t pixel[4]) {
    // A failed creation comes back as null and travels on through BackgroundOf, so the service
    // would see a request without a picture.
    auto buffer = platform::PixelBuffer::Create(w, h, format);
    if (!buffer) return nullptr;
    // Held over all the writes below and given up on return, so the caller gets a buffer that this
    // function no longer locks.
    platform::PixelBufferLock lock(*buffer, platform::kLockReadWrite);
    // The plane test leaves multi-plane pictures unfilled, since four-byte pixels do not fit their
    // layout.
    for (size_t row = 0; row < h && buffer->PlaneCount() == 1; ++row) {
        // Rows start at multiples of the buffer's own stride, which may be larger than 4 * w
        // because of padding.
        uint8_t* line = buffer->BaseAddressOfPlane(0) + row * buffer->BytesPerRowOfPlane(0);
        // Needs a format of four bytes per pixel. A three-byte format would be written past the
        // end of its rows, which is why the RGB24 case creates its buffer directly.
        for (size_t x = 0; x < w; ++x) std::memcpy(line + 4 * x, pixel, 4);
    }
    return buffer;
}

// Layout id -1 addresses the background of the whole picture; 0 and up address one layer.
MsgSetBackgroundBuffer BackgroundOf(int32_t layoutId, std::shared_ptr<platform::PixelBuffer> p) {
    MsgSetBackgroundBuffer req;
    req.layoutId = layoutId;
    req.pixels = std::move(p);
    return req;
}

// The width is a fraction, not pixels: 6.0f / 360 gives 6 px on the 360 px wide picture. The
// colour carries alpha in its top byte, so the default is opaque red, matching the red box ffmpeg
// draws in the reference.
RecorderPureColorBorderReq Border(int32_t displayId, float width, uint32_t color = 0xFFFF0000u,
                                  float radius = 0.0f) {
    RecorderPureColorBorderReq req;
    req.displayId = displayId;
    req.borderWidth = width;
    req.color = color;
    req.cornerRadius = radius;
    return req;
}

// One row of a table: a call, its expected answer and optionally its message. The call receives
// the service as an argument, so lambdas need no capture unless they build a picture.
struct Case {
    const char* name;
    std::function<int32_t(MultiRecorderService&)> call;
    int32_t expected;
    const char* logLine;  // a line the call writes, or null
};

// Uses EXPECT, so a failing row is reported by name and the remaining rows still run. Rows after
// it may then fail too if they relied on its effect.
void RunCases(MultiRecorderService& service, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // A new capture for each row, so that the count below cannot pick up a line written by an
        // earlier call.
        testkit::UmbLogCapture log;
        EXPECT_EQ(c.call(service), c.expected) << c.name;
        // Exactly one match is required, so a missing message and a repeated one both fail.
        if (c.logLine) EXPECT_EQ(log.Count(kTag, c.logLine), 1u) << c.name << "\n" << log.Tail(8);
    }
}

// The same table runs on a service that was not initialised and on one taken down again. Both must
// answer alike, which shows that UnInit leaves no layout behind for these calls.
TEST(MultiRecorderLayout, RequestsWithoutLayoutAreRefusedBeforeInitAndAfterUnInit) {
    testkit::TempDir dir("multi_layout_refusals");
    const uint8_t white[4] = {255, 255, 255, 255};
    for (const bool initThenUnInit : {false, true}) {
        SCOPED_TRACE(initThenUnInit ? "after UnInit" : "before Init");
        LayoutRig rig(dir.path(), initThenUnInit);
        if (initThenUnInit) ASSERT_EQ(rig.service().UnInit(), 0);
        // State 1 is the number quoted in the refusal lines below, so the table only makes sense
        // once this holds.
        ASSERT_EQ(rig.service().GetState(), 1);
        // Two kinds of refusal share one code. The layer and border requests report the missing
        // layout; the others test the state against a mask of allowed states. Mask 272 is 256 +
        // 16, prepared or previewing; 16 allows only the prepared state and 256 only the preview.
        // State 1 shares no bit with any of them, so each of these requests is refused.
        const std::vector<Case> cases = {
            {"AddCaptureLayout",
             [](auto& s) { return s.AddCaptureLayout(Layer(0.5f, 0.5f, 1, 1, true)); }, kWrongState,
             "Layout is null"},
            {"UpdateCaptureLayout",
             [](auto& s) { return s.UpdateCaptureLayout(Update(0, 0.5f, 0.5f, 1, 1)); },
             kWrongState, "Layout is null"},
            {"RemoveCaptureLayout", [](auto& s) { return s.RemoveCaptureLayout({0}); }, kWrongState,
             "Layout is null"},
            {"SetPureColorBorder", [](auto& s) { return s.SetPureColorBorder(Border(0, 0.02f)); },
             kWrongState, "Layout is null"},
            {"RemovePureColorBorder", [](auto& s) { return s.RemovePureColorBorder({0}); },
             kWrongState, "Layout is null"},
            {"SetBackgroundColor",
             [](auto& s) {
                 return s.SetBackgroundColor({-1, 0x204060});
             },
             kWrongState, "MsgSetBackgroundColor failed ,invalid state 1 request state 272"},
            {"SetBackgroundBuffer",
             [&](auto& s) {
                 // The picture is a valid one, so only the state can be the reason for the
                 // refusal.
                 return s.SetBackgroundBuffer(
                     BackgroundOf(-1, Picture(2, 2, platform::PixelFormat::kRGBA32, white)));
             },
             kWrongState, "MsgSetBackgroundBuffer failed ,invalid state 1 request state 272"},
            {"SetBackgroundDisplayMode",
             [](auto& s) {
                 return s.SetBackgroundDisplayMode({-1, 1});
             },
             kWrongState, "SetBackgroundDisplayMode failed ,invalid state 1 request state 272"},
            {"ClearBackground", [](auto& s) { return s.ClearBackground({-1}); }, kWrongState,
             "ClearBackground failed ,invalid state 1 request state 272"},
            {"StartPreview", [](auto& s) { return s.StartPreview(); }, kWrongState,
             "RecorderStartPreviewReq failed ,invalid state 1 request state 272"},
            {"SetDisplaySize",
             [](auto& s) {
                 return s.SetDisplaySize({360, 640});
             },
             kWrongState, "RecorderSetDisplaySizeReq failed ,invalid state 1 request state 272"},
            {"SetDisplay", [](auto& s) { return s.SetDisplay({}); }, kWrongState,
             "RecorderSetDisplayReq failed ,invalid state 1 request state 272"},
            {"CreateTexture", [](auto& s) { return s.CreateTexture(); }, kWrongState,
             "RecorderCreateTextureReq failed ,invalid state 1 request state 16"},
            {"TakePhoto", [](auto& s) { return s.TakePhoto({}); }, kWrongState,
             "RecorderTakePhotoReq failed ,invalid state 1 request state 256"},
        };
        RunCases(rig.service(), cases);
        // A refused StartPreview or SetDisplay must not move the service on, although both change
        // the state when accepted.
        EXPECT_EQ(rig.service().GetState(), 1);
    }
}

// Ids count up from 0 in the order layers are accepted, and a refused layer uses none up. Ids 0
// and 1 are given out, several layers are then refused and layer 1 is removed, and the next
// accepted layer gets 2.
TEST(MultiRecorderLayout, LayerIdsRectanglesAndUnknownLayers) {
    testkit::TempDir dir("multi_layout_ids");
    LayoutRig rig(dir.path());
    // The far centre is a finite number and still refused, so the rectangle check covers range as
    // well as NaN and infinity. The accepted update moves layer 1 to y 0.4 to 1.0 (0.7 plus or
    // minus 0.3), which overlaps layer 0 at 0 to 0.5: overlapping layers are allowed.
    const std::vector<Case> cases = {
        {"main layer",
         [](auto& s) { return s.AddCaptureLayout(Layer(0.5f, 0.25f, 1, 0.5f, true)); }, 0,
         "CreateLayout layoutParams id:0 level:0 width:1.000000 height:0.500000"},
        {"second layer",
         [](auto& s) { return s.AddCaptureLayout(Layer(0.5f, 0.75f, 1, 0.5f, false, 2, 3)); }, 1,
         "CreateLayout layoutParams id:1 level:3 width:1.000000 height:0.500000"},
        {"second main layer",
         [](auto& s) { return s.AddCaptureLayout(Layer(0.5f, 0.5f, 1, 1, true)); }, kLayoutRefused,
         nullptr},
        {"NaN centre", [](auto& s) { return s.AddCaptureLayout(Layer(kNaN, 0.5f, 1, 1, false)); },
         kBad, "MsgCreateLayout bad rectangle"},
        {"NaN width", [](auto& s) { return s.AddCaptureLayout(Layer(0.5f, 0.5f, kNaN, 1, false)); },
         kBad, "MsgCreateLayout bad rectangle"},
        {"infinite height",
         [](auto& s) { return s.AddCaptureLayout(Layer(0.5f, 0.5f, 1, kInf, false)); }, kBad,
         "MsgCreateLayout bad rectangle"},
        {"empty layer", [](auto& s) { return s.AddCaptureLayout(Layer(0.5f, 0.5f, 0, 1, false)); },
         kBad, "MsgCreateLayout bad rectangle"},
        {"negative height",
         [](auto& s) { return s.AddCaptureLayout(Layer(0.5f, 0.5f, 1, -1, false)); }, kBad,
         nullptr},
        {"far centre", [](auto& s) { return s.AddCaptureLayout(Layer(1e9f, 0.5f, 1, 1, false)); },
         kBad, nullptr},
        {"update layer",
         [](auto& s) { return s.UpdateCaptureLayout(Update(1, 0.5f, 0.7f, 1, 0.6f)); }, 0,
         "MsgUpdateLayout"},
        {"update unknown layer",
         [](auto& s) { return s.UpdateCaptureLayout(Update(7, 0.5f, 0.5f, 1, 1)); }, kLayoutRefused,
         "MsgUpdateLayout layout 7 not found"},
        {"update with NaN",
         [](auto& s) { return s.UpdateCaptureLayout(Update(1, 0.5f, kNaN, 1, 1)); }, kBad,
         "MsgUpdateLayout bad rectangle"},
        {"remove unknown layer", [](auto& s) { return s.RemoveCaptureLayout({7}); }, kLayoutRefused,
         "MsgRemoveLayout layout 7 not found"},
        {"remove layer", [](auto& s) { return s.RemoveCaptureLayout({1}); }, 0, "MsgRemoveLayout"},
        {"remove it again", [](auto& s) { return s.RemoveCaptureLayout({1}); }, kLayoutRefused,
         nullptr},
        // Ids are not reused.
        {"third layer",
         [](auto& s) { return s.AddCaptureLayout(Layer(0.5f, 0.5f, 0.5f, 0.5f, false)); }, 2,
         nullptr},
    };
    RunCases(rig.service(), cases);
    // Adding, updating and removing layers leaves the service in the prepared state; only display
    // or preview calls take it to 256.
    EXPECT_EQ(rig.service().GetState(), 16);
}

// Whole-picture and per-layer requests differ. A layer takes a colour and can be cleared, but a
// picture or a display mode is accepted for id -1 only, even when the layer exists and the same
// values pass for the whole picture.
TEST(MultiRecorderLayout, BackgroundsAndBordersCheckTheirInput) {
    testkit::TempDir dir("multi_layout_backgrounds");
    LayoutRig rig(dir.path());
    // The rows below count on exactly these ids: 0 carries the border, 1 is the existing layer,
    // and 5 and 9 are unknown.
    ASSERT_EQ(rig.service().AddCaptureLayout(Layer(0.5f, 0.25f, 1, 0.5f, true)), 0);
    ASSERT_EQ(rig.service().AddCaptureLayout(Layer(0.5f, 0.75f, 1, 0.5f, false, 2)), 1);
    const uint8_t blue[4] = {0x20, 0x40, 0x60, 0xFF};
    using platform::PixelFormat;
    const std::vector<Case> cases = {
        {"whole picture colour",
         [](auto& s) {
             return s.SetBackgroundColor({-1, 0x204060});
         },
         0, "MsgSetBackgroundColor"},
        {"layer colour",
         [](auto& s) {
             return s.SetBackgroundColor({1, 0x204060});
         },
         0, nullptr},
        {"unknown layer colour",
         [](auto& s) {
             return s.SetBackgroundColor({5, 0x204060});
         },
         kLayoutRefused, "MsgSetBackgroundColor layout 5 refused ret -1"},
        {"negative colour",
         [](auto& s) {
             return s.SetBackgroundColor({-1, -5});
         },
         kBad, "MsgSetBackgroundColor bad color -5"},
        {"colour beyond 32 bits",
         [](auto& s) {
             // Needs the 64-bit literal, as shifting a 32-bit int by 40 is undefined. Cut to 32
             // bits the value would be 0, a valid black, so the check has to happen on the full
             // width.
             return s.SetBackgroundColor({-1, int64_t{1} << 40});
         },
         kBad, nullptr},
        {"no picture", [](auto& s) { return s.SetBackgroundBuffer(BackgroundOf(-1, nullptr)); },
         kBad, "MsgSetBackgroundBuffer without a picture"},
        {"NV12 picture",
         [](auto& s) {
             // Created directly because Picture fills only one-plane formats. The expected line
             // names the format and size, which proves that a real buffer arrived and was refused
             // for its format, not for being null.
             return s.SetBackgroundBuffer(BackgroundOf(
                 -1, platform::PixelBuffer::Create(4, 4, PixelFormat::kNV12VideoRange)));
         },
         kBad, "MsgSetBackgroundBuffer bad picture 420v 4x4"},
        {"RGB24 picture",
         [](auto& s) {
             return s.SetBackgroundBuffer(
                 BackgroundOf(-1, platform::PixelBuffer::Create(4, 4, PixelFormat::kRGB24)));
         },
         kBad, nullptr},
        {"too wide a picture",
         [&](auto& s) {
             // One row high, so the excessive width costs only 8193 * 4 = 32772 bytes of pixels.
             return s.SetBackgroundBuffer(
                 BackgroundOf(-1, Picture(8193, 1, PixelFormat::kRGBA32, blue)));
         },
         kBad, nullptr},
        {"RGBA picture",
         [&](auto& s) {
             return s.SetBackgroundBuffer(
                 BackgroundOf(-1, Picture(4, 4, PixelFormat::kRGBA32, blue)));
         },
         0, nullptr},
        {"BGRA picture",
         [&](auto& s) {
             return s.SetBackgroundBuffer(
                 BackgroundOf(-1, Picture(4, 4, PixelFormat::kBGRA32, blue)));
         },
         0, nullptr},
        {"picture of a layer",
         [&](auto& s) {
             // The same picture was accepted for the whole picture a few rows earlier, so the
             // layer id alone causes this refusal.
             return s.SetBackgroundBuffer(
                 BackgroundOf(1, Picture(4, 4, PixelFormat::kRGBA32, blue)));
         },
         kLayoutRefused, nullptr},
        {"display mode",
         [](auto& s) {
             return s.SetBackgroundDisplayMode({-1, 1});
         },
         0, nullptr},
        {"negative display mode",
         [](auto& s) {
             return s.SetBackgroundDisplayMode({-1, -3});
         },
         kBad, "SetBackgroundDisplayMode bad mode -3"},
        {"display mode of a layer",
         [](auto& s) {
             return s.SetBackgroundDisplayMode({1, 1});
         },
         kLayoutRefused, nullptr},
        {"clear layer", [](auto& s) { return s.ClearBackground({1}); }, 0, "MsgClearBackground"},
        {"clear unknown layer", [](auto& s) { return s.ClearBackground({9}); }, kLayoutRefused,
         nullptr},
        {"clear whole picture", [](auto& s) { return s.ClearBackground({-1}); }, 0, nullptr},
        {"border", [](auto& s) { return s.SetPureColorBorder(Border(0, 6.0f / 360)); }, 0,
         "RecorderPureColorBorderReq : 0"},
        {"NaN border", [](auto& s) { return s.SetPureColorBorder(Border(0, kNaN)); }, kBad,
         "RecorderPureColorBorderReq bad width"},
        {"border wider than the layer",
         [](auto& s) { return s.SetPureColorBorder(Border(0, 2.0f)); }, kBad, nullptr},
        {"NaN corner", [](auto& s) { return s.SetPureColorBorder(Border(0, 0.01f, 0, kNaN)); },
         kBad, nullptr},
        {"border of an unknown layer",
         [](auto& s) { return s.SetPureColorBorder(Border(9, 0.01f)); }, kNoBorder, nullptr},
        {"remove border", [](auto& s) { return s.RemovePureColorBorder({0}); }, 0,
         "RecorderRemovePureColorBorderReq : 0"},
        {"remove it again", [](auto& s) { return s.RemovePureColorBorder({0}); }, kNoBorder,
         nullptr},
    };
    RunCases(rig.service(), cases);
}

TEST(MultiRecorderLayout, DisplaySizeAndDisplay) {
    testkit::TempDir dir("multi_layout_display");
    LayoutRig rig(dir.path());
    // Row order matters. The size is accepted while no display exists, then the null display moves
    // the service to 256. TakePhoto therefore passes its state test and is refused for the missing
    // display, with the same code as a wrong state; only the log line tells the two apart.
    const std::vector<Case> cases = {
        {"height 0",
         [](auto& s) {
             return s.SetDisplaySize({360, 0});
         },
         kBad, "RecorderSetDisplaySizeReq bad size 360x0"},
        {"width 0",
         [](auto& s) {
             return s.SetDisplaySize({0, 640});
         },
         kBad, nullptr},
        {"negative",
         [](auto& s) {
             return s.SetDisplaySize({-360, 640});
         },
         kBad, nullptr},
        {"too large",
         [](auto& s) {
             return s.SetDisplaySize({360, 9000});
         },
         kBad, nullptr},
        {"size before a display",
         [](auto& s) {
             return s.SetDisplaySize({360, 640});
         },
         0, "display view is null"},
        // No display: the output stays off, the preview state is reached all the same.
        {"null display", [](auto& s) { return s.SetDisplay({}); }, 0, "RecorderSetDisplayReq"},
        {"photo without display", [](auto& s) { return s.TakePhoto({}); }, kWrongState,
         "RecorderTakePhotoReq without display"},
        {"preview", [](auto& s) { return s.StartPreview(); }, 0, "RecorderStartPreviewReq"},
    };
    RunCases(rig.service(), cases);
    EXPECT_EQ(rig.service().GetState(), 256);
}

// The recorded picture: layer 0 stretched over the top half with a 6 px red border, layer 1 fitted
// into the middle 80 % of the bottom half, the picture's background (a BGRA picture) and layer
// 1's free area (its colour) both 0x204060.
void ComposeAndCompare(bool display) {
    testkit::TempDir dir("multi_layout_picture");
    LayoutRig rig(dir.path());
    auto& s = rig.service();
    ASSERT_EQ(s.AddCaptureLayout(Layer(0.5f, 0.25f, 1, 0.5f, true, 0)), 0);
    // On 360x640 this layer covers x 36 to 324 and y 320 to 640, a box of 288x320. The camera
    // picture fitted to 320 high is 180 wide, which leaves (288 - 180) / 2 = 54 on each side, so
    // it starts at 36 + 54 = 90. The reference overlay below uses that offset.
    ASSERT_EQ(s.AddCaptureLayout(Layer(0.5f, 0.75f, 0.8f, 0.5f, false, 2)), 1);
    // The picture's background from the caller's BGRA pixels, which the call copies: what the
    // caller writes there afterwards is not seen.
    const uint8_t bgra[4] = {0x60, 0x40, 0x20, 0xFF};
    // White is far from 0x204060, so a service that kept reading the caller's buffer would fail
    // the background regions clearly.
    const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    auto background = Picture(8, 8, platform::PixelFormat::kBGRA32, bgra);
    ASSERT_EQ(s.SetBackgroundBuffer(BackgroundOf(-1, background)), 0);
    {
        platform::PixelBufferLock lock(*background, platform::kLockReadWrite);
        for (size_t row = 0; row < 8; ++row) {
            for (size_t x = 0; x < 8; ++x) {
                std::memcpy(background->BaseAddressOfPlane(0) +
                                row * background->BytesPerRowOfPlane(0) + 4 * x,
                            white, 4);
            }
        }
    }
    // Fills the 54 px strips beside the fitted picture, inside the layer. The strips outside it, x
    // 0 to 36 and 324 to 360, come from the whole-picture background instead.
    ASSERT_EQ(s.SetBackgroundColor({1, 0x204060}), 0);
    ASSERT_EQ(s.SetPureColorBorder(Border(0, 6.0f / 360)), 0);
    rig.Preview(display);
    rig.Feed(3);

    const std::string part = dir.File("part.mp4");
    ASSERT_EQ(s.Start({part, -1}), 0);
    // Frame number 10, counted from 0, is taken from the part later, so at least 11 frames must be
    // recorded; 20 leaves room.
    rig.Feed(20);
    ASSERT_EQ(s.Stop(), 0);
    // Stop only begins the end of the part. The file is complete once the exit callback has come,
    // so it must not be decoded earlier.
    ASSERT_TRUE(rig.FeedUntilExits(1));

    // A frame of the part and ffmpeg's composition of the camera picture.
    const std::string frame = dir.File("frame.rgba");
    // The comma in the select expression is escaped because ffmpeg would otherwise read it as the
    // separator between two filters.
    ASSERT_TRUE(testkit::Ffmpeg(
        "-i " + testkit::ShellQuote(part) + " -vf " + testkit::ShellQuote("select=eq(n\\,10)") +
        " -frames:v 1 -pix_fmt rgba -f rawvideo " + testkit::ShellQuote(frame)));
    const picture_rig::Rgba recorded = testkit::ReadFileBytes(frame);
    // One raw RGBA frame is 360 * 640 * 4 = 921600 bytes. This catches a wrong picture size or a
    // missing frame before the regions index into the data.
    ASSERT_EQ(recorded.size(), size_t(360) * 640 * 4);
    // Rebuilds the layout by hand: a plain background, the camera stretched to 360x320 at the top
    // and fitted to 180x320 at x 90 below. The box is drawn last and inwards, so its 6 px cover
    // the edge of the top picture. Changing a layer rectangle above means changing these numbers
    // too.
    const picture_rig::Rgba reference = picture_rig::FfmpegPicture(
        rig.cameraNv12(), "",
        "color=c=0x204060:s=360x640[bg];[0:v]split[a][b];[a]scale=360:320[top];"
        "[b]scale=180:320[bottom];[bg][top]overlay=0:0[t];[t][bottom]overlay=90:320,"
        "drawbox=x=0:y=0:w=360:h=320:color=red:t=6");
    ASSERT_FALSE(reference.empty());

    // Boxes are x, y, width, height and stay a few pixels away from every boundary, where scaling
    // and lossy encoding blur neighbouring areas. The left free area, for example, spans 36 to 90
    // and is tested from 40 to 86, and the 6 px border is tested 5 px deep.
    const struct {
        const char* name;
        picture_rig::Box box;
    } regions[] = {
        {"top layer", {16, 16, 328, 288}},
        {"bottom layer", {100, 330, 160, 300}},
        {"picture background, left", {2, 330, 30, 300}},
        {"picture background, right", {328, 330, 30, 300}},
        {"free area of the bottom layer, left", {40, 330, 46, 300}},
        {"free area of the bottom layer, right", {274, 330, 46, 300}},
        {"border, top edge", {20, 0, 320, 5}},
        {"border, left edge", {0, 20, 5, 280}},
    };
    for (const auto& region : regions) {
        EXPECT_GE(picture_rig::RegionPsnr(recorded, reference, region.box), 30.0) << region.name;
    }
}

// With or without a display: the display shows layer 0 alone, the recording everything.
TEST(MultiRecorderLayout, TwoLayersBackgroundAndBorderAsFfmpegComposesThem) {
    for (const bool display : {true, false}) {
        // The checks sit in a shared helper, so without this trace a failure would not tell which
        // of the two runs it came from.
        SCOPED_TRACE(display ? "with a display" : "without a display");
        ComposeAndCompare(display);
    }
}

// Every recorded frame shows the frame pushed for it in each layer, with or without a display: the
// camera alternates between a picture and its negative, and so do the recorded layers.
TEST(MultiRecorderLayout, RecordedLayersFollowTheCamera) {
    for (const bool display : {true, false}) {
        SCOPED_TRACE(display ? "with a display" : "without a display");
        testkit::TempDir dir("multi_layout_live");
        LayoutRig rig(dir.path());
        auto& s = rig.service();
        ASSERT_EQ(s.AddCaptureLayout(Layer(0.5f, 0.25f, 1, 0.5f, true, 0)), 0);
        // Policy 0 here, unlike the picture test: both layers are stretched to 360x320, so one
        // simple stacked reference fits them.
        ASSERT_EQ(s.AddCaptureLayout(Layer(0.5f, 0.75f, 1, 0.5f, false, 0)), 1);
        ASSERT_EQ(s.SetPureColorBorder(Border(0, 6.0f / 360)), 0);
        rig.Preview(display);
        // Switched on before any frame is fed, so the frames ahead of the recording alternate as
        // well.
        rig.Alternate(true);
        rig.Feed(4);
        const std::string part = dir.File("part.mp4");
        ASSERT_EQ(s.Start({part, -1}), 0);
        // More frames than the 8 decoded below, so that the size check does not depend on the very
        // last ones.
        rig.Feed(12);
        ASSERT_EQ(s.Stop(), 0);
        ASSERT_TRUE(rig.FeedUntilExits(1));

        const std::string frames = dir.File("frames.rgba");
        ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(part) +
                                    " -frames:v 8 -pix_fmt rgba -f rawvideo " +
                                    testkit::ShellQuote(frames)));
        const std::vector<uint8_t> all = testkit::ReadFileBytes(frames);
        const size_t bytes = size_t(360) * 640 * 4;
        // Guards the slicing below, which reads 8 * 921600 = 7372800 bytes.
        ASSERT_GE(all.size(), bytes * 8);
        // Two pictures of 360x320 stacked give the 360x640 frame. The border is left out, as the
        // compared boxes begin beyond it.
        const std::string stacked =
            "[0:v]split[a][b];[a]scale=360:320[top];[b]scale=360:320[bottom];"
            "[top][bottom]vstack";
        const picture_rig::Rgba plain = picture_rig::FfmpegPicture(rig.cameraNv12(), "", stacked);
        const picture_rig::Rgba negated =
            picture_rig::FfmpegPicture(rig.negatedNv12(), "", stacked);
        ASSERT_FALSE(plain.empty());
        ASSERT_FALSE(negated.empty());
        // Starts 16 px in, clear of the 6 px border on layer 0 that the reference lacks.
        const picture_rig::Box top{16, 16, 328, 288};
        // The same box moved down by the 320 px of the top layer: 320 + 16 = 336.
        const picture_rig::Box bottom{16, 336, 328, 288};
        for (size_t n = 0; n < 8; ++n) {
            const picture_rig::Rgba frame(all.begin() + n * bytes, all.begin() + (n + 1) * bytes);
            // Each layer shows one of the two pictures, and both show the same one.
            const bool isPlain = picture_rig::RegionPsnr(frame, plain, bottom) >= 30.0;
            // The bottom layer decides which reference applies, and the top layer must then match
            // that same one, so a layer lagging a frame behind the other fails. A bottom layer
            // matching neither picture falls to the negative and fails the first check below.
            const picture_rig::Rgba& expected = isPlain ? plain : negated;
            EXPECT_GE(picture_rig::RegionPsnr(frame, expected, bottom), 30.0) << "frame " << n;
            EXPECT_GE(picture_rig::RegionPsnr(frame, expected, top), 30.0) << "frame " << n;
        }
    }
}

}  // namespace multi_recorder_layout_test
