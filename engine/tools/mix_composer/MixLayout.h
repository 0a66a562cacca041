#pragma once
// MixLayout: turns the mix's tracks, their borders and the background into the actions of one
// render tree and hands it out as a RenderScene:
//   output action (buffer output option) <- input 0: root group (kind 0, output size)
//     attached: background (tag 4), then per track in id order its top action: the track group
//     (kind 3: the stream active at the time, tag 2 each), or a border (tag 60) whose input 0 is
//     a plain group of the background and the track group (the border shows its input opaque,
//     so the background under the track keeps a fitted stream's bars the background's colour).
// A bordered track's streams are placed in the output as without a border (one scaling); the
// border node shows its input under the track's rectangle in place and draws its line inside the
// rectangle, over the picture's edges.
// Each stream is fitted into its rectangle by its display mode: 2 fits it inside (the displayed
// rectangle shrinks on one axis), 1 crops it to fill (the source rectangle shrinks on one axis,
// staying inside the frame), anything else stretches. A rotation of 90 or 270 swaps the file's
// sides before the aspect is taken.
//
// Ownership: the layout is the ActionFactory of every action it makes; scenes only point to
// them and must not outlive the layout. Options are shared with the render plugin.
// Thread contract: not locked; the mix service calls it on its own threads, one at a time.

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "engine/model/ActionFactory.h"
#include "engine/model/RenderScene.h"
#include "engine/tools/mix_composer/Track.h"
#include "renderer/options/BackgroundOption.h"
#include "renderer/options/Option.h"

namespace zerivo::nerbo {

// OnChange's answer for a side below 1 or above kMixLayoutMaxSide; SetBackgroundData's for an
// unusable image.
inline constexpr int32_t kMixLayoutSizeError = -10007006;
// The largest output or background side (the render engine's largest texture).
inline constexpr int32_t kMixLayoutMaxSide = 16384;

// Where a stream is drawn inside its track's group and which part of its frame is shown.
struct MixStreamPlacement {
    float centerX = 0.5f;  // fractions of the output
    float centerY = 0.5f;
    float displayWidth = 1.0f;
    float displayHeight = 1.0f;
    std::array<float, 4> source{0.0f, 0.0f, 1.0f, 1.0f};  // x, y, width, height of the frame
};

// The placement of a stream of `entry` in a track at `rect` of a `width` x `height` output.
MixStreamPlacement PlaceMixStream(const LayoutParam& rect, const MixStreamEntry& entry,
                                  int32_t width, int32_t height);

class MixLayout : public ActionFactory {
  public:
    using StreamActionMap = std::map<int32_t, uint32_t>;  // stream id to action id

    MixLayout();

    // Stores the output size: 0, or kMixLayoutSizeError (logged, nothing stored) for a side below
    // 1 or above kMixLayoutMaxSide.
    int32_t OnChange(int32_t width, int32_t height);

    // The output frame rate (frames per second; 25 until set, values below 1 ignored): the rate of
    // the stream options made afterwards and of the scenes' output and drive rates.
    void SetOutputFrameRate(int32_t fps);

    // 0x00RRGGBB (higher bits ignored), drawn opaque.
    void SetBackgroundColor(int64_t color);
    // 0 crop to fill, 1 fit, any other value 2 (stretch).
    void SetBackgroundDisplayMode(int32_t mode);
    // Copies a width x height RGBA picture whose rows are bytesPerRow apart into a buffer owned by
    // the background option (replacing the previous one): 0, or kMixLayoutSizeError (logged,
    // nothing changes) for null pixels, a side below 1 or above kMixLayoutMaxSide, or rows
    // shorter than width x 4 bytes.
    int32_t SetBackgroundData(const void* pixels, int32_t width, int32_t height,
                              int32_t bytesPerRow);

    // Makes the root group (kind 0, tag 1 option of the size) with the background attached, once,
    // when both sides are above 0.
    void EnsureRootGroup(int32_t width, int32_t height);
    // Builds the track's actions at the stored output size and attaches its top action to the
    // root group; records stream id to action id in `streamActions` (a present id keeps its
    // action). Nothing without a valid output size.
    void AddTrack(const Track& track, StreamActionMap* streamActions);
    // Creates the output action once and sets `option` on it (may be empty); stores its id in
    // `actionId` when given.
    void SetOutputOption(uint32_t* actionId, std::shared_ptr<Option> option);
    // The option of that action, or empty.
    std::shared_ptr<Option> GetActionOption(uint32_t actionId) const;
    // Removes the input bindings of the root group and of the root actions.
    void ClearInputs();
    // The scene (output size, the output frame rate, the output action as its root), or empty
    // before a root group exists.
    std::shared_ptr<RenderScene> Request();

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    const std::shared_ptr<BackgroundOption>& background() const { return background_; }
    ActionGroup* rootGroup() const { return rootGroup_; }
    Action* outputAction() const { return outputAction_; }

  private:
    Action* outputAction_ = nullptr;
    Action* secondRoot_ = nullptr;  // not made by the mix
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t fps_ = 25;
    ActionGroup* rootGroup_ = nullptr;
    std::shared_ptr<BackgroundOption> background_;
};

}  // namespace zerivo::nerbo
