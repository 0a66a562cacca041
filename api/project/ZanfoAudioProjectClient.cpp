/*
 * Keeps a list of clips in memory and writes it as JSON when saveDisk is called. Adding and
 * removing touch only the list, so callers save explicitly after a change.
 */
#include "api/project/ZanfoAudioProjectClient.h"

#include <algorithm>

#include "api/project/ZanfoTrack.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {

void ZanfoAudioProjectClient::addClip(std::shared_ptr<ZanfoClip> clip) {
    allClips_.push_back(std::move(clip));
}

void ZanfoAudioProjectClient::removeClip(const std::shared_ptr<ZanfoClip>& clip) {
    // Compares pointers, not contents: another clip object with equal fields stays in the list.
    allClips_.erase(std::remove(allClips_.begin(), allClips_.end(), clip), allClips_.end());
}

bool ZanfoAudioProjectClient::saveDisk() const {
    // An absent path is told apart from an empty one: only the absent one is refused here.
    if (!audioProjectPath_) {
        UMB_LOGW("ZanfoAudioProjectClient", "no path to save the audio project to");
        return false;
    }
    return jsonToFile(*audioProjectPath_);
}

std::shared_ptr<KTPDictionary> ZanfoAudioProjectClient::customToDictionary(
    std::shared_ptr<KTPDictionary> dictionary) const {
    dictionary->set("allClips", KTPValue(ZanfoClipListDictionaries(allClips_)));
    return dictionary;
}

const ZanfoJSONPropertyTable& ZanfoAudioProjectClient::PropertyTable() {
    using C = ZanfoAudioProjectClient;
    // Built on the first call and then shared by all objects of the class.
    static const ZanfoJSONPropertyTable kTable{
        nullptr,
        {ZanfoClipListProperty("allClips"),
         MakeJSONProperty("audioProjectPath", &C::audioProjectPath, &C::setAudioProjectPath)}};
    return kTable;
}

}  // namespace zanfo
