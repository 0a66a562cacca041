#pragma once
// TextGenerator: the call through which caption layout asks a text generator delegate for the
// laid-out glyph bitmaps of a text. Without a delegate the answer is null; callers treat null or
// a result without glyphs as a failed layout.
// Thread contract: stateless; safe from any thread the delegate allows.

#include <memory>
#include <string>

#include "engine/model/TesqoTextDelegate.h"
#include "engine/model/TextBitmapData.h"
#include "engine/model/TextGeneratorParam.h"

namespace zerivo::nerbo {

class TextGenerator {
  public:
    explicit TextGenerator(const std::string& fontPath = std::string());
    ~TextGenerator();

    std::shared_ptr<TextBitmapData> generate(const std::string& text,
                                             const TextGeneratorParam& param,
                                             const std::shared_ptr<TesqoTextDelegate>& delegate);
};

}  // namespace zerivo::nerbo
