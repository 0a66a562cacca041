#pragma once
// CompoundTextOption (tag 20): one caption glyph (or a whole caption bitmap) for a
// CaptionTextNode: placement, the bitmap (a distance field unless the plain byte is set), fill
// colour or fill image, two outlines of up to three colours with their widths (distances from the
// glyph edge in distance units, 0.5 the edge) and a shadow with its offset in texture coordinates.
// Colours are RGBA components 0 to 1.
//
// The bitmap's pixels (width x height x 4 bytes, rows top first) are shared, not copied: the
// holder may alias the glyph cache's bitmap (std::shared_ptr's aliasing constructor).
// bitmapByteCount is the size of that buffer; a bitmap it does not cover is not drawn.
// Ownership and thread contract as Option.

#include <array>
#include <cstdint>
#include <memory>

#include "renderer/options/Option.h"
#include "renderer/rhi/Image.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfCaptionText = 20;

class CompoundTextOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(CompoundTextOption)

    using Color = std::array<float, 4>;

    CompoundTextOption() : Option(kTagOfCaptionText) {}
    ~CompoundTextOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    uint8_t actionsEnabled = 1;
    std::array<float, 2> position{0.5f, 0.5f};  // centre, 0..1 from the top left
    std::array<float, 2> size{0.0f, 0.0f};
    float rotation = 0.0f;  // radians

    std::shared_ptr<const uint8_t> bitmapPixels;
    uint32_t bitmapWidth = 0;
    uint32_t bitmapHeight = 0;
    uint64_t bitmapByteCount = 0;
    uint8_t plainBitmap = 0;

    Color fillColor{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<Color, 4> innerOutlineColors{};
    std::array<float, 4> innerOutlineWidths{};
    std::array<Color, 4> outerOutlineColors{};
    std::array<float, 4> outerOutlineWidths{};
    tolm::Ref<tolm::Image> fillImage;
    Color shadowColor{};
    std::array<float, 2> shadowOffset{0.0f, 0.0f};
};

}  // namespace zerivo::nerbo
