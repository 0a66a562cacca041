#pragma once
// A timeline-wide effect in the project file: one element of "EffectTracks", tagged by "Type"
// ("time_effect", "filter", "animation_filter", "lut_filter", "mv"). Each kind mirrors one public
// object (an effect object or a filter controller); the kinds' headers say which.
//
// effectTrackWithDictionary answers the kind "Type" names, loaded from the whole dictionary, or
// nothing for a missing, non-string or unknown tag; "filter" loads as a KTPEffectShaderFilterTrack.
// A list owner may use effectTrackOrRawWithDictionary instead, which keeps an object of a tag this
// build does not know as a KTPRawEffectTrack, written back unchanged.
//
// Not thread-safe: one thread at a time.

#include <memory>
#include <string>

#include "api/project/KTPTrack.h"

namespace zanfo {

class KTPEffectTrack : public KTPTrack {
  public:
    static std::shared_ptr<KTPEffectTrack> effectTrackWithDictionary(
        const KTPDictionary* dictionary);
    // As effectTrackWithDictionary, but an object of an unknown tag comes back as a
    // KTPRawEffectTrack (with a warning). Nothing only for no dictionary.
    static std::shared_ptr<KTPEffectTrack> effectTrackOrRawWithDictionary(
        const std::shared_ptr<KTPDictionary>& dictionary);

    // The type tag written as "Type".
    virtual std::string type() const = 0;
    // One line for logs.
    virtual std::string description() const = 0;

    // The base's dictionary plus "Type".
    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
};

// An effect track whose tag this build does not know: its dictionary, kept and written back as
// read.
class KTPRawEffectTrack final : public KTPEffectTrack {
  public:
    explicit KTPRawEffectTrack(std::shared_ptr<KTPDictionary> dictionary = nullptr);

    // The stored "Type" when it is a string, else empty.
    std::string type() const override;
    std::string description() const override;
    // A copy of the dictionary as read.
    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    // Replaces the kept dictionary by a copy of this one.
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    const KTPDictionary& dictionary() const { return *dictionary_; }

  private:
    std::shared_ptr<KTPDictionary> dictionary_;
};

}  // namespace zanfo
