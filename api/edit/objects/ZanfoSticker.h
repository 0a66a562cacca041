#pragma once
// A picture laid over the video for a stretch of time: a render model (ZanfoRenderModel.h, render
// mode 0, all six autoresizing bits) with an identity, a kind (0 image, 1 animated, 2 caption), a
// resource (image file, template folder or caption package) and its frame animations.
//
// stickerId takes the low 32 bits of ZanfoStickerIDGenerator at creation; refreshStickerId
// replaces it and nothing else. A sticker is made only through its kind's factory (there is no
// plain constructor). cloneFrom takes the render values, then, from another sticker, its kind,
// originSize, resource, nodeId and the same action objects in a new list; stickerId and
// apiVersion stay. toDictionary is empty here; kinds with a dictionary form override it.
// Values go to the engine through ZanfoStickerMicroseconds (seconds truncated toward zero,
// saturating; NaN gives 0) and ZanfoStickerEngineFloat.
//
// Not thread-safe: a sticker belongs to the thread that edits it. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/KTPDictionary.h"
#include "api/edit/objects/ZanfoAction.h"
#include "api/edit/objects/ZanfoFrameAnimationProtocol.h"
#include "api/edit/objects/ZanfoRenderModel.h"

namespace zanfo {

int64_t ZanfoStickerMicroseconds(double seconds);
// A model value as the single-precision float an engine record or call takes: 0, with a log line
// naming `what`, when it is NaN, infinite or beyond the float range.
float ZanfoStickerEngineFloat(double value, const char* what);

class ZanfoSticker : public ZanfoRenderModel, public ZanfoFrameAnimationProtocol {
  public:
    enum StickerType : uint64_t { kImage = 0, kGif = 1, kCaption = 2 };

    // The side of the square reference display of sticker templates.
    static constexpr double DefaultDisplaySize() { return 640.0; }

    int32_t stickerId() const { return stickerId_; }
    void refreshStickerId(int32_t stickerId) { stickerId_ = stickerId; }
    uint64_t stickerType() const { return stickerType_; }
    const std::string& resourePath() const { return resourePath_; }
    // The engine node that shows the sticker (0: none); the sticker render sets it. A caption keeps
    // it in its native caption.
    virtual int32_t nodeId() const { return nodeId_; }
    virtual void setNodeId(int32_t nodeId) { nodeId_ = nodeId; }
    int32_t apiVersion() const { return apiVersion_; }
    void setApiVersion(int32_t apiVersion) { apiVersion_ = apiVersion; }
    ZanfoSize originSize() const { return originSize_; }
    // Stores the size without a change report.
    void setOriginSize(ZanfoSize originSize) { originSize_ = originSize; }

    std::vector<std::shared_ptr<ZanfoAction>>& actions() { return actions_; }
    const std::vector<std::shared_ptr<ZanfoAction>>& actions() const { return actions_; }
    // A copy of the list.
    std::vector<std::shared_ptr<ZanfoAction>> getAllActionList() const { return actions_; }

    int32_t addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) override;
    int32_t removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) override;

    void cloneFrom(const ZanfoRenderModel& other) override;
    virtual std::shared_ptr<KTPDictionary> toDictionary() const;

  protected:
    // A new identity, the kind, the resource and no actions.
    ZanfoSticker(uint64_t stickerType, std::string resourcePath);

    // The engine's record of this sticker (`record` made on first use with the sticker's id),
    // its resource and placement brought up to date.
    template <typename Info>
    Info& nativePlacement(std::shared_ptr<Info>& record) const {
        if (!record) {
            record = std::make_shared<Info>();
            record->stickerId = static_cast<uint64_t>(static_cast<int64_t>(stickerId()));
        }
        record->resourcePath = resourePath();
        record->width = ZanfoStickerEngineFloat(normalizedSize().width, "normalized width");
        record->height = ZanfoStickerEngineFloat(normalizedSize().height, "normalized height");
        record->centerX = ZanfoStickerEngineFloat(normalizedCenter().x, "normalized centre x");
        record->centerY = ZanfoStickerEngineFloat(normalizedCenter().y, "normalized centre y");
        record->rotation = ZanfoStickerEngineFloat(rotation(), "rotation");
        return *record;
    }

  private:
    int32_t stickerId_;
    uint64_t stickerType_;
    std::string resourePath_;
    int32_t nodeId_ = 0;
    int32_t apiVersion_ = 0;
    ZanfoSize originSize_;
    std::vector<std::shared_ptr<ZanfoAction>> actions_;
};

}  // namespace zanfo
