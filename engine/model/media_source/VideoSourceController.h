#pragma once
// VideoSourceController: the settings of one video source that may change while it records:
// preview window, mode and size, layout, border and mirrors in the output, and the preview's
// effect infos (display mirror, beauty, filter, animation filter, custom render). Setters store
// a value only when it differs; modify bits: beauty 1, filter 2, animation filter 4, custom
// render 8, layout size or render mode 16, display mirror 32. Replacing or clearing a present
// effect info queues its action id for removal (an info replaced by one of its own action id
// keeps that id and queues nothing).
//
// As an ActionSource it answers the preview node's updates: updateOption gives the video stream
// option at the layout's size (recorded while bit 16 is set, which it clears), updateAction
// drops the queued ids and decorates the node with the effect infos whose bits are set (custom
// render 2, beauty 3, filter 4, animation filter 5, display mirror 1). An animation filter
// whose folder holds no effect package is left out, so the chain stays whole.
//
// Thread contract: setters run on the application's thread while the recorder reads, updates
// and clears on its own: values and infos are kept under one (recursive) lock, getters answer
// copies, the mask is atomic (ModifyFlags).

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "engine/model/ActionSource.h"
#include "engine/model/AnimationFilterInfo.h"
#include "engine/model/CustomRenderInfo.h"
#include "engine/model/EffectFilterInfo.h"
#include "engine/model/Optional.h"
#include "engine/model/VideoBeautifyInfo.h"
#include "engine/model/media_source/MediaControllerBase.h"
#include "engine/model/media_source/ModifyFlags.h"
#include "engine/model/media_source/PureColorBorderInfo.h"
#include "engine/model/media_source/VideoLayoutInfo.h"
#include "engine/model/media_source/VideoMirrorInfo.h"
#include "engine/model/media_source/protocol/IVideoInfo.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {
class StickerManager;
}  // namespace zerivo::nerbo

namespace zerivo::nerbo::media_source {

// How the preview fits the window; the display layout draws it.
enum class VideoGravity : uint32_t { kResize = 0, kAspect = 1, kAspectFill = 2 };

class VideoSourceController : public MediaControllerBase, public ActionSource, public ModifyFlags {
  public:
    AVBASE_RTTI_CLASS_ID(VideoSourceController)

    static constexpr uint64_t kBeautifyBit = 1;
    static constexpr uint64_t kFilterBit = 2;
    static constexpr uint64_t kAnimationFilterBit = 4;
    static constexpr uint64_t kCustomRenderBit = 8;
    static constexpr uint64_t kLayoutBit = 16;
    static constexpr uint64_t kDisplayMirrorBit = 32;

    explicit VideoSourceController(std::shared_ptr<protocol::IVideoInfo> info);
    ~VideoSourceController() override;

    static std::shared_ptr<ActionSource> Create(std::shared_ptr<protocol::IVideoInfo> info);
    // A new controller held by a new sticker manager (base position 6) over it.
    static std::shared_ptr<StickerManager> CreateForRecorder(
        std::shared_ptr<protocol::IVideoInfo> info);
    // The controller behind `source`: itself, or the origin of an extension (one level); empty
    // when neither is a video controller.
    static std::shared_ptr<VideoSourceController> GetVideoController(
        const std::shared_ptr<ActionSource>& source);
    static VideoSourceController* GetVideoController(ActionSource* source);

    virtual void* RTTI_Cast(uint64_t clsId);
    void* RTTI_CastTo(uint64_t clsId) override { return RTTI_Cast(clsId); }

    std::shared_ptr<protocol::IVideoInfo> getVideoInfo() const { return info_; }
    void* getDisplayWindow() const;
    void setDisplayWindow(void* window);
    VideoGravity getDisplayMode() const;
    void setDisplayMode(VideoGravity mode);
    uint32_t getDisplayWidth() const;
    uint32_t getDisplayHeight() const;
    // Both sides, or 0 x 0 when either is 0.
    void setDisplayResolution(uint32_t width, uint32_t height);

    VideoLayoutInfo getLayoutInfo() const;
    Optional<PureColorBorderInfo> getBorderInfo() const;
    Optional<VideoMirrorInfo> getMirrorInfo() const;
    Optional<VideoMirrorInfo> getDisplayMirrorInfo() const;
    Optional<VideoBeautifyInfo> getBeautifyInfo() const;
    Optional<EffectFilterInfo> getFilterInfo() const;
    Optional<AnimationFilterInfo> getAnimationFilterInfo() const;
    Optional<CustomRenderInfo> getCustomRenderInfo() const;

    void setLayoutInfo(const VideoLayoutInfo& layout);
    void setBorderInfo(const Optional<PureColorBorderInfo>& border);
    void setMirrorInfo(const Optional<VideoMirrorInfo>& mirror);
    void setDisplayMirrorInfo(const Optional<VideoMirrorInfo>& info);
    void setBeautifyInfo(const Optional<VideoBeautifyInfo>& info);
    void setFilterInfo(const Optional<EffectFilterInfo>& info);
    void setAnimationFilterInfo(const Optional<AnimationFilterInfo>& info);
    void setCustomRenderInfo(const Optional<CustomRenderInfo>& info);
    // Keeps a present border's layout size equal to the layout's.
    void updateLayout();

    // Moves the queued removed action ids out, leaving the queue empty.
    std::set<uint64_t> takeRemovedActionIds();

    std::shared_ptr<ActionUpdateResult> updateAction(ActionWrapper* wrapper, uint32_t width,
                                                     uint32_t height) override;
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;

  private:
    template <class T>
    void setEffectInfo(Optional<T> VideoSourceController::*stored, const Optional<T>& next,
                       uint64_t bit);
    void updateLayoutForBorder() REQUIRES(mutex_);

    const std::shared_ptr<protocol::IVideoInfo> info_;
    // Recursive: updateAction takes the removed ids through takeRemovedActionIds under it.
    mutable platform::RecursiveMutex mutex_;
    std::set<uint64_t> removedIds_ GUARDED_BY(mutex_);
    void* displayWindow_ GUARDED_BY(mutex_) = nullptr;
    VideoGravity displayMode_ GUARDED_BY(mutex_) = VideoGravity::kAspectFill;
    uint32_t displayWidth_ GUARDED_BY(mutex_) = 0;
    uint32_t displayHeight_ GUARDED_BY(mutex_) = 0;
    VideoLayoutInfo layout_ GUARDED_BY(mutex_);
    Optional<VideoMirrorInfo> mirror_ GUARDED_BY(mutex_);
    Optional<VideoMirrorInfo> displayMirror_ GUARDED_BY(mutex_);
    Optional<PureColorBorderInfo> border_ GUARDED_BY(mutex_);
    Optional<VideoBeautifyInfo> beautify_ GUARDED_BY(mutex_);
    Optional<EffectFilterInfo> filter_ GUARDED_BY(mutex_);
    Optional<AnimationFilterInfo> animationFilter_ GUARDED_BY(mutex_);
    Optional<CustomRenderInfo> customRender_ GUARDED_BY(mutex_);
};

}  // namespace zerivo::nerbo::media_source
