/*
 * Produces video frames by drawing a view or player layer at a steady rate. A tick reserves one of
 * two slots, fixes the snapshot size and queues the work; the serial queue draws and converts the
 * image, then a main-queue block hands it to the delegate and frees the slot. Atomics carry the
 * running flag, settings and counters, while mutex_ guards the targets, output size, statistic and
 * start marks. That mutex is not recursive, so code holding it must not call targetLayer(),
 * outputSize() or currentTimeStat(). Targets are held weakly, so recording does not keep a view
 * alive.
 */
#include "api/record/ZanfoViewRecordSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

#include "api/record/ZanfoDrawingCategory.h"
#include "api/record/ZanfoElapsedTimeStat.h"
#include "api/record/ZanfoImageCategory.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordLog.h"
#include "api/record/ZanfoRecorderMirdleHelper.h"
#include "api/record/ZanfoSerialQueue.h"
#include "api/record/ZanfoVideoViewRecordControllerImpl.h"
#include "engine/core/task/MainQueue.h"
#include "platform/view/Layer.h"
#include "platform/view/PlayerLayer.h"
#include "platform/view/View.h"

namespace zanfo {
namespace view_source_detail {

// A main-queue drawing the source's queue waits for; a main queue nobody runs is not waited on
// for ever.
constexpr std::chrono::seconds kMainDrawBound{2};

int64_t MillisecondsSince(std::chrono::steady_clock::time_point mark) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 mark)
        .count();
}

// Zero is accepted: outputImageSize reads it as no output size and uses the content size.
bool ValidSide(double side) {
    return std::isfinite(side) && side >= 0 && side <= ZanfoViewRecordSource::kMaxOutputSide;
}

}  // namespace view_source_detail

std::shared_ptr<ZanfoViewRecordSource> ZanfoViewRecordSource::initWithFps(int32_t fps) {
    return makeSource<ZanfoViewRecordSource>(fps, nullptr, nullptr);
}

std::shared_ptr<ZanfoViewRecordSource> ZanfoViewRecordSource::initWithTargetView(
    const std::shared_ptr<platform::View>& view, int32_t fps) {
    if (!view) {
        ZANFO_RECORD_LOGE("view source: no target view");
        return nullptr;
    }
    return makeSource<ZanfoViewRecordSource>(fps, view, nullptr);
}

std::shared_ptr<ZanfoViewRecordSource> ZanfoViewRecordSource::initWithAVPlayerLayer(
    const std::shared_ptr<platform::PlayerLayer>& playerLayer, int32_t fps) {
    if (!playerLayer) {
        ZANFO_RECORD_LOGE("view source: no player layer");
        return nullptr;
    }
    return makeSource<ZanfoViewRecordSource>(fps, nullptr, playerLayer);
}

ZanfoViewRecordSource::ZanfoViewRecordSource(Token, int32_t fps)
    : fps_(std::max(fps, 1)), maxFPS_(std::max(fps, 1)) {
    char label[96];
    std::snprintf(label, sizeof(label), "com.zanfo.nerbo.record.viewsource.%p",
                  static_cast<const void*>(this));
    queueLabel_ = label;
    queue_ = std::make_unique<ZanfoSerialQueue>(queueLabel_);
}

ZanfoViewRecordSource::~ZanfoViewRecordSource() {
    // The timer is stopped and let go on the main queue, the only thread that touches it.
    if (auto timer = std::move(timer_)) {
        // The block owns the timer and does not touch the source, which may be gone by the time it
        // runs.
        avbase::MainQueue::RunOrAsync(AVBASE_FROM_HERE, [timer] { timer->stop(); });
    }
}

void ZanfoViewRecordSource::withTimer(std::function<void(ZanfoSafeTimer&)> operation) {
    auto timer = timer_;
    if (!timer) return;
    // The block keeps the timer alive but not the source, so an operation must capture plain
    // values and not this.
    avbase::MainQueue::RunOrAsync(AVBASE_FROM_HERE,
                                  [timer, operation = std::move(operation)] { operation(*timer); });
}

// Runs after construction because shared_from_this() needs an owning shared_ptr, which does not
// exist inside the constructor. With both targets given, the view wins; with neither, the source
// has no layer and its snapshots come out null.
void ZanfoViewRecordSource::setUp(const std::shared_ptr<platform::View>& view,
                                  const std::shared_ptr<platform::PlayerLayer>& playerLayer) {
    {
        std::lock_guard lock(mutex_);
        if (view) {
            targetView_ = view;
            targetLayer_ = view->layer();
        } else if (playerLayer) {
            playerLayer_ = playerLayer;
            targetLayer_ = playerLayer;
        }
    }
    // The timer gets a weak delegate, which avoids an ownership cycle with the source that holds
    // it.
    timer_ = ZanfoSafeTimer::initWithInterval(
        1.0 / realFPS(), std::weak_ptr<ZanfoSafeTimerDelegate>(shared_from_this()));
}

