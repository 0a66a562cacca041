#pragma once
// The temporary credentials of the statistics uploaders. A manager keeps one credential record,
// reads it from and writes it to its token file (<cacheDir>/.sts/<businessType>_<env>sts.txt,
// mode 0600, replaced whole), asks the token service when the record is missing or expired (one
// request at a time, however many callers ask) and tells its listeners when credentials arrived
// or when it gave up (reason 0). While requests fail, attempts follow StsTokenBackoff (1 s
// doubling to 5 min, jittered): a failed attempt is retried, up to three times before the fail
// listeners hear of it, when its delay has passed, and asks made meanwhile wait for that attempt
// instead of starting their own. Without the token service (enableStsTokenApi off) only preset
// credentials are used.
//
// Thread contract: public calls may come from any thread; the work runs as tasks of the default
// executor (or the scheduler handed in) in the manager's own group ("BaseStat-Token-" +
// businessType + "#" + number), serialised by the task mutex. Listeners run on those tasks, with
// the task and listener mutexes held: they must not call AddListener or RemoveListener of the same
// manager. The record pointer a listener gets is a snapshot, valid only during the call. Owned only
// through shared pointers (CreateStsTokenManager); queued tasks hold weak handles.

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
#include "telemetry/stat/StsTokenBackoff.h"
#include "telemetry/stat/StsTokenData.h"
#include "telemetry/stat/StsTokenScheduler.h"

namespace umb_stat {

class StsTokenApi;

using StsTokenFailReason = int32_t;
using OnStsTokenDataReadyListener = std::function<void(StsTokenData*)>;
using OnStsTokenDataFailListener = std::function<void(StsTokenFailReason)>;

class StsTokenManager : public std::enable_shared_from_this<StsTokenManager> {
  public:
    // Use CreateStsTokenManager.
    StsTokenManager(std::string businessType, std::string clientId, std::string cacheDir);
    ~StsTokenManager();
    StsTokenManager(const StsTokenManager&) = delete;
    StsTokenManager& operator=(const StsTokenManager&) = delete;

    void SetDebugLog(bool on) { debugLog_ = on; }
    void SetEnableStsTokenApi(bool on) { enableStsTokenApi_ = on; }
    // Kept for the interface: a TLS failure never lowers certificate checks (always verified).
    void SetTrustAllFallback(bool on) { trustAllFallback_ = on; }
    // Where tasks run and the back-off's clock; call right after creation, before any request.
    void SetScheduler(std::shared_ptr<StsTokenScheduler> scheduler);

    void AddListener(uint64_t key, OnStsTokenDataReadyListener ready,
                     OnStsTokenDataFailListener fail);
    void RemoveListener(uint64_t key);

    // In a task: serves the listener from a valid, unexpired record (loaded from the token file
    // when needed); otherwise starts a token request, whose outcome reaches the registered
    // listeners (not this one). Always true.
    bool RequestStsTokenData(OnStsTokenDataReadyListener listener);
    // Credentials handed in by the application; used only while enableStsTokenApi is off. An
    // expiration of 0 means 365 days from now.
    void PresetStsTokenData(const std::string& accessKeyId, const std::string& accessKeySecret,
                            const std::string& securityToken, uint64_t expiration);

    std::string GetStsDirPath() const;
    std::string GetStsFilePath() const;
    const std::string& GetBusinessType() const { return businessType_; }
    // A copy of the record (empty when none). For tests and diagnostics.
    StsTokenData GetStsTokenDataCopy();
    // Token requests sent so far, and whether one awaits its answer. For tests and diagnostics.
    uint64_t GetAttemptCount() const { return attempts_.load(); }
    bool IsRequestUnderWay();

  private:
    void PostTask(std::function<void(StsTokenManager*)> body, const char* name,
                  int64_t delayMs = 0);
    void DoRequest(const OnStsTokenDataReadyListener& listener);
    void GenerateStsTokenApi() REQUIRES(task_mutex_);
    // One attempt after delayMs, unless one is already scheduled.
    void ScheduleAttempt(int64_t delayMs) REQUIRES(task_mutex_);
    bool LoadStsTokenData();
    bool SaveStsTokenData();
    void NotifyListeners();
    StsTokenData* GetOrCreateStsTokenData();
    // `request` is the number of the request object the outcome belongs to.
    void OnRemoteStsTokenDataReady(StsTokenData* data, uint64_t request = 0);
    void OnRequestSuccess(const avbase::network::HttpTask* task,
                          const std::shared_ptr<avbase::network::HttpResponse>& response,
                          uint64_t request);
    void OnRequestFail(const avbase::network::HttpTask* task, int64_t code,
                       const std::shared_ptr<avbase::network::HttpResponse>& response,
                       uint64_t request);
    // Drops the request object when it is request number `request`; call under the task mutex.
    void DropRequest(uint64_t request);
    // "BaseStat-Token-" + businessType, made unique per manager: a manager that goes cancels
    // its own tasks, never those of another manager of the same business type.
    std::string TaskGroup() const {
        return "BaseStat-Token-" + businessType_ + "#" + std::to_string(instance_);
    }

    const std::string businessType_;
    const std::string clientId_;
    const std::string cacheDir_;
    const uint64_t instance_;
    std::atomic<bool> debugLog_{false};
    std::atomic<bool> enableStsTokenApi_{true};
    std::atomic<bool> trustAllFallback_{false};
    uint8_t retryCount_ GUARDED_BY(listener_mutex_) = 0;
    uint8_t maxRetryCount_ = 3;

    platform::Mutex api_mutex_;
    std::shared_ptr<StsTokenApi> api_ GUARDED_BY(api_mutex_);
    uint64_t api_number_ GUARDED_BY(api_mutex_) = 0;  // numbers the request objects
    // Kept recursive as it was: it is also the request object's target lock (SetTargetLock);
    // re-entry through that path is not yet ruled out.
    platform::RecursiveMutex data_mutex_;
    std::unique_ptr<StsTokenData> data_ GUARDED_BY(data_mutex_);
    platform::Mutex listener_mutex_;
    std::map<uint64_t, OnStsTokenDataReadyListener> ready_listeners_ GUARDED_BY(listener_mutex_);
    std::map<uint64_t, OnStsTokenDataFailListener> fail_listeners_ GUARDED_BY(listener_mutex_);
    std::atomic<bool> destroyed_{false};
    platform::Mutex task_mutex_;
    std::shared_ptr<StsTokenScheduler> scheduler_ = StsTokenScheduler::Default();
    StsTokenBackoff backoff_ GUARDED_BY(task_mutex_);
    bool attempt_scheduled_ GUARDED_BY(task_mutex_) = false;
    std::atomic<uint64_t> attempts_{0};
};

// A new manager, or (shared) the live manager of the business type's token host, which keeps the
// business type, client id and cache folder it was made with.
std::shared_ptr<StsTokenManager> CreateStsTokenManager(bool shared, const std::string& businessType,
                                                       const std::string& clientId,
                                                       const std::string& cacheDir);
// The token host of a business type: its destination's own, else the environment's default.
std::string GetStsTokenHost(const std::string& businessType);

}  // namespace umb_stat
