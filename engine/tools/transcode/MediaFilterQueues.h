#pragma once
// MediaFilterQueues: the input and output queues of a media filter that works on a thread of its
// own. Producers push inputs and consumers take outputs; the filter's thread reads the front
// input, handles it, then removes it (unless a Clear took it meanwhile) and pushes outputs.
// Each queue has its own lock, so a producer never waits for a consumer. Safe from any thread.

#include <cstdint>
#include <deque>

#include "engine/tools/transcode/IMediaFilter.h"
#include "platform/Mutex.h"

namespace Ob {

class MediaFilterQueues {
  public:
    bool InputEmpty();
    int64_t InputCount();
    void PushInput(MediaItem item);
    // The front input, left in place; null when there is none.
    MediaItem InputFront();
    // Removes `item` when it is still the front input.
    void RemoveInput(const MediaItem& item);
    void ClearInput();

    bool OutputEmpty();
    int64_t OutputCount();
    void PushOutput(MediaItem item);
    MediaItem OutputFront();
    void PopOutput();
    void ClearOutput();

  private:
    platform::Mutex inMutex_;
    std::deque<MediaItem> input_ GUARDED_BY(inMutex_);
    platform::Mutex outMutex_;
    std::deque<MediaItem> output_ GUARDED_BY(outMutex_);
};

}  // namespace Ob
