/*
 * Takes a source's frames through face detection and photo capture to the recorder, and keeps the
 * picture settings in step with the native video controller. onVideoFlush is the centre: frames
 * that come before the native model is registered wait, newest only, until onPrepare posts their
 * delivery to the main queue. Setters mostly return on an unchanged value, store it, pass it to
 * the native controller and call updateSource. frameMutex_ guards the waiting and last frames;
 * faceMutex_ guards the face manager's settings, the timings and the face callback.
 */
#include "api/record/ZanfoVideoRecordControllerImpl.h"

#include <utility>

#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/ZanfoStickerController.h"
#include "api/record/TesqoNativeRecorderAVSource.h"
#include "api/record/TesqoNativeRecorderVideoSource.h"
#include "api/record/TesqoNativeRecorderVideoSourceController.h"
#include "api/record/TesqoNativeVideoSourceInfo.h"
#include "api/record/ZanfoElapsedTimeStat.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordInnerVideoData.h"
#include "api/record/ZanfoRecordLog.h"
#include "api/record/ZanfoRecorderImpl.h"
#include "api/record/ZanfoRecorderMirdleHelper.h"
#include "api/record/ZanfoSerialQueue.h"
#include "api/record/ZanfoVideoRecordLayoutParam.h"
#include "engine/core/task/MainQueue.h"
#include "face_ar/ZanfoDeviceMotion.h"
#include "face_ar/ZanfoFaceManager.h"
#include "platform/view/View.h"

namespace zanfo {

using record_detail::kRecordSdkDebug;
using record_detail::kRecordSdkWarning;

std::shared_ptr<ZanfoVideoRecordControllerImpl> ZanfoVideoRecordControllerImpl::initWithSource(
    const std::shared_ptr<ZanfoRecordSource>& source) {
    auto controller = makeWithSource<ZanfoVideoRecordControllerImpl>(source);
    // Not done in the constructor, because weakSelf is empty until a shared_ptr owns the
    // controller.
    if (controller) controller->startDeviceMotion();
    return controller;
}

ZanfoVideoRecordControllerImpl::ZanfoVideoRecordControllerImpl(Token token)
    : ZanfoRecordControllerImpl(token),
      faceManager_(std::make_unique<ZanfoFaceManager>()),
      faceQueue_(std::make_unique<ZanfoSerialQueue>(kFaceQueueName)),
      deviceMotion_(std::make_unique<ZanfoDeviceMotion>()) {
    faceManager_->setDetectFaceCount(1);
}

ZanfoVideoRecordControllerImpl::~ZanfoVideoRecordControllerImpl() {
    // The rotation callback holds a raw this and writes rotateStep_ once the weak pointer has
    // expired, as it has by now, so the motion source is stopped while that member still exists.
    if (deviceMotion_) deviceMotion_->stop();
    if (photoTimer_) photoTimer_->Invalidate();
}

std::shared_ptr<ZanfoVideoRecordControllerImpl> ZanfoVideoRecordControllerImpl::self() {
    return std::dynamic_pointer_cast<ZanfoVideoRecordControllerImpl>(shared_from_this());
}

std::weak_ptr<ZanfoVideoRecordControllerImpl> ZanfoVideoRecordControllerImpl::weakSelf() {
    // Locking weak_from_this gives null for an object not yet shared, where shared_from_this would
    // throw.
    return std::dynamic_pointer_cast<ZanfoVideoRecordControllerImpl>(weak_from_this().lock());
}

// The callback may come before the object is shared (start delivers one update at once): then the
// step is only stored.
void ZanfoVideoRecordControllerImpl::startDeviceMotion() {
    // A second call while motion is running does nothing, so the callback is not replaced.
    if (!deviceMotion_ || deviceMotion_->isRunning()) return;
    std::weak_ptr<ZanfoVideoRecordControllerImpl> weak = weakSelf();
    deviceMotion_->setClockwiseRotateCallback([this, weak](int32_t step, double, double) {
        if (weak.expired()) {
            rotateStep_.store(step);
            return;
        }
        // Moves the step to the main queue, where the source is told. The block holds a weak
        // pointer too, so a queued step does not keep the controller alive.
        avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak, step] {
            if (auto controller = weak.lock()) controller->setMotionRotate(step);
        });
    });
    deviceMotion_->start();
}

