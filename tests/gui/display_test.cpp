// The layer's display windows, shown for real on a virtual display: each window appears under
// its title, shows the expected pixels and waits for a key (or for its delay).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "layer/segmentationLayer.h"
#include "testUtil.h"

namespace {

using namespace testutil;

// The tests fork children that show windows: no OpenCV worker threads in this process.
const bool kSingleThreaded = singleThreadedOpenCV();

// A patchwork that occurs nowhere else on the screen.
cv::Mat patchwork(int w, int h, int seed)
{
    cv::Mat img(h, w, CV_8UC3);
    // The seed alone fixes the colours, so the same size and seed give the same picture again.
    cv::RNG rng(seed);
    for (int y = 0; y < h; y += 10)
        for (int x = 0; x < w; x += 10)
            cv::rectangle(img, cv::Rect(x, y, 10, 10),
                          cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), cv::FILLED);
    return img;
}

// Places flows, boundary and contours straight into the layer's inherited members, so that a
// window can be tested without computing its data first.
class FilledLayer : public segLayer
{
public:
    void setFlow(const cv::Mat& u, const cv::Mat& v)
    {
        flowU = u;
        flowV = v;
    }
    void setBoundary(const cv::Mat& pb) { pbBoundary = pb; }
    void keepContour(const std::vector<cv::Point>& c)
    {
        // keepIfSingle works on a list of contours, so the contour is wrapped as the only element
        // of one.
        std::vector<std::vector<cv::Point>> one{c};
        keepIfSingle(one);
    }
};

// Runs `op` in a child process; its result and run time in milliseconds go to `resultFile`.
pid_t runChild(const std::function<int()>& op, const std::string& resultFile)
{
    // A display call blocks until a key arrives, so it runs in a child while the parent looks at
    // the screen and presses the key.
    pid_t pid = fork();
    if (pid == 0) {
        const auto t0 = std::chrono::steady_clock::now();
        const int status = op();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        {
            // The result is written under another name and renamed when complete, so a parent that
            // sees the result file never finds it half written. The inner block closes the stream,
            // and thereby flushes it, before the rename.
            std::ofstream out(resultFile + ".part");
            out << status << " " << ms;
        }
        std::rename((resultFile + ".part").c_str(), resultFile.c_str());
        // Leaves at once, without exit handlers. Returning instead would let the child carry on
        // with the parent's test code.
        _exit(0);
    }
    return pid;
}

// Waits for the child to end; returns the operation's result and duration, or {-1, -1}.
std::pair<int, long> finish(pid_t pid, const std::string& resultFile, int timeoutMs)
{
    // The limit is counted in sleeps of 50 ms, so 60000 means 1200 polls; the real wait is
    // somewhat longer because the polls themselves take time.
    for (int t = 0; t < timeoutMs; t += 50) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            std::ifstream in(resultFile);
            // These values survive when the child ended without leaving a result file, so a crash
            // looks the same to the caller as a time-out.
            std::pair<int, long> r{-1, -1};
            in >> r.first >> r.second;
            return r;
        }
        sleepMs(50);
    }
    // SIGKILL cannot be caught or ignored, so the blocking wait after it does return; that wait
    // also keeps the child from remaining as a zombie.
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
    return {-1, -1};
}

// The name becomes part of the test's name, so it must be unique and may hold only letters, digits
// and underscores. The operation runs in the child and returns the display call's status; the
// expected picture is compared in the parent.
struct DisplayCase
{
    std::string name;
    std::string title;
    std::function<int(FilledLayer&)> op;
    cv::Mat expected;  // what the window must show, BGR
};

const cv::Mat kImage = patchwork(320, 240, 3);

// A float map of the image's size whose displayed (x 255) form is exact.
cv::Mat floatMap(int seed)
{
    // Dividing by 255 and multiplying again returns each grey level, because the float error is
    // far below the half level at which rounding would change it: 200 becomes about 0.7843 and
    // then 200 again.
    cv::Mat grey;
    cv::cvtColor(patchwork(320, 240, seed), grey, cv::COLOR_BGR2GRAY);
    cv::Mat f;
    grey.convertTo(f, CV_32F, 1.0 / 255);
    return f;
}

cv::Mat asShown(const cv::Mat& m)
{
    // Mirrors how imshow presents a map: floats are multiplied by 255 and 8-bit values are kept. A
    // single channel is repeated three times so that it can be compared with a BGR screenshot.
    cv::Mat u8, bgr;
    if (m.depth() == CV_32F)
        m.convertTo(u8, CV_8U, 255);
    else
        u8 = m;
    if (u8.channels() == 1)
        cv::cvtColor(u8, bgr, cv::COLOR_GRAY2BGR);
    else
        bgr = u8;
    return bgr;
}

