/*
 * Presents a player view and a view source capturing its layer as a single record source.
 * initWithAsset creates both and registers a forwarder, through which the view source's buffers
 * reach this source's delegate with this source as the sender. Starting and stopping drive both
 * halves, whereas running state and frame rates come from the view source alone and seek, rate,
 * duration and resolution from the player view.
 */
#include "api/record/ZanfoPlayerRecordSource.h"

#include "api/record/ZanfoPlayerRecordControllerImpl.h"
#include "api/record/ZanfoRecordLog.h"

namespace zanfo {

// Hands the view source's buffers on as buffers of the player source.
class ZanfoPlayerRecordSource::Forwarder : public ZanfoRecordDataSourceDelegate {
  public:
    explicit Forwarder(std::weak_ptr<ZanfoPlayerRecordSource> owner) : owner_(std::move(owner)) {}

    bool onZanfoRecordSourceDidOutputVideoBuffer(
        ZanfoRecordSource&, const std::shared_ptr<platform::SampleBuffer>& buffer,
        const platform::Transform3D& matrix) override {
        // The locked pointer keeps the owner alive for the whole call, as the delegate receives it
        // by reference. With the owner or its delegate gone the result is false.
        auto owner = owner_.lock();
        auto delegate = owner ? owner->dataSourceDelegate() : nullptr;
        return delegate &&
               delegate->onZanfoRecordSourceDidOutputVideoBuffer(*owner, buffer, matrix);
    }
    bool onZanfoRecordSourceDidOutputAudioBuffer(
        ZanfoRecordSource&, const std::shared_ptr<platform::SampleBuffer>& buffer) override {
        auto owner = owner_.lock();
        auto delegate = owner ? owner->dataSourceDelegate() : nullptr;
        return delegate && delegate->onZanfoRecordSourceDidOutputAudioBuffer(*owner, buffer);
    }

  private:
    // Weak because the owner holds this object in forwarder_; a strong pointer back would form a
    // cycle and neither would be freed.
    std::weak_ptr<ZanfoPlayerRecordSource> owner_;
};

std::shared_ptr<ZanfoPlayerRecordSource> ZanfoPlayerRecordSource::initWithAsset(
    std::shared_ptr<const platform::PlayerAsset> asset, int32_t fps,
    platform::MediaPlayerPacing pacing) {
    if (!asset) {
        ZANFO_RECORD_LOGE("player source without asset");
        return nullptr;
    }
    auto self = std::make_shared<ZanfoPlayerRecordSource>(Token{});
    self->innerView_ = ZanfoPlayerRecordSourceView::initWithAsset(std::move(asset), pacing);
    // Needs the finished shared_ptr, so it cannot be done in the constructor, and must come before
    // setViewSource, which registers forwarder_ as the delegate.
    self->forwarder_ = std::make_shared<Forwarder>(self);
    self->setViewSource(
        ZanfoViewRecordSource::initWithAVPlayerLayer(self->innerView_->playerLayer(), fps));
    return self;
}

ZanfoPlayerRecordSource::ZanfoPlayerRecordSource(Token) {}

ZanfoPlayerRecordSource::~ZanfoPlayerRecordSource() {
    // viewSource() hands out shared pointers, so the view source may outlive this object and must
    // be detached from the forwarder.
    if (viewSource_) viewSource_->setDataSourceDelegate({});
}

// The old view source is detached first, so its buffers no longer arrive under this source's name.
// Null is accepted: prepare and isRunning then return false and the frame rates read 0.
void ZanfoPlayerRecordSource::setViewSource(std::shared_ptr<ZanfoViewRecordSource> source) {
    if (viewSource_) viewSource_->setDataSourceDelegate({});
    viewSource_ = std::move(source);
    if (viewSource_) viewSource_->setDataSourceDelegate(forwarder_);
}

bool ZanfoPlayerRecordSource::prepare() {
    return viewSource_ && viewSource_->prepare();
}

// The view source starts before playback, and in stop it is also stopped before the player pauses.
void ZanfoPlayerRecordSource::start() {
    if (viewSource_) viewSource_->start();
    innerView_->start();
}

void ZanfoPlayerRecordSource::stop() {
    if (viewSource_) viewSource_->stop();
    innerView_->stop();
}

// Tells whether pictures are being captured, not whether the player is playing.
bool ZanfoPlayerRecordSource::isRunning() const {
    return viewSource_ && viewSource_->isRunning();
}

ZanfoRecordControllerClass ZanfoPlayerRecordSource::SourceSpecifyController() const {
    // The controller named here accepts only a ZanfoPlayerRecordSource in its initWithSource.
    return ZanfoRecordControllerClassOf<ZanfoPlayerRecordControllerImpl>();
}

int32_t ZanfoPlayerRecordSource::fps() const {
    return viewSource_ ? viewSource_->fps() : 0;
}
int32_t ZanfoPlayerRecordSource::maxFPS() const {
    return viewSource_ ? viewSource_->maxFPS() : 0;
}
void ZanfoPlayerRecordSource::setMaxFPS(int32_t maxFPS) {
    if (viewSource_) viewSource_->setMaxFPS(maxFPS);
}
int32_t ZanfoPlayerRecordSource::realFPS() const {
    return viewSource_ ? viewSource_->realFPS() : 0;
}

std::string ZanfoPlayerRecordSource::gravity() const {
    switch (innerView_->playerLayer()->contentsGravity()) {
        case platform::ContentsGravity::kResize:
            return "resize";
        case platform::ContentsGravity::kResizeAspectFill:
            return "resizeAspectFill";
        // Any layer value other than the two above reads as "resizeAspect".
        default:
            return "resizeAspect";
    }
}

void ZanfoPlayerRecordSource::setGravity(const std::string& gravity) {
    const auto& layer = innerView_->playerLayer();
    if (gravity == "resize") {
        layer->setContentsGravity(platform::ContentsGravity::kResize);
    } else if (gravity == "resizeAspect") {
        layer->setContentsGravity(platform::ContentsGravity::kResizeAspect);
    } else if (gravity == "resizeAspectFill") {
        layer->setContentsGravity(platform::ContentsGravity::kResizeAspectFill);
    } else {
        // The layer keeps its current gravity. Names are compared exactly, including case.
        ZANFO_RECORD_LOGW("unknown player gravity : %s", gravity.c_str());
    }
}

void ZanfoPlayerRecordSource::seek(double seconds) {
    innerView_->seek(seconds);
}
// The value last given to setRate, or 0 before that; start and stop do not alter it.
double ZanfoPlayerRecordSource::rate() const {
    return innerView_->rate();
}
void ZanfoPlayerRecordSource::setRate(double rate) {
    innerView_->setRate(rate);
}
double ZanfoPlayerRecordSource::duration() const {
    return innerView_->duration();
}
platform::Size ZanfoPlayerRecordSource::resolution() const {
    return innerView_->resolution();
}
std::shared_ptr<const platform::PlayerAsset> ZanfoPlayerRecordSource::targetAsset() const {
    return innerView_->asset();
}

}  // namespace zanfo
