#pragma once
// ZanfoVideoRecordControllerImpl: the controller of one video source (camera, view, media file,
// player; the common base of their controllers). It keeps the source's native video model in step
// with what the application sets (layout, border, mirrors, preview mode and size, beauty, filters),
// runs every frame through face detection and a pending photo, and hands it to the recorder; it
// shows the source in an application view through the content view a subclass builds. Stickers,
// face stickers that follow every detected face, and photos (the raw frame plus the recorder's
// rendered picture) work on the native video controller and its sticker manager.
//
// Frames: before the native model is registered the newest frame waits and goes to the recorder
// once, on the main queue, after a successful prepare; with needCacheLastFrame the last delivered
// frame can be sent again (setNeedDisplay).
// Photos: one recorder request per pending photo; every block waiting for it gets the same images,
// in call order, on the main queue. A photo whose images do not both come within 1 s completes with
// what it has ("rcode" -1); the timer belongs to its request and never ends a later one.
// Threads: control members on the main queue; the frame road on the source's delivery thread;
// asynchronous detection on "com.zanfo.nerbo.record.face"; faceTrack always runs on the main
// queue (a detecting thread waits for it, at most kFaceTrackWaitMs). Frame, photo and
// face-detection state shared between those threads is locked or atomic.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoIStickerRender.h"
#include "api/edit/objects/ZanfoRenderModelDelegate.h"
#include "api/record/ZanfoRecordControllerImpl.h"
#include "api/record/ZanfoVideoRecordBorderInfo.h"
#include "engine/core/task/MainQueueTimer.h"
#include "sdk/public/ZanfoParamDict.h"

