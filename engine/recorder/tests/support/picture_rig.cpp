/*
 * Feeds a recorder service one still camera picture with PCM and gives tests the means to judge
 * what it shows. The constructor has ffmpeg make the picture as NV12, keeps both its raw bytes and
 * ffmpeg's RGBA of it, and sets up the display, sizes and capture surface. Feed then pushes copies
 * of the NV12 bytes on a time line of its own, and Shown returns the last presented picture. Tests
 * compare that with an ffmpeg reference through RegionPsnr or look for a colour with
 * BoundsOfColour. The package writers produce the sticker, filter and effect folders that such
 * tests load.
 */
#include "engine/recorder/tests/support/picture_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/recorder/RecorderRequests.h"
#include "platform/gl/OffscreenView.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "testing/TestKit.h"

namespace picture_rig {

namespace picture_rig_detail {

int64_t SystemNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool MakeFolder(const std::string& folder) {
    return testkit::RunCommand("mkdir -p " + testkit::ShellQuote(folder)).ok();
}

// `text` as a JSON string literal.
std::string Quoted(const std::string& text) {
    // Escapes newline, quote and backslash only, which is enough for the shader texts below; other
    // control characters would pass through unescaped and make the JSON invalid.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace picture_rig_detail

namespace prd = picture_rig_detail;

// A picture of the wrong size, such as the empty one of a failed render, scores 0 and so fails a
// minimum-PSNR check. The caller keeps the box inside the picture, since only its size is checked.
double RegionPsnr(const Rgba& a, const Rgba& b, const Box& box) {
    const size_t need = size_t(kWidth) * kHeight * 4;
    if (a.size() != need || b.size() != need || box.width <= 0 || box.height <= 0) return 0.0;
    double sum = 0.0;
    size_t count = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) {
            const size_t at = (size_t(y) * kWidth + size_t(x)) * 4;
            for (size_t c = 0; c < 3; ++c) {
                const double d = double(a[at + c]) - double(b[at + c]);
                sum += d * d;
                ++count;
            }
        }
    }
    const double mse = sum / double(count);
    // Equal regions would divide by zero, hence the fixed 100. If every channel is off by 5, the
    // mean square is 25 and the result is 10 * log10(65025 / 25), about 34.2 dB.
    return mse == 0.0 ? 100.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

Box BoundsOfColour(const Rgba& picture, uint8_t r, uint8_t g, uint8_t b, int tolerance) {
    if (picture.size() != size_t(kWidth) * kHeight * 4) return {};
    // Starts as an inverted box, so the first match sets all four edges; x1 still at -1 afterwards
    // means that nothing matched.
    int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* px = &picture[(size_t(y) * kWidth + size_t(x)) * 4];
            if (std::abs(px[0] - r) > tolerance || std::abs(px[1] - g) > tolerance ||
                std::abs(px[2] - b) > tolerance) {
                continue;
            }
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
    }
    if (x1 < 0) return {};
    // The edges are inclusive, hence the + 1: matches from x = 10 to x = 19 give a width of 10.
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

Rgba FfmpegPicture(const std::string& cameraNv12, const std::string& inputs,
                   const std::string& graph) {
    testkit::TempDir dir("picture_rig");
    const std::string out = dir.File("out.rgba");
    // The format filter is appended to the last chain of the graph, so a graph passed in must end
    // in an unlabelled output. An empty graph just converts the camera picture.
    const bool ok = testkit::Ffmpeg(
        "-f rawvideo -pix_fmt nv12 -s " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
        " -i " + testkit::ShellQuote(cameraNv12) + " " + inputs + " -filter_complex " +
        testkit::ShellQuote(graph.empty() ? "[0:v]format=rgba" : graph + ",format=rgba") +
        " -frames:v 1 -pix_fmt rgba -f rawvideo " + testkit::ShellQuote(out));
    Rgba bytes = ok ? testkit::ReadFileBytes(out) : Rgba();
    // A short or oversized output counts as a failure too: callers get either exactly 360 * 640 *
    // 4 = 921600 bytes or nothing.
    if (bytes.size() != size_t(kWidth) * kHeight * 4) bytes.clear();
    return bytes;
}

bool WriteStickerPackage(const std::string& folder, int w, int h) {
    // Each colour gets half the height and vstack joins the two, so h should be even: 33 would
    // give 16 + 16 = 32 rows.
    const std::string size = std::to_string(w) + "x" + std::to_string(h / 2);
    return prd::MakeFolder(folder) &&
           testkit::Ffmpeg("-f lavfi -i color=c=red:s=" + size + " -f lavfi -i color=c=blue:s=" +
                           size + " -filter_complex vstack,format=rgba -frames:v 1 " +
                           testkit::ShellQuote(folder + "/dot1.png")) &&
           testkit::WriteFileText(
               folder + "/config.json",
               R"({"n":"dot","du":1.0,"type":1,"w":1,"h":1,"fx":0,"fy":0,"fw":2,"a":0,)"
               R"("frameArry":[{"time":0,"pic":1}],"timeArry":[]})");
}

bool WriteInvertingFilter(const std::string& folder) {
    const std::string fragment =
        "#ifdef GL_ES\nprecision mediump float;\n#endif\n"
        "varying vec2 textureCoordinate;\nuniform sampler2D inputImageTexture;\n"
        "void main() {\n  vec4 c = texture2D(inputImageTexture, textureCoordinate);\n"
        "  gl_FragColor = vec4(1.0 - c.rgb, c.a);\n}\n";
    return prd::MakeFolder(folder) &&
           testkit::WriteFileText(
               folder + "/config.json",
               R"({"vertex":"","fragment":)" + prd::Quoted(fragment) + R"(,"images":[],"type":1})");
}

bool WriteInvertingEffect(const std::string& folder) {
    // The colour moves linearly towards its inverse: c = 0.8 gives 0.8 at mix 0, 0.65 at 0.25 and
    // 0.2 at 1. At 0.5 every colour becomes mid grey.
    const std::string fragment =
        "#version 100\nprecision mediump float;\nvarying vec2 textureCoordinate;\n"
        "uniform sampler2D inputImageTexture;\nuniform float mix;\n"
        "void main() {\n    vec4 c = texture2D(inputImageTexture, textureCoordinate);\n"
        "    gl_FragColor = vec4(c.rgb + mix * (vec3(1.0) - 2.0 * c.rgb), c.a);\n}\n";
    return prd::MakeFolder(folder) &&
           testkit::WriteFileText(
               folder + "/config.json",
               R"({"name": "invert", "module": "TESQO_GECF", "version": 1, "type": 1,
  "nodeTree": [{"nodeId": 1, "name": "invert", "fragment": )" +
                   prd::Quoted(fragment) + R"(,
    "textures": [{"nodeId": 0, "name": "inputImageTexture", "srcType": "INPUT_NODE"}],
    "params": [{"name": "mix", "type": "float", "value": [0.0], "minValue": [0.0],
                "maxValue": [1.0]}]}]})");
}

