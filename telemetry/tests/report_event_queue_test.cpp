// The report objects' queue: many producers against one consumer, popping while they push.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/event_report/ReportEventQueue.h"

namespace {

using avbase::mirdle::QueuedReportItem;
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

}  // namespace