std::vector<DisplayCase> displayCases()
{
    std::vector<DisplayCase> cases;
    cases.push_back({"image", "RGB image", [](FilledLayer& l) { return l.displayImg(0); }, kImage});

    // The rectangles of 180 and 255 must both appear as 255 and the disc of 90 as black, so the
    // window has to show a thresholded mask and not the raw values.
    cv::Mat maskSrc(240, 320, CV_8UC1, cv::Scalar(0));
    cv::rectangle(maskSrc, cv::Rect(40, 30, 100, 80), 180, cv::FILLED);
    cv::circle(maskSrc, cv::Point(250, 170), 40, 90, cv::FILLED);  // below the threshold: black
    cv::Mat maskShown(240, 320, CV_8UC1, cv::Scalar(0));
    cv::rectangle(maskShown, cv::Rect(40, 30, 100, 80), 255, cv::FILLED);
    cv::rectangle(maskShown, cv::Rect(200, 20, 60, 60), 255, cv::FILLED);
    cv::rectangle(maskSrc, cv::Rect(200, 20, 60, 60), 255, cv::FILLED);
    cases.push_back({"mask", "object mask",
                     [maskSrc](FilledLayer& l) {
                         l.copyToMask(maskSrc);
                         // Delays of -1 and 0 both occur among the cases, since both have to wait
                         // for a key.
                         return l.displayMask(-1);
                     },
                     asShown(maskShown)});

    const cv::Mat edge = floatMap(11);
    // The lambda captures the map by value. That copy shares the reference-counted pixels and
    // keeps them alive after this function has returned.
    cases.push_back({"edge", "edge",
                     [edge](FilledLayer& l) {
                         l.copyToEdgeGrad(edge);
                         return l.displayEdge(0);
                     },
                     asShown(edge)});

    const cv::Mat pb = floatMap(12);
    cases.push_back({"boundary", "final probabilistic boundary",
                     [pb](FilledLayer& l) {
                         l.setBoundary(pb);
                         return l.displayPbBoundary(-1);
                     },
                     asShown(pb)});

    // Flow magnitudes from 2 to 4: black where 2, white where 4.
    cv::Mat u(240, 320, CV_32FC1, cv::Scalar(2)), v(240, 320, CV_32FC1, cv::Scalar(0));
    // Three magnitudes result: 4 at the top left, sqrt(1.8² + 2.4²) = 3 at the bottom right and 2
    // elsewhere. Stretching 2..4 to 0..255 gives 255, 127.5 (shown as 128) and 0.
    cv::rectangle(u, cv::Rect(0, 0, 160, 120), 0, cv::FILLED);
    cv::rectangle(v, cv::Rect(0, 0, 160, 120), 4, cv::FILLED);  // magnitude 4 there
    cv::rectangle(u, cv::Rect(160, 120, 160, 120), 1.8, cv::FILLED);
    cv::rectangle(v, cv::Rect(160, 120, 160, 120), 2.4, cv::FILLED);  // magnitude 3
    cv::Mat flowShown(240, 320, CV_8UC1, cv::Scalar(0));
    cv::rectangle(flowShown, cv::Rect(0, 0, 160, 120), 255, cv::FILLED);
    cv::rectangle(flowShown, cv::Rect(160, 120, 160, 120), 128, cv::FILLED);
    cases.push_back({"flow", "flow magnitude",
                     [u, v](FilledLayer& l) {
                         l.setFlow(u.clone(), v.clone());
                         return l.displayFlowMag(0);
                     },
                     asShown(flowShown)});

    const std::vector<cv::Point> square{{100, 60}, {100, 180}, {220, 180}, {220, 60}};
    cv::Mat segShown = kImage.clone();
    // LINE_8 draws without smoothing, so the outline has pure green pixels that can be compared
    // one by one.
    cv::drawContours(segShown, std::vector<std::vector<cv::Point>>{square}, 0, cv::Scalar(0, 255, 0), 5, cv::LINE_8);
    cases.push_back({"segments", "segmented object mask",
                     [square](FilledLayer& l) {
                         l.allocateMemForContours();
                         // The small triangle is kept first and is absent from the expected
                         // picture: only the contour kept last may be drawn.
                         l.keepContour({{10, 10}, {10, 20}, {20, 20}});
                         l.keepContour(square);
                         return l.displayCurrSegs(0);
                     },
                     segShown});
    // With no contour kept, the window has to show the plain image and still return 0.
    cases.push_back({"segmentsNone", "segmented object mask",
                     [](FilledLayer& l) { return l.displayCurrSegs(0); }, kImage});

    cv::Mat oneDot = kImage.clone();
    cv::circle(oneDot, cv::Point(77, 55), 5, cv::Scalar(0, 255, 0), cv::FILLED, cv::LINE_8);
    // Two points are assigned but only the later one, (77, 55), may be marked; the next case uses
    // the same points and expects both.
    cases.push_back({"fixation", "image with fixation",
                     [](FilledLayer& l) {
                         l.assignFixPt(30, 30);
                         l.assignFixPt(77, 55);
                         return l.displayCurrFixPt(0);
                     },
                     oneDot});
    // The clone is needed because the case pushed above shares its pixels with oneDot; drawing
    // there would add the second dot to that case's expected picture as well.
    cv::Mat twoDots = oneDot.clone();
    cv::circle(twoDots, cv::Point(30, 30), 5, cv::Scalar(0, 255, 0), cv::FILLED, cv::LINE_8);
    cases.push_back({"fixations", "image with fixations",
                     [](FilledLayer& l) {
                         l.assignFixPt(30, 30);
                         l.assignFixPt(77, 55);
                         return l.displayAllFixPts(0);
                     },
                     twoDots});
    return cases;
}

