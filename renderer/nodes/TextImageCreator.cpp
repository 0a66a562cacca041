/*
 * Renders a text to pixels in a temporary view and wraps them in an image; the view lives for one
 * call, so no setting carries over to the next text.
 */
#include "renderer/nodes/TextImageCreator.h"

#include <vector>

#include "renderer/nodes/RenderTextViewImp.h"

namespace tolm {

TextRgba TextImageCreator::colorFromARGB(uint32_t argb) {
    // 0x80FF0000 gives red 1, green 0, blue 0 and alpha 128 / 255, about 0.502.
    return {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
            ((argb >> 24) & 0xFF) / 255.0};
}

Ref<Image> TextImageCreator::createImage(const std::string& text, const std::string& fontName,
                                         bool isStroke, uint32_t textColor, uint32_t strokeColor,
                                         uint32_t backgroundColor, float width, float height) {
    RenderTextViewImp view(width, height);
    view.setFontName(fontName);
    view.setIsStroke(isStroke);
    view.setTextColor(colorFromARGB(textColor));
    view.setStrokeColor(colorFromARGB(strokeColor));
    view.setTextLabelColor(colorFromARGB(backgroundColor));
    view.setText(text);
    std::vector<uint8_t> pixels;
    if (!view.captureWithData(pixels) || pixels.empty()) return nullptr;
    Ref<Image> image = Image::Create(nullptr);
    // The casts cut fractional sides to whole pixels, 100.7 to 100.
    if (!image->InitWithRawData(pixels.data(), pixels.size(), static_cast<uint32_t>(width),
                                static_cast<uint32_t>(height), true))
        return nullptr;
    return image;
}

}  // namespace tolm
