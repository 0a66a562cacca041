// Report objects against a recording statistics implementation: registry ids, parameter texts,
// what each event becomes, held events and teardown under load.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/StatManager.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/async/TaskLooper.h"
#include "telemetry/event_report/EventParamsText.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "telemetry/event_report/TesqoEventReportRegistry.h"
#include "telemetry/stat/RecordTime.h"
#include "telemetry/stat/StatManagerImpl.h"

namespace {

using avbase::mirdle::TesqoEventReport;
using umb_stat::StatPriority;

// One SendStat call as it looked at the moment the record was built. A report queues events, some
// thread later turns each into a SendStat call, and the recording manager below copies the
// arguments into one of these. Tests read the copies afterwards, so a record that picks up a
// parameter value, a time or a thread from the wrong moment shows up as a wrong field here.
struct Sent {
    uint32_t id;
    std::map<std::string, std::string> params;
    StatPriority priority;
    std::map<std::string, std::string> hooked;  // public parameters resolved through the hook
    // Taken inside SendStat, so it equals the send's time only if the builder carries the event's
    // stamp over to the building thread.
    int64_t time = 0;                           // the time a record built now would carry
    std::thread::id thread;                     // where it was built
};

// Takes the place of the statistics manager behind a report's facade and keeps everything in
// memory. Senders, the statistics thread and the test thread can all enter it, so the overrides
// that touch shared state take the same mutex, and the order of `sent` is the order in which
// records were built.
class RecordingImpl : public umb_stat::StatManager {
  public:
    bool Init(const umb_stat::StatManagerConfig& config) override {
        std::lock_guard lock(mutex);
        config_ = config;
        return true;
    }
    // Keeps the id, parameters and priority and ignores the rest. The public parameters are
    // resolved here and not when the test reads them, because the getter's answers change as the
    // report's parameters change.
    uint64_t SendStat(uint32_t event_id, std::map<std::string, std::string> params,
                      StatPriority priority, std::vector<uint32_t>,
                      std::vector<umb_stat::CustomParam>, std::string*) override {
        std::lock_guard lock(mutex);
        Sent s{event_id,
               std::move(params),
               priority,
               {},
               umb_stat::RecordTimeMillis(),
               std::this_thread::get_id()};
        // Walks the names published last, not the names the getter might know. A parameter set but
        // not yet published is therefore missing from the record instead of being present with an
        // empty value; an empty value means that no getter is set or that it returned one.
        for (const auto& p : public_params) s.hooked[p.name] = hook ? hook(p) : "";
        sent.push_back(std::move(s));
        // The count after the push, so the first record gets 1 and a recorded send never returns
        // 0.
        return sent.size();
    }
    // Replaces the whole list, so a caller must pass all names each time and not just the new one.
    void SetPublicParams(std::vector<uint32_t>,
                         std::vector<umb_stat::CustomParam> custom) override {
        std::lock_guard lock(mutex);
        public_params = std::move(custom);
        ++public_param_pushes;
    }
    void SetStringParamGetter(std::function<std::string(const umb_stat::CustomParam&)> g) override {
        std::lock_guard lock(mutex);
        hook = std::move(g);
    }
    void SetParamKey(uint32_t id, std::string key) override {
        std::lock_guard lock(mutex);
        keys[id] = std::move(key);
    }
    const umb_stat::StatManagerConfig* GetConfig() override { return &config_; }

    // Returns a copy made under the lock, so a test can walk the records while another thread is
    // still adding some.
    std::vector<Sent> Sent_() {
        std::lock_guard lock(mutex);
        return sent;
    }

