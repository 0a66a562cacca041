#include "telemetry/event_report/TesqoEventReport.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/SystemLog.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/async/TaskLooper.h"
#include "platform/MutexLock.h"
#include "telemetry/event_report/CompactedEventBacklog.h"
#include "telemetry/event_report/EventParamsText.h"
#include "telemetry/event_report/TesqoEventReportRegistry.h"
#include "telemetry/stat/RecordTime.h"
#include "telemetry/stat/StatManagerImpl.h"
#include "telemetry/stat/StatStrategy.h"

namespace avbase::mirdle {
namespace {

// The fixed destination of a report's records; the environment's "Nerbo" record replaces it.
constexpr const char* kReportEndPoint = "log-cn.zanfo.example";
constexpr const char* kReportProject = "zanfo-cn";
constexpr const char* kReportLogStore = "nerbo";
constexpr const char* kReportBusinessType = "Nerbo";

// How long one drain task builds before the statistics thread's other tasks get a turn, and how
// many items one turn of the drain mutex takes (a sender past the bound builds them itself).
constexpr auto kDrainSlice = std::chrono::milliseconds(5);
constexpr size_t kDrainBatch = 128;
// Items one turn of packing takes off the queue, and the turns one sender takes at most.
constexpr size_t kCompactBatch = 1024;
constexpr int kCompactTurns = 8;
constexpr size_t kAll = std::numeric_limits<size_t>::max();

bool NonEmpty(const char* text) {
    return text && *text;
}

}  // namespace

// The parameters as of the queue position being built, read by the manager's hook from any
// thread. Each thread keeps the map it last read with its version, so the many reads of a build
// take no lock while the parameters stay the same. Empty once released.
struct ReportParamView {
    std::string Value(const std::string& name);
    void Set(std::shared_ptr<const std::map<std::string, std::string>> params);

    std::atomic<bool> released{false};

  private:
    static uint64_t NextUid() {
        static std::atomic<uint64_t> uids{0};
        return uids.fetch_add(1) + 1;
    }

    const uint64_t uid_ = NextUid();
    std::atomic<uint64_t> version_{0};  // changed under mutex_ with params_
    platform::Mutex mutex_;
    std::shared_ptr<const std::map<std::string, std::string>> params_ GUARDED_BY(mutex_);
};

std::string ReportParamView::Value(const std::string& name) {
    if (released.load()) return std::string();
    struct Cached {
        uint64_t uid = 0;
        uint64_t version = 0;
        std::shared_ptr<const std::map<std::string, std::string>> params;
    };
    thread_local Cached cached;
    if (cached.uid != uid_ || cached.version != version_.load(std::memory_order_acquire)) {
        platform::MutexLock lock(mutex_);
        cached.uid = uid_;
        cached.version = version_.load(std::memory_order_relaxed);
        cached.params = params_;
    }
    if (!cached.params) return std::string();
    auto it = cached.params->find(name);
    return it == cached.params->end() ? std::string() : it->second;
}

void ReportParamView::Set(std::shared_ptr<const std::map<std::string, std::string>> params) {
    platform::MutexLock lock(mutex_);
    params_ = std::move(params);
    version_.fetch_add(1, std::memory_order_release);
}

// The builder's side: the queue, the manager the records go to, and the parameters as of the
// queue position being built (read by the manager's hook). Drain tasks hold it weakly; the
// report's deletion builds what is queued and then takes the manager out, so a late task finds
// nothing to do and the manager is never torn down on the statistics thread.
//
// Drains take batches off the queue under the drain mutex and number them; each builds its batch
// outside the lock (PrepareStat, several threads at once) and hands it to the manager once every
// earlier batch has been handed over (CommitStat), so records go out in queue order. A parameter
// snapshot is applied under the lock once every batch before it has been handed over, so the
// batches built at one time all see the same parameters.
struct TesqoEventReport::Shared {
    explicit Shared(int64_t id) : task_group("BaseStat-Report-" + std::to_string(id)) {}

