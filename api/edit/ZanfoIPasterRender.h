#pragma once
// The render service of the older paster interface: where an overlay's effect goes into the
// engine and comes out of it. ZanfoPasterRender adopts it on a native editor's handle; the editor
// adopts it by forwarding to its own ZanfoPasterRender and recording what the engine took.
//
// Each operation answers a 32-bit result: 0 on success (an add leaves the engine's view id in the
// effect's effectVid), else a negative code; no effect answers -2. The text image of the two text
// pasters is the picture the application drew of the text, or none.
//
// Thread contract: called on the main queue, like the editor. Held weakly by the paster manager.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoTextImage.h"

namespace zanfo {

class ZanfoEffectCaption;
class ZanfoEffectPaster;
class ZanfoEffectPasterBase;
class ZanfoEffectSubtitle;

class ZanfoIPasterRender {
  public:
    virtual ~ZanfoIPasterRender() = default;

    virtual int32_t addGifPaster(const std::shared_ptr<ZanfoEffectPaster>& paster) = 0;
    virtual int32_t addSubtitlePaster(const std::shared_ptr<ZanfoEffectSubtitle>& subtitle,
                                      const std::shared_ptr<const ZanfoTextImage>& textImage) = 0;
    virtual int32_t addCaptionPaster(const std::shared_ptr<ZanfoEffectCaption>& caption,
                                     const std::shared_ptr<const ZanfoTextImage>& textImage) = 0;
    virtual int32_t removePaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster) = 0;
};

}  // namespace zanfo