    // Recursive because SendStat calls the getter with the lock held; a getter that comes back
    // into this object on the same thread would otherwise deadlock.
    std::recursive_mutex mutex;
    umb_stat::StatManagerConfig config_;
    std::vector<Sent> sent;
    std::vector<umb_stat::CustomParam> public_params;
    int public_param_pushes = 0;
    std::function<std::string(const umb_stat::CustomParam&)> hook;
    std::map<uint32_t, std::string> keys;
};

// Holds the statistics thread until destroyed, so that nothing is built there meanwhile.
class StatThreadGate {
  public:
    // Posts a task that reports its start and then blocks on the shared future. The constructor
    // returns only after the task has started, so from then on the statistics thread is occupied
    // and events queued by the test stay queued until someone else builds them.
    StatThreadGate() {
        std::promise<void> entered;
        auto entered_future = entered.get_future();
        auto wait = open_.get_future().share();
        // The entry promise moves into a shared_ptr because a promise cannot be copied and a
        // posted task may have to be. It also keeps the promise alive past the constructor, which
        // can return while the task is still inside set_value. The future has to be fetched before
        // this move.
        umb_stat::StatManagerImpl::StatLooper().post(
            [wait, entered = std::make_shared<std::promise<void>>(std::move(entered))] {
                entered->set_value();
                wait.wait();
            },
            {"gate", "report-test-gate"});
        entered_future.wait();
    }
    // Lets the blocked task finish. The task holds its own shared_future, so the shared state
    // outlives this object even if the task wakes up later.
    ~StatThreadGate() { open_.set_value(); }

