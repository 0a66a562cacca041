/*
 * Ties an image sticker's base track data to the file that holds its picture. The source is
 * created on first use, so saving, loading and updating can all go through source() without a null
 * check. Conversion to a sticker prefers the object already bound to a controller and otherwise
 * builds one from the path and the base fields.
 */
#include "api/project/KTPImageStickerTrack.h"

#include <filesystem>

#include "api/edit/objects/ZanfoImageSticker.h"
#include "api/project/ZanfoEditorProjectMigration.h"

namespace zanfo {

// Const methods such as saveToDictionary call this, which is why source_ is mutable. After
// setSource(nullptr) the next read makes a new image source.
const std::shared_ptr<KTPSource>& KTPImageStickerTrack::source() const {
    if (!source_) source_ = KTPSource::initWithType(KTPSource::kTypeImage);
    return source_;
}

std::shared_ptr<ZanfoImageStickerController> KTPImageStickerTrack::imageStickerController() const {
    return std::dynamic_pointer_cast<ZanfoImageStickerController>(controller());
}

std::shared_ptr<ZanfoSticker> KTPImageStickerTrack::toSticker() {
    // This test precedes the controller lookup, so a source that is not local gives nothing even
    // when a sticker is bound.
    if (!source()->isLocal()) return nullptr;
    if (controller()) {
        if (auto bound = std::dynamic_pointer_cast<ZanfoSticker>(controller()->model()))
            return bound;
    }
    std::shared_ptr<ZanfoImageSticker> sticker =
        ZanfoImageSticker::initWithImagePath(source()->path().value_or(std::string()));
    fillStickerBaseInfo(*sticker);
    return sticker;
}

const std::shared_ptr<ZanfoEffectStaticImage>& KTPImageStickerTrack::oldImage() {
    if (!oldImage_) {
        // The cast gives null when toSticker answers nothing or a sticker of another class, and
        // the migration then receives null.
        oldImage_ = ZanfoEditorProjectMigration::MigrateToStaticImage(
            std::dynamic_pointer_cast<ZanfoImageSticker>(toSticker()));
    }
    return oldImage_;
}

void KTPImageStickerTrack::updateWithSticker(const std::shared_ptr<ZanfoSticker>& sticker) {
    KTPStickerBaseTrack::updateWithSticker(sticker);
    if (sticker) source()->setPath(sticker->resourePath());
}

std::shared_ptr<KTPDictionary> KTPImageStickerTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPStickerBaseTrack::saveToDictionary();
    dictionary->pemrik_setObject(KTPValue(source()->saveToDictionary()), "Source");
    return dictionary;
}

void KTPImageStickerTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPStickerBaseTrack::loadFromDictionary(dictionary);
    std::shared_ptr<KTPDictionary> stored =
        KTPDictionary::OrNothing(dictionary).pemrik_dictionaryValueForKey("Source");
    // The existing source object is filled in place, so others holding it see the loaded values.
    // Without a stored "Source", the pointer passed is null.
    source()->loadFromDictionary(stored.get());
}

std::vector<std::shared_ptr<KTPResourceModel>> KTPImageStickerTrack::allResources() {
    // weak_from_this().lock() yields null for a track no shared_ptr owns, where shared_from_this()
    // would throw.
    return {std::make_shared<KTPResourceModel>(KTPResourceModel::kResourceModuleSticker,
                                               weak_from_this().lock(), source())};
}

std::string KTPImageStickerTrack::description() const {
    const std::string path = source()->path().value_or(std::string());
    // A path "/a/b.png" prints as "ImageStickerTrack{S=b.png}", and no path as
    // "ImageStickerTrack{S=}".
    return "ImageStickerTrack{S=" + std::filesystem::path(path).filename().string() + "}";
}

}  // namespace zanfo