std::shared_ptr<TesqoNativeRecorderVideoSourceController>
ZanfoVideoRecordControllerImpl::nativeRecorderVideoController() const {
    // The native model may be a video source or a combined audio and video source; both lead to a
    // recorder video controller. With neither, the assertion fires and null comes back, which is
    // why callers test the result.
    const auto& model = nativeModel();
    if (auto video = std::dynamic_pointer_cast<TesqoNativeRecorderVideoSource>(model)) {
        return video->recorderVideoController();
    }
    if (auto av = std::dynamic_pointer_cast<TesqoNativeRecorderAVSource>(model)) {
        return av->recorderVideoController();
    }
    ZANFO_RECORD_ASSERT_FAILURE("self.nativeModel CAN NOT BE NULL!!");
    return nullptr;
}

std::shared_ptr<TesqoNativeControllerBase> ZanfoVideoRecordControllerImpl::nativeController()
    const {
    return nativeRecorderVideoController();
}

// ---- life cycle ----

bool ZanfoVideoRecordControllerImpl::prepare(const std::shared_ptr<ZanfoRecorderImpl>& recorder) {
    const bool prepared = ZanfoRecordControllerImpl::prepare(recorder);
    // Sent for both outcomes: "rcode" is 0 on success and -1 on failure.
    sendMirdleEvent("ctrPrepare", {{"rcode", prepared ? 0 : -1}});
    return prepared;
}

bool ZanfoVideoRecordControllerImpl::onPrepare() {
    if (!ZanfoRecordControllerImpl::onPrepare()) return false;
    syncState();
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(frameMutex_);
        // Only notes that a frame is waiting. The frame is taken later, in deliverWaitingFrame, so
        // a newer one may still replace it before the posted block runs.
        waiting = waitingVideoData_ != nullptr;
    }
    if (waiting) {
        std::weak_ptr<ZanfoVideoRecordControllerImpl> weak = weakSelf();
        avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak] {
            if (auto controller = weak.lock()) controller->deliverWaitingFrame();
        });
    }
    return true;
}

void ZanfoVideoRecordControllerImpl::deliverWaitingFrame() {
    std::shared_ptr<ZanfoRecordInnerVideoData> waiting;
    {
        std::lock_guard<std::mutex> lock(frameMutex_);
        // Taking the frame out under the lock means it is delivered at most once. If a live frame
        // went through in the meantime, onVideoFlush has cleared this slot and no older picture
        // follows it. The recorder is called after the lock is released.
        waiting = std::exchange(waitingVideoData_, nullptr);
    }
    if (!waiting) return;
    if (auto recorder = recorderImpl()) recorder->addVideoData(waiting->buffer(), sourceId());
}

void ZanfoVideoRecordControllerImpl::start() {
    ZanfoRecordControllerImpl::start();
    sendMirdleEvent("ctrStart");
    // The face maximum and the timings are per session, so they begin afresh here.
    maxRealFaceCount_.store(0);
    std::lock_guard<std::mutex> lock(faceMutex_);
    // The stats are dropped, not zeroed: stop leaves out the entries of a stat that does not
    // exist, and customHandlerVideo creates its own on the first timed frame.
    innerFaceRecognitionCost_.reset();
    customFaceRecognitionCost_.reset();
}

void ZanfoVideoRecordControllerImpl::stop() {
    ZanfoRecordControllerImpl::stop();
    const bool sync = faceDectectSync();
    ZanfoParamDict param{{"pfc", faceDetectCount()},
                         {"mfc", maxRealFaceCount()},
                         {"sfr", sync},
                         {"uifr", useFaceDetect()}};
    // Timings are added only for synchronous detection. The lock ends with this block, so the
    // event below is sent without holding faceMutex_.
    if (sync) {
        std::lock_guard<std::mutex> lock(faceMutex_);
        if (innerFaceRecognitionCost_) {
            param.emplace_back("aifrc", innerFaceRecognitionCost_->avgTime());
            param.emplace_back("mifrc", innerFaceRecognitionCost_->slowestTime());
        }
        if (customFaceRecognitionCost_) {
            param.emplace_back("acfrc", customFaceRecognitionCost_->avgTime());
            param.emplace_back("mcfrc", customFaceRecognitionCost_->slowestTime());
        }
    }
    sendMirdleEvent("ctrStop", param);
}

