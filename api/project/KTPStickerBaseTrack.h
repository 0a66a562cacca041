#pragma once
// A sticker track that stands for one positioned sticker: placement as fractions of the output
// size (centre and size, in the axes of the public sticker), timing on the timeline in seconds,
// rotation in radians, mirroring and the sticker's frame animations.
//
// Dictionary form: the "Type" of KTPStickerTrack, "ApiVersion" (32-bit integer), "TimelineIn",
// "TimelineOut", "Rotation", "X", "Y", "Width", "Height" (single precision), "Mirror" (boolean)
// and "Actions" (always written). Loading reads "OutputWidth" and "OutputHeight" (never written)
// as outputSize, the size the actions are built against. An element of "Actions" that is no
// object is skipped alone with a warning; one of an unknown tag is kept raw (KTPAction.h).
// stickerId, outputSize and the controller are not saved.
//
// fillStickerBaseInfo writes the track into a public sticker against outputSize (pixels, double
// precision): the track's stickerId when above 0, display size before size and centre, start and
// length, and the actions' public objects. updateWithSticker reads it back, the track id from the
// sticker's nodeId; a sticker whose display size has a side of 0 or less leaves the fractions as
// they were, with a log line. updateTrackId retargets every action's public object.
//
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "api/edit/objects/ZanfoRenderBaseController.h"
#include "api/edit/objects/ZanfoSticker.h"
#include "api/project/KTPAction.h"
#include "api/project/KTPStickerTrack.h"

namespace zanfo {

class KTPStickerBaseTrack : public KTPStickerTrack {
  public:
    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    void fillStickerBaseInfo(ZanfoSticker& sticker);
    // Nothing is refused with a log line and changes nothing.
    virtual void updateWithSticker(const std::shared_ptr<ZanfoSticker>& sticker);
    // Keeps the controller, then updateWithSticker with its model; a controller of no sticker is
    // refused with a log line.
    void updateWithController(const std::shared_ptr<ZanfoRenderBaseController>& controller);
    void updateTrackId(int32_t trackId) override;

    // A public sticker of the track's kind.
    virtual std::shared_ptr<ZanfoSticker> toSticker() = 0;

    int32_t stickerId() const { return stickerId_; }
    void setStickerId(int32_t stickerId) { stickerId_ = stickerId; }
    int32_t apiVersion() const { return apiVersion_; }
    void setApiVersion(int32_t apiVersion) { apiVersion_ = apiVersion; }
    double timelineIn() const { return timelineIn_; }
    void setTimelineIn(double value) { timelineIn_ = value; }
    double timelineOut() const { return timelineOut_; }
    void setTimelineOut(double value) { timelineOut_ = value; }
    float rotation() const { return rotation_; }
    void setRotation(float value) { rotation_ = value; }
    bool mirror() const { return mirror_; }
    void setMirror(bool value) { mirror_ = value; }
    float centerX() const { return centerX_; }
    void setCenterX(float value) { centerX_ = value; }
    float centerY() const { return centerY_; }
    void setCenterY(float value) { centerY_ = value; }
    float width() const { return width_; }
    void setWidth(float value) { width_ = value; }
    float height() const { return height_; }
    void setHeight(float value) { height_ = value; }
    ZanfoSize outputSize() const { return outputSize_; }
    void setOutputSize(ZanfoSize value) { outputSize_ = value; }
    ZanfoPoint normalizedCenter() const { return {centerX_, centerY_}; }
    ZanfoSize normalizedSize() const { return {width_, height_}; }

    std::vector<std::shared_ptr<KTPAction>>& internalActions() { return internalActions_; }
    // A copy of the list.
    std::vector<std::shared_ptr<KTPAction>> actions() const { return internalActions_; }

    const std::shared_ptr<ZanfoRenderBaseController>& controller() const { return controller_; }

  private:
    int32_t stickerId_ = 0;
    int32_t apiVersion_ = 0;
    double timelineIn_ = 0.0;
    double timelineOut_ = 0.0;
    float rotation_ = 0.0f;
    bool mirror_ = false;
    float centerX_ = 0.0f;
    float centerY_ = 0.0f;
    float width_ = 0.0f;
    float height_ = 0.0f;
    ZanfoSize outputSize_;
    std::vector<std::shared_ptr<KTPAction>> internalActions_;
    std::shared_ptr<ZanfoRenderBaseController> controller_;
};

}  // namespace zanfo
