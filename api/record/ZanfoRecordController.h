#pragma once
// The record controller protocols: the public face of the one controller each source of the
// multi-source recorder gets; the application holds controllers through them (std::shared_ptr,
// dynamic_pointer_cast between faces). Shared bases are virtual, so a controller that is both a
// video and an audio controller (AV file, player) is one ZanfoRecordController.
// - ZanfoRecordController: start/stop, identity, readiness, the raw-buffer custom handler (weak),
//   render/output switches.
// - ZanfoAudioRecordController: volume (percent), mute, mix, fade-in.
// - ZanfoVideoBaseRecordController: border and layout on the canvas.
// - ZanfoVideoRecordController: preview, mirror, beauty, filters, stickers, face tracking, photos.
// - Per-source faces: camera, view, microphone, PCM, AV file, player.
// - ZanfoRecordControllerCustomSourceHandler: the application's hook, called synchronously on the
//   source's delivery thread with every buffer before the recorder sees it; optional members.
// Control members are called on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/record/ZanfoRecordSource.h"
#include "platform/Geometry.h"
#include "platform/Transform3D.h"
#include "platform/image/RgbaImage.h"
#include "platform/media/SampleBuffer.h"

namespace platform {
class View;
}

namespace zanfo {

class ZanfoAudioFade;
class ZanfoCameraRecordSource;
class ZanfoEffectFilter;
class ZanfoFacePoint;
class ZanfoFileRecordSource;
class ZanfoGifStickerController;
class ZanfoImageStickerController;
class ZanfoMicRecordSource;
class ZanfoPcmRecordSource;
class ZanfoPlayerRecordSource;
class ZanfoRecordController;
class ZanfoVideoRecordBorderInfo;
class ZanfoVideoRecordLayoutParam;
class ZanfoViewRecordSource;

// Optional members: the object states at construction which ones it implements.
class ZanfoRecordControllerCustomSourceHandler {
  public:
    enum Selector : uint32_t { kCustomHandleVideo = 1u << 0, kCustomHandleAudioBuffer = 1u << 1 };

    explicit ZanfoRecordControllerCustomSourceHandler(
        uint32_t implemented = kCustomHandleVideo | kCustomHandleAudioBuffer)
        : implemented_(implemented) {}
    virtual ~ZanfoRecordControllerCustomSourceHandler() = default;
    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    virtual void onZanfoRecordControllerCustomHandleVideo(
        ZanfoRecordController& /*controller*/,
        const std::shared_ptr<platform::SampleBuffer>& /*buffer*/,
        const platform::Transform3D& /*displayMatrix*/) {}
    virtual void onZanfoRecordControllerCustomHandleAudioBuffer(
        ZanfoRecordController& /*controller*/,
        const std::shared_ptr<platform::SampleBuffer>& /*buffer*/) {}

  private:
    uint32_t implemented_;
};

class ZanfoRecordController {
  public:
    virtual ~ZanfoRecordController() = default;

    virtual void start() = 0;
    virtual void stop() = 0;
    // The engine's identifier of the source's model; 0 before the recorder registered it.
    virtual uint64_t sourceId() const = 0;
    virtual bool isReady() const = 0;
    virtual std::shared_ptr<ZanfoRecordSource> source() const = 0;
    virtual std::shared_ptr<ZanfoRecordControllerCustomSourceHandler> customHandler() const = 0;
    virtual void setCustomHandler(
        std::weak_ptr<ZanfoRecordControllerCustomSourceHandler> handler) = 0;
    virtual bool isRunning() const = 0;
    virtual bool needRender() const = 0;
    virtual void setNeedRender(bool needRender) = 0;
    virtual bool needOutput() const = 0;
    virtual void setNeedOutput(bool needOutput) = 0;
};

class ZanfoAudioRecordController : public virtual ZanfoRecordController {
  public:
    // Percent.
    virtual int32_t volume() const = 0;
    virtual void setVolume(int32_t volume) = 0;
    virtual bool isMute() const = 0;
    virtual void setIsMute(bool isMute) = 0;
    virtual bool isMix() const = 0;
    virtual void setIsMix(bool isMix) = 0;
    // Copied on set; null for none.
    virtual std::shared_ptr<const ZanfoAudioFade> fadeIn() const = 0;
    virtual void setFadeIn(const std::shared_ptr<const ZanfoAudioFade>& fadeIn) = 0;
};

class ZanfoVideoBaseRecordController : public virtual ZanfoRecordController {
  public:
    virtual std::shared_ptr<ZanfoVideoRecordBorderInfo> borderInfo() const = 0;
    virtual void setBorderInfo(const std::shared_ptr<ZanfoVideoRecordBorderInfo>& borderInfo) = 0;
    virtual std::shared_ptr<ZanfoVideoRecordLayoutParam> layoutParam() const = 0;
};

class ZanfoVideoRecordController : public virtual ZanfoVideoBaseRecordController {
  public:
    // The raw picture and the rendered one; either may be null.
    using PhotoBlock = std::function<void(const platform::RgbaImageRef& raw,
                                          const platform::RgbaImageRef& rendered)>;
    using FaceNumbersCallback = std::function<void(int32_t faceCount)>;

