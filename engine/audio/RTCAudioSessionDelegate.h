#pragma once
// RTCAudioSessionDelegate: what the audio session manager tells its listeners. Every method is
// optional (the defaults do nothing); the first argument is always the manager. The manager holds
// delegates weakly and calls them on the thread that raised the event, outside its own locks.

#include <cstdint>

#include "platform/audio/SystemAudioSession.h"

namespace zerivo::nerbo {

class RTCAudioSession;

class RTCAudioSessionDelegate {
  public:
    virtual ~RTCAudioSessionDelegate() = default;
    virtual void audioSessionDidBeginInterruption(RTCAudioSession* /*session*/) {}
    virtual void audioSessionDidEndInterruption(RTCAudioSession* /*session*/,
                                                bool /*shouldResumeSession*/) {}
    virtual void audioSessionDidChangeRoute(RTCAudioSession* /*session*/, uint64_t /*reason*/,
                                            const AudioSessionRoute& /*currentRoute*/) {}
    virtual void audioSessionMediaServerTerminated(RTCAudioSession* /*session*/) {}
    virtual void audioSessionMediaServerReset(RTCAudioSession* /*session*/) {}
    virtual void audioSessionDidChangeCanPlayOrRecord(RTCAudioSession* /*session*/,
                                                      bool /*canPlayOrRecord*/) {}
    virtual void audioSessionDidStartPlayOrRecord(RTCAudioSession* /*session*/) {}
    virtual void audioSessionDidStopPlayOrRecord(RTCAudioSession* /*session*/) {}
    virtual void audioSessionDidChangeOutputVolume(RTCAudioSession* /*session*/,
                                                   float /*outputVolume*/) {}
    virtual void audioSessionDidDetectPlayoutGlitch(RTCAudioSession* /*session*/,
                                                    int64_t /*totalNumberOfGlitches*/) {}
};

}  // namespace zerivo::nerbo
