#pragma once
// The options the editor layout makes or receives beyond the shared option records:
// - BackgroundDisplayOption (tag 22): a main stream's background group: the blur ranges of the
//   background record plus the stream id.
// - AnimationFilterGroupOption (tag 1): the option of the animation-effect group, with one flag.
// - AnimationEffectUpdateOption (tag 46): new start time and duration of an animation effect,
//   -1 meaning unchanged.
// - BlurBackgroundOption (tag 23): a blur request: time range in the base fields, the target
//   stream id and the blur radius.
// - MvItemInfo: an MV item's place in the MV graph; MvFilterOption (tag 36) and
//   MvAnimationTrackOption (tag 34) carry it beside the fields their nodes read.
// - MvAnimation / MvAnimationMap: the MV animation table, name -> tracks (track name -> track).
// Ownership and thread contract as Option.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "renderer/options/AlphaTrackOption.h"
#include "renderer/options/BackgroundGroupOption.h"
#include "renderer/options/GroupOption.h"
#include "renderer/options/ShaderFilterOption.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfBlurBackgroundRequest = 23;
inline constexpr int32_t kTagOfAnimationEffectUpdate = 46;

class BackgroundDisplayOption : public BackgroundGroupOption {
  public:
    AVBASE_RTTI_CLASS_ID(BackgroundDisplayOption)
    BackgroundDisplayOption() = default;
    ~BackgroundDisplayOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    int32_t streamId = 0;
};

class AnimationFilterGroupOption : public GroupOption {
  public:
    AVBASE_RTTI_CLASS_ID(AnimationFilterGroupOption)
    AnimationFilterGroupOption() = default;
    ~AnimationFilterGroupOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    bool flag = false;
};

class AnimationEffectUpdateOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(AnimationEffectUpdateOption)
    AnimationEffectUpdateOption() : Option(kTagOfAnimationEffectUpdate) {
        start = -1;
        duration = -1;
    }
    ~AnimationEffectUpdateOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;
};

class BlurBackgroundOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(BlurBackgroundOption)
    BlurBackgroundOption() : Option(kTagOfBlurBackgroundRequest) {}
    ~BlurBackgroundOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    int32_t targetStreamId = 0;
    float blurRadius = 0.0f;
};

struct MvItemInfo {
    int32_t itemId = -1;
    std::string itemName;
    std::vector<int32_t> inputIds;
    std::string blendName;
    std::string animationName;
};

class MvFilterOption : public ShaderFilterOption {
  public:
    AVBASE_RTTI_CLASS_ID(MvFilterOption)
    MvFilterOption() : ShaderFilterOption(kTagOfLayoutFilter) {}
    ~MvFilterOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    MvItemInfo item;
};

// The track record is shared with the animation table; the node reads it weakly (`track`).
class MvAnimationTrackOption : public AlphaTrackOption {
  public:
    AVBASE_RTTI_CLASS_ID(MvAnimationTrackOption)
    MvAnimationTrackOption() = default;
    ~MvAnimationTrackOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    MvItemInfo item;
    std::shared_ptr<const AlphaTrack> record;
    int64_t mvEndTime = 0;  // microseconds; also the node's period
};

struct MvAnimation {
    std::map<std::string, std::shared_ptr<AlphaTrack>> tracks;
};
using MvAnimationMap = std::map<std::string, std::shared_ptr<MvAnimation>>;

// The MV graph fields of an item's option (an MV blend option or one of the two above), or none.
std::optional<MvItemInfo> MvItemOf(Option* option);

}  // namespace zerivo::nerbo
