// NerboEditorLayout: picture-in-picture clips, borders, colour adjustments and the flip.

#include <inttypes.h>
#include <algorithm>
#include <cmath>

#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/OptionCast.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {
namespace {

void LogPipOption(const VideoStreamOption& option) {
    const FileStreamTrack& track = option.track;
    TOLM_LOG(tolm::kLogDebug)
    ("pip stream option outputfps:%d stream id:%d startPlayTime:%" PRId64 " endPlayTime:%" PRId64
     "  streamAbsStart%" PRId64 " streamAbsEnd:%" PRId64,
     option.outputFps, track.mid, track.mStartTime, track.mEndTime, track.mStreamAbsStartPts,
     track.mStreamAbsEndPts);
}

// Reads the seven placement values out of an option; Store writes the same seven back. The
// initialiser is positional, so its order has to follow the field order of PipLayout.
PipLayout LayoutOf(const VideoLayoutOption& option) {
    return PipLayout{option.size[0], option.size[1],  option.position[0], option.position[1],
                     option.scale,   option.rotation, option.alpha};
}

// Touches placement only: the layout size and the time range that MakeLayoutOption also fills in
// stay as they are, so PlaceLayout can move a clip without changing when it plays.
void Store(VideoLayoutOption& option, const PipLayout& layout) {
    option.size = {layout.width, layout.height};
    option.position = {layout.centerX, layout.centerY};
    option.scale = layout.scale;
    option.rotation = layout.rotation;
    option.alpha = layout.alpha;
}

// Copies everything but the size. Modes 0 to 2 work out the size themselves and take just the
// centre from displayRect; its elements 2 and 3 count in mode 3 alone.
void CopyPlacement(PipLayout& layout, const VideoStreamOption& option) {
    layout.centerX = option.displayRect[0];
    layout.centerY = option.displayRect[1];
    layout.scale = option.scale;
    layout.rotation = option.rotationAngle;
    layout.alpha = option.alpha;
}

}  // namespace

// Works out a clip's size as a fraction of the layout (1.0 is the full width or height) and its
// placement. Mode 0 stretches the clip to the layout, 1 covers the layout and 2 fits inside it,
// both keeping the aspect ratio, and 3 takes the rectangle from the option. On a bad size or an
// unknown mode `layout` is left as the caller filled it, so the caller's starting values are the
// fallback.
void NerboEditorLayout::CalcPipLayout(PipLayout& layout, const VideoStreamOption& option,
                                      int32_t layoutWidth, int32_t layoutHeight) {
    const int32_t mode = option.fillMode;
    const float w = static_cast<float>(option.track.mWidth);
    const float h = static_cast<float>(option.track.mHeight);
    const float W = static_cast<float>(layoutWidth);
    const float H = static_cast<float>(layoutHeight);
    switch (mode) {
        case 0:
            layout.width = 1.0f;
            layout.height = 1.0f;
            CopyPlacement(layout, option);
            return;
        case 1:
        case 2: {
            if (!(w >= 1.0f && h >= 1.0f && W >= 1.0f && H >= 1.0f)) {
                // A side of 0 would give infinite or NaN geometry.
                TOLM_LOG(tolm::kLogError)
                ("CalcPipLayout size error: video %dx%d layout %dx%d", option.track.mWidth,
                 option.track.mHeight, layoutWidth, layoutHeight);
                return;
            }
            const float a = w / h;
            // Chooses the side pinned to 1.0. A 1920x1080 clip in a 1080x1920 layout has w / W =
            // 1.78 and h / H = 0.56. Mode 1 pins the height and gets a width of 1.78 * 1920 / 1080
            // = 3.16, so the clip overflows sideways; mode 2 pins the width and gets a height of
            // (1080 / 1.78) / 1920 = 0.32, which leaves bands above and below. With equal ratios
            // both modes fill the layout exactly.
            const bool widthBound = mode == 1 ? (w / W <= h / H) : (w / W > h / H);
            if (widthBound) {
                layout.width = 1.0f;
                layout.height = (W / a) / H;
            } else {
                layout.width = a * H / W;
                layout.height = 1.0f;
            }
            CopyPlacement(layout, option);
            return;
        }
        // Scale and rotation are not read from the option here and stay as passed in: the clip's
        // present ones from PlaceLayout, the PipLayout defaults from MakeLayoutOption.
        case 3:
            layout.width = option.displayRect[2];
            layout.height = option.displayRect[3];
            layout.centerX = option.displayRect[0];
            layout.centerY = option.displayRect[1];
            layout.alpha = option.alpha;
            return;
        default:
            TOLM_LOG(tolm::kLogWarning)("CalcPipLayout display mode %d unknown", mode);
            return;
    }
}

