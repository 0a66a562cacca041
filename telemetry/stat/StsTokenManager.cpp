/*
 * A request for credentials becomes a task holding a weak handle to the manager, and DoRequest
 * serves it from the record in memory, then from the token file, then by a network request. That
 * request is handed the shared record to fill, and its callbacks come back as further tasks that
 * drop the request object, save the file, settle the back-off and call the registered listeners.
 * Locks nest in one order: the task mutex first, then the api, data or listener mutex, with the
 * data mutex also taken inside the api mutex.
 */
#include "telemetry/stat/StsTokenManager.h"

#include <sys/stat.h>

#include <utility>

#include "engine/base/EnvManager.h"
#include "engine/base/FileUtils.h"
#include "engine/base/PlatformUtils.h"
#include "engine/base/SystemLog.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/async/TaskLooper.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "telemetry/stat/PersistentData.h"
#include "telemetry/stat/ReplaceFile.h"
#include "telemetry/stat/StsTokenApi.h"

// Reads debugLog_ by its bare name, so it works only in members; the task lambdas test
// self->debugLog_ themselves. With logging off the arguments are not evaluated.
#define STS_DEBUG(...)                             \
    do {                                           \
        if (debugLog_) AVBASE_SYSLOG(__VA_ARGS__); \
    } while (0)

