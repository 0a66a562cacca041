#pragma once
// VideoOutputLayout: the multi-source recorder's buffer output (tag 8) that feeds the encoder.
// Its inner group (VideoOutputInnerSource) holds the background under id 0, each source output
// under 0x10000000 + its z-position (so sources stack by z) and the global stickers from
// 0x20000000. While recording the inner group is the output's dependency 0 (its input); otherwise
// it hangs as attachment 0 and the output is disabled.
// Sizes below 1 become 1. The output option is kept and changed in place; every pass records it.
// Thread contract: not locked; used on the recorder plugin's task queue.
// Casts: RTTI_CastTo answers its own class id and ActionSource's.

#include <cstdint>
#include <map>
#include <memory>

#include "engine/layout/VideoOutputConfig.h"
#include "engine/layout/VideoOutputInnerSource.h"
#include "engine/layout/VideoSourceOutputLayout.h"
#include "engine/model/ActionSource.h"
#include "engine/model/ActionWrapper.h"
#include "engine/model/Optional.h"
#include "engine/model/media_source/BackgroundInfo.h"
#include "engine/model/media_source/VideoSourceController.h"

namespace zerivo::nerbo {

class StickerManager;

class VideoOutputLayout : public ActionSource {
  public:
    AVBASE_RTTI_CLASS_ID(VideoOutputLayout)

    static constexpr uint64_t kSourceBase = 0x10000000;
    static constexpr uint64_t kStickerBase = 0x20000000;

    ~VideoOutputLayout() override;

    void* RTTI_CastTo(uint64_t clsId) override;
    std::shared_ptr<ActionUpdateResult> updateAction(ActionWrapper* wrapper, uint32_t width,
                                                     uint32_t height) override;
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;

    // Keeps `wrapper` (made for this layout), makes the inner group and refreshes.
    void setUp(std::shared_ptr<ActionWrapper> wrapper);
    // Store when different, then refresh (inner group and output option).
    void setRecording(bool on);
    bool isRecording() const { return recording_; }
    void setConfig(const VideoOutputConfig& config);
    const VideoOutputConfig& getConfig() const { return config_; }
    // New size (a 0 side becomes 1): every source output and the output update at it. An empty
    // result when the size is the stored one.
    std::shared_ptr<ActionUpdateResult> resize(uint32_t width, uint32_t height);

    // Creates or updates the output of a source and links it under kSourceBase + z-position.
    std::shared_ptr<ActionUpdateResult> updateSourceOutput(
        uint64_t id, const media_source::VideoSourceController& controller,
        std::shared_ptr<ActionWrapper> content);
    bool removeSourceOutput(uint64_t id);
    // The background under id 0 of the inner group (present and enabled), or none. Answers the
    // pass's result: a rebuild when the attachment came or went.
    std::shared_ptr<ActionUpdateResult> setBackground(
        const Optional<media_source::BackgroundInfo>& background);
    // Hangs the stickers over the inner group from kStickerBase and answers their update.
    std::shared_ptr<ActionUpdateResult> updateGlobalStickers(StickerManager& stickers);

    const std::shared_ptr<ActionWrapper>& getWrapper() const { return wrapper_; }
    const std::shared_ptr<ActionWrapper>& getInnerWrapper() const { return innerWrapper_; }
    const std::shared_ptr<VideoOutputInnerSource>& getInnerSource() const { return innerSource_; }
    const std::map<uint64_t, std::shared_ptr<VideoSourceOutputLayout>>& getSourceOutputs() const {
        return sourceOutputs_;
    }
    const Optional<media_source::BackgroundInfo>& getBackground() const { return background_; }

  private:
    void refresh();

    VideoOutputConfig config_;
    bool recording_ = false;
    std::shared_ptr<ActionWrapper> wrapper_;
    std::map<uint64_t, std::shared_ptr<VideoSourceOutputLayout>> sourceOutputs_;
    std::shared_ptr<VideoOutputInnerSource> innerSource_;
    std::shared_ptr<ActionWrapper> innerWrapper_;
    Optional<media_source::BackgroundInfo> background_;
};

}  // namespace zerivo::nerbo
