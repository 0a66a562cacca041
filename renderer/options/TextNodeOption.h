#pragma once
// TextNodeOption (tag 24): text over an animated picture. It embeds an animated-image option, a
// text option and a bitmap option; textKind (19 or 21) says which of the last two fills the text
// part (any other value leaves it alone). Applying it overwrites the time range and record list
// of the embedded animated-image and text options with the outer ones.
// Ownership and thread contract as Option.

#include <cstdint>

#include "renderer/options/BitmapImageOption.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/TextImageOption.h"

namespace zerivo::nerbo {

class TextNodeOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(TextNodeOption)
    TextNodeOption() : Option(kTagOfTextNode) {}
    ~TextNodeOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    uint8_t actionsEnabled = 1;
    GifOption gif;
    TextImageOption text;
    BitmapImageOption bitmap;
    int32_t textKind = kTagOfTextImage;
};

}  // namespace zerivo::nerbo
