#pragma once
// TextImageCreator: the RGBA image of a text fitted into width x height (see RenderTextViewImp).
// Colours are ARGB words (alpha in bits 24-31). Answers null when no pixels come out (a side
// below 1, or over 16,384, refused with an error line).
// Thread contract: stateless; called on the thread of the node that asks (with its context).

#include <cstdint>
#include <string>

#include "renderer/rhi/Image.h"

namespace tolm {

struct TextRgba;

class TextImageCreator {
  public:
    Ref<Image> createImage(const std::string& text, const std::string& fontName, bool isStroke,
                           uint32_t textColor, uint32_t strokeColor, uint32_t backgroundColor,
                           float width, float height);
    static TextRgba colorFromARGB(uint32_t argb);
};

}  // namespace tolm