// --- the rig ---------------------------------------------------------------------------------

PictureRig::PictureRig(const std::string& dir, int64_t reportId) : rig_(reportId) {
    cameraNv12_ = dir + "/camera.nv12";
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    // Smooth ramps: the render's and ffmpeg's chroma upsampling agree on them.
    EXPECT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i color=c=black:s=" + size +
        " -vf \"format=rgb24,geq=r='40+170*X/W':g='30+180*Y/H':b='128+80*sin(X/40)*cos(Y/50)'\""
        " -frames:v 1 -pix_fmt nv12 -f rawvideo " +
        testkit::ShellQuote(cameraNv12_)));
    // The same bytes feed the service and, through the file, ffmpeg, so both start from one
    // picture and differ only in their processing.
    nv12_ = testkit::ReadFileBytes(cameraNv12_);
    EXPECT_EQ(nv12_.size(), size_t(kWidth) * kHeight * 3 / 2);
    camera_ = FfmpegPicture(cameraNv12_, "", "");
    EXPECT_FALSE(camera_.empty());

    view_ = std::make_shared<platform::OffscreenView>(kWidth, kHeight);
    view_->SetScale(1.0);
    auto& s = rig_.service();
    EXPECT_EQ(s.SetDisplay({view_}), 0);
    EXPECT_EQ(s.SetDisplaySize({kWidth, kHeight}), 0);
    EXPECT_EQ(s.SetVideoSize({kWidth, kHeight}), 0);
    EXPECT_EQ(s.SetEncodeParam({8, 30}), 0);
    zerivo::nerbo::RecorderSetCaptureSurfaceReq surface(nullptr, kWidth, kHeight, 0);
    EXPECT_EQ(s.SetCaptureSurface(surface), 0);
    // Media time starts at the system clock, with the first frame and the first audio block due at
    // the same instant.
    now_ = prd::SystemNowUs();
    nextFrame_ = now_;
    nextAudio_ = now_;
}

