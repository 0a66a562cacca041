#pragma once
// The audio process plugin's test graph: the landed audio pool (or a scripted stand-in), the
// process plugin and a PCM sink, in one micro core. The sink keeps every mixed frame and, in
// export style, reports what it received as the process clock's reference time (as a muxer
// does). Helpers read the sink's PCM and find the lag between two signals.
// Thread contract: the graph is driven from the test thread; the sink's fields are locked.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/media/decode/pool/AudioPoolPlugin.h"

namespace audiotest {

// Keeps the frames that reach it; with a clock, tells it the received duration as reference.
class PcmSink : public zerivo::nerbo::TesqoPlugin {
  public:
    PcmSink(zerivo::MicroCoreHandler* core, int32_t id)
        : TesqoPlugin(core, id, "pcm_sink", "pcm_sink", 1) {}
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    void DriveClock(std::shared_ptr<zerivo::nerbo::Clock> clock);
    // Refuse further frames (as a stopped encoder does) without losing what was kept.
    Pcm Samples() const;
    std::vector<std::shared_ptr<zerivo::nerbo::AddAudioFrameData>> Frames() const;
    int64_t ReceivedUs() const;
    // The largest lead of the driven clock over the reference seen at any frame.
    int64_t MaxLeadUs() const;
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<zerivo::nerbo::Clock> clock_;
    std::shared_ptr<zerivo::nerbo::Clock> lead_of_;
    Pcm samples_;
    std::vector<std::shared_ptr<zerivo::nerbo::AddAudioFrameData>> frames_;
    int64_t received_us_ = 0;
    int64_t max_lead_us_ = 0;
};

class ProcessGraph {
  public:
    static constexpr int32_t kPoolId = 17;
    static constexpr int32_t kSinkId = 31;

    // `pool` false: no pool (tests link their own source).
    explicit ProcessGraph(bool pool = true);
    ~ProcessGraph();

    // Pool Init with the tracks, process Init(1) and stream list, prepare both; 0 or a code.
    int32_t Start(const std::vector<zerivo::nerbo::FileStreamTrack>& tracks);
    int32_t Play();  // plays the process plugin
    // Waits until the sink has `us` of audio (true), or the graph has ended: the mix has played
    // past every track's end and closed every stream's port (false when `us` was not reached).
    // A graph that stops delivering without ending fails the wait after 30 s.
    bool WaitFor(int64_t us);
    // Whether the mix has passed the end of every track given to Start and closed their ports.
    bool Ended();

    std::shared_ptr<zerivo::MicroCoreHandler> core = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<zerivo::nerbo::Clock> clock = std::make_shared<zerivo::nerbo::Clock>();
    std::shared_ptr<zerivo::nerbo::Clock> poolClock = std::make_shared<zerivo::nerbo::Clock>();
    std::shared_ptr<zerivo::nerbo::AudioPoolPlugin> pool;
    std::shared_ptr<zerivo::nerbo::AudioProcessPlugin> process;
    std::shared_ptr<PcmSink> sink;

  private:
    int64_t end_ = 0;  // the latest track end given to Start
};

// A track of `us` on the timeline from `start`, playing the file from 0, one plain part.
zerivo::nerbo::FileStreamTrack PlainTrack(const std::string& path, int32_t id, int64_t start,
                                          int64_t us);

// The integer shift s within [-maxLag, maxLag] that best matches got[k] to ref[k + s] over
// [from, to), refined to 0.05 samples; s is negative when got lags ref.
double FindShift(const Pcm& got, const Pcm& ref, size_t from, size_t to, int maxLag);

}  // namespace audiotest
