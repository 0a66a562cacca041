#pragma once
// The base of the caption tracks of the older paster interface (subtitle, bubble caption): the
// caption base with an outline colour, saved as "OutlineColor" (a colour integer, left out when
// none), and the conversions to and from the older paster objects (ZanfoEffectPasterBase).
//
// updateWithPaster keeps the paster as editorPasterModel and takes its placement against its
// display size: stickerId from originVid, the track id from getNodeID, outputSize, the four
// fractions (narrowed to float), rotation, mirror, times and the actions' project records. A
// display with a side of 0 or less (or fractions that are not finite) keeps the previous
// outputSize and fractions, with a log line, so the file never holds NaN. fillEditorPaster writes
// the track into a paster against outputSize (double precision) and replaces its actions with the
// records' public actions; originVid and the render id stay. editorPasterModel is built on first
// read with toEditorPaster and never saved. toSticker is nothing and updateWithSticker does
// nothing: these tracks take no part in the sticker interface.
//
// Not thread-safe: one thread at a time.

#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/ZanfoEffectPasterBase.h"
#include "api/project/KTPCaptionBaseTrack.h"

namespace zanfo {

class KTPDeprecatedCaptionTrack : public KTPCaptionBaseTrack {
  public:
    // A subtitle or bubble caption track loaded from the dictionary when the tag names one of
    // them, else nothing.
    static std::shared_ptr<KTPStickerTrack> trackWithTag(const std::string& tag,
                                                         const KTPDictionary* dictionary);

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    const std::optional<platform::PlatformColor>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<platform::PlatformColor> c) { strokeColor_ = std::move(c); }
    bool hasStroke() const { return strokeColor_.has_value(); }

    const std::shared_ptr<ZanfoEffectPasterBase>& editorPasterModel();
    void setEditorPasterModel(std::shared_ptr<ZanfoEffectPasterBase> paster) {
        editorPasterModel_ = std::move(paster);
    }

    // Nothing is refused with a log line.
    virtual void updateWithPaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster);
    virtual void fillEditorPaster(ZanfoEffectPasterBase& paster);
    // A new paster of the kind, filled from the track; the base logs a programming error and
    // answers nothing.
    virtual std::shared_ptr<ZanfoEffectPasterBase> toEditorPaster();

    std::shared_ptr<ZanfoSticker> toSticker() override { return nullptr; }
    void updateWithSticker(const std::shared_ptr<ZanfoSticker>&) override {}

  protected:
    // The fully transparent colour, written as the integer 0.
    static platform::PlatformColor ClearColor() {
        return platform::PlatformColor::RGBA(0.0, 0.0, 0.0, 0.0);
    }

  private:
    std::optional<platform::PlatformColor> strokeColor_;
    std::shared_ptr<ZanfoEffectPasterBase> editorPasterModel_;
};

}  // namespace zanfo
