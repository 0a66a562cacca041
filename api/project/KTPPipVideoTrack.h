#pragma once
// A picture-in-picture track (KTPBaseVideoTrack.h): every video track of the timeline after the
// main one, whose clips are KTPPipVideoTrackClip; its clip resources are of module 3.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <memory>

#include "api/project/KTPBaseVideoTrack.h"

namespace zanfo {

class KTPPipVideoTrack : public KTPBaseVideoTrack {
  public:
    // A new track loaded from a copy of the dictionary holding the output size.
    static std::shared_ptr<KTPPipVideoTrack> VideoTrackWithDictionary(
        const KTPDictionary* dictionary, ZanfoSize outputSize) {
        return videoTrackOfClass<KTPPipVideoTrack>(dictionary, outputSize);
    }
    static std::shared_ptr<KTPPipVideoTrack> initWithDictionary(const KTPDictionary* dictionary) {
        return KTPTrack::initWithDictionary<KTPPipVideoTrack>(dictionary);
    }

    // The live clip list.
    const ClipList& clipList() const { return internalClipList(); }

    // Empties the list, then appends a KTPPipVideoTrackClip for each object of the array.
    void loadClipsFromDictionaryArray(const KTPArray* array, ZanfoSize outputSize) override;

    uint64_t resourceModule() const override { return KTPResourceModel::kResourceModulePipClip; }

  protected:
    const char* descriptionName() const override { return "PipVideoTrack"; }
};

}  // namespace zanfo
