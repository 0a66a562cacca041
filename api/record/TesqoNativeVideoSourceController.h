#pragma once
// TesqoNativeVideoSourceController: the live picture settings of one video source over the
// engine's VideoSourceController (shared with the engine, which applies each change through its
// modify mask): preview window, mode and size; output layout, border and mirror; preview
// mirror, beauty and filters. The wrapper keeps the last value set (for its getters and change
// tests) and never reads these back from the engine.
// - Preview render mode: public 0 stretch, 1 aspect cover, 2 aspect fit; the engine numbers them
//   2, 1, 0 (an unknown public value is stretch, an unknown engine value reads 0).
// - Sizes in points are truncated to unsigned pixels; sides that are not finite, negative or
//   above 16384 are refused with a log line.
// - The layout and border are copied; the engine border follows the layout's display size and
//   is cleared while either is missing. A null layout gives the engine an all-zero layout.
// - Mirror: with isMirror the output is mirrored left to right when isHorizeontalMirror, else top
//   to bottom; the preview mirror is always left to right.
// - beautifyStatus starts YES without telling the engine; a change of status or value does.
// - Filters are installed when the object, its path or its parameter string differ from the last
//   installed, so an edited filter set again reaches the engine.
// - The layer is handed to the engine as an unretained handle: whoever sets it keeps it alive.
// Thread contract: no lock of its own; use it from the owning controller's queue or the main
// queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/ZanfoGeometry.h"
#include "api/record/TesqoNativeControllerBase.h"
#include "api/record/TesqoNativeVideoSourceInfo.h"
#include "api/record/ZanfoVideoRecordBorderInfo.h"
#include "api/record/ZanfoVideoRecordLayoutParam.h"
#include "engine/model/media_source/VideoSourceController.h"
#include "platform/gl/OffscreenView.h"

namespace zanfo {

class TesqoNativeVideoSourceController : public TesqoNativeControllerBase {
  protected:
    struct Token {
        explicit Token() = default;
    };

  public:
    using NativeController = zerivo::nerbo::media_source::VideoSourceController;

    // Null, with a log line, for a null engine controller.
    static std::shared_ptr<TesqoNativeVideoSourceController> initWithVideoController(
        std::shared_ptr<NativeController> controller);
    // Not usable: reports "please use initWithVideoController:" and answers null.
    static std::shared_ptr<TesqoNativeVideoSourceController> init();

    TesqoNativeVideoSourceController(Token, std::shared_ptr<NativeController> controller);
    virtual ~TesqoNativeVideoSourceController();
    TesqoNativeVideoSourceController(const TesqoNativeVideoSourceController&) = delete;
    TesqoNativeVideoSourceController& operator=(const TesqoNativeVideoSourceController&) = delete;

    bool needOutput() const override;
    void setNeedOutput(bool needOutput) override;
    bool needRender() const override;
    void setNeedRender(bool needRender) override;

    // The view the engine presents the preview into; empty when none or gone.
    std::shared_ptr<platform::OffscreenView> layer() const;
    void setLayer(const std::shared_ptr<platform::OffscreenView>& layer);
    uint64_t previewRenderMode() const;
    void setPreviewRenderMode(uint64_t mode);
    ZanfoSize previewResolution() const;
    void setPreviewResolution(ZanfoSize size);

    const std::shared_ptr<ZanfoVideoRecordLayoutParam>& layout() const { return layout_; }
    virtual void setLayout(const std::shared_ptr<const ZanfoVideoRecordLayoutParam>& layout);
    const std::shared_ptr<ZanfoVideoRecordBorderInfo>& borderInfo() const { return borderInfo_; }
    void setBorderInfo(const std::shared_ptr<const ZanfoVideoRecordBorderInfo>& borderInfo);

    bool isMirror() const { return isMirror_; }
    void setIsMirror(bool mirror);
    bool isPreviewMirror() const { return isPreviewMirror_; }
    void setIsPreviewMirror(bool mirror);
    bool isHorizeontalMirror() const { return isHorizeontalMirror_; }
    void setIsHorizeontalMirror(bool horizontal);
    bool beautifyStatus() const { return beautifyStatus_; }
    void setBeautifyStatus(bool on);
    int32_t beautifyValue() const { return beautifyValue_; }
    void setBeautifyValue(int32_t value);

    const std::shared_ptr<ZanfoEffectFilter>& filter() const { return filter_; }
    void setFilter(const std::shared_ptr<ZanfoEffectFilter>& filter);
    const std::shared_ptr<ZanfoEffectFilter>& animationFilter() const { return animationFilter_; }
    void setAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter);

    const std::shared_ptr<TesqoNativeVideoSourceInfo>& info() const { return info_; }
    const std::shared_ptr<NativeController>& nativeVideoController() const {
        return nativeVideoController_;
    }

  private:
    // What an installed filter was made from.
    struct FilterKey {
        std::optional<std::string> path;
        std::optional<std::string> params;
        bool operator==(const FilterKey&) const = default;
    };

    void updateBorder();
    void updateBeauty();
    void updateMirror();

    bool isMirror_ = false;
    bool isPreviewMirror_ = false;
    bool isHorizeontalMirror_ = false;
    bool beautifyStatus_ = true;
    int32_t beautifyValue_ = 0;
    std::shared_ptr<TesqoNativeVideoSourceInfo> info_;
    std::shared_ptr<ZanfoVideoRecordLayoutParam> layout_;
    std::shared_ptr<ZanfoVideoRecordBorderInfo> borderInfo_;
    std::shared_ptr<ZanfoEffectFilter> filter_;
    FilterKey filterKey_;
    std::shared_ptr<ZanfoEffectFilter> animationFilter_;
    FilterKey animationFilterKey_;
    const std::shared_ptr<NativeController> nativeVideoController_;
};

}  // namespace zanfo
