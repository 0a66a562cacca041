#pragma once
// The caption track of a plain-text subtitle of the older paster interface (tag "subtitle",
// resource module 7), converted with ZanfoEffectSubtitle. The font name is kept as the font
// source's sourceId.
//
// updateWithPaster takes, from a subtitle, its text, font name, text colour, and its label and
// stroke colours when they are switched on, else the fully transparent colour. fillEditorPaster
// writes them back; a set background or outline colour switches the label or stroke on, none
// writes the transparent colour and leaves the switch; a track without a font name leaves the
// paster's font. A paster of another kind is taken for placement, timing and actions only.
//
// Not thread-safe: one thread at a time.

#include <memory>
#include <string>

#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "api/project/KTPDeprecatedCaptionTrack.h"

namespace zanfo {

class KTPSubtitleTrack : public KTPDeprecatedCaptionTrack {
  public:
    static constexpr const char* kType = "subtitle";

    std::string type() const override { return kType; }
    uint64_t resourceModule() const override { return KTPResourceModel::kResourceModuleSubtitle; }

    // editorPasterModel as a subtitle, or nothing.
    std::shared_ptr<ZanfoEffectSubtitle> editorSubtitle();

    void updateWithPaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster) override;
    void fillEditorPaster(ZanfoEffectPasterBase& paster) override;
    // A new ZanfoEffectSubtitle filled from the track.
    std::shared_ptr<ZanfoEffectPasterBase> toEditorPaster() override;
};

}  // namespace zanfo
