// An orientation worker that cannot be started (no memory left for its stack) while OpenCV's
// thread pool runs sixteen threads, whatever the machine: the programs' entry points print the
// after-join message and end with status 1, and the library API throws polarcut::Error. Each case
// runs in a child process of its own: the fault is made by limiting the child's address space.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <opencv2/imgproc.hpp>

#include "edgeDetection/savgol.h"
#include "edgeDetection/textureGradient.h"
#include "layer/segmentationLayer.h"
#include "polarcut/polarcut.h"
#include "testUtil.h"

namespace {

constexpr int kPoolThreads = 16;
constexpr const char* kAfterJoin = "\n outside thread Fn: thead 0 did not assign the pointer right";

// A small colour image with some structure: a bright square on a dark ground.
cv::Mat scene()
{
    cv::Mat img(48, 64, CV_8UC3, cv::Scalar(40, 60, 80));
    cv::rectangle(img, cv::Rect(20, 12, 24, 24), cv::Scalar(200, 180, 160), cv::FILLED);
    return img;
}

cv::Mat sceneFloat()
{
    cv::Mat f;
    scene().convertTo(f, CV_32FC3);
    return f;
}

struct EntryCase
{
    const char* name;
    std::function<void()> call;
    // what the child prints last when the call ends as it must (a regular expression)
    std::string expected;
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

// The programs' entry points: each ends the process itself, with the message last.
std::string endsWithAfterJoin() { return std::string(kAfterJoin) + "$"; }

// The library API: the child reports what it caught and ends with status 1.
void apiEdges()
{
    try {
        polarcut::edges(scene());
    } catch (const polarcut::Error& e) {
        std::fprintf(stderr, "threw polarcut::Error: %s", e.what());
        std::fflush(stderr);
        _exit(1);
    }
    std::fprintf(stderr, "returned");
    _exit(4);
}

const EntryCase kCases[] = {
    {"tgmo",
     [] {
         const cv::Mat labels(6, 6, CV_32FC1, cv::Scalar(1));
         double theta[2];
         tgmo(labels, 1, 1.0, theta, 2, cv::Mat(), 1);
     },
     std::string("^") + kAfterJoin + "$"},
    {"detCG",
     [] {
         double theta[8];
         detCG(sceneFloat(), 8, theta);
     },
     endsWithAfterJoin()},
    {"detBG",
     [] {
         double theta[8];
         detBG(sceneFloat(), 8, theta);
     },
     endsWithAfterJoin()},
    {"detTG",
     [] {
         double theta[8];
         detTG(sceneFloat(), 8, theta);
     },
     endsWithAfterJoin()},
    {"layerEdgeCGTG",  // the programs' first step after the image
     [] {
         segLayer layer;
         layer.setImage(scene());
         layer.edgeCGTG();
     },
     endsWithAfterJoin()},
    {"layerEdgeBG",
     [] {
         segLayer layer;
         layer.setImage(scene());
         layer.edgeBG();
     },
     endsWithAfterJoin()},
    {"apiEdges", apiEdges,
     "^threw polarcut::Error: outside thread Fn: thead 0 did not assign the pointer right$"},
};

class WorkerStart : public ::testing::TestWithParam<EntryCase>
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(WorkerStart, CannotStartWhilePoolThreadsRun)
{
    const EntryCase& c = GetParam();
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);  // the programs' messages go to standard output
            testutil::fillThreadPool(kPoolThreads);
            const int threads = testutil::processThreadCount();
            if (threads < kPoolThreads) {
                std::fprintf(stderr, "the pool has %d threads", threads);
                _exit(3);
            }
            testutil::leaveNoRoomForThreadStacks();
            c.call();
            std::fprintf(stderr, "returned");
            _exit(4);
        },
        ::testing::ExitedWithCode(1), c.expected);
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, WorkerStart, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

}  // namespace
