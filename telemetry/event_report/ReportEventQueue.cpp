#include "telemetry/event_report/ReportEventQueue.h"

#include <cstring>
#include <memory>
#include <new>

namespace avbase::mirdle {

QueuedReportItemPtr QueuedReportItem::Make(std::string_view text) {
    const size_t size = sizeof(QueuedReportItem) + text.size();
    // Raw storage for the item and its text; the deleter ends both.
    QueuedReportItemPtr item(::new (::operator new(size)) QueuedReportItem());
    item->text_size = static_cast<uint32_t>(text.size());
    if (!text.empty())
        std::memcpy(reinterpret_cast<char*>(item.get() + 1), text.data(), text.size());
    return item;
}

QueuedReportItemPtr QueuedReportItem::MakeSnapshot(ParamSnapshot params) {
    static_assert(sizeof(QueuedReportItem) % alignof(ParamSnapshot) == 0);
    const size_t size = sizeof(QueuedReportItem) + sizeof(ParamSnapshot);
    QueuedReportItemPtr item(::new (::operator new(size)) QueuedReportItem());
    ::new (static_cast<void*>(item.get() + 1)) ParamSnapshot(std::move(params));
    item->text_size = sizeof(ParamSnapshot);
    item->is_snapshot = 1;
    return item;
}

void QueuedReportItemDeleter::operator()(QueuedReportItem* item) const {
    if (item->is_snapshot) {
        std::destroy_at(reinterpret_cast<QueuedReportItem::ParamSnapshot*>(item + 1));
    }
    item->~QueuedReportItem();
    ::operator delete(item);
}

// The links are sequentially consistent: a consumer that announces it is about to look (see the
// report's drain flag) and then finds no next item is ordered before the producer's link, so that
// producer sees the announcement and wakes a consumer again.

ReportEventQueue::ReportEventQueue() : head_(&stub_), tail_(&stub_) {}

ReportEventQueue::~ReportEventQueue() {
    while (Pop()) {
    }
}

void ReportEventQueue::Link(QueuedReportItem* item) {
    item->next.store(nullptr, std::memory_order_relaxed);
    QueuedReportItem* previous = head_.exchange(item, std::memory_order_acq_rel);
    previous->next.store(item, std::memory_order_seq_cst);
}

size_t ReportEventQueue::Push(QueuedReportItemPtr item) {
    const size_t bytes = item->Bytes();
    const size_t total = bytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    Link(item.release());
    return total;
}

QueuedReportItemPtr ReportEventQueue::Pop() {
    QueuedReportItem* tail = tail_;
    QueuedReportItem* next = tail->next.load(std::memory_order_seq_cst);
    if (tail == &stub_) {
        if (!next) return nullptr;
        tail_ = next;
        tail = next;
        next = next->next.load(std::memory_order_seq_cst);
    }
    if (!next) {
        if (tail != head_.load(std::memory_order_acquire)) return nullptr;  // a producer links
        // tail is the only item: put the stub behind it so that it can be handed out.
        Link(&stub_);
        next = tail->next.load(std::memory_order_seq_cst);
        if (!next) return nullptr;
    }
    tail_ = next;
    QueuedReportItemPtr item(tail);
    bytes_.fetch_sub(item->Bytes(), std::memory_order_relaxed);
    return item;
}

}  // namespace avbase::mirdle
