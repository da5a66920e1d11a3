// colourGradients: the colour and brightness gradients, the L*a*b* channels or the grey level
// binned and handed to the orientation workers; see orientedGradients.h.
#include "gradients/orientedGradients.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base/error.h"
#include "gradients/discRadii.h"

namespace gradients {

namespace {

// Gamma applied to the [0, 1] colour samples before the L*a*b* conversion.
constexpr double kGamma = 2.5;
// Range of a* and b* mapped onto [0, 1].
constexpr double kAbMin = -73.0;
constexpr double kAbMax = 95.0;
// Bins per channel and the width of the bin similarity.
constexpr int kNumBins = 32;
// Similarity fades over 0.1 of the unit channel, which is 3.2 bins of width 1/32.
constexpr double kSigmaSim = 0.1;
// The stages of the three colour channels.
constexpr Stage kChannelStage[3] = {Stage::ColourL, Stage::ColourA, Stage::ColourB};

}  // namespace

double imageDiagonal(const cv::Mat& im)
{
    // The casts come before the products, so the squares are formed in double and cannot overflow
    // int.
    return std::sqrt(static_cast<double>(im.rows) * im.rows + static_cast<double>(im.cols) * im.cols);
}

std::vector<cv::Mat> colourGradients(const cv::Mat& im, int norient, double* theta, const GradientRun& run)
{
    // Sized with the same lower bound of 1 that the overload puts on norient, so a request for 0
    // orientations still has room for its 3 maps.
    std::vector<cv::Mat> cg(3 * std::max(1, norient));
    colourGradients(im, norient, theta, run, [&](int channel, std::vector<cv::Mat>& maps) {
        // Channel-major order: with 8 orientations, channel 1 at orientation 2 lands at 1 * 8 + 2
        // = 10.
        for (size_t o = 0; o < maps.size(); ++o)
            cg[channel * maps.size() + o] = maps[o];
        // Dropping these headers keeps the maps now held in cg from being handed on as storage for
        // the next channel.
        maps.clear();
    });
    return cg;
}

// Calls consume once per channel, in the order L*, a*, b*, and only after all three channels have
// passed the range check. A consumer may move maps out or leave them for reuse.
void colourGradients(const cv::Mat& im, int norient, double* theta, const GradientRun& run,
                     const std::function<void(int channel, std::vector<cv::Mat>& maps)>& consume)
{
    const double imDiag = imageDiagonal(im);
    if (im.channels() != 3)
        throw polarcut::Error("This is currently working with color images only.");

    std::vector<cv::Mat> chans = labUnitChannels(im);

    if (norient < 1)
        norient = 1;
    const int nbins = std::max(1, kNumBins);
    for (int i = 0; i < 3; ++i) {
        // An empty channel keeps both limits at 0 and so passes the check.
        double minVal = 0.0, maxVal = 0.0;
        if (!chans[i].empty())
            cv::minMaxLoc(chans[i], &minVal, &maxVal);
        if (minVal < 0 || maxVal > 1)
            throw polarcut::Error("error -- pixel values out of range [0,1]");
        // Reported when a bin is wider than the similarity, i.e. with fewer than 10 bins for 0.1.
        if (nbins < 1.0 / kSigmaSim && run.events != nullptr)
            run.events->coarseBins(nbins, kSigmaSim);
    }

    std::vector<cv::Mat> maps;  // what the consumer leaves of one channel's maps serves the next
    for (int i = 0; i < 3; ++i) {
        const cv::Mat csim = colorsim(nbins, kSigmaSim);
        const cv::Mat cmap = binMap(chans[i], nbins);
        tellStage(run, kChannelStage[i]);
        maps = orientedGradients(cmap, nbins, kColourRadius[i] * imDiag, theta, norient, csim, 0, run, std::move(maps));
        consume(i, maps);
    }
}

// Takes grey, BGR or BGRA input, where the colour gradients insist on 3 channels, and makes no
// range check of its own.
std::vector<cv::Mat> brightnessGradients(const cv::Mat& im, int norient, double* gtheta, const GradientRun& run)
{
    const double imDiag = imageDiagonal(im);

    const cv::Mat grey = greyUnit(im);
    const cv::Mat bmap = binMap(grey, kNumBins);
    const cv::Mat bsim = colorsim(kNumBins, kSigmaSim);
    tellStage(run, Stage::Brightness);
    return orientedGradients(bmap, kNumBins, kBrightnessRadius * imDiag, gtheta, norient, bsim, 0, run);
}

std::vector<cv::Mat> labUnitChannels(const cv::Mat& im)
{
    // gamma-corrected [0, 1] colour, then CIE L*a*b*
    cv::Mat lab;
    im.convertTo(lab, CV_32FC3, 1.0 / 255.0);
    // The power must follow the scaling, since it maps [0, 1] onto itself: level 128 becomes
    // 0.502, then about 0.18.
    cv::pow(lab, kGamma, lab);
    cv::cvtColor(lab, lab, cv::COLOR_BGR2Lab);

    // every channel onto [0, 1]
    std::vector<cv::Mat> chans;
    cv::split(lab, chans);
    // L* of a float image spans 0 to 100. It is not clamped here, unlike a* and b*.
    chans[0] *= 0.01;
    for (int i = 1; i < 3; ++i) {
        // A neutral a* of 0 becomes 73 / 168, about 0.435; values outside the range saturate at 0
        // or 1.
        chans[i] = (chans[i] - kAbMin) * (1.0 / (kAbMax - kAbMin));
        cv::min(chans[i], 1.0, chans[i]);
        cv::max(chans[i], 0.0, chans[i]);
    }
    return chans;
}

cv::Mat greyUnit(const cv::Mat& im)
{
    cv::Mat grey;
    if (im.channels() == 3)
        cv::cvtColor(im, grey, cv::COLOR_BGR2GRAY);
    else if (im.channels() == 4)
        cv::cvtColor(im, grey, cv::COLOR_BGRA2GRAY);
    else
        grey = im;
    cv::Mat unit;
    grey.convertTo(unit, CV_32F, 1.0 / 255.0);
    return unit;
}

cv::Mat binMap(const cv::Mat& channel, int nbins)
{
    cv::Mat scaled = channel * static_cast<double>(nbins);
    cv::Mat bins(channel.size(), CV_32FC1);
    for (int y = 0; y < scaled.rows; ++y) {
        const float* s = scaled.ptr<float>(y);
        float* b = bins.ptr<float>(y);
        for (int x = 0; x < scaled.cols; ++x)
            b[x] = std::max(1.0f, std::ceil(s[x]));
    }
    return bins;
}

// Despite the name, entries are dissimilarities: 0 on the diagonal, rising towards 1 for distant
// bins. Adjacent bins of 32 at sigma 0.1 give 1 - exp(-50 / 1024), about 0.048. The matrix is
// symmetric, and sigma must not be 0.
cv::Mat colorsim(int nbins, double sigma)
{
    if (nbins < 1)
        nbins = 1;
    cv::Mat sim(nbins, nbins, CV_32FC1);
    const double scale = -1.0 / (2.0 * sigma * sigma);
    for (int i = 0; i < nbins; ++i) {
        // Bin centres on the unit scale; row i stands for label i + 1 of binMap.
        const double ci = ((i + 1) - 0.5) / nbins;
        float* row = sim.ptr<float>(i);
        for (int j = 0; j < nbins; ++j) {
            const double cj = ((j + 1) - 0.5) / nbins;
            const double d = std::abs(cj - ci);
            row[j] = static_cast<float>(1.0 - std::exp(d * d * scale));
        }
    }
    return sim;
}

}  // namespace gradients
