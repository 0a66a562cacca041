#pragma once
// The sticker track of an animated sticker (tag "gif"): the placement, timing and actions of
// KTPStickerBaseTrack and the template folder as its source (kind KTPSource::kTypeGif, made on
// first read), saved under "Source" (always written; a missing or non-object value loads as an
// empty source).
//
// toSticker: nothing when the source is not local; the bound controller's sticker when there is
// one (unchanged); else a new ZanfoGifSticker read from the folder, filled from the track and not
// bound to it (a new one per call), or nothing when the template does not read (its "config.json"
// missing, malformed, too large, or naming pictures outside the folder). updateWithSticker also
// takes the sticker's resource path as the source's path. allResources: the source, module 10,
// owned by this track (no owner when the track is not held by a std::shared_ptr).
//
// oldPaster: the same sticker as an object of the older paster interface, not saved. The first
// read builds it from toSticker through ZanfoEditorProjectMigration::MigrateToGif (an empty paster
// when there is no sticker; nothing, not held, when the folder no longer reads as a package) and
// holds it; later changes of the track do not reach it, and only setOldPaster replaces it.
//
// Not thread-safe: one thread at a time.

#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoGifStickerController.h"
#include "api/project/KTPSource.h"
#include "api/project/KTPStickerBaseTrack.h"

namespace zanfo {

class KTPGifStickerTrack : public KTPStickerBaseTrack {
  public:
    static constexpr const char* kType = "gif";

    std::string type() const override { return kType; }

    const std::shared_ptr<KTPSource>& source() const;
    void setSource(std::shared_ptr<KTPSource> source) { source_ = std::move(source); }
    // The bound controller as an animated sticker controller, or nothing.
    std::shared_ptr<ZanfoGifStickerController> gifStickerController() const;

    const std::shared_ptr<ZanfoEffectPaster>& oldPaster();
    void setOldPaster(std::shared_ptr<ZanfoEffectPaster> paster) { oldPaster_ = std::move(paster); }

    std::shared_ptr<ZanfoSticker> toSticker() override;
    void updateWithSticker(const std::shared_ptr<ZanfoSticker>& sticker) override;

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    std::vector<std::shared_ptr<KTPResourceModel>> allResources() override;
    // "GifStickerTrack{S=<last path component of the source>}".
    std::string description() const;

  private:
    mutable std::shared_ptr<KTPSource> source_;
    std::shared_ptr<ZanfoEffectPaster> oldPaster_;
};

}  // namespace zanfo
