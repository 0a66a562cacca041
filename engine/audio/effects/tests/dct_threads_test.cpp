// Contexts of the same sizes share their matrices, filled by the first transform: four threads,
// each with its own context, transforming at once from the start give the bits of one context
// used alone (and ThreadSanitizer sees no shared writes); contexts let go in any order.

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "engine/audio/effects/Dct.h"

namespace zanfo_aem {
namespace dct_threads_test {
namespace {

struct Result {
    std::vector<float> coefs, back;
};

Result Transform(const dct_context* ctx, const std::vector<float>& x) {
    Result r{std::vector<float>(ctx->coefs), std::vector<float>(ctx->inputs)};
    EXPECT_EQ(dct(ctx, r.coefs.data(), x.data()), 0);
    EXPECT_EQ(idct(ctx, r.back.data(), r.coefs.data()), 0);
    return r;
}

TEST(DctThreadsTest, SharedMatricesFilledByRacingThreadsGiveOneContextsBits) {
    constexpr int kThreads = 4;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-12.0f, 3.0f);
    std::vector<float> x(1025);
    for (float& v : x) v = uniform(random);

    std::vector<dct_context> contexts(kThreads);
    for (dct_context& ctx : contexts) ASSERT_EQ(dctCreate(&ctx, 1025, 80), 0);
    EXPECT_EQ(dctBytes(&contexts[0]), 2u * 1025u * 80u * sizeof(float));
    std::vector<Result> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { got[t] = Transform(&contexts[t], x); });
    for (auto& thread : threads) thread.join();

    // The first contexts let go; the pair lives on with the last one, and a new context of other
    // sizes does not disturb it.
    for (int t = 0; t + 1 < kThreads; ++t) dctDestroy(&contexts[t]);
    dct_context other;
    ASSERT_EQ(dctCreate(&other, 513, 40), 0);
    const Result last = Transform(&contexts[kThreads - 1], x);
    dctDestroy(&contexts[kThreads - 1]);

    // A context made after every user let go fills a fresh pair.
    dct_context alone;
    ASSERT_EQ(dctCreate(&alone, 1025, 80), 0);
    const Result want = Transform(&alone, x);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(got[t].coefs, want.coefs) << "thread " << t;
        EXPECT_EQ(got[t].back, want.back) << "thread " << t;
    }
    EXPECT_EQ(last.coefs, want.coefs);
    EXPECT_EQ(last.back, want.back);
}

}  // namespace
}  // namespace dct_threads_test
}  // namespace zanfo_aem
