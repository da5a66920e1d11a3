// stereoDisparity: semi-global matching of a rectified pair and the filling of invalid matches.
#include "frames/stereoDisparity.h"

#include <algorithm>

#include <opencv2/calib3d.hpp>

#include "frames/framePair.h"

namespace polarcut {

namespace {

// Matching block, odd; 5 x 5 keeps thin structures and costs little.
constexpr int kBlockSize = 5;
// Smoothness penalties as OpenCV recommends them for one channel: 8 and 32 times the block area.
constexpr int kP1 = 8 * kBlockSize * kBlockSize;
constexpr int kP2 = 32 * kBlockSize * kBlockSize;
// A match must beat the second best by this many per cent.
constexpr int kUniquenessRatio = 10;
// Connected regions of at most this many pixels whose disparities vary by at most kSpeckleRange
// (in whole pixels) are removed as speckles.
constexpr int kSpeckleWindow = 100;
constexpr int kSpeckleRange = 2;
// Largest difference (pixels) allowed between the left-to-right and the right-to-left match.
constexpr int kDisp12MaxDiff = 1;
// SGBM's fixed point: disparities come as 16-bit integers in 1/16 pixel.
constexpr float kSgbmScale = 1.0f / 16.0f;

// `n` rounded up to a multiple of 16, at least 16: SGBM's ranges come in steps of 16.
int roundUp16(int n) { return std::max(16, (n + 15) / 16 * 16); }

// Fills the invalid runs of one row; returns false when the row has no valid pixel.
bool fillRow(float* row, int width, float invalidBelow)
{
    int x = 0;
    bool anyValid = false;
    float leftValue = 0;
    bool haveLeft = false;
    while (x < width) {
        if (row[x] >= invalidBelow) {
            leftValue = row[x];
            haveLeft = anyValid = true;
            ++x;
            continue;
        }
        // a run of invalid pixels [x, end)
        int end = x;
        while (end < width && !(row[end] >= invalidBelow))
            ++end;
        const bool haveRight = end < width;
        if (!haveLeft && !haveRight)
            return false;
        float fill;
        if (haveLeft && haveRight)
            fill = std::min(leftValue, row[end]);
        else
            fill = haveLeft ? leftValue : row[end];
        std::fill(row + x, row + end, fill);
        x = end;
    }
    return anyValid;
}

}  // namespace

int defaultDisparityRange(int width)
{
    return roundUp16((width + 7) / 8);
}

void fillInvalidDisparities(cv::Mat& disparity, float invalidBelow)
{
    CV_Assert(disparity.type() == CV_32FC1);
    const int H = disparity.rows, W = disparity.cols;

    // along each row
    std::vector<char> rowValid(H, 0);
    for (int y = 0; y < H; ++y)
        rowValid[y] = fillRow(disparity.ptr<float>(y), W, invalidBelow);

    // rows without a valid pixel copy the nearest filled row (the one above on a tie)
    int lastValid = -1;
    for (int y = 0; y < H; ++y) {
        if (rowValid[y]) {
            lastValid = y;
            continue;
        }
        int nextValid = y + 1;
        while (nextValid < H && !rowValid[nextValid])
            ++nextValid;
        int source = -1;
        if (lastValid >= 0 && (nextValid >= H || y - lastValid <= nextValid - y))
            source = lastValid;
        else if (nextValid < H)
            source = nextValid;
        if (source >= 0)
            disparity.row(source).copyTo(disparity.row(y));
        else
            disparity.row(y).setTo(0);
    }
}

cv::Mat disparityFromStereo(const cv::Mat& left, const cv::Mat& right, int range)
{
    // both views as 8-bit grey of one size
    const cv::Mat left_grey = greyForMatching(left, "the image");
    const cv::Mat right_grey = greyForMatching(right, "the right view");
    checkSameSize(left, "the image", right, "the right view");
    if (range < 0)
        throw FrameCueError("the disparity range must not be negative");
    // no disparity reaches the image's width, so a larger range only costs time
    const int wanted = range == 0 ? defaultDisparityRange(left.cols) : range;
    const int numDisparities = roundUp16(std::min(wanted, left.cols));

    // SGBM's 3-way mode needs more columns than the range: narrower views get replicated columns
    // on the right, which match nothing of the image's own pixels, and the map is cut back
    cv::Mat l = left_grey, r = right_grey;
    const int padRight = std::max(0, numDisparities + 1 - left.cols);
    if (padRight > 0) {
        cv::copyMakeBorder(left_grey, l, 0, 0, 0, padRight, cv::BORDER_REPLICATE);
        cv::copyMakeBorder(right_grey, r, 0, 0, 0, padRight, cv::BORDER_REPLICATE);
    }

    // semi-global matching, fixed point in 1/16 pixel
    cv::Ptr<cv::StereoSGBM> sgbm =
        cv::StereoSGBM::create(0, numDisparities, kBlockSize, kP1, kP2, kDisp12MaxDiff, 0,
                               kUniquenessRatio, kSpeckleWindow, kSpeckleRange,
                               cv::StereoSGBM::MODE_SGBM_3WAY);
    cv::Mat disparity_fixed;
    sgbm->compute(l, r, disparity_fixed);
    if (padRight > 0)
        disparity_fixed = disparity_fixed(cv::Rect(0, 0, left.cols, left.rows));

    // pixels, invalid ones (SGBM writes (minDisparity - 1) * 16 = -16) filled
    cv::Mat disparity_float;
    disparity_fixed.convertTo(disparity_float, CV_32F, kSgbmScale);
    fillInvalidDisparities(disparity_float, 0.0f);
    return disparity_float;
}

}  // namespace polarcut
