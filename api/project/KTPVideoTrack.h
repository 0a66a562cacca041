#pragma once
// The main track (KTPBaseVideoTrack.h): the first video track of the timeline, whose clips are
// KTPVideoTrackClip; its clip resources are of module 2.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <memory>

#include "api/project/KTPBaseVideoTrack.h"

namespace zanfo {

class KTPVideoTrack : public KTPBaseVideoTrack {
  public:
    // A new track loaded from a copy of the dictionary holding the output size.
    static std::shared_ptr<KTPVideoTrack> VideoTrackWithDictionary(const KTPDictionary* dictionary,
                                                                   ZanfoSize outputSize) {
        return videoTrackOfClass<KTPVideoTrack>(dictionary, outputSize);
    }
    static std::shared_ptr<KTPVideoTrack> initWithDictionary(const KTPDictionary* dictionary) {
        return KTPTrack::initWithDictionary<KTPVideoTrack>(dictionary);
    }

    // The live clip list.
    const ClipList& clipList() const { return internalClipList(); }

    // Empties the list, then appends a KTPVideoTrackClip for each object of the array.
    void loadClipsFromDictionaryArray(const KTPArray* array, ZanfoSize outputSize) override;

  protected:
    const char* descriptionName() const override { return "VideoTrack"; }
};

}  // namespace zanfo
