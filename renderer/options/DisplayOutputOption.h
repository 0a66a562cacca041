#pragma once
// DisplayOutputOption (tag 6; tag 5 takes the same record): makes a display node that presents
// the composed picture in an application's view. Besides the window it reads base fields: the
// fill mode (1: aspect fill by centre crop, tag 6 only) and the width and height (tag 6: size of
// the optional rescale pass, 0 on either side: none).
// The window belongs to the application and is held weakly: a view that goes away while the
// option or a node still names it is logged by the node and never drawn into.
// Ownership and thread contract as Option.

#include <cstdint>
#include <memory>

#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace platform {
class OffscreenView;
}  // namespace platform

namespace zerivo::nerbo {

class DisplayOutputOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(DisplayOutputOption)

    // The fill mode that selects aspect fill.
    static constexpr int32_t kAspectFill = 1;

    explicit DisplayOutputOption(int32_t tag = kTagOfDisplayOutput2) : Option(tag) {}
    ~DisplayOutputOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    std::weak_ptr<platform::OffscreenView> window;
};

}  // namespace zerivo::nerbo
