// The library API is reentrant: four threads segmenting different images at different points at
// once, each with another detector, get bit for bit the results of the same calls made one after
// another. scripts/test.sh also runs this test under ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>

#include <opencv2/core/utility.hpp>

#include "apiScenes.h"
#include "polarcut/polarcut.h"

namespace {

struct Job
{
    int scene;
    polarcut::Detector detector;
};

struct Result
{
    polarcut::EdgeMaps edges;
    polarcut::Boundary boundary;
    polarcut::Region region;
};

Result run(const Job& job)
{
    Result r;
    r.edges = polarcut::edges(apitest::scene(job.scene), job.detector);
    polarcut::Cues cues;
    if (job.scene == 3)  // one thread with a cue
        cues.table = cv::Mat(8, 8, CV_8UC3, cv::Scalar(200, 120, 60));
    r.boundary = polarcut::boundary(r.edges, cues);
    r.region = polarcut::segment(r.boundary, apitest::inside(job.scene));
    return r;
}

bool same(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// OpenCV's own worker pool on (the default) or off: with it off only our threads run, which is
// how the ThreadSanitizer step runs the test (OpenCV's pool waits with uninstrumented atomics
// that ThreadSanitizer cannot follow).
class ApiThreads : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        saved_ = cv::getNumThreads();
        if (GetParam() > 0)
            cv::setNumThreads(GetParam());
    }
    void TearDown() override { cv::setNumThreads(saved_); }

private:
    int saved_ = 0;
};

TEST_P(ApiThreads, FourThreadsAtOnceEqualSerialResults)
{
    const std::vector<Job> jobs = {{0, polarcut::Detector::CGTG},
                                   {1, polarcut::Detector::BG},
                                   {2, polarcut::Detector::CGTG},
                                   {3, polarcut::Detector::Sobel}};
    std::vector<Result> serial;
    for (const Job& j : jobs)
        serial.push_back(run(j));

    std::vector<Result> parallel(jobs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i]() { parallel[i] = run(jobs[i]); });
    for (std::thread& t : threads)
        t.join();

    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE("job " + std::to_string(i));
        EXPECT_TRUE(same(parallel[i].edges.strength, serial[i].edges.strength));
        EXPECT_TRUE(same(parallel[i].edges.orientation, serial[i].edges.orientation));
        EXPECT_TRUE(same(parallel[i].boundary.map, serial[i].boundary.map));
        EXPECT_TRUE(same(parallel[i].region.mask, serial[i].region.mask));
        EXPECT_EQ(parallel[i].region.contour, serial[i].region.contour);
        EXPECT_TRUE(serial[i].region.found);
    }
}

INSTANTIATE_TEST_SUITE_P(OpenCV, ApiThreads, ::testing::Values(0, 1), [](const auto& info) {
    return std::string(info.param == 0 ? "poolDefault" : "poolOff");
});

}  // namespace
