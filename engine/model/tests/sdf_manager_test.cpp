/*
 * Checks SdfManager's glyph fields, their caching and the sharing of running work, mostly against
 * fields that Expected computes with a separate SdfGenerator. Generation hooks count runs or hold
 * the work at a gate, so a test can look at the future map while a field is certainly unfinished,
 * then open the gate and read the result. Captured log lines tell apart paths that return the same
 * field, such as a share cache hit and a weak one. Hooks refer to local counters and gates, which
 * are declared before the manager so that they outlive it. Blocked work must be released before a
 * test reads its future or destroys the manager.
 */
#include "engine/model/SdfManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/SdfGenerator.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

using Bitmap = SdfManager::Bitmap;
constexpr uint32_t kPadding = 12;

// A w x h glyph whose alpha is 255 on the pixels where (x * 7 + y * 3 + seed) % 5 < 2.
Bitmap Glyph(uint32_t w, uint32_t h, uint32_t seed = 0) {
    // Four bytes per pixel with alpha last, hence the * 4 + 3. With seed 0 the first row sets x =
    // 0 (0 % 5 = 0) and x = 3 (21 % 5 = 1), while x = 1 gives 2 and stays out. Another seed shifts
    // the pattern, so glyphs of equal size can still differ.
    auto pixels = TesqoBitmap::Allocate(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if ((x * 7 + y * 3 + seed) % 5 < 2) pixels[(y * w + x) * 4 + 3] = 255;
    return std::make_shared<TesqoBitmap>(w, h, std::move(pixels));
}

// A bitmap without pixels gives an empty vector whatever its size says, so it never compares equal
// to a zero-filled field of nonzero size.
std::vector<uint8_t> Bytes(const TesqoBitmap& bitmap) {
    if (!bitmap.data) return {};
    return std::vector<uint8_t>(bitmap.data.get(), bitmap.data.get() + bitmap.ByteCount());
}

// The reference field is made directly by a generator, past the cache and the futures. Padding
// goes on both sides: a 9 x 13 glyph gives 9 + 24 = 33 by 13 + 24 = 37. kPadding must be the value
// the manager under test was built with, or sizes and bytes both differ.
std::vector<uint8_t> Expected(const TesqoBitmap& glyph) {
    SdfGenerator generator;
    auto pixels = generator.generate(glyph.data.get(), glyph.width, glyph.height, kPadding);
    TesqoBitmap field(glyph.width + 2 * kPadding, glyph.height + 2 * kPadding, std::move(pixels));
    return Bytes(field);
}

// A zero timeout polls without blocking, so this can be asked while the work is held at a gate.
bool Ready(const SdfManager::Future& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Counts the fields computed per key.
struct Counter {
    // The hook runs on whichever thread computes the field while the test thread reads the counts,
    // so both sides take the lock.
    std::mutex mutex;
    std::map<std::string, int> runs;
    SdfManager::GenerationHook Hook() {
        // The hook keeps a pointer to this Counter, not a copy, so the Counter has to live as long
        // as the manager may call it.
        return [this](const std::string& key) {
            std::lock_guard<std::mutex> lock(mutex);
            ++runs[key];
        };
    }
    // A key that never ran reads as 0, because operator[] inserts a zero entry for it.
    int Runs(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex);
        return runs[key];
    }
};

TEST(SdfManager, GlyphKeyJoinsFontSizeFaceAndCode) {
    TextGeneratorParam param;
    param.fontName = "DejaVu Sans";
    param.fontSize = 72;
    param.faceType = 3;
    // The code is printed as an unsigned decimal. 3627933184 is above 2^31, so a signed 32-bit
    // conversion on the way would show up as a negative number.
    EXPECT_EQ(SdfManager::makeGlyphKey(param, 0xD83DDE00ull), "DejaVu Sans/72/3/3627933184");
    EXPECT_EQ(SdfManager::makeGlyphKey(TextGeneratorParam(), 0), "/0/0/0");
}

// A glyph with nothing to draw still gets a field: zero-filled and padded like any other, never a
// null result.
TEST(SdfManager, FieldsOfOrdinaryEmptyAndPixellessGlyphs) {
    SdfManager manager(kPadding);
    Bitmap glyph = Glyph(9, 13);
    Bitmap field = manager.getGlyphSdf("g", glyph, true).get();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->width, 9 + 2 * kPadding);
    EXPECT_EQ(field->height, 13 + 2 * kPadding);
    EXPECT_EQ(Bytes(*field), Expected(*glyph));

    // width and height are the expected field size, padding included. A null glyph counts as 0 x 0
    // and so gives 24 x 24; 6 x 4 without pixels gives 30 x 28.
    struct Case {
        const char* key;
        Bitmap glyph;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"zero width", std::make_shared<TesqoBitmap>(0, 5, nullptr), 24, 29},
        {"null glyph", nullptr, 24, 24},
        {"size without pixels", std::make_shared<TesqoBitmap>(6, 4, nullptr), 30, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Bitmap zero = manager.getGlyphSdf(c.key, c.glyph, true).get();
        ASSERT_TRUE(zero);
        EXPECT_EQ(zero->width, c.width);
        EXPECT_EQ(zero->height, c.height);
        EXPECT_EQ(Bytes(*zero), std::vector<uint8_t>(zero->ByteCount(), 0));
    }
}

