// pbBG: brightness gradient, logistic model, orientation choice, parabola fit, thinning
// (boundaryDetectors/brightnessCombination.h).
//
// The module leaves detBG, fitparab and nonmaxsup to the program it is linked into.
#include "edgeDetection/pbBG.h"

#include <cstdio>
#include <vector>

#include "boundaryDetectors/brightnessCombination.h"
#include "edgeDetection/pbCGTG.h"
#include "edgeDetection/savgol.h"

void pbBG(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori)
{
    std::printf("\nCalculating Brightness gradient");
    std::fflush(stdout);
    boundary::brightnessCombination(
        im, grad, ori, [](const cv::Mat& image, int norient, double* gtheta) { return detBG(image, norient, gtheta); },
        [](const cv::Mat& z, double ra, double rb, double theta) { return fitparab(z, ra, rb, theta); },
        [](const cv::Mat& prob, double theta) { return nonmaxsup(prob, theta); });
}
