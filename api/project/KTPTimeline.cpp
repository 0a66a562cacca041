/*
 * Holds a project's tracks in five lists (video, audio, sticker, effect, global) and converts them
 * to and from one dictionary. The first video entry is the main track, which alone sets the
 * duration; later video entries are picture-in-picture tracks. Loading rebuilds every list against
 * the output size of the linked config, so that link has to be in place beforehand. The resources
 * gathered from the tracks name their owners, and removal uses that owner's identity to find what
 * to take out.
 */
#include "api/project/KTPTimeline.h"

#include <algorithm>
#include <functional>
#include <typeinfo>

#include "api/project/KTPEffectAnimationFilterTrack.h"
#include "api/project/KTPEffectFilterTrack.h"
#include "api/project/KTPEffectLutFilterTrack.h"
#include "api/project/KTPEffectMVTrack.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kTimelineTag = "KTPTimeline";
constexpr std::string_view kTimelineDurationKey = "Duration";
constexpr std::string_view kTimelineVideoTracksKey = "VideoTracks";
constexpr std::string_view kTimelineAudioTracksKey = "AudioTracks";
constexpr std::string_view kTimelinePasterTracksKey = "PasterTracks";
constexpr std::string_view kTimelineEffectTracksKey = "EffectTracks";
constexpr std::string_view kTimelineGlobalTracksKey = "GlobalTracks";

// The objects of the list under the key, in order. A missing list gives none silently; a value
// that is not an array, and each element that is not an object, is skipped with a warning.
std::vector<std::shared_ptr<KTPDictionary>> TimelineObjects(const KTPDictionary& dictionary,
                                                            std::string_view key) {
    std::vector<std::shared_ptr<KTPDictionary>> objects;
    const KTPValue* held = dictionary.pemrik_fetchDataForKey(key);
    if (!held) return objects;
    // Gives null when the value is not an array, which separates a wrong kind from the missing key
    // handled above.
    const std::shared_ptr<KTPArray> array = held->array();
    if (!array) {
        UMB_LOGW(kTimelineTag, "\"%.*s\" is no array; no track loaded from it",
                 static_cast<int>(key.size()), key.data());
        return objects;
    }
    for (size_t i = 0; i < array->size(); ++i) {
        if (std::shared_ptr<KTPDictionary> object = (*array)[i].dictionary()) {
            objects.push_back(std::move(object));
        } else {
            UMB_LOGW(kTimelineTag, "\"%.*s\" element %zu is no object; skipped",
                     static_cast<int>(key.size()), key.data(), i);
        }
    }
    return objects;
}

// Each track's dictionary in list order; a track that gives none is left out.
template <typename List>
std::shared_ptr<KTPArray> TimelineSavedTracks(const List& tracks) {
    auto array = std::make_shared<KTPArray>();
    for (const auto& track : tracks) {
        if (!track) continue;
        if (std::shared_ptr<KTPDictionary> saved = track->saveToDictionary())
            array->pemrik_addObject(KTPValue(saved));
    }
    return array;
}

// The first global track of exactly class T.
template <typename T>
std::shared_ptr<T> TimelineGlobalOfClass(const KTPTimeline::GlobalTrackList& tracks) {
    for (const std::shared_ptr<KTPGlobalTrack>& track : tracks) {
        const KTPGlobalTrack* held = track.get();
        // The class must match exactly, so a subclass of T is passed over and the static cast is
        // sure to fit. The null check comes first because typeid on a dereferenced null pointer
        // throws.
        if (held && typeid(*held) == typeid(T)) return std::static_pointer_cast<T>(track);
    }
    return nullptr;
}