TEST(SdfManager, CacheHitIsAFulfilledFutureOfTheSameField) {
    testkit::UmbLogCapture log;
    Counter counter;
    SdfManager manager(kPadding);
    manager.setGenerationHook(counter.Hook());
    Bitmap first = manager.getGlyphSdf("a", Glyph(4, 4), true).get();
    // The second request passes a new but equal glyph, so the shared result can only come from the
    // key. Its single share cache hit and the single run below show that the first request missed
    // and this one computed nothing.
    SdfManager::Future again = manager.getGlyphSdf("a", Glyph(4, 4), true);
    EXPECT_TRUE(Ready(again));
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(counter.Runs("a"), 1);
    EXPECT_EQ(log.Count("sdf_manager", "a, hit share cache"), 1u);
    EXPECT_EQ(log.Count("sdf_manager", "a, hit cache success"), 1u);
    EXPECT_EQ(log.Count("sdf_manager", "a, put in cache "), 1u);
    EXPECT_FALSE(manager.hasFutureEntry("a"));
}

TEST(SdfManager, SixteenthKeyEvictsTheLeastRecentAndWeakEntriesExpire) {
    testkit::UmbLogCapture log;
    Counter counter;
    SdfManager manager(kPadding);
    manager.setGenerationHook(counter.Hook());
    // Calling get() on each request finishes that field before the next starts, which makes the
    // order of use the order of the keys. After the loop k0 to k14 fill the cache with 15 entries,
    // and k0 survives eviction only through this pointer.
    Bitmap held = manager.getGlyphSdf("k0", Glyph(3, 3), true).get();
    for (int i = 1; i < 15; ++i)
        manager.getGlyphSdf("k" + std::to_string(i), Glyph(3, 3), true).get();
    ASSERT_TRUE(manager.lookupCache("k1"));  // k1 to the front: k2 is now the least recent
    manager.getGlyphSdf("k15", Glyph(3, 3), true).get();
    manager.getGlyphSdf("k16", Glyph(3, 3), true).get();  // evicts k0 and then k2

    EXPECT_EQ(manager.lookupCache("k1") != nullptr, true);
    // One hit from the lookup that moved k1 to the front and one from the lookup just above.
    EXPECT_EQ(log.Count("sdf_manager", "k1, hit share cache"), 2u);
    // k0 is out of the share cache but still held here: a weak hit.
    EXPECT_EQ(manager.lookupCache("k0"), held);
    EXPECT_TRUE(log.Contains("k0, hit weak cache", "sdf_manager"));
    // k2 nobody holds any more.
    EXPECT_EQ(manager.lookupCache("k2"), nullptr);
    EXPECT_TRUE(log.Contains("k2, weak cache expire ", "sdf_manager"));

    // The weak hit did not put k0 back into the share cache. Otherwise the cache would still own
    // the field and the next lookup would find it.
    held.reset();
    EXPECT_EQ(manager.lookupCache("k0"), nullptr);
    EXPECT_TRUE(log.Contains("k0, weak cache expire ", "sdf_manager"));
    manager.getGlyphSdf("k0", Glyph(3, 3), true).get();
    // The expired entry counts as a miss, so the request after it computes k0 a second time.
    EXPECT_EQ(counter.Runs("k0"), 2);
    EXPECT_EQ(manager.lookupCache("never"), nullptr);
}

