#pragma once
// ZanfoViewRecordSource: records what an application view (or a player layer) shows. A safe timer
// at the source's real rate schedules snapshots; each is drawn on the source's own serial queue at
// the size its canvas area needs (never above the content's own size), turned into a sample buffer
// and delivered to the data-source delegate on the main queue with the identity transform. At most
// two snapshots are in flight; a tick that finds two counts as skipped ("skfc" of the stop event).
// Snapshots drawn before stop are still delivered.
//
// Sizes: outputImageSize follows outputSize and renderMode (0 stretch, 1 cover, 2 fit; others are
// reported and treated as 1). outputSize sides must be finite and 0..8192 (others are refused with
// a log line). Events ("srcPrepare", "srcStart", "srcStop" with 16 entries, "firstFrameReach")
// go through the weakly held event helper with "src_type" "view".
// Threads: control calls from any thread (the timer is driven on the main queue); deliveries on
// the main queue; drawing on
// "com.zanfo.nerbo.record.viewsource.<address>"; counters are atomic. Held by std::shared_ptr.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "api/record/ZanfoRecordSource.h"
#include "api/record/ZanfoSafeTimer.h"
#include "platform/Geometry.h"
#include "platform/image/RgbaImage.h"
#include "sdk/public/ZanfoParamDict.h"

namespace platform {
class Layer;
class PlayerLayer;
class View;
}  // namespace platform

