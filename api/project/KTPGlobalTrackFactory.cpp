// The global track factory: the kind for the "Type" tag.
#include "api/project/KTPGlobalPaintTrack.h"
#include "api/project/KTPGlobalTailWatermarkTrack.h"
#include "api/project/KTPGlobalTrack.h"
#include "api/project/KTPGlobalWatermarkTrack.h"

namespace zanfo {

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
    track->setOutputSize(outputSize);
    track->loadFromDictionary(dictionary);
    return track;
}

}  // namespace zanfo
