/*
 * Plays an asset in a nested pair of views and taps its sound. initWithAsset reads the track data,
 * builds views, player and layer, and then watches the player's status; the tap is attached on
 * readiness or on start, whichever comes first, and removed by stop. While attached, it delivers a
 * format and blocks that are passed to the delegate. The delegate is called with mutex_ released,
 * because the controller reads the sound format back from inside its callback.
 */
#include "api/record/ZanfoPlayerRecordSourceView.h"

#include <algorithm>
#include <cmath>

namespace zanfo {

std::shared_ptr<ZanfoPlayerRecordSourceView> ZanfoPlayerRecordSourceView::initWithAsset(
    std::shared_ptr<const platform::PlayerAsset> asset, platform::MediaPlayerPacing pacing) {
    if (!asset) return nullptr;
    auto self = std::make_shared<ZanfoPlayerRecordSourceView>(Token{});
    self->view_ = platform::View::Create({});
    self->view_->setBackgroundColor(platform::PlatformColor::Grey(0, 1));
    self->asset_ = std::move(asset);
    // Needs asset_ and fills the duration that seek clamps to and the resolution used to size the
    // native model.
    self->fetchInfo();
    self->targetView_ = platform::View::Create({});
    self->targetView_->setBackgroundColor(platform::PlatformColor::Grey(0, 0));
    self->view_->addSubview(self->targetView_);
    self->player_ = platform::MediaPlayer::Create(self->asset_, pacing);
    self->playerLayer_ = platform::PlayerLayer::Create();
    self->playerLayer_->setBackgroundColor(platform::PlatformColor::Grey(0, 0));
    self->playerLayer_->setContentsGravity(platform::ContentsGravity::kResizeAspect);
    self->player_->attachLayer(*self->playerLayer_);
    self->targetView_->layer()->addSublayer(self->playerLayer_);
    // A weak capture: a strong one would let the player's observer keep this view, and with it the
    // player, alive. Registration comes after asset_ and player_ are set because the observer uses
    // both.
    std::weak_ptr<ZanfoPlayerRecordSourceView> weak = self;
    self->statusObserver_ = self->player_->addStatusObserver(
        [weak](platform::MediaPlayerStatus status) {
            if (auto view = weak.lock()) view->observeStatus(status);
        },
        true);
    return self;
}

ZanfoPlayerRecordSourceView::ZanfoPlayerRecordSourceView(Token) {}

ZanfoPlayerRecordSourceView::~ZanfoPlayerRecordSourceView() {
    // player() hands out shared pointers, so the player may live on after this view.
    if (player_) player_->removeStatusObserver(statusObserver_);
}

// Returns a strong pointer, so the delegate stays alive while the caller uses it after the lock is
// released.
std::shared_ptr<ZanfoPlayerRecordSourceViewDelegate> ZanfoPlayerRecordSourceView::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void ZanfoPlayerRecordSourceView::setDelegate(
    std::weak_ptr<ZanfoPlayerRecordSourceViewDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<TesqoNativeAudioSourceInfo> ZanfoPlayerRecordSourceView::audioBasicDescription()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioBasicDescription_;
}

void ZanfoPlayerRecordSourceView::fetchInfo() {
    if (const auto& video = asset_->videoTrack()) {
        const auto& t = video->transform;
        const double w = video->naturalWidth, h = video->naturalHeight;
        // The size is turned without the transform's translation, and the absolute value removes
        // the sign a rotation brings. Example: 1920 x 1080 with a=0, b=1, c=-1, d=0 gives |-1080|
        // by |1920|, so 1080 x 1920.
        resolution_ = {std::fabs(t.a * w + t.c * h), std::fabs(t.b * w + t.d * h)};
        // Taken from the video track; without one it stays 0 and seek clamps to 0.
        duration_ = video->duration;
    }
    if (const auto& audio = asset_->audioTrack()) {
        auto info = TesqoNativeAudioSourceInfo::initWithASBD(&audio->description);
        std::lock_guard<std::mutex> lock(mutex_);
        audioBasicDescription_ = std::move(info);
    }
}

std::shared_ptr<__PlayerAudioTapProcessor> ZanfoPlayerRecordSourceView::processor() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked and created under the lock, so calls from different threads share one processor.
    if (!processor_ && asset_->audioTrack()) {
        processor_ = __PlayerAudioTapProcessor::initWithTrack(asset_->audioTrack());
        processor_->setDelegate(weak_from_this());
    }
    return processor_;
}

