#pragma once
// TesqoBitmap: one glyph's pixels, width x height RGBA8888 with premultiplied alpha, 4 x width
// bytes per row, rows from the top of the glyph box down. data is null when the character has no
// pixels. The bitmap owns its pixels (zero-filled on allocation) and frees them on destruction,
// writing the debug line "recycle bitmap" (tag "TesqoBitmap") when there were any.
// Thread contract: filled by one thread, then only read; nothing is locked.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zerivo::nerbo {

class TesqoBitmap {
  public:
    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };
    using Pixels = std::unique_ptr<uint8_t[], FreeDeleter>;

    TesqoBitmap() = default;
    TesqoBitmap(uint32_t width, uint32_t height, Pixels data);
    ~TesqoBitmap();
    TesqoBitmap(const TesqoBitmap&) = delete;
    TesqoBitmap& operator=(const TesqoBitmap&) = delete;

    // A zero-filled buffer of width x height x 4 bytes (null for an empty size or no memory).
    static Pixels Allocate(uint32_t width, uint32_t height);

    uint32_t width = 0;
    uint32_t height = 0;
    Pixels data;

    size_t ByteCount() const { return static_cast<size_t>(width) * height * 4; }
};

}  // namespace zerivo::nerbo
