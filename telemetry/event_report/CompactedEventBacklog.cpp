/*
 * Moves queued events into compressed blocks and rebuilds them one by one in the same order.
 * TakeFrom appends each event to open_, and CloseBlock turns that buffer into an entry at the back
 * of entries_. Pop works from the other end: it reads on in unpacked_, and when that is used up it
 * takes the front entry, either a snapshot or a block for UnpackFront. bytes_ must lose exactly
 * what each entry added, so both sides measure with EntryBytes.
 */
#include "telemetry/event_report/CompactedEventBacklog.h"

#include <lz4.h>

#include <cstring>
#include <utility>

#include "engine/base/SystemLog.h"

namespace avbase::mirdle {
namespace {

// One event in a block: time, event id, text size, then the text.
struct PackedEventHead {
    int64_t time_ms;
    uint32_t event_id;
    uint32_t text_size;
};

constexpr size_t kAllocatorOverhead = 2 * sizeof(void*);

}  // namespace

size_t CompactedEventBacklog::EntryBytes(const Entry& entry) {
    size_t bytes = sizeof(Entry) + kAllocatorOverhead;
    if (entry.snapshot) bytes += entry.snapshot->Bytes();
    if (entry.block) bytes += entry.stored_size + kAllocatorOverhead;
    return bytes;
}

size_t CompactedEventBacklog::TakeFrom(ReportEventQueue& queue, size_t max_items) {
    size_t taken = 0;
    while (taken < max_items) {
        QueuedReportItemPtr item = queue.Pop();
        if (!item) break;
        ++taken;
        if (item->snapshot()) {
            // Events taken before the snapshot must sit in an entry ahead of it, or they would
            // come back after it.
            CloseBlock();
            Entry entry;
            entry.snapshot = std::move(item);
            bytes_.fetch_add(EntryBytes(entry), std::memory_order_relaxed);
            entries_.push_back(std::move(entry));
            continue;
        }
        const std::string_view text = item->text();
        const PackedEventHead head{item->time_ms, item->event_id,
                                   static_cast<uint32_t>(text.size())};
        open_.append(reinterpret_cast<const char*>(&head), sizeof(head));
        open_.append(text);
        // Checked after the append, so an event is never split and a block can pass kBlockBytes by
        // part of its last event.
        if (open_.size() >= kBlockBytes) CloseBlock();
    }
    // Pop reads entries_ and unpacked_ but not open_, so a part-filled block must be closed before
    // returning.
    CloseBlock();
    return taken;
}

void CompactedEventBacklog::CloseBlock() {
    if (open_.empty()) return;
    Entry entry;
    entry.raw_size = static_cast<uint32_t>(open_.size());
    const int bound = LZ4_compressBound(static_cast<int>(open_.size()));
    thread_local std::string scratch;
    if (bound > 0) {
        scratch.resize(static_cast<size_t>(bound));
        const int size = LZ4_compress_default(open_.data(), scratch.data(),
                                              static_cast<int>(open_.size()), bound);
        if (size > 0 && static_cast<size_t>(size) < open_.size()) {
            // Copied out of the worst-case scratch buffer into an allocation of the exact size,
            // since this is what the entry keeps.
            entry.block = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
            std::memcpy(entry.block.get(), scratch.data(), static_cast<size_t>(size));
            entry.stored_size = static_cast<uint32_t>(size);
            entry.packed = true;
        }
        if (scratch.capacity() > 4 * kBlockBytes) std::string().swap(scratch);
    }
    if (!entry.packed) {
        // Not smaller packed: kept as it is.
        entry.block = std::make_unique_for_overwrite<char[]>(open_.size());
        std::memcpy(entry.block.get(), open_.data(), open_.size());
        entry.stored_size = entry.raw_size;
    }
    open_.clear();
    if (open_.capacity() > 4 * kBlockBytes) std::string().swap(open_);
    bytes_.fetch_add(EntryBytes(entry), std::memory_order_relaxed);
    entries_.push_back(std::move(entry));
}

bool CompactedEventBacklog::UnpackFront() {
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    // Measured while the block is still held; the amount stays in bytes_ until Pop hands out the
    // last event.
    const size_t bytes = EntryBytes(entry);
    unpacked_.resize(entry.raw_size);
    unpacked_pos_ = 0;
    bool ok = true;
    if (entry.packed) {
        const int size = LZ4_decompress_safe(entry.block.get(), unpacked_.data(),
                                             static_cast<int>(entry.stored_size),
                                             static_cast<int>(entry.raw_size));
        ok = size == static_cast<int>(entry.raw_size);
    } else {
        std::memcpy(unpacked_.data(), entry.block.get(), entry.raw_size);
    }
    if (!ok) {
        AVBASE_SYSLOG("CompactedEventBacklog dropped a block that did not unpack [bytes: %u]",
                      entry.raw_size);
        unpacked_.clear();
        // unpacked_ is now empty with its position at 0, so the loop in Pop goes on to the next
        // entry.
        bytes_.fetch_sub(bytes, std::memory_order_relaxed);
        return false;
    }
    unpacked_bytes_ = bytes;
    return true;
}

QueuedReportItemPtr CompactedEventBacklog::Pop() {
    while (unpacked_pos_ >= unpacked_.size()) {
        if (entries_.empty()) return nullptr;
        if (entries_.front().snapshot) {
            QueuedReportItemPtr snapshot = std::move(entries_.front().snapshot);
            // The snapshot has just been moved out, so EntryBytes no longer counts it and its own
            // size is added back.
            bytes_.fetch_sub(EntryBytes(entries_.front()) + snapshot->Bytes(),
                             std::memory_order_relaxed);
            entries_.pop_front();
            return snapshot;
        }
        UnpackFront();
    }
    PackedEventHead head{};
    QueuedReportItemPtr item;
    const size_t left = unpacked_.size() - unpacked_pos_;
    if (left >= sizeof(head)) std::memcpy(&head, unpacked_.data() + unpacked_pos_, sizeof(head));
    // The size test comes first so that the subtraction cannot wrap. With 26 bytes left and a text
    // of 10, 26 - 16 = 10 is enough and the position moves on by 26.
    if (left >= sizeof(head) && left - sizeof(head) >= head.text_size) {
        unpacked_pos_ += sizeof(head);
        item = QueuedReportItem::Make(
            std::string_view(unpacked_.data() + unpacked_pos_, head.text_size));
        unpacked_pos_ += head.text_size;
        item->time_ms = head.time_ms;
        item->event_id = head.event_id;
    } else {
        AVBASE_SYSLOG("CompactedEventBacklog dropped the cut end of a block [bytes: %zu]", left);
        unpacked_pos_ = unpacked_.size();
    }
    if (unpacked_pos_ >= unpacked_.size()) {
        bytes_.fetch_sub(unpacked_bytes_, std::memory_order_relaxed);
        unpacked_bytes_ = 0;
        unpacked_.clear();
        unpacked_pos_ = 0;
        if (unpacked_.capacity() > 4 * kBlockBytes) std::string().swap(unpacked_);
    }
    // Without an item the cut block was just discarded, so the recursive call starts on the next
    // entry.
    return item ? std::move(item) : Pop();
}

}  // namespace avbase::mirdle