ZanfoRecordControllerClass ZanfoViewRecordSource::SourceSpecifyController() const {
    return ZanfoRecordControllerClassOf<ZanfoVideoViewRecordControllerImpl>();
}

int32_t ZanfoViewRecordSource::realFPS() const {
    return std::min(maxFPS_.load(), fps_);
}

void ZanfoViewRecordSource::setMaxFPS(int32_t maxFPS) {
    maxFPS = std::max(maxFPS, 1);
    const int32_t before = realFPS();
    // The exchange stores the new cap and detects an unchanged one in a single step.
    if (maxFPS_.exchange(maxFPS) == maxFPS) return;
    const int32_t after = realFPS();
    // The timer is touched just when the effective rate moves. With fps 30, raising the cap from
    // 30 to 60 keeps 30 and changes nothing; lowering it to 15 sets the interval to 1/15 second.
    if (after != before && after >= 1) {
        withTimer([after](ZanfoSafeTimer& timer) { timer.setInterval(1.0 / after); });
    }
}

platform::Size ZanfoViewRecordSource::outputSize() const {
    std::lock_guard lock(mutex_);
    return outputSize_;
}

bool ZanfoViewRecordSource::setOutputSize(platform::Size size) {
    if (!view_source_detail::ValidSide(size.width) || !view_source_detail::ValidSide(size.height)) {
        ZANFO_RECORD_LOGE("view source: output size %gx%g refused (sides 0..%g)", size.width,
                          size.height, kMaxOutputSide);
        return false;
    }
    std::lock_guard lock(mutex_);
    outputSize_ = size;
    return true;
}

std::shared_ptr<platform::Layer> ZanfoViewRecordSource::targetLayer() const {
    std::lock_guard lock(mutex_);
    return targetLayer_.lock();
}

std::shared_ptr<ZanfoElapsedTimeStat> ZanfoViewRecordSource::currentTimeStat() const {
    std::lock_guard lock(mutex_);
    return timeStat_;
}

bool ZanfoViewRecordSource::prepare() {
    sendMirdleEvent("srcPrepare");
    return true;
}

void ZanfoViewRecordSource::start() {
    // A second start while running leaves counters, statistic and marks alone.
    if (isRunning_.load()) return;
    if (const auto helper = mirdleHelper()) helper->markRecordSourceApiForElapsed("srcStart");
    // Counters and statistic are fresh before the first snapshot, so it is counted too.
    deliveredCount_ = 0;
    skippedCount_ = 0;
    triedCount_ = 0;
    {
        std::lock_guard lock(mutex_);
        // A new object rather than a reset one: snapshots still in flight from an earlier run hold
        // the old statistic and keep marking that.
        timeStat_ = std::make_shared<ZanfoElapsedTimeStat>();
        lastStart_ = Clock::now();
        // firstStart_ is set once in the source's life and times the first frame ever delivered;
        // lastStart_ moves on each start and times the run for the stop event.
        if (!started_) {
            firstStart_ = lastStart_;
            started_ = true;
        }
    }
    // Must precede the direct tick below, which returns at once when the source is not running.
    isRunning_ = true;
    withTimer([](ZanfoSafeTimer& timer) { timer.start(); });
    // Takes the first snapshot now, on the calling thread, rather than one interval later. It may
    // overlap a timer tick on the main queue, which the slot reservation allows for.
    if (timer_) onZanfoSafeTimerFired(*timer_);
    sendMirdleEvent("srcStart");
}

void ZanfoViewRecordSource::stop() {
    // The exchange lets just one of several concurrent stops go on to send the event.
    if (!isRunning_.exchange(false)) return;
    withTimer([](ZanfoSafeTimer& timer) { timer.stop(); });
    // Both sizes are read before mutex_ is taken below, since these getters lock it themselves.
    const platform::Size content = zanfo_realContentSize(targetLayer());
    const platform::Size output = outputSize();
    int64_t duration = 0;
    uint64_t total = 0;
    double average = 0;
    uint64_t slowest = 0;
    {
        // snapshot() marks the statistic under the same mutex, so count, average and slowest time
        // belong to the same moment.
        std::lock_guard lock(mutex_);
        duration = view_source_detail::MillisecondsSince(lastStart_);
        if (timeStat_) {
            total = timeStat_->totalCount();
            average = timeStat_->avgTime();
            slowest = timeStat_->slowestTime();
        }
    }
    // A tick during the run adds to either "skfc" or "tfc", not both. "sufc" counts snapshots that
    // became a sample buffer, and "frame_count" those already delivered, so work still in flight
    // can make the latter smaller.
    sendMirdleEvent("srcStop", {{"fps", realFPS()},
                                {"cw", content.width},
                                {"ch", content.height},
                                {"acw", content.width},
                                {"ach", content.height},
                                {"duration", duration},
                                {"frame_count", deliveredCount_.load()},
                                {"ow", output.width},
                                {"oh", output.height},
                                {"mt", captureInBackground() ? 0 : 1},
                                {"ia", mixAVPlayer()},
                                {"skfc", skippedCount_.load()},
                                {"tfc", triedCount_.load()},
                                {"sufc", total},
                                {"acc", average},
                                {"mcc", slowest}});
}

