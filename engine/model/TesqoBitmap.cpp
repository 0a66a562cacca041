/*
 * Owns glyph pixels through a deleter that calls free, matching the calloc in Allocate.
 */
#include "engine/model/TesqoBitmap.h"

#include <cstdlib>
#include <utility>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {

void TesqoBitmap::FreeDeleter::operator()(uint8_t* p) const {
    std::free(p);
}

TesqoBitmap::TesqoBitmap(uint32_t w, uint32_t h, Pixels pixels)
    : width(w), height(h), data(std::move(pixels)) {}

TesqoBitmap::~TesqoBitmap() {
    if (data)
        UMB_LOG_AS(::umb_logger::kLevelDebug, ::umb_logger::kModuleFramework, "tesqo_bitmap",
                   "TesqoBitmap", "recycle bitmap");
}

TesqoBitmap::Pixels TesqoBitmap::Allocate(uint32_t w, uint32_t h) {
    if (w == 0 || h == 0) return Pixels();
    // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0. A failed calloc gives
    // a null Pixels.
    return Pixels(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(w) * h, 4)));
}

}  // namespace zerivo::nerbo
