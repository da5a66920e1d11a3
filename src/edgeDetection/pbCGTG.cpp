// pbCGTG, pbCGTG_NoMaxSup and nonmaxsup: the programs' names for the colour-and-texture detector
// and the thinning (boundaryDetectors/pbDetectors.h, orientedPb.h), under the programs' run: its
// events print the progress, the texture comes from the files beside the executable, and a
// refusal ends the process with the programs' message.
#include "edgeDetection/pbCGTG.h"

#include <utility>

#include "base/error.h"
#include "boundaryDetectors/orientedPb.h"
#include "boundaryDetectors/pbDetectors.h"
#include "edgeDetection/savgol.h"
#include "edgeDetection/textureGradient.h"

cv::Mat nonmaxsup(const cv::Mat& prob, double theta)
{
    CV_Assert(prob.type() == CV_32FC1);
    return boundary::nonMaxSuppression(prob, theta);
}

namespace {

// The detector under the programs' run. The texture step ends the process itself on a refusal
// (detTGInto), so what is thrown here comes from the colour gradient.
void programsPb(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori, bool thin)
{
    try {
        boundary::colourTexturePb(im, grad, ori, thin, programRun(),
                                  [](const cv::Mat& image, int norient, double* gtheta, std::vector<cv::Mat> buffers) {
                                      return detTGInto(image, norient, gtheta, std::move(buffers));
                                  });
    } catch (const polarcut::Error& e) {
        endOnGradientError(e, "\n");
    }
}

}  // namespace

void pbCGTG(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori) { programsPb(im, grad, ori, true); }

void pbCGTG_NoMaxSup(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori) { programsPb(im, grad, ori, false); }