namespace umb_stat {
namespace {

// The manager whose task runs on this thread, so that a destructor run at the end of its own
// task does not wait for that task to finish.
thread_local const StsTokenManager* t_running_manager = nullptr;

// Restores the earlier value instead of null, so a task run inside another one on the same thread
// leaves the outer manager marked.
struct RunningMarker {
    explicit RunningMarker(const StsTokenManager* m) : previous(t_running_manager) {
        t_running_manager = m;
    }
    ~RunningMarker() { t_running_manager = previous; }
    const StsTokenManager* previous;
};

// The first manager gets 1. Two managers of "base" thus have the groups "BaseStat-Token-base#1"
// and "BaseStat-Token-base#2", and cancelling one group leaves the other alone.
uint64_t NextInstance() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

platform::Mutex& SharingMutex() {
    static platform::NoDestructor<platform::Mutex> mutex;
    return *mutex;
}

// Guarded by SharingMutex. The weak pointers keep no manager alive; an expired entry stays until
// the next shared creation for its host overwrites it.
std::map<std::string, std::weak_ptr<StsTokenManager>>& SharedManagers() {
    static platform::NoDestructor<std::map<std::string, std::weak_ptr<StsTokenManager>>> managers;
    return *managers;
}

}  // namespace

// A missing configuration and one with an empty host are treated alike: both fall back to the
// default.
std::string GetStsTokenHost(const std::string& businessType) {
    auto& env = avbase::EnvManager::GetInstance();
    auto config = env.GetBusinessLogConfig(businessType);
    std::string host = config ? config->GetStsHost() : std::string();
    return host.empty() ? env.GetDefaultStsHost() : host;
}

std::shared_ptr<StsTokenManager> CreateStsTokenManager(bool shared, const std::string& businessType,
                                                       const std::string& clientId,
                                                       const std::string& cacheDir) {
    if (!shared) return std::make_shared<StsTokenManager>(businessType, clientId, cacheDir);
    const std::string host = GetStsTokenHost(businessType);
    // Held from lookup to store, so two threads asking for the same host cannot each make a
    // manager.
    platform::MutexLock lock(SharingMutex());
    auto& slot = SharedManagers()[host];
    // A slot just created by operator[] and one whose manager has gone both give null here, and
    // both lead to a new manager.
    if (auto live = slot.lock()) return live;
    auto made = std::make_shared<StsTokenManager>(businessType, clientId, cacheDir);
    slot = made;
    return made;
}

StsTokenManager::StsTokenManager(std::string businessType, std::string clientId,
                                 std::string cacheDir)
    : businessType_(std::move(businessType)),
      clientId_(std::move(clientId)),
      cacheDir_(std::move(cacheDir)),
      instance_(NextInstance()) {}

// A running task holds a shared pointer, so this can start on a task only at its final reset,
// after the body has returned and released the task mutex.
StsTokenManager::~StsTokenManager() {
    const bool on_own_task = t_running_manager == this;
    avbase::async_task::CancelTask(TaskGroup(), on_own_task ? 0 : 5000);
    platform::MutexLock task(task_mutex_);
    STS_DEBUG("StsTokenManager::~StsTokenManager, biz: %s", businessType_.c_str());
    {
        platform::MutexLock lock(listener_mutex_);
        ready_listeners_.clear();
        fail_listeners_.clear();
    }
    // The request object was given raw pointers to the record and to the data mutex, so it has to
    // go before data_ is reset. It is moved out first so that the api mutex is not held during the
    // wait.
    std::shared_ptr<StsTokenApi> api;
    {
        platform::MutexLock lock(api_mutex_);
        api = std::move(api_);
    }
    api.reset();  // detaches from its HTTP task; waits for an answer being handled
    {
        platform::RecursiveMutexLock lock(data_mutex_);
        data_.reset();
    }
    destroyed_ = true;
}

// Registering a key again replaces both of its callbacks. An empty callback is skipped when
// listeners are called, but its entry still counts in OnRequestFail, which retries only while
// fail_listeners_ has entries.
void StsTokenManager::AddListener(uint64_t key, OnStsTokenDataReadyListener ready,
                                  OnStsTokenDataFailListener fail) {
    platform::MutexLock lock(listener_mutex_);
    ready_listeners_[key] = std::move(ready);
    fail_listeners_[key] = std::move(fail);
}

// Registered listeners are called under this mutex, so once this returns the key's callbacks are
// not running and will not be called again. A listener passed to RequestStsTokenData is not
// covered.
void StsTokenManager::RemoveListener(uint64_t key) {
    platform::MutexLock lock(listener_mutex_);
    ready_listeners_.erase(key);
    fail_listeners_.erase(key);
}

// Null is ignored, which keeps scheduler_ usable without checks. The pointer is not guarded by a
// lock, so it must not change once tasks may read it.
void StsTokenManager::SetScheduler(std::shared_ptr<StsTokenScheduler> scheduler) {
    if (scheduler) scheduler_ = std::move(scheduler);
}

// Stays true until the task handling the outcome has called DropRequest, which is somewhat later
// than the arrival of the answer.
bool StsTokenManager::IsRequestUnderWay() {
    platform::MutexLock lock(api_mutex_);
    return api_ != nullptr;
}

void StsTokenManager::PostTask(std::function<void(StsTokenManager*)> body, const char* name,
                               int64_t delayMs) {
    if (destroyed_) return;
    std::weak_ptr<StsTokenManager> weak = weak_from_this();
    // Expired means that no shared pointer owns the manager, as during destruction; a task posted
    // then could not reach it.
    if (weak.expired()) return;
    // Some callers hold the task mutex here and the bodies lock it, so a scheduler must queue the
    // body and not run it inside Post.
    scheduler_->Post(
        [weak, body = std::move(body)] {
            auto self = weak.lock();
            if (!self) return;
            // Declared after self, so it would be destroyed before self at the end of the scope.
            // The explicit reset below lets a final release happen while the marker is still set;
            // otherwise the destructor would wait for the task it runs on.
            RunningMarker marker(self.get());
            body(self.get());
            self.reset();  // may run the destructor, still marked as this manager's task
        },
        delayMs, {name, TaskGroup()});
}

void StsTokenManager::ScheduleAttempt(int64_t delayMs) {
    // The attempt already scheduled keeps its time, even if delayMs is now shorter or longer.
    if (attempt_scheduled_) return;
    attempt_scheduled_ = true;
    PostTask(
        [](StsTokenManager* self) {
            {
                // Locked in a block of its own because DoRequest takes the same non-recursive
                // mutex. The flag is cleared first so that DoRequest can schedule another attempt.
                platform::MutexLock task(self->task_mutex_);
                self->attempt_scheduled_ = false;
            }
            self->DoRequest({});
        },
        "RetryStsTokenData", delayMs);
}

bool StsTokenManager::RequestStsTokenData(OnStsTokenDataReadyListener listener) {
    PostTask([listener = std::move(listener)](StsTokenManager* self) { self->DoRequest(listener); },
             "RequestStsTokenData");
    return true;
}

// Runs on a task and must be entered without the task mutex. The order is memory, file, network,
// and each source is tried only when the one before gave nothing usable.
void StsTokenManager::DoRequest(const OnStsTokenDataReadyListener& listener) {
    if (destroyed_) {
        STS_DEBUG("StsTokenManager RequestStsTokenData [when destroy]");
        return;
    }
    platform::MutexLock task(task_mutex_);
    if (destroyed_) {
        STS_DEBUG("StsTokenManager RequestStsTokenData [when destroy]");
        return;
    }
    bool has_api = false;
    {
        // Read before the data mutex is taken: GenerateStsTokenApi locks api and then data, so
        // locking them here the other way round could deadlock. The value is used only in the log
        // line.
        platform::MutexLock lock(api_mutex_);
        has_api = api_ != nullptr;
    }
    bool valid = false;
    {
        platform::RecursiveMutexLock lock(data_mutex_);
        STS_DEBUG(
            "StsTokenManager RequestStsTokenData continue [mEnableStsTokenApi: %d, "
            "mStsTokenDataNotNull: %d, mStsTokenApiNotNull: %d]",
            enableStsTokenApi_ ? 1 : 0, data_ ? 1 : 0, has_api ? 1 : 0);
        if (data_) {
            STS_DEBUG(
                "StsTokenManager RequestStsTokenData continue data [expirationStr: %s, "
                "expiration: %llu]",
                data_->Expiration.c_str(), static_cast<unsigned long long>(data_->expiration));
        }
        valid = IsStsTokenDataValid(data_.get());
    }
    // With the token service off the file is not read, so preset credentials are not replaced by
    // stored ones.
    if (!valid && enableStsTokenApi_) LoadStsTokenData();
    // The listener gets this copy after the data mutex is released, so a slow listener does not
    // block whoever needs the record.
    StsTokenData snapshot;
    bool expired = true;
    {
        platform::RecursiveMutexLock lock(data_mutex_);
        // Has to report a null record as expired, since data_ is dereferenced right after a
        // negative answer.
        expired = IsStsTokenDataExpired(data_.get(), debugLog_);
        if (!expired) snapshot = *data_;
    }
    if (expired) {
        // The listener is not kept for later. With the token service off this call returns at once
        // and the ask ends without any callback.
        GenerateStsTokenApi();
        return;
    }
    if (listener) listener(&snapshot);
    STS_DEBUG("StsTokenManager RequestStsTokenData return With Data");
}

// The api mutex is held from the check of api_ until the new request is started, so at most one
// request object exists at a time.
void StsTokenManager::GenerateStsTokenApi() {
    platform::MutexLock lock(api_mutex_);
    if (api_ || !enableStsTokenApi_) return;
    // Backing off: this ask waits for the scheduled attempt.
    if (const int64_t wait = backoff_.WaitMs(scheduler_->NowMs()); wait > 0) {
        STS_DEBUG("StsTokenManager Request Remote deferred [waitMs: %lld]",
                  static_cast<long long>(wait));
        // If a failure set a delay of 1000 ms and an ask comes 400 ms later, wait is 600 and the
        // attempt is scheduled for then. If OnRequestFail has already scheduled one, this call
        // changes nothing.
        ScheduleAttempt(wait);
        return;
    }
    STS_DEBUG("StsTokenManager Request Remote");
    // Counts only asks that get this far; deferred ones and those that find a request under way
    // are left out.
    ++attempts_;
    auto api = std::make_shared<StsTokenApi>(GetStsTokenHost(businessType_), clientId_,
                                             businessType_, avbase::util::GetDeviceType(),
                                             avbase::util::GetHardwareModel(), false);
    api->SetTargetLock(&data_mutex_);
    StsTokenData* target = GetOrCreateStsTokenData();
    api_ = api;
    // Numbers start at 1, which leaves 0 to mean an outcome that belongs to no request.
    const uint64_t number = ++api_number_;
    // The manager owns the request, so callbacks holding a strong pointer would form a cycle and
    // keep both alive.
    std::weak_ptr<StsTokenManager> weak = weak_from_this();
    // The callbacks only post tasks and take none of the manager's locks themselves, so one
    // arriving while the api mutex is still held here cannot block on it.
    api->Request(
        target,
        [weak, number](const avbase::network::HttpTask* task,
                       const std::shared_ptr<avbase::network::HttpResponse>& response) {
            if (auto self = weak.lock()) self->OnRequestSuccess(task, response, number);
        },
        [weak, number](const avbase::network::HttpTask* task, int64_t code,
                       const std::shared_ptr<avbase::network::HttpResponse>& response) {
            if (auto self = weak.lock()) self->OnRequestFail(task, code, response, number);
        },
        [weak, number](StsTokenData* data) {
            if (auto self = weak.lock()) self->OnRemoteStsTokenDataReady(data, number);
        });
}

// The pointer outlives the lock taken here, so whoever uses it must hold the data mutex again. An
// existing record is kept, old contents included.
StsTokenData* StsTokenManager::GetOrCreateStsTokenData() {
    platform::RecursiveMutexLock lock(data_mutex_);
    if (!data_) data_ = std::make_unique<StsTokenData>();
    return data_.get();
}

void StsTokenManager::DropRequest(uint64_t request) {
    std::shared_ptr<StsTokenApi> done;
    {
        platform::MutexLock lock(api_mutex_);
        // Several outcome tasks may carry the same number. The first drops the object and a second
        // finds api_ already null. If a listener has meanwhile started request 2, a late task of
        // request 1 compares 1 with 2 and leaves the new one alone.
        if (request == 0 || request != api_number_) return;
        done = std::move(api_);
    }
    done.reset();  // outside the api mutex: waits for an answer being handled
}

// Reached from the request's data callback and from PresetStsTokenData. The pointer is ignored,
// because the task reads data_ itself when it runs.
void StsTokenManager::OnRemoteStsTokenDataReady(StsTokenData* /*data*/, uint64_t request) {
    PostTask(
        [request](StsTokenManager* self) {
            const bool debug = self->debugLog_;
            if (self->destroyed_) {
                if (debug)
                    AVBASE_SYSLOG("StsTokenManager OnRemoteStsTokenDataReady [when destroy]");
                return;
            }
            platform::MutexLock task(self->task_mutex_);
            if (self->destroyed_) return;
            bool ready = false;
            {
                platform::RecursiveMutexLock lock(self->data_mutex_);
                ready = self->data_ != nullptr;
            }
            if (debug) {
                AVBASE_SYSLOG("StsTokenManager OnRemoteStsTokenDataReady [isDataReady: %d]",
                              ready ? 1 : 0);
            }
            // The answer is in: the request is over before anyone hears of it, so that a caller
            // who asks again at once starts a new one.
            self->DropRequest(request);
            // Preset credentials arrive with the token service off and so are not written to the
            // file.
            if (self->enableStsTokenApi_) self->SaveStsTokenData();
            self->NotifyListeners();
        },
        "OnRemoteStsTokenDataReady");
}

// Chooses the side by the presence of a record alone. The copy is made before the listener mutex
// is taken, so listeners run without the data mutex; they all get the same copy, in key order.
void StsTokenManager::NotifyListeners() {
    StsTokenData snapshot;
    bool exists = false;
    {
        platform::RecursiveMutexLock lock(data_mutex_);
        if (data_) {
            snapshot = *data_;
            exists = true;
        }
    }
    platform::MutexLock lock(listener_mutex_);
    if (exists) {
        for (auto& [key, listener] : ready_listeners_) {
            if (listener) listener(&snapshot);
        }
    } else {
        for (auto& [key, listener] : fail_listeners_) {
            if (listener) listener(0);
        }
    }
}

// Settles only the back-off and the retry count; telling the listeners is left to
// OnRemoteStsTokenDataReady.
void StsTokenManager::OnRequestSuccess(const avbase::network::HttpTask*,
                                       const std::shared_ptr<avbase::network::HttpResponse>&,
                                       uint64_t request) {
    PostTask(
        [request](StsTokenManager* self) {
            if (self->destroyed_) {
                if (self->debugLog_)
                    AVBASE_SYSLOG("StsTokenManager OnRequestSuccess [when destroy]");
                return;
            }
            platform::MutexLock task(self->task_mutex_);
            if (self->destroyed_) return;
            self->DropRequest(request);
            // An answer that left no usable record is not retried, but later asks still back off.
            StsTokenData record = self->GetStsTokenDataCopy();
            if (IsStsTokenDataValid(&record)) {
                self->backoff_.OnSuccess();
            } else {
                self->backoff_.OnFailure(self->scheduler_->NowMs());
            }
            // retryCount_ belongs to the listener mutex because OnRequestFail counts and calls the
            // fail listeners under one lock.
            platform::MutexLock lock(self->listener_mutex_);
            self->retryCount_ = 0;
        },
        "OnRequestSuccess");
}

void StsTokenManager::OnRequestFail(const avbase::network::HttpTask*, int64_t code,
                                    const std::shared_ptr<avbase::network::HttpResponse>& response,
                                    uint64_t request) {
    // The response's status wins over the transport code when there is a response. Taking the
    // number here spares the task from holding the response.
    const int64_t status = response ? response->status : code;
    PostTask(
        [status, request](StsTokenManager* self) {
            if (self->destroyed_) {
                if (self->debugLog_) AVBASE_SYSLOG("StsTokenManager OnRequestFail [when destroy]");
                return;
            }
            platform::MutexLock task(self->task_mutex_);
            if (self->destroyed_) return;
            self->DropRequest(request);
            if (self->debugLog_) {
                AVBASE_SYSLOG("StsTokenManager OnRequestFail [code: %lld]",
                              static_cast<long long>(status));
            }
            const int64_t delay = self->backoff_.OnFailure(self->scheduler_->NowMs());
            AVBASE_SYSLOG(
                "StsTokenManager: token request failed (status %lld, %u in a row); next attempt "
                "in %lld ms at the earliest",
                static_cast<long long>(status), self->backoff_.failures(),
                static_cast<long long>(delay));
            platform::MutexLock lock(self->listener_mutex_);
            // With nobody registered there is no retry, but the back-off recorded above still
            // delays the next ask.
            if (self->fail_listeners_.empty()) return;
            // With a limit of 3, the first three failures read 0, 1 and 2 and schedule a retry.
            // The fourth reads 3, tells the listeners and resets the count, so a later failure
            // begins a new round.
            const uint8_t tried = self->retryCount_++;
            if (tried < self->maxRetryCount_) {
                // Affects the log only; the retry below is the same as for other failures.
                if (self->trustAllFallback_ && status == avbase::network::kHttpErrorSsl) {
                    AVBASE_SYSLOG(
                        "StsTokenManager: TLS failure; retrying with certificates "
                        "still verified");
                }
                self->ScheduleAttempt(delay);
                return;
            }
            for (auto& [key, listener] : self->fail_listeners_) {
                if (listener) listener(0);
            }
            self->retryCount_ = 0;
        },
        "OnRequestFail");
}

// An empty cache folder gives an empty path, which loading and saving take to mean that there is
// no file and credentials live in memory only.
std::string StsTokenManager::GetStsDirPath() const {
    if (cacheDir_.empty()) return {};
    return AppendChar(AppendChar(cacheDir_, '/') + ".sts", '/');
}

std::string StsTokenManager::GetStsFilePath() const {
    const std::string dir = GetStsDirPath();
    if (dir.empty()) return {};
    // The environment is read on each call, so a change of the global environment moves later
    // loads and saves to another file.
    auto& env = avbase::EnvManager::GetInstance();
    return dir + businessType_ + "_" + avbase::EnvManager::GetEnvName(env.GetGlobalEnv()) +
           "sts.txt";
}

bool StsTokenManager::LoadStsTokenData() {
    platform::RecursiveMutexLock lock(data_mutex_);
    STS_DEBUG("StsTokenManager LoadStsTokenData");
    const std::string path = GetStsFilePath();
    if (path.empty() || !avbase::util::PathExists(path)) return false;
    const std::string text = avbase::util::ReadFile(path);
    // Parsed into a copy, so unreadable text leaves the current record untouched.
    StsTokenData fresh = data_ ? *data_ : StsTokenData();
    const StsTokenTextResult result = StsTokenDataFromText(&fresh, text, true);
    if (result != StsTokenTextResult::kOk) {
        AVBASE_SYSLOG("StsTokenManager: token file %s unreadable (code %d); ignored", path.c_str(),
                      static_cast<int>(result));
        return false;
    }
    // An existing record is overwritten in place and not replaced by a new object, because a
    // request under way may hold its address.
    if (!data_) data_ = std::make_unique<StsTokenData>();
    *data_ = std::move(fresh);
    return IsStsTokenDataValid(data_.get());
}

bool StsTokenManager::SaveStsTokenData() {
    platform::RecursiveMutexLock lock(data_mutex_);
    STS_DEBUG("StsTokenManager SaveStsTokenData");
    // Only usable credentials are kept: a bad answer must not replace a good file.
    if (!IsStsTokenDataValid(data_.get())) return false;
    const std::string dir = GetStsDirPath();
    const std::string path = GetStsFilePath();
    if (path.empty()) return false;
    // The owner-only mode is set just when the folder is made here; an existing folder keeps its
    // mode.
    if (!avbase::util::IsDirectory(dir)) {
        avbase::util::MakeDirs(dir);
        ::chmod(dir.c_str(), 0700);
    }
    if (ReplaceFile(path, StsTokenDataToText(data_.get(), true), 0600)) return true;
    AVBASE_SYSLOG("StsTokenManager: cannot write token file %s", path.c_str());
    return false;
}

void StsTokenManager::PresetStsTokenData(const std::string& accessKeyId,
                                         const std::string& accessKeySecret,
                                         const std::string& securityToken, uint64_t expiration) {
    // Secrets never reach the log: the key id is cut to 4 characters, the rest only counted.
    STS_DEBUG(
        "StsTokenManager PresetStsTokenData@%p begin [accessKeyId: %s, accessKeySecret: "
        "(%zu chars), securityToken: (%zu chars), expiration: %llu, mEnableStsTokenApi:  %d]",
        static_cast<const void*>(this), MaskKeyId(accessKeyId).c_str(), accessKeySecret.size(),
        securityToken.size(), static_cast<unsigned long long>(expiration),
        enableStsTokenApi_ ? 1 : 0);
    // Preset values are dropped while the token service is on, so they cannot overwrite a record
    // that a request may be filling.
    if (enableStsTokenApi_) return;
    {
        platform::RecursiveMutexLock lock(data_mutex_);
        if (!data_) data_ = std::make_unique<StsTokenData>();
        data_->AccessKeyId = accessKeyId;
        data_->AccessKeySecret = accessKeySecret;
        data_->SecurityToken = securityToken;
        // Counted in seconds: 31536000 is 365 × 86400, so a preset made at 1700000000 with
        // expiration 0 runs until 1731536000.
        data_->expiration =
            expiration != 0 ? expiration
                            : static_cast<uint64_t>(avbase::util::CurrentTimeSeconds(0)) + 31536000;
    }
    // Passes request number 0, so no request object is dropped; the ready listeners hear of the
    // credentials from a task, not inside this call.
    OnRemoteStsTokenDataReady(nullptr);
}

StsTokenData StsTokenManager::GetStsTokenDataCopy() {
    platform::RecursiveMutexLock lock(data_mutex_);
    return data_ ? *data_ : StsTokenData();
}

}  // namespace umb_stat

#undef STS_DEBUG