// The module of an effect track's source, 0 for a kind that owns no file.
uint64_t TimelineEffectModule(const KTPEffectTrack& track) {
    // The two exact checks come before the casts, because dynamic_cast also accepts derived
    // classes: a kind derived from KTPEffectFilterTrack would otherwise be given the general
    // filter module.
    if (typeid(track) == typeid(KTPEffectAnimationFilterTrack))
        return KTPResourceModel::kResourceModuleAnimatedFilter;
    if (typeid(track) == typeid(KTPEffectLutFilterTrack))
        return KTPResourceModel::kResourceModuleLutFilter;
    if (dynamic_cast<const KTPEffectFilterTrack*>(&track))
        return KTPResourceModel::kResourceModuleFilter;
    if (dynamic_cast<const KTPEffectMVTrack*>(&track)) return KTPResourceModel::kResourceModuleMV;
    return 0;
}

// Null for an effect that is neither a filter nor an MV track; allResources then lists nothing for
// it.
std::shared_ptr<KTPSource> TimelineEffectSource(const KTPEffectTrack& track) {
    if (auto* filter = dynamic_cast<const KTPEffectFilterTrack*>(&track)) return filter->source();
    if (auto* mv = dynamic_cast<const KTPEffectMVTrack*>(&track)) return mv->source();
    return nullptr;
}

// Takes the first element that is the node (by identity) out of the list.
template <typename List>
bool TimelineRemoveNode(List& tracks, const KTPResourceModel& resource) {
    const void* node = resource.ktpNode().get();
    // Without this return, a resource whose owner is gone would match an empty entry in the list,
    // since both pointers are null.
    if (!node) return false;
    auto found = std::find_if(tracks.begin(), tracks.end(),
                              [node](const auto& track) { return track.get() == node; });
    if (found == tracks.end()) return false;
    tracks.erase(found);
    return true;
}

}  // namespace

std::shared_ptr<KTPTimeline> KTPTimeline::initWithDictionary(const KTPDictionary* dictionary) {
    auto timeline = std::make_shared<KTPTimeline>();
    timeline->loadFromDictionary(dictionary);
    return timeline;
}

// The config is held weakly, so it may be unset or already destroyed; a default ZanfoSize is given
// then.
ZanfoSize KTPTimeline::outputSize() const {
    const std::shared_ptr<KTPConfig> config = config_.lock();
    return config ? config->outputResolution() : ZanfoSize{};
}

std::shared_ptr<KTPDictionary> KTPTimeline::saveToDictionary() const {
    auto d = std::make_shared<KTPDictionary>();
    // Written for readers of the file only: loadFromDictionary does not read it back, as the
    // duration is always worked out from the main track.
    d->pemrik_setFloat(duration(), kTimelineDurationKey);
    // TimelineSavedTracks always returns an array, so a list without tracks is stored as an empty
    // array and its key is still present.
    d->pemrik_setObject(KTPValue(TimelineSavedTracks(internalVideoTracks_)),
                        kTimelineVideoTracksKey);
    d->pemrik_setObject(KTPValue(TimelineSavedTracks(internalAudioTracks_)),
                        kTimelineAudioTracksKey);
    d->pemrik_setObject(KTPValue(TimelineSavedTracks(internalStickerTracks_)),
                        kTimelinePasterTracksKey);
    d->pemrik_setObject(KTPValue(TimelineSavedTracks(internalEffectTracks_)),
                        kTimelineEffectTracksKey);
    d->pemrik_setObject(KTPValue(TimelineSavedTracks(internalGlobalTracks_)),
                        kTimelineGlobalTracksKey);
    return d;
}

