#pragma once
// Posts a configuration request over the process-wide HTTP client and hands the answer's body to
// the callback of that fetch: (true, body) on success, (false, "") on any failure. Each fetch keeps
// its own callback, so overlapping fetches do not steal each other's answers; a finished fetch
// leaves the task map.
//
// Callbacks run on the HTTP worker thread that ran the request, or at once on the calling thread
// when the request had already ended. Fetch may be called from any thread. The fetcher is
// process-wide and never destroyed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/base/HttpTask.h"
#include "engine/base/RemoteConfigRequest.h"
#include "platform/Mutex.h"
#include "platform/NoDestructor.h"

namespace avbase {

class RemoteConfigFetcher {
  public:
    using Callback = std::function<void(bool success, const std::string& body)>;

    // Connect and read time-outs of a fetch, in seconds.
    static constexpr int32_t kTimeoutSeconds = 30;

    static RemoteConfigFetcher& GetInstance();

    // The id of the started fetch (1, 2, ..., skipping 0 when it wraps), or 0 when nothing was
    // sent (no request, no URL, or the client refused it).
    uint32_t Fetch(const std::shared_ptr<RemoteConfigRequest>& request, Callback callback);

    // Fetches still in flight.
    size_t PendingCount() const;

    // The JSON text posted for the parameters: one compact object, members in key order.
    static std::string ParamsToJson(const std::map<std::string, std::string>& params);

  private:
    RemoteConfigFetcher() = default;
    friend class ::platform::NoDestructor<RemoteConfigFetcher>;

    mutable platform::Mutex mutex_;
    uint32_t counter_ GUARDED_BY(mutex_) = 0;
    std::map<uint32_t, std::shared_ptr<network::HttpTask>> tasks_ GUARDED_BY(mutex_);
};

}  // namespace avbase