void ZanfoVideoRecordControllerImpl::syncState() {
    ZanfoRecordControllerImpl::syncState();
    // Puts the current border on the content view again; without a content view this does nothing.
    updateContentViewBorder();
}

void ZanfoVideoRecordControllerImpl::destory() {
    ZanfoRecordControllerImpl::destory();
    // Dropped after the base has finished, so events sent during its teardown can still find the
    // helper.
    mirdleHelper_.reset();
}

// ---- frame road ----

void ZanfoVideoRecordControllerImpl::customHandlerVideo(
    const std::shared_ptr<platform::SampleBuffer>& buffer,
    const platform::Transform3D& displayMatrix) {
    // Times the whole base handler. The lock is taken after it returns, so a slow handler does not
    // hold up other users of faceMutex_.
    const uint64_t begin = ZanfoElapsedTimeStat::Begin();
    ZanfoRecordControllerImpl::customHandlerVideo(buffer, displayMatrix);
    const uint64_t elapsed = ZanfoElapsedTimeStat::End(begin);
    // A zero reading is left out, so it neither creates the stat nor pulls its average down.
    if (elapsed == 0) return;
    std::lock_guard<std::mutex> lock(faceMutex_);
    if (!customFaceRecognitionCost_) {
        customFaceRecognitionCost_ = std::make_shared<ZanfoElapsedTimeStat>();
    }
    customFaceRecognitionCost_->markWithElapsedTime(elapsed);
}

bool ZanfoVideoRecordControllerImpl::onVideoFlush(
    const std::shared_ptr<platform::SampleBuffer>& buffer,
    const platform::Transform3D& displayMatrix) {
    // A buffer without a picture is refused before anything else sees it; the steps below read the
    // picture's size.
    const auto pixels = platform::SafeSampleBufferGetImageBuffer(buffer);
    if (!pixels) {
        ZANFO_RECORD_LOG(kRecordSdkWarning, "video frame without picture refused: %s",
                         description().c_str());
        return false;
    }
    const auto video = nativeRecorderVideoController();
    if (video && video->info()) {
        // Follows the size of the actual frame, not the size the model was created with: a 1280 x
        // 720 picture sets 1280 x 720 before the frame is passed on.
        video->info()->resize(
            ZanfoSize{static_cast<double>(pixels->Width()), static_cast<double>(pixels->Height())});
    }
    // Detection and photo capture come before the test for a registered model, so they also get
    // frames the recorder cannot take yet.
    detectFaceWithSampleBuffer(buffer, sourceRotateToGravity(rotateStep_.load()));
    onRawPictureForTakePhoto(buffer);

    const auto& model = nativeModel();
    if (model && model->isInited()) {
        {
            std::lock_guard<std::mutex> lock(frameMutex_);
            // A live frame is about to go out, so an older waiting one must not be delivered after
            // it.
            waitingVideoData_.reset();
            if (needCacheLastFrame()) {
                // A new object for each frame, never an update in place: setNeedDisplay recognises
                // the last frame by its pointer.
                auto last = std::make_shared<ZanfoRecordInnerVideoData>();
                last->setBuffer(buffer);
                last->setDisplayMatrix(displayMatrix);
                lastVideoData_ = std::move(last);
            }
        }
        // Called outside frameMutex_, whose scope has just closed. The result is true only if
        // there is a recorder and it accepts the frame.
        auto recorder = recorderImpl();
        return recorder && recorder->addVideoData(buffer, sourceId());
    }
    // The model is not ready, so the frame replaces the one waiting: of frames 1, 2 and 3 only 3
    // is kept. The result is false because nothing has reached the recorder yet.
    auto waiting = std::make_shared<ZanfoRecordInnerVideoData>();
    waiting->setBuffer(buffer);
    waiting->setDisplayMatrix(displayMatrix);
    std::lock_guard<std::mutex> lock(frameMutex_);
    waitingVideoData_ = std::move(waiting);
    return false;
}

