// Export video bitrates: the service's choice between the quality default and the bitrate it
// was given.

#include <gtest/gtest.h>

#include <climits>

#include "engine/editor/ExportBitrate.h"

namespace editor_test {
namespace {

using zerivo::nerbo::ExportBitrateKbps;

TEST(ExportBitrateTest, GivenBitrateOrQualityDefault) {
    struct Case {
        int32_t bitrate;
        int32_t kbps;
    };
    // Quality 1 at 720x1280: the default is 3600 kbit/s.
    const Case cases[] = {
        {500, 3600},
        {999, 3600},
        {-999, 3600},
        {0, 3600},
        {1000, 1},
        {2'500'000, 2500},
        {4'000'999, 4000},
        // Below -999 the rate was a negative count of kbit/s, a huge unsigned rate for the
        // encoder: the default applies.
        {-5000, 3600},
        {INT_MIN, 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitrate);
        EXPECT_EQ(ExportBitrateKbps(c.bitrate, 1, 720, 1280), c.kbps);
    }
}

}  // namespace
}  // namespace editor_test
