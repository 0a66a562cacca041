#pragma once
// Carries an edit of the older project into the current model. The class operations convert
// between the pasters of the older interface and the stickers that replace them, in both
// directions; geometry, rotation and times keep their units (display pixels, radians, seconds).
//
// MigrateStaticImage makes a ZanfoImageSticker over the paster's path, MigrateGif a
// ZanfoGifSticker over its folder; each sticker gets apiVersion -1 and the paster's originVid as
// its stickerId, then fillSticker. No paster, a paster without a path, or a template that does not
// read gives nothing and a log line.
// MigrateToStaticImage makes a ZanfoEffectStaticImage over the sticker's image (initWithFile, the
// file is not read), MigrateToGif a ZanfoEffectPaster read from the sticker's folder; each paster
// gets the sticker's stickerId as originVid, then fillPaster. No sticker gives an empty paster of
// the kind (no path, originVid 0, every value 0) and a log line; a folder that no longer reads as a
// package gives nothing and a log line.
//
// fillSticker: display size (before centre and size, so no re-layout outlives it), nodeId from
// the paster's node id, centre from position, size, rotation, mirroring, start, duration as end
// minus start, and a copy of the paster's action list (the same action objects). fillPaster: the
// reverse, end as start plus duration, the sticker's actions as the paster's list; the paster's
// node id stays.
//
// Not thread-safe: the objects converted belong to the caller's thread.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoGifSticker.h"
#include "api/edit/objects/ZanfoImageSticker.h"

namespace zanfo {

class ZanfoEditorProjectMigration {
  public:
    // The apiVersion of a sticker converted from a paster.
    static constexpr int32_t kMigratedApiVersion = -1;

    static std::shared_ptr<ZanfoImageSticker> MigrateStaticImage(
        const std::shared_ptr<ZanfoEffectStaticImage>& paster);
    static std::shared_ptr<ZanfoGifSticker> MigrateGif(
        const std::shared_ptr<ZanfoEffectPaster>& paster);
    static std::shared_ptr<ZanfoEffectStaticImage> MigrateToStaticImage(
        const std::shared_ptr<ZanfoImageSticker>& sticker);
    static std::shared_ptr<ZanfoEffectPaster> MigrateToGif(
        const std::shared_ptr<ZanfoGifSticker>& sticker);

    static void fillSticker(ZanfoSticker& sticker, const ZanfoEffectPasterBase& paster);
    static void fillPaster(ZanfoEffectPasterBase& paster, const ZanfoSticker& sticker);
};

}  // namespace zanfo