void ZanfoVideoRecordControllerImpl::setNeedDisplay() {
    if (!needCacheLastFrame()) return;
    std::shared_ptr<ZanfoRecordInnerVideoData> captured;
    {
        std::lock_guard<std::mutex> lock(frameMutex_);
        // Shows the last frame again, for instance after a resolution change when no new frame may
        // follow. The pointer is captured now to be checked again on the main queue.
        captured = lastVideoData_;
    }
    std::weak_ptr<ZanfoVideoRecordControllerImpl> weak = weakSelf();
    avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak, captured] {
        auto controller = weak.lock();
        if (!controller || !captured) return;
        // Tested when the block runs, since the model may have changed after it was posted.
        const auto& model = controller->nativeModel();
        if (!model || !model->isInited()) return;
        {
            std::lock_guard<std::mutex> lock(controller->frameMutex_);
            // If frame B has arrived since A was captured, the block ends here: B has taken its
            // own way to the recorder, and sending A now would put an old picture over it.
            if (controller->lastVideoData_ != captured) return;
        }
        if (auto recorder = controller->recorderImpl()) {
            recorder->addVideoData(captured->buffer(), controller->sourceId());
        }
    });
}

// ---- preview ----

void ZanfoVideoRecordControllerImpl::setPreview(std::weak_ptr<platform::View> previewRef) {
    auto view = previewRef.lock();
    // The locked pointers alone are not enough: an expired preview and an empty reference both
    // lock to null. Comparing the owners as well tells them apart, so the stale reference is still
    // replaced.
    if (view == preview_.lock() && !preview_.owner_before(previewRef) &&
        !previewRef.owner_before(preview_)) {
        return;
    }
    // Stored before setupContentView is called, because a subclass may read the preview's bounds
    // there.
    preview_ = view;
    // Detaches the content view from the former preview. With a null view the method then ends,
    // and the content view is kept for the next preview.
    if (contentView_ && contentView_->superview() != view) contentView_->removeFromSuperview();
    if (!view) return;
    // Created once, on the first live preview; later previews reuse it with its border.
    if (!contentView_) {
        contentView_ = setupContentView();
        if (!contentView_) return;
        contentView_->setFrame(platform::Rect{{0, 0}, view->boundsSize()});
        updateContentViewBorder();
    }
    // The frame is fitted again only when the view moves to another parent, and starts at (0, 0)
    // because it is relative to that parent.
    if (contentView_->superview() != view) {
        contentView_->setFrame(platform::Rect{{0, 0}, view->boundsSize()});
        view->addSubview(contentView_);
    }
}

std::shared_ptr<platform::View> ZanfoVideoRecordControllerImpl::setupContentView() {
    ZANFO_RECORD_ASSERT_FAILURE("subclass must implement");
    // An empty view is returned after the assertion, so setPreview has something to place.
    return platform::View::Create(platform::Rect{});
}

void ZanfoVideoRecordControllerImpl::updateContentViewBorder() {
    if (!contentView_) return;
    const auto& layer = contentView_->layer();
    if (borderInfo_) {
        // The layer takes width and radius in points as stored, while the engine's record divides
        // them by the canvas width. Masking makes the picture follow the rounded corners.
        layer->setBorderColor(borderInfo_->color());
        layer->setCornerRadius(borderInfo_->cornerRadius());
        layer->setMasksToBounds(true);
        layer->setBorderWidth(borderInfo_->width());
    } else {
        layer->setBorderWidth(0);
        layer->setCornerRadius(0);
        layer->setBorderColor(std::nullopt);
    }
}

// ---- settings ----