platform::Size ZanfoViewRecordSource::outputImageSize() const {
    const platform::Size content = zanfo_realContentSize(targetLayer());
    const platform::Size output = outputSize();
    const double cw = content.width, ch = content.height;
    const double ow = output.width, oh = output.height;
    // Without a usable output size the content is drawn at its own size; without content the
    // output size is used. This also keeps the divisions below away from zero.
    if (!(ow > 0) || !(oh > 0)) return content;
    if (!(cw > 0) || !(ch > 0)) return output;
    // s is the scale at which the content just fits the output. Above 1 the output box is shrunk
    // by it, keeping its shape, so small content is not drawn enlarged to fill a big canvas.
    // Content 200x100 in 800x600 gives s = 4 and a box of 200x150, and fit then draws 200x100.
    const double s = std::min(ow / cw, oh / ch);
    const double bw = s > 1.0 ? ow / s : ow;
    const double bh = s > 1.0 ? oh / s : oh;
    const double rc = cw / ch;
    const double ro = ow / oh;
    // This is the public numbering, where 2 is fit and 1 is cover, not the engine's number for the
    // mode.
    uint64_t mode = renderMode();
    if (mode > 2) {
        ZANFO_RECORD_ASSERT_FAILURE("unknown render mode");
        mode = 1;
    }
    // Content 1000x500 in output 400x400 has rc = 2 and ro = 1. Stretch gives 400x400, fit keeps
    // the width for 400x200, and cover keeps the height for 800x400.
    switch (mode) {
        case 0:
            return {bw, bh};
        case 2:
            return rc > ro ? platform::Size{bw, bw / rc} : platform::Size{bh * rc, bh};
        default:
            return rc > ro ? platform::Size{bh * rc, bh} : platform::Size{bw, bw / rc};
    }
}

platform::RgbaImageRef ZanfoViewRecordSource::drawViewOnMain(platform::Size size) {
    // Shared between this call and the block, so a block that runs after the wait has timed out
    // still has a live promise to fill.
    auto done = std::make_shared<std::promise<platform::RgbaImageRef>>();
    auto result = done->get_future();
    // Held weakly, so a block still waiting on the main queue does not prolong the source's life;
    // it answers null if the source is gone.
    std::weak_ptr<ZanfoViewRecordSource> weak = weak_from_this();
    const int32_t posted = avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak, done, size] {
        const auto self = weak.lock();
        done->set_value(self ? self->drawToImage(size) : nullptr);
    });
    // A nonzero result means nothing was posted, so the wait is skipped. Otherwise the source's
    // serial queue stands still until the main queue draws or the bound passes, and the snapshot
    // is then given up.
    if (posted != 0 ||
        result.wait_for(view_source_detail::kMainDrawBound) != std::future_status::ready) {
        ZANFO_RECORD_LOGW("view source: the main queue did not draw the snapshot");
        return nullptr;
    }
    return result.get();
}

// Picks the drawing path by target and thread. The weak targets become strong under the lock,
// which keeps them alive through the drawing, and the drawing itself runs unlocked because it can
// be slow and may wait for the main queue.
platform::RgbaImageRef ZanfoViewRecordSource::drawToImage(platform::Size size) {
    std::shared_ptr<platform::View> view;
    std::shared_ptr<platform::PlayerLayer> playerLayer;
    {
        std::lock_guard lock(mutex_);
        view = targetView_.lock();
        playerLayer = playerLayer_.lock();
    }
    if (view) {
        // On the main queue this same method is called again, finds itself on the right thread and
        // draws directly. Waiting from the main queue itself would block the very thread that has
        // to draw.
        if (!captureInBackground() && !avbase::MainQueue::IsCurrent()) return drawViewOnMain(size);
        const bool skipPlayers = !mixAVPlayer();
        // Background capture draws from the layer, main-queue capture from the view.
        if (captureInBackground()) return zanfo_drawToImage(view->layer(), skipPlayers, size);
        return zanfo_drawToImage(view, skipPlayers, size);
    }
    if (playerLayer) return zanfo_drawToImage(playerLayer);
    return nullptr;
}

