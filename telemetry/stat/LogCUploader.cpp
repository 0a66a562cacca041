/*
 * Feeds statistics batches to a log producer whose credentials arrive from a token manager. No
 * producer exists until the first token: Create registers the token listeners, an upload without a
 * valid token requests one and returns false, and the token's arrival builds the producer from the
 * settings, tags, clock offset and speed limit stored so far, then fires the ready callback. Later
 * tokens only replace the credentials of the existing producer. One recursive lock guards the
 * producer and its stored state, a second one guards the callback, and release hands the
 * producer's destruction to a separate thread.
 */
#include "telemetry/stat/LogCUploader.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/base/PlatformUtils.h"
#include "engine/base/SystemLog.h"
#include "engine/core/async/TaskLooper.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "telemetry/log_producer/LogProducerClient.h"
#include "telemetry/log_producer/LogProducerConfig.h"
#include "telemetry/log_producer/LogThreadName.h"
#include "telemetry/stat/StsTokenData.h"
#include "telemetry/stat/StsTokenManager.h"

// Reads settings_, so it works only inside member functions. The arguments, including calls such
// as MaskKeyId, are not evaluated while debugLog is off, so they must not have effects the code
// relies on.
#define UPLOADER_DLOG(...)                                  \
    do {                                                    \
        if (settings_.debugLog) AVBASE_SYSLOG(__VA_ARGS__); \
    } while (0)

