#pragma once
// One piece of added audio in the project (an element of an audio track's clip list): a music or
// a dub over a range of an audio file (clipIn..clipOut, seconds) placed on the timeline
// (timelineIn..timelineOut). It mirrors one public ZanfoEffectMusic or ZanfoEffectDub.
//
// updateWithAudio keeps the caller's object itself and copies its fields: type 1 for exactly a
// ZanfoEffectDub, else 0; for a music startTime/duration select the file range and
// streamStartTime/streamDuration place it on the timeline, for a dub the pairs swap. Its voice
// effects and fades become KTPAudioEffect and KTPAudioFadeEffect records keeping the caller's
// objects. toNativeAudio builds a new public object from the fields (type 1 a dub, any other a
// music; of several fades of one direction the last wins). nativeAudio answers the held object,
// built on first read and kept.
//
// Dictionary form: "Type", "MixWeight", "DenoiseWeight" (32-bit integers, low 32 bits), "Source"
// (the source's dictionary), "In", "Out", "Duration", "TimelineIn", "TimelineOut" (single
// precision), "Effects" (always written; each effect's dictionary in list order). Loading reads
// "Effects" element by element: an element that is not an object is skipped with a warning, one
// of an unknown tag is kept raw and written back in place. mediaId comes from KTPIDGenerator, is
// never saved and survives loading; a loaded clip builds its public object on first read.
//
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/project/KTPAudioEffect.h"
#include "api/project/KTPAudioFadeEffect.h"
#include "api/project/KTPDataProtocol.h"
#include "api/project/KTPEffect.h"
#include "api/project/KTPSource.h"

namespace zanfo {

class KTPAudioTrackClip : public KTPDataProtocol {
  public:
    static constexpr uint64_t kTypeMusic = 0;
    static constexpr uint64_t kTypeDub = 1;

    // A fresh mediaId, no effects, every other field 0.
    KTPAudioTrackClip();
    // A clip filled from the public object (see updateWithAudio).
    static std::shared_ptr<KTPAudioTrackClip> initWithAudio(
        const std::shared_ptr<ZanfoEffectMusic>& audio);
    static std::shared_ptr<KTPAudioTrackClip> initWithDictionary(const KTPDictionary* dictionary);

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // Fills the clip from the object and keeps it as nativeAudio; nothing is refused with a
    // warning and changes nothing.
    void updateWithAudio(const std::shared_ptr<ZanfoEffectMusic>& audio);
    // A new public object from the stored fields; clipDuration is not used.
    std::shared_ptr<ZanfoEffectMusic> toNativeAudio() const;
    const std::shared_ptr<ZanfoEffectMusic>& nativeAudio();
    void setNativeAudio(std::shared_ptr<ZanfoEffectMusic> audio) {
        nativeAudio_ = std::move(audio);
    }
    // What the editor applies after opening: nativeAudio.
    const std::shared_ptr<ZanfoEffectMusic>& editorClip() { return nativeAudio(); }

    int32_t mediaId() const { return mediaId_; }
    void updateMediaId(int32_t mediaId) { mediaId_ = mediaId; }

    uint64_t type() const { return type_; }
    void setType(uint64_t type) {
        if (type != type_) type_ = type;
    }
    // The audio file, of kind KTPSource::kTypeAudio when the clip makes it (on first read).
    const std::shared_ptr<KTPSource>& source() const;
    void setSource(std::shared_ptr<KTPSource> source) { source_ = std::move(source); }

    double clipIn() const { return clipIn_; }
    void setClipIn(double value) { clipIn_ = value; }
    double clipOut() const { return clipOut_; }
    void setClipOut(double value) { clipOut_ = value; }
    double clipDuration() const { return clipDuration_; }
    void setClipDuration(double value) { clipDuration_ = value; }
    double timelineIn() const { return timelineIn_; }
    void setTimelineIn(double value) { timelineIn_ = value; }
    double timelineOut() const { return timelineOut_; }
    void setTimelineOut(double value) { timelineOut_ = value; }
    // timelineOut - timelineIn.
    double duration() const { return timelineOut_ - timelineIn_; }
    int32_t mixWeight() const { return mixWeight_; }
    void setMixWeight(int32_t value) { mixWeight_ = value; }
    int32_t denoiseWeight() const { return denoiseWeight_; }
    void setDenoiseWeight(int32_t value) { denoiseWeight_ = value; }

    // The clip's voice effects and fades, in order: the list itself, not a copy.
    std::vector<std::shared_ptr<KTPEffect>>& internalEffects() { return internalEffects_; }
    const std::vector<std::shared_ptr<KTPEffect>>& internalEffects() const {
        return internalEffects_;
    }
    void setInternalEffects(std::vector<std::shared_ptr<KTPEffect>> effects) {
        internalEffects_ = std::move(effects);
    }
    std::vector<std::shared_ptr<KTPEffect>>& effects() { return internalEffects_; }
    // The first voice effect; the first fade-in; the first fade-out. Nothing when there is none.
    std::shared_ptr<KTPAudioEffect> audioEffect() const;
    std::shared_ptr<KTPAudioFadeEffect> fadeInEffect() const;
    std::shared_ptr<KTPAudioFadeEffect> fadeOutEffect() const;

    // "AudioTrackClip{T=Music|Dub,S=<last path component of the source>}".
    std::string description() const;

  private:
    int32_t mediaId_;
    uint64_t type_ = kTypeMusic;
    mutable std::shared_ptr<KTPSource> source_;
    double clipIn_ = 0.0;
    double clipOut_ = 0.0;
    double clipDuration_ = 0.0;
    double timelineIn_ = 0.0;
    double timelineOut_ = 0.0;
    int32_t mixWeight_ = 0;
    int32_t denoiseWeight_ = 0;
    std::vector<std::shared_ptr<KTPEffect>> internalEffects_;
    std::shared_ptr<ZanfoEffectMusic> nativeAudio_;
};

}  // namespace zanfo
