// halfDiscGradient: the oriented half-disc geometry and the one-pass sliding gradient of a label
// map, shared by the half-disc entry points (halfDiscGradient.cpp) and the orientation workers
// (orientationWorkers.cpp). The disc of radius sigma is cut along the line of angle theta into two
// sides of equal counts; at each pixel the gradient is the chi-squared distance (or the similarity
// distance with tsim) of the label histograms of the two sides. Labels are 1..ntex.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace halfDisc {

// Disc geometry: the two masks and the number of offsets inside the disc.
struct HalfDisc
{
    int wr = 0;
    int count = 0;
    int count1 = 0;
    int count2 = 0;
    cv::Mat rlmask;  // side 1
    cv::Mat rrmask;  // side 2
};

HalfDisc buildHalfDisc(double sigma, double theta);

// All orientations in one pass: the disc slides along every row, keeping the label
// counts L of side 1 of every orientation (as the sums of the regions of side1Regions) and
// those T of the whole disc (as L of the first orientation plus its side 2), each region updated
// only where pixels enter or leave; side 2 is T - L. Rows run in parallel. `raw` receives one h x w float map per angle of `theta`.
void gradientRows(const cv::Mat& tmap, int ntex, double sigma, const double* theta, int norient,
                  const cv::Mat& tsim, int useChi2, std::vector<cv::Mat>& raw);

// The unsmoothed gradient of one orientation.
cv::Mat gradientFast(const cv::Mat& tmap, int ntex, double sigma, double theta, const cv::Mat& tsim,
                     int useChi2);

// The label map as floats, shared when it is float already.
cv::Mat floatLabels(const cv::Mat& tmap);

// Throws polarcut::Error when `tmap` holds a label that is not an integer in 1..ntex.
// (Rows are checked in parallel; a label that is not an integer anywhere is reported before
// any range.)
void checkLabels(const cv::Mat& tmap, int ntex);

}  // namespace halfDisc
