#include "telemetry/event_report/TesqoEventReport.h"

#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include "engine/base/SystemLog.h"
#include "platform/MutexLock.h"
#include "telemetry/event_report/EventParamsText.h"
#include "telemetry/event_report/TesqoEventReportRegistry.h"

namespace avbase::mirdle {
namespace {

// The fixed destination of a report's records; the environment's "Nerbo" record replaces it.
constexpr const char* kReportEndPoint = "log-cn.zanfo.example";
constexpr const char* kReportProject = "zanfo-cn";
constexpr const char* kReportLogStore = "nerbo";
constexpr const char* kReportBusinessType = "Nerbo";

bool NonEmpty(const char* text) {
    return text && *text;
}

}  // namespace

TesqoEventReport* TesqoEventReport::CreateEventReport(TesqoEventReportConfig) {
    return TesqoEventReportRegistry::Get().Create().get();
}

TesqoEventReport* TesqoEventReport::GetEventReportById(int64_t id) {
    return TesqoEventReportRegistry::Get().Find(id).get();
}

std::shared_ptr<TesqoEventReport> TesqoEventReport::FindEventReport(int64_t id) {
    return TesqoEventReportRegistry::Get().Find(id);
}

void TesqoEventReport::SetGlobalStatCacheDir(const std::string& dir) {
    TesqoEventReportRegistry::Get().SetCacheDir(dir);
}

void TesqoEventReport::Release(TesqoEventReport* report) {
    if (!report) return;
    TesqoEventReportRegistry::Get().Release(report);
}

TesqoEventReport::TesqoEventReport(int64_t id) : id_(id) {}

TesqoEventReport::~TesqoEventReport() {
    Stop();
    platform::MutexLock lock(pending_mutex_);
    pending_.clear();
}

void TesqoEventReport::Stop() {
    if (released_.load()) return;
    std::shared_ptr<umb_stat::StatManager> manager;
    {
        platform::RecursiveMutexLock lock(lifecycle_);
        if (released_.exchange(true)) return;
        store_->released.store(true);
        manager = std::move(stat_manager_);
    }
    // Torn down outside the lock: senders that raced the release see -3 and do not wait for it.
    manager.reset();
}

void TesqoEventReport::Init() {
    if (released_.load()) return;
    {
        platform::RecursiveMutexLock lock(lifecycle_);
        if (released_.load() || stat_manager_ || cache_dir_.empty()) return;
        umb_stat::StatManagerConfig config;
        config.businessType = kReportBusinessType;
        config.grxEndPoint = kReportEndPoint;
        config.grxProject = kReportProject;
        config.grxLogStore = kReportLogStore;
        config.argsKey.clear();
        config.cachePath = cache_dir_;
        auto manager = std::make_shared<umb_stat::StatManager>();
        manager->Init(config);
        // The hook reaches only the shared parameter store; it never needs the lifecycle lock,
        // so the manager's own threads may call it while a sender holds that lock.
        std::weak_ptr<ParamStore> weak_store = store_;
        manager->SetStringParamGetter([weak_store](const umb_stat::CustomParam& param) {
            auto store = weak_store.lock();
            if (!store || store->released.load()) return std::string();
            platform::MutexLock params_lock(store->mutex);
            auto it = store->params.find(param.name);
            return it == store->params.end() ? std::string() : it->second;
        });
        manager->SetParamKey(0, "e");
        manager->SetParamKey(1, "t");
        stat_manager_ = std::move(manager);
        PublishParamNames();
    }
    FlushPending();
}

int64_t TesqoEventReport::GetId() {
    return id_;
}

void TesqoEventReport::PublishParamNames() {
    platform::RecursiveMutexLock lock(lifecycle_);
    if (!stat_manager_) return;
    std::vector<umb_stat::CustomParam> custom;
    {
        platform::MutexLock params_lock(store_->mutex);
        if (store_->params.empty()) return;
        for (const auto& entry : store_->params) {
            custom.push_back({entry.first, umb_stat::CustomParamKind::kString});
        }
    }
    stat_manager_->SetPublicParams({}, std::move(custom));
}

int32_t TesqoEventReport::SetParams(const char* text) {
    if (released_.load()) return -3;
    platform::RecursiveMutexLock lock(lifecycle_);
    if (released_.load()) return -3;
    if (!NonEmpty(text)) return -1;
    std::map<std::string, std::string> decoded = DecodeEventParams(text);
    if (decoded.empty()) return 0;
    bool added = false;
    {
        platform::MutexLock params_lock(store_->mutex);
        for (auto& [key, value] : decoded) {
            added |= store_->params.emplace(key, std::move(value)).second;
        }
    }
    if (added) PublishParamNames();
    return 0;
}

int32_t TesqoEventReport::SetParam(const char* key, const char* value) {
    if (released_.load()) return -3;
    if (!NonEmpty(key) || !NonEmpty(value)) return -1;
    platform::RecursiveMutexLock lock(lifecycle_);
    if (released_.load()) return -3;
    bool added = false;
    {
        platform::MutexLock params_lock(store_->mutex);
        auto [it, inserted] = store_->params.insert_or_assign(key, value);
        added = inserted;
    }
    if (added) PublishParamNames();
    return 0;
}

void TesqoEventReport::SetCallback(TesqoEventReportCallback*) {}

int32_t TesqoEventReport::SendEventParams(uint32_t event_id, const char* text,
                                          umb_stat::StatPriority) {
    if (released_.load()) return -3;
    if (!text) return -1;
    return Deliver(event_id, text, true);
}

int32_t TesqoEventReport::SendEvent(uint32_t event_id, umb_stat::StatPriority, const char* format,
                                    ...) {
    if (released_.load()) return -3;
    if (!format) return -1;
    char stack_buf[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(stack_buf, sizeof(stack_buf), format, args);
    va_end(args);
    std::string text;
    if (n < 0) {
        va_end(again);
        return -1;
    }
    if (static_cast<size_t>(n) < sizeof(stack_buf)) {
        text.assign(stack_buf, static_cast<size_t>(n));
    } else {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return Deliver(event_id, std::move(text), false);
}

int32_t TesqoEventReport::ResetAccessTokenInfo(const char*, const char*, const char*, const char*) {
    return 0;
}

int32_t TesqoEventReport::SetCacheDir(const std::string& dir) {
    {
        platform::RecursiveMutexLock lock(lifecycle_);
        cache_dir_ = dir;
    }
    Init();
    return 0;
}

std::map<std::string, std::string> TesqoEventReport::GetParams() {
    platform::MutexLock params_lock(store_->mutex);
    return store_->params;
}

size_t TesqoEventReport::PendingCount() {
    platform::MutexLock lock(pending_mutex_);
    return pending_.size();
}

umb_stat::StatManager* TesqoEventReport::GetStatManager() {
    platform::RecursiveMutexLock lock(lifecycle_);
    return stat_manager_.get();
}

int32_t TesqoEventReport::Deliver(uint32_t event_id, std::string text, bool encoded) {
    PendingEvent event{event_id, std::move(text), encoded};
    std::shared_ptr<umb_stat::StatManager> manager;
    {
        platform::RecursiveMutexLock lock(lifecycle_);
        if (released_.load()) return -3;
        manager = stat_manager_;
        if (!manager) {
            platform::MutexLock pending_lock(pending_mutex_);
            if (pending_.size() >= kMaxPendingEvents) {
                pending_.pop_front();
                dropped_pending_.fetch_add(1);
            }
            pending_.push_back(std::move(event));
            return 0;
        }
    }
    // Records are built in parallel; the manager serialises what it must. Held events went out
    // when the manager was made (under the lifecycle lock), so none can be waiting now.
    Emit(*manager, event);
    return 0;
}

void TesqoEventReport::FlushPending() {
    platform::RecursiveMutexLock lock(lifecycle_);
    if (released_.load() || !stat_manager_) return;
    std::deque<PendingEvent> held;
    {
        platform::MutexLock pending_lock(pending_mutex_);
        held.swap(pending_);
    }
    for (const PendingEvent& event : held) Emit(*stat_manager_, event);
}

void TesqoEventReport::Emit(umb_stat::StatManager& manager, const PendingEvent& event) {
    std::string args = event.encoded ? JoinEventArgs(DecodeEventParams(event.text)) : event.text;
    std::map<std::string, std::string> params;
    if (!args.empty()) params.emplace("args", std::move(args));
    manager.SendStat(event.eventId, std::move(params), umb_stat::StatPriority::kHigh, {}, {});
}

}  // namespace avbase::mirdle
