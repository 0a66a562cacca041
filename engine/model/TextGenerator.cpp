/*
 * Forwards a text to the caller's delegate and returns its result, or null without a delegate; the
 * constructor ignores its argument.
 */
#include "engine/model/TextGenerator.h"

namespace zerivo::nerbo {

TextGenerator::TextGenerator(const std::string&) {}

TextGenerator::~TextGenerator() = default;

std::shared_ptr<TextBitmapData> TextGenerator::generate(
    const std::string& text, const TextGeneratorParam& param,
    const std::shared_ptr<TesqoTextDelegate>& delegate) {
    if (!delegate) return nullptr;
    return delegate->generateTextBitmap(std::string(text), param);
}

}  // namespace zerivo::nerbo
