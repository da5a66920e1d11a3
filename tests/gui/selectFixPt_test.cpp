// Interactive choice of the fixation point, driven for real on a virtual display: the test
// forks a process that runs the layer's selection, then clicks and presses keys with xdotool and
// reads the screen with ImageMagick.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "layer/segmentationLayer.h"
#include "testUtil.h"

namespace {

using namespace testutil;

// The tests fork children that show windows: no OpenCV worker threads in this process.
const bool kSingleThreaded = singleThreadedOpenCV();

const char* kWindow = "Select a fixation point on this image";

// A picture that occurs nowhere else on the screen, so that it can be found on a screenshot.
cv::Mat distinctiveImage(int w, int h)
{
    cv::Mat img(h, w, CV_8UC3);
    cv::RNG rng(7);
    for (int y = 0; y < h; y += 8)
        for (int x = 0; x < w; x += 8)
            cv::rectangle(img, cv::Rect(x, y, 8, 8),
                          cv::Scalar(rng.uniform(0, 200), rng.uniform(0, 200), rng.uniform(0, 200)), cv::FILLED);
    return img;
}

class InspectLayer : public segLayer
{
public:
    std::vector<cv::Point> points() const { return fixPts; }
};

// Runs the selection in a child process; the child writes the recorded points to `resultFile`
// and then keeps the window alive (processing its events) until killed.
pid_t runSelection(const cv::Mat& img, const std::string& resultFile)
{
    pid_t pid = fork();
    if (pid == 0) {
        InspectLayer layer;
        layer.setImage(img);
        layer.selectFixPt_interactive();
        {
            std::ofstream out(resultFile + ".part");
            out << layer.points().size();
            for (const auto& p : layer.points())
                out << " " << p.x << " " << p.y;
        }
        std::rename((resultFile + ".part").c_str(), resultFile.c_str());
        for (int i = 0; i < 600; ++i)
            cv::waitKey(50);
        _exit(0);
    }
    return pid;
}

bool waitForFile(const std::string& path, int ms)
{
    for (int t = 0; t < ms; t += 50) {
        if (access(path.c_str(), F_OK) == 0)
            return true;
        sleepMs(50);
    }
    return false;
}

void stop(pid_t pid)
{
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
}

TEST(SelectFixPtInteractive, WaitsForAClickInsideTheImageThenMarksIt)
{
    TempDir dir;
    const std::string result = dir.file("points.txt");
    const cv::Mat img = distinctiveImage(400, 300);
    pid_t child = runSelection(img, result);

    ASSERT_NE(waitForWindow(kWindow), 0u) << "the selection window never appeared";
    const cv::Point at = waitForImageOnScreen(img);
    ASSERT_GE(at.x, 0) << "the image is not on the screen";

    // A key before any click is not a selection.
    shell("xdotool mousemove " + std::to_string(at.x + 20) + " " + std::to_string(at.y + 20));
    pressKey();
    EXPECT_FALSE(waitForFile(result, 1000)) << "a key without a click was taken as a selection";

    // A click below the image (the window's status bar) and a key: still waiting.
    clickAt(at.x + 50, at.y + img.rows + 12);
    shell("xdotool mousemove " + std::to_string(at.x + 20) + " " + std::to_string(at.y + 20));
    pressKey();
    EXPECT_FALSE(waitForFile(result, 1000)) << "a click outside the image was accepted";
    EXPECT_GE(waitForImageOnScreen(img, 30).x, 0) << "the image is not shown again";

    // Two clicks inside, then a key: the last click is recorded, once.
    clickAt(at.x + 10, at.y + 10);
    clickAt(at.x + 123, at.y + 77);
    pressKey();
    ASSERT_TRUE(waitForFile(result, 60000)) << "the selection did not end";
    std::ifstream in(result);
    size_t n = 0;
    cv::Point p;
    in >> n >> p.x >> p.y;
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(p, cv::Point(123, 77));

    // The window now shows the image with a green dot of radius 5 at the point.
    cv::Mat expected = img.clone();
    cv::circle(expected, cv::Point(123, 77), 5, cv::Scalar(0, 255, 0), cv::FILLED, cv::LINE_8);
    const cv::Point shownAt = waitForImageOnScreen(expected, 60, 0.001);
    ASSERT_GE(shownAt.x, 0) << "the marked image is not on the screen";
    const cv::Mat screen = screenshot();
    const cv::Vec3b centre = screen.at<cv::Vec3b>(shownAt.y + 77, shownAt.x + 123);
    EXPECT_EQ(centre, cv::Vec3b(0, 255, 0));
    const cv::Vec3b edge = screen.at<cv::Vec3b>(shownAt.y + 77, shownAt.x + 127);
    EXPECT_EQ(edge, cv::Vec3b(0, 255, 0));
    stop(child);
}

}  // namespace
