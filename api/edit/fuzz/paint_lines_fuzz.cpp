// Bytes as paint lines handed to the paint canvas (setLines), then drawn, rendered and edited:
// the first byte sizes the canvas (sides of 0 to 600 points, 40 apart); each line is a flag byte
// (colour, shadow, points repeated 256 times), a width and a shadow width (raw 32-bit floats, NaN
// and infinities included), a point count (16 bits) and the points' x and y (raw floats, reused
// in a cycle when the bytes run out). After setLines: complete, then one step per remaining byte:
// undo, redo, remove, undoAllChanges, a new frame (which redraws every line), a resized image.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "api/edit/ZanfoICanvasView.h"

namespace {

using namespace zanfo;

class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    double Float() {
        uint8_t bytes[4] = {Byte(), Byte(), Byte(), Byte()};
        float value;
        std::memcpy(&value, bytes, sizeof(value));
        return value;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t shape = in.Byte();
    auto canvas =
        ZanfoICanvasView::initWithFrame({{0, 0}, {(shape & 0x0F) * 40.0, (shape >> 4) * 40.0}});
    ZanfoICanvasView::LineList lines;
    const size_t lineCount = in.Byte() % 8;
    for (size_t l = 0; l < lineCount && !in.empty(); ++l) {
        const uint8_t flags = in.Byte();
        auto line = std::make_shared<ZanfoICanvasLineData>();
        line->setNormalizedLineWidth(in.Float());
        line->setShadowWidth(in.Float());
        if (flags & 1) line->setLineColor(platform::PlatformColor::RGBA(1, 0, 0, 1));
        if (flags & 2) line->setShadowColor(platform::PlatformColor::Grey(0, 0.5));
        const size_t given = in.U16() % 512;
        std::vector<ZanfoPoint> points;
        for (size_t i = 0; i < given && !in.empty(); ++i)
            points.push_back({in.Float(), in.Float()});
        const size_t wanted = (flags & 4) ? given * 256 : given;
        std::vector<ZanfoPoint> all;
        all.reserve(points.empty() ? 0 : wanted);
        for (size_t i = 0; !points.empty() && i < wanted; ++i)
            all.push_back(points[i % points.size()]);
        line->setNormalizedPoints(std::move(all));
        lines.push_back((flags & 8) ? nullptr : line);
    }
    canvas->setLines(lines);
    platform::RgbaImageRef image = canvas->complete();
    while (!in.empty()) {
        const uint8_t step = in.Byte();
        switch (step % 6) {
            case 0:
                canvas->undo();
                break;
            case 1:
                canvas->redo();
                break;
            case 2:
                canvas->remove();
                break;
            case 3:
                canvas->undoAllChanges();
                break;
            case 4:
                canvas->setFrame({{0, 0}, {(step >> 3) * 20.0, (in.Byte() % 32) * 20.0}});
                break;
            case 5:
                if (image) ZanfoICanvasView::reSizeImage(image, {in.Float(), in.Float()});
                image = canvas->complete();
                break;
        }
    }
    return 0;
}
