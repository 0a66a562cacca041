#pragma once
// The sticker track of a still-image sticker (tag "photo"): the placement, timing and actions of
// KTPStickerBaseTrack and the image file as its source (kind KTPSource::kTypeImage, made on first
// read), saved under "Source" (always written; a missing or non-object value loads as an empty
// source).
//
// toSticker: nothing when the source is not local; the bound controller's sticker when there is
// one (unchanged); else a new ZanfoImageSticker over the file (its pixel size read from the
// header), filled from the track and not bound to it: a new one per call. updateWithSticker also
// takes the sticker's resource path as the source's path. allResources: the source, module 10,
// owned by this track (no owner when the track is not held by a std::shared_ptr).
//
// oldImage: the same sticker as an object of the older paster interface, not saved. The first
// read builds it from toSticker through ZanfoEditorProjectMigration::MigrateToStaticImage (an
// empty paster when there is no sticker) and holds it; later changes of the track do not reach
// it, and only setOldImage replaces it.
//
// Not thread-safe: one thread at a time.

#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoImageStickerController.h"
#include "api/project/KTPSource.h"
#include "api/project/KTPStickerBaseTrack.h"

namespace zanfo {

class KTPImageStickerTrack : public KTPStickerBaseTrack {
  public:
    static constexpr const char* kType = "photo";

    std::string type() const override { return kType; }

    const std::shared_ptr<KTPSource>& source() const;
    void setSource(std::shared_ptr<KTPSource> source) { source_ = std::move(source); }
    // The bound controller as an image sticker controller, or nothing.
    std::shared_ptr<ZanfoImageStickerController> imageStickerController() const;

    const std::shared_ptr<ZanfoEffectStaticImage>& oldImage();
    void setOldImage(std::shared_ptr<ZanfoEffectStaticImage> paster) {
        oldImage_ = std::move(paster);
    }

    std::shared_ptr<ZanfoSticker> toSticker() override;
    void updateWithSticker(const std::shared_ptr<ZanfoSticker>& sticker) override;

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    std::vector<std::shared_ptr<KTPResourceModel>> allResources() override;
    // "ImageStickerTrack{S=<last path component of the source>}".
    std::string description() const;

  private:
    mutable std::shared_ptr<KTPSource> source_;
    std::shared_ptr<ZanfoEffectStaticImage> oldImage_;
};

}  // namespace zanfo
