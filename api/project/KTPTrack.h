#pragma once
// The base of every project track. trackId is drawn from KTPIDGenerator (low 32 bits) when the
// track is constructed, also when it is loaded, and is never saved; the editor replaces it with
// its engine's id through updateTrackId, which kinds that pass the id on to their items override.
//
// A plain track saves as an empty object and reads nothing; kinds start from these.
//
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <type_traits>

#include "api/project/KTPDataProtocol.h"

namespace zanfo {

class KTPTrack : public KTPDataProtocol {
  public:
    KTPTrack();
    ~KTPTrack() override = default;

    // A new track of the kind, loaded from the dictionary (or from nothing).
    template <typename T>
    static std::shared_ptr<T> initWithDictionary(const KTPDictionary* dictionary) {
        static_assert(std::is_base_of_v<KTPTrack, T>);
        auto track = std::make_shared<T>();
        track->loadFromDictionary(dictionary);
        return track;
    }

    int32_t trackId() const { return trackId_; }
    void setTrackId(int32_t trackId) { trackId_ = trackId; }
    virtual void updateTrackId(int32_t trackId) { setTrackId(trackId); }

    // A new empty dictionary.
    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    // Reads nothing.
    void loadFromDictionary(const KTPDictionary* dictionary) override;

  private:
    int32_t trackId_;
};

}  // namespace zanfo
