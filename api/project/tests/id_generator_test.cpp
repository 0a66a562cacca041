// The process-wide identifier counter, in a process of its own so that nothing has drawn from it.
#include <gtest/gtest.h>

#include "api/project/KTPIDGenerator.h"

namespace zanfo {
namespace {

TEST(KTPIDGenerator, StartsAfter0x20000AndOnlyGrows) {
    EXPECT_EQ(KTPIDGenerator::CurrentId(), 131072u);
    EXPECT_EQ(KTPIDGenerator::GenerateNextId(), 131073u);
    EXPECT_EQ(KTPIDGenerator::GenerateNextId(), 131074u);
    EXPECT_EQ(KTPIDGenerator::CurrentId(), 131074u);
}

}  // namespace
}  // namespace zanfo
