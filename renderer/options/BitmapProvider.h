#pragma once
// BitmapProvider: draws a picture on request for the bitmap image options (tags 21 and 24).
// Draw answers width x height RGBA pixels with premultiplied alpha in tight rows, top row first,
// or an empty vector when it has nothing to draw; an answer of any other size is not used.
// Thread contract: called on the render thread; implementations guard their own state.

#include <cstdint>
#include <vector>

namespace zerivo::nerbo {

class BitmapProvider {
  public:
    virtual ~BitmapProvider() = default;
    virtual std::vector<uint8_t> Draw(uint32_t width, uint32_t height) = 0;
};

}  // namespace zerivo::nerbo
