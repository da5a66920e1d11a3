// brightnessCombination: the brightness detector's combination, shared by the program's pbBG and
// the library's brightnessPb, each with its own brightness gradient, parabola fit and thinning.
//
// Per orientation o (angle o*pi/8, 8 orientations) the brightness gradient B goes through the
// logistic model pb_o = 1 / (1 + exp(-(-3.6945 + 2.743 B))). Every pixel takes the orientation
// with the largest pb_o (before smoothing; ties to the lowest index); every orientation's map is
// fitted with a parabola of radius 2.5 and thinned, and each pixel keeps the value of its own
// winning orientation, clamped to [0, 1].
//
// The template needs nothing but OpenCV and the three steps it is given, so that a translation
// unit that instantiates it leaves exactly those steps and OpenCV to the program it is linked
// into. It prints nothing and keeps no state; it throws what its steps and OpenCV throw.
#pragma once

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

namespace boundary {

/// Runs `body(i)` for i = 0..n-1 in order, on the calling thread.
struct SerialOrientations
{
    template <class Body>
    void operator()(int n, Body body) const
    {
        for (int i = 0; i < n; ++i)
            body(i);
    }
};

/// Brightness boundary probability of `im` (3 channels B, G, R, 32-bit float, 0..255) from
/// `brightness(im, norient, gtheta)` (norient h x w float gradient maps, their angles written into
/// gtheta), `fit(map, ra, rb, theta)` (a new fitted map) and `thin(map, theta)` (a new thinned
/// map). Writes strengths in [0, 1] into `grad` and angles k*pi/8 into `ori` for every pixel of
/// im's extent; both are 1-channel 32-bit float and at least im's size (otherwise they are
/// (re)allocated to it). `each(n, body)` runs the fit and thinning of the n orientations: each
/// writes only the pixels that it wins, so they may run in any order or at once.
template <class Brightness, class Fit, class Thin, class Each = SerialOrientations>
void brightnessCombination(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori, Brightness brightness, Fit fit, Thin thin,
                           Each each = Each())
{
    // number of orientations, the radius of the parabola fit applied to each, and the logistic
    // model: offset, then the weight of the brightness gradient
    constexpr int kNumOrient = 8;
    constexpr double kFitRadius = 2.5;
    constexpr double kBeta[2] = {-3.6945, 2.743};

    const int h = im.rows, w = im.cols;

    // the cue
    double gtheta[kNumOrient];
    std::vector<cv::Mat> bg = brightness(im, kNumOrient, gtheta);

    // boundary probability of every orientation
    std::vector<cv::Mat> orientedPb(kNumOrient);
    for (int i = 0; i < kNumOrient; ++i) {
        orientedPb[i].create(h, w, CV_32FC1);
        for (int y = 0; y < h; ++y) {
            const float* b = bg[i].template ptr<float>(y);
            float* out = orientedPb[i].template ptr<float>(y);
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
            float bv = orientedPb[0].template ptr<float>(y)[x];
            for (int i = 1; i < kNumOrient; ++i) {
                const float v = orientedPb[i].template ptr<float>(y)[x];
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
    each(kNumOrient, [&](int i) {
        cv::Mat tmp = fit(orientedPb[i], kFitRadius, kFitRadius, gtheta[i]);
        cv::Mat pbi = thin(tmp, gtheta[i]);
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
    });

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

}  // namespace boundary
