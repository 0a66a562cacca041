#pragma once
// ZanfoAVFileRecordControllerImpl: the controller of a media file with picture
// (ZanfoFileRecordSource of media type 1 or 3). A video controller whose native model is a
// recorder AV source made from the file (the engine reads the file itself, over the source's
// trimmed range); the file's sound settings (volume, mute, mix, fade-in) live in that model's
// audio controller and each change is sent to the recorder (one update per edit bracket). The
// file is ready for all its media as soon as the recorder has the model. The preview shows the
// engine's rendering of the source on a GL view, paired with the content view placed in the
// preview.
// Threads: the main queue (the file source pushes no buffers).

#include <memory>
#include <string>

#include "api/record/ZanfoVideoRecordControllerImpl.h"
#include "sdk/public/ZanfoNewGLView.h"

namespace zanfo {

class TesqoNativeAudioSourceController;
class TesqoNativeRecorderAVSource;

class ZanfoAVFileRecordControllerImpl : public ZanfoVideoRecordControllerImpl,
                                        public virtual ZanfoAVFileRecordController,
                                        public ZanfoNewGLViewDelegate {
  public:
    static constexpr const char* kClassName = "ZanfoAVFileRecordControllerImpl";
    static constexpr int32_t kDefaultVolume = 50;

    // Null, with an error line, unless `source` is a file source the engine can read.
    static std::shared_ptr<ZanfoAVFileRecordControllerImpl> initWithSource(
        const std::shared_ptr<ZanfoRecordSource>& source);

    explicit ZanfoAVFileRecordControllerImpl(Token token);
    ~ZanfoAVFileRecordControllerImpl() override;
    const char* className() const override { return kClassName; }

    // The video controller's, then ready for the source's media types.
    bool onPrepare() override;
    // The GL view on first use (the preview's bounds, a zero frame without preview) and a content
    // view of the same frame for the preview; later calls answer the same content view.
    std::shared_ptr<platform::View> setupContentView() override;
    // The video controller's; then the native model renders into the GL view's layer, and the
    // model goes to the recorder at once (nothing without a recorder).
    void setPreview(std::weak_ptr<platform::View> preview) override;
    std::shared_ptr<platform::View> preview() const override {
        return ZanfoVideoRecordControllerImpl::preview();
    }
    void zanfoGLViewLayout(const platform::Rect& frame) override;
    std::string mirdleEventSrcType() const override { return "avfile"; }

    // ZanfoAudioRecordController: the native audio controller's volume (0 to 100), isMute,
    // needOutput and fade-in; each setter sends an update.
    int32_t volume() const override;
    void setVolume(int32_t volume) override;
    bool isMute() const override;
    void setIsMute(bool isMute) override;
    bool isMix() const override;
    void setIsMix(bool isMix) override;
    std::shared_ptr<const ZanfoAudioFade> fadeIn() const override;
    void setFadeIn(const std::shared_ptr<const ZanfoAudioFade>& fadeIn) override;

    std::shared_ptr<ZanfoFileRecordSource> avFile() const override;
    std::shared_ptr<TesqoNativeRecorderAVSource> avNativeModel() const;
    std::shared_ptr<TesqoNativeAudioSourceController> nativeAudioController() const;
    const std::shared_ptr<ZanfoNewGLView>& glView() const { return glView_; }

  private:
    std::shared_ptr<ZanfoNewGLView> glView_;  // main queue
};

}  // namespace zanfo
