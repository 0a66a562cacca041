#pragma once
// A track of added audio: an ordered list of KTPAudioTrackClip (music and dubs).
//
// internalClipList is the live list; clipList answers a copy of it. duration is the largest
// timelineOut of the clips, 0 for an empty track; it is derived, never held.
//
// Dictionary form: "Duration" (single precision; written, never read) and "ClipList" (each clip's
// dictionary in list order); audio clips take no output size. An element of "ClipList" that is
// not an object is skipped alone with a warning; a "ClipList" that is not an array loads no clips
// (logged).
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <memory>
#include <string>
#include <vector>

#include "api/project/KTPAudioTrackClip.h"
#include "api/project/KTPTrack.h"
#include "api/project/ZanfoResourceModel.h"

namespace zanfo {

class KTPAudioTrack : public KTPTrack {
  public:
    using ClipList = std::vector<std::shared_ptr<KTPAudioTrackClip>>;

    static std::shared_ptr<KTPAudioTrack> initWithDictionary(const KTPDictionary* dictionary) {
        return KTPTrack::initWithDictionary<KTPAudioTrack>(dictionary);
    }

    ClipList& internalClipList() { return internalClipList_; }
    const ClipList& internalClipList() const { return internalClipList_; }
    void setInternalClipList(ClipList clips) { internalClipList_ = std::move(clips); }
    // A copy of the list as it is now.
    ClipList clipList() const { return internalClipList_; }

    // Seconds: the largest timelineOut of the clips, 0 without clips.
    double duration() const;

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // One resource per clip in order, the clip as its node: module 5 for a clip of type 1,
    // else 4.
    std::vector<std::shared_ptr<KTPResourceModel>> allResources() const;
    // Takes out the clip that is the resource's node (by identity): true, else false.
    bool removeNodeWithResource(const KTPResourceModel& resource);

    // "AudioTrack{ID=<trackId>, Clips=<count>}" for logs.
    std::string description() const;

  private:
    ClipList internalClipList_;
};

}  // namespace zanfo
