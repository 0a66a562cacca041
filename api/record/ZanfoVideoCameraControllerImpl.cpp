/*
 * Ties a camera source to the recorder. initWithSource builds the controller, gives it a native
 * model of the camera's preset size and then makes it the camera's delegate, in that order. Sizes
 * then flow back to the camera: a new output resolution becomes its aspect ratio, and the layout's
 * size becomes its adapter size. Most overrides run the base class first, because it stores the
 * state or creates the views that the camera step then uses.
 */
#include "api/record/ZanfoVideoCameraControllerImpl.h"

#include "api/record/TesqoNativeRecorderVideoSource.h"
#include "api/record/TesqoNativeRecorderVideoSourceController.h"
#include "api/record/TesqoNativeSource.h"
#include "api/record/TesqoNativeVideoDisplayMatrix.h"
#include "api/record/TesqoNativeVideoSourceInfo.h"
#include "api/record/ZanfoRecordLog.h"
#include "api/record/ZanfoRecorderImpl.h"
#include "api/record/ZanfoRecorderMirdleHelper.h"
#include "api/record/ZanfoVideoRecordLayoutParam.h"
#include "platform/view/View.h"

namespace zanfo {

std::shared_ptr<ZanfoVideoCameraControllerImpl> ZanfoVideoCameraControllerImpl::initWithSource(
    const std::shared_ptr<ZanfoRecordSource>& source) {
    // The cast gives null for a null source as well as for another kind, so one test covers both.
    const auto camera = std::dynamic_pointer_cast<ZanfoCameraRecordSource>(source);
    if (!camera) {
        ZANFO_RECORD_LOGW("camera controller needs a camera source");
        return nullptr;
    }
    auto controller = makeWithSource<ZanfoVideoCameraControllerImpl>(source);
    // Must follow makeWithSource: the motion callback works through a weak pointer to this object,
    // which is empty until a shared_ptr owns it.
    controller->startDeviceMotion();
    const platform::Size preset =
        ZanfoCameraRecordSource::presetResolutionFor(camera->resolution(), camera->orientation());
    // Comes before setupDisplayMatrix, which reaches the matrix through the native model and would
    // find nothing to set.
    controller->setNativeModel(
        TesqoNativeRecorderVideoSource::initWithVideoSize(ZanfoSize{preset.width, preset.height}));
    controller->setupDisplayMatrix();
    controller->onCameraMirroredDidChange(camera->isVideoMirror());
    // Registered last, so a call from the camera finds the model and the matrix in place.
    camera->setCameraControllerDelegate(
        std::static_pointer_cast<ZanfoCameraRecordSourceControllerDelegate>(controller));
    return controller;
}

ZanfoVideoCameraControllerImpl::ZanfoVideoCameraControllerImpl(Token token)
    : ZanfoVideoRecordControllerImpl(token) {}

ZanfoVideoCameraControllerImpl::~ZanfoVideoCameraControllerImpl() = default;

std::shared_ptr<ZanfoCameraRecordSource> ZanfoVideoCameraControllerImpl::camera() const {
    return std::dynamic_pointer_cast<ZanfoCameraRecordSource>(source());
}

platform::Transform3D ZanfoVideoCameraControllerImpl::cameraDisplayMatrix() {
    // Translate(0.5, 0.5) . RotateZ(pi) . RotateY(pi) . Translate(-0.5, -0.5), exactly: the two
    // half turns leave x, negate y and z; the translations put the flip about y = 0.5.
    platform::Transform3D m = platform::Transform3D::Identity();
    // Gives y' = -y + 1 and leaves x alone: the point (0.2, 0.25) goes to (0.2, 0.75).
    m.m22 = -1;
    m.m33 = -1;
    m.m42 = 1;
    return m;
}

void ZanfoVideoCameraControllerImpl::setupDisplayMatrix() {
    const auto controller = nativeRecorderVideoController();
    if (!controller || !controller->info()) return;
    if (const auto& matrix = controller->info()->displayMatrix()) {
        matrix->usingMatrix(cameraDisplayMatrix());
    }
}

bool ZanfoVideoCameraControllerImpl::onPrepare() {
    const bool prepared = ZanfoVideoRecordControllerImpl::onPrepare();
    if (prepared) updateContentLayoutIfNeed();
    return prepared;
}

void ZanfoVideoCameraControllerImpl::setPreview(std::weak_ptr<platform::View> preview) {
    if (const auto helper = mirdleHelper()) helper->markRecordSourceApiForElapsed("setPreview");
    // Has to run before the layer is used below: on the first preview the base calls
    // setupContentView, which creates previewView_.
    ZanfoVideoRecordControllerImpl::setPreview(std::move(preview));
    // A failing code does not end the call; it is reported as "rcode" in the event at the end.
    const int32_t result = updateContentLayoutIfNeed();
    if (const auto controller = nativeRecorderVideoController()) {
        if (previewView_) controller->setLayer(previewView_->layer());
        setNeedRender(true);
    }
    if (const auto recorder = recorderImpl(); recorder && nativeModel()) {
        recorder->updateSource(nativeModel());
    }
    sendMirdleEvent("setPreview", {{"rcode", result}});
}

std::shared_ptr<platform::View> ZanfoVideoCameraControllerImpl::setupContentView() {
    platform::Rect frame;
    // The base stores the new preview before it calls this method, so its bounds can be read here;
    // without a live preview the frame stays empty.
    if (const auto view = preview()) frame = {{0, 0}, view->boundsSize()};
    // The GL view is made once and kept. The delegate cast goes through this class, since the
    // delegate interface is a separate base that the type from shared_from_this does not lead to.
    if (!previewView_) {
        previewView_ = std::make_shared<ZanfoNewGLView>(frame);
        previewView_->setDelegate(std::static_pointer_cast<ZanfoNewGLViewDelegate>(
            std::static_pointer_cast<ZanfoVideoCameraControllerImpl>(shared_from_this())));
    }
    return platform::View::Create(frame);
}

int32_t ZanfoVideoCameraControllerImpl::updateContentLayoutIfNeed() {
    if (!previewView_ || !recorderImpl() || !nativeModel() || !nativeModel()->isInited()) {
        return kNoContentLayout;
    }
    return 0;
}

void ZanfoVideoCameraControllerImpl::zanfoGLViewLayout(const platform::Rect& /*frame*/) {
    updateContentLayoutIfNeed();
}

void ZanfoVideoCameraControllerImpl::onVideoResolutionDidChange(platform::Size from,
                                                                platform::Size to) {
    ZanfoVideoRecordControllerImpl::onVideoResolutionDidChange(from, to);
    // The width test guards the division. An output of 1080 x 1920 gives 1920 / 1080, about 1.78.
    if (const auto source = camera(); source && to.width > 0) {
        source->setAspectRatio(to.height / to.width);
    }
}

void ZanfoVideoCameraControllerImpl::setLayoutParam(
    const std::shared_ptr<ZanfoVideoRecordLayoutParam>& layout) {
    // The base returns early for a layout it already holds, yet the size is still handed to the
    // camera below.
    ZanfoVideoRecordControllerImpl::setLayoutParam(layout);
    const auto source = camera();
    if (source && layout) {
        source->setAdapterToOutputSize({layout->size().width, layout->size().height});
    }
}

void ZanfoVideoCameraControllerImpl::onZanfoRenderModel(ZanfoRenderModel& model,
                                                        uint64_t changeType,
                                                        const ZanfoRenderValue& from,
                                                        const ZanfoRenderValue& to) {
    ZanfoVideoRecordControllerImpl::onZanfoRenderModel(model, changeType, from, to);
    const auto layout = layoutParam();
    // Tests for exactly 1, not for a bit, and for the installed layout by address, so a change
    // from some other model does not resize the camera.
    if (!layout || &model != layout.get() || changeType != 1) return;
    if (const auto source = camera()) {
        source->setAdapterToOutputSize({layout->size().width, layout->size().height});
    }
}

void ZanfoVideoCameraControllerImpl::handOnMirdleHelper(
    const std::shared_ptr<ZanfoRecorderMirdleHelper>& helper) {
    // Called by the base's setMirdleHelper when the helper changes, so the source reports through
    // the same helper as its controller.
    if (const auto source = camera()) source->setMirdleHelper(helper);
}

}  // namespace zanfo
