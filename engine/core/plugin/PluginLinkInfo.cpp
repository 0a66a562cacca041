/*
 * Identifies a link by its ends and configuration, and carries data along it. SendData locks both
 * ends, counts the item in the statistics of both queues, then either calls the destination at
 * once or posts a task to its queue. Both paths count the item out after OnData returns.
 */
#include "engine/core/plugin/PluginLinkInfo.h"

#include "engine/core/plugin/PluginData.h"
#include "engine/core/plugin/PluginErrors.h"
#include "engine/core/plugin/PluginInterface.h"
#include "engine/core/plugin/PluginLinkConfig.h"
#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/task/CoreTask.h"

namespace zerivo {

PluginLinkInfo::PluginLinkInfo(const std::shared_ptr<PluginInterface>& source,
                               const std::shared_ptr<PluginInterface>& destination,
                               std::shared_ptr<PluginLinkConfig> config)
    : destination_(destination), source_(source), config_(std::move(config)) {}

bool PluginLinkInfo::Matches(const std::shared_ptr<PluginInterface>& source,
                             const std::shared_ptr<PluginInterface>& destination,
                             const std::shared_ptr<PluginLinkConfig>& config) const {
    auto my_destination = destination_.lock();
    auto my_source = source_.lock();
    if (!my_destination || !my_source || !source || !destination) return false;
    if (my_source->id() != source->id() || my_destination->id() != destination->id()) return false;
    // Pointer equality covers a shared configuration and two empty ones; past the next check both
    // exist, so Equals can be called.
    if (config_ == config) return true;
    if (!config_ || !config) return false;
    return config_->Equals(*config);
}

int32_t PluginLinkInfo::SendData(const std::shared_ptr<PluginData>& data) {
    if (!data) return kErrInvalidArgument;
    // These locks keep both plugins alive for the whole call, including a direct OnData.
    auto destination = destination_.lock();
    auto source = source_.lock();
    if (!destination || !source) return kErrNotReady;

    const auto& dest_queue = destination->GetTaskQueue();
    const auto& dest_stats = dest_queue->statistics();
    // Worked out once, so that in, sent and out counts of an item fall under the same kind.
    const int32_t kind =
        avbase::TaskQueueStatistics::DataKind(static_cast<int32_t>(data->data_type()));
    // Counting in comes before delivery, because a posted task may run and count out before
    // PostTask returns here.
    dest_stats->CountIn(kind);
    source->GetTaskQueue()->statistics()->CountSent(kind);

    const bool direct = destination->queue_mode() == avbase::kQueueModeInline ||
                        dest_queue->HasThreadName(source->GetTaskQueue()->GetThreadName());
    if (direct) {
        const int64_t start = avbase::TimeMicros();
        // The handler's code is dropped; the run time is still recorded, for example 230 for a
        // start of 5000 and an end of 5230.
        destination->OnData(data, shared_from_this());
        dest_stats->CountOut(kind);
        dest_stats->RecordDirectRun(avbase::TimeMicros() - start);
        return 0;
    }

    // The task holds the destination, data and link but not the source, so link->source() may be
    // empty by the time OnData runs.
    auto link = shared_from_this();
    auto task =
        avbase::CoreTask::create(AVBASE_LOCATION("SendData"), "data", avbase::kTaskTypeData,
                                 [destination, data, link, kind] {
                                     destination->OnData(data, link);
                                     destination->GetTaskQueue()->statistics()->CountOut(kind);
                                 });
    return dest_queue->PostTask(task);
}

}  // namespace zerivo