  private:
    std::promise<void> open_;
};

std::mutex g_made_mutex;
// Weak, so that the list does not prolong a recorder's life beyond that of the facade using it.
// Entries pile up over the tests, and only the last one is looked at.
std::vector<std::weak_ptr<RecordingImpl>> g_made;

class EventReportTest : public ::testing::Test {
  protected:
    // The factory has to be in place before a report makes its manager, or the report would not
    // get a recorder. The global folder is static state shared by all reports, so it is set back
    // both here and in TearDown.
    void SetUp() override {
        umb_stat::SetStatManagerImplFactory([]() -> std::shared_ptr<umb_stat::StatManager> {
            auto impl = std::make_shared<RecordingImpl>();
            std::lock_guard lock(g_made_mutex);
            g_made.push_back(impl);
            return impl;
        });
        TesqoEventReport::SetGlobalStatCacheDir("");
    }
    // Reports go first and the factory last, so that it stays installed for as long as the
    // fixture's reports are in use.
    void TearDown() override {
        for (TesqoEventReport* r : created_) TesqoEventReport::Release(r);
        TesqoEventReport::SetGlobalStatCacheDir("");
        umb_stat::SetStatManagerImplFactory(nullptr);
    }
    // Notes the report for release in TearDown. Tests that time the release themselves call
    // CreateEventReport directly and stay out of this list.
    TesqoEventReport* Create() {
        TesqoEventReport* r = TesqoEventReport::CreateEventReport({});
        created_.push_back(r);
        return r;
    }
    // The recording implementation behind a report's facade (the last one made).
    static std::shared_ptr<RecordingImpl> LastImpl() {
        std::lock_guard lock(g_made_mutex);
        // Null when no manager was made yet or the last one is gone, so tests call this after
        // setting a cache folder. The returned pointer keeps the recorder alive, which lets a test
        // read the records after the report has been deleted.
        return g_made.empty() ? nullptr : g_made.back().lock();
    }
    // Six senders flood while a seventh changes a parameter before each of its events.
    void SendersKeepEachEventsParameters(bool packing);
    std::vector<TesqoEventReport*> created_;
};

TEST(EventParamsTextTest, DecodesPiecesAsTheWriterJoinsThem) {
    struct Case {
        const char* text;
        std::map<std::string, std::string> want;
    };
    // Pieces are separated by " *||* ", and key and value by the first " * " of a piece. The
    // characters = and & mean nothing in this text; they matter only in the args text built from
    // it.
    const std::vector<Case> cases = {
        {"a * 1 *||* b * 2", {{"a", "1"}, {"b", "2"}}},
        {"k *  *||* b * 2", {{"k", ""}, {"b", "2"}}},  // middle piece with empty value kept
        {"a * 1 *||* z * ", {{"a", "1"}}},             // last piece with empty value dropped
        {"a * 1 *||* nosep *||* b * 2", {{"a", "1"}, {"b", "2"}}},
        {"a * 1 *||* a * 3", {{"a", "3"}}},  // later key wins
        {" * v *||* b * 2", {{"b", "2"}}},   // empty key dropped
        {"a * x * y", {{"a", "x * y"}}},     // value cut at the first " * " only
        {"v=1&w * 2", {{"v=1&w", "2"}}},
        {"ab", {}},
        {"", {}},
        {" *||* ", {}},
    };
    // Reused for all cases and never cleared, so the function must overwrite its output.
    // Appending, or leaving it alone for a text without pairs, would let an earlier result show
    // through.
    std::string args = "left over";
    for (const Case& c : cases) {
        EXPECT_EQ(avbase::mirdle::DecodeEventParams(c.text), c.want) << c.text;
        // The senders' map-free path gives the args text the map would.
        avbase::mirdle::EventArgsFromParams(c.text, &args);
        // The map is sorted and holds one value per key, so the path without a map has to reach
        // the same key order and let the later duplicate win: "a * 1 *||* a * 3" may yield only
        // the 3.
        EXPECT_EQ(args, avbase::mirdle::JoinEventArgs(c.want)) << c.text;
    }
    EXPECT_TRUE(avbase::mirdle::DecodeEventParams(static_cast<const char*>(nullptr)).empty());
    // The value 1=2&3 holds characters that the args text uses as separators, and must still
    // survive encoding and decoding unchanged.
    const std::map<std::string, std::string> round = {{"x", "1=2&3"}, {"y", "z"}};
    EXPECT_EQ(avbase::mirdle::DecodeEventParams(avbase::mirdle::EncodeEventParams(round)), round);
}

TEST_F(EventReportTest, IdsCountUpAndReleasedIdsAreGone) {
    TesqoEventReport* a = Create();
    TesqoEventReport* b = Create();
    EXPECT_EQ(b->GetId(), a->GetId() + 1);
    EXPECT_EQ(TesqoEventReport::GetEventReportById(a->GetId()), a);
    // Read before the release, since the report may not be touched afterwards.
    const int64_t a_id = a->GetId();
    TesqoEventReport::Release(a);
    TesqoEventReport::Release(a);  // a second release of the same pointer does nothing
    // Leaves TearDown with just the reports this test has not released yet.
    created_.erase(created_.begin());
    EXPECT_EQ(TesqoEventReport::GetEventReportById(a_id), nullptr);
    TesqoEventReport* c = Create();
    // A freed id is not handed out again: with a, b, c as ids n, n+1, n+2, releasing a does not
    // bring n back, so a stale id cannot reach a newer report.
    EXPECT_EQ(c->GetId(), b->GetId() + 1);
    TesqoEventReport::Release(nullptr);
    EXPECT_EQ(TesqoEventReport::GetEventReportById(-1), nullptr);
}

TEST_F(EventReportTest, ManagerIsMadeOnceACacheFolderIsKnown) {
    TesqoEventReport* r = Create();
    EXPECT_EQ(r->GetStatManager(), nullptr);
    // Setting the global folder also serves reports that already exist; r was created before it
    // and gets its manager without a call of its own.
    TesqoEventReport::SetGlobalStatCacheDir("/tmp/report-cache");
    ASSERT_NE(r->GetStatManager(), nullptr);
    auto impl = LastImpl();
    ASSERT_TRUE(impl);
    EXPECT_EQ(impl->config_.businessType, "Nerbo");
    EXPECT_EQ(impl->config_.grxLogStore, "nerbo");
    EXPECT_EQ(impl->config_.argsKey, "");
    EXPECT_EQ(impl->config_.cachePath, "/tmp/report-cache");
    EXPECT_EQ(impl->keys[0], "e");
    EXPECT_EQ(impl->keys[1], "t");
    // A later folder leaves the manager where it is.
    umb_stat::StatManager* first = r->GetStatManager();
    r->SetCacheDir("/tmp/other");
    EXPECT_EQ(r->GetStatManager(), first);
}

TEST_F(EventReportTest, ParamsKeepFirstValuesUnlessSetOneByOne) {
    TesqoEventReport* r = Create();
    r->SetCacheDir("/tmp/report-cache");
    auto impl = LastImpl();
    // SetParams only adds names that are missing. The second call offers a=5, still returns 0, and
    // leaves a at 1; SetParam is the call that overwrites.
    EXPECT_EQ(r->SetParams("a * 1 *||* b * 2"), 0);
    EXPECT_EQ(r->SetParams("a * 5"), 0);
    EXPECT_EQ(r->GetParams(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(r->SetParam("a", "5"), 0);
    EXPECT_EQ(r->GetParams().at("a"), "5");
    // Null or empty text, a null or empty name and a null value are refused with -1, and none of
    // them may leave a parameter behind, as the count of two names below shows.
    EXPECT_EQ(r->SetParams(nullptr), -1);
    EXPECT_EQ(r->SetParams(""), -1);
    EXPECT_EQ(r->SetParam(nullptr, "x"), -1);
    EXPECT_EQ(r->SetParam("k", nullptr), -1);
    EXPECT_EQ(r->SetParam("", "x"), -1);
    // Parameter changes travel in the same queue as events, so the published names are settled
    // only after a flush. Changing the value of a must not publish its name twice.
    r->FlushQueuedEvents();
    ASSERT_EQ(impl->public_params.size(), 2u);
    EXPECT_EQ(impl->public_params[0].name, "a");
    EXPECT_EQ(impl->public_params[1].name, "b");
    // Each record resolves the report's parameters through the hook when it is built.
    r->SendEvent(7, StatPriority::kLow, "%s", "x=1");
    r->FlushQueuedEvents();
    auto sent = impl->Sent_();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].hooked, (std::map<std::string, std::string>{{"a", "5"}, {"b", "2"}}));
    // Asks the getter directly for a name the report never had.
    EXPECT_EQ(impl->hook(umb_stat::CustomParam{"missing", umb_stat::CustomParamKind::kString}), "");
}

TEST_F(EventReportTest, EventsBecomeArgsWithPriorityHigh) {
    TesqoEventReport* r = Create();
    r->SetCacheDir("/tmp/report-cache");
    auto impl = LastImpl();
    // The pieces decode to b=2 and a="1=&". Sorted by key and joined with &, they become
    // "a=1=&&b=2"; the & inside the value is not escaped.
    EXPECT_EQ(r->SendEventParams(11, "b * 2 *||* a * 1=&", StatPriority::kLow), 0);
    // Null text is an error and leaves no record, while the empty text on the next line is a valid
    // event that has no args entry. That is why seven sends give five records and sent[1] is event
    // 13.
    EXPECT_EQ(r->SendEventParams(12, nullptr, StatPriority::kLow), -1);
    EXPECT_EQ(r->SendEventParams(13, "", StatPriority::kLow), 0);  // no args at all
    // The % in "100%" arrives as an argument, so it must come out as it is and not be read as
    // another conversion.
    EXPECT_EQ(r->SendEvent(14, StatPriority::kLow, "playPts=%llims&v=%s", 5LL, "100%"), 0);
    EXPECT_EQ(r->SendEvent(15, StatPriority::kLow, nullptr), -1);
    // A short and a long text, both of which must arrive uncut whatever buffer the formatting
    // starts with.
    const std::string s255(255, 'x');
    const std::string s5000(5000, 'y');
    EXPECT_EQ(r->SendEvent(16, StatPriority::kLow, "%s", s255.c_str()), 0);
    EXPECT_EQ(r->SendEvent(17, StatPriority::kLow, "%s", s5000.c_str()), 0);
    EXPECT_EQ(r->ResetAccessTokenInfo("k", "s", "t", "1"), 0);
    r->SetCallback(nullptr);
    r->FlushQueuedEvents();
    auto sent = impl->Sent_();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].id, 11u);
    EXPECT_EQ(sent[0].params, (std::map<std::string, std::string>{{"args", "a=1=&&b=2"}}));
    EXPECT_TRUE(sent[1].params.empty());
    EXPECT_EQ(sent[2].params.at("args"), "playPts=5ms&v=100%");
    EXPECT_EQ(sent[3].params.at("args"), s255);
    EXPECT_EQ(sent[4].params.at("args"), s5000);
    // The sends asked for kLow, but a report raises each event to kHigh.
    for (const Sent& s : sent) EXPECT_EQ(s.priority, StatPriority::kHigh);
}