TEST(SdfManager, WithoutCacheEveryRequestComputesAndNothingIsKept) {
    testkit::UmbLogCapture log;
    Counter counter;
    SdfManager manager(kPadding);
    manager.setGenerationHook(counter.Hook());
    Bitmap glyph = Glyph(5, 5);
    Bitmap a = manager.getGlyphSdf("u", glyph, false).get();
    Bitmap b = manager.getGlyphSdf("u", glyph, false).get();
    // Both fields are held here, so the second cannot reuse the address of the first and unequal
    // pointers prove two separate computations.
    EXPECT_NE(a, b);
    EXPECT_EQ(Bytes(*a), Bytes(*b));
    EXPECT_EQ(counter.Runs("u"), 2);
    // Since a and b are still alive, even a weak record would be found here. The null result shows
    // that neither cache was told about the key.
    EXPECT_EQ(manager.lookupCache("u"), nullptr);
    EXPECT_EQ(log.Count("sdf_manager", "u, put in cache "), 0u);
    EXPECT_EQ(log.Count("sdf_manager", "erase future map u"), 2u);

    // A cached key is computed afresh when asked without the cache.
    Bitmap cached = manager.getGlyphSdf("c", glyph, true).get();
    EXPECT_NE(manager.getGlyphSdf("c", glyph, false).get(), cached);
    EXPECT_EQ(counter.Runs("c"), 2);
    // The uncached request in between left the cached entry in place and did not swap in its own
    // field.
    EXPECT_EQ(manager.lookupCache("c"), cached);
}

TEST(SdfManager, RequestAfterOneSecondSharesTheRunningWork) {
    testkit::UmbLogCapture log;
    Counter counter;
    testkit::Gate release;
    SdfManager manager(kPadding);
    manager.setGenerationHook([&](const std::string& key) {
        // The run is counted before the gate blocks it, and only the key "slow" is held.
        counter.Hook()(key);
        if (key == "slow") release.Wait();
    });
    Bitmap glyph = Glyph(8, 8);
    SdfManager::Future first = manager.getGlyphSdf("slow", glyph, true);
    // The call has come back although its work is still at the gate: the caller stopped waiting,
    // recorded the future under the key and returned it unfinished.
    EXPECT_FALSE(Ready(first));
    EXPECT_TRUE(manager.hasFutureEntry("slow"));
    EXPECT_TRUE(log.Contains("put future map slow", "sdf_manager"));

    // The gate is still shut, so this request can only get its result by joining the recorded
    // future. One run and equal pointers below confirm it.
    SdfManager::Future second = manager.getGlyphSdf("slow", glyph, true);
    EXPECT_TRUE(log.Contains("use cache future map slow", "sdf_manager"));
    release.Open();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(counter.Runs("slow"), 1);
    EXPECT_EQ(Bytes(*first.get()), Expected(*glyph));
    EXPECT_FALSE(manager.hasFutureEntry("slow"));
}

// Work that ends after the caller's wait ran out but before the caller records it must not leave
// a record pinning its field.
TEST(SdfManager, WorkEndingBeforeItsRecordingLeavesNoRecord) {
    testkit::UmbLogCapture log;
    // One gate per key, so opening it in the first round cannot let the second round's work
    // through early.
    testkit::Gate releaseCached, releaseUncached;
    std::atomic<int> slow{0};
    SdfManager manager(kPadding);
    manager.setGenerationHook([&](const std::string& key) {
        (key == "cached" ? releaseCached : releaseUncached).Wait();
    });
    // This hook forces the rare order. It opens the gate only once the wait has run out, then
    // stays until the work has logged its erase, so the caller's recording always comes after the
    // work has ended.
    manager.setSlowWorkHook([&](const std::string& key) {
        ++slow;
        (key == "cached" ? releaseCached : releaseUncached).Open();
        EXPECT_TRUE(testkit::WaitUntil([&] { return log.Contains("erase future map " + key); }));
    });
    for (bool useCache : {false, true}) {
        SCOPED_TRACE(useCache);
        const std::string key = useCache ? "cached" : "uncached";
        Bitmap field = manager.getGlyphSdf(key, Glyph(4, 4), useCache).get();
        ASSERT_TRUE(field);
        EXPECT_FALSE(manager.hasFutureEntry(key));
        // Only the share cache (when used) holds the field besides this test.
        EXPECT_TRUE(testkit::WaitUntil([&] { return field.use_count() == (useCache ? 2 : 1); }));
    }
    EXPECT_EQ(slow.load(), 2);
}

