#pragma once
// MvEffect: the MV effect graph of one BaseLayout display: actions carrying MvBlendOptions, keyed
// by item id, whose input ids name other items ("main" names the display's stream layer). link
// binds the graph for a Request and answers the action that ends it (the stream layer itself for
// an empty graph): every item that feeds a named output and is referenced goes first, in id
// order, then the output candidate (the last item that is not such a feeder). Each input takes
// its own slot: input i of an item is bound to slot i, "main" included. Inner actions of tag 34
// of a group item target the display's entry of the layout's MV target map.
// Thread contract: as BaseLayout (the owner's task thread).

#include <cstdint>
#include <memory>

#include "engine/layout/BaseLayout.h"
#include "renderer/options/MvBlendOption.h"

namespace zerivo::nerbo {

class MvEffect {
  public:
    // Makes an action (a group of `groupType` when >= 0) for `option` and enters it into the
    // display's graph under the option's item id, replacing (and deleting) an earlier one. Null
    // for a null option.
    static Action* add(BaseLayout& layout, std::shared_ptr<MvBlendOption> option, int32_t displayId,
                       int32_t groupType = -1);
    static Action* link(BaseLayout& layout, ActionGroup* streamLayer, int32_t displayId);
    // Deletes every action of the display's graph (a group's inner actions first). True.
    static bool removeAll(BaseLayout& layout, int32_t displayId);
};

}  // namespace zerivo::nerbo