void ZanfoVideoRecordControllerImpl::setIsVideoMirror(bool mirror) {
    if (mirror == isVideoMirror_) return;
    sendMirdleEvent("setVideoMirror", {{"ivm", mirror}});
    {
        std::lock_guard<std::mutex> lock(faceMutex_);
        // Faces count as mirrored when exactly one of the two flags is set: preview on with video
        // on gives false, preview on with video off gives true. The new value is used directly
        // because the member is stored below.
        faceManager_->setCameraMirror(isPreviewMirror_ != mirror);
    }
    isVideoMirror_ = mirror;
    if (auto video = nativeRecorderVideoController()) video->setIsMirror(mirror);
    updateSource();
}

void ZanfoVideoRecordControllerImpl::setIsPreviewMirror(bool mirror) {
    if (mirror == isPreviewMirror_) return;
    sendMirdleEvent("setIsPreviewMirror", {{"ivm", mirror}});
    {
        std::lock_guard<std::mutex> lock(faceMutex_);
        // The same exclusive-or seen from the preview's side; keep both setters in step.
        faceManager_->setCameraMirror(isVideoMirror_ != mirror);
    }
    isPreviewMirror_ = mirror;
    if (auto video = nativeRecorderVideoController()) video->setIsPreviewMirror(mirror);
    updateSource();
}

void ZanfoVideoRecordControllerImpl::setIsHorizeontalMirror(bool mirror) {
    if (mirror == isHorizeontalMirror_) return;
    // This flag takes no part in the face manager's mirror state, and no event is sent for it.
    isHorizeontalMirror_ = mirror;
    if (auto video = nativeRecorderVideoController()) video->setIsHorizeontalMirror(mirror);
    updateSource();
}

void ZanfoVideoRecordControllerImpl::setPreviewRenderMode(uint64_t mode) {
    if (mode == previewRenderMode_) return;
    sendMirdleEvent("setPreviewRenderMode", {{"prm", mode}});
    previewRenderMode_ = mode;
    if (auto video = nativeRecorderVideoController()) video->setPreviewRenderMode(mode);
    updateSource();
}

void ZanfoVideoRecordControllerImpl::setPreviewResolution(platform::Size resolution) {
    if (resolution == previewResolution_) return;
    previewResolution_ = resolution;
    if (auto video = nativeRecorderVideoController()) {
        video->setPreviewResolution(ZanfoSize{resolution.width, resolution.height});
    }
    updateSource();
}

void ZanfoVideoRecordControllerImpl::setBeautifyStatus(bool on) {
    if (on == beautifyStatus_) return;
    sendMirdleEvent("setBeautifyStatus", {{"ub", on}});
    beautifyStatus_ = on;
    if (auto video = nativeRecorderVideoController()) video->setBeautifyStatus(on);
    updateSource();
}

void ZanfoVideoRecordControllerImpl::setBeautifyValue(int32_t value) {
    if (value == beautifyValue_) return;
    sendMirdleEvent("setBeautifyValue", {{"bv", value}});
    beautifyValue_ = value;
    if (auto video = nativeRecorderVideoController()) video->setBeautifyValue(value);
    updateSource();
}

void ZanfoVideoRecordControllerImpl::setFaceDetectCount(int32_t count) {
    // Clamped to 1..3 before the comparison: 0 becomes 1 and 7 becomes 3, so asking for 7 when the
    // count is 3 changes nothing.
    const int32_t clamped = count < 1 ? 1 : (count > 3 ? 3 : count);
    if (clamped == faceDetectCount_.load()) return;
    faceDetectCount_.store(clamped);
    std::lock_guard<std::mutex> lock(faceMutex_);
    faceManager_->setDetectFaceCount(clamped);
}

ZanfoVideoRecordController::FaceNumbersCallback
ZanfoVideoRecordControllerImpl::faceNumbersCallback() const {
    // Returns a copy made under the lock, so the caller can run it without faceMutex_ even if the
    // callback is replaced meanwhile.
    std::lock_guard<std::mutex> lock(faceMutex_);
    return faceNumbersCallback_;
}

