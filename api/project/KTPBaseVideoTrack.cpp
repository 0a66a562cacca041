/*
 * Keeps the ordered clips of a video track and carries them to and from a dictionary. Loading goes
 * from loadFromDictionary to the virtual loadClipsFromDictionaryArray, where a derived track picks
 * its clip class, and through clipDictionaries, which prepares one dictionary per clip. The output
 * size is passed down inside those dictionaries, because a clip's loading takes nothing but a
 * dictionary. Resources are listed and removed by walking the same clip list, with a clip's own
 * resources following the clip.
 */
#include "api/project/KTPBaseVideoTrack.h"

#include <algorithm>

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kBaseVideoTrackTag = "KTPBaseVideoTrack";
constexpr std::string_view kVideoTrackClipListKey = "ClipList";
constexpr std::string_view kVideoTrackOutputWidthKey = "OutputWidth";
constexpr std::string_view kVideoTrackOutputHeightKey = "OutputHeight";

}  // namespace

// Null entries are passed over, and the maximum starts from 0, so clips ending at 4 and 9 give 9
// while a track whose clips all end below 0 gives 0.
double KTPBaseVideoTrack::duration() const {
    double duration = 0.0;
    for (const std::shared_ptr<KTPBaseVideoTrackClip>& clip : internalClipList_) {
        if (clip) duration = std::max(duration, clip->timelineOut());
    }
    return duration;
}

std::shared_ptr<KTPDictionary> KTPBaseVideoTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> d = KTPTrack::saveToDictionary();
    d->pemrik_setFloat(duration(), "Duration");
    auto clips = std::make_shared<KTPArray>();
    for (const std::shared_ptr<KTPBaseVideoTrackClip>& clip : internalClipList_) {
        // A null entry leaves no gap: a list of A, null, B is saved as two elements.
        if (clip) clips->pemrik_addObject(KTPValue(clip->saveToDictionary()));
    }
    d->pemrik_setObject(KTPValue(clips), kVideoTrackClipListKey);
    return d;
}

void KTPBaseVideoTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPTrack::loadFromDictionary(dictionary);
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    const ZanfoSize outputSize = {d.pemrik_floatValueForKey(kVideoTrackOutputWidthKey),
                                  d.pemrik_floatValueForKey(kVideoTrackOutputHeightKey)};
    const KTPValue* list = d.pemrik_fetchDataForKey(kVideoTrackClipListKey);
    if (list && !list->array())
        UMB_LOGW(kBaseVideoTrackTag, "\"ClipList\" is no array; the track loads no clips");
    // The temporary array pointer lives until the call returns, so an override may read the raw
    // pointer during the call but must not keep it.
    loadClipsFromDictionaryArray(d.pemrik_arrayValueForKey(kVideoTrackClipListKey).get(),
                                 outputSize);
}

void KTPBaseVideoTrack::loadClipsFromDictionaryArray(const KTPArray*, ZanfoSize) {
    UMB_LOGE(kBaseVideoTrackTag, "loadClipsFromDictionaryArray: 子类必须实现");
}

// The size goes into a copy so that the caller's dictionary does not gain the two transient keys.
std::shared_ptr<KTPDictionary> KTPBaseVideoTrack::withOutputSize(const KTPDictionary* dictionary,
                                                                 ZanfoSize outputSize) {
    auto copy = dictionary ? std::make_shared<KTPDictionary>(*dictionary)
                           : std::make_shared<KTPDictionary>();
    copy->pemrik_setFloat(outputSize.width, kVideoTrackOutputWidthKey);
    copy->pemrik_setFloat(outputSize.height, kVideoTrackOutputHeightKey);
    return copy;
}

std::vector<std::shared_ptr<KTPDictionary>> KTPBaseVideoTrack::clipDictionaries(
    const KTPArray* array, ZanfoSize outputSize) {
    std::vector<std::shared_ptr<KTPDictionary>> clips;
    if (!array) return clips;
    for (size_t i = 0; i < array->size(); ++i) {
        std::shared_ptr<KTPDictionary> clip = (*array)[i].dictionary();
        if (!clip) {
            UMB_LOGW(kBaseVideoTrackTag, "\"ClipList\" element %zu is no object; skipped", i);
            continue;
        }
        // With an array of object, number, object, two dictionaries result and the warning names
        // index 1; later clips move up.
        clips.push_back(withOutputSize(clip.get(), outputSize));
    }
    return clips;
}

std::vector<std::shared_ptr<KTPResourceModel>> KTPBaseVideoTrack::allResources() const {
    std::vector<std::shared_ptr<KTPResourceModel>> resources;
    for (const std::shared_ptr<KTPBaseVideoTrackClip>& clip : internalClipList_) {
        if (!clip) continue;
        // The node is made from the same pointer type the list holds. removeNodeWithResource
        // compares plain addresses, and a pointer to another base of the same object could have a
        // different one.
        resources.push_back(std::make_shared<KTPResourceModel>(
            resourceModule(), std::shared_ptr<void>(clip), clip->source()));
        for (std::shared_ptr<KTPResourceModel>& own : clip->allResources())
            resources.push_back(std::move(own));
    }
    return resources;
}

bool KTPBaseVideoTrack::removeNodeWithResource(const KTPResourceModel& resource) {
    const void* node = resource.ktpNode().get();
    for (auto it = internalClipList_.begin(); it != internalClipList_.end(); ++it) {
        if (!*it) continue;
        if (node && static_cast<const void*>(it->get()) == node) {
            internalClipList_.erase(it);
            return true;
        }
        // Each clip is asked before the next clip is compared, and the search stops at the first
        // removal. Returning straight after the erase above also matters, since the iterator is no
        // longer valid then.
        if ((*it)->removeNodeWithResource(resource)) return true;
    }
    return false;
}

std::string KTPBaseVideoTrack::description() const {
    return std::string(descriptionName()) + "{ID=" + std::to_string(trackId()) +
           ", Clips=" + std::to_string(internalClipList_.size()) + "}";
}

}  // namespace zanfo