TEST_F(EventReportTest, HeldEventsGoOutWhenTheManagerAppearsInArrivalOrder) {
    TesqoEventReport* r = Create();
    r->SendEvent(1, StatPriority::kLow, "a");
    r->SendEventParams(2, "k * v", StatPriority::kLow);
    EXPECT_EQ(r->PendingCount(), 2u);
    // The held events have to be built before this call returns, since nothing flushes or waits
    // before the list is read.
    TesqoEventReport::SetGlobalStatCacheDir("/tmp/report-cache");
    auto impl = LastImpl();
    auto sent = impl->Sent_();
    ASSERT_EQ(sent.size(), 2u);  // without waiting for a further event
    EXPECT_EQ(sent[0].id, 1u);
    EXPECT_EQ(sent[1].params.at("args"), "k=v");
    EXPECT_EQ(r->PendingCount(), 0u);
}

TEST_F(EventReportTest, HeldEventsAreBoundedAndDropsCounted) {
    TesqoEventReport* r = Create();
    const size_t extra = 10;
    // Ids run from 0 to kMaxPendingEvents + 9. With ten too many, events 0 to 9 give way and the
    // first one to survive has id 10.
    for (size_t i = 0; i < TesqoEventReport::kMaxPendingEvents + extra; ++i) {
        r->SendEvent(static_cast<uint32_t>(i), StatPriority::kLow, "e");
    }
    EXPECT_EQ(r->PendingCount(), TesqoEventReport::kMaxPendingEvents);
    EXPECT_EQ(r->DroppedPendingCount(), extra);
    r->SetCacheDir("/tmp/report-cache");
    auto sent = LastImpl()->Sent_();
    ASSERT_EQ(sent.size(), TesqoEventReport::kMaxPendingEvents);
    EXPECT_EQ(sent.front().id, extra);  // the oldest were dropped
}