// Starts from the option's present values, so a clip keeps its old placement when CalcPipLayout
// gives up. The result goes into the option in place and into mPipLayouts under the stream's mid.
void NerboEditorLayout::PlaceLayout(VideoLayoutOption& layoutOption,
                                    const VideoStreamOption& streamOption) {
    PipLayout layout = LayoutOf(layoutOption);
    CalcPipLayout(layout, streamOption, mLayoutWidth, mLayoutHeight);
    Store(layoutOption, layout);
    mPipLayouts[streamOption.track.mid] = layout;
}

// Builds a new option for AddPip and UpdatePip. It starts from a default PipLayout, so a failed
// calculation yields those defaults and not an earlier placement.
std::shared_ptr<VideoLayoutOption> NerboEditorLayout::MakeLayoutOption(
    const VideoStreamOption& option) {
    PipLayout layout;
    CalcPipLayout(layout, option, mLayoutWidth, mLayoutHeight);
    mPipLayouts[option.track.mid] = layout;
    auto layoutOption = std::make_shared<VideoLayoutOption>();
    Store(*layoutOption, layout);
    // Clamped before the cast: a side of -1 would otherwise turn into 4294967295.
    layoutOption->width = static_cast<uint32_t>(std::max(mLayoutWidth, 0));
    layoutOption->height = static_cast<uint32_t>(std::max(mLayoutHeight, 0));
    layoutOption->start = option.start;
    layoutOption->duration = option.duration;
    return layoutOption;
}

// Builds a pip from three actions: a stream that carries the clip, an augmentation that holds its
// colour settings and has the stream as input 0, and a layout action, which is linked to neither
// here and is found through mPipLayoutActions. mPips lists the augmentation, so the other methods
// reach the stream option through its inputs. Both id pointers may be null, and neither is written
// when the option is rejected.
void NerboEditorLayout::AddPip(uint32_t* streamActionId, uint32_t* layoutActionId,
                               std::shared_ptr<VideoStreamOption> option) {
    if (!option || option->tag != kTagOfVideoStream) {
        TOLM_LOG(tolm::kLogWarning)("pip stream option is invalid");
        return;
    }
    LogPipOption(*option);
    const int32_t mid = option->track.mid;
    Action* stream = NewAction();
    stream->setOption(option);
    if (streamActionId) {
        *streamActionId = stream->getId();
        TOLM_LOG(tolm::kLogDebug)("RenderRequestAnimationReq addStream id %u", stream->getId());
    }
    Action* augmentation = NewAction();
    auto augmentationOption = std::make_shared<AugmentationOption>();
    augmentationOption->streamId = mid;
    augmentation->setOption(augmentationOption);
    augmentation->setInput(stream, 0);

    Action* layoutAction = NewAction();
    if (layoutActionId) *layoutActionId = layoutAction->getId();
    layoutAction->setOption(MakeLayoutOption(*option));

    // A mid that is already listed is replaced where it stands: with 7 and 9 in the list, adding 7
    // again still gives 7, 9, which keeps its order among equal layers in SortPip. The new
    // augmentation option starts from its defaults, so earlier colour adjustments are not carried
    // over.
    auto entry = std::find_if(mPips.begin(), mPips.end(),
                              [mid](const auto& pip) { return pip.first == mid; });
    if (entry != mPips.end()) {
        Remove(entry->second);
        entry->second = augmentation;
    } else {
        mPips.emplace_back(mid, augmentation);
    }
    mPipLayoutActions[mid] = layoutAction;
}

