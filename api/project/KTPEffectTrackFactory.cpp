#include "api/project/KTPEffectAnimationFilterTrack.h"
#include "api/project/KTPEffectLutFilterTrack.h"
#include "api/project/KTPEffectMVTrack.h"
#include "api/project/KTPEffectShaderFilterTrack.h"
#include "api/project/KTPEffectTimeTrack.h"
#include "api/project/KTPEffectTrack.h"

namespace zanfo {

std::shared_ptr<KTPEffectTrack> KTPEffectTrack::effectTrackWithDictionary(
    const KTPDictionary* dictionary) {
    if (!dictionary) return nullptr;
    const std::optional<std::string> type = dictionary->pemrik_stringValueForKey("Type");
    if (!type) return nullptr;
    if (*type == KTPEffectTimeTrack::kType)
        return KTPTrack::initWithDictionary<KTPEffectTimeTrack>(dictionary);
    if (*type == KTPEffectFilterTrack::kType)
        return KTPTrack::initWithDictionary<KTPEffectShaderFilterTrack>(dictionary);
    if (*type == KTPEffectAnimationFilterTrack::kType)
        return KTPTrack::initWithDictionary<KTPEffectAnimationFilterTrack>(dictionary);
    if (*type == KTPEffectMVTrack::kType)
        return KTPTrack::initWithDictionary<KTPEffectMVTrack>(dictionary);
    if (*type == KTPEffectLutFilterTrack::kType)
        return KTPTrack::initWithDictionary<KTPEffectLutFilterTrack>(dictionary);
    return nullptr;
}

}  // namespace zanfo
