#pragma once
// The bridge from the older pasters' effects to a native editor (engine/editor/native/
// NerboEditorApi.h): an animated paster becomes a package view, a subtitle a text view, a bubble
// caption a package view with its text (one engine view, whose text part follows the caption's
// text box and text span).
//
// Geometry goes to the engine as fractions of the effect's displaySize (position the centre,
// size the box); a display side of 0 or less gives the fraction 0 on that axis with a log line,
// never a non-finite number. A position, size, rotation or text box that is not finite, or a time
// that is not finite or beyond the engine's microseconds, answers -2 with a log line and calls
// nothing. Times are seconds × 1,000,000 truncated toward zero; the duration is end − start.
// A caption's text runs from start + textRelativeToBeginTime to end − textRelativeToEndTime, the
// caption's end when that lies before the text start; both held within the caption's span. The
// text box's centre is textCenter turned with the caption about its centre.
//
// An add answers 0 and stores the engine's view id in effectVid, or the engine's negative code
// (effectVid unchanged). removePaster deletes a caption's text part first (its effectSubtitle's
// id, view type 2; a failure is answered at once and the bubble stays), then the effect's own view
// (view type 3). showGifPaster / showSubtitlePaster hand the unscaled size and position to the
// engine's (inert) view setters; hidePaster answers 0.
//
// Without a handle (none given, or after destory) every add, remove and show logs "handler should
// not be nil", answers -1 and calls nothing.
//
// Thread contract: used on the thread that drives the editor (the main queue); no locks. Each
// engine call returns once the engine carried it out. Held by std::shared_ptr; it does not own the
// native editor.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/edit/ZanfoIPasterRender.h"
#include "platform/PlatformColor.h"
#include "platform/image/RgbaImage.h"

namespace zanfo {

class ZanfoPasterRender : public ZanfoIPasterRender {
  public:
    // The engine's view types of the older pasters.
    static constexpr int32_t kCaptionTextViewType = 2;
    static constexpr int32_t kPasterViewType = 3;

    explicit ZanfoPasterRender(int64_t editHandle) : editHandle_(editHandle) {}
    static std::shared_ptr<ZanfoPasterRender> initWithEditHandle(int64_t editHandle);

    int64_t editHandle() const { return editHandle_; }
    // Forgets the handle: later operations call nothing.
    void destory() { editHandle_ = 0; }

    int32_t addGifPaster(const std::shared_ptr<ZanfoEffectPaster>& paster) override;
    // The image is not used here (the editor keeps it as the subtitle's renderImage).
    int32_t addSubtitlePaster(const std::shared_ptr<ZanfoEffectSubtitle>& subtitle,
                              const std::shared_ptr<const ZanfoTextImage>& textImage) override;
    int32_t addCaptionPaster(const std::shared_ptr<ZanfoEffectCaption>& caption,
                             const std::shared_ptr<const ZanfoTextImage>& textImage) override;
    int32_t removePaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster) override;

    int32_t showGifPaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster);
    int32_t showSubtitlePaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster);
    int32_t hidePaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster);

    // 0xAARRGGBB (components × 255 truncated; two components give AAWWWWWW, another count
    // FFFFFFFF) sign-extended to 64 bits; no colour gives 0.
    static uint64_t color(const std::optional<platform::PlatformColor>& color);
    // A copy of the image's pixel bytes (rows top first, four bytes a pixel); empty for none.
    static std::vector<uint8_t> dataFromImage(const platform::RgbaImageRef& image);

  private:
    // False (with the log line) without a handle.
    bool hasHandle(const char* operation) const;
    int32_t show(const char* operation, const std::shared_ptr<ZanfoEffectPasterBase>& paster);

    int64_t editHandle_ = 0;
};

}  // namespace zanfo
