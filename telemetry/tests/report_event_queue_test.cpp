// The report objects' queue: many producers against one consumer, popping while they push; and
// its packed part: what goes in comes back in order, events as they were queued and parameter
// snapshots in their places, in a fraction of the queue's memory.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/event_report/CompactedEventBacklog.h"
#include "telemetry/event_report/ReportEventQueue.h"

namespace {

using avbase::mirdle::CompactedEventBacklog;
using avbase::mirdle::QueuedReportItem;
using avbase::mirdle::QueuedReportItemPtr;
using avbase::mirdle::ReportEventQueue;

TEST(ReportEventQueueTest, ProducersKeepTheirOrderAndNothingIsLost) {
    ReportEventQueue queue;
    EXPECT_EQ(queue.Pop(), nullptr);
    constexpr int kProducers = 6;
    constexpr int kEach = 20000;
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                // Texts of every length class, the empty one included.
                auto item = QueuedReportItem::Make(std::string(static_cast<size_t>(i % 40), 'x'));
                item->event_id = static_cast<uint32_t>(p);
                item->time_ms = i;
                queue.Push(std::move(item));
            }
            done.fetch_add(1);
        });
    }
    std::vector<int64_t> next(kProducers, 0);
    int popped = 0;
    while (popped < kProducers * kEach) {
        const int finished = done.load();
        auto item = queue.Pop();
        if (!item) {
            // Every push had returned before this Pop: nothing may be missing.
            ASSERT_LT(finished, kProducers);
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(item->time_ms, next[item->event_id]++) << "producer " << item->event_id;
        ASSERT_EQ(item->text(), std::string(static_cast<size_t>(item->time_ms % 40), 'x'));
        ++popped;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.QueuedBytes(), 0u);
}

TEST(ReportEventQueueTest, CountsBytesAndFreesWhatIsLeft) {
    auto queue = std::make_unique<ReportEventQueue>();
    const size_t one = queue->Push(QueuedReportItem::Make("abc"));
    EXPECT_GT(one, 3u);
    EXPECT_EQ(queue->Push(QueuedReportItem::Make("abc")), 2 * one);
    auto item = queue->Pop();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), "abc");
    EXPECT_EQ(queue->QueuedBytes(), one);
    queue.reset();  // the second item is freed with the queue (checked by the sanitizers)
}

QueuedReportItemPtr BacklogEvent(uint32_t id, int64_t time, const std::string& text) {
    QueuedReportItemPtr item = QueuedReportItem::Make(text);
    item->event_id = id;
    item->time_ms = time;
    return item;
}

TEST(CompactedEventBacklogTest, HandsBackEventsAndSnapshotsInOrderAheadOfTheQueue) {
    ReportEventQueue queue;
    CompactedEventBacklog backlog;
    EXPECT_TRUE(backlog.empty());
    EXPECT_EQ(backlog.Pop(), nullptr);
    // Texts of every kind: empty, short, binary; once one past a block and one of many blocks.
    const std::vector<std::string> texts = {"", "a=1", std::string("z\0\xff=\n", 5)};
    const auto text_of = [&texts](int i) {
        if (i == 7) return std::string(CompactedEventBacklog::kBlockBytes + 1, 'q');
        if (i == 8) return std::string(1 << 20, 'x');
        return texts[static_cast<size_t>(i) % texts.size()];
    };
    auto params = std::make_shared<const std::map<std::string, std::string>>(
        std::map<std::string, std::string>{{"k", "v"}});
    constexpr int kEvents = 5000;
    for (int i = 0; i < kEvents; ++i) {
        if (i == 1 || i == 2500) queue.Push(QueuedReportItem::MakeSnapshot(params));
        queue.Push(
            BacklogEvent(static_cast<uint32_t>(i % 7), i == 3 ? 0 : 1700000000000 + i, text_of(i)));
    }
    // Part is packed, part stays queued; one more joins the queue afterwards.
    EXPECT_EQ(backlog.TakeFrom(queue, 3000), 3000u);
    queue.Push(BacklogEvent(99, 5, "last"));
    EXPECT_GT(backlog.Bytes(), 0u);
    int events = 0;
    std::vector<int> snapshots_before;  // events handed back before each snapshot
    for (;;) {
        QueuedReportItemPtr item = backlog.Pop();
        if (!item) item = queue.Pop();
        if (!item) break;
        if (const auto* snapshot = item->snapshot()) {
            EXPECT_EQ(snapshot->get(), params.get());
            snapshots_before.push_back(events);
            continue;
        }
        if (events == kEvents) {
            EXPECT_EQ(item->event_id, 99u);
            EXPECT_EQ(item->text(), "last");
            ++events;
            continue;
        }
        ASSERT_LT(events, kEvents);
        EXPECT_EQ(item->event_id, static_cast<uint32_t>(events % 7)) << events;
        EXPECT_EQ(item->time_ms, events == 3 ? 0 : 1700000000000 + events) << events;
        ASSERT_EQ(item->text(), text_of(events)) << events;
        ++events;
    }
    EXPECT_EQ(events, kEvents + 1);
    EXPECT_EQ(snapshots_before, (std::vector<int>{1, 2500}));
    EXPECT_TRUE(backlog.empty());
    EXPECT_EQ(backlog.Bytes(), 0u);
}

TEST(CompactedEventBacklogTest, SimilarEventsTakeAFractionOfTheirQueuedBytes) {
    ReportEventQueue queue;
    CompactedEventBacklog backlog;
    constexpr int kEvents = 100000;
    for (int i = 0; i < kEvents; ++i) {
        queue.Push(BacklogEvent(6001, 1700000000000 + i / 10,
                                "fps=29.970000&play=" + std::to_string(i) +
                                    "&scene=edit timeline&thread=" + std::to_string(i % 8)));
    }
    const size_t queued = queue.QueuedBytes();
    EXPECT_EQ(backlog.TakeFrom(queue, kEvents + 1), static_cast<size_t>(kEvents));
    EXPECT_EQ(queue.QueuedBytes(), 0u);
    EXPECT_LT(backlog.Bytes() * 3, queued) << backlog.Bytes() << " of " << queued;
    // Handing back releases the count block by block.
    size_t last = backlog.Bytes();
    for (int i = 0; i < kEvents; ++i) {
        ASSERT_NE(backlog.Pop(), nullptr);
        ASSERT_LE(backlog.Bytes(), last);
        last = backlog.Bytes();
    }
    EXPECT_EQ(backlog.Pop(), nullptr);
    EXPECT_EQ(backlog.Bytes(), 0u);
}

// Whatever is still held when the backlog goes is freed (LeakSanitizer).
TEST(CompactedEventBacklogTest, FreesWhatIsLeft) {
    ReportEventQueue queue;
    auto backlog = std::make_unique<CompactedEventBacklog>();
    queue.Push(BacklogEvent(1, 1, "a"));
    queue.Push(QueuedReportItem::MakeSnapshot(
        std::make_shared<const std::map<std::string, std::string>>()));
    queue.Push(BacklogEvent(2, 2, "b"));
    EXPECT_EQ(backlog->TakeFrom(queue, 10), 3u);
    ASSERT_NE(backlog->Pop(), nullptr);  // part of a block handed back, the rest held
    backlog.reset();
}

}  // namespace
