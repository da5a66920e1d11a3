#include "edgeDetection/savgol.h"

// ---- parabola fit ----------------------------------------------------------------------------

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace {

// Semi-axes below this are raised to it: from 1.5 on, the window holds the centre and its four
// direct neighbours, which give three distinct values of the fit coordinate, so the normal
// matrix of the parabola fit is always invertible.
constexpr double kParabMinSemiAxis = 1.5;

// Degree of the fitted polynomial (a parabola) and the number of its coefficients.
constexpr int kParabDegree = 2;
constexpr int kParabNumCoeffs = kParabDegree + 1;

// The filter returns coefficient 0 of the fit, the constant term: the parabola's value at the
// window's centre.
constexpr int kParabReturnedCoeff = 0;

// Raises a semi-axis to the minimum.
double boundedSemiAxis(double r) { return r < kParabMinSemiAxis ? kParabMinSemiAxis : r; }

// Builds the (2 wr + 1) x (2 wr + 1) correlation kernel of the fit; `wr` receives its half-size.
cv::Mat parabolaKernel(double ra, double rb, double theta, int& wr)
{
    const double ira2 = 1.0 / (ra * ra);
    const double irb2 = 1.0 / (rb * rb);
    wr = static_cast<int>(std::floor(std::max(ra, rb)));
    const int wd = 2 * wr + 1;
    const double sint = std::sin(theta);
    const double cost = std::cos(theta);

    // the window: offsets whose (across, along) coordinates lie in the ellipse, boundary included
    struct Offset { int u, v; double ai; };
    std::vector<Offset> window;
    window.reserve(static_cast<size_t>(wd) * wd);
    for (int u = -wr; u <= wr; ++u) {
        for (int v = -wr; v <= wr; ++v) {
            const double ai = -u * sint + v * cost;
            const double bi = u * cost + v * sint;
            if (ai * ai * ira2 + bi * bi * irb2 <= 1.0)
                window.push_back({u, v, ai});
        }
    }

    // moments of the fit coordinate: xx[p] = sum of ai^p, p = 0 .. 2 kParabDegree
    double xx[2 * kParabDegree + 1] = {};
    for (const Offset& o : window) {
        double power = 1.0;
        for (double& m : xx) {
            m += power;
            power *= o.ai;
        }
    }

    // normal matrix A(r, s) = xx[r + s], inverted by LU
    cv::Mat A(kParabNumCoeffs, kParabNumCoeffs, CV_64FC1);
    for (int r = 0; r < kParabNumCoeffs; ++r)
        for (int c = 0; c < kParabNumCoeffs; ++c)
            A.at<double>(r, c) = xx[r + c];
    cv::Mat Ainv;
    cv::invert(A, Ainv, cv::DECOMP_LU);

    // kernel: the weight of each window offset in the returned coefficient
    cv::Mat filt = cv::Mat::zeros(wd, wd, CV_32FC1);
    const double* coeffRow = Ainv.ptr<double>(kParabReturnedCoeff);
    for (const Offset& o : window) {
        double weight = 0.0;
        double power = 1.0;
        for (int c = 0; c < kParabNumCoeffs; ++c) {
            weight += coeffRow[c] * power;
            power *= o.ai;
        }
        filt.at<float>(o.v + wr, o.u + wr) = static_cast<float>(weight);
    }
    return filt;
}

}  // namespace

cv::Mat fitparab(const cv::Mat& z, double ra, double rb, double theta)
{
    return savgolFilter(z, boundedSemiAxis(ra), boundedSemiAxis(rb), theta);
}

cv::Mat savgolFilter(const cv::Mat& z, double ra, double rb, double theta)
{
    CV_Assert(z.type() == CV_32FC1);
    CV_Assert(std::isfinite(ra) && std::isfinite(rb) && std::isfinite(theta));

    int wr = 0;
    const cv::Mat filt = parabolaKernel(boundedSemiAxis(ra), boundedSemiAxis(rb), theta, wr);

    // Correlate with the map taken as 0 outside itself. BORDER_ISOLATED keeps a view into a
    // larger matrix from reading its parent's pixels as the border.
    cv::Mat result(z.size(), CV_32FC1);
    if (z.empty())
        return result;
    cv::filter2D(z, result, CV_32F, filt, cv::Point(wr, wr), 0.0,
                 cv::BORDER_CONSTANT | cv::BORDER_ISOLATED);
    return result;
}

namespace savgol {

double round(double x)
{
    const double up = std::ceil(x);
    return x + 0.5 > up ? up : std::floor(x);
}

}  // namespace savgol


// ---- oriented half-disc gradients ------------------------------------------------------------

// ---- colour and brightness gradients ---------------------------------------------------------
