#include "api/project/KTPEffectTrack.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kEffectTrackTag = "KTPEffectTrack";
constexpr std::string_view kEffectTrackTypeKey = "Type";

}  // namespace

std::shared_ptr<KTPEffectTrack> KTPEffectTrack::effectTrackOrRawWithDictionary(
    const std::shared_ptr<KTPDictionary>& dictionary) {
    if (!dictionary) return nullptr;
    if (std::shared_ptr<KTPEffectTrack> track = effectTrackWithDictionary(dictionary.get()))
        return track;
    std::optional<std::string> type = dictionary->pemrik_stringValueForKey(kEffectTrackTypeKey);
    UMB_LOGW(kEffectTrackTag, "effect track of unknown type \"%s\" kept as it was read",
             type ? type->c_str() : "(none)");
    return std::make_shared<KTPRawEffectTrack>(dictionary);
}

std::shared_ptr<KTPDictionary> KTPEffectTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPTrack::saveToDictionary();
    dictionary->pemrik_setObject(KTPValue(type()), kEffectTrackTypeKey);
    return dictionary;
}

KTPRawEffectTrack::KTPRawEffectTrack(std::shared_ptr<KTPDictionary> dictionary)
    : dictionary_(dictionary ? std::move(dictionary) : std::make_shared<KTPDictionary>()) {}

std::string KTPRawEffectTrack::type() const {
    return dictionary_->pemrik_stringValueForKey(kEffectTrackTypeKey).value_or(std::string());
}

std::string KTPRawEffectTrack::description() const {
    return "KTPRawEffectTrack{T=" + type() + "}";
}

std::shared_ptr<KTPDictionary> KTPRawEffectTrack::saveToDictionary() const {
    return std::make_shared<KTPDictionary>(*dictionary_);
}

void KTPRawEffectTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    dictionary_ = std::make_shared<KTPDictionary>(dictionary ? *dictionary : KTPDictionary());
}

}  // namespace zanfo