    virtual void faceTrack(const std::vector<std::shared_ptr<ZanfoFacePoint>>& faces) = 0;
    virtual void takePhoto(PhotoBlock block) = 0;
    // 0, -4 (no recorder) or -20003011 (the folder gives no face sticker).
    virtual int32_t applyFaceSticker(const std::string& templateFolder) = 0;
    virtual void deleteFaceSticker() = 0;
    virtual std::shared_ptr<ZanfoGifStickerController> addGifStickerWithConfig(
        const std::string& templateFolder) = 0;
    virtual std::shared_ptr<ZanfoImageStickerController> addImageSticker(
        const std::string& imagePath) = 0;
    virtual void deleteSticker(int32_t stickerId) = 0;
    // Null removes the filter; answers 0.
    virtual int32_t applyFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) = 0;
    virtual void deleteFilter() = 0;
    virtual int32_t applyAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) = 0;
    virtual int32_t updateAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) = 0;
    virtual void deleteAnimationFilter() = 0;

    // Held weakly.
    virtual std::shared_ptr<platform::View> preview() const = 0;
    virtual void setPreview(std::weak_ptr<platform::View> preview) = 0;
    // 0 stretch, 1 keep aspect and cover, 2 keep aspect and fit.
    virtual uint64_t previewRenderMode() const = 0;
    virtual void setPreviewRenderMode(uint64_t mode) = 0;
    virtual platform::Size previewResolution() const = 0;
    virtual void setPreviewResolution(platform::Size resolution) = 0;
    virtual bool isVideoMirror() const = 0;
    virtual void setIsVideoMirror(bool mirror) = 0;
    virtual bool isPreviewMirror() const = 0;
    virtual void setIsPreviewMirror(bool mirror) = 0;
    virtual bool beautifyStatus() const = 0;
    virtual void setBeautifyStatus(bool on) = 0;
    virtual int32_t beautifyValue() const = 0;
    virtual void setBeautifyValue(int32_t value) = 0;
    virtual bool useFaceDetect() const = 0;
    virtual void setUseFaceDetect(bool use) = 0;
    virtual int32_t faceDetectCount() const = 0;
    virtual void setFaceDetectCount(int32_t count) = 0;
    virtual FaceNumbersCallback faceNumbersCallback() const = 0;
    virtual void setFaceNumbersCallback(FaceNumbersCallback callback) = 0;
    virtual bool faceDectectSync() const = 0;
    virtual void setFaceDectectSync(bool sync) = 0;
};

class ZanfoCameraRecordController : public virtual ZanfoVideoRecordController {
  public:
    virtual std::shared_ptr<ZanfoCameraRecordSource> camera() const = 0;
};

class ZanfoViewRecordController : public virtual ZanfoVideoBaseRecordController {
  public:
    virtual std::shared_ptr<ZanfoViewRecordSource> viewSource() const = 0;
};

class ZanfoMicRecordController : public virtual ZanfoAudioRecordController {
  public:
    virtual int32_t denoiseWeight() const = 0;
    virtual void setDenoiseWeight(int32_t weight) = 0;
    virtual std::shared_ptr<ZanfoMicRecordSource> micSource() const = 0;
};

class ZanfoPcmRecordController : public virtual ZanfoAudioRecordController {
  public:
    virtual std::shared_ptr<ZanfoPcmRecordSource> pcmSource() const = 0;
};

class ZanfoAVFileRecordController : public virtual ZanfoVideoBaseRecordController,
                                    public virtual ZanfoAudioRecordController {
  public:
    // Held weakly.
    virtual std::shared_ptr<platform::View> preview() const = 0;
    virtual void setPreview(std::weak_ptr<platform::View> preview) = 0;
    virtual std::shared_ptr<ZanfoFileRecordSource> avFile() const = 0;
};

class ZanfoPlayerRecordController : public virtual ZanfoVideoBaseRecordController,
                                    public virtual ZanfoAudioRecordController {
  public:
    // Held weakly.
    virtual std::shared_ptr<platform::View> preview() const = 0;
    virtual void setPreview(std::weak_ptr<platform::View> preview) = 0;
    virtual std::shared_ptr<ZanfoPlayerRecordSource> player() const = 0;
};

}  // namespace zanfo