void KTPTimeline::loadFromDictionary(const KTPDictionary* dictionary) {
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    // Read once, before any track is made, and handed to the video, sticker and global tracks.
    // Changing the config's resolution afterwards does not reload them.
    const ZanfoSize size = outputSize();

    internalVideoTracks_.clear();
    for (const std::shared_ptr<KTPDictionary>& track :
         TimelineObjects(d, kTimelineVideoTracksKey)) {
        // Tests the list built so far, not the position in the file. From [7, A, B] the 7 is
        // skipped, A becomes the main track and B a picture-in-picture track.
        if (internalVideoTracks_.empty()) {
            internalVideoTracks_.push_back(
                KTPVideoTrack::VideoTrackWithDictionary(track.get(), size));
        } else {
            internalVideoTracks_.push_back(
                KTPPipVideoTrack::VideoTrackWithDictionary(track.get(), size));
        }
    }

    internalAudioTracks_.clear();
    for (const std::shared_ptr<KTPDictionary>& track : TimelineObjects(d, kTimelineAudioTracksKey))
        internalAudioTracks_.push_back(KTPAudioTrack::initWithDictionary(track.get()));

    internalStickerTracks_.clear();
    for (const std::shared_ptr<KTPDictionary>& track :
         TimelineObjects(d, kTimelinePasterTracksKey)) {
        // Entries of an unknown tag come back as raw tracks in their place, so the order of the
        // list is the same when it is saved again.
        internalStickerTracks_.push_back(
            KTPStickerTrack::pasterTrackOrRawWithDictionary(track, size));
    }

    internalEffectTracks_.clear();
    for (const std::shared_ptr<KTPDictionary>& track :
         TimelineObjects(d, kTimelineEffectTracksKey)) {
        // Passes a copy, so an effect track that keeps its dictionary does not hold the very
        // object the caller loaded from.
        internalEffectTracks_.push_back(KTPEffectTrack::effectTrackOrRawWithDictionary(
            std::make_shared<KTPDictionary>(*track)));
    }

    internalGlobalTracks_.clear();
    for (const std::shared_ptr<KTPDictionary>& track :
         TimelineObjects(d, kTimelineGlobalTracksKey)) {
        internalGlobalTracks_.push_back(
            KTPGlobalTrack::globalTrackOrRawWithDictionary(track.get(), size));
    }
}

std::shared_ptr<KTPVideoTrack> KTPTimeline::mainVideoTrack() const {
    if (internalVideoTracks_.empty()) return nullptr;
    // The list stores the common base class, so the class is checked here. A first entry that is
    // null or of another class gives nothing and logs an error, and duration() is then 0.
    auto main = std::dynamic_pointer_cast<KTPVideoTrack>(internalVideoTracks_.front());
    if (!main) UMB_LOGE(kTimelineTag, "主轨道类型错误");
    return main;
}

// Holds one track at most, the main one; the rest of the video list is answered by pipVideoTracks.
std::vector<std::shared_ptr<KTPVideoTrack>> KTPTimeline::videoTracks() const {
    std::vector<std::shared_ptr<KTPVideoTrack>> tracks;
    if (std::shared_ptr<KTPVideoTrack> main = mainVideoTrack()) tracks.push_back(std::move(main));
    return tracks;
}

std::vector<std::shared_ptr<KTPPipVideoTrack>> KTPTimeline::pipVideoTracks() const {
    std::vector<std::shared_ptr<KTPPipVideoTrack>> tracks;
    // Starts at 1 because entry 0 is the main track. Result 0 is therefore list entry 1, and
    // positions shift further if an entry of the wrong class is skipped.
    for (size_t i = 1; i < internalVideoTracks_.size(); ++i) {
        if (auto pip = std::dynamic_pointer_cast<KTPPipVideoTrack>(internalVideoTracks_[i])) {
            tracks.push_back(std::move(pip));
        } else {
            UMB_LOGE(kTimelineTag, "画中画类型错误");
        }
    }
    return tracks;
}

std::shared_ptr<KTPGlobalPaintTrack> KTPTimeline::paintTrack() const {
    return TimelineGlobalOfClass<KTPGlobalPaintTrack>(internalGlobalTracks_);
}

std::shared_ptr<KTPGlobalWatermarkTrack> KTPTimeline::watermark() const {
    return TimelineGlobalOfClass<KTPGlobalWatermarkTrack>(internalGlobalTracks_);
}

std::shared_ptr<KTPGlobalTailWatermarkTrack> KTPTimeline::tailWatermark() const {
    return TimelineGlobalOfClass<KTPGlobalTailWatermarkTrack>(internalGlobalTracks_);
}