namespace umb_stat {

namespace {

// Gives each uploader its own key, so that several uploaders can register with one token manager
// and each removes only its own listeners.
std::atomic<uint64_t> g_next_listener_key{1};

constexpr const char* kReleaseThreadName = "BaseStat-Release";

// Release threads still flushing a producer when the process exits would post through a TLS
// library that exit has already torn down: exit waits a little for them. The tracker itself is
// never destroyed, so a release thread that outlives the wait still finds it whole.
constexpr auto kExitWaitForReleases = std::chrono::milliseconds(3000);

// The count covers release threads that have been announced but have not finished destroying their
// producer. Each one lowers it and notifies idle under the mutex.
struct ReleaseThreads {
    platform::Mutex mutex;
    std::condition_variable idle;
    int active GUARDED_BY(mutex) = 0;
};

ReleaseThreads& Releases() {
    static ::platform::NoDestructor<ReleaseThreads> releases;
    // The static initializer registers the exit handler once, on the first release, so a process
    // that never releases a producer has no handler. With two releases running, exit continues
    // when both have finished or after 3000 ms, whichever comes first.
    static const bool registered = [] {
        return std::atexit([] {
                   ReleaseThreads& r = Releases();
                   platform::MutexLock lock(r.mutex);
                   r.idle.wait_for(lock.native(), kExitWaitForReleases,
                                   [&r]() REQUIRES(r.mutex) { return r.active == 0; });
               }) == 0;
    }();
    (void)registered;
    return releases.get();
}

// Destroys a producer: flushes what it holds, joins its threads, frees client
// and configuration.
void DestroyProducer(umb_grx::log_producer* producer, bool debugLog) {
    if (debugLog) AVBASE_SYSLOG("LogCUploader ReleaseInstance inner begin");
    umb_grx::destroy_log_producer(producer);
    if (debugLog) AVBASE_SYSLOG("LogCUploader ReleaseInstance inner end");
}

// A token listener may hold the last reference to the uploader; its destructor
// removes the listeners, which the token manager forbids inside a listener, so
// the last reference is let go on another thread.
void ReleaseLater(std::shared_ptr<LogCUploader> uploader) {
    if (!uploader) return;
    // The explicit reset drops the reference when the task runs, not whenever the task object
    // happens to be destroyed. If other owners remain, it only lowers the reference count.
    auto task = avbase::async_task::PostTask(
        [keep = std::move(uploader)]() mutable { keep.reset(); },
        avbase::async_task::TaskTag("LogCUploader_Release", "BaseStat-Release"));
    (void)task;
}

}  // namespace

// The three handles belong together. Once creation succeeds, the client and the configuration
// belong to the producer and go with it, so only the producer is ever destroyed explicitly.
struct LogCUploader::Producer {
    umb_grx::log_producer* producer = nullptr;
    umb_grx::log_producer_client* client = nullptr;
    umb_grx::log_producer_config* config = nullptr;
};

std::shared_ptr<LogCUploader> LogCUploader::Create(const Settings& settings,
                                                   std::shared_ptr<StsTokenManager> tokenManager,
                                                   LogSendDoneFunction sendDone, void* userParam) {
    auto uploader = std::make_shared<LogCUploader>(PassKey{}, settings, std::move(tokenManager),
                                                   sendDone, userParam);
    // Has to follow make_shared, since no shared owner exists while the constructor runs, and has
    // to come before any token request: RefreshStsToken gives up when this pointer is empty.
    uploader->weak_self_ = uploader;
    uploader->CreateInstance();
    if (uploader->token_manager_) {
        // The listeners hold only a weak pointer, otherwise the token manager would keep the
        // uploader alive and its destructor would never remove them.
        std::weak_ptr<LogCUploader> weak = uploader;
        uploader->token_manager_->AddListener(
            uploader->listener_key_,
            [weak](StsTokenData* data) {
                // The temporary strong reference keeps the uploader alive while the token is
                // handled. It may become the last one if the owner lets go meanwhile, hence the
                // hand-over to ReleaseLater.
                auto self = weak.lock();
                if (!self) return;
                self->OnStsTokenDataReady(data);
                ReleaseLater(std::move(self));
            },
            [weak](StsTokenFailReason reason) {
                auto self = weak.lock();
                if (!self) return;
                self->OnStsTokenDataFail(reason);
                ReleaseLater(std::move(self));
            });
    }
    return uploader;
}

LogCUploader::LogCUploader(PassKey, const Settings& settings,
                           std::shared_ptr<StsTokenManager> tokenManager,
                           LogSendDoneFunction sendDone, void* userParam)
    : settings_(settings),
      listener_key_(g_next_listener_key++),
      token_manager_(std::move(tokenManager)),
      producer_(std::make_unique<Producer>()),
      send_done_(sendDone),
      user_param_(userParam) {}

LogCUploader::~LogCUploader() {
    // The weak pointers in the listeners have already expired at this point, so a token arriving
    // before the removal finds no uploader and is ignored.
    if (token_manager_) token_manager_->RemoveListener(listener_key_);
    ReleaseInstance();
}

// Only initializes the producer library. The producer itself is built in OnStsTokenDataReady,
// because its configuration needs the credentials.
void LogCUploader::CreateInstance() {
    if (released_.load()) return;
    platform::RecursiveMutexLock lock(mutex_);
    if (is_instance_ready_.load()) return;
    if (umb_grx::log_producer_is_ok(umb_grx::log_producer_global_init())) {
        UPLOADER_DLOG("LogCUploader CreateInstance");
    }
}

void LogCUploader::OnStsTokenDataReady(const StsTokenData* data) {
    if (released_.load()) {
        UPLOADER_DLOG("LogCUploader OnStsTokenDataReady [instance already destroy]");
        return;
    }
    if (!data) return;
    bool created = false;
    {
        platform::RecursiveMutexLock lock(mutex_);
        // Tested again because ReleaseInstance may have finished while this thread waited for the
        // lock. Without this a producer could be built after the release.
        if (released_.load()) {
            UPLOADER_DLOG("LogCUploader OnStsTokenDataReady [instance already destroy]");
            return;
        }
        // Secrets and tokens are never logged; the key id only by its first
        // characters.
        UPLOADER_DLOG(
            "LogCUploader OnStsTokenDataReady@%p begin [accessKeyId: %s, "
            "expirationStr: %s, expiration: %" PRIu64 ", mIsTokenRequesting:  %d]",
            static_cast<void*>(this), MaskKeyId(data->AccessKeyId).c_str(),
            data->Expiration.c_str(), data->expiration, is_token_requesting_.load());
        sts_expiration_ = static_cast<int64_t>(data->expiration);
        // An existing producer is kept and only gets new credentials, so the ready callback does
        // not fire again on a token renewal.
        if (producer_->producer) {
            umb_grx::log_producer_config_reset_security_token(
                producer_->config, data->AccessKeyId.c_str(), data->AccessKeySecret.c_str(),
                data->SecurityToken.c_str());
        } else {
            umb_grx::log_producer_config* config = umb_grx::create_log_producer_config();
            umb_grx::log_producer_config_set_endpoint(config, settings_.endpoint.c_str());
            umb_grx::log_producer_config_set_project(config, settings_.project.c_str());
            umb_grx::log_producer_config_set_logstore(config, settings_.logstore.c_str());
            umb_grx::log_producer_config_set_access_key_id(config, data->AccessKeyId.c_str());
            umb_grx::log_producer_config_set_access_key_secret(config,
                                                               data->AccessKeySecret.c_str());
            umb_grx::log_producer_config_reset_security_token(config, data->AccessKeyId.c_str(),
                                                              data->AccessKeySecret.c_str(),
                                                              data->SecurityToken.c_str());
            umb_grx::log_producer_config_set_package_log_bytes(config,
                                                               settings_.logBytesPerPackage);
            umb_grx::log_producer_config_set_package_log_count(config,
                                                               settings_.logCountPerPackage);
            umb_grx::log_producer_config_set_package_timeout_ms(config, settings_.packageTimeoutMs);
            umb_grx::log_producer_config_set_buffer_limit_bytes(config, settings_.maxBufferBytes);
            umb_grx::log_producer_config_set_sender_thread_count(config, 0);
            umb_grx::log_producer_config_set_compress_type(config, 1);
            umb_grx::log_producer_config_set_connect_timeout_s(config, 10);
            umb_grx::log_producer_config_set_send_timeout_s(config, 15);
            umb_grx::log_producer_config_set_flusher_exit_wait_s(config, 1);
            umb_grx::log_producer_config_set_sender_exit_wait_s(config, 1);
            // From here on, values stored by SetUploadSpeedLimit, AddGrxTag and SetNtpTimeOffset
            // before the first token are replayed into the new configuration. A limit of zero or
            // less and an offset of 0 are not passed on.
            if (upload_speed_limit_ > 0) {
                umb_grx::log_producer_config_set_upload_speed_limit(config, upload_speed_limit_);
            }
            for (const auto& [key, value] : grx_tags_) {
                umb_grx::log_producer_config_add_tag(config, key.c_str(), value.c_str());
            }
            if (ntp_time_offset_ != 0) {
                umb_grx::log_producer_config_set_ntp_time_offset(config, ntp_time_offset_);
            }
            umb_grx::log_producer_config_set_use_https(config, settings_.useHttps ? 1 : 0);
            // Certificates are always verified, whatever the trust switch says.
            umb_grx::log_producer_config_set_trust_all_certificates(config, 0);
            umb_grx::log_producer* producer =
                umb_grx::create_log_producer(config, send_done_, nullptr, user_param_);
            if (producer) {
                producer_->producer = producer;
                producer_->config = config;
                producer_->client = umb_grx::log_producer_get_client(producer);
                created = producer_->client != nullptr;
            } else {
                // Refused configurations stay with the caller.
                umb_grx::destroy_log_producer_config(config);
            }
            // A true flag therefore means that both the client and the configuration exist. The
            // setters and both Upload methods rely on this and use the handles without a null
            // test.
            is_instance_ready_ = producer_->client != nullptr;
        }
        // Cleared whether or not a producer could be built, so that a later upload may request a
        // token again.
        is_token_requesting_ = false;
        UPLOADER_DLOG("LogCUploader OnStsTokenDataReady@%p end [mIsTokenRequesting: %d ]",
                      static_cast<void*>(this), is_token_requesting_.load());
    }
    if (created) {
        // This method's hold on mutex_ has ended, so the callback may wait for another thread that
        // uses the uploader. Holding callback_mutex_ during the call makes
        // SetInstanceReadyCallback on another thread wait until the callback returns.
        platform::RecursiveMutexLock lock(callback_mutex_);
        if (on_instance_ready_) on_instance_ready_();
    }
}

void LogCUploader::OnStsTokenDataFail(int32_t reason) {
    if (released_.load()) return;
    platform::RecursiveMutexLock lock(mutex_);
    UPLOADER_DLOG("LogCUploader OnStsTokenDataFail [stsTokenFailReason: %d", reason);
    // Only the request flag changes; an existing producer and the last known expiration stay as
    // they were. There is no retry here: the next Upload that finds the token expired sends a new
    // request.
    is_token_requesting_ = false;
}

void LogCUploader::RefreshStsToken(bool forceRefresh) {
    if (released_.load()) return;
    platform::RecursiveMutexLock lock(mutex_);
    if (released_.load()) return;
    UPLOADER_DLOG(
        "LogCUploader RefreshStsToken begin [forceRefresh: %d, "
        "mIsTokenRequesting: %d]",
        forceRefresh, is_token_requesting_.load());
    // At most one request is under way, and forceRefresh does not override that.
    if (is_token_requesting_.load()) return;
    const int64_t expiration = sts_expiration_.load();
    // An expiration of 0 means that no token has arrived yet and leads to a request. A token still
    // valid ends the call here unless forceRefresh is set.
    if (!forceRefresh && expiration > 0 &&
        !IsStsTokenDataExpired(static_cast<uint64_t>(expiration), 0, settings_.debugLog)) {
        return;
    }
    auto self = weak_self_.lock();
    if (!self || !token_manager_) return;
    // Set before the request is made: if the answer came back during the call, OnStsTokenDataReady
    // would clear the flag, and setting it afterwards would block later requests.
    is_token_requesting_ = true;
    std::weak_ptr<LogCUploader> weak = self;
    token_manager_->RequestStsTokenData([weak](StsTokenData* data) {
        auto uploader = weak.lock();
        if (!uploader) return;
        uploader->OnStsTokenDataReady(data);
        ReleaseLater(std::move(uploader));
    });
    UPLOADER_DLOG(
        "LogCUploader RefreshStsToken end [forceRefresh: %d, "
        "mIsTokenRequesting: %d]",
        forceRefresh, is_token_requesting_.load());
}

bool LogCUploader::NeedRefreshStsToken() const {
    const int64_t expiration = sts_expiration_.load();
    // Nothing has been received yet, so a token is needed whatever the clock says.
    if (expiration <= 0) return true;
    return IsStsTokenDataExpired(static_cast<uint64_t>(expiration), 0, settings_.debugLog);
}

bool LogCUploader::AddGrxTag(const std::string& key, const std::string& value) {
    if (released_.load()) return false;
    platform::RecursiveMutexLock lock(mutex_);
    if (released_.load()) return false;
    UPLOADER_DLOG("LogCUploader AddGrxTag [isInstanceReady: %d, tagKey: %s, tagValue: %s]",
                  is_instance_ready_.load(), key.c_str(), value.c_str());
    if (key.empty() || value.empty()) return false;
    // emplace leaves an existing entry alone. Adding ("k", "1") twice reaches the configuration
    // once; a following ("k", "2") replaces the stored value and is passed on. Before the producer
    // exists the tag waits in the map.
    const auto [it, added] = grx_tags_.emplace(key, value);
    if (!added && it->second == value) return true;
    it->second = value;
    if (is_instance_ready_.load()) {
        umb_grx::log_producer_config_add_tag(producer_->config, key.c_str(), value.c_str());
    }
    return true;
}

bool LogCUploader::SetNtpTimeOffset(int32_t offsetSeconds) {
    if (released_.load()) return false;
    platform::RecursiveMutexLock lock(mutex_);
    if (released_.load()) return false;
    UPLOADER_DLOG("LogCUploader SetNtpTimeOffset [isInstanceReady: %d, ntpTimeOffset: %d]",
                  is_instance_ready_.load(), offsetSeconds);
    // Stored first, so an offset set before the first token is not lost. The result is true even
    // when it could only be stored.
    ntp_time_offset_ = offsetSeconds;
    if (is_instance_ready_.load()) {
        umb_grx::log_producer_config_set_ntp_time_offset(producer_->config, offsetSeconds);
    }
    return true;
}

bool LogCUploader::SetUploadSpeedLimit(int32_t limit) {
    if (released_.load()) return false;
    platform::RecursiveMutexLock lock(mutex_);
    if (released_.load()) return false;
    UPLOADER_DLOG(
        "LogCUploader SetUploadSpeedLimit [isInstanceReady: %d, "
        "uploadSpeedLimit: %d]",
        is_instance_ready_.load(), limit);
    upload_speed_limit_ = limit;
    // True means that the running producer took the limit. A limit of 500 set before the first
    // token returns false, yet it is stored and used when the producer is created.
    if (!is_instance_ready_.load() || limit <= 0) return false;
    umb_grx::log_producer_config_set_upload_speed_limit(producer_->config, limit);
    return true;
}

bool LogCUploader::Upload(const std::vector<StatRecord>& records) {
    if (released_.load()) return false;
    platform::RecursiveMutexLock lock(mutex_);
    if (released_.load()) return false;
    // Sampled before RefreshStsToken, so a batch that met an expired token is refused even if a
    // new one arrives during that call. False means that nothing was taken and the caller still
    // has the batch.
    const bool needRefresh = NeedRefreshStsToken();
    UPLOADER_DLOG(
        "LogCUploader Upload record [isInstanceReady: %d, "
        "needRefreshStsToken: %d, "
        "recordCount: %zu ]",
        is_instance_ready_.load(), needRefresh, records.size());
    RefreshStsToken(false);
    if (needRefresh || !is_instance_ready_.load()) return false;
    // An empty batch succeeds only with a valid token and a ready producer. Otherwise it has
    // already returned false, after asking for a token if one was needed.
    if (records.empty()) return true;
    // One group for the whole batch, taken all or none: a batch refused in part would go back to
    // the cache while its accepted part is sent, and be delivered twice.
    size_t totalFields = 0;
    // The arrays get their full size up front because the log entries point into them; growing
    // them later would move the storage and leave those pointers dangling.
    for (const auto& record : records) totalFields += record.params.size();
    std::vector<const char*> keys(totalFields);
    std::vector<size_t> keyLens(totalFields);
    std::vector<const char*> values(totalFields);
    std::vector<size_t> valueLens(totalFields);
    std::vector<umb_grx::log_producer_batch_log> logs(records.size());
    size_t n = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        logs[i].pair_count = static_cast<uint32_t>(records[i].params.size());
        // Each record gets a slice of the shared arrays. Records with 2 and 3 fields make 5 slots:
        // the first slice starts at 0, the second at 2, and n ends at 5.
        logs[i].keys = keys.data() + n;
        logs[i].key_lens = keyLens.data() + n;
        logs[i].values = values.data() + n;
        logs[i].value_lens = valueLens.data() + n;
        for (const auto& [key, value] : records[i].params) {
            // These point into the caller's strings without copying, so records must stay
            // unchanged until the call below returns. The explicit lengths let values contain zero
            // bytes.
            keys[n] = key.data();
            keyLens[n] = key.size();
            values[n] = value.data();
            valueLens[n] = value.size();
            ++n;
        }
    }
    UPLOADER_DLOG("LogCUploader log_producer_client_add_logs [count: %zu ]", records.size());
    const umb_grx::log_producer_result result =
        umb_grx::log_producer_client_add_logs(producer_->client, logs.data(), logs.size());
    UPLOADER_DLOG("LogCUploader log_producer_client_add_logs end[result: %d]", result);
    return umb_grx::log_producer_is_ok(result);
}

