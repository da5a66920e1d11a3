// pbBG: brightness gradient, logistic model, orientation choice, parabola fit, thinning.
//
// The module leaves detBG, fitparab and nonmaxsup to the program it is linked into.
#include "edgeDetection/pbBG.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "edgeDetection/pbCGTG.h"
#include "edgeDetection/savgol.h"

namespace {

// Number of orientations and the radius of the parabola fit applied to each.
constexpr int kNumOrient = 8;
constexpr double kFitRadius = 2.5;
// Logistic model: offset, then the weight of the brightness gradient.
constexpr double kBeta[2] = {-3.6945, 2.743};

}  // namespace

void pbBG(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori)
{
    const int h = im.rows, w = im.cols;

    // the cue
    double gtheta[kNumOrient];
    std::printf("\nCalculating Brightness gradient");
    std::fflush(stdout);
    std::vector<cv::Mat> bg = detBG(im, kNumOrient, gtheta);

    // boundary probability of every orientation
    std::vector<cv::Mat> orientedPb(kNumOrient);
    for (int i = 0; i < kNumOrient; ++i) {
        orientedPb[i].create(h, w, CV_32FC1);
        for (int y = 0; y < h; ++y) {
            const float* b = bg[i].ptr<float>(y);
            float* out = orientedPb[i].ptr<float>(y);
            for (int x = 0; x < w; ++x) {
                const double tmpSum = kBeta[0] + kBeta[1] * b[x];
                out[x] = static_cast<float>(1.0 / (1.0 + std::exp(-tmpSum)));
            }
        }
        bg[i].release();
    }

    // the winning orientation of every pixel, on the raw probabilities
    cv::Mat maxOri(h, w, CV_32FC1, cv::Scalar(0));
    for (int y = 0; y < h; ++y) {
        float* best = maxOri.ptr<float>(y);
        for (int x = 0; x < w; ++x) {
            int bi = 0;
            float bv = orientedPb[0].ptr<float>(y)[x];
            for (int i = 1; i < kNumOrient; ++i) {
                const float v = orientedPb[i].ptr<float>(y)[x];
                if (v > bv) {
                    bv = v;
                    bi = i;
                }
            }
            best[x] = static_cast<float>(bi);
        }
    }

    // smooth and thin every orientation; each pixel keeps its own orientation's value
    cv::Mat pb(h, w, CV_32FC1, cv::Scalar(0));
    cv::Mat theta(h, w, CV_32FC1, cv::Scalar(0));
    for (int i = 0; i < kNumOrient; ++i) {
        cv::Mat tmp = fitparab(orientedPb[i], kFitRadius, kFitRadius, gtheta[i]);
        cv::Mat pbi = nonmaxsup(tmp, gtheta[i]);
        const float angle = static_cast<float>(gtheta[i]);
        for (int y = 0; y < h; ++y) {
            const float* mo = maxOri.ptr<float>(y);
            const float* p = pbi.ptr<float>(y);
            float* dst = pb.ptr<float>(y);
            float* th = theta.ptr<float>(y);
            for (int x = 0; x < w; ++x) {
                if (mo[x] != static_cast<float>(i))
                    continue;
                if (p[x] > dst[x])
                    dst[x] = p[x];
                th[x] = angle;
            }
        }
    }

    // clamp to [0, 1] and hand over
    cv::min(pb, 1.0, pb);
    cv::max(pb, 0.0, pb);
    if (grad.rows < h || grad.cols < w || grad.type() != CV_32FC1)
        grad.create(h, w, CV_32FC1);
    if (ori.rows < h || ori.cols < w || ori.type() != CV_32FC1)
        ori.create(h, w, CV_32FC1);
    pb.copyTo(grad(cv::Rect(0, 0, w, h)));
    theta.copyTo(ori(cv::Rect(0, 0, w, h)));
}
