#pragma once
// IMediaFilterCallback: the owner's receiver of a media filter's notifications.
// Thread contract: called on the filter's thread, or on the thread of the queue operation that
// caused it (PushBack, PopFront, Clear); never under a queue mutex, so the owner may call the
// filter's queue operations from inside. Ownership: not owned by the filter.

#include <cstdint>

namespace Ob {

class IMediaFilterCallback {
  public:
    virtual ~IMediaFilterCallback() = default;
    // An input item ending at output time t (microseconds) has been handled.
    virtual void OnProgress(int64_t t) = 0;
    virtual void OnError(int32_t code) = 0;
    // An input item was removed: there is room again.
    virtual void OnConsumed() = 0;
    // An output item is ready.
    virtual void OnProduced() = 0;
};

}  // namespace Ob
