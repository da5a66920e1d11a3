// The three programs end to end on a virtual display, as a user runs them on the bundled sample:
// the boundary window, a click on the cup, a key, the segmentation lines, the outline around the
// cup, and exit status 0.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "testUtil.h"

namespace {

using namespace testutil;

// The cup of the sample scene: centre and half-axes of its ellipse.
const cv::Point kCup(110, 150);
constexpr int kCupHalfWidth = 38;
constexpr int kCupHalfHeight = 52;

struct ProgramCase
{
    const char* program;
    std::vector<std::string> files;  // beside the programs
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.program; }

class ProgramEndToEnd : public ::testing::TestWithParam<ProgramCase>
{
};

// Puts the pointer into the window and presses a key there.
void keyInWindow(unsigned long id)
{
    shell("xdotool mousemove --window " + std::to_string(id) + " 20 20");
    sleepMs(200);
    pressKey();
}

bool isGreen(const cv::Vec3b& p) { return p[0] < 60 && p[1] > 200 && p[2] < 60; }

TEST_P(ProgramEndToEnd, ClickTheCupAndSeeItsOutline)
{
    const ProgramCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> argv{binPath(c.program)};
    for (const auto& f : c.files)
        argv.push_back(binPath(f));
    BackgroundProc proc = startProcess(argv, dir.path());

    const unsigned long boundary = waitForWindow("final probabilistic boundary", 240);
    ASSERT_NE(boundary, 0u) << readFile(proc.outFile) << readFile(proc.errFile);
    keyInWindow(boundary);

    ASSERT_NE(waitForWindow("Select a fixation point on this image", 90), 0u);
    const cv::Mat sample = cv::imread(binPath("sample.png"));
    const cv::Point at = waitForImageOnScreen(sample, 60, 0.01);
    ASSERT_GE(at.x, 0) << "the sample is not on the screen";
    clickAt(at.x + kCup.x, at.y + kCup.y);
    pressKey();

    const unsigned long result = waitForWindow("segmented object mask", 120);
    ASSERT_NE(result, 0u) << readFile(proc.outFile);
    sleepMs(500);
    const cv::Mat screen = screenshot();
    const cv::Point shown = locate(screen, sample);
    ASSERT_GE(shown.x, 0);
    const cv::Mat img = screen(cv::Rect(shown, sample.size()));

    // the outline: green on the cup's rim left, right, top and bottom, not at its centre nor on
    // the box or the wall
    const cv::Point rim[] = {{kCup.x - kCupHalfWidth, kCup.y}, {kCup.x + kCupHalfWidth, kCup.y},
                             {kCup.x, kCup.y - kCupHalfHeight}, {kCup.x, kCup.y + kCupHalfHeight}};
    for (const cv::Point& p : rim) {
        bool green = false;
        for (int d = -4; d <= 4 && !green; ++d)
            for (int e = -4; e <= 4 && !green; ++e)
                green = isGreen(img.at<cv::Vec3b>(p.y + d, p.x + e));
        EXPECT_TRUE(green) << "no outline near " << p;
    }
    EXPECT_FALSE(isGreen(img.at<cv::Vec3b>(kCup)));
    EXPECT_FALSE(isGreen(img.at<cv::Vec3b>(40, 240)));
    EXPECT_FALSE(isGreen(img.at<cv::Vec3b>(220, 20)));

    keyInWindow(result);
    EXPECT_EQ(waitProcess(proc, 120), 0);
    const std::string out = readFile(proc.outFile);
    EXPECT_NE(out.find("\n segmenting for the fixation point = (110, 150)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("polar segmentation took"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramEndToEnd,
                         ::testing::Values(ProgramCase{"segdemo-image", {"sample.png"}},
                                           ProgramCase{"segdemo-flow", {"sample.png", "sample.flo"}},
                                           ProgramCase{"segdemo-table", {"sample.png", "sample.flo", "sample_table.png"}}),
                         [](const auto& info) {
                             std::string n = info.param.program;
                             return n.substr(n.find('-') + 1);
                         });

}  // namespace
