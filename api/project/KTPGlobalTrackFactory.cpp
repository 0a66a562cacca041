// The global track factory: the kind for the "Type" tag.
#include "api/project/KTPGlobalPaintTrack.h"
#include "api/project/KTPGlobalTailWatermarkTrack.h"
#include "api/project/KTPGlobalTrack.h"
#include "api/project/KTPGlobalWatermarkTrack.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {

// The tag is compared with each class's kType as it stands, so "watermark" gives a
// KTPGlobalWatermarkTrack. A null dictionary, an absent tag and an unmatched tag all answer
// nullptr; a caller that must not lose such an entry uses globalTrackOrRawWithDictionary.
std::shared_ptr<KTPGlobalTrack> KTPGlobalTrack::globalTrackWithDictionary(
    const KTPDictionary* dictionary, ZanfoSize outputSize) {
    if (dictionary == nullptr) return nullptr;
    const std::optional<std::string> tag = dictionary->pemrik_stringValueForKey("Type");
    if (!tag) return nullptr;
    std::shared_ptr<KTPGlobalTrack> track;
    if (*tag == KTPGlobalPaintTrack::kType) {
        track = std::make_shared<KTPGlobalPaintTrack>();
    } else if (*tag == KTPGlobalWatermarkTrack::kType) {
        track = std::make_shared<KTPGlobalWatermarkTrack>();
    } else if (*tag == KTPGlobalTailWatermarkTrack::kType) {
        track = std::make_shared<KTPGlobalTailWatermarkTrack>();
    } else {
        return nullptr;
    }
    // The size has to be set before the load: the watermark's loadFromDictionary passes
    // outputSize() on to its actions while it reads them.
    track->setOutputSize(outputSize);
    track->loadFromDictionary(dictionary);
    return track;
}

// Answers nullptr only for a null dictionary. Whatever the typed factory turns down, a missing tag
// included, is wrapped in a KTPRawGlobalTrack.
std::shared_ptr<KTPGlobalTrack> KTPGlobalTrack::globalTrackOrRawWithDictionary(
    const KTPDictionary* dictionary, ZanfoSize outputSize) {
    if (dictionary == nullptr) return nullptr;
    if (std::shared_ptr<KTPGlobalTrack> track = globalTrackWithDictionary(dictionary, outputSize))
        return track;
    const std::optional<std::string> tag = dictionary->pemrik_stringValueForKey("Type");
    UMB_LOGW("KTPGlobalTrack", "global track of unknown type \"%s\" kept as it was read",
             tag ? tag->c_str() : "(none)");
    return std::make_shared<KTPRawGlobalTrack>(dictionary);
}

}  // namespace zanfo
