#pragma once
// A clip of the main track (KTPBaseVideoTrackClip.h, "ClassType" "main"), kept in step with the
// editor's clip record ZanfoClip, and the place it takes on the timeline: it starts where the clip
// before it ends (timelineInWithoutTransition) less the overlap of its own transition.
//
// updateWithClip keeps the caller's record itself as nativeClip and copies its fields. The effect
// list is rebuilt from what the record carries (its transition, voice effects and fades); the
// other effects (blur backgrounds, running-display effects, effects kept as read) stay, after the
// rebuilt ones, except that a transition kept as read goes once the record has a transition or the
// clip held one (it was replaced or removed). The action list is rebuilt from the record's actions;
// actions kept as read stay after them.
// toNativeClip builds a new record from the fields on every call; nativeClip answers the kept
// record, building it on first read. Blur backgrounds and running-display effects are not carried
// into the record: the editor applies them by mediaId.
//
// Dictionary form: the base's keys and "DisplayMode" (32-bit integer). Not thread-safe: one thread
// at a time. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPBaseVideoTrackClip.h"
#include "api/project/KTPBlurBackgroundEffect.h"
#include "api/project/KTPRunningDisplayEffect.h"
#include "api/project/KTPTransitionEffect.h"
#include "api/project/ZanfoClip.h"

namespace zanfo {

class KTPVideoTrackClip : public KTPBaseVideoTrackClip {
  public:
    static std::optional<std::string> ClipClassType() { return "main"; }
    std::optional<std::string> clipClassType() const override { return ClipClassType(); }

    static std::shared_ptr<KTPVideoTrackClip> initWithDictionary(const KTPDictionary* dictionary) {
        return KTPBaseVideoTrackClip::initWithDictionary<KTPVideoTrackClip>(dictionary);
    }
    // A new clip, then updateWithClip.
    static std::shared_ptr<KTPVideoTrackClip> initWithClip(const std::shared_ptr<ZanfoClip>& clip);

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // Takes everything from the record and keeps it; no record is refused with a warning.
    void updateWithClip(const std::shared_ptr<ZanfoClip>& clip);
    // A new record from the fields; its duration is timelineOut - timelineIn.
    std::shared_ptr<ZanfoClip> toNativeClip();
    // The kept record; built by toNativeClip on first read.
    const std::shared_ptr<ZanfoClip>& nativeClip();
    const std::shared_ptr<ZanfoClip>& editorClip() { return nativeClip(); }
    void setNativeClip(std::shared_ptr<ZanfoClip> clip) { nativeClip_ = std::move(clip); }

    // timelineIn = timelineInWithoutTransition - the record's transition overlap (0 without one);
    // timelineOut = timelineIn + the record's duration.
    void updateTimeline();
    double timelineInWithoutTransition() const { return timelineInWithoutTransition_; }
    // A different value is stored and runs updateTimeline; an equal one changes nothing.
    void setTimelineInWithoutTransition(double seconds);

    int64_t displayMode() const { return displayMode_; }
    void setDisplayMode(int64_t value) { displayMode_ = value; }

    // The first transition of the effect list, or nothing.
    std::shared_ptr<KTPTransitionEffect> transitionEffect() const;
    std::vector<std::shared_ptr<KTPBlurBackgroundEffect>> blurBackgroundEffects() const;
    std::vector<std::shared_ptr<KTPRunningDisplayEffect>> runningDisplayEffects() const;
    // A new project transition of the public one's kind, holding it; nothing for another kind.
    static std::shared_ptr<KTPTransitionEffect> projectTransitionEffect(
        const std::shared_ptr<ZanfoTransitionEffect>& transition);

    // The base's, then every action's public object is aimed at the stream (targetID, isStream).
    void updateMediaId(int32_t mediaId) override;

  private:
    int64_t displayMode_ = 0;
    std::shared_ptr<ZanfoClip> nativeClip_;
    double timelineInWithoutTransition_ = 0.0;
};

}  // namespace zanfo
