/*
 * Turns a gif track into a sticker object and back, and stores its source with the project. The
 * methods here reach the source through source(), so they work on a track that was never given
 * one. oldPaster is built on toSticker and keeps its result, while toSticker itself holds nothing.
 */
#include "api/project/KTPGifStickerTrack.h"

#include <filesystem>

#include "api/edit/objects/ZanfoGifSticker.h"
#include "api/project/ZanfoEditorProjectMigration.h"

namespace zanfo {

const std::shared_ptr<KTPSource>& KTPGifStickerTrack::source() const {
    if (!source_) source_ = KTPSource::initWithType(KTPSource::kTypeGif);
    return source_;
}

std::shared_ptr<ZanfoGifStickerController> KTPGifStickerTrack::gifStickerController() const {
    return std::dynamic_pointer_cast<ZanfoGifStickerController>(controller());
}

std::shared_ptr<ZanfoSticker> KTPGifStickerTrack::toSticker() {
    if (!source()->isLocal()) return nullptr;
    // The bound sticker is returned without fillStickerBaseInfo, so the track's stored values do
    // not overwrite it.
    if (controller()) {
        if (auto bound = std::dynamic_pointer_cast<ZanfoSticker>(controller()->model()))
            return bound;
    }
    std::shared_ptr<ZanfoGifSticker> sticker =
        ZanfoGifSticker::initWithTemplateDirectory(source()->path().value_or(std::string()));
    if (!sticker) return nullptr;
    fillStickerBaseInfo(*sticker);
    return sticker;
}

const std::shared_ptr<ZanfoEffectPaster>& KTPGifStickerTrack::oldPaster() {
    if (!oldPaster_) {
        // A null result leaves oldPaster_ empty, so the next read tries again.
        oldPaster_ = ZanfoEditorProjectMigration::MigrateToGif(
            std::dynamic_pointer_cast<ZanfoGifSticker>(toSticker()));
    }
    return oldPaster_;
}

void KTPGifStickerTrack::updateWithSticker(const std::shared_ptr<ZanfoSticker>& sticker) {
    KTPStickerBaseTrack::updateWithSticker(sticker);
    // A null sticker leaves the source's path as it was.
    if (sticker) source()->setPath(sticker->resourePath());
}

std::shared_ptr<KTPDictionary> KTPGifStickerTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPStickerBaseTrack::saveToDictionary();
    dictionary->pemrik_setObject(KTPValue(source()->saveToDictionary()), "Source");
    return dictionary;
}

void KTPGifStickerTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPStickerBaseTrack::loadFromDictionary(dictionary);
    std::shared_ptr<KTPDictionary> stored =
        KTPDictionary::OrNothing(dictionary).pemrik_dictionaryValueForKey("Source");
    // The held source object is loaded in place, so pointers to it handed out earlier see the new
    // values.
    source()->loadFromDictionary(stored.get());
}

std::vector<std::shared_ptr<KTPResourceModel>> KTPGifStickerTrack::allResources() {
    // lock() gives null for a track that no shared_ptr holds, where shared_from_this would throw.
    return {std::make_shared<KTPResourceModel>(KTPResourceModel::kResourceModuleSticker,
                                               weak_from_this().lock(), source())};
}

std::string KTPGifStickerTrack::description() const {
    const std::string path = source()->path().value_or(std::string());
    return "GifStickerTrack{S=" + std::filesystem::path(path).filename().string() + "}";
}

}  // namespace zanfo
