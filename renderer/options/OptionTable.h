#pragma once
// The table of option classes by tag: MakeOption(tag) makes the option class of that tag with
// every field at its default. Tags whose option class does not exist yet answer null; each node
// kind adds its row when it lands. Callable from any thread.

#include <cstdint>
#include <memory>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

// Animation filter tags without a record of their own: blur filter (43) and dissolve (45).
inline constexpr int32_t kTagOfBlurFilter = 43;
inline constexpr int32_t kTagOfDissolve = 45;
// Options that carry a customized effect package: an effect (44) and a transition (53).
inline constexpr int32_t kTagOfCustomizedEffect = 44;
inline constexpr int32_t kTagOfCustomizedTransition = 53;

// The option of `tag` with its defaults, or null when the tag has no option class.
std::shared_ptr<Option> MakeOption(int32_t tag);

// True for the option of a background node (tag 4).
bool isBackgroundOption(const Option& option);

}  // namespace zerivo::nerbo
