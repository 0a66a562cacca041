#pragma once
// A mode-1 conference driven in 10 ms steps the way its user drives it: one record per decoder
// per step (timestamps 10, 20, ... ms), then AudioConfPrepare and AudioConfHeartbeat. Encoder
// outputs are collected per port; engine log lines are captured.
// Thread contract: one test thread.

#include <map>
#include <string>
#include <vector>

#include "engine/audio/AudioConference.h"
#include "engine/audio/tests/support/AudioSignals.h"

namespace audiotest {

struct Feed {
    uint32_t port = 0;
    Pcm samples;  // interleaved
    int rate = 44100;
    int channels = 2;
};

class ConferenceHarness {
  public:
    explicit ConferenceHarness(uint32_t mode = 1);
    ~ConferenceHarness();

    zerivo::nerbo::AudioConference* conf() { return conf_.get(); }
    // Requests a port and creates a decoder / encoder on it; the port id.
    uint32_t AddDecoder(int rate, int channels);
    uint32_t AddEncoder(int rate, int channels);
    // Runs `steps` 10 ms steps; a feed past its end sends nothing.
    void Run(std::vector<Feed>& feeds, int steps);
    // Puts the `index`-th 10 ms record of `feed` with `timestamp`; the put's answer.
    int PutRecord(const Feed& feed, int index, uint32_t timestamp);
    void Step();  // prepare + heartbeat

    const Pcm& Output(uint32_t port) { return outputs_[port]; }
    std::string& Log();

  private:
    static int Collect(void* context, const zerivo::nerbo::AudioOutputRecord* record);
    zerivo::nerbo::AudioConferencePtr conf_;
    std::map<uint32_t, Pcm> outputs_;
    std::map<uint32_t, int> indexes_;
};

// The log lines captured since the last clear (any conference or test).
std::string& CapturedLog();
// True when `line` is in the captured log.
inline bool Logged(const std::string& line) {
    return CapturedLog().find(line) != std::string::npos;
}
void StartLogCapture();

}  // namespace audiotest