void ZanfoPlayerRecordSourceView::attachTapIfNeeded() {
    auto tapProcessor = processor();
    if (!tapProcessor) return;
    auto mix = tapProcessor->mixTrack();
    // The check for an existing tap makes repeated calls harmless, as both the status observer and
    // start come here. After stop has cleared the tap, the next start attaches one again.
    if (mix && !player_->audioTap()) player_->setAudioTap(std::move(mix));
}

void ZanfoPlayerRecordSourceView::observeStatus(platform::MediaPlayerStatus status) {
    if (status == platform::MediaPlayerStatus::kReadyToPlay) attachTapIfNeeded();
}

void ZanfoPlayerRecordSourceView::start() {
    attachTapIfNeeded();
    player_->play();
}

// Playback pauses first, then the player lets go of the tap, then the processor drops its mix
// track.
void ZanfoPlayerRecordSourceView::stop() {
    player_->pause();
    player_->setAudioTap(nullptr);
    std::shared_ptr<__PlayerAudioTapProcessor> tapProcessor;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reads the field instead of calling processor(), which would create one just to clear it.
        // The copy lets setMixTrack run without the lock.
        tapProcessor = processor_;
    }
    if (tapProcessor) tapProcessor->setMixTrack(nullptr);
}

void ZanfoPlayerRecordSourceView::seek(double seconds) {
    // NaN and infinities become 0. The inner max keeps the upper bound from falling below 0, since
    // std::clamp requires ordered bounds.
    const double t =
        std::isfinite(seconds) ? std::clamp(seconds, 0.0, std::max(0.0, duration_)) : 0.0;
    // Rounded to whole milliseconds: 1.23456 becomes 1235 / 1000 = 1.235.
    player_->seek(std::round(t * 1000.0) / 1000.0);
}

void ZanfoPlayerRecordSourceView::setRate(double rate) {
    rate_ = rate;
    player_->setRate(float(rate));
}

void ZanfoPlayerRecordSourceView::layoutSubviews() {
    const platform::Size bounds = view_->boundsSize();
    // Must precede the next line, which takes the player layer's size from the target view's new
    // bounds.
    targetView_->setFrame({{0, 0}, bounds});
    playerLayer_->setFrame({{0, 0}, targetView_->boundsSize()});
}

void ZanfoPlayerRecordSourceView::onAudioPrepareWithASBD(
    const platform::AudioStreamDescription* asbd) {
    std::shared_ptr<ZanfoPlayerRecordSourceViewDelegate> target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before the delegate is told, since the controller's prepareAudio reads this field
        // and not the argument. A null description keeps the previous one.
        if (asbd) audioBasicDescription_ = TesqoNativeAudioSourceInfo::initWithASBD(asbd);
        target = delegate_.lock();
    }
    // Outside the lock: mutex_ is not recursive, and the controller's callback calls
    // audioBasicDescription(), which takes it.
    if (target && target->respondsTo(ZanfoPlayerRecordSourceViewDelegate::kAudioPrepare)) {
        target->onZanfoPlayerRecordSourceView(*this, asbd);
    }
}

void ZanfoPlayerRecordSourceView::onAudioBufferList(const platform::AudioBufferList* list,
                                                    int64_t frames) {
    // Looked up for each block, so a delegate that was replaced or destroyed gets no further
    // blocks; without a delegate the block is dropped.
    auto target = delegate();
    if (target && target->respondsTo(ZanfoPlayerRecordSourceViewDelegate::kBufferList)) {
        target->onZanfoPlayerRecordSourceView(*this, list, frames);
    }
}

}  // namespace zanfo
