/*
 * Keeps a track's audio clips and moves them to and from the project dictionary. The track length
 * is worked out from the clips on each call. allResources hands out each clip as a resource node,
 * and removeNodeWithResource uses such a node to find the clip again. Empty list entries are
 * tolerated throughout.
 */
#include "api/project/KTPAudioTrack.h"

#include <algorithm>

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kAudioTrackTag = "KTPAudioTrack";
constexpr std::string_view kAudioTrackClipListKey = "ClipList";

}  // namespace

double KTPAudioTrack::duration() const {
    double duration = 0.0;
    for (const std::shared_ptr<KTPAudioTrackClip>& clip : internalClipList_) {
        // The latest end wins whatever the clip order: ends of 4, 9.5 and 7 give 9.5. A track
        // without clips gives 0.
        if (clip) duration = std::max(duration, clip->timelineOut());
    }
    return duration;
}

std::shared_ptr<KTPDictionary> KTPAudioTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> d = KTPTrack::saveToDictionary();
    d->pemrik_setFloat(duration(), "Duration");
    auto clips = std::make_shared<KTPArray>();
    for (const std::shared_ptr<KTPAudioTrackClip>& clip : internalClipList_) {
        if (clip) clips->pemrik_addObject(KTPValue(clip->saveToDictionary()));
    }
    d->pemrik_setObject(KTPValue(clips), kAudioTrackClipListKey);
    return d;
}

void KTPAudioTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPTrack::loadFromDictionary(dictionary);
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    // Clearing first makes a second load replace the clips instead of adding to them, and leaves
    // none when the list is missing.
    internalClipList_.clear();
    const KTPValue* list = d.pemrik_fetchDataForKey(kAudioTrackClipListKey);
    // Warns only when a value is present but of the wrong kind; a missing key passes silently.
    if (list && !list->array())
        UMB_LOGW(kAudioTrackTag, "\"ClipList\" is no array; the track loads no clips");
    const std::shared_ptr<KTPArray> array = d.pemrik_arrayValueForKey(kAudioTrackClipListKey);
    if (!array) return;
    for (size_t i = 0; i < array->size(); ++i) {
        std::shared_ptr<KTPDictionary> clip = (*array)[i].dictionary();
        if (!clip) {
            UMB_LOGW(kAudioTrackTag, "\"ClipList\" element %zu is no object; skipped", i);
            continue;
        }
        internalClipList_.push_back(KTPAudioTrackClip::initWithDictionary(clip.get()));
    }
}

std::vector<std::shared_ptr<KTPResourceModel>> KTPAudioTrack::allResources() const {
    std::vector<std::shared_ptr<KTPResourceModel>> resources;
    for (const std::shared_ptr<KTPAudioTrackClip>& clip : internalClipList_) {
        if (!clip) continue;
        const uint64_t module = clip->type() == KTPAudioTrackClip::kTypeDub
                                    ? KTPResourceModel::kResourceModuleAudioClipType1
                                    : KTPResourceModel::kResourceModuleAudioClip;
        resources.push_back(std::make_shared<KTPResourceModel>(module, std::shared_ptr<void>(clip),
                                                               clip->source()));
    }
    return resources;
}

bool KTPAudioTrack::removeNodeWithResource(const KTPResourceModel& resource) {
    const void* node = resource.ktpNode().get();
    // Without this test a resource with no node would match an empty list entry and erase it.
    if (!node) return false;
    for (auto it = internalClipList_.begin(); it != internalClipList_.end(); ++it) {
        // Compares addresses, not contents, so another clip with equal fields is not removed.
        if (static_cast<const void*>(it->get()) == node) {
            internalClipList_.erase(it);
            return true;
        }
    }
    return false;
}

// The count includes empty entries, so it can exceed the number of clips saved.
std::string KTPAudioTrack::description() const {
    return "AudioTrack{ID=" + std::to_string(trackId()) +
           ", Clips=" + std::to_string(internalClipList_.size()) + "}";
}

}  // namespace zanfo
