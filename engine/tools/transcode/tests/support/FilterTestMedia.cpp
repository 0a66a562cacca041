/*
 * Produces ffmpeg test media and turns raw I420 bytes into the frames that encoder and filter
 * tests feed in and compare. The usual path runs from FfmpegI420, which returns a whole picture
 * sequence as one byte vector, to I420Frame, which cuts one picture out of it, and on to Nv12Frame
 * for the same samples with interleaved chroma. TightI420 leads back from a frame to packed bytes,
 * the layout I420Psnr expects. The size arithmetic rounds chroma up, so odd widths and heights
 * work throughout. Files land in one temporary folder shared by the whole process, and failures
 * come back as empty or null results that the caller has to check.
 */
#include "engine/tools/transcode/tests/support/FilterTestMedia.h"

#include <cstring>
#include <map>
#include <mutex>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RefCounted.h"
#include "platform/media/PixelBuffer.h"
#include "testing/TestKit.h"

namespace transcode_test_media {
namespace {

// A function-local static, so the folder is created on first use, even when threads race for it,
// and lives until static destruction at exit.
testkit::TempDir& MediaDir() {
    static testkit::TempDir dir("zanfo_transcode_media");
    return dir;
}

// Chroma sides round up: 5x3 gives 15 luma bytes plus two planes of 3x2, 27 in all. The cast to
// size_t comes before the multiplication, so large pictures don't overflow 32 bits.
size_t I420Size(uint32_t width, uint32_t height) {
    return size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2);
}

}  // namespace

// The running number keeps two requests for the same name apart, as in "1_pictures.yuv" and
// "2_pictures.yuv". The lock covers the counter, so threads can't draw the same number.
std::string MediaPath(const std::string& name) {
    static std::mutex mutex;
    static int counter = 0;
    std::lock_guard<std::mutex> lock(mutex);
    return MediaDir().File(std::to_string(++counter) + "_" + name);
}

std::vector<uint8_t> FfmpegI420(const std::string& args) {
    const std::string out = MediaPath("pictures.yuv");
    // The raw output options follow `args`, so `args` may end with output options of its own, such
    // as filters or a picture count.
    if (!testkit::Ffmpeg(args + " -f rawvideo -pix_fmt yuv420p " + testkit::ShellQuote(out))) {
        return {};
    }
    return testkit::ReadFileBytes(out);
}

// The name alone is the key: a second call with the same name and other arguments gets the first
// clip. The lock is held while ffmpeg runs, so a concurrent caller waits and then finds the
// finished file. A failed run isn't recorded, and the next call tries again.
std::string MakeClip(const std::string& name, const std::string& args) {
    static std::mutex mutex;
    static std::map<std::string, std::string> made;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string path = MediaDir().File(name);
    if (!testkit::Ffmpeg(args + " " + testkit::ShellQuote(path))) return {};
    made[name] = path;
    return path;
}

std::shared_ptr<zerivo::nerbo::VideoFrame> I420Frame(const std::vector<uint8_t>& pictures,
                                                     uint32_t width, uint32_t height, size_t index,
                                                     int64_t pts, int64_t duration,
                                                     uint32_t rotation) {
    const size_t size = I420Size(width, height);
    // The whole picture must lie inside the buffer, otherwise the result is null. At 320x240 a
    // picture has 115200 bytes, so index 24 needs 2880000 bytes and index 25 is refused if only 25
    // pictures were made.
    if ((index + 1) * size > pictures.size()) return nullptr;
    const uint32_t cw = (width + 1) / 2;
    auto frame = zerivo::nerbo::MakeRefPtr<zerivo::nerbo::VideoFrame>(
        width, height, zerivo::nerbo::VideoFrame::Strides{width, cw, cw, 0},
        uint32_t(zerivo::nerbo::IMAGE_FORMAT_YUV420P), pts, duration, rotation);
    // One copy fills all three planes, which relies on them lying back to back in the frame's
    // block with the tight strides given above.
    std::memcpy(frame->PlaneData(0), pictures.data() + index * size, size);
    return zerivo::nerbo::ToShared(std::move(frame));
}

