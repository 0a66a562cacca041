#pragma once
// The root of the sticker tracks: everything laid over the video, one track per sticker, in the
// timeline's "PasterTracks" list. Each kind writes its tag under "Type" ("photo", "gif",
// "caption", "roll_captions", "subtitle", "bubble_caption").
//
// pasterTrackWithDictionary loads the kind the tag names from a copy of the dictionary holding the
// output size as "OutputWidth" and "OutputHeight" (single precision; never written back). A
// missing, non-string or unknown tag gives nothing and a warning; a list owner that keeps such
// entries holds them as KTPRawStickerTrack, written back as read.
// pasterTrackWithStickerType makes an empty track for a public sticker kind (0 image, 1 animated,
// 2 caption); any other kind gives nothing.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr (allResources names the track).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoGeometry.h"
#include "api/project/KTPTrack.h"
#include "api/project/ZanfoResourceModel.h"

namespace zanfo {

class KTPStickerTrack : public KTPTrack, public std::enable_shared_from_this<KTPStickerTrack> {
  public:
    static constexpr const char* kTypeKey = "Type";

    static std::shared_ptr<KTPStickerTrack> pasterTrackWithDictionary(
        const KTPDictionary* dictionary, ZanfoSize outputSize);
    // As pasterTrackWithDictionary, but an object of a missing or unknown tag comes back as a
    // KTPRawStickerTrack (with a warning). Nothing only for no dictionary.
    static std::shared_ptr<KTPStickerTrack> pasterTrackOrRawWithDictionary(
        const std::shared_ptr<KTPDictionary>& dictionary, ZanfoSize outputSize);
    static std::shared_ptr<KTPStickerTrack> pasterTrackWithStickerType(uint64_t stickerType);

    // The tag of the track's kind.
    virtual std::string type() const = 0;

    // The base's dictionary with "Type".
    std::shared_ptr<KTPDictionary> saveToDictionary() const override;

    // The files the track owns; none here.
    virtual std::vector<std::shared_ptr<KTPResourceModel>> allResources();
    // Whether the resource's owner is this very track; the track changes nothing.
    virtual bool removeNodeWithResource(const KTPResourceModel& resource);
};

// A track of a kind this model does not know, kept as read (without the transient output
// size) and written back unchanged.
class KTPRawStickerTrack final : public KTPStickerTrack {
  public:
    explicit KTPRawStickerTrack(std::shared_ptr<KTPDictionary> dictionary);

    // The stored "Type" when it is a string, else empty.
    std::string type() const override;
    // A copy of the dictionary as read.
    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    // Replaces the kept dictionary by a copy of this one, less "OutputWidth" and "OutputHeight".
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    const KTPDictionary& dictionary() const { return *dictionary_; }

  private:
    std::shared_ptr<KTPDictionary> dictionary_;
};

}  // namespace zanfo
