#pragma once
// A picture-in-picture clip (KTPBaseVideoTrackClip.h, "ClassType" "pip"): a video or still image
// over the main track, placed by its centre and size as fractions of the output size, with scale,
// opacity, rotation (radians) and a border. It mirrors the editor's clip controller
// (ZanfoPipClipController) it was last updated from, held strongly.
//
// updateWithPipClipController copies the controller's clip and keeps the controller; a clip
// without a border leaves the held border in place. Voice effect, fades and actions are rebuilt
// from the clip; other effects and actions kept as read stay after them. toNativeClip answers the
// controller's clip while a controller is held, else a new public clip on every call (the source's
// facts read from its file; a missing file leaves the clip with its path only).
//
// Dictionary form: the base's keys, "Scale", "Alpha", "X", "Y", "OutputRotation" (single
// precision) and "Border" (the border's dictionary; left out without a border). A "Border" that
// is not an object gives no border (logged). width, height and the controller are not saved.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/ZanfoGeometry.h"
#include "api/edit/objects/ZanfoPipClipController.h"
#include "api/project/KTPBaseVideoTrackClip.h"
#include "api/project/KTPClipBorderInfo.h"

namespace zanfo {

class KTPPipVideoTrackClip : public KTPBaseVideoTrackClip {
  public:
    static std::optional<std::string> ClipClassType() { return "pip"; }
    std::optional<std::string> clipClassType() const override { return ClipClassType(); }

    static std::shared_ptr<KTPPipVideoTrackClip> initWithDictionary(
        const KTPDictionary* dictionary) {
        return KTPBaseVideoTrackClip::initWithDictionary<KTPPipVideoTrackClip>(dictionary);
    }
    // A new clip, then updateWithPipClipController.
    static std::shared_ptr<KTPPipVideoTrackClip> initWithPipClipController(
        const std::shared_ptr<ZanfoPipClipController>& controller);

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // Takes everything from the controller's clip and keeps the controller; no controller or no
    // clip is refused with a warning.
    void updateWithPipClipController(const std::shared_ptr<ZanfoPipClipController>& controller);
    // The controller's clip, or a new clip from the fields: type 1 stays an image, any other type
    // is a video; centre in pixels of outputSize; actions added as frame animations.
    std::shared_ptr<ZanfoPipClip> toNativeClip();

    // (centerX, centerY).
    ZanfoPoint normalizedCenter() const { return {centerX_, centerY_}; }
    // (width, height); a side of 0 or less first takes the controller clip's (0 without one).
    ZanfoSize normalizedSize();

    double scale() const { return scale_; }
    void setScale(double value) { scale_ = value; }
    double alpha() const { return alpha_; }
    void setAlpha(double value) { alpha_ = value; }
    double centerX() const { return centerX_; }
    void setCenterX(double value) { centerX_ = value; }
    double centerY() const { return centerY_; }
    void setCenterY(double value) { centerY_ = value; }
    double width() const { return width_; }
    void setWidth(double value) { width_ = value; }
    double height() const { return height_; }
    void setHeight(double value) { height_ = value; }
    double outputRotation() const { return outputRotation_; }
    void setOutputRotation(double value) { outputRotation_ = value; }
    const std::shared_ptr<KTPClipBorderInfo>& borderInfo() const { return borderInfo_; }
    const std::shared_ptr<ZanfoPipClipController>& editorClipController() const {
        return editorClipController_;
    }

  private:
    double scale_ = 0.0;
    double alpha_ = 0.0;
    double centerX_ = 0.0;
    double centerY_ = 0.0;
    double width_ = 0.0;
    double height_ = 0.0;
    double outputRotation_ = 0.0;
    std::shared_ptr<KTPClipBorderInfo> borderInfo_;
    std::shared_ptr<ZanfoPipClipController> editorClipController_;
};

}  // namespace zanfo
