#pragma once
// ZanfoVideoCameraControllerImpl: the camera source's controller. A video record controller whose
// native model is a recorder video source of the camera's preset size, whose display matrix flips
// the picture vertically ((x, y) -> (x, 1 - y)), which starts in preview and shows the camera in a
// GL preview view (ZanfoNewGLView) placed in the application's preview. It keeps the camera's
// output size (the layout's size) and aspect ratio (the output resolution's height over width) in
// step, so the camera picks a format that covers its place on the canvas.
// Events (30100, "src_type" "camera"): those of the video controller, and "setPreview" ("rcode":
// 0, or -4 without a preview view, a recorder or a registered native model).
// Threads: control members on the main queue, as the video controller.

#include <cstdint>
#include <memory>

#include "api/record/ZanfoCameraRecordSource.h"
#include "api/record/ZanfoVideoRecordControllerImpl.h"
#include "sdk/public/ZanfoNewGLView.h"

namespace zanfo {

class ZanfoVideoCameraControllerImpl : public ZanfoVideoRecordControllerImpl,
                                       public virtual ZanfoCameraRecordController,
                                       public ZanfoCameraRecordSourceControllerDelegate,
                                       public ZanfoNewGLViewDelegate {
  public:
    static constexpr const char* kClassName = "ZanfoVideoCameraControllerImpl";
    static constexpr int32_t kNoContentLayout = -4;

    // A controller over a camera source; null (log line) for a null source or another kind.
    static std::shared_ptr<ZanfoVideoCameraControllerImpl> initWithSource(
        const std::shared_ptr<ZanfoRecordSource>& source);

    explicit ZanfoVideoCameraControllerImpl(Token token);
    ~ZanfoVideoCameraControllerImpl() override;

    const char* className() const override { return kClassName; }

    std::shared_ptr<ZanfoCameraRecordSource> camera() const override;
    // The vertical flip about the picture's centre, in normalised coordinates.
    static platform::Transform3D cameraDisplayMatrix();
    void setupDisplayMatrix();

    bool needStartInPreview() const override { return true; }
    bool onPrepare() override;
    void setPreview(std::weak_ptr<platform::View> preview) override;
    std::shared_ptr<platform::View> setupContentView() override;
    const std::shared_ptr<ZanfoNewGLView>& previewView() const { return previewView_; }
    // 0, or kNoContentLayout without a preview view, a recorder or a registered native model.
    int32_t updateContentLayoutIfNeed();

    void setLayoutParam(const std::shared_ptr<ZanfoVideoRecordLayoutParam>& layout) override;
    void onZanfoRenderModel(ZanfoRenderModel& model, uint64_t changeType,
                            const ZanfoRenderValue& from, const ZanfoRenderValue& to) override;
    using ZanfoVideoRecordControllerImpl::onZanfoRenderModel;
    void onVideoResolutionDidChange(platform::Size from, platform::Size to) override;

    // ZanfoCameraRecordSourceControllerDelegate: nothing to do.
    void onCameraMirroredDidChange(bool /*mirrored*/) override {}
    // ZanfoNewGLViewDelegate.
    void zanfoGLViewLayout(const platform::Rect& frame) override;

    std::string mirdleEventSrcType() const override { return "camera"; }

  protected:
    void handOnMirdleHelper(const std::shared_ptr<ZanfoRecorderMirdleHelper>& helper) override;

  private:
    std::shared_ptr<ZanfoNewGLView> previewView_;
};

}  // namespace zanfo
