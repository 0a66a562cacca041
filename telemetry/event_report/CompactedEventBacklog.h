#pragma once
// The older part of a report's queue, packed: events taken off the ReportEventQueue in order are
// written one after another (time, event id, text) into blocks of up to kBlockBytes, each
// LZ4-compressed when that makes it smaller (a block closes when full and at the end of each
// TakeFrom), so that a burst of similar events waits in a fraction of the memory the queue's
// items take. Parameter snapshots keep their place between blocks as the
// items they are. Pop hands the entries back in the order they were taken, events rebuilt as
// queue items; everything held comes before whatever is still in the queue.
//
// Bytes counts the stored blocks (and a block being handed back, until its last event is out)
// and the held snapshots, allocator overhead included. A block that cannot be read back is
// dropped with a log line.
//
// Thread contract: one thread at a time (the owner serialises TakeFrom and Pop); Bytes from any
// thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "telemetry/event_report/ReportEventQueue.h"

namespace avbase::mirdle {

class CompactedEventBacklog {
  public:
    // Raw bytes of one block before compression.
    static constexpr size_t kBlockBytes = size_t{64} << 10;

    CompactedEventBacklog() = default;
    CompactedEventBacklog(const CompactedEventBacklog&) = delete;
    CompactedEventBacklog& operator=(const CompactedEventBacklog&) = delete;

    // Moves up to max_items from the front of queue behind what is held; answers how many. Stops
    // early when the queue answers null.
    size_t TakeFrom(ReportEventQueue& queue, size_t max_items);
    // The oldest entry held, or null when none is.
    QueuedReportItemPtr Pop();
    bool empty() const { return entries_.empty() && unpacked_pos_ >= unpacked_.size(); }
    size_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }

  private:
    struct Entry {
        std::unique_ptr<char[]> block;  // the events (compressed when packed), null: a snapshot
        uint32_t stored_size = 0;
        uint32_t raw_size = 0;
        bool packed = false;
        QueuedReportItemPtr snapshot;
    };

    static size_t EntryBytes(const Entry& entry);
    // Stores the events written since the last block as a block at the back.
    void CloseBlock();
    // Makes the front block (taken off the entries) the one handed back; false when it cannot be
    // read back (logged, its events dropped).
    bool UnpackFront();

    std::deque<Entry> entries_;
    std::string open_;      // events taken since the last block, while TakeFrom runs
    std::string unpacked_;  // the block being handed back
    size_t unpacked_pos_ = 0;
    size_t unpacked_bytes_ = 0;  // what that block counted in bytes_
    std::atomic<size_t> bytes_{0};
};

}  // namespace avbase::mirdle
