// The side test shared by the two half-disc definitions: which side of a line through the centre
// an offset lies on, and the halves each definition builds from it.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include <opencv2/core.hpp>

#include "gradients/halfDiscGradient.h"
#include "gradients/halfPlaneSide.h"
#include "cues/boundaryCues.h"

namespace {

struct SideCase
{
    int dx, dy;
    double theta;
    bool positive;
};
void PrintTo(const SideCase& c, std::ostream* os)
{
    *os << "(" << c.dx << ", " << c.dy << ") at theta " << c.theta;
}

class HalfPlaneSide : public ::testing::TestWithParam<SideCase>
{
};

TEST_P(HalfPlaneSide, GivesTheHalfTurnFromTheLineTowardsPlusY)
{
    const SideCase& c = GetParam();
    EXPECT_EQ(gradients::onPositiveSide(c.dx, c.dy, c.theta), c.positive);
}

// Rows grow downwards: at theta 0 the positive side is the lower half and the ray to the right;
// on the line, the ray in the line's own direction is positive and the opposite ray is not.
INSTANTIATE_TEST_SUITE_P(
    Offsets, HalfPlaneSide,
    ::testing::Values(
        // theta 0: the axes (the line is the x axis), the diagonals
        SideCase{1, 0, 0.0, true}, SideCase{-1, 0, 0.0, false}, SideCase{0, 1, 0.0, true},
        SideCase{0, -1, 0.0, false}, SideCase{3, 0, 0.0, true}, SideCase{-3, 0, 0.0, false},
        SideCase{1, 1, 0.0, true}, SideCase{-1, 1, 0.0, true}, SideCase{1, -1, 0.0, false},
        SideCase{-1, -1, 0.0, false},
        // theta pi/4: the line is the main diagonal
        SideCase{1, 1, M_PI / 4, true}, SideCase{2, 2, M_PI / 4, true}, SideCase{-1, -1, M_PI / 4, false},
        SideCase{-2, -2, M_PI / 4, false}, SideCase{1, 0, M_PI / 4, false}, SideCase{0, 1, M_PI / 4, true},
        SideCase{-1, 0, M_PI / 4, true}, SideCase{0, -1, M_PI / 4, false}, SideCase{-1, 1, M_PI / 4, true},
        SideCase{1, -1, M_PI / 4, false},
        // theta pi/2: the line is the y axis
        SideCase{0, 1, M_PI / 2, true}, SideCase{0, 2, M_PI / 2, true}, SideCase{0, -1, M_PI / 2, false},
        SideCase{0, -2, M_PI / 2, false}, SideCase{1, 0, M_PI / 2, false}, SideCase{-1, 0, M_PI / 2, true},
        SideCase{1, 1, M_PI / 2, false}, SideCase{-1, 1, M_PI / 2, true}, SideCase{-1, -1, M_PI / 2, true},
        SideCase{1, -1, M_PI / 2, false},
        // an angle outside [0, pi) names the same line with the sides swapped
        SideCase{0, 1, M_PI, false}, SideCase{0, -1, M_PI, true}, SideCase{0, 1, -M_PI / 2, false},
        SideCase{1, 0, -M_PI / 2, true}));

// Of an offset and its mirror through the centre, exactly one is on the positive side, at every
// orientation the detectors and the boundary cues use: each half holds the mirror of the other.
TEST(HalfPlaneSideRule, AnOffsetAndItsMirrorLieOnOppositeSides)
{
    for (int numOri : {4, 8, 16})
        for (int i = 0; i < numOri; ++i) {
            const double theta = i * (M_PI / numOri);
            for (int dy = -6; dy <= 6; ++dy)
                for (int dx = -6; dx <= 6; ++dx) {
                    if (dx == 0 && dy == 0)
                        continue;
                    EXPECT_NE(gradients::onPositiveSide(dx, dy, theta), gradients::onPositiveSide(-dx, -dy, theta))
                        << "(" << dx << ", " << dy << ") at " << i << "/" << numOri;
                }
        }
}

// The oriented gradients' disc of real radius: the positive side is side 2, the right mask.
TEST(HalfPlaneSideRule, TheGradientsDiscCallsThePositiveSideItsRightMask)
{
    for (double sigma : {1.0, 2.5, 4.0})
        for (double theta : {0.0, M_PI / 8, M_PI / 4, M_PI / 2, 5 * M_PI / 8}) {
            const gradients::HalfDisc disc = gradients::halfDisc(sigma, theta);
            for (int dy = -disc.wr; dy <= disc.wr; ++dy)
                for (int dx = -disc.wr; dx <= disc.wr; ++dx) {
                    const float left = disc.rlmask.at<float>(dy + disc.wr, dx + disc.wr);
                    const float right = disc.rrmask.at<float>(dy + disc.wr, dx + disc.wr);
                    if (left == 0.0f && right == 0.0f)
                        continue;  // outside the disc, or its centre
                    EXPECT_EQ(right != 0.0f, gradients::onPositiveSide(dx, dy, theta))
                        << "sigma " << sigma << " theta " << theta << " (" << dx << ", " << dy << ")";
                    EXPECT_NE(left != 0.0f, right != 0.0f);
                }
        }
}

// The boundary cues' integer disc: the positive side is the left disc.
TEST(HalfPlaneSideRule, TheBoundaryDiscCallsThePositiveSideItsLeftDisc)
{
    const int numOri = 8, wr = 4, gap = 1;
    std::vector<cv::Mat> leftDisc, rightDisc;
    cues::halfDiscFilters(numOri, wr, gap, leftDisc, rightDisc);
    ASSERT_EQ(static_cast<int>(leftDisc.size()), numOri);
    for (int i = 0; i < numOri; ++i) {
        const double theta = i * (CV_PI / numOri);
        int inside = 0;
        for (int dy = -wr; dy <= wr; ++dy)
            for (int dx = -wr; dx <= wr; ++dx) {
                const float left = leftDisc[i].at<float>(dy + wr, dx + wr);
                const float right = rightDisc[i].at<float>(dy + wr, dx + wr);
                if (left == 0.0f && right == 0.0f)
                    continue;
                ++inside;
                EXPECT_EQ(left != 0.0f, gradients::onPositiveSide(dx, dy, theta))
                    << "orientation " << i << " (" << dx << ", " << dy << ")";
                EXPECT_NE(left != 0.0f, right != 0.0f);
            }
        EXPECT_GT(inside, 0) << i;
    }
}

}  // namespace