    enum class DrainEnd { kEmpty, kStopped, kNoManager };
    // Builds up to `limit` queued items in order, stopping at `until`. kEmpty: the queue was found
    // empty (or a producer between its exchange and its link hides the items behind it);
    // kStopped: stopped at the limit or the time.
    DrainEnd Drain(size_t limit, std::chrono::steady_clock::time_point until =
                                     std::chrono::steady_clock::time_point::max());
    // Drain(kAll), then waits until the batches other threads took are handed over too.
    void DrainAll();
    // Builds until the queued bytes are back at `bound` or below. A producer caught between its
    // exchange and its link holds no lock and links soon, so the caller yields until it has.
    void DrainToBound(size_t bound);
    // After this call a drain task is due (or running and yet to look at the queue).
    static void ScheduleDrain(const std::shared_ptr<Shared>& shared);
    // Takes the manager out once no batch uses it any more.
    std::shared_ptr<umb_stat::StatManager> TakeManager();
    // Packs the oldest queued items into the backlog until the queue is at half of `threshold`,
    // unless another thread holds the drain mutex (it takes items itself, or packs).
    void TryCompact(size_t threshold);
    // Queued and packed bytes.
    size_t QueuedBytes() const { return queue.QueuedBytes() + backlog.Bytes(); }

    ReportEventQueue queue;
    // The oldest items, packed; ahead of the queue. Used under drain_mutex (Bytes from any
    // thread).
    CompactedEventBacklog backlog;
    const std::string task_group;
    // Set by the sender that posts a drain task, cleared by the task before it looks at the
    // queue: a sender that finds it set after queueing knows a task will see its item.
    std::atomic<bool> drain_posted{false};
    platform::Mutex drain_mutex;  // one thread takes items at a time
    std::shared_ptr<umb_stat::StatManager> manager GUARDED_BY(drain_mutex);
    std::vector<std::string> published GUARDED_BY(drain_mutex);  // public parameter names
    // A snapshot popped behind a batch, applied by the next drain before it takes anything.
    QueuedReportItemPtr held_snapshot GUARDED_BY(drain_mutex);
    uint64_t next_batch GUARDED_BY(drain_mutex) = 0;
    std::atomic<uint64_t> committed_batches{0};  // batches handed over, in their order
    std::atomic<int> builders{0};                // drains between taking and handing over
    // Shared with the manager's hook, which holds it strongly.
    const std::shared_ptr<ReportParamView> view = std::make_shared<ReportParamView>();

