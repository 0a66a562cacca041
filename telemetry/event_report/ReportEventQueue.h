#pragma once
// The queue between a report object's senders and the thread that builds their records: any
// number of producers push without a lock (one atomic exchange each), one consumer at a time pops
// in push order. The queue also counts the bytes it holds, so that senders can bound it.
//
// An item is either an event (id, args text, the sender's time stamp) or a new snapshot of the
// report's parameters, which applies to the events behind it. An event is one allocation of a
// 24-byte header and its text.
//
// Thread contract: Push and QueuedBytes from any thread. Pop from one thread at a time (the owner
// serialises consumers). Pop may answer null while a producer is between its exchange and its
// link; that producer's item (and those behind it) can be popped once its Push returns. The
// destructor frees what is left; no Push or Pop may run by then.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace avbase::mirdle {

struct QueuedReportItem;

// Frees an item made by QueuedReportItem::Make.
struct QueuedReportItemDeleter {
    void operator()(QueuedReportItem* item) const;
};
using QueuedReportItemPtr = std::unique_ptr<QueuedReportItem, QueuedReportItemDeleter>;

struct QueuedReportItem {
    using ParamSnapshot = std::shared_ptr<const std::map<std::string, std::string>>;

    // One allocation holding the item and its text (not terminated) right behind it.
    static QueuedReportItemPtr Make(std::string_view text);
    // A parameter snapshot: the item with the shared map right behind it.
    static QueuedReportItemPtr MakeSnapshot(ParamSnapshot params);

    std::string_view text() const {
        return is_snapshot ? std::string_view() : std::string_view(Payload(), text_size);
    }
    // The snapshot of a snapshot item, else null.
    const ParamSnapshot* snapshot() const {
        return is_snapshot ? reinterpret_cast<const ParamSnapshot*>(Payload()) : nullptr;
    }
    // What the item occupies, allocator overhead included.
    size_t Bytes() const { return sizeof(*this) + text_size + 2 * sizeof(void*); }

    std::atomic<QueuedReportItem*> next{nullptr};
    int64_t time_ms = 0;  // 0: the record takes its time when it is built
    uint32_t event_id = 0;
    uint32_t text_size : 31 = 0;  // payload bytes
    uint32_t is_snapshot : 1 = 0;

  private:
    const char* Payload() const { return reinterpret_cast<const char*>(this + 1); }
};

class ReportEventQueue {
  public:
    ReportEventQueue();
    ~ReportEventQueue();
    ReportEventQueue(const ReportEventQueue&) = delete;
    ReportEventQueue& operator=(const ReportEventQueue&) = delete;

    // Answers the bytes queued once the item is in.
    size_t Push(QueuedReportItemPtr item);
    QueuedReportItemPtr Pop();
    size_t QueuedBytes() const { return bytes_.load(std::memory_order_relaxed); }

  private:
    void Link(QueuedReportItem* item);

    std::atomic<QueuedReportItem*> head_;  // the newest item (producers)
    QueuedReportItem* tail_;               // the oldest item (the consumer)
    QueuedReportItem stub_;
    std::atomic<size_t> bytes_{0};
};

}  // namespace avbase::mirdle
