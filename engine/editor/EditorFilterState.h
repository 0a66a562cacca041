#pragma once
// EditorFilterState: what the editor service keeps of its filters, look-up tables, colour
// adjustments, blurred backgrounds, animation filters, MV template and captions, so that they can
// be put into the editor layout again whenever the layout is rebuilt from the streams. Public ids
// (animation effects, captions, blurs) stay fixed for the caller; the layout's action ids behind
// them change with each rebuild. Thread contract: the service's queue thread only.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/editor/EditorRetiming.h"
#include "engine/layout/EditorLayoutOptions.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/CompositeImageOption.h"
#include "renderer/options/GifContainerOption.h"
#include "renderer/options/LutOption.h"
#include "renderer/options/MvBlendOption.h"
#include "renderer/options/ShaderFilterOption.h"

namespace avbase::util {
class FileSystem;
}  // namespace avbase::util

namespace zerivo::nerbo {

class Caption;

struct EditorFilterState {
    struct AnimationFilter {
        std::shared_ptr<AnimationFilterOption> option;
        uint32_t actionId = 0;  // in the layout in force; 0 when not laid out
        RetimedSpan span;       // the request's span and the span in force
    };
    struct Blur {
        int32_t id = 0;
        std::shared_ptr<BlurBackgroundOption> option;
        int32_t layoutIndex = -1;
    };
    struct CaptionEntry {
        std::shared_ptr<Caption> caption;
        std::shared_ptr<GifContainerOption> group;
        std::shared_ptr<CompositeImageOption> box;
        std::vector<std::shared_ptr<Option>> glyphs;
        int32_t bubbleId = 0;
        uint32_t actionId = 0;
        // Spans of the group, the text box and each glyph (in force and as given).
        RetimedSpan groupSpan;
        RetimedSpan boxSpan;
        std::vector<RetimedSpan> glyphSpans;
    };
    // Brightness, contrast, saturation, sharpness, vignette.
    using Adjustments = std::array<std::optional<float>, 5>;

    std::map<int32_t, std::shared_ptr<ShaderFilterOption>> filters;  // by slot
    std::map<int32_t, std::shared_ptr<LutOption>> luts;              // by layout target
    std::map<int32_t, Adjustments> adjustments;                      // by stream id
    std::map<int32_t, std::vector<Blur>> blurs;                      // by stream id
    std::map<int32_t, AnimationFilter> animationFilters;             // by public id
    std::map<uint32_t, CaptionEntry> captions;                       // by public id
    std::shared_ptr<avbase::util::FileSystem> fileSystem;

    std::vector<std::shared_ptr<MvBlendOption>> mvBlends;
    std::shared_ptr<MvAnimationMap> mvAnimations;
    int64_t mvAnimationLength = 0;
    std::string mvAudioPath;
    uint32_t mvAudioStreamId = 0;
};

}  // namespace zerivo::nerbo
