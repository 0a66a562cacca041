#pragma once
// The remote logging configuration exchange: once per logger start the configuration service is
// asked which of this device's log sessions to upload. The answer's "config" is deciphered with
// its "nonce" (DecryptRemoteConfig) and parsed (RemoteLoggerConfigParser.h); the white lists that
// concern this installation and, for a sampled device, the sampling order become upload orders,
// handed to the done callback. A failed exchange changes no lists or orders.
//
// Sampling: hash(uuid) % rate == draw % rate, the draw coming from a generator of this object.
//
// Thread contract: Request from any thread, one exchange in flight at a time (a second Request
// meanwhile is dropped); the answer is handled on the HTTP worker thread. The mutex guards the
// flag, the parameters, the orders and the callback, and is never held while the callback runs
// (it may call GetWhiteTasks). Process-wide, never destroyed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/core/log/RemoteLoggerConfigParser.h"
#include "platform/Mutex.h"
#include "platform/NoDestructor.h"

namespace umb_logger {

// The ten request parameters, posted under these keys.
struct RemoteLogConfigParams {
    std::string appid;
    std::string appver;
    std::string sdkname;
    std::string sdk_version;
    std::string os_name;
    std::string os_version;
    std::string device_name;
    std::string brand_name;
    std::string cpu_type;
    std::string uuid;
};

class RemoteLogConfig {
  public:
    using DoneCallback = std::function<void(bool success)>;

    static RemoteLogConfig& GetInstance();

    // Starts a fetch unless one is in flight (then nothing happens). A fetch is in flight until
    // its done callback has returned.
    void Request(const RemoteLogConfigParams& params);
    void SetDoneCallback(DoneCallback callback);
    // The orders of the last successful fetch.
    std::vector<WhiteUploadOrder> GetWhiteTasks() const;
    bool requesting() const { return requesting_.load(); }

    // The service's answer (called by the fetch; callable directly with a body).
    void OnResponse(bool success, const std::string& body);

    // Reseeds the sampling generator. For tests.
    void SeedSamplingForTesting(uint64_t seed);
    // Forgets lists, orders, the callback and an in-flight flag. For tests.
    void ResetForTesting();

  private:
    RemoteLogConfig();
    friend class ::platform::NoDestructor<RemoteLogConfig>;
    bool IsSampled(const std::string& uuid, uint32_t rate);
    void Finish(bool success);

    mutable platform::Mutex mutex_;
    std::atomic<bool> requesting_{false};
    RemoteLogConfigParams params_ GUARDED_BY(mutex_);
    RemoteLoggerContent content_;  // written only by the one exchange in flight
    std::vector<WhiteUploadOrder> orders_ GUARDED_BY(mutex_);
    DoneCallback done_ GUARDED_BY(mutex_);
    platform::Mutex random_mutex_;
    std::mt19937_64 random_ GUARDED_BY(random_mutex_);
};

}  // namespace umb_logger
