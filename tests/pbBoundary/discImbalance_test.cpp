// The programs' end for a disc whose two halves hold different numbers of pixels: the message on
// standard output, then exit status 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include "pbBoundary/pbBoundary.h"

namespace {

TEST(DiscImbalanceDeathTest, PrintsBothCountsOnStandardOutputAndEndsWithStatusOne)
{
    // standard output goes to standard error in the child, where the death test reads it
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            endOnDiscImbalance(21, 19);
        },
        ::testing::ExitedWithCode(1), "^Discs imBalance: count1 21 count2 19\n$");
}

TEST(DiscImbalanceDeathTest, WritesNothingOnStandardError)
{
    // with standard output closed, nothing at all reaches the death test's stream
    EXPECT_EXIT(
        {
            close(STDOUT_FILENO);
            endOnDiscImbalance(1, 2);
        },
        ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
