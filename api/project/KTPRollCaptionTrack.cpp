/*
 * Keeps the ordered lines of a roll-caption track and adds them to what the sticker track base
 * saves and loads. Items come from a dictionary, from editor styles or from a ready list, and each
 * of these ways replaces the whole list and leaves out missing entries. The other methods rely on
 * that and use items without a null check. Resources point back at their item, and removal finds
 * it by that pointer.
 */
#include "api/project/KTPRollCaptionTrack.h"

#include <algorithm>

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kRollCaptionTrackTag = "KTPRollCaptionTrack";

}  // namespace

// std::remove moves the kept items forward in their order, and the tail it leaves is counted and
// cut off. For A, null, B, null the log says 2 and the track holds A, B.
void KTPRollCaptionTrack::setInternalItems(std::vector<std::shared_ptr<KTPRollCaptionItem>> items) {
    const auto missing = std::remove(items.begin(), items.end(), nullptr);
    if (missing != items.end()) {
        UMB_LOGW(kRollCaptionTrackTag, "%zu missing items left out",
                 static_cast<size_t>(items.end() - missing));
        items.erase(missing, items.end());
    }
    internalItems_ = std::move(items);
}

std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>> KTPRollCaptionTrack::editorItems() const {
    std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>> styles;
    styles.reserve(internalItems_.size());
    for (const std::shared_ptr<KTPRollCaptionItem>& item : internalItems_)
        styles.push_back(item->editorItem());
    return styles;
}

// Builds new items even for styles already held, so a resource made before the update names an old
// item and no longer matches in removeNodeWithResource.
void KTPRollCaptionTrack::updateWithItems(
    const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>& styles) {
    internalItems_.clear();
    for (const std::shared_ptr<ZanfoRollCaptionItemStyle>& style : styles) {
        if (!style) {
            UMB_LOGW(kRollCaptionTrackTag, "a missing item style is skipped");
            continue;
        }
        auto item = std::make_shared<KTPRollCaptionItem>();
        item->updateWithItemStyle(style);
        internalItems_.push_back(std::move(item));
    }
}

std::shared_ptr<KTPDictionary> KTPRollCaptionTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPStickerTrack::saveToDictionary();
    auto stored = std::make_shared<KTPArray>();
    for (const std::shared_ptr<KTPRollCaptionItem>& item : internalItems_)
        stored->pemrik_addObject(KTPValue(item->saveToDictionary()));
    dictionary->pemrik_setObject(KTPValue(std::move(stored)), "Items");
    return dictionary;
}

void KTPRollCaptionTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPStickerTrack::loadFromDictionary(dictionary);
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    // Cleared before the early return below, so a dictionary without usable "Items" leaves the
    // track empty instead of keeping the old lines.
    internalItems_.clear();
    std::shared_ptr<KTPArray> entries = stored.pemrik_arrayValueForKey("Items");
    if (!entries) {
        const KTPValue* held = stored.pemrik_fetchDataForKey("Items");
        if (held && !held->isNull())
            UMB_LOGW(kRollCaptionTrackTag, "\"Items\" is not an array: no item");
        return;
    }
    for (size_t i = 0; i < entries->size(); ++i) {
        std::shared_ptr<KTPDictionary> entry = (*entries)[i].dictionary();
        if (!entry) {
            // The logged index is the place in the stored array. With a number at index 1 of three
            // entries, the third entry becomes item 1 of the track.
            UMB_LOGW(kRollCaptionTrackTag, "item %zu is not an object: skipped", i);
            continue;
        }
        internalItems_.push_back(KTPRollCaptionItem::initWithDictionary(entry.get()));
    }
}

// Gives one font resource per item, in list order, with the item as its node. The base's resources
// are not added.
std::vector<std::shared_ptr<KTPResourceModel>> KTPRollCaptionTrack::allResources() {
    std::vector<std::shared_ptr<KTPResourceModel>> resources;
    resources.reserve(internalItems_.size());
    for (const std::shared_ptr<KTPRollCaptionItem>& item : internalItems_) {
        resources.push_back(std::make_shared<KTPResourceModel>(
            KTPResourceModel::kResourceModuleRollCaptionFont, item, item->font()));
    }
    return resources;
}

// The base gets the first try, and its success ends the call. Otherwise the match is by object
// address, so an item with equal text and times is not removed in its place.
bool KTPRollCaptionTrack::removeNodeWithResource(const KTPResourceModel& resource) {
    if (KTPStickerTrack::removeNodeWithResource(resource)) return true;
    const void* node = resource.ktpNode().get();
    if (!node) return false;
    const auto found = std::find_if(
        internalItems_.begin(), internalItems_.end(),
        [node](const std::shared_ptr<KTPRollCaptionItem>& item) { return item.get() == node; });
    if (found == internalItems_.end()) return false;
    internalItems_.erase(found);
    return true;
}

}  // namespace zanfo
