#pragma once
// EditorCaptionOptions: the render options of a caption's three levels, filled from the caption:
// the caption group (its bubble, tag 27), the text box (tag 26) and one glyph option per
// laid-out glyph (tag 20). The glyph's centre and size are fractions of the text bitmap (top-left
// origin); its shadow offset is divided by the glyph's size. Plain functions; the caption is read
// on the caller's thread, which must be the only one touching it meanwhile.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "renderer/options/CompositeImageOption.h"
#include "renderer/options/CompoundTextOption.h"
#include "renderer/options/GifContainerOption.h"
#include "renderer/rhi/Image.h"

namespace avbase::util {
class FileSystem;
}  // namespace avbase::util

namespace zerivo::nerbo {

class Caption;
struct TextGlyph;

// The group option from the caption's place, size, rotation, scale and time span. The bubble:
// none clears the frames and sets `bubbleId` to 0; a bubble of another id than `bubbleId` is
// copied in and its id kept; the same id leaves the frames alone.
void FillCaptionGroupOption(GifContainerOption& option, const Caption& caption, int32_t& bubbleId);

// The text box from the caption's text place, size, rotation, time span and background, with
// pixel sizes from the display size.
void FillTextBoxOption(CompositeImageOption& option, const Caption& caption, uint32_t displayWidth,
                       uint32_t displayHeight);

// The font texture of `path` decoded into an image; null (with a log line) when the path is empty
// or the file does not decode, so no empty image stands in for it.
tolm::Ref<tolm::Image> DecodeFontTexture(const std::string& path,
                                         const std::shared_ptr<avbase::util::FileSystem>& files);

// One glyph option per glyph of the caption's text bitmap, in order; glyphs without pixels or
// without a positive size are skipped. Empty when the caption has no bitmap.
std::vector<std::shared_ptr<Option>> BuildGlyphOptions(const Caption& caption,
                                                       const tolm::Ref<tolm::Image>& font);

// Updates the style, time span and place of glyph options in place, matching them to the
// caption's glyphs in order; extra options on either side are left alone.
void UpdateGlyphOptions(const std::vector<std::shared_ptr<Option>>& glyphs, const Caption& caption,
                        const tolm::Ref<tolm::Image>& font);

}  // namespace zerivo::nerbo
