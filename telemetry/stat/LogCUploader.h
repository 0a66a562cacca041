#pragma once
// Binds one statistics strategy to one log producer. The producer is created only once the token
// manager has delivered credentials (they go into its configuration); afterwards new tokens only
// replace the credentials. Uploads are refused (false) while there is no producer or the token has
// expired; each refusal asks for a token unless a request is under way. Send results do not come
// back through the uploader: the producer calls the send-done function given at creation with the
// given user parameter. Releasing destroys the producer on a short-lived "BaseStat-Release"
// thread (it flushes what it holds, reports its last sends and joins its threads), which carries
// that name from before ReleaseInstance returns; after release every operation does nothing and
// returns false.
//
// Thread contract: any thread; one recursive lock guards the state, the ready callback has its
// own lock and is called without the main lock, so it may call back into the uploader. Owned by
// std::shared_ptr only (Create); token callbacks hold weak references. Debug lines go to the
// system log only when the debug switch is on, and never show a secret or a token.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "telemetry/stat/StatRecord.h"

namespace umb_stat {

class StsTokenManager;
struct StsTokenData;

// The producer's send-done function: (logstore, result code, raw bytes, compressed bytes,
// request id, error message, buffer, user parameter); result 0 is OK, 3 is drop, 4..9 are the
// intermediate failures of one attempt.
using LogSendDoneFunction = void (*)(const char* configName, int32_t result, size_t logBytes,
                                     size_t compressedBytes, const char* requestId,
                                     const char* errorMessage, const unsigned char* rawBuffer,
                                     void* userParam);

class LogCUploader {
    struct PassKey {};

  public:
    struct Settings {
        std::string endpoint;  // "https://host", "http://host" or a host
        std::string project;
        std::string logstore;
        int32_t logBytesPerPackage = 0;
        int32_t logCountPerPackage = 0;
        int32_t packageTimeoutMs = 0;
        int64_t maxBufferBytes = 0;
        bool useHttps = true;
        bool trustAllCertificates = false;  // kept for logging only: TLS is always verified
        bool debugLog = false;
    };

    static std::shared_ptr<LogCUploader> Create(const Settings& settings,
                                                std::shared_ptr<StsTokenManager> tokenManager,
                                                LogSendDoneFunction sendDone, void* userParam);
    LogCUploader(PassKey, const Settings& settings, std::shared_ptr<StsTokenManager> tokenManager,
                 LogSendDoneFunction sendDone, void* userParam);
    ~LogCUploader();
    LogCUploader(const LogCUploader&) = delete;
    LogCUploader& operator=(const LogCUploader&) = delete;

    void CreateInstance();
    // A new token: creates the producer the first time, else only replaces the credentials.
    void OnStsTokenDataReady(const StsTokenData* data);
    void OnStsTokenDataFail(int32_t reason);
    // Asks the token manager for a token unless one is being requested or (not forced) the
    // current one is still valid.
    void RefreshStsToken(bool forceRefresh);

    // Kept for a producer made later and given to a running one, so that no log group leaves
    // without them once the producer exists. False for an empty key or value, or when released.
    bool AddGrxTag(const std::string& key, const std::string& value);
    bool SetNtpTimeOffset(int32_t offsetSeconds);
    // Kept for a producer made later; reaches a running producer only when above 0.
    bool SetUploadSpeedLimit(int32_t limit);

    // One log per record, the last with the flush flag; true when the producer took them all.
    // An empty batch adds nothing and returns true.
    bool Upload(const std::vector<StatRecord>& records);
    // An already serialised, compressed log group, sent as it is.
    bool Upload(size_t logBytes, size_t compressedBytes, const unsigned char* buffer);

    // Called (without the main lock) each time a producer has been created; empty clears it.
    void SetInstanceReadyCallback(std::function<void()> callback);
    void ReleaseInstance();

    bool IsInstanceReady() const { return is_instance_ready_.load(); }
    bool IsReleased() const { return released_.load(); }

  private:
    struct Producer;
    bool NeedRefreshStsToken() const;

    std::weak_ptr<LogCUploader> weak_self_;
    const Settings settings_;
    const uint64_t listener_key_;
    int32_t upload_speed_limit_ = 0;
    std::map<std::string, std::string> grx_tags_;
    int32_t ntp_time_offset_ = 0;
    std::shared_ptr<StsTokenManager> token_manager_;
    // Kept recursive as it was: held across calls into the token manager and the producer;
    // re-entry through them is not yet ruled out.
    platform::RecursiveMutex mutex_;
    std::unique_ptr<Producer> producer_ GUARDED_BY(mutex_);
    std::atomic<bool> is_instance_ready_{false};
    std::atomic<int64_t> sts_expiration_{0};
    std::atomic<bool> is_token_requesting_{false};
    std::atomic<bool> released_{false};
    const LogSendDoneFunction send_done_;
    void* const user_param_;
    // Recursive: the ready callback runs under it and may replace itself
    // (SetInstanceReadyCallback).
    platform::RecursiveMutex callback_mutex_;
    std::function<void()> on_instance_ready_ GUARDED_BY(callback_mutex_);
};

}  // namespace umb_stat