// Swaps in the new stream option and a newly computed layout option but keeps the pip's actions,
// so the ids given out by AddPip and the colour settings survive. The option's track.mid has to
// equal streamId: the next update searches the inputs for that mid, and MakeLayoutOption files the
// placement under it.
void NerboEditorLayout::UpdatePip(int32_t streamId, std::shared_ptr<VideoStreamOption> option) {
    if (!option || option->tag != kTagOfVideoStream) {
        TOLM_LOG(tolm::kLogWarning)("pip stream option is invalid");
        return;
    }
    LogPipOption(*option);
    auto entry = std::find_if(mPips.begin(), mPips.end(),
                              [streamId](const auto& pip) { return pip.first == streamId; });
    if (entry == mPips.end()) {
        TOLM_LOG(tolm::kLogDebug)("UpdatePip id = %d failed, pip not found", streamId);
        return;
    }
    if (entry->second) {
        // Inputs are kept in a hash table: take the lowest slot for a stable choice.
        Action* target = nullptr;
        uint32_t bestSlot = Action::kNoSlot;
        for (const auto& [input, slot] : entry->second->getInputs()) {
            auto* streamOption = OptionAs<VideoStreamOption>(input->getOption());
            if (streamOption && streamOption->track.mid == streamId && slot < bestSlot) {
                target = input;
                bestSlot = slot;
            }
        }
        // Without a matching input the stream option stays as it was; the layout option below is
        // replaced all the same.
        if (target) target->setOption(option);
    }
    auto layoutIt = mPipLayoutActions.find(streamId);
    if (layoutIt != mPipLayoutActions.end() && layoutIt->second) {
        layoutIt->second->setOption(MakeLayoutOption(*option));
    }
}

// The layout action is not an input of the augmentation, so it needs a removal of its own after
// the pip's entry is gone.
void NerboEditorLayout::RemovePip(int32_t streamId) {
    TOLM_LOG(tolm::kLogDebug)("RemovePip id = %d", streamId);
    auto entry = std::find_if(mPips.begin(), mPips.end(),
                              [streamId](const auto& pip) { return pip.first == streamId; });
    if (entry == mPips.end()) {
        TOLM_LOG(tolm::kLogDebug)("RemovePip id = %d failed, pip not found", streamId);
        return;
    }
    Remove(entry->second);
    mPips.erase(entry);
    if (auto it = mPipLayoutActions.find(streamId); it != mPipLayoutActions.end()) {
        Remove(it->second);
        mPipLayoutActions.erase(it);
    }
}

// Orders mPips by ascending layer, so the highest layer ends up last: pips A, B, C on layers 2, 0,
// 2 become B, A, C.
void NerboEditorLayout::SortPip() {
    TOLM_LOG(tolm::kLogDebug)("SortPip");
    if (mPips.empty()) {
        TOLM_LOG(tolm::kLogDebug)("SortPip mPips is empty");
        return;
    }
    // The layer comes from the option in the lowest input slot. A pip with no action, with no
    // inputs, or with another kind of option in that slot counts as layer 0.
    auto layerOf = [](const std::pair<int32_t, Action*>& pip) -> uint32_t {
        if (!pip.second) return 0;
        const VideoStreamOption* option = nullptr;
        uint32_t bestSlot = Action::kNoSlot;
        for (const auto& [input, slot] : pip.second->getInputs()) {
            if (slot < bestSlot) {
                bestSlot = slot;
                option = OptionAs<VideoStreamOption>(input->getOption());
            }
        }
        return option ? option->layer : 0;
    };
    // Stable: pips of equal layers keep their order.
    std::stable_sort(mPips.begin(), mPips.end(),
                     [&](const auto& a, const auto& b) { return layerOf(a) < layerOf(b); });
}

// The border action is made once per stream and reused, while its option is built anew on each
// call, so nothing from an earlier border remains. streamId is not checked against mPips.
void NerboEditorLayout::SetPureColorBorder(int32_t streamId, uint32_t color, float contentWidth,
                                           float contentHeight, float borderWidth,
                                           float cornerRadius) {
    TOLM_LOG(tolm::kLogDebug)("SetPureColorBorder streamId = %d", streamId);
    Action*& border = mPipBorderActions[streamId];
    if (!border) border = NewAction();
    // One side of 0 replaces both: content of 0 x 300 in a 1080 x 1920 layout gives a nodeSize of
    // 1080 x 1920, not 1080 x 300.
    if (contentWidth == 0.0f || contentHeight == 0.0f) {
        contentWidth = static_cast<float>(mLayoutWidth);
        contentHeight = static_cast<float>(mLayoutHeight);
    }
    auto option = std::make_shared<PureColorBorderOption>();
    option->lineWidth = borderWidth;
    option->color = color;
    option->cornerRadius = cornerRadius;
    option->alphaFlag = 0;
    option->rect = {0.5f, 0.5f, 1.0f, 1.0f};
    option->nodeSize = {contentWidth, contentHeight};
    border->setOption(option);
}

void NerboEditorLayout::RemovePureColorBorder(int32_t streamId) {
    auto it = mPipBorderActions.find(streamId);
    if (it == mPipBorderActions.end()) {
        TOLM_LOG(tolm::kLogDebug)("RemovePureColorBorder streamId = %d has no border", streamId);
        return;
    }
    Remove(it->second);
    mPipBorderActions.erase(it);
}