// Destroying the manager completes work already handed to it, so futures given out earlier become
// ready and are not abandoned.
TEST(SdfManager, DestructionRunsQueuedWorkFirst) {
    testkit::Gate release;
    auto manager = std::make_unique<SdfManager>(kPadding);
    manager->setGenerationHook([&](const std::string&) { release.Wait(); });
    std::vector<SdfManager::Future> futures(5);
    std::vector<std::thread> callers;
    // Each call blocks for a while because no work can finish, so five threads let those waits
    // overlap. Every thread writes only its own slot of futures, which needs no lock, and i is
    // captured by value because the loop goes on changing it.
    for (int i = 0; i < 5; ++i)
        callers.emplace_back(
            [&, i] { futures[i] = manager->getGlyphSdf(std::to_string(i), Glyph(3, 3), true); });
    // All callers must have returned before the manager is destroyed. The gate opens after that,
    // since a shut gate would block the destructor for good.
    for (std::thread& t : callers) t.join();
    release.Open();
    manager.reset();
    for (const SdfManager::Future& f : futures) {
        ASSERT_TRUE(Ready(f));
        EXPECT_EQ(f.get()->width, 3 + 2 * kPadding);
    }
}

TEST(SdfManager, RequestsNeverWaitAndShareRecordedWork) {
    testkit::Gate release;
    Counter counter;
    std::atomic<int> slowWaits{0};
    SdfManager manager(kPadding);
    manager.setGenerationHook([&](const std::string& key) {
        counter.Hook()(key);
        release.Wait();
    });
    manager.setSlowWorkHook([&](const std::string&) { ++slowWaits; });
    const Bitmap glyph = Glyph(5, 4);
    // Seven requests while no work can finish: none of them waits.
    std::vector<SdfManager::Future> cached;
    for (int i = 0; i < 5; ++i)
        cached.push_back(manager.requestGlyphSdf("k" + std::to_string(i), glyph, true));
    // k0 is recorded and still running, so this request shares its future. The uncached request
    // computes on its own and leaves no entry.
    const SdfManager::Future again = manager.requestGlyphSdf("k0", glyph, true);
    const SdfManager::Future uncached = manager.requestGlyphSdf("k/0", glyph, false);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(manager.hasFutureEntry("k" + std::to_string(i)));
    EXPECT_FALSE(manager.hasFutureEntry("k/0"));
    EXPECT_FALSE(Ready(cached[0]));
    release.Open();
    EXPECT_EQ(again.get(), cached[0].get());
    for (const SdfManager::Future& f : cached) EXPECT_EQ(Bytes(*f.get()), Expected(*glyph));
    EXPECT_EQ(Bytes(*uncached.get()), Expected(*glyph));
    EXPECT_EQ(counter.Runs("k0"), 1);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(manager.hasFutureEntry("k" + std::to_string(i)));
    // A finished field comes from the cache: no new work.
    EXPECT_EQ(manager.requestGlyphSdf("k4", glyph, true).get(), cached[4].get());
    EXPECT_EQ(counter.Runs("k4"), 1);
    // The slow work hook belongs to the waiting path of getGlyphSdf, so zero calls show that no
    // request here went through it.
    EXPECT_EQ(slowWaits.load(), 0);
}

// Eight threads on shared keys, both kinds of request; run under ThreadSanitizer in CI.
TEST(SdfManager, EightThreadsOnSharedKeys) {
    SdfManager manager(kPadding);
    std::vector<Bitmap> glyphs;
    std::vector<std::vector<uint8_t>> expected;
    // Sizes run from 6 x 7 to 9 x 7 with a different seed each, so a field handed out for the
    // wrong shape differs in its bytes.
    for (uint32_t s = 0; s < 4; ++s) {
        glyphs.push_back(Glyph(6 + s, 7, s));
        expected.push_back(Expected(*glyphs.back()));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                // 7 and 24 share no factor, so each thread passes through all 24 keys every 24
                // steps, starting at its own offset. That keeps evictions, weak hits and running
                // work mixed across the threads.
                const int k = (i * 7 + t) % 24;  // more keys than the share cache holds
                // The shape depends on the key alone. This has to hold, because the cache looks at
                // the key and not at the glyph: k = 23 always means shape 3.
                const size_t shape = static_cast<size_t>(k) % glyphs.size();
                const std::string key = "key" + std::to_string(k);
                // One request in five skips the cache. For t = 2 and i = 3 the sum is 5, so key23
                // is computed afresh.
                const bool useCache = (i + t) % 5 != 0;
                // Waiting and non-waiting requests mixed on the same keys.
                Bitmap field = (i % 2 ? manager.requestGlyphSdf(key, glyphs[shape], useCache)
                                      : manager.getGlyphSdf(key, glyphs[shape], useCache))
                                   .get();
                if (!field || Bytes(*field) != expected[shape]) ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int k = 0; k < 24; ++k) EXPECT_FALSE(manager.hasFutureEntry("key" + std::to_string(k)));
}

}  // namespace
}  // namespace zerivo::nerbo
