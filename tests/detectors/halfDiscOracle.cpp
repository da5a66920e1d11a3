#include "halfDiscOracle.h"

#include <opencv2/imgproc.hpp>

#include "edgeDetection/savgol.h"
#include "gradients/halfDiscGradient.h"

namespace {

// Added to the chi-squared denominator so that bins empty on both sides contribute 0.
constexpr double kChi2Eps = 1e-10;

}  // namespace

cv::Mat halfDiscGradientReference(const cv::Mat& tmap, int ntex, double sigma, double theta,
                                  const cv::Mat& tsim, int useChi2)
{
    cv::Mat labels;
    tmap.convertTo(labels, CV_32F);
    const int h = labels.rows, w = labels.cols;
    if (labels.empty())
        return cv::Mat(labels.size(), CV_32FC1);

    const gradients::HalfDisc disc = gradients::halfDisc(sigma, theta);
    const cv::Mat& rlmask = disc.rlmask;
    const cv::Mat& rrmask = disc.rrmask;
    const int wr = rlmask.rows / 2;
    const cv::Rect interior(wr, wr, w, h);

    cv::Mat tg = cv::Mat::zeros(h, w, CV_32FC1);
    cv::Mat dmat;  // one row per pixel, one column per label (similarity path)
    if (useChi2 != 1)
        dmat.create(h * w, ntex, CV_32FC1);

    cv::Mat ind, indPad, lPad, rPad;
    for (int v = 1; v <= ntex; ++v) {
        // the indicator image of label v, extended by wr zeros on every side
        cv::compare(labels, static_cast<double>(v), ind, cv::CMP_EQ);
        ind.convertTo(ind, CV_32F, 1.0 / 255.0);
        cv::copyMakeBorder(ind, indPad, wr, wr, wr, wr, cv::BORDER_CONSTANT, cv::Scalar(0));

        // the two half-disc histograms of label v at every pixel
        cv::filter2D(indPad, lPad, CV_32F, rlmask, cv::Point(wr, wr), 0, cv::BORDER_CONSTANT);
        cv::filter2D(indPad, rPad, CV_32F, rrmask, cv::Point(wr, wr), 0, cv::BORDER_CONSTANT);
        const cv::Mat lv = lPad(interior), rv = rPad(interior);

        if (useChi2 == 1) {
            cv::Mat diff = lv - rv;
            cv::Mat sum = lv + rv + kChi2Eps;
            cv::Mat term;
            cv::divide(diff.mul(diff), sum, term, 0.5);
            tg += term;
        } else {
            cv::Mat d = cv::abs(lv - rv);
            d.clone().reshape(1, h * w).copyTo(dmat.col(v - 1));
        }
    }

    if (useChi2 != 1) {
        // the quadratic form d' * tsim * d of every pixel as one matrix product
        cv::Mat tsimF;
        tsim.convertTo(tsimF, CV_32F);
        cv::Mat prod = dmat * tsimF;
        cv::Mat q;
        cv::reduce(prod.mul(dmat), q, 1, cv::REDUCE_SUM, CV_32F);
        tg = q.reshape(1, h).clone();
    }
    return tg;
}

cv::Mat tgsoReference(const cv::Mat& tmap, int ntex, double sigma, double theta,
                      const cv::Mat& tsim, int useChi2)
{
    cv::Mat raw = halfDiscGradientReference(tmap, ntex, sigma, theta, tsim, useChi2);
    if (raw.empty())
        return raw;
    fitparabInPlace(raw, sigma, sigma / 4.0, theta);
    cv::max(raw, 0.0, raw);
    return raw;
}