namespace zanfo {

class TesqoNativeRecorderVideoSourceController;
class ZanfoDeviceMotion;
class ZanfoElapsedTimeStat;
class ZanfoFaceManager;
class ZanfoGifSticker;
class ZanfoRecordInnerVideoData;
class ZanfoRecorderMirdleHelper;
class ZanfoSerialQueue;
class ZanfoStickerController;

class ZanfoVideoRecordControllerImpl : public ZanfoRecordControllerImpl,
                                       public virtual ZanfoVideoRecordController,
                                       public ZanfoVideoRecordBorderInfoDelegate,
                                       public ZanfoIStickerRender,
                                       public ZanfoRenderModelDelegate {
  public:
    static constexpr const char* kClassName = "ZanfoVideoRecordControllerImpl";
    static constexpr const char* kFaceQueueName = "com.zanfo.nerbo.record.face";
    // Layout bits that reach the native layout: size, normalised size and centre, z position.
    static constexpr uint64_t kLayoutChangeMask = 0x100181;
    static constexpr int32_t kNoRecorderCode = -4;
    static constexpr int32_t kNoFaceStickerCode = -20003011;
    static constexpr int64_t kPhotoTimeoutMs = 1000;
    // Longest wait of a detecting thread for faceTrack on the main queue.
    static constexpr int64_t kFaceTrackWaitMs = 1000;

    // A controller over `source` without a native model (subclasses set theirs). Null for a null
    // source.
    static std::shared_ptr<ZanfoVideoRecordControllerImpl> initWithSource(
        const std::shared_ptr<ZanfoRecordSource>& source);

    explicit ZanfoVideoRecordControllerImpl(Token token);
    ~ZanfoVideoRecordControllerImpl() override;

    const char* className() const override { return kClassName; }

    // The native model's recorder video controller (a recorder video or AV source); null, with an
    // assertion, for any other model.
    std::shared_ptr<TesqoNativeRecorderVideoSourceController> nativeRecorderVideoController() const;
    std::shared_ptr<TesqoNativeControllerBase> nativeController() const override;

    // Life cycle.
    bool prepare(const std::shared_ptr<ZanfoRecorderImpl>& recorder) override;
    bool onPrepare() override;
    void start() override;
    void stop() override;
    void syncState() override;
    void destory() override;
    virtual bool needStartInPreview() const { return false; }

    // Frame road.
    bool onVideoFlush(const std::shared_ptr<platform::SampleBuffer>& buffer,
                      const platform::Transform3D& displayMatrix) override;
    void customHandlerVideo(const std::shared_ptr<platform::SampleBuffer>& buffer,
                            const platform::Transform3D& displayMatrix) override;
    // Sends the cached last frame again (main queue) when needCacheLastFrame.
    void setNeedDisplay();

    // Preview.
    std::shared_ptr<platform::View> preview() const override { return preview_.lock(); }
    void setPreview(std::weak_ptr<platform::View> preview) override;
    // Builds the content view; the base reports an assertion and answers a plain view.
    virtual std::shared_ptr<platform::View> setupContentView();
    void updateContentViewBorder();
    const std::shared_ptr<platform::View>& contentView() const { return contentView_; }

    // Settings (ZanfoVideoRecordController).
    uint64_t previewRenderMode() const override { return previewRenderMode_; }
    void setPreviewRenderMode(uint64_t mode) override;
    platform::Size previewResolution() const override { return previewResolution_; }
    void setPreviewResolution(platform::Size resolution) override;
    bool isVideoMirror() const override { return isVideoMirror_; }
    void setIsVideoMirror(bool mirror) override;
    bool isPreviewMirror() const override { return isPreviewMirror_; }
    void setIsPreviewMirror(bool mirror) override;
    bool isHorizeontalMirror() const { return isHorizeontalMirror_; }
    void setIsHorizeontalMirror(bool mirror);
    bool beautifyStatus() const override { return beautifyStatus_; }
    void setBeautifyStatus(bool on) override;
    int32_t beautifyValue() const override { return beautifyValue_; }
    void setBeautifyValue(int32_t value) override;
    bool useFaceDetect() const override { return useFaceDetect_.load(); }
    void setUseFaceDetect(bool use) override { useFaceDetect_.store(use); }
    int32_t faceDetectCount() const override { return faceDetectCount_.load(); }
    // Clamped to 1..3.
    void setFaceDetectCount(int32_t count) override;
    FaceNumbersCallback faceNumbersCallback() const override;
    void setFaceNumbersCallback(FaceNumbersCallback callback) override;
    bool faceDectectSync() const override { return faceDectectSync_.load(); }
    void setFaceDectectSync(bool sync) override { faceDectectSync_.store(sync); }
    bool isMainDisplay() const { return isMainDisplay_.load(); }
    void setIsMainDisplay(bool main) { isMainDisplay_.store(main); }
    bool needCacheLastFrame() const { return needCacheLastFrame_.load(); }
    void setNeedCacheLastFrame(bool cache) { needCacheLastFrame_.store(cache); }
    int32_t maxFPS() const { return maxFPS_; }
    void setMaxFPS(int32_t maxFPS);
    uint64_t maxRealFaceCount() const { return maxRealFaceCount_.load(); }

    // Border and layout.
    std::shared_ptr<ZanfoVideoRecordBorderInfo> borderInfo() const override { return borderInfo_; }
    void setBorderInfo(const std::shared_ptr<ZanfoVideoRecordBorderInfo>& borderInfo) override;
    std::shared_ptr<ZanfoVideoRecordLayoutParam> layoutParam() const override {
        return layoutParam_;
    }
    // Null is a caller error (assertion, nothing changes).
    virtual void setLayoutParam(const std::shared_ptr<ZanfoVideoRecordLayoutParam>& layout);
    void onZanfoRenderModel(ZanfoRenderModel& model, uint64_t changeTypes) override;
    using ZanfoRenderModelDelegate::onZanfoRenderModel;
    void onZanfoVideoRecordBorderInfoDidChange(ZanfoVideoRecordBorderInfo& border) override;
    virtual void onVideoResolutionDidChange(platform::Size from, platform::Size to);

    // Filters.
    int32_t applyFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) override;
    void deleteFilter() override { applyFilter(nullptr); }
    int32_t applyAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) override;
    int32_t updateAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) override {
        return applyAnimationFilter(filter);
    }
    void deleteAnimationFilter() override { applyAnimationFilter(nullptr); }

    // Stickers.
    std::shared_ptr<ZanfoGifStickerController> addGifStickerWithConfig(
        const std::string& templateFolder) override;
    std::shared_ptr<ZanfoImageStickerController> addImageSticker(
        const std::string& imagePath) override;
    void deleteSticker(int32_t stickerId) override;
    std::shared_ptr<ZanfoStickerController> addStickerToCenter(
        const std::shared_ptr<ZanfoSticker>& sticker);
    // ZanfoIStickerRender: adds and removals are not supported here (-1); an update reaches the
    // sticker manager.
    int32_t addSticker(const std::shared_ptr<ZanfoSticker>& sticker) override;
    int32_t removeSticker(const std::shared_ptr<ZanfoSticker>& sticker) override;
    int32_t updateSticker(const std::shared_ptr<ZanfoSticker>& sticker) override;

    // Face stickers and detection.
    int32_t applyFaceSticker(const std::string& templateFolder) override;
    void deleteFaceSticker() override;
    void faceTrack(const std::vector<std::shared_ptr<ZanfoFacePoint>>& faces) override;
    void detectFaceWithSampleBuffer(const std::shared_ptr<platform::SampleBuffer>& buffer,
                                    int32_t rotate);
    std::shared_ptr<ZanfoGifSticker> currentFaceSticker() const { return currentFaceSticker_; }
    // Face id -> the sticker id of the copy following it.
    std::map<int64_t, int32_t> faceStickerIds() const;

    // Photos.
    void takePhoto(PhotoBlock block) override;
    bool isInTakePhoto() const;
    void onRawPictureForTakePhoto(const std::shared_ptr<platform::SampleBuffer>& buffer);
    void onPictureByTakePhoto(const platform::RgbaImageRef& image);
    void checkEndTakePhoto(bool force);

    // Rotation.
    void setMotionRotate(int32_t step);
    int32_t sourceRotateToGravity(int32_t step) const;
    // 0 -> 1, 1 -> 4, 2 -> 2, 3 -> 3, anything else -> 0.
    static int64_t OrientationOfStep(int32_t step);

    // Events.
    std::shared_ptr<ZanfoRecorderMirdleHelper> mirdleHelper() const { return mirdleHelper_.lock(); }
    void setMirdleHelper(const std::shared_ptr<ZanfoRecorderMirdleHelper>& helper);
    // The base reports an assertion and answers "".
    virtual std::string mirdleEventSrcType() const;
    void sendMirdleEvent(const std::string& api, const ZanfoParamDict& param = {});

  protected:
    // Camera, view and player controllers hand the helper on to their source.
    virtual void handOnMirdleHelper(const std::shared_ptr<ZanfoRecorderMirdleHelper>& /*helper*/) {}
    // Starts the rotation updates; each initWithSource calls it once the object is shared.
    void startDeviceMotion();

  private:
    std::shared_ptr<ZanfoVideoRecordControllerImpl> self();
    std::weak_ptr<ZanfoVideoRecordControllerImpl> weakSelf();
    void deliverWaitingFrame();
    void sendAddStickerEvent(const char* api, int32_t code, const std::string& path,
                             int32_t stickerId);
    void runFaceDetection(const std::shared_ptr<platform::SampleBuffer>& buffer, int32_t rotate);
    void faceTrackOnMain(const std::vector<std::shared_ptr<ZanfoFacePoint>>& faces);
    void removeFaceCopy(int32_t stickerId);

    // Settings (main queue).
    std::weak_ptr<platform::View> preview_;
    uint64_t previewRenderMode_ = 0;
    platform::Size previewResolution_;
    bool isVideoMirror_ = false;
    bool isPreviewMirror_ = false;
    bool isHorizeontalMirror_ = false;
    bool beautifyStatus_ = true;
    int32_t beautifyValue_ = 0;
    int32_t maxFPS_ = 0;
    std::shared_ptr<ZanfoVideoRecordBorderInfo> borderInfo_;
    std::shared_ptr<ZanfoVideoRecordLayoutParam> layoutParam_;
    std::shared_ptr<platform::View> contentView_;
    std::weak_ptr<ZanfoRecorderMirdleHelper> mirdleHelper_;
    std::atomic<int32_t> rotateStep_{0};

    // Read by the delivery thread.
    std::atomic<bool> useFaceDetect_{true};
    std::atomic<int32_t> faceDetectCount_{1};
    std::atomic<bool> faceDectectSync_{true};
    std::atomic<bool> isMainDisplay_{false};
    std::atomic<bool> needCacheLastFrame_{false};
    std::atomic<uint64_t> maxRealFaceCount_{0};

    mutable std::mutex faceMutex_;  // face manager, callback, statistics
    std::unique_ptr<ZanfoFaceManager> faceManager_;
    FaceNumbersCallback faceNumbersCallback_;
    std::shared_ptr<ZanfoElapsedTimeStat> innerFaceRecognitionCost_;
    std::shared_ptr<ZanfoElapsedTimeStat> customFaceRecognitionCost_;
    std::unique_ptr<ZanfoSerialQueue> faceQueue_;

    mutable std::mutex frameMutex_;  // waiting and last frame
    std::shared_ptr<ZanfoRecordInnerVideoData> waitingVideoData_;
    std::shared_ptr<ZanfoRecordInnerVideoData> lastVideoData_;

    // Stickers and face copies (main queue).
    std::map<int32_t, std::shared_ptr<ZanfoStickerController>> stickerControllers_;
    std::shared_ptr<ZanfoGifSticker> currentFaceSticker_;
    std::map<int64_t, std::shared_ptr<ZanfoGifSticker>> faceStickers_;

    mutable std::mutex photoMutex_;  // the pending photo
    std::vector<PhotoBlock> takePhotoCallbacks_;
    platform::RgbaImageRef rawPhoto_;
    platform::RgbaImageRef renderedPhoto_;
    uint64_t takePhotoBeginTime_ = 0;
    uint64_t photoRequest_ = 0;  // counts requests; the timer ends only its own
    std::unique_ptr<avbase::MainQueueTimer> photoTimer_;

    std::unique_ptr<ZanfoDeviceMotion> deviceMotion_;
};

}  // namespace zanfo
