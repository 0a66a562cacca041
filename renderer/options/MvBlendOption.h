#pragma once
// MvBlendOption (tag 3): the video of an MV item. The loadable node takes the track's id as its
// stream id; the frame loader is configured with the track. The item's place in the MV graph
// (its id, name, the items it takes as inputs, the output it feeds and the action the layout made
// for it) is read by the layouts only. The target action is not owned: the layout's action factory
// owns it. Ownership and thread contract as Option.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/media/FileStreamTrack.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

class Action;

class MvBlendOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(MvBlendOption)

    MvBlendOption() : Option(kTagOfMvBlend) {}
    ~MvBlendOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    FileStreamTrack track;
    int32_t itemId = -1;
    std::string itemName;  // "main" names the main composition
    std::vector<int32_t> inputIds;
    std::string outputName;
    std::string blendName;  // empty for a plain video; selects the layout operation
    std::string animationName;
    // What an MV filter item copies into its filter: two texts and a list of paths.
    std::string filterText1;
    std::string filterText2;
    std::vector<std::string> filterPaths;
    Action* targetAction = nullptr;
};

}  // namespace zerivo::nerbo