void ZanfoViewRecordSource::onZanfoSafeTimerFired(ZanfoSafeTimer& /*timer*/) {
    // A tick already on its way when stop was called ends here, without being counted.
    if (!isRunning_.load()) return;
    // Reserve a slot; at most two snapshots in flight.
    int32_t inFlight = runningCount_.load();
    // A failed exchange reloads inFlight, so the limit is tested again. If two threads both see 1,
    // one moves it to 2 and the other then reads 2 and counts a skip.
    do {
        if (inFlight >= 2) {
            ++skippedCount_;
            return;
        }
    } while (!runningCount_.compare_exchange_weak(inFlight, inFlight + 1));
    ++triedCount_;
    {
        std::lock_guard lock(mutex_);
        // Picks up the view's current layer, in case it has changed since the last tick. The size
        // computed next depends on it.
        if (const auto view = targetView_.lock()) targetLayer_ = view->layer();
    }
    // Size and statistic are fixed at the tick, so a later change of output size or a restart does
    // not affect a snapshot already queued.
    const platform::Size size = outputImageSize();
    const auto stat = currentTimeStat();
    std::weak_ptr<ZanfoViewRecordSource> weak = weak_from_this();
    const bool queued = queue_->async([weak, stat, size] {
        // If the source is gone the snapshot is dropped, and the slot count has gone with it.
        if (const auto self = weak.lock()) self->snapshot(stat, size);
    });
    // The queue did not take the work, so snapshot() will not run to free the slot.
    if (!queued) --runningCount_;
}

// Owns the slot reserved by the tick and must free it exactly once on each path: here when drawing
// or conversion fails, here when posting fails, or in the main-queue block after delivery. A
// missed release would lower the limit for good, and two would stop recording.
void ZanfoViewRecordSource::snapshot(const std::shared_ptr<ZanfoElapsedTimeStat>& stat,
                                     platform::Size size) {
    const uint64_t begin = ZanfoElapsedTimeStat::Begin();
    const platform::RgbaImageRef image = drawToImage(size);
    auto buffer = image ? zanfo_sampleBuffer(image) : nullptr;
    if (!buffer) {
        --runningCount_;
        return;
    }
    if (stat) {
        std::lock_guard lock(mutex_);
        // The time covers drawing and conversion, including any wait for the main queue to draw,
        // but not the delivery.
        stat->markWithElapsedTime(ZanfoElapsedTimeStat::End(begin));
    }
    // The main-queue block holds the source, so a snapshot in flight is always delivered.
    auto self = shared_from_this();
    const int32_t posted =
        avbase::MainQueue::Async(AVBASE_FROM_HERE, [self, buffer = std::move(buffer)]() mutable {
            self->onOutputBuffer(buffer);
            // The buffer reference is dropped before the slot is freed, so this block no longer
            // holds a frame when the next tick may start one. The lambda is mutable for this
            // reason.
            buffer.reset();
            --self->runningCount_;
        });
    if (posted != 0) --runningCount_;
}

bool ZanfoViewRecordSource::onOutputBuffer(const std::shared_ptr<platform::SampleBuffer>& buffer) {
    ++deliveredCount_;
    // totalDelivered_ is not reset by start(), so "firstFrameReach" is sent once per source, not
    // once per run. It is sent even when no delegate is set.
    if (totalDelivered_.fetch_add(1) == 0) {
        int64_t elapsed = 0;
        {
            std::lock_guard lock(mutex_);
            elapsed = view_source_detail::MillisecondsSince(firstStart_);
        }
        sendMirdleEvent("firstFrameReach", {{"ut", elapsed}});
    }
    // The delegate is looked up for each frame, so one set or removed during recording takes
    // effect from the next delivery.
    const auto delegate = dataSourceDelegate();
    if (!delegate) return false;
    return delegate->onZanfoRecordSourceDidOutputVideoBuffer(*this, buffer,
                                                             platform::Transform3D::Identity());
}

void ZanfoViewRecordSource::sendMirdleEvent(const std::string& api, const ZanfoParamDict& param) {
    const auto helper = mirdleHelper();
    if (!helper) return;
    ZanfoParamDict copy;
    for (const auto& entry : param) {
        // A caller's own "src_type" is dropped so that the entry appears once, with this source's
        // value, at the end.
        if (entry.first != "src_type") copy.push_back(entry);
    }
    copy.emplace_back("src_type", mirdleEventSrcType());
    helper->sendRecordSourceApi(api, copy);
}

}  // namespace zanfo