TEST_F(EventReportTest, SendersOnlyQueueAndRecordsKeepTheirStampAndParameters) {
    TesqoEventReport* r = Create();
    r->SetCacheDir("/tmp/report-cache");
    auto impl = LastImpl();
    r->SetParams("a * 1");
    {
        StatThreadGate gate;
        const int64_t before = avbase::util::CurrentTimeMillis(0);
        r->SendEvent(1, StatPriority::kLow, "first");
        // Made after the first event and before the second, with neither built yet. The first
        // record must still see a=1 and the second a=2, so each change has to keep its place
        // between the events.
        r->SetParam("a", "2");
        r->SetParam("b", "3");  // a new name, published for the events behind it only
        r->SendEventParams(2, "k * v", StatPriority::kLow);
        const int64_t after = avbase::util::CurrentTimeMillis(0);
        // Nothing is built on the senders' thread.
        EXPECT_TRUE(impl->Sent_().empty());
        // Only a, set before the gate, is published; b is still waiting in the queue behind the
        // first event.
        EXPECT_EQ(impl->public_params.size(), 1u);
        // Puts the build at least 50 ms after `after`, so a record stamped when it is built would
        // fail the upper limit below.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // With the statistics thread held by the gate, the flush has to build on the calling
        // thread.
        r->FlushQueuedEvents();
        auto sent = impl->Sent_();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].hooked, (std::map<std::string, std::string>{{"a", "1"}}));
        EXPECT_EQ(sent[1].hooked, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
        EXPECT_EQ(sent[1].params.at("args"), "k=v");
        for (const Sent& s : sent) {
            EXPECT_GE(s.time, before);  // the send's time, not the build's 50 ms later
            EXPECT_LE(s.time, after);
        }
    }
    // Otherwise the records are built on the statistics thread.
    r->SendEvent(3, StatPriority::kLow, "third");
    for (int i = 0; i < 500 && impl->Sent_().size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto sent = impl->Sent_();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[2].thread, std::this_thread::get_id());
}

