#pragma once
// One request to the token service: an HTTPS GET of "https://<host>/?<query>" whose parameters
// carry the client id, business type, device facts, a timestamp, a random nonce and AuthInfo, the
// MD5 of "ClientId|client key|AuthTimestamp" (the client key is a setting, EnvManager). The
// answer's "GrxAuthResult" member, the Base64 token text, is read into the caller's record.
//
// Made for one attempt, sent once (Request), destroyed by its owner after the outcome; once the
// destructor has started no callback runs. Server certificates are always verified: the
// trust-all switch is kept and logged, never applied.
//
// Thread contract: Request runs on the caller's thread; OnHttpSuccess and OnHttpFail run on the
// HTTP client's worker. The target record is written under the lock given with SetTargetLock
// (when one is given), so an owner that reads it under the same lock never sees half an answer.
// The data-ready callback runs with that lock released.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/base/HttpResponse.h"
#include "engine/base/HttpTask.h"
#include "platform/Mutex.h"
#include "telemetry/stat/StsTokenData.h"

namespace umb_stat {

// Fail callback code when no client key is configured (nothing is sent).
inline constexpr int64_t kStsErrorNoClientKey = -100;

class StsTokenApi {
  public:
    using SuccessCallback = std::function<void(
        const avbase::network::HttpTask*, const std::shared_ptr<avbase::network::HttpResponse>&)>;
    using FailCallback = std::function<void(const avbase::network::HttpTask*, int64_t,
                                            const std::shared_ptr<avbase::network::HttpResponse>&)>;
    using DataReadyCallback = std::function<void(StsTokenData*)>;

    // `use_builtin_host` is accepted for the interface's sake; there is no built-in host, the
    // given one is always used.
    StsTokenApi(std::string host, std::string client_id, std::string business_type,
                std::string terminal_type, std::string device_model, bool use_builtin_host);
    ~StsTokenApi();
    StsTokenApi(const StsTokenApi&) = delete;
    StsTokenApi& operator=(const StsTokenApi&) = delete;

    void SetTrustAllCertificates(int32_t on);
    // The lock that guards the target record; not owned, must outlive this object.
    void SetTargetLock(platform::RecursiveMutex* lock) { target_lock_ = lock; }

    // Sends the request; the outcome reaches the callbacks. Without a client key the fail
    // callback runs at once with kStsErrorNoClientKey.
    void Request(StsTokenData* target, SuccessCallback success, FailCallback fail,
                 DataReadyCallback data_ready);

    // Fills the parameters anew (each call a new timestamp and nonce).
    void BuildParams();
    // "https://<host>/?" and the parameters, keys in byte order, keys and values URL-encoded;
    // "" without parameters.
    std::string BuildUrl() const;
    const std::map<std::string, std::string>& params() const { return params_; }

    void OnHttpSuccess(const avbase::network::HttpTask* task,
                       const std::shared_ptr<avbase::network::HttpResponse>& response);
    void OnHttpFail(const avbase::network::HttpTask* task, int64_t code,
                    const std::shared_ptr<avbase::network::HttpResponse>& response);

  private:
    // What the HTTP callbacks reach; it outlives this object while a callback holds it.
    struct Shared;
    static void HandleSuccess(Shared* shared, const avbase::network::HttpTask* task,
                              const std::shared_ptr<avbase::network::HttpResponse>& response);

    std::string base_url_;
    std::string client_id_;
    std::string business_type_;
    std::string terminal_type_;
    std::string device_model_;
    int32_t method_ = 0;  // GET
    int32_t trust_all_ = 0;
    std::map<std::string, std::string> params_;
    platform::RecursiveMutex* target_lock_ = nullptr;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<avbase::network::HttpTask> task_;
    std::atomic<bool> destroyed_{false};
};

}  // namespace umb_stat
