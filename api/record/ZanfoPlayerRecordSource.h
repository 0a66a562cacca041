#pragma once
// ZanfoPlayerRecordSource: a video playing on screen as one record source with picture and sound.
// It bundles the player view (the player, its layer and the audio tap) and a view source made for
// the player layer: pictures come from the view source at its own rate, sound from the tap through
// the player controller (never through the data-source delegate). Buffers of the view source reach
// this source's data-source delegate as buffers of this source.
// Threads: control calls on the main thread. Held by std::shared_ptr (create with initWithAsset).

#include <cstdint>
#include <memory>
#include <string>

#include "api/record/ZanfoPlayerRecordSourceView.h"
#include "api/record/ZanfoRecordSource.h"
#include "api/record/ZanfoViewRecordSource.h"

namespace zanfo {

class ZanfoPlayerRecordSource : public ZanfoRecordDataSource,
                                public ZanfoRecordSourceFPS,
                                public std::enable_shared_from_this<ZanfoPlayerRecordSource> {
    struct Token {
        explicit Token() = default;
    };

  public:
    // Null (log line) for a null asset.
    static std::shared_ptr<ZanfoPlayerRecordSource> initWithAsset(
        std::shared_ptr<const platform::PlayerAsset> asset, int32_t fps,
        platform::MediaPlayerPacing pacing = platform::MediaPlayerPacing::kRealTime);
    explicit ZanfoPlayerRecordSource(Token);
    ~ZanfoPlayerRecordSource() override;

    // ZanfoRecordSource.
    bool prepare() override;
    void start() override;
    void stop() override;
    ZanfoRecordSourceType sourceType() const override { return ZanfoRecordSourceTypeBuffer; }
    ZanfoRecordMediaType mediaType() const override { return ZanfoRecordMediaTypeAudioVideo; }
    bool isRunning() const override;
    ZanfoRecordControllerClass SourceSpecifyController() const override;

    // ZanfoRecordSourceFPS: the view source's.
    int32_t fps() const override;
    int32_t maxFPS() const override;
    void setMaxFPS(int32_t maxFPS) override;
    int32_t realFPS() const override;

    void seek(double seconds);
    double rate() const;
    void setRate(double rate);
    // The player layer's gravity: "resize", "resizeAspect" (the default) or "resizeAspectFill";
    // other names are refused with a log line.
    std::string gravity() const;
    void setGravity(const std::string& gravity);
    double duration() const;
    platform::Size resolution() const;
    std::shared_ptr<const platform::PlayerAsset> targetAsset() const;

    const std::shared_ptr<ZanfoViewRecordSource>& viewSource() const { return viewSource_; }
    void setViewSource(std::shared_ptr<ZanfoViewRecordSource> source);
    const std::shared_ptr<ZanfoPlayerRecordSourceView>& innerView() const { return innerView_; }
    void setInnerView(std::shared_ptr<ZanfoPlayerRecordSourceView> view) {
        innerView_ = std::move(view);
    }

    std::string mirdleEventSrcType() const { return "video_file"; }

  private:
    class Forwarder;

    std::shared_ptr<ZanfoViewRecordSource> viewSource_;
    std::shared_ptr<ZanfoPlayerRecordSourceView> innerView_;
    std::shared_ptr<Forwarder> forwarder_;
};

}  // namespace zanfo