TEST_F(EventReportTest, EightSendersKeepTheirOrderAlsoWhenTheyBuildThemselves) {
    // The defaults; a bound so small that senders build nearly every record themselves; a packing
    // threshold so small that senders pack nearly every event.
    struct Limits {
        size_t bound;
        size_t compact;
    };
    for (const Limits limits :
         {Limits{TesqoEventReport::kMaxQueuedBytes, TesqoEventReport::kCompactQueuedBytes},
          Limits{4096, TesqoEventReport::kCompactQueuedBytes},
          Limits{TesqoEventReport::kMaxQueuedBytes, 1024}}) {
        const size_t bound = limits.bound;
        TesqoEventReport* r = Create();
        r->SetCacheDir("/tmp/report-cache");
        r->SetMaxQueuedBytes(bound);
        r->SetCompactQueuedBytes(limits.compact);
        auto impl = LastImpl();
        constexpr int kThreads = 8;
        constexpr int kEach = 2000;
        std::atomic<size_t> most_queued{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([r, t, &most_queued] {
                for (int i = 0; i < kEach; ++i) {
                    r->SendEvent(static_cast<uint32_t>(t), StatPriority::kLow, "i=%d", i);
                    size_t seen = most_queued.load();
                    const size_t now = r->QueuedBytes();
                    // Raises the shared maximum. A failed exchange reloads `seen`, so the loop
                    // ends once this value is stored or another thread has stored one at least as
                    // large.
                    while (now > seen && !most_queued.compare_exchange_weak(seen, now)) {
                    }
                }
            });
        }
        for (auto& t : threads) t.join();
        // Past the bound each sender has at most its own last event queued beyond it.
        EXPECT_LE(most_queued.load(), bound + kThreads * 256u);
        r->FlushQueuedEvents();
        auto sent = impl->Sent_();
        ASSERT_EQ(sent.size(), static_cast<size_t>(kThreads * kEach)) << bound;
        EXPECT_EQ(r->QueuedBytes(), 0u);
        // The next number expected from each sender, indexed by event id. Senders may interleave
        // freely, but within one sender a lost, repeated or swapped event breaks the count at
        // once.
        std::vector<int> next(kThreads, 0);
        for (const Sent& s : sent) {
            int i = -1;
            ASSERT_EQ(std::sscanf(s.params.at("args").c_str(), "i=%d", &i), 1);
            ASSERT_EQ(i, next[s.id]++) << "sender " << s.id << ", bound " << bound;
        }
    }
}

TEST_F(EventReportTest, SendersBuildingAtOnceKeepEachEventsParameters) {
    // A bound so small that the senders build nearly everything, several batches at a time (or a
    // packing threshold so small that they pack nearly every event with the parameter changes
    // between them), while one of them changes a parameter before each of its events: every
    // record of that sender must carry the value set just before its event.
    for (const bool packing : {false, true}) {
        // Names the mode in failures raised inside the helper. An ASSERT there leaves only the
        // helper, so the other mode still runs.
        SCOPED_TRACE(packing ? "packing" : "building");
        SendersKeepEachEventsParameters(packing);
    }
}

void EventReportTest::SendersKeepEachEventsParameters(bool packing) {
    TesqoEventReport* r = Create();
    r->SetCacheDir("/tmp/report-cache");
    // The small bound makes senders build records themselves; in packing mode the bound stays at
    // its default so that the packing threshold is what they reach.
    r->SetMaxQueuedBytes(packing ? TesqoEventReport::kMaxQueuedBytes : 2048);
    if (packing) r->SetCompactQueuedBytes(512);
    auto impl = LastImpl();
    constexpr int kFlooders = 6;
    constexpr int kEach = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kFlooders; ++t) {
        threads.emplace_back([r, t] {
            for (int i = 0; i < kEach; ++i) {
                r->SendEventParams(static_cast<uint32_t>(t), ("i * " + std::to_string(i)).c_str(),
                                   StatPriority::kLow);
            }
        });
    }
    // Must lie outside 0 to 5, the flooders' ids, because those index `next`.
    constexpr uint32_t kSetter = 99;
    threads.emplace_back([r] {
        for (int i = 0; i < 300; ++i) {
            const std::string value = std::to_string(i);
            // Only this thread changes p, and it does so right before its own send, so event i has
            // exactly one correct value, i, whichever thread builds it.
            r->SetParam("p", value.c_str());
            r->SendEvent(kSetter, StatPriority::kLow, "p=%s", value.c_str());
        }
    });
    for (auto& t : threads) t.join();
    r->FlushQueuedEvents();
    auto sent = impl->Sent_();
    ASSERT_EQ(sent.size(), static_cast<size_t>(kFlooders * kEach + 300));
    std::vector<int> next(kFlooders, 0);
    int setter = 0;
    for (const Sent& s : sent) {
        if (s.id == kSetter) {
            ASSERT_EQ(s.params.at("args"), "p=" + std::to_string(setter));
            // The args text fixed the value at the send, while the getter answers at the build.
            // Both must agree, which fails if a batch built elsewhere applies a later change
            // first.
            ASSERT_EQ(s.hooked.at("p"), std::to_string(setter)) << "event " << setter;
            ++setter;
            continue;
        }
        ASSERT_EQ(s.params.at("args"), "i=" + std::to_string(next[s.id]++)) << "sender " << s.id;
    }
    EXPECT_EQ(setter, 300);
}