std::shared_ptr<zerivo::nerbo::VideoFrame> Nv12Frame(const zerivo::nerbo::VideoFrame& i420,
                                                     bool inPixelBuffer) {
    // The loops below read three separate planes from the frame's own memory, so frames of another
    // format or backed by a pixel buffer are turned away first.
    if (i420.format != zerivo::nerbo::IMAGE_FORMAT_YUV420P || i420.ImagePixelBuffer() ||
        !i420.PlaneData(2)) {
        return nullptr;
    }
    const uint32_t w = i420.width, h = i420.height;
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> frame;
    uint8_t* planes[2] = {nullptr, nullptr};
    size_t strides[2] = {0, 0};
    std::shared_ptr<platform::PixelBuffer> image;
    if (inPixelBuffer) {
        image = platform::PixelBuffer::Create(w, h, platform::PixelFormat::kNV12VideoRange);
        // The plane addresses are fetched and written under this lock, which is held until the
        // last chroma row is done.
        if (!image || image->Lock(platform::kLockReadWrite) != 0) return nullptr;
        for (size_t p = 0; p < 2; ++p) {
            planes[p] = image->BaseAddressOfPlane(p);
            strides[p] = image->BytesPerRowOfPlane(p);
        }
        frame = zerivo::nerbo::MakeRefPtr<zerivo::nerbo::VideoFrame>(
            image, w, h, uint32_t(zerivo::nerbo::IMAGE_FORMAT_NV12),
            zerivo::nerbo::VideoFrame::Strides{uint32_t(strides[0]), uint32_t(strides[1]), 0, 0},
            i420.pts, i420.duration, i420.rotation);
    } else {
        // Wide enough for both planes, also at odd widths: w = 5 gives cw = 3 and a stride of 12,
        // over 5 luma and 6 chroma bytes. The spare bytes expose code that takes the stride for
        // the row width.
        const uint32_t stride = cw * 2 + 6;
        frame = zerivo::nerbo::MakeRefPtr<zerivo::nerbo::VideoFrame>(
            w, h, zerivo::nerbo::VideoFrame::Strides{stride, stride, 0, 0},
            uint32_t(zerivo::nerbo::IMAGE_FORMAT_NV12), i420.pts, i420.duration, i420.rotation);
        for (uint32_t p = 0; p < 2; ++p) {
            planes[p] = frame->PlaneData(p);
            strides[p] = stride;
        }
    }
    // Row by row, because source and destination strides may differ; only the w visible bytes are
    // copied and the padding is left alone.
    for (uint32_t r = 0; r < h; ++r) {
        std::memcpy(planes[0] + r * strides[0], i420.PlaneData(0) + size_t(r) * i420.strides[0], w);
    }
    for (uint32_t r = 0; r < ch; ++r) {
        const uint8_t* u = i420.PlaneData(1) + size_t(r) * i420.strides[1];
        const uint8_t* v = i420.PlaneData(2) + size_t(r) * i420.strides[2];
        uint8_t* uv = planes[1] + r * strides[1];
        for (uint32_t c = 0; c < cw; ++c) {
            // NV12 keeps U before V in each pair; swapping them would exchange the two colour
            // channels.
            uv[2 * c] = u[c];
            uv[2 * c + 1] = v[c];
        }
    }
    if (image) image->Unlock(platform::kLockReadWrite);
    // The constructors above take no colour description, so it's carried over separately.
    frame->colorSpace = i420.colorSpace;
    frame->colorRange = i420.colorRange;
    return zerivo::nerbo::ToShared(std::move(frame));
}

std::vector<uint8_t> TightI420(const zerivo::nerbo::VideoFrame& frame) {
    const uint32_t w = frame.width, h = frame.height;
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> out;
    out.reserve(I420Size(w, h));
    for (uint32_t plane = 0; plane < 3; ++plane) {
        const uint8_t* data = frame.PlaneData(plane);
        // A missing plane gives an empty result rather than a partial picture, so the frame must
        // have three separate planes.
        if (!data) return {};
        const uint32_t rows = plane ? ch : h, cols = plane ? cw : w;
        for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* row = data + size_t(r) * frame.strides[plane];
            out.insert(out.end(), row, row + cols);
        }
    }
    return out;
}

// All planes are compared as one run of bytes, so each weighs by its size: at 320x240 luma is
// 76800 of 115200 bytes. Both buffers must hold a full I420Size.
double I420Psnr(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height) {
    return testkit::Psnr(a, b, I420Size(width, height));
}

}  // namespace transcode_test_media
