#include "edgeDetection/textureGradient.h"

// ---- texton assignment -----------------------------------------------------------------------

// ---- texture gradient ------------------------------------------------------------------------

#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "edgeDetection/savgol.h"

// TEMPORARY until the texton assignment is merged in.
void assignTextons(cv::Mat& tmap, const cv::Mat& grayImg);

namespace {

// Number of textons and the disc radius as a fraction of the image diagonal.
constexpr int kNumTextons = 64;
constexpr double kTextureRadius = 0.02;

}  // namespace

std::vector<cv::Mat> detTG(const cv::Mat& im, int norient, double* gtheta)
{
    const double imDiag =
        std::sqrt(static_cast<double>(im.rows) * im.rows + static_cast<double>(im.cols) * im.cols);

    // grey level in [0, 1]
    cv::Mat grey = greyUnit(im);

    // texton labels 1..64
    cv::Mat tmap(im.rows, im.cols, CV_32FC1);
    assignTextons(tmap, grey);
    grey.release();

    std::printf("\n\ttexture:");
    const cv::Mat noSimilarity;  // the chi-squared path never reads it
    return tgmo(tmap, kNumTextons, kTextureRadius * imDiag, gtheta, norient, noSimilarity, 1);
}
