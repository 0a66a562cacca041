// Caption render options: group, text box and glyphs.

#include "engine/editor/EditorCaptionOptions.h"

#include <algorithm>
#include <cmath>

#include "engine/base/FileSystem.h"
#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/layout/OptionCast.h"
#include "engine/model/Caption.h"
#include "engine/model/TextBitmapData.h"

namespace zerivo::nerbo {
namespace {

// Turns a caption into the plain values the renderer reads, converting sizes, colours and picture
// numbers on the way. The group and text box functions write into options the caller owns, while
// glyphs are either built new with their pixels or restyled in place without touching them. Both
// glyph paths share one fill routine and the same two checks on the text size and the glyph, which
// keep its divisions away from zero and make both paths skip the same glyphs. The one thing
// remembered between calls is the bubble id, and the caller holds it.
CompoundTextOption::Color ToColour(const Color& colour) {
    const tolm::Vec4 v = colour.toVec4();
    return {v.x, v.y, v.z, v.w};
}

bool Usable(const TextGlyph& glyph) {
    const TextGlyph::Rect r = glyph.bitmapRect();
    // Guards the divisions by the quad's size and by nothing else later on, so it must hold before
    // FillGlyph runs. NaN would already fail the comparisons with 0, but an infinite size would
    // pass them, hence the isfinite tests.
    return glyph.bitmap && glyph.bitmap->data && glyph.bitmap->width > 0 &&
           glyph.bitmap->height > 0 && std::isfinite(r.width) && std::isfinite(r.height) &&
           r.width > 0 && r.height > 0 && std::isfinite(r.x) && std::isfinite(r.y);
}

// Style, span and place of one glyph; the bitmap only when `withBitmap`.
void FillGlyph(CompoundTextOption& option, const Caption& caption, const TextGlyph& glyph,
               float textWidth, float textHeight, const tolm::Ref<tolm::Image>& font,
               bool withBitmap) {
    option.fillColor = ToColour(caption.getColor());
    const Outline& inner = caption.getOutline1();
    const Outline& outer = caption.getOutline2();
    for (size_t i = 0; i < size_t(Outline::kBands); ++i) {
        option.innerOutlineColors[i] = ToColour(inner.color[i]);
        option.innerOutlineWidths[i] = inner.width[i];
        option.outerOutlineColors[i] = ToColour(outer.color[i]);
        option.outerOutlineWidths[i] = outer.width[i];
    }
    option.fillImage = font;
    option.shadowColor = ToColour(caption.getShadowColor());
    const tolm::Vec2 shadow = caption.getShadowOffset();
    // The quad is where the bitmap lies (the glyph's ink), not its advance box.
    const TextGlyph::Rect quad = glyph.bitmapRect();
    // Dividing is sound only because Usable has required a positive width and height. An offset of
    // 4 on a quad 20 wide becomes 0.2.
    option.shadowOffset = {shadow.x / quad.width, shadow.y / quad.height};
    option.start = caption.getTextStartTime();
    option.duration = caption.getTextDuration();
    // The centre is taken as a fraction of the text bitmap, and y is flipped from a top to a
    // bottom origin. With a text height of 100, a quad at y 10 and 20 high has its centre at 20,
    // which gives 1 - 0.2 = 0.8.
    option.position = {(quad.x + quad.width / 2) / textWidth,
                       1.0f - (quad.y + quad.height / 2) / textHeight};
    option.size = {quad.width / textWidth, quad.height / textHeight};
    // An in-place update stops here, so the pixels, their dimensions and the emoji flag stay as
    // BuildGlyphOptions set them.
    if (!withBitmap) return;
    const std::shared_ptr<TesqoBitmap>& bitmap = glyph.bitmap;
    // Shares ownership of the whole bitmap object while pointing at its pixels, so nothing is
    // copied and the pixels live as long as an option refers to them.
    option.bitmapPixels = std::shared_ptr<const uint8_t>(bitmap, bitmap->data.get());
    option.bitmapWidth = bitmap->width;
    option.bitmapHeight = bitmap->height;
    option.bitmapByteCount = bitmap->ByteCount();
    option.plainBitmap = glyph.isEmoji ? 1 : 0;
}

// The text size divides each glyph's place and size, so both glyph functions give up before their
// loop when this fails.
bool TextSize(const TextBitmapData& data) {
    return std::isfinite(data.width) && std::isfinite(data.height) && data.width > 0 &&
           data.height > 0;
}

}  // namespace

void FillCaptionGroupOption(GifContainerOption& option, const Caption& caption, int32_t& bubbleId) {
    option.start = caption.getStartTime();
    option.duration = caption.getDuration();
    const tolm::Vec2 position = caption.getPosition();
    const tolm::Vec2 size = caption.getSize();
    option.position = {position.x, position.y};
    option.size = {size.x, size.y};
    option.rotation = caption.getRotate();
    option.scale = caption.getScale();
    const std::shared_ptr<PasterConfig> bubble = caption.getBubbleEffect();
    if (!bubble) {
        // An id of 0 means no bubble was copied in, so there are no frames to clear.
        if (bubbleId != 0) {
            option.gif.framePaths.clear();
            option.gif.framePictures.clear();
            option.gif.frameTimes.clear();
            option.gif.timeSections.clear();
        }
        bubbleId = 0;
        return;
    }
    // Frames are replaced only when the id changes; a bubble edited under the same id is not
    // copied again.
    if (bubble->pid == bubbleId) return;
    GifOption& gif = option.gif;
    gif.framePaths = bubble->picturePaths;
    // One path per distinct picture number, ascending: a frame's index is its number's place.
    std::vector<int32_t> numbers = bubble->framePictures;
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    gif.framePictures.clear();
    // Turns picture numbers into indices by binary search in the sorted, distinct list. Frames 5,
    // 2, 5, 9 give the list 2, 5, 9 and so the indices 1, 0, 1, 2. Each number is found, since the
    // list was made from the same frames.
    for (int32_t picture : bubble->framePictures) {
        gif.framePictures.push_back(
            uint32_t(std::lower_bound(numbers.begin(), numbers.end(), picture) - numbers.begin()));
    }
    gif.frameTimes = bubble->frameTimes;
    gif.timeSections.clear();
    for (const PasterTimeSection& section : bubble->timeSections) {
        gif.timeSections.push_back(GifTimeSection{section.begin, section.end,
                                                  uint8_t(section.shrink ? 1 : 0), section.minimum,
                                                  section.maximum});
    }
    // The clamp comes before the cast because a negative value would wrap to a huge unsigned
    // threshold.
    gif.stretchThreshold = uint64_t(std::max<int64_t>(bubble->du, 0));
    gif.start = option.start;
    gif.duration = option.duration;
    bubbleId = bubble->pid;
}

void FillTextBoxOption(CompositeImageOption& option, const Caption& caption, uint32_t displayWidth,
                       uint32_t displayHeight) {
    const tolm::Vec2 position = caption.getTextPosition();
    const tolm::Vec2 size = caption.getTextSize();
    option.centerX = position.x;
    option.centerY = position.y;
    option.sizeX = size.x;
    option.sizeY = size.y;
    option.rotation = caption.getTextRotate();
    option.start = caption.getTextStartTime();
    option.duration = caption.getTextDuration();
    option.fillColor = ToColour(caption.getBackgroundColor());
    // The border has no colour of its own here; it takes the background's.
    option.borderColor = caption.getBackgroundColor().toRGBA();
    const tolm::Vec2 padding = caption.getBackgroundPadding();
    option.inset = {padding.x, padding.y};
    option.lineWidth = caption.getBackgroundBorderWidth();
    option.rect = {0.5f, 0.5f, 1.0f, 1.0f};
    const tolm::Vec2 captionSize = caption.getSize();
    const double pixelWidth = double(displayWidth) * double(captionSize.x);
    const double pixelHeight = double(displayHeight) * double(captionSize.y);
    // NaN or out-of-range sizes become 0 instead of an undefined conversion.
    auto toPixels = [](double v) { return std::isfinite(v) && v > 0 && v < 1e9 ? int32_t(v) : 0; };
    option.pixelWidth = toPixels(pixelWidth);
    option.pixelHeight = toPixels(pixelHeight);
    // The radius is scaled by the display width and then expressed as a fraction of the box's
    // pixel width. With a display 1000 wide, a caption width of 0.5 and a radius of 0.02, that is
    // 20 / 500 = 0.04. A pixel width of 0 gives radius 0 instead of a division by zero.
    option.cornerRadius =
        option.pixelWidth > 0
            ? float(displayWidth) * caption.getBackgroundCornerRadius() / float(option.pixelWidth)
            : 0.0f;
    option.alphaFlag = 1;
    // Off: with depth testing the export draws the glyphs in its first frame only (the depth
    // buffer keeps the first frame's depths); glyphs are drawn in order instead.
    option.depthTest = 0;
}

tolm::Ref<tolm::Image> DecodeFontTexture(const std::string& path,
                                         const std::shared_ptr<avbase::util::FileSystem>& files) {
    // An empty path just means there is no font texture, so it logs nothing, unlike a failed
    // decode.
    if (path.empty()) return nullptr;
    tolm::Ref<tolm::Image> image = tolm::Image::Create(nullptr);
    if (!image) return nullptr;
    image->SetFileSystem(files);
    if (!image->DecodeFile(path)) {
        UMB_LOGE(kEditorServiceTag, "font texture %s does not decode, left out", path.c_str());
        return nullptr;
    }
    return image;
}

std::vector<std::shared_ptr<Option>> BuildGlyphOptions(const Caption& caption,
                                                       const tolm::Ref<tolm::Image>& font) {
    std::vector<std::shared_ptr<Option>> glyphs;
    const std::shared_ptr<TextBitmapData> data = caption.getTextBitmapData();
    if (!data || !TextSize(*data)) return glyphs;
    for (const auto& glyph : data->glyphs) {
        // Skipped glyphs leave no placeholder, so an option's index can be lower than its glyph's.
        // UpdateGlyphOptions applies the same test to keep the two in step.
        if (!glyph || !Usable(*glyph)) continue;
        auto option = std::make_shared<CompoundTextOption>();
        FillGlyph(*option, caption, *glyph, data->width, data->height, font, true);
        glyphs.push_back(std::move(option));
    }
    return glyphs;
}

void UpdateGlyphOptions(const std::vector<std::shared_ptr<Option>>& glyphs, const Caption& caption,
                        const tolm::Ref<tolm::Image>& font) {
    const std::shared_ptr<TextBitmapData> data = caption.getTextBitmapData();
    if (!data || !TextSize(*data)) return;
    size_t next = 0;
    // Pairs the nth usable glyph with the nth text option. For glyphs A, one without pixels, and
    // B, the options are A and B: the middle glyph is passed over without advancing `next`, so B
    // still meets the second option.
    for (const auto& glyph : data->glyphs) {
        if (!glyph || !Usable(*glyph)) continue;
        while (next < glyphs.size() && !OptionAs<CompoundTextOption>(glyphs[next])) ++next;
        if (next == glyphs.size()) return;
        FillGlyph(*OptionAs<CompoundTextOption>(glyphs[next]), caption, *glyph, data->width,
                  data->height, font, false);
        ++next;
    }
}

}  // namespace zerivo::nerbo