TEST_F(EventReportTest, DeletionBuildsWhatIsStillQueued) {
    // Queued, and packed with a parameter change between them.
    for (const bool packing : {false, true}) {
        TesqoEventReport* r = TesqoEventReport::CreateEventReport({});
        r->SetCacheDir("/tmp/report-cache");
        if (packing) r->SetCompactQueuedBytes(256);
        auto impl = LastImpl();
        // Lives until the end of the turn, past the release and the checks. Deletion therefore has
        // to build the queued events without help from the statistics thread.
        StatThreadGate gate;
        for (int i = 0; i < 100; ++i) {
            // Events 0 to 49 were sent before the change and must lack the parameter; 50 to 99
            // must have it, also when packing puts both groups together.
            if (i == 50) r->SetParam("half", "1");
            r->SendEvent(9, StatPriority::kLow, "i=%d", i);
        }
        EXPECT_TRUE(impl->Sent_().empty());
        TesqoEventReport::Release(r);
        EXPECT_TRUE(avbase::mirdle::TesqoEventReportRegistry::Get().WaitForReleases(10000));
        auto sent = impl->Sent_();
        ASSERT_EQ(sent.size(), 100u) << packing;
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(sent[static_cast<size_t>(i)].params.at("args"), "i=" + std::to_string(i));
            EXPECT_EQ(sent[static_cast<size_t>(i)].hooked.count("half"), i < 50 ? 0u : 1u) << i;
        }
    }
}

TEST_F(EventReportTest, ReleaseWhileThreadsSendIsSafe) {
    for (int round = 0; round < 5; ++round) {
        TesqoEventReport* r = TesqoEventReport::CreateEventReport({});
        r->SetCacheDir("/tmp/report-cache");
        // Saved because r may not be dereferenced after its release; the threads know the report
        // only by this id.
        const int64_t id = r->GetId();
        std::atomic<bool> go{true};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                while (go.load()) {
                    // Looked up again on each turn, so a thread stops as soon as the id is gone
                    // instead of going on with an old pointer.
                    auto report = TesqoEventReport::FindEventReport(id);
                    if (!report) break;
                    report->SendEvent(static_cast<uint32_t>(t), StatPriority::kLow, "t=%d", t);
                    report->SetParam("k", "v");
                }
            });
        }
        // The first pause lets the senders get going so that the release falls among their calls;
        // the second gives them time to run into the missing id.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        TesqoEventReport::Release(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        go = false;
        for (auto& t : threads) t.join();
        EXPECT_EQ(TesqoEventReport::FindEventReport(id), nullptr);
    }
    // The releaser deletes them in the background, however late it is scheduled.
    auto& registry = avbase::mirdle::TesqoEventReportRegistry::Get();
    // Waits for the deletions of all five rounds, so none is left running into later tests, and
    // only then checks that the queue is empty.
    EXPECT_TRUE(registry.WaitForReleases(60000));
    EXPECT_EQ(registry.ReleaseQueueSize(), 0u);
}

}  // namespace
