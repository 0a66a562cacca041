#pragma once
// NerboEditorLayout: every render action of one edit, linked on request into the scene the
// editor engine hands to the render plugin. Layer order of the picture, from the bottom: the
// stream layer (one background group per main stream, then the transitions), the MV chain, the
// custom render hook, the main filters (ApplyFilter, then SetFilter), the animation effects, the
// pips in layer order (each through its filters, border and layout), the views in the order
// added, the graffiti; the tailer and the texture hook each consume everything below; the display
// output, then the buffer output, take the result.
//
// Ownership: the layout is the ActionFactory of its actions; MV filter items are actions of their
// own that the layout holds outside the factory (FindAction does not see them). A scene only
// points to actions and is valid until the next edit. Refused input (missing or wrong options,
// unknown ids, sizes below 1) logs a line and changes nothing.
// Thread contract: one thread (the editor service's task thread), no locks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/layout/EditorLayoutOptions.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/RenderScene.h"
#include "renderer/options/AugmentationOption.h"
#include "renderer/options/MvBlendOption.h"
#include "renderer/options/VideoLayoutOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/rhi/Color4B.h"

namespace zerivo::nerbo {

// Where a pip lies, normalised to the layout.
struct PipLayout {
    float width = 1.0f;
    float height = 1.0f;
    float centerX = 0.5f;
    float centerY = 0.5f;
    float scale = 1.0f;
    float rotation = 0.0f;  // radians
    float alpha = 1.0f;
};

class NerboEditorLayout : public ActionFactory {
  public:
    static constexpr int32_t kErrorSize = -10007006;
    static constexpr int32_t kMainTarget = 1;
    static constexpr int32_t kFlipNoStream = -4;
    static constexpr int32_t kFlipUnknownStream = -10008008;

    using InitCallback = std::function<void(int64_t*)>;
    using TextureCallback = std::function<uint32_t(uint32_t, uint32_t, uint32_t, int64_t)>;
    using DestroyCallback = std::function<void()>;

    NerboEditorLayout() = default;
    ~NerboEditorLayout();

    // Size and main track.
    int32_t Init(int32_t width, int32_t height);
    int32_t OnChange(int32_t width, int32_t height);
    void AddStream(uint32_t* streamActionId, std::shared_ptr<VideoStreamOption> option);
    void AddTransition(uint32_t* transitionId, uint32_t firstStream, uint32_t secondStream,
                       std::shared_ptr<Option> option);
    void SetBackgroundColor(uint32_t rgb);
    void SetDisplayOutput(uint32_t* actionId, std::shared_ptr<Option> option);
    void SetBufferOutput(uint32_t* actionId, std::shared_ptr<Option> option);
    std::shared_ptr<Option> GetActionOption(uint32_t actionId) const;
    Action* FindAction(uint32_t actionId) const;
    std::shared_ptr<Option> GetStreamGroupOption(int32_t streamActionId, uint32_t* groupId) const;
    std::shared_ptr<RenderScene> Request();
    void Reset();

    // Picture-in-picture and stream adjustments.
    void AddPip(uint32_t* streamActionId, uint32_t* layoutActionId,
                std::shared_ptr<VideoStreamOption> option);
    void UpdatePip(int32_t streamId, std::shared_ptr<VideoStreamOption> option);
    void RemovePip(int32_t streamId);
    void SortPip();
    // Leaves `layout` unchanged (and logs) for an unknown display mode, and in modes 1 and 2 for a
    // video or layout side below 1.
    static void CalcPipLayout(PipLayout& layout, const VideoStreamOption& option,
                              int32_t layoutWidth, int32_t layoutHeight);
    void SetPureColorBorder(int32_t streamId, uint32_t color, float contentWidth,
                            float contentHeight, float borderWidth, float cornerRadius);
    void RemovePureColorBorder(int32_t streamId);
    void SetBrightness(int32_t streamId, float value);
    void SetContrast(int32_t streamId, float value);
    void SetSaturation(int32_t streamId, float value);
    void SetSharpness(int32_t streamId, float value);
    void SetVignette(int32_t streamId, float value);
    int32_t SetPipFlip(int32_t streamId, bool flip);

    // Filters, animation effects, blurred backgrounds, render hooks.
    void ApplyFilter(uint32_t* actionId, std::shared_ptr<Option> option, int32_t target);
    bool UpdateFilter(std::shared_ptr<Option> option, int32_t target);
    void SetFilter(int32_t target, std::shared_ptr<Option> option);
    void ApplyAnimationEffect(uint32_t* actionId, std::shared_ptr<Option> option);
    bool UpdateAnimationEffect(uint32_t actionId, std::shared_ptr<Option> update);
    void RemoveAnimationEffect(uint32_t actionId);
    // The new range's index; -1 without request or when no main stream has the target. The
    // target stream then clears with alpha 0 (same colour), so the blur shows around it.
    int32_t AddBlurBackgroundDisplay(std::shared_ptr<Option> request);
    void DeleteBlurBackgroundDisplay(int32_t index, int32_t targetStreamId);
    void SetCustomInterface(uint32_t* actionId, InitCallback init, TextureCallback texture,
                            DestroyCallback destroy);
    void SetTextureInterface(uint32_t* actionId, InitCallback init, TextureCallback texture,
                             DestroyCallback destroy);