bool LogCUploader::Upload(size_t logBytes, size_t compressedBytes, const unsigned char* buffer) {
    if (released_.load()) return false;
    platform::RecursiveMutexLock lock(mutex_);
    if (released_.load()) return false;
    const bool needRefresh = NeedRefreshStsToken();
    UPLOADER_DLOG(
        "LogCUploader Upload raw [isInstanceReady: %d, needRefreshStsToken: %d, "
        "log_bytes: %zu, compressed_bytes: %zu ]",
        is_instance_ready_.load(), needRefresh, logBytes, compressedBytes);
    // Passes the same gate as the record overload: an expired or absent token starts a request and
    // the buffer is refused for now.
    RefreshStsToken(false);
    if (needRefresh || !is_instance_ready_.load()) return false;
    return umb_grx::log_producer_is_ok(umb_grx::log_producer_client_add_raw_buffer(
        producer_->client, logBytes, compressedBytes, buffer));
}

void LogCUploader::SetInstanceReadyCallback(std::function<void()> callback) {
    platform::RecursiveMutexLock lock(callback_mutex_);
    // Only stores the callback. It is not called for a producer that already exists, so install it
    // before the first token or check the state separately.
    on_instance_ready_ = std::move(callback);
}

void LogCUploader::ReleaseInstance() {
    UPLOADER_DLOG("LogCUploader ReleaseInstance begin %p", static_cast<void*>(this));
    platform::RecursiveMutexLock lock(mutex_);
    // A second call, such as the destructor's after an explicit release, finds no producer and
    // starts no thread.
    if (producer_->producer) {
        umb_grx::log_producer* producer = producer_->producer;
        const bool debugLog = settings_.debugLog;
        ReleaseThreads& releases = Releases();
        {
            platform::MutexLock count(releases.mutex);
            // Raised before the thread starts. If the thread raised it itself, the exit handler
            // could see 0 in between and not wait for it.
            ++releases.active;
        }
        try {
            // The thread captures the producer handle and the debug flag but not the uploader,
            // which may be gone long before the flush ends.
            std::thread release([producer, debugLog, &releases] {
                avbase::util::SetThreadName(kReleaseThreadName);
                DestroyProducer(producer, debugLog);
                // The mutex is taken only after the producer is destroyed, so several releases can
                // flush at the same time.
                platform::MutexLock count(releases.mutex);
                --releases.active;
                releases.idle.notify_all();
            });
            // Named before release returns, so that a wait for released producers by thread
            // name cannot miss it while it would still carry its creator's name.
            umb_grx::log_thread_name(release, kReleaseThreadName);
            release.detach();
        } catch (const std::system_error&) {
            // No thread to spare: destroy it here, exactly once.
            DestroyProducer(producer, debugLog);
            platform::MutexLock count(releases.mutex);
            // The count was raised for a thread that never started; left as it was, it would make
            // exit wait the full 3000 ms.
            --releases.active;
        }
        *producer_ = Producer{};
    }
    is_instance_ready_ = false;
    // Set under mutex_, which is why other methods test it again after locking. Nothing here sets
    // it back, so a released uploader refuses all further uploads.
    released_ = true;
    UPLOADER_DLOG("LogCUploader ReleaseInstance end %p", static_cast<void*>(this));
}

}  // namespace umb_stat

#undef UPLOADER_DLOG
