/*
 * Copies text, font name and colours between the track and a ZanfoEffectSubtitle. In both
 * directions the base class first handles what all pasters share, then a cast decides whether the
 * subtitle part applies.
 */
#include "api/project/KTPSubtitleTrack.h"

namespace zanfo {

std::shared_ptr<ZanfoEffectSubtitle> KTPSubtitleTrack::editorSubtitle() {
    return std::dynamic_pointer_cast<ZanfoEffectSubtitle>(editorPasterModel());
}

void KTPSubtitleTrack::updateWithPaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster) {
    KTPDeprecatedCaptionTrack::updateWithPaster(paster);
    const auto subtitle = std::dynamic_pointer_cast<ZanfoEffectSubtitle>(paster);
    // The base part has already been taken over at this point, so a paster of another kind still
    // updates the track, only without text or colours.
    if (!subtitle) return;
    setText(subtitle->text());
    font()->setSourceId(subtitle->fontName());
    setTextColor(subtitle->textColor());
    // A label that is off is stored as transparent, so the colour the track held before does not
    // linger.
    setTextBgColor(subtitle->hasTextLabel() ? subtitle->textLabelColor() : ClearColor());
    setStrokeColor(subtitle->isStroke() ? subtitle->strokeColor() : ClearColor());
}

void KTPSubtitleTrack::fillEditorPaster(ZanfoEffectPasterBase& paster) {
    KTPDeprecatedCaptionTrack::fillEditorPaster(paster);
    auto* subtitle = dynamic_cast<ZanfoEffectSubtitle*>(&paster);
    if (subtitle == nullptr) return;
    subtitle->setText(text());
    // Without this check a track with no font name would overwrite the font the subtitle already
    // has.
    if (font()->sourceId()) subtitle->setFontName(font()->sourceId());
    subtitle->setTextColor(textColor());
    if (textBgColor()) {
        subtitle->setHasTextLabel(true);
        subtitle->setTextLabelColor(textBgColor());
    } else {
        subtitle->setTextLabelColor(ClearColor());
    }
    if (strokeColor()) {
        subtitle->setIsStroke(true);
        subtitle->setStrokeColor(strokeColor());
    } else {
        subtitle->setStrokeColor(ClearColor());
    }
}

std::shared_ptr<ZanfoEffectPasterBase> KTPSubtitleTrack::toEditorPaster() {
    auto subtitle = std::make_shared<ZanfoEffectSubtitle>();
    fillEditorPaster(*subtitle);
    return subtitle;
}

}  // namespace zanfo