// GoogleTest finds this by argument-dependent lookup and prints the title in its messages instead
// of the raw bytes of the struct.
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.title; }

class DisplayWindow : public ::testing::TestWithParam<DisplayCase>
{
};

TEST_P(DisplayWindow, ShowsItsImageAndWaitsForAKey)
{
    const DisplayCase& c = GetParam();
    TempDir dir;
    const std::string result = dir.file("result");
    pid_t child = runChild(
        [&c] {
            FilledLayer layer;
            layer.setImage(kImage.clone());
            return c.op(layer);
        },
        result);

    ASSERT_NE(waitForWindow(c.title), 0u) << "no window titled " << c.title;
    const cv::Point at = waitForImageOnScreen(c.expected, 60, 0.001);
    EXPECT_GE(at.x, 0) << "the window does not show the expected pixels";
    // A negative position would make the crop below throw. The test goes on even without a match,
    // so that the key is still sent and the child is collected.
    if (at.x >= 0) {
        cv::Mat shown = screenshot()(cv::Rect(at, c.expected.size()));
        cv::Mat diff;
        cv::absdiff(shown, c.expected, diff);
        // NORM_INF is the largest difference of any pixel and channel. One level is allowed for
        // rounding, as with the 127.5 of the flow case.
        EXPECT_LE(cv::norm(diff, cv::NORM_INF), 1) << "shown pixels differ";
    }

    // The result file appears only after the display call has returned, so its absence after this
    // pause shows that the call is still waiting.
    sleepMs(300);
    EXPECT_NE(access(result.c_str(), F_OK), 0) << "returned before a key was pressed";
    // The pointer is moved 5 pixels inside the picture so that the key press reaches this window.
    shell("xdotool mousemove " + std::to_string(at.x + 5) + " " + std::to_string(at.y + 5));
    pressKey();
    const auto r = finish(child, result, 60000);
    // A child that had to be killed gives -1 here, so a window that ignores the key fails as well.
    EXPECT_EQ(r.first, 0) << "did not return 0 after the key";
}

INSTANTIATE_TEST_SUITE_P(Layer, DisplayWindow, ::testing::ValuesIn(displayCases()),
                         [](const auto& info) { return info.param.name; });

TEST(DisplayDelay, PositiveDelayReturnsWithoutAKey)
{
    TempDir dir;
    const std::string result = dir.file("result");
    const cv::Mat edge = floatMap(21);
    pid_t child = runChild(
        [edge] {
            FilledLayer layer;
            layer.setImage(kImage.clone());
            layer.copyToEdgeGrad(edge);
            return layer.displayEdge(1);
        },
        result);
    const auto r = finish(child, result, 120000);
    EXPECT_EQ(r.first, 0);
    // A wait of 1 ms, not a wait for a key: no key is ever pressed, so a wait for one would only
    // end at the time-out above.
    EXPECT_GE(r.second, 0);
    // The time is measured inside the child and includes building the layer and opening the
    // window, hence a limit far above 1 ms. It is also far below the 120000 ms after which finish
    // gives up and returns -1.
    EXPECT_LT(r.second, 30000);
}

}  // namespace
