#pragma once
// A track of video clips (KTPBaseVideoTrackClip kinds): the main track and the picture-in-picture
// tracks build on it and differ only in the clip class they build and in resourceModule.
//
// internalClipList is the live list the project manager arranges. duration is the largest
// timelineOut of the clips, 0 for an empty track; it is derived, never held.
//
// Dictionary form: "Duration" (single precision; written, never read) and "ClipList" (each clip's
// dictionary in list order). Loading reads the transient "OutputWidth" and "OutputHeight" (0 when
// absent; never written) and hands them with "ClipList" to loadClipsFromDictionaryArray, which
// empties the list and builds each clip from a copy of its object holding the output size. An
// element of "ClipList" that is not an object is skipped alone with a warning; a "ClipList" that is
// not an array loads no clips (logged).
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoGeometry.h"
#include "api/project/KTPBaseVideoTrackClip.h"
#include "api/project/KTPTrack.h"
#include "api/project/ZanfoResourceModel.h"

namespace zanfo {

class KTPBaseVideoTrack : public KTPTrack {
  public:
    using ClipList = std::vector<std::shared_ptr<KTPBaseVideoTrackClip>>;

    static std::shared_ptr<KTPBaseVideoTrack> initWithDictionary(const KTPDictionary* dictionary) {
        return KTPTrack::initWithDictionary<KTPBaseVideoTrack>(dictionary);
    }

    ClipList& internalClipList() { return internalClipList_; }
    const ClipList& internalClipList() const { return internalClipList_; }
    void setInternalClipList(ClipList clips) { internalClipList_ = std::move(clips); }

    // Seconds: the largest timelineOut of the clips, 0 without clips.
    double duration() const;

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // Replaces the clips by those of the array's objects, each loaded knowing the output size;
    // other elements are skipped with a warning. The base has no clip class: calling it there is
    // a programming error, logged, and the list stays as it was.
    virtual void loadClipsFromDictionaryArray(const KTPArray* array, ZanfoSize outputSize);

    // The module of the track's clip resources: 2 here and on the main track, 3 on a
    // picture-in-picture track.
    virtual uint64_t resourceModule() const {
        return KTPResourceModel::kResourceModuleMainTrackClip;
    }

    // For each clip in order: the clip itself (resourceModule, its source), then the resources
    // the clip lists (its custom transitions).
    std::vector<std::shared_ptr<KTPResourceModel>> allResources() const;
    // Takes out the clip that is the resource's node (by identity), else asks each clip in order
    // to remove it; true when one of them did.
    bool removeNodeWithResource(const KTPResourceModel& resource);

    // "<name>{ID=<trackId>, Clips=<count>}" for logs.
    std::string description() const;

  protected:
    // What VideoTrackWithDictionary does for a kind: a copy of the dictionary holding the output
    // size, loaded into a new track.
    template <typename Track>
    static std::shared_ptr<Track> videoTrackOfClass(const KTPDictionary* dictionary,
                                                    ZanfoSize outputSize) {
        std::shared_ptr<KTPDictionary> copy = withOutputSize(dictionary, outputSize);
        return KTPTrack::initWithDictionary<Track>(copy.get());
    }
    // What loadClipsFromDictionaryArray does for a kind whose clips are Clip.
    template <typename Clip>
    void loadClipsOfClass(const KTPArray* array, ZanfoSize outputSize) {
        internalClipList_.clear();
        for (const std::shared_ptr<KTPDictionary>& clip : clipDictionaries(array, outputSize))
            internalClipList_.push_back(Clip::initWithDictionary(clip.get()));
    }
    // The track's name in description.
    virtual const char* descriptionName() const { return "BaseVideoTrack"; }

  private:
    // A copy of the dictionary (empty for none) with "OutputWidth" and "OutputHeight" set.
    static std::shared_ptr<KTPDictionary> withOutputSize(const KTPDictionary* dictionary,
                                                         ZanfoSize outputSize);
    // A copy of each object of the array holding "OutputWidth" and "OutputHeight"; any other
    // element is skipped with a warning.
    static std::vector<std::shared_ptr<KTPDictionary>> clipDictionaries(const KTPArray* array,
                                                                        ZanfoSize outputSize);

    ClipList internalClipList_;
};

}  // namespace zanfo
