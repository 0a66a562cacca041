#pragma once
// Where and how one video source is drawn on the recorder's canvas: a render model (size, centre,
// their normalised forms, display size, render mode 0 stretch / 1 cover / 2 fit, autoresizing
// mask, change reports to its renderParamDelegate) plus a stacking order, zPosition (initially 0).
// A z-position change is reported with the bits ZanfoVideoRecordLayoutChangeTypeZPosition | size
// (0x100001) and the old and new value as numbers.
//
// native_model answers the engine's layout record: normalised size and centre (single precision;
// a value beyond the float range goes as 0 with a log line), zPosition, the engine render mode
// (public 1 -> 1, 2 -> 0, anything else -> 2) and the display size truncated to unsigned 32-bit
// (negative -> 0, saturating).
//
// Not thread-safe: a layout belongs to the thread that edits it. Held by std::shared_ptr.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoRenderModel.h"
#include "engine/model/media_source/VideoLayoutInfo.h"

namespace zanfo {

inline constexpr uint64_t ZanfoVideoRecordLayoutChangeTypeZPosition = 0x100000;

// The engine's number of a public render mode: 0 -> 2, 1 -> 1, 2 -> 0, anything else -> 2.
uint32_t ZanfoVideoRecordEngineRenderMode(uint64_t publicRenderMode);

class ZanfoVideoRecordLayoutParam : public ZanfoRenderModel {
  public:
    // Render mode 0, autoresizing mask 0 (a plain `new`).
    ZanfoVideoRecordLayoutParam() = default;
    // The mode with every autoresizing bit (63).
    explicit ZanfoVideoRecordLayoutParam(uint64_t renderMode);

    static std::shared_ptr<ZanfoVideoRecordLayoutParam> initWithRenderMode(uint64_t renderMode);

    int32_t zPosition() const { return zPosition_; }
    // Stores a different value and reports it (see above); the same value changes nothing.
    void setZPosition(int32_t zPosition);
    using ZanfoRenderModel::setAutoresizingMask;

    // The render state of any model, then the z-position of another layout through setZPosition.
    void cloneFrom(const ZanfoRenderModel& other) override;
    // A new layout (plain `new`) cloned from this one; the delegate is not copied.
    std::shared_ptr<ZanfoVideoRecordLayoutParam> copyWithZone() const;
    std::shared_ptr<ZanfoRenderModel> copy() const override { return copyWithZone(); }

    zerivo::nerbo::media_source::VideoLayoutInfo native_model() const;

  private:
    int32_t zPosition_ = 0;
};

}  // namespace zanfo
