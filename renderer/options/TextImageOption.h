#pragma once
// TextImageOption (tag 19): a text drawn as one image: the text, font name, stroke byte, text,
// stroke and background colours (ARGB words), the image's width and height as fractions of the
// window, its centre (0..1, top-left origin) and rotation (radians). Ownership and thread contract
// as Option.

#include <cstdint>
#include <string>

#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

class TextImageOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(TextImageOption)
    TextImageOption() : Option(kTagOfTextImage) {}
    ~TextImageOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    uint8_t actionsEnabled = 1;
    std::string text;
    std::string fontName;
    uint8_t stroke = 0;
    uint32_t textColor = 0xFFFFFFFF;
    uint32_t strokeColor = 0xFF000000;
    uint32_t backgroundColor = 0;
    float widthFraction = 0;
    float heightFraction = 0;
    float centerX = 0.5f, centerY = 0.5f;
    float rotation = 0;
};

}  // namespace zerivo::nerbo
