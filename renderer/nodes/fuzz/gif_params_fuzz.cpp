// Feeds animated-image descriptions (hostile frame counts, indices, times, segments, cycle and
// prefetch values) to GifNode::SetParams and then asks for the frame at many times, through the
// time mapping and through updates that load frames (a real PNG, an undecodable file and a missing
// one, on this thread: no engine, no GL). The chosen frame must stay within the frame order and
// the cycle must not be negative.
//
// Input: a byte stream read front to back; values past its end read as 0.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "renderer/nodes/GifNode.h"
#include "renderer/rhi/RenderLog.h"

namespace {

namespace fs = std::filesystem;

// A 2 x 2 red PNG.
const unsigned char kTinyPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a,
    0x73, 0x00, 0x00, 0x00, 0x09, 0x70, 0x48, 0x59, 0x73, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x4f, 0x25, 0xc4, 0xd6, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c,
    0x63, 0xf8, 0xcb, 0xc0, 0x00, 0x44, 0x0c, 0x10, 0x0a, 0x00, 0x1f, 0xae, 0x03, 0xf5, 0xf6, 0x18,
    0x2a, 0x59, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Three frame files: a picture, a file that does not decode, and a name with no file.
class Folder {
  public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "gif_fuzz_XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
        std::ofstream(path_ + "/f0.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(kTinyPng), sizeof(kTinyPng));
        std::ofstream(path_ + "/f1.png") << "not a picture";
        tolm::SetLogLevel(tolm::kLogFatal);  // the bad frames log on every load
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string Frame(size_t k) const { return path_ + "/f" + std::to_string(k % 3) + ".png"; }

  private:
    std::string path_;
};

class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    template <class T>
    T Take() {
        T value{};
        const size_t n = std::min(sizeof(T), size_ - at_);
        std::memcpy(&value, data_ + at_, n);
        at_ += n;
        return value;
    }
    bool AtEnd() const { return at_ >= size_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Folder folder;
    Reader in(data, size);
    tolm::GifDescription d;
    const size_t paths = in.Take<uint8_t>() % 8;
    for (size_t k = 0; k < paths; ++k) d.framePaths.push_back(folder.Frame(k));
    const size_t orders = in.Take<uint8_t>() % 64;
    for (size_t k = 0; k < orders; ++k) d.frameOrder.push_back(in.Take<int32_t>());
    const size_t times = in.Take<uint8_t>() % 64;
    for (size_t k = 0; k < times; ++k) d.frameTimes.push_back(in.Take<int64_t>());
    const size_t segments = in.Take<uint8_t>() % 6;
    for (size_t k = 0; k < segments; ++k) {
        tolm::GifSegmentRecord s;
        s.begin = in.Take<int64_t>();
        s.end = in.Take<int64_t>();
        s.shrink = in.Take<uint8_t>();
        s.minimum = in.Take<int64_t>();
        s.maximum = in.Take<int64_t>();
        d.segments.push_back(s);
    }
    d.start = in.Take<int64_t>();
    d.duration = in.Take<int64_t>();
    d.stretchThreshold = in.Take<int64_t>();
    d.prefetchCount = in.Take<int32_t>() % 4;  // above 0 with no engine: decoded directly
    d.frameStepMode = in.Take<uint8_t>() & 1;

    tolm::GifNode node(1);
    node.SetParams(d);
    node.SetTimeRange(d.start, d.duration);
    if (node.GetCycleLength() < 0) std::abort();
    const int32_t count = node.GetFrameCount();
    for (int i = 0; i < 256 && !in.AtEnd(); ++i) {
        const int64_t t = in.Take<int64_t>();
        const int32_t index = node.FrameIndexAt(node.MapTime(t));
        if (index < 0 || (count > 0 && index >= count) || (count == 0 && index != 0)) std::abort();
        if (i < 16) {
            node.Update(t);
            if (node.GetCurrentFrame() < -1 || node.GetCurrentFrame() >= std::max(count, 1)) {
                std::abort();
            }
        }
    }
    return 0;
}
