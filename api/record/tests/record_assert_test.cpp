// The assertion reporter: an installed handler observes each report with its description and
// place, the default writes one error line and returns, and the macro's value lets callers bail
// out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/record/ZanfoRecordAssert.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace record_assert_test {

bool Guarded(const int* model) {
    if (!ZANFO_RECORD_ASSERT(model, "a wrapper needs its model")) return false;
    return true;
}

TEST(RecordAssert, HandlerObservesAndDefaultLogsWithoutAborting) {
    std::vector<ZanfoRecordAssertion> seen;
    {
        ScopedRecordAssertHandler scoped(
            [&seen](const ZanfoRecordAssertion& a) { seen.push_back(a); });
        const int model = 1;
        EXPECT_TRUE(Guarded(&model));
        EXPECT_FALSE(Guarded(nullptr));
        ZANFO_RECORD_ASSERT_FAILURE("must be paired with beginEdit");
        ZanfoRecordAssert::report(nullptr, nullptr, nullptr, -1);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].description, "a wrapper needs its model");
    EXPECT_EQ(seen[0].function, "Guarded");
    EXPECT_EQ(seen[0].file, "record_assert_test.cpp");
    EXPECT_GT(seen[0].line, 0);
    EXPECT_EQ(seen[1].description, "must be paired with beginEdit");
    EXPECT_EQ(seen[2].description, "");

    // The scoped handler is gone: the default writes an error line.
    testkit::UmbLogCapture log;
    EXPECT_FALSE(Guarded(nullptr));
    EXPECT_TRUE(log.Contains("[Guarded] assertion: a wrapper needs its model")) << log.Tail(4);
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace record_assert_test
}  // namespace zanfo
