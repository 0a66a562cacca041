#pragma once
// TesqoTextDelegate: makes one bitmap per character of a text (see TextBitmapData). The caption
// model holds one; the text generator call invokes it. generateTextBitmap never answers null: bad
// input (empty or invalid UTF-8 text, size not above 0) gives a 0 x 0 result without glyphs.
// Thread contract: implementations keep no state between calls and may be called from any thread.

#include <memory>
#include <string>

#include "engine/model/TextBitmapData.h"
#include "engine/model/TextGeneratorParam.h"

namespace zerivo::nerbo {

class TesqoTextDelegate {
  public:
    virtual ~TesqoTextDelegate() = default;
    virtual std::shared_ptr<TextBitmapData> generateTextBitmap(const std::string& text,
                                                               const TextGeneratorParam& param) = 0;
};

}  // namespace zerivo::nerbo
