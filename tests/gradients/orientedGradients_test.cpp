// The oriented gradients' run: its workers start through the run's hook, all before any join;
// "orientation done" comes from each worker's own thread; a worker that cannot start is a
// refusal thrown after the others are joined; stages come in the cues' order; nothing is printed.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "gradients/orientedGradients.h"

namespace {

constexpr int kMaxWorkers = 16;

// What the test hook saw: the threads it started, in order, and how many calls it refuses.
std::atomic<int> gStarts{0};
std::atomic<int> gRefuseCall{-1};  // the call (0-based) the hook refuses, -1 for none
pthread_t gStarted[kMaxWorkers];

int countingStart(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg)
{
    const int call = gStarts.load();
    if (call == gRefuseCall.load()) {
        gStarts.store(call + 1);
        return EAGAIN;
    }
    const int rc = pthread_create(t, attr, fn, arg);
    if (rc == 0 && call < kMaxWorkers)
        gStarted[call] = *t;
    gStarts.store(call + 1);
    return rc;
}

void resetHook(int refuse)
{
    gStarts.store(0);
    gRefuseCall.store(refuse);
}

// Records every event with the thread it came from.
class Recorder final : public gradients::GradientEvents
{
public:
    void stageBegun(gradients::Stage stage) override { stages.push_back(stage); }
    void orientationDone(int o) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        done.push_back({o, pthread_self()});
    }
    void orientationJoined(int o) override
    {
        joined.push_back(o);
        startsAtJoin.push_back(gStarts.load());
    }
    void discImbalance(double, double) override { ++imbalances; }
    void coarseBins(int, double) override { ++coarse; }

    struct Done
    {
        int o;
        pthread_t thread;
    };
    std::mutex mutex;
    std::vector<Done> done;
    std::vector<gradients::Stage> stages;
    std::vector<int> joined;
    std::vector<int> startsAtJoin;
    int imbalances = 0;
    int coarse = 0;
};

cv::Mat stripes(int h, int w, int ntex)
{
    cv::Mat labels(h, w, CV_32FC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            labels.at<float>(y, x) = static_cast<float>(1 + ((x / 5 + y / 7) % ntex));
    return labels;
}

cv::Mat colourScene()
{
    cv::Mat img(48, 64, CV_32FC3, cv::Scalar(40, 60, 80));
    cv::rectangle(img, cv::Rect(20, 12, 24, 24), cv::Scalar(200, 180, 160), cv::FILLED);
    return img;
}

TEST(OrientedGradientsRun, WorkersStartThroughTheHookAllBeforeAnyJoinAndReportFromTheirThreads)
{
    const int norient = 8;
    resetHook(-1);
    Recorder events;
    gradients::GradientRun run;
    run.events = &events;
    run.startWorker = countingStart;
    double theta[norient];
    testing::internal::CaptureStdout();
    const std::vector<cv::Mat> maps =
        gradients::orientedGradients(stripes(48, 64, 4), 4, 3.0, theta, norient, cv::Mat(), 1, run);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    ASSERT_EQ(static_cast<int>(maps.size()), norient);
    EXPECT_EQ(gStarts.load(), norient);
    // joined in order, each after every worker had been started
    ASSERT_EQ(events.joined.size(), static_cast<size_t>(norient));
    for (int o = 0; o < norient; ++o) {
        EXPECT_EQ(events.joined[o], o);
        EXPECT_EQ(events.startsAtJoin[o], norient) << o;
    }
    // once per orientation, from the worker the hook started for it
    ASSERT_EQ(events.done.size(), static_cast<size_t>(norient));
    std::vector<int> seen(norient, 0);
    for (const Recorder::Done& d : events.done) {
        ASSERT_GE(d.o, 0);
        ASSERT_LT(d.o, norient);
        ++seen[d.o];
        EXPECT_TRUE(pthread_equal(d.thread, gStarted[d.o])) << d.o;
        EXPECT_FALSE(pthread_equal(d.thread, pthread_self())) << d.o;
    }
    for (int o = 0; o < norient; ++o)
        EXPECT_EQ(seen[o], 1) << o;
    EXPECT_EQ(events.imbalances, 0);
    EXPECT_TRUE(events.stages.empty());
}

TEST(OrientedGradientsRun, AWorkerThatCannotStartIsThrownAfterTheOthersAreJoined)
{
    const int norient = 4;
    resetHook(1);
    Recorder events;
    gradients::GradientRun run;
    run.events = &events;
    run.startWorker = countingStart;
    double theta[norient];
    testing::internal::CaptureStdout();
    try {
        gradients::orientedGradients(stripes(24, 32, 3), 3, 2.0, theta, norient, cv::Mat(), 1, run);
        ADD_FAILURE() << "returned";
    } catch (const gradients::WorkerError& e) {
        EXPECT_STREQ(e.what(), "outside thread Fn: thead 1 did not assign the pointer right");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(gStarts.load(), norient);
    EXPECT_EQ(events.joined, (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(events.done.size(), 3u);
}

TEST(OrientedGradientsRun, StagesComeInTheCuesOrder)
{
    const gradients::Stage colour[] = {gradients::Stage::ColourL, gradients::Stage::ColourA,
                                       gradients::Stage::ColourB};
    Recorder events;
    gradients::GradientRun run;
    run.events = &events;
    double theta[8];
    testing::internal::CaptureStdout();
    const std::vector<cv::Mat> cg = gradients::colourGradients(colourScene(), 8, theta, run);
    EXPECT_EQ(events.stages, std::vector<gradients::Stage>(std::begin(colour), std::end(colour)));
    EXPECT_EQ(cg.size(), 24u);
    EXPECT_EQ(events.done.size(), 24u);

    events.stages.clear();
    const std::vector<cv::Mat> bg = gradients::brightnessGradients(colourScene(), 8, theta, run);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(events.stages, std::vector<gradients::Stage>{gradients::Stage::Brightness});
    EXPECT_EQ(bg.size(), 8u);
    // 32 bins are fine for a similarity of 0.1
    EXPECT_EQ(events.coarse, 0);
}

// A refusal is thrown before any stage or worker.
TEST(OrientedGradientsRun, TheColourRefusalComesBeforeAnyEvent)
{
    Recorder events;
    gradients::GradientRun run;
    run.events = &events;
    double theta[8];
    const cv::Mat grey(16, 16, CV_32FC1, cv::Scalar(100));
    try {
        gradients::colourGradients(grey, 8, theta, run);
        ADD_FAILURE() << "returned";
    } catch (const polarcut::Error& e) {
        EXPECT_STREQ(e.what(), "This is currently working with color images only.");
    }
    EXPECT_TRUE(events.stages.empty());
    EXPECT_TRUE(events.done.empty());
}

}  // namespace