PictureRig::~PictureRig() {
    // Stops the service in the destructor's body: rig_ is declared first and so destroyed last,
    // after the view and the picture buffers.
    rig_.Release();
}

void PictureRig::CatchUp(int64_t aheadUs) {
    const int64_t target = prd::SystemNowUs() + aheadUs;
    // The time line only ever moves forward, so time stamps already pushed are never repeated.
    if (now_ >= target) return;
    now_ = target;
    nextFrame_ = std::max(nextFrame_, target);
    nextAudio_ = std::max(nextAudio_, target);
}

void PictureRig::Skip(int64_t us) {
    now_ += us;
    // A frame due later than the new time keeps its place; one that was overtaken moves up to it.
    // With the next frame due in 20 ms, a skip of 10 ms leaves it alone and one of 50 ms delays it
    // to 50 ms.
    nextFrame_ = std::max(nextFrame_, now_);
    nextAudio_ = std::max(nextAudio_, now_);
}

int32_t PictureRig::PushFrame(int64_t pts) {
    auto image =
        platform::PixelBuffer::Create(kWidth, kHeight, platform::PixelFormat::kNV12VideoRange);
    image->Lock(0);
    const uint8_t* source = nv12_.data();
    for (size_t plane = 0; plane < 2; ++plane) {
        // NV12 has a full-height luma plane, then a half-height plane of interleaved chroma; a row
        // is kWidth bytes in both.
        const size_t rows = plane == 0 ? kHeight : kHeight / 2;
        for (size_t row = 0; row < rows && !nv12_.empty(); ++row) {
            // Copied row by row because the buffer's stride may be larger than the width, while
            // the source rows are packed.
            std::memcpy(image->BaseAddressOfPlane(plane) + row * image->BytesPerRowOfPlane(plane),
                        source, kWidth);
            source += kWidth;
        }
    }
    image->Unlock(0);
    platform::SampleTimingInfo timing;
    timing.presentationTimeStamp = platform::MediaTime::FromMicroseconds(pts);
    zerivo::nerbo::RecorderVideoFrameReq req;
    req.pixelBuffer = platform::SampleBuffer::CreateForImageBuffer(std::move(image), timing);
    req.pts = pts;
    req.flag = true;
    return rig_.service().AddVideoFrame(req);
}

// Time advances one audio block at a time, and the audio due goes in before the frame. On a new
// rig Feed(3) takes seven steps: frames at 0, 33333 and 66666 us go out when the clock reaches 10,
// 40 and 70 ms, with seven audio blocks. The ServiceRig's own Feed runs on a separate clock that
// these steps do not move.
void PictureRig::Feed(int frames) {
    for (int pushed = 0; pushed < frames;) {
        now_ += kAudioBlockUs;
        while (nextAudio_ + kAudioBlockUs <= now_) {
            EXPECT_EQ(rig_.PushAudio(441 * 2, nextAudio_), 0);
            nextAudio_ += kAudioBlockUs;
        }
        while (nextFrame_ <= now_ && pushed < frames) {
            EXPECT_EQ(PushFrame(nextFrame_), 0);
            nextFrame_ += kFrameUs;
            ++pushed;
            rig_.service().FlushMedia();
        }
    }
}

bool PictureRig::FeedUntilExits(size_t exits) {
    // 900 frames at 33333 us are the 30 s limit. Checking after every third frame means up to two
    // frames may follow the one that brought the exit.
    for (int fed = 0; fed < 900; fed += 3) {
        if (rig_.callbacks().Exits().size() >= exits) return true;
        Feed(3);
    }
    return rig_.callbacks().Exits().size() >= exits;
}

Rgba PictureRig::Shown() const {
    platform::OffscreenView::Frame frame = view_->LastFrame();
    // A frame of another size gives an empty picture, which RegionPsnr scores 0 and BoundsOfColour
    // reports as not found.
    if (frame.width != size_t(kWidth) || frame.height != size_t(kHeight)) return {};
    return std::move(frame.rgba);
}

}  // namespace picture_rig
