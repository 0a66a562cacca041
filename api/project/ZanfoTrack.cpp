/*
 * Converts a track to and from its dictionary. The property table carries the number and the
 * volume, while the clips go through the two hooks: customInit rebuilds the list from the stored
 * array and customToDictionary writes it back.
 */
#include "api/project/ZanfoTrack.h"

namespace zanfo {

std::shared_ptr<KTPArray> ZanfoClipListDictionaries(
    const std::vector<std::shared_ptr<ZanfoClip>>& clips) {
    auto array = std::make_shared<KTPArray>();
    for (const std::shared_ptr<ZanfoClip>& clip : clips) {
        // Null clips are left out, so {A, null, B} gives an array of two.
        if (clip) array->pemrik_addObject(KTPValue(clip->toDictionary()));
    }
    return array;
}

ZanfoJSONProperty ZanfoClipListProperty(std::string name) {
    ZanfoJSONProperty property;
    property.name = std::move(name);
    property.type = ZanfoJSONProperty::Type::kArray;
    // Yields no value, which leaves the key to customToDictionary.
    property.get = [](const ZanfoJSONModel&) { return std::optional<KTPValue>(); };
    return property;
}

bool ZanfoTrack::customInit(const KTPDictionary* dictionary) {
    clipList_.clear();
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    if (std::shared_ptr<KTPArray> entries = stored.pemrik_arrayValueForKey("clipList")) {
        for (const KTPValue& entry : entries->items()) {
            std::shared_ptr<KTPDictionary> clip = entry.dictionary();
            // An entry that is not a dictionary drops only itself; later clips move up one place
            // and the track still loads.
            if (!clip) continue;
            if (auto read = initWithDictionary<ZanfoClip>(clip.get()))
                clipList_.push_back(std::move(read));
        }
    }
    return true;
}

std::shared_ptr<KTPDictionary> ZanfoTrack::customToDictionary(
    std::shared_ptr<KTPDictionary> dictionary) const {
    dictionary->set("clipList", KTPValue(ZanfoClipListDictionaries(clipList_)));
    return dictionary;
}

const ZanfoJSONPropertyTable& ZanfoTrack::PropertyTable() {
    // Built once, on the first call, and shared by all tracks.
    static const ZanfoJSONPropertyTable kTable{
        nullptr,
        {MakeJSONProperty("idTrack", &ZanfoTrack::idTrack, &ZanfoTrack::setIdTrack),
         MakeJSONProperty("volume", &ZanfoTrack::volume, &ZanfoTrack::setVolume),
         ZanfoClipListProperty("clipList")}};
    return kTable;
}

}  // namespace zanfo