void ZanfoVideoRecordControllerImpl::setFaceNumbersCallback(FaceNumbersCallback callback) {
    std::lock_guard<std::mutex> lock(faceMutex_);
    faceNumbersCallback_ = std::move(callback);
}

void ZanfoVideoRecordControllerImpl::setMaxFPS(int32_t maxFPS) {
    maxFPS_ = maxFPS;
    // The value is kept in either case, but reaches the source only if it implements the frame
    // rate interface.
    if (auto fps = std::dynamic_pointer_cast<ZanfoRecordSourceFPS>(source()))
        fps->setMaxFPS(maxFPS);
}

// ---- border and layout ----

void ZanfoVideoRecordControllerImpl::setBorderInfo(
    const std::shared_ptr<ZanfoVideoRecordBorderInfo>& borderInfo) {
    if (borderInfo == borderInfo_) return;
    // A different object with equal values is not installed: the old border stays, with this
    // controller as its delegate, and later edits to the new object do not arrive here.
    if (borderInfo && borderInfo_ && borderInfo->isEqual(*borderInfo_)) return;
    // The delegate is cleared only while it is still this controller, so one set by another owner
    // is left in place.
    if (borderInfo_ && borderInfo_->delegate().get() == this) borderInfo_->setDelegate({});
    borderInfo_ = borderInfo;
    if (borderInfo_) {
        borderInfo_->setDelegate(
            std::static_pointer_cast<ZanfoVideoRecordBorderInfoDelegate>(self()));
    }
    if (auto video = nativeRecorderVideoController()) video->setBorderInfo(borderInfo_);
    updateSource();
}

void ZanfoVideoRecordControllerImpl::onZanfoVideoRecordBorderInfoDidChange(
    ZanfoVideoRecordBorderInfo& border) {
    if (auto video = nativeRecorderVideoController()) {
        // The callback brings a reference but the native controller takes a shared_ptr; the
        // address check finds the owning pointer, and a border that is not the installed one gives
        // null.
        video->setBorderInfo(&border == borderInfo_.get() ? borderInfo_ : nullptr);
    }
    updateContentViewBorder();
    updateSource();
}

void ZanfoVideoRecordControllerImpl::setLayoutParam(
    const std::shared_ptr<ZanfoVideoRecordLayoutParam>& layout) {
    // A null layout is refused, so once a layout is set this method cannot clear it.
    if (!ZANFO_RECORD_ASSERT(layout != nullptr, "layout must not be null")) return;
    if (layout == layoutParam_) return;
    if (layoutParam_ && layoutParam_->renderParamDelegate().get() == this) {
        layoutParam_->setRenderParamDelegate({});
    }
    layoutParam_ = layout;
    layoutParam_->setRenderParamDelegate(
        std::static_pointer_cast<ZanfoRenderModelDelegate>(self()));
    // A newly installed layout has reported nothing yet, so a change is made up for it. The value
    // 1 in the mask makes the size branch run, which brings stickers and the native controller up
    // to date.
    onZanfoRenderModel(*layoutParam_, ZanfoVideoRecordLayoutChangeTypeZPosition | 1);
}

void ZanfoVideoRecordControllerImpl::onZanfoRenderModel(ZanfoRenderModel& model,
                                                        uint64_t changeTypes) {
    // Drops changes from a layout that is no longer installed.
    if (!layoutParam_ || &model != layoutParam_.get()) return;
    const auto video = nativeRecorderVideoController();
    // Both branches may call updateSource within this one edit. beginEdit and endEdit must stay
    // paired, so do not add a return between them.
    beginEdit();
    if ((changeTypes & kLayoutChangeMask) != 0) {
        if (video) video->setLayout(layoutParam_);
        updateSource();
    }
    if ((changeTypes & 1) != 0) {
        // Stickers are given the layout's new size before the native controller gets the layout;
        // entries without a controller or sticker are skipped.
        for (const auto& [id, controller] : stickerControllers_) {
            if (auto sticker = controller ? controller->sticker() : nullptr) {
                sticker->setDisplaySize(layoutParam_->size());
            }
        }
        if (video) video->setLayout(layoutParam_);
        updateSource();
    }
    endEdit();
}