    // MV composition.
    void SetMVAnimationMap(std::shared_ptr<MvAnimationMap> animations, int64_t endTime);
    void SetMVVideoStream(std::shared_ptr<MvBlendOption> option);
    void SetMVBlend(std::shared_ptr<MvBlendOption> option, int32_t blendType);
    void SetMVAnimation(std::shared_ptr<MvBlendOption> option);
    void SetMVFreeze(std::shared_ptr<MvBlendOption> option);
    void SetMVFilter(std::shared_ptr<MvBlendOption> option);
    bool ClearMV();
    Action* BuildMVChain(Action* main);

    // Views, captions, tailer, graffiti.
    void AddGifView(uint32_t* id, std::shared_ptr<Option> option);
    void AddImageDataView(uint32_t* id, std::shared_ptr<Option> option);
    bool AddImageView(uint32_t* id, std::shared_ptr<Option> option);
    void AddTextView(uint32_t* id, std::shared_ptr<Option> option);
    void AddGifTextView(uint32_t* id, std::shared_ptr<Option> option);
    void AddCompoundTextGroup(uint32_t* captionId, std::shared_ptr<Option> caption,
                              std::shared_ptr<Option> group,
                              const std::vector<std::shared_ptr<Option>>& items);
    // `group` must be the text group of a caption of this layout; anything else is refused.
    void UpdateCompoundTextGroup(Action* group, const std::vector<std::shared_ptr<Option>>& items);
    void DeleteView(uint32_t id);
    void ApplyTailer(uint32_t* id, std::shared_ptr<Option> option);
    void ApplyGraffiti(uint32_t* id, std::shared_ptr<Option> option);

    // Read-only views for the editor engine and tests.
    int32_t width() const { return mLayoutWidth; }
    int32_t height() const { return mLayoutHeight; }
    tolm::Color4B backgroundColor() const { return mBackgroundColor; }
    ActionGroup* streamGroup() const { return mStreamGroup; }
    ActionGroup* animationFilterGroup() const { return mAnimationFilterGroup; }
    const std::vector<std::pair<int32_t, Action*>>& pips() const { return mPips; }
    const std::vector<Action*>& views() const { return mViews; }
    const std::map<int32_t, Action*>& mvItems() const { return mMVItems; }
    const std::map<int32_t, PipLayout>& pipLayouts() const { return mPipLayouts; }
    int64_t mvEndTime() const { return mMVEndTime; }
    // Every live action in creation order: the factory's, then the MV filter items.
    std::vector<Action*> ActionsInCreationOrder() const;

  private:
    Action* NewAction();
    void NoteCreated(uint32_t id);
    ActionGroup* NewGroup(uint32_t kind);
    void Remove(Action* action);
    void AddStreamLayer(int32_t width, int32_t height);
    void UpdateStreamTransform();
    void ResetLinks();
    void RemoveAllActions();
    void AddView(uint32_t* id, std::shared_ptr<Option> option);
    // One action per item option, attached to `group` in order; null items are skipped.
    void AttachItems(Action* group, const std::vector<std::shared_ptr<Option>>& items);
    void SetTargetFilter(std::map<int32_t, Action*>& filters, uint32_t* actionId,
                         std::shared_ptr<Option> option, int32_t target);
    std::shared_ptr<VideoLayoutOption> MakeLayoutOption(const VideoStreamOption& option);
    // Recomputes `layoutOption` from its own values and `streamOption`; keeps a copy per stream.
    void PlaceLayout(VideoLayoutOption& layoutOption, const VideoStreamOption& streamOption);
    AugmentationOption* FindAugmentation(int32_t streamId) const;
    Action* InstallHook(Action* old, uint32_t* actionId, InitCallback init, TextureCallback texture,
                        DestroyCallback destroy);
    void DeleteMvAction(Action* action);

    std::map<int32_t, Action*> mMVItems;
    std::shared_ptr<MvAnimationMap> mMVAnimationMap;
    int64_t mMVEndTime = 0;
    int32_t mLayoutWidth = 0;
    int32_t mLayoutHeight = 0;
    ActionGroup* mStreamGroup = nullptr;
    std::vector<Action*> mViews;
    std::vector<std::pair<int32_t, Action*>> mPips;
    std::map<int32_t, Action*> mPipLayoutActions;
    std::map<int32_t, Action*> mPipBorderActions;
    ActionGroup* mAnimationFilterGroup = nullptr;
    std::map<int32_t, Action*> mFilters;
    Action* mDisplayOutput = nullptr;
    Action* mBufferOutput = nullptr;
    Action* mTailer = nullptr;
    Action* mGraffiti = nullptr;
    tolm::Color4B mBackgroundColor{0, 0, 0, 255};
    Action* mCustomRender = nullptr;
    Action* mTextureRender = nullptr;
    std::map<int32_t, Action*> mTargetFilters;
    std::map<uint32_t, ActionGroup*> mStreamGroups;
    std::map<int32_t, PipLayout> mPipLayouts;

    // Ids of the factory's actions in creation order (removed ones are skipped when read).
    std::vector<uint32_t> mCreated;
    // MV filter items, held outside the factory.
    std::vector<std::unique_ptr<Action>> mMvOwned;
};

}  // namespace zerivo::nerbo