// Searches the pips first, then the stream groups, where the colour option is expected on the
// first inner action. A pip entry ends the search even if its action is null, so a group with the
// same stream id is not consulted then. The pointer is borrowed from the action's option: use it
// at once and do not keep it.
AugmentationOption* NerboEditorLayout::FindAugmentation(int32_t streamId) const {
    auto entry = std::find_if(mPips.begin(), mPips.end(),
                              [streamId](const auto& pip) { return pip.first == streamId; });
    if (entry != mPips.end()) {
        return entry->second ? OptionAs<AugmentationOption>(entry->second->getOption()) : nullptr;
    }
    for (const auto& [streamActionId, group] : mStreamGroups) {
        if (group->getInnerActions().empty()) continue;
        auto* option = OptionAs<AugmentationOption>(group->getInnerActions().front()->getOption());
        if (option && option->streamId == streamId) return option;
    }
    TOLM_LOG(tolm::kLogDebug)("stream %d has no colour adjustment", streamId);
    return nullptr;
}

// This setter and the four below write straight into the option the action holds, without a range
// check. A stream that FindAugmentation cannot resolve is left unchanged.
void NerboEditorLayout::SetBrightness(int32_t streamId, float value) {
    if (auto* option = FindAugmentation(streamId)) option->brightness = value;
}
void NerboEditorLayout::SetContrast(int32_t streamId, float value) {
    if (auto* option = FindAugmentation(streamId)) option->contrast = value;
}
void NerboEditorLayout::SetSaturation(int32_t streamId, float value) {
    if (auto* option = FindAugmentation(streamId)) option->saturation = value;
}
void NerboEditorLayout::SetSharpness(int32_t streamId, float value) {
    if (auto* option = FindAugmentation(streamId)) option->sharpness = value;
}
void NerboEditorLayout::SetVignette(int32_t streamId, float value) {
    if (auto* option = FindAugmentation(streamId)) option->vignette = value;
}

// Turns the mirror of a stream on or off through the rotation record of its option, trying the
// stream groups before the pips. Returns 0 once applied and kFlipUnknownStream when neither place
// has the id. kFlipNoStream means that mStreamGroup is null, which also blocks pips, or that the
// pip has no action, no input or no video option in its lowest slot.
int32_t NerboEditorLayout::SetPipFlip(int32_t streamId, bool flip) {
    if (!mStreamGroup) return kFlipNoStream;
    auto apply = [flip](VideoStreamOption& option) {
        if (!flip) {
            option.rotation.reset();
            return;
        }
        // Half a turn (pi) about the y axis sends x to -x, which swaps left and right. The record
        // is replaced, not added to, so asking for the flip twice still gives half a turn.
        auto record = std::make_shared<StreamRotation>();
        record->axis = {0.0f, 1.0f, 0.0f};
        record->angle = 3.1415927f;
        record->start = 0;
        record->end = -1;
        record->active = 0;
        option.rotation = record;
    };
    for (const auto& [streamActionId, group] : mStreamGroups) {
        // The map's key is the id of the stream action; an id that does not resolve to an action
        // with a video option is passed over.
        Action* stream = findActionById(streamActionId);
        auto* option = stream ? OptionAs<VideoStreamOption>(stream->getOption()) : nullptr;
        if (option && option->track.mid == streamId) {
            apply(*option);
            return 0;
        }
    }
    auto entry = std::find_if(mPips.begin(), mPips.end(),
                              [streamId](const auto& pip) { return pip.first == streamId; });
    if (entry == mPips.end()) {
        TOLM_LOG(tolm::kLogDebug)("SetPipFlip stream %d not found", streamId);
        return kFlipUnknownStream;
    }
    // Without inputs the loop below would leave `first` null, and the cast after it dereferences
    // that pointer.
    if (!entry->second || entry->second->getInputs().empty()) return kFlipNoStream;
    Action* first = nullptr;
    uint32_t bestSlot = Action::kNoSlot;
    for (const auto& [input, slot] : entry->second->getInputs()) {
        if (slot < bestSlot) {
            bestSlot = slot;
            first = input;
        }
    }
    auto* option = OptionAs<VideoStreamOption>(first->getOption());
    if (!option) return kFlipNoStream;
    apply(*option);
    return 0;
}

}  // namespace zerivo::nerbo
