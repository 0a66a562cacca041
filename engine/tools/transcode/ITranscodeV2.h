#pragma once
// ITranscodeV2: one file to one MP4 (Transcode2 implements it; TranscodeFactory makes and
// releases it), and ITranscodeCallback, the caller's receiver of progress, errors and the end.
//
// States: 0 not initialised, 1 initialised, 2 paused, 3 running. Calling order: SetParam (state
// 0 only), Init, Start, then the work ends by itself (on_exit) or Stop cancels it; Release stops
// and uninitialises as needed. A Stop before every stream ended removes the unfinished output;
// after the end the file stays.
// Thread contract: public operations on the caller's threads, serialised by a lock; callbacks
// come on the transcoder's and its components' threads, never on the caller's. Stop, Uninit and
// Release from inside a callback are refused with a log line (they would join the calling thread).

#include <cstdint>

#include "engine/tools/transcode/TranscodeProperty.h"

namespace Ob {

class ITranscodeCallback {
  public:
    virtual ~ITranscodeCallback() = default;
    // The first error after Init; later ones are only logged.
    virtual void on_error(int32_t code) = 0;
    // The mux thread ended: every kept stream written, or Stop.
    virtual void on_exit() = 0;
    virtual void on_reserved0() {}
    // Percent of the kept time drawn so far; only with video.
    virtual void on_progress(int32_t percent) = 0;
    virtual void on_reserved1() {}
};

class ITranscodeV2 {
  public:
    virtual int32_t Init(const TranscodeProperty* property) = 0;
    virtual int32_t Start() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual void Uninit() = 0;
    virtual int32_t SetParam(int32_t key, int32_t value) = 0;
    // The kept window before excluded clips are removed; -1 before Init.
    virtual int64_t GetDuration() = 0;
    virtual ~ITranscodeV2() = default;
};

}  // namespace Ob
