#include "engine/tools/transcode/tests/support/FilterTestMedia.h"

#include <cstring>
#include <map>
#include <mutex>

#include "engine/core/media/ImageFormat.h"
#include "testing/TestKit.h"

namespace transcode_test_media {
namespace {

testkit::TempDir& MediaDir() {
    static testkit::TempDir dir("zanfo_transcode_media");
    return dir;
}

size_t I420Size(uint32_t width, uint32_t height) {
    return size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2);
}

}  // namespace

std::string MediaPath(const std::string& name) {
    static std::mutex mutex;
    static int counter = 0;
    std::lock_guard<std::mutex> lock(mutex);
    return MediaDir().File(std::to_string(++counter) + "_" + name);
}

std::vector<uint8_t> FfmpegI420(const std::string& args) {
    const std::string out = MediaPath("pictures.yuv");
    if (!testkit::Ffmpeg(args + " -f rawvideo -pix_fmt yuv420p " + testkit::ShellQuote(out))) {
        return {};
    }
    return testkit::ReadFileBytes(out);
}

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
    if ((index + 1) * size > pictures.size()) return nullptr;
    const uint32_t cw = (width + 1) / 2;
    auto frame = zerivo::nerbo::MakeRefPtr<zerivo::nerbo::VideoFrame>(
        width, height, zerivo::nerbo::VideoFrame::Strides{width, cw, cw, 0},
        uint32_t(zerivo::nerbo::IMAGE_FORMAT_YUV420P), pts, duration, rotation);
    std::memcpy(frame->PlaneData(0), pictures.data() + index * size, size);
    return zerivo::nerbo::ToShared(std::move(frame));
}

std::vector<uint8_t> TightI420(const zerivo::nerbo::VideoFrame& frame) {
    const uint32_t w = frame.width, h = frame.height;
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> out;
    out.reserve(I420Size(w, h));
    for (uint32_t plane = 0; plane < 3; ++plane) {
        const uint8_t* data = frame.PlaneData(plane);
        if (!data) return {};
        const uint32_t rows = plane ? ch : h, cols = plane ? cw : w;
        for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* row = data + size_t(r) * frame.strides[plane];
            out.insert(out.end(), row, row + cols);
        }
    }
    return out;
}

double I420Psnr(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height) {
    return testkit::Psnr(a, b, I420Size(width, height));
}

}  // namespace transcode_test_media
