#pragma once
// TimelinePlugin: the time source of a multi-source recording. While playing, a 10 ms looper on
// the plugin's own queue pushes the elapsed recording time (µs since the last OnPlay, capped one
// second past a StopMsg's time) into the plugin's clock, which tells its subscribers. Each OnPlay
// restarts recording time from 0 and clears the stop time. Frame producers stamp frames with the
// same ElapsedClock, shared through GetElapsedClock.
//
// Identity: type 7 unless the creator gives another, "timeline_plugin", "timeline_p", own queue.
// Messages: StopMsg (0; -2 for a stop time below 1, nothing changed).
// Thread contract: hooks, messages and the looper run on the plugin's queue; GetElapsedClock and
// the elapsed clock itself may be used from any thread. Ownership: held by std::shared_ptr; the
// looper holds the plugin weakly.

#include <cstdint>
#include <memory>

#include "engine/core/plugin/ElapsedClock.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/core/task/SerialTaskQueue.h"

namespace zerivo::nerbo {

class StopMsg;

class TimelinePlugin : public TesqoPlugin {
  public:
    static constexpr int32_t kDefaultType = 7;
    static constexpr int32_t kLooperPeriodMs = 10;
    // Recording time keeps growing this long past a requested stop.
    static constexpr int64_t kStopGraceUs = 1000000;

    // `nowNs` is the elapsed clock's time source (monotonic ns); empty means the steady clock.
    explicit TimelinePlugin(MicroCoreHandler* core, int32_t type = kDefaultType,
                            ElapsedClock::NowNanos nowNs = {});
    ~TimelinePlugin() override;

    std::shared_ptr<ElapsedClock> GetElapsedClock() const { return elapsed_; }
    // Runs one looper step on the plugin's queue and waits for it: for owners that drive time
    // themselves. 0, or the queue's code when it no longer runs.
    int32_t StepNow();

    int32_t OnMsg(const std::shared_ptr<PluginMsg>& msg) override;

  protected:
    int32_t Init() override;
    int32_t UnInit() override;
    int32_t OnPlay(const std::shared_ptr<PluginMsg>& msg) override;

  private:
    int32_t OnStopMsg(const std::shared_ptr<StopMsg>& msg);
    void Step();

    const std::shared_ptr<ElapsedClock> elapsed_;
    avbase::LooperHandle looper_;  // own queue only
};

}  // namespace zerivo::nerbo