  private:
    // The oldest item: the backlog's, else the queue's.
    QueuedReportItemPtr PopItem() REQUIRES(drain_mutex);
    void WaitForCommitted(uint64_t batches);
    void ApplySnapshot(const QueuedReportItem::ParamSnapshot& snapshot) REQUIRES(drain_mutex);
};

void TesqoEventReport::Shared::WaitForCommitted(uint64_t batches) {
    // A turn comes within a batch's hand-over, mostly: yield a while before sleeping.
    for (int i = 0; i < 2000; ++i) {
        if (committed_batches.load() >= batches) return;
        std::this_thread::yield();
    }
    for (uint64_t seen = committed_batches.load(); seen < batches;
         seen = committed_batches.load()) {
        committed_batches.wait(seen);
    }
}

void TesqoEventReport::Shared::ApplySnapshot(const QueuedReportItem::ParamSnapshot& snapshot) {
    view->Set(snapshot);
    std::vector<std::string> names;
    names.reserve(snapshot->size());
    for (const auto& entry : *snapshot) names.push_back(entry.first);
    if (names.empty() || names == published) return;
    std::vector<umb_stat::CustomParam> custom;
    for (const std::string& name : names) {
        custom.push_back({name, umb_stat::CustomParamKind::kString});
    }
    published = std::move(names);
    manager->SetPublicParams({}, std::move(custom));
}

TesqoEventReport::Shared::DrainEnd TesqoEventReport::Shared::Drain(
    size_t limit, std::chrono::steady_clock::time_point until) {
    const bool timed = until != std::chrono::steady_clock::time_point::max();
    std::vector<QueuedReportItemPtr> batch;
    std::vector<umb_stat::PreparedStat> prepared;
    std::vector<char> made;
    for (size_t taken = 0;;) {
        if (taken >= limit || (timed && std::chrono::steady_clock::now() >= until)) {
            return DrainEnd::kStopped;
        }
        const size_t want = std::min(limit - taken, kDrainBatch);
        bool empty = false;
        uint64_t ticket = 0;
        umb_stat::StatManager* target = nullptr;
        batch.clear();
        {
            platform::MutexLock lock(drain_mutex);
            if (!manager) return DrainEnd::kNoManager;
            while (batch.size() < want && taken + batch.size() < limit) {
                QueuedReportItemPtr item = held_snapshot ? std::move(held_snapshot) : PopItem();
                if (!item) {
                    empty = true;
                    break;
                }
                if (const QueuedReportItem::ParamSnapshot* snapshot = item->snapshot()) {
                    if (!batch.empty()) {
                        held_snapshot = std::move(item);  // after this batch
                        break;
                    }
                    WaitForCommitted(next_batch);
                    ApplySnapshot(*snapshot);
                    ++taken;
                    if (taken >= limit) break;
                    continue;
                }
                batch.push_back(std::move(item));
            }
            if (batch.empty()) {
                if (empty) return DrainEnd::kEmpty;
                continue;
            }
            ticket = next_batch++;
            target = manager.get();
            builders.fetch_add(1);
        }
        // Built outside the lock, with the time each event was sent.
        prepared.clear();
        prepared.resize(batch.size());
        made.assign(batch.size(), 0);
        for (size_t i = 0; i < batch.size(); ++i) {
            const QueuedReportItem& item = *batch[i];
            std::map<std::string, std::string> params;
            if (!item.text().empty()) params.emplace("args", item.text());
            umb_stat::ScopedRecordTime stamp(item.time_ms);
            made[i] = target->PrepareStat(item.event_id, std::move(params),
                                          umb_stat::StatPriority::kHigh, {}, {}, &prepared[i]);
        }
        {
            // Only numbered and queued in turn; the cache and retry work follows the turn.
            umb_stat::ScopedDeferredTakeIn defer;
            WaitForCommitted(ticket);
            for (size_t i = 0; i < batch.size(); ++i) {
                if (!made[i]) continue;
                umb_stat::ScopedRecordTime stamp(batch[i]->time_ms);
                target->CommitStat(std::move(prepared[i]));
            }
            committed_batches.store(ticket + 1);
            committed_batches.notify_all();
        }
        builders.fetch_sub(1);
        taken += batch.size();
        if (empty) return DrainEnd::kEmpty;
    }
}

void TesqoEventReport::Shared::DrainAll() {
    Drain(kAll);
    uint64_t issued = 0;
    {
        platform::MutexLock lock(drain_mutex);
        issued = next_batch;
    }
    WaitForCommitted(issued);
}

std::shared_ptr<umb_stat::StatManager> TesqoEventReport::Shared::TakeManager() {
    std::shared_ptr<umb_stat::StatManager> taken;
    {
        platform::MutexLock lock(drain_mutex);
        taken = std::move(manager);
        held_snapshot.reset();
    }
    // No drain starts without the manager; those that had started finish with it first.
    while (builders.load() != 0) std::this_thread::yield();
    return taken;
}

QueuedReportItemPtr TesqoEventReport::Shared::PopItem() {
    if (QueuedReportItemPtr item = backlog.Pop()) return item;
    return queue.Pop();
}

void TesqoEventReport::Shared::TryCompact(size_t threshold) {
    if (!drain_mutex.try_lock()) return;
    for (int turn = 0; turn < kCompactTurns && queue.QueuedBytes() > threshold / 2; ++turn) {
        if (backlog.TakeFrom(queue, kCompactBatch) == 0) break;
    }
    drain_mutex.unlock();
}

void TesqoEventReport::Shared::DrainToBound(size_t bound) {
    while (QueuedBytes() > bound) {
        const DrainEnd end = Drain(kDrainBatch);
        if (end == DrainEnd::kNoManager) return;  // torn down: nothing builds any more
        if (end == DrainEnd::kEmpty) std::this_thread::yield();
    }
}

void TesqoEventReport::Shared::ScheduleDrain(const std::shared_ptr<Shared>& shared) {
    // Sequentially consistent with the queue's links (see ReportEventQueue.cpp).
    if (shared->drain_posted.load() || shared->drain_posted.exchange(true)) return;
    std::weak_ptr<Shared> weak = shared;
    auto task = umb_stat::StatManagerImpl::StatLooper().post(
        [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->drain_posted.store(false);
            if (self->Drain(kAll, std::chrono::steady_clock::now() + kDrainSlice) ==
                DrainEnd::kStopped) {
                ScheduleDrain(self);
            }
        },
        avbase::async_task::TaskTag("ReportEventDrain", shared->task_group));
    if (!task) shared->drain_posted.store(false);
}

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

TesqoEventReport::TesqoEventReport(int64_t id) : id_(id), shared_(std::make_shared<Shared>(id)) {}

TesqoEventReport::~TesqoEventReport() {
    Stop();
    platform::MutexLock lock(pending_mutex_);
    pending_.clear();
}

void TesqoEventReport::Stop() {
    std::shared_ptr<umb_stat::StatManager> manager;
    {
        platform::MutexLock lock(lifecycle_);
        if (released_.exchange(true)) return;
        manager = std::move(stat_manager_);
    }
    // Only the deletion stops a report, so every sender is done: what they queued is built now,
    // with the parameters it was queued with, before the manager goes.
    shared_->DrainAll();
    shared_->view->released.store(true);
    shared_->TakeManager().reset();
    // Torn down here, outside every lock; a drain task that runs later finds no manager.
    manager.reset();
}

void TesqoEventReport::Init() {
    if (released_.load()) return;
    size_t queued = 0;
    {
        platform::MutexLock lock(lifecycle_);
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
        // The hook reaches only the parameter view, never the report's locks, so the manager's
        // own threads may call it at any time.
        manager->SetStringParamGetter([view = shared_->view](const umb_stat::CustomParam& param) {
            return view->Value(param.name);
        });
        manager->SetParamKey(0, "e");
        manager->SetParamKey(1, "t");
        stat_manager_ = manager;
        {
            platform::MutexLock drain_lock(shared_->drain_mutex);
            shared_->manager = std::move(manager);
        }
        // Nothing else queues before ready_ is set: the parameters, then the held events in
        // arrival order, then whatever senders queue from now on.
        QueueParamSnapshot();
        queued = 1;
        platform::MutexLock pending_lock(pending_mutex_);
        for (auto& item : pending_) shared_->queue.Push(std::move(item));
        queued += pending_.size();
        pending_.clear();
        ready_.store(true, std::memory_order_release);
    }
    // Held events go out now, on this thread; later ones are left to the statistics thread.
    shared_->Drain(queued);
    Shared::ScheduleDrain(shared_);
}

int64_t TesqoEventReport::GetId() {
    return id_;
}

void TesqoEventReport::QueueParamSnapshot() {
    std::shared_ptr<const ParamMap> params;
    {
        platform::MutexLock params_lock(params_mutex_);
        params = std::make_shared<const ParamMap>(params_);
    }
    shared_->queue.Push(QueuedReportItem::MakeSnapshot(std::move(params)));
}

int32_t TesqoEventReport::SetParams(const char* text) {
    if (released_.load()) return -3;
    if (!NonEmpty(text)) return -1;
    ParamMap decoded = DecodeEventParams(text);
    if (decoded.empty()) return 0;
    platform::MutexLock lock(lifecycle_);
    if (released_.load()) return -3;
    bool added = false;
    {
        platform::MutexLock params_lock(params_mutex_);
        for (auto& [key, value] : decoded) {
            added |= params_.emplace(key, std::move(value)).second;
        }
    }
    if (added && ready_.load()) {
        QueueParamSnapshot();
        Shared::ScheduleDrain(shared_);
    }
    return 0;
}

int32_t TesqoEventReport::SetParam(const char* key, const char* value) {
    if (released_.load()) return -3;
    // An empty value is kept (and sent as such): it is how a caller clears a parameter.
    if (!NonEmpty(key) || !value) return -1;
    platform::MutexLock lock(lifecycle_);
    if (released_.load()) return -3;
    bool changed = false;
    {
        platform::MutexLock params_lock(params_mutex_);
        auto [it, inserted] = params_.try_emplace(key, value);
        if (!inserted && it->second != value) {
            it->second = value;
            inserted = true;
        }
        changed = inserted;
    }
    if (changed && ready_.load()) {
        QueueParamSnapshot();
        Shared::ScheduleDrain(shared_);
    }
    return 0;
}

void TesqoEventReport::SetCallback(TesqoEventReportCallback*) {}

int32_t TesqoEventReport::SendEventParams(uint32_t event_id, const char* text,
                                          umb_stat::StatPriority) {
    if (released_.load(std::memory_order_relaxed)) return -3;
    if (!text) return -1;
    // Decoded and joined here, in parallel with the other senders: the queued text is the
    // record's args, shorter than the parameter text and nothing left to do for the builder.
    thread_local std::string args;
    EventArgsFromParams(text, &args);
    auto item = QueuedReportItem::Make(args);
    if (args.capacity() > 4096) std::string().swap(args);  // a huge event keeps no memory
    item->time_ms = avbase::util::CurrentTimeMillis(0);
    item->event_id = event_id;
    return Enqueue(std::move(item));
}

int32_t TesqoEventReport::SendEvent(uint32_t event_id, umb_stat::StatPriority, const char* format,
                                    ...) {
    if (released_.load(std::memory_order_relaxed)) return -3;
    if (!format) return -1;
    char stack_buf[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(stack_buf, sizeof(stack_buf), format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return -1;
    }
    QueuedReportItemPtr item;
    if (static_cast<size_t>(n) < sizeof(stack_buf)) {
        item = QueuedReportItem::Make({stack_buf, static_cast<size_t>(n)});
    } else {
        std::string text(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
        item = QueuedReportItem::Make(text);
    }
    va_end(again);
    item->time_ms = avbase::util::CurrentTimeMillis(0);
    item->event_id = event_id;
    return Enqueue(std::move(item));
}

int32_t TesqoEventReport::Enqueue(QueuedReportItemPtr item) {
    if (!ready_.load(std::memory_order_acquire)) {
        platform::MutexLock lock(pending_mutex_);
        if (released_.load()) return -3;
        if (!ready_.load(std::memory_order_relaxed)) {
            item->time_ms = 0;  // a held event takes its time when it goes out
            if (pending_.size() >= kMaxPendingEvents) {
                pending_.pop_front();
                dropped_pending_.fetch_add(1);
            }
            pending_.push_back(std::move(item));
            return 0;
        }
    }
    const size_t bound = max_queued_bytes_.load(std::memory_order_relaxed);
    const size_t queued = shared_->queue.Push(std::move(item));
    if (queued + shared_->backlog.Bytes() > bound) {
        // The statistics thread is too far behind: this sender builds, in order, until the queue
        // is back at the bound. One batch is not enough: while a producer is between its
        // exchange and its link nothing behind it can be built, and the others keep adding.
        shared_->DrainToBound(bound);
    } else if (const size_t compact = compact_queued_bytes_.load(std::memory_order_relaxed);
               queued > compact) {
        // A burst: the oldest events are packed, so that they wait in far less memory.
        shared_->TryCompact(compact);
    }
    Shared::ScheduleDrain(shared_);
    return 0;
}

int32_t TesqoEventReport::ResetAccessTokenInfo(const char*, const char*, const char*, const char*) {
    return 0;
}

int32_t TesqoEventReport::SetCacheDir(const std::string& dir) {
    {
        platform::MutexLock lock(lifecycle_);
        cache_dir_ = dir;
    }
    Init();
    return 0;
}

std::map<std::string, std::string> TesqoEventReport::GetParams() {
    platform::MutexLock params_lock(params_mutex_);
    return params_;
}

size_t TesqoEventReport::PendingCount() {
    platform::MutexLock lock(pending_mutex_);
    return pending_.size();
}

umb_stat::StatManager* TesqoEventReport::GetStatManager() {
    platform::MutexLock lock(lifecycle_);
    return stat_manager_.get();
}

size_t TesqoEventReport::QueuedBytes() const {
    return shared_->QueuedBytes();
}

void TesqoEventReport::FlushQueuedEvents() {
    shared_->DrainAll();
}

}  // namespace avbase::mirdle
