#pragma once
// EditorViewState: what the editor service keeps of the views of an edit (GIF, GIF text, image,
// pixel-data and text views, the graffiti, the tail) and of the frame animations attached to
// views and streams, so that both can be laid out again after every layout rebuild (which gives
// the actions new ids) and retimed by the time effect in force.
//
// A view is known by its view id: the layout action id it first got. `actionId` is the id the
// layout gave it last. Retimed groups: GIF and GIF text views; time-following views (text
// views, and image or pixel-data views with the text flag).
// Thread contract: plain data of the service, used on the service's task thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/editor/EditorRetiming.h"
#include "engine/model/FrameAnimationParam.h"
#include "engine/tools/PasterConfig.h"
#include "renderer/nodes/KeyframeAction.h"
#include "renderer/options/Option.h"

namespace zerivo::nerbo {

// Result codes of the view tasks.
inline constexpr int32_t kEditorViewMissingFile = -20011014;
inline constexpr int32_t kEditorViewBadPackage = -20011015;
inline constexpr int32_t kEditorViewUnsupportedType = -20011016;

// Keyframe actions by the action id they are filed under.
using FrameAnimationMap = std::map<uint32_t, std::vector<std::shared_ptr<tolm::KeyframeAction>>>;

enum class EditorViewKind : int32_t { kGif, kGifText, kImage, kImageData, kText };
enum class EditorViewGroup : int32_t { kNone, kGif, kFollowing };

struct EditorViewEntry {
    EditorViewKind kind = EditorViewKind::kImage;
    EditorViewGroup group = EditorViewGroup::kNone;
    uint32_t actionId = 0;
    std::shared_ptr<Option> option;
    RetimedSpan span;
    // GIF text views: the text part's own span, retimed with the view's.
    RetimedSpan textSpan;
    std::shared_ptr<PasterConfig> package;  // GIF and GIF text views
};

struct EditorViewState {
    std::map<uint32_t, EditorViewEntry> views;  // by view id; ids grow with every add
    std::shared_ptr<Option> graffiti;
    uint32_t graffitiId = 0;
    std::shared_ptr<Option> tail;
    uint32_t tailActionId = 0;
    int64_t tailDuration = 0;
    uint32_t lastAnimationId = 0;
    // Frame animations by (stream flag, target id as the caller named it), in the order added
    // (part animations unsplit: they are split over the target's parts at every send).
    std::map<std::pair<bool, uint32_t>, std::vector<FrameAnimationParam>> animations;

    // Everything but the animation ids, which grow for the life of the service.
    void Clear() {
        const uint32_t keep = lastAnimationId;
        *this = EditorViewState{};
        lastAnimationId = keep;
    }
};

}  // namespace zerivo::nerbo