void ZanfoVideoRecordControllerImpl::onVideoResolutionDidChange(platform::Size, platform::Size to) {
    // The display size is set first, so the layout handed to the native controller already carries
    // it. setNeedDisplay then sends the last frame again, if frames are cached.
    if (layoutParam_) layoutParam_->setDisplaySize(ZanfoSize{to.width, to.height});
    if (auto video = nativeRecorderVideoController()) video->setLayout(layoutParam_);
    setNeedDisplay();
    updateSource();
}

// ---- filters ----

int32_t ZanfoVideoRecordControllerImpl::applyFilter(
    const std::shared_ptr<ZanfoEffectFilter>& filter) {
    // A null filter is passed on like any other, and the result is 0 whether or not a native
    // controller was there to take it.
    if (auto video = nativeRecorderVideoController()) video->setFilter(filter);
    updateSource();
    return 0;
}

int32_t ZanfoVideoRecordControllerImpl::applyAnimationFilter(
    const std::shared_ptr<ZanfoEffectFilter>& filter) {
    if (auto video = nativeRecorderVideoController()) video->setAnimationFilter(filter);
    updateSource();
    return 0;
}

// ---- rotation ----

int64_t ZanfoVideoRecordControllerImpl::OrientationOfStep(int32_t step) {
    // The mapping is not in order, so arithmetic cannot replace it: steps 0, 1, 2, 3 give 1, 4, 2,
    // 3. Other steps give 0.
    switch (step) {
        case 0:
            return 1;
        case 1:
            return 4;
        case 2:
            return 2;
        case 3:
            return 3;
        default:
            return 0;
    }
}

void ZanfoVideoRecordControllerImpl::setMotionRotate(int32_t step) {
    // Stored before the source is asked for its interface, so onVideoFlush reads the new step even
    // when the source does not follow gravity.
    rotateStep_.store(step);
    auto orientation = std::dynamic_pointer_cast<ZanfoVideoSourceOrientation>(source());
    if (orientation && orientation->respondsTo(ZanfoVideoSourceOrientation::kUpdateGravityRotate)) {
        orientation->updateGravityRotate(OrientationOfStep(step));
    }
}

int32_t ZanfoVideoRecordControllerImpl::sourceRotateToGravity(int32_t step) const {
    auto orientation = std::dynamic_pointer_cast<ZanfoVideoSourceOrientation>(source());
    if (!orientation) return -1;
    // The source's own answer comes first and ignores the step. Otherwise the step is converted,
    // so step 1 asks for orientation 4. A result of -1 means the source offers neither.
    if (orientation->respondsTo(ZanfoVideoSourceOrientation::kRotateToGravity)) {
        return orientation->rotateToGravity();
    }
    if (orientation->respondsTo(ZanfoVideoSourceOrientation::kRotateToOrientation)) {
        return orientation->rotateToOrientation(OrientationOfStep(step));
    }
    return -1;
}

// ---- events ----

void ZanfoVideoRecordControllerImpl::setMirdleHelper(
    const std::shared_ptr<ZanfoRecorderMirdleHelper>& helper) {
    // The same helper again is ignored, so the hook below, through which a subclass passes the
    // helper on, runs only on a change.
    if (helper == mirdleHelper_.lock()) return;
    mirdleHelper_ = helper;
    handOnMirdleHelper(helper);
}

std::string ZanfoVideoRecordControllerImpl::mirdleEventSrcType() const {
    ZANFO_RECORD_ASSERT_FAILURE("subclass must implement");
    return "";
}

void ZanfoVideoRecordControllerImpl::sendMirdleEvent(const std::string& api,
                                                     const ZanfoParamDict& param) {
    auto helper = mirdleHelper();
    if (!helper) return;
    // The caller's dictionary stays as it is; the source type is added to the copy. On a camera
    // controller, setBeautifyValue(5) sends "bv" 5 and "src_type" "camera".
    ZanfoParamDict copy = param;
    copy.emplace_back("src_type", mirdleEventSrcType());
    helper->sendRecordSourceApi(api, copy);
}

}  // namespace zanfo
