/*
 * Chooses the class of a stored sticker track from its tag and loads it from a copy of the
 * dictionary that also carries the output size. Two entry points share that choice and differ only
 * in what happens to a tag nobody claims: one drops the entry, the other wraps it in a raw track.
 * The raw track holds a dictionary in place of fields and hands out copies of it on save, so
 * unknown kinds survive a load and save.
 */
#include "api/project/KTPStickerTrack.h"

#include <string_view>

#include "api/project/KTPCaptionTrack.h"
#include "api/project/KTPDeprecatedCaptionTrack.h"
#include "api/project/KTPGifStickerTrack.h"
#include "api/project/KTPImageStickerTrack.h"
#include "api/project/KTPRollCaptionTrack.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kStickerTrackTag = "KTPStickerTrack";

// The kind the tag names, loaded from a copy holding the output size; nothing for another tag.
std::shared_ptr<KTPStickerTrack> StickerTrackOfKind(const std::string& tag,
                                                    const KTPDictionary& dictionary,
                                                    ZanfoSize outputSize) {
    // The size keys go into a copy, so the caller's dictionary never gains them. The raw fallback
    // copies that untouched original and so has nothing to strip.
    auto sized = std::make_shared<KTPDictionary>(dictionary);
    sized->pemrik_setFloat(outputSize.width, "OutputWidth");
    sized->pemrik_setFloat(outputSize.height, "OutputHeight");
    if (tag == KTPImageStickerTrack::kType)
        return KTPTrack::initWithDictionary<KTPImageStickerTrack>(sized.get());
    if (tag == KTPGifStickerTrack::kType)
        return KTPTrack::initWithDictionary<KTPGifStickerTrack>(sized.get());
    if (tag == KTPRollCaptionTrack::kType)
        return KTPTrack::initWithDictionary<KTPRollCaptionTrack>(sized.get());
    // Gives nothing for a tag it does not take, and the caption comparison below still gets its
    // turn.
    if (auto older = KTPDeprecatedCaptionTrack::trackWithTag(tag, sized.get())) return older;
    if (tag == KTPCaptionTrack::kType)
        return KTPTrack::initWithDictionary<KTPCaptionTrack>(sized.get());
    return nullptr;
}

}  // namespace

std::shared_ptr<KTPStickerTrack> KTPStickerTrack::pasterTrackWithDictionary(
    const KTPDictionary* dictionary, ZanfoSize outputSize) {
    if (!dictionary) return nullptr;
    const std::optional<std::string> tag = dictionary->pemrik_stringValueForKey(kTypeKey);
    if (!tag) {
        UMB_LOGW(kStickerTrackTag, "sticker track without a string \"Type\": dropped");
        return nullptr;
    }
    if (auto track = StickerTrackOfKind(*tag, *dictionary, outputSize)) return track;
    UMB_LOGW(kStickerTrackTag, "sticker track of unknown type \"%s\": dropped", tag->c_str());
    return nullptr;
}

std::shared_ptr<KTPStickerTrack> KTPStickerTrack::pasterTrackOrRawWithDictionary(
    const std::shared_ptr<KTPDictionary>& dictionary, ZanfoSize outputSize) {
    if (!dictionary) return nullptr;
    const std::optional<std::string> tag = dictionary->pemrik_stringValueForKey(kTypeKey);
    if (tag) {
        if (auto track = StickerTrackOfKind(*tag, *dictionary, outputSize)) return track;
    }
    UMB_LOGW(kStickerTrackTag, "sticker track of unknown type \"%s\" kept as it was read",
             tag ? tag->c_str() : "(none)");
    // Wraps its own copy, so keys the caller later adds to or removes from its dictionary do not
    // show up in the saved track.
    return std::make_shared<KTPRawStickerTrack>(std::make_shared<KTPDictionary>(*dictionary));
}

std::shared_ptr<KTPStickerTrack> KTPStickerTrack::pasterTrackWithStickerType(uint64_t stickerType) {
    switch (stickerType) {
        case 0:
            return std::make_shared<KTPImageStickerTrack>();
        case 1:
            return std::make_shared<KTPGifStickerTrack>();
        case 2:
            // Kind 2 makes the current caption class; the older caption kinds are reached only
            // through their tags when loading.
            return std::make_shared<KTPCaptionTrack>();
        default:
            return nullptr;
    }
}

std::shared_ptr<KTPDictionary> KTPStickerTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPTrack::saveToDictionary();
    // type() is virtual, so the tag written is that of the concrete class, the one
    // StickerTrackOfKind compares on loading.
    dictionary->pemrik_setObject(KTPValue(type()), kTypeKey);
    return dictionary;
}

std::vector<std::shared_ptr<KTPResourceModel>> KTPStickerTrack::allResources() {
    return {};
}

// Compares addresses, not contents: another track with equal fields does not match. A yes only
// tells the owner of the list, such as KTPTimeline, that it may erase the track.
bool KTPStickerTrack::removeNodeWithResource(const KTPResourceModel& resource) {
    return resource.ktpNode().get() == static_cast<const void*>(this);
}

// Null becomes an empty dictionary, so dictionary_ is never null; the other methods dereference it
// without a check.
KTPRawStickerTrack::KTPRawStickerTrack(std::shared_ptr<KTPDictionary> dictionary)
    : dictionary_(dictionary ? std::move(dictionary) : std::make_shared<KTPDictionary>()) {}

std::string KTPRawStickerTrack::type() const {
    return dictionary_->pemrik_stringValueForKey(kTypeKey).value_or(std::string());
}

std::shared_ptr<KTPDictionary> KTPRawStickerTrack::saveToDictionary() const {
    return std::make_shared<KTPDictionary>(*dictionary_);
}

void KTPRawStickerTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    dictionary_ = std::make_shared<KTPDictionary>(dictionary ? *dictionary : KTPDictionary());
    // The output size is only passed along for loading, so it is taken off here before a save
    // could write it out.
    dictionary_->remove("OutputWidth");
    dictionary_->remove("OutputHeight");
}

}  // namespace zanfo