namespace zanfo {

class ZanfoElapsedTimeStat;
class ZanfoRecorderMirdleHelper;
class ZanfoSerialQueue;

class ZanfoViewRecordSource : public ZanfoRecordDataSource,
                              public ZanfoRecordSourceFPS,
                              public ZanfoSafeTimerDelegate,
                              public std::enable_shared_from_this<ZanfoViewRecordSource> {
  protected:
    struct Token {
        explicit Token() = default;
    };

  public:
    static constexpr double kMaxOutputSide = 8192;

    // Rates raised to at least 1; capture in background; the timer made stopped.
    static std::shared_ptr<ZanfoViewRecordSource> initWithFps(int32_t fps);
    // Null (with a log line) for a null view or layer.
    static std::shared_ptr<ZanfoViewRecordSource> initWithTargetView(
        const std::shared_ptr<platform::View>& view, int32_t fps);
    static std::shared_ptr<ZanfoViewRecordSource> initWithAVPlayerLayer(
        const std::shared_ptr<platform::PlayerLayer>& playerLayer, int32_t fps);

    ZanfoViewRecordSource(Token, int32_t fps);
    ~ZanfoViewRecordSource() override;
    ZanfoViewRecordSource(const ZanfoViewRecordSource&) = delete;
    ZanfoViewRecordSource& operator=(const ZanfoViewRecordSource&) = delete;

    // ZanfoRecordSource.
    bool prepare() override;
    void start() override;
    void stop() override;
    ZanfoRecordSourceType sourceType() const override { return ZanfoRecordSourceTypeBuffer; }
    ZanfoRecordMediaType mediaType() const override { return ZanfoRecordMediaTypeVideo; }
    bool isRunning() const override { return isRunning_.load(); }
    ZanfoRecordControllerClass SourceSpecifyController() const override;

    // ZanfoRecordSourceFPS.
    int32_t fps() const override { return fps_; }
    int32_t maxFPS() const override { return maxFPS_.load(); }
    // Raised to at least 1; a changed real rate changes the timer's interval.
    void setMaxFPS(int32_t maxFPS) override;
    int32_t realFPS() const override;

    platform::Size outputSize() const;
    // Refused (log line, no change) for sides that are negative, not finite or above 8192.
    bool setOutputSize(platform::Size size);
    uint64_t renderMode() const { return renderMode_.load(); }
    void setRenderMode(uint64_t mode) { renderMode_.store(mode); }
    bool captureInBackground() const { return captureInBackground_.load(); }
    void setCaptureInBackground(bool background) { captureInBackground_.store(background); }
    bool mixAVPlayer() const { return mixAVPlayer_.load(); }
    void setMixAVPlayer(bool mix) { mixAVPlayer_.store(mix); }
    std::shared_ptr<platform::Layer> targetLayer() const;
    int32_t runningCount() const { return runningCount_.load(); }

    std::shared_ptr<ZanfoRecorderMirdleHelper> mirdleHelper() const { return mirdleHelper_.lock(); }
    void setMirdleHelper(std::weak_ptr<ZanfoRecorderMirdleHelper> helper) {
        mirdleHelper_ = std::move(helper);
    }

    // The snapshot size for the current content, outputSize and renderMode.
    platform::Size outputImageSize() const;
    // One snapshot at `size` (a player layer draws its current picture at its own size).
    virtual platform::RgbaImageRef drawToImage(platform::Size size);
    // Schedules one snapshot (timer ticks, and once at start).
    void onZanfoSafeTimerFired(ZanfoSafeTimer& timer) override;
    // Delivers one snapshot (main queue); the delegate's answer, false without one.
    bool onOutputBuffer(const std::shared_ptr<platform::SampleBuffer>& buffer);

    std::string mirdleEventSrcType() const { return "view"; }
    void sendMirdleEvent(const std::string& api, const ZanfoParamDict& param = {});

    // Counters since the last start.
    int64_t deliveredCount() const { return deliveredCount_.load(); }
    int64_t skippedCount() const { return skippedCount_.load(); }
    int64_t triedCount() const { return triedCount_.load(); }
    const std::string& queueLabel() const { return queueLabel_; }

  protected:
    // Builds a T (this class or a test's subclass) with its timer and target.
    template <class T>
    static std::shared_ptr<T> makeSource(
        int32_t fps, const std::shared_ptr<platform::View>& view,
        const std::shared_ptr<platform::PlayerLayer>& playerLayer) {
        auto source = std::make_shared<T>(Token{}, fps);
        source->setUp(view, playerLayer);
        return source;
    }

  private:
    using Clock = std::chrono::steady_clock;

    void setUp(const std::shared_ptr<platform::View>& view,
               const std::shared_ptr<platform::PlayerLayer>& playerLayer);
    void snapshot(const std::shared_ptr<ZanfoElapsedTimeStat>& stat, platform::Size size);
    platform::RgbaImageRef drawViewOnMain(platform::Size size);
    // Runs `operation` on the timer on the main queue (at once when called there).
    void withTimer(std::function<void(ZanfoSafeTimer&)> operation);
    std::shared_ptr<ZanfoElapsedTimeStat> currentTimeStat() const;

    const int32_t fps_;
    std::atomic<int32_t> maxFPS_;
    std::atomic<bool> isRunning_{false};
    std::atomic<uint64_t> renderMode_{0};
    std::atomic<bool> captureInBackground_{true};
    std::atomic<bool> mixAVPlayer_{false};
    std::atomic<int32_t> runningCount_{0};
    std::atomic<int64_t> deliveredCount_{0};
    std::atomic<int64_t> skippedCount_{0};
    std::atomic<int64_t> triedCount_{0};
    std::atomic<int64_t> totalDelivered_{0};
    std::string queueLabel_;
    std::unique_ptr<ZanfoSerialQueue> queue_;
    std::shared_ptr<ZanfoSafeTimer> timer_;
    std::weak_ptr<ZanfoRecorderMirdleHelper> mirdleHelper_;

    mutable std::mutex mutex_;  // targets, output size, statistic, marks
    std::weak_ptr<platform::View> targetView_;
    std::weak_ptr<platform::PlayerLayer> playerLayer_;
    std::weak_ptr<platform::Layer> targetLayer_;
    platform::Size outputSize_;
    std::shared_ptr<ZanfoElapsedTimeStat> timeStat_;
    Clock::time_point firstStart_{};
    Clock::time_point lastStart_{};
    bool started_ = false;
};

}  // namespace zanfo
