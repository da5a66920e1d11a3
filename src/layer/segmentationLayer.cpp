// segmentationLayer: state, colour image, edge-map copies and fixation points of segLayer; the
// other operations follow in the sections below, one per stage of the job.
#include "layer/segmentationLayer.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "misc/misc.h"

namespace {

// Title of the window in which the user clicks the fixation point.
constexpr const char* kFixationWindow = "Select a fixation point on this image";

// Radius and colour of the dot that marks a fixation point.
constexpr int kFixDotRadius = 5;
const cv::Scalar kFixDotColour(0, 255, 0);

[[noreturn]] void failColourOnly()
{
    std::fprintf(stderr, "\nerror: program accepts color images only");
    std::exit(1);
}

// Copies `src` into `dst` (created when empty) when `src` is a 32-bit float, 1-channel map of
// width x height; returns 1 without touching `dst` otherwise.
int copyMapIn(const cv::Mat& src, cv::Mat& dst, int width, int height)
{
    if (src.empty() || src.cols != width || src.rows != height || src.type() != CV_32FC1)
        return 1;
    if (dst.empty())
        dst.create(height, width, CV_32FC1);
    src.copyTo(dst);
    return 0;
}

// Copies the layer's `src` into the caller's `dst`, which must already match it.
int copyMapOut(const cv::Mat& src, cv::Mat& dst, int width, int height)
{
    if (src.empty() || dst.empty() || dst.cols != width || dst.rows != height ||
        dst.type() != src.type())
        return 1;
    src.copyTo(dst);
    return 0;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------

segLayer::segLayer() : currFixPt(INT_MAX, INT_MAX) {}

// Members release themselves; the contour storage goes with the layer even when the program did
// not release it.
segLayer::~segLayer() = default;

// ---- colour image ----------------------------------------------------------------------------

int segLayer::readImage(const char* imgFileName)
{
    cv::Mat loaded;
    if (imgFileName != nullptr) {
        // The reader's own warning would come before ours; ours is the one the user sees.
        const auto level = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
        loaded = cv::imread(imgFileName, cv::IMREAD_UNCHANGED);
        cv::utils::logging::setLogLevel(level);
    }
    if (loaded.empty()) {
        std::fprintf(stderr, "\n unable to read %s", imgFileName ? imgFileName : "(null)");
        std::exit(1);
    }
    if (loaded.channels() != 3)
        failColourOnly();
    img = loaded.clone();
    width = img.cols;
    height = img.rows;
    return 0;
}

int segLayer::setImage(const cv::Mat& tmp)
{
    if (tmp.empty()) {
        std::fprintf(stderr, "\n image is null");
        std::exit(1);
    }
    if (tmp.channels() != 3)
        failColourOnly();
    img = tmp;
    width = img.cols;
    height = img.rows;
    return 0;
}

int segLayer::getImgWidth() const { return width; }
int segLayer::getImgHeight() const { return height; }

// ---- copies in and out of the edge maps and the object mask ----------------------------------

int segLayer::copyToEdgeGrad(const cv::Mat& tmp) { return copyMapIn(tmp, edgeGrad, width, height); }
int segLayer::copyToEdgeOri(const cv::Mat& tmp) { return copyMapIn(tmp, edgeOri, width, height); }
int segLayer::copyEdgeGrad(cv::Mat& tmp) const { return copyMapOut(edgeGrad, tmp, width, height); }
int segLayer::copyEdgeOri(cv::Mat& tmp) const { return copyMapOut(edgeOri, tmp, width, height); }

int segLayer::copyToMask(const cv::Mat& tmp)
{
    if (tmp.empty())
        return 1;
    const int ch = tmp.channels();
    if (tmp.cols != width || tmp.rows != height || tmp.depth() != CV_8U ||
        (ch != 1 && ch != 3 && ch != 4)) {
        std::printf("\n in setMask: either the mask is of wrong size or it is not uchar \n");
        std::fflush(stdout);
        return 1;
    }
    cv::Mat grey_uchar;
    if (ch == 3)
        cv::cvtColor(tmp, grey_uchar, cv::COLOR_BGR2GRAY);
    else if (ch == 4)
        cv::cvtColor(tmp, grey_uchar, cv::COLOR_BGRA2GRAY);
    else
        grey_uchar = tmp;
    mask.create(height, width, CV_8UC1);
    cv::threshold(grey_uchar, mask, 100, 255, cv::THRESH_BINARY);
    return 0;
}

// ---- fixation points -------------------------------------------------------------------------

int segLayer::assignFixPt(int x, int y)
{
    currFixPt = cv::Point(x, y);
    fixPts.push_back(currFixPt);
    return 0;
}

int segLayer::getNumFixPts() const { return static_cast<int>(fixPts.size()); }

int segLayer::getFixPt(cv::Point& fixPt, int ind) const
{
    if (static_cast<unsigned>(ind) < fixPts.size())
        fixPt = fixPts[ind];
    else
        std::fprintf(stderr, "\n getFixPt(): error index out of the range of possible fixation points");
    return 0;
}

cv::Point segLayer::getFixPt(int ind) const
{
    if (static_cast<unsigned>(ind) < fixPts.size())
        return fixPts[ind];
    std::fprintf(stderr, "\n getFixPt(): error index out of the range of possible fixation points");
    return cv::Point(-1, -1);
}

int segLayer::readFixPts(const char* /*fixTxtFile*/) { return 0; }

int segLayer::selectFixPt_interactive()
{
    // Show the image until a key press follows a click inside it; the last click wins.
    for (;;) {
        cv::imshow(kFixationWindow, img);
        cv::setMouseCallback(kFixationWindow, selectFixPt, &currFixPt);
        cv::waitKey(0);
        if (currFixPt.x >= 0 && currFixPt.y >= 0 && currFixPt.x < width && currFixPt.y < height)
            break;
    }

    // mark the chosen point
    cv::Mat shown = img.clone();
    cv::circle(shown, currFixPt, kFixDotRadius, kFixDotColour, cv::FILLED, cv::LINE_8, 0);
    cv::imshow(kFixationWindow, shown);

    fixPts.push_back(currFixPt);
    return 0;
}

// ---- edge maps -------------------------------------------------------------------------------

#include "edgeDetection/pbBG.h"
#include "edgeDetection/pbCGTG.h"

namespace {

using EdgeDetector = void (*)(const cv::Mat&, cv::Mat&, cv::Mat&);

// Runs `detector` on a float copy of `img` into the two edge maps, created when absent.
int runEdgeDetector(const cv::Mat& img, cv::Mat& edgeGrad, cv::Mat& edgeOri, EdgeDetector detector)
{
    if (img.empty())
        return 1;
    // existing maps of the image's size are reused, others are replaced
    edgeGrad.create(img.rows, img.cols, CV_32FC1);
    edgeOri.create(img.rows, img.cols, CV_32FC1);
    cv::Mat im;
    img.convertTo(im, CV_32FC3);
    detector(im, edgeGrad, edgeOri);
    return 0;
}

}  // namespace

int segLayer::edgeCGTG() { return runEdgeDetector(img, edgeGrad, edgeOri, pbCGTG); }

int segLayer::edgeBG() { return runEdgeDetector(img, edgeGrad, edgeOri, pbBG); }

// ---- edge maps: Sobel/Canny ------------------------------------------------------------------

#include "edgeDetection/sobelEdge.h"

namespace {

// 8-bit grey version of a colour image of any depth. 16-bit images are scaled down to 8 bits;
// other depths are saturated.
cv::Mat greyForSobel(const cv::Mat& img)
{
    constexpr double k16To8Bits = 1.0 / 257.0;
    cv::Mat colour = img;
    if (img.depth() != CV_8U && img.depth() != CV_16U && img.depth() != CV_32F)
        img.convertTo(colour, CV_32F);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    if (grey.depth() != CV_8U)
        grey.convertTo(grey, CV_8U, grey.depth() == CV_16U ? k16To8Bits : 1.0);
    return grey;
}

// Makes `map` a 32-bit float, 1-channel map of the image's size, keeping it when it is one.
void ensureSobelMap(cv::Mat& map, int width, int height)
{
    if (map.cols != width || map.rows != height || map.type() != CV_32FC1)
        map.create(height, width, CV_32FC1);
}

}  // namespace

int segLayer::edgeSobel()
{
    if (img.empty())
        return 1;
    ensureSobelMap(edgeGrad, width, height);
    ensureSobelMap(edgeOri, width, height);
    cv::Mat imgGray_uchar = greyForSobel(img);
    calcSobelEdge(imgGray_uchar, edgeGrad, edgeOri);
    return 0;
}

// ---- cue inputs ------------------------------------------------------------------------------

// ---- boundary map ----------------------------------------------------------------------------

// ---- segmentation and contours ---------------------------------------------------------------

// ---- output images and display windows -------------------------------------------------------