// Only the main track counts: a picture-in-picture, audio or sticker track running past its end
// does not lengthen the timeline.
double KTPTimeline::duration() const {
    const std::shared_ptr<KTPVideoTrack> main = mainVideoTrack();
    return main ? main->duration() : 0.0;
}

// Collects in a fixed order: video, audio, effects, globals, stickers. Video, audio and sticker
// tracks list their own files, while for effect and global tracks the resource is built here, with
// the track itself as owner so that removeNodeWithResource can find it.
KTPTimeline::ResourceList KTPTimeline::allResources() const {
    ResourceList resources;
    auto append = [&resources](ResourceList more) {
        resources.insert(resources.end(), std::make_move_iterator(more.begin()),
                         std::make_move_iterator(more.end()));
    };
    for (const std::shared_ptr<KTPBaseVideoTrack>& track : internalVideoTracks_) {
        if (track) append(track->allResources());
    }
    for (const std::shared_ptr<KTPAudioTrack>& track : internalAudioTracks_) {
        if (track) append(track->allResources());
    }
    for (const std::shared_ptr<KTPEffectTrack>& track : internalEffectTracks_) {
        if (!track) continue;
        const uint64_t module = TimelineEffectModule(*track);
        std::shared_ptr<KTPSource> source = TimelineEffectSource(*track);
        // Both parts are needed: an effect kind that owns no file has module 0, and a filter or MV
        // track may have no source.
        if (module != 0 && source)
            resources.push_back(std::make_shared<KTPResourceModel>(module, track, source));
    }
    // Looks the globals up by class, so only the first track of each class is listed, and raw
    // global tracks are not.
    const std::pair<std::shared_ptr<KTPGlobalTrack>, uint64_t> globals[] = {
        {paintTrack(), KTPResourceModel::kResourceModulePaint},
        {watermark(), KTPResourceModel::kResourceModuleWatermark},
        {tailWatermark(), KTPResourceModel::kResourceModuleTailWatermark},
    };
    for (const auto& [track, module] : globals) {
        if (track)
            resources.push_back(std::make_shared<KTPResourceModel>(module, track, track->source()));
    }
    for (const std::shared_ptr<KTPStickerTrack>& track : internalStickerTracks_) {
        if (track) append(track->allResources());
    }
    return resources;
}

// Tries the lists in turn and stops at the first one that removes something, so one call removes
// at most one node. Video and audio tracks do the removal inside themselves and stay in their
// lists; effect and global tracks are erased whole.
bool KTPTimeline::removeNodeWithResource(const KTPResourceModel& resource) {
    for (const std::shared_ptr<KTPBaseVideoTrack>& track : internalVideoTracks_) {
        if (track && track->removeNodeWithResource(resource)) return true;
    }
    for (const std::shared_ptr<KTPAudioTrack>& track : internalAudioTracks_) {
        if (track && track->removeNodeWithResource(resource)) return true;
    }
    if (TimelineRemoveNode(internalEffectTracks_, resource)) return true;
    if (TimelineRemoveNode(internalGlobalTracks_, resource)) return true;
    for (auto it = internalStickerTracks_.begin(); it != internalStickerTracks_.end(); ++it) {
        const std::shared_ptr<KTPStickerTrack>& track = *it;
        if (!track || !track->removeNodeWithResource(resource)) continue;
        // Only a track that lists items answers yes for a node other than itself: it keeps its
        // place while items remain.
        const bool removedItem = resource.ktpNode().get() != static_cast<const void*>(track.get());
        // A track that is itself the owner is erased at once. One that gave up an item goes only
        // when no resources are left: with three items listed, the first two removals keep it and
        // the third erases it. The erase invalidates both the iterator and the track reference, so
        // the loop must not go on after it.
        if (!removedItem || track->allResources().empty()) internalStickerTracks_.erase(it);
        return true;
    }
    // No track owned the node, and the timeline's lists are as they were.
    return false;
}

}  // namespace zanfo
