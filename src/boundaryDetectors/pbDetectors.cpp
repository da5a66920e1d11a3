#include "boundaryDetectors/pbDetectors.h"

#include <cmath>
#include <functional>
#include <utility>

#include "boundaryDetectors/brightnessCombination.h"
#include "boundaryDetectors/orientedPb.h"
#include "gradients/discRadii.h"
#include "gradients/parabolaFit.h"
#include "texture/textons.h"

namespace boundary {

namespace {

// Number of orientations.
constexpr int kNumOrient = kPbOrientations;
// Logistic model: offset, then the weights of the L, a, b and texture gradients.
constexpr double kBeta[5] = {-4.5016, 1.6921, 0.9562, 1.0045, 2.8116};
}  // namespace

std::vector<cv::Mat> textonGradients(const cv::Mat& tmap, int norient, double* gtheta, const gradients::GradientRun& run,
                                     std::vector<cv::Mat> buffers)
{
    const cv::Mat noSimilarity;  // the chi-squared path never reads it
    gradients::tellStage(run, gradients::Stage::Texture);
    return gradients::orientedGradients(tmap, kTextureTextons, kTextureRadius * gradients::imageDiagonal(tmap), gtheta,
                                        norient, noSimilarity, 1, run, std::move(buffers));
}

std::vector<cv::Mat> textureGradients(const cv::Mat& im, int norient, double* gtheta, const gradients::GradientRun& run,
                                      const TextureBank& bank, std::vector<cv::Mat> buffers)
{
    return textonGradients(assignTextons(gradients::greyUnit(im), bank), norient, gtheta, run, std::move(buffers));
}

// The cues are combined as they are made: the logistic model's sum of every orientation is kept
// in double and each colour channel's term added (in the model's order) as soon as its maps
// exist; their memory then serves the next channel's maps and the texture's, over which the
// probabilities are written. So eight sums and eight maps are held instead of the 32 maps of
// the four cues.
void colourTexturePb(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori, bool thin, const gradients::GradientRun& run,
                     const TextureGradients& texture)
{
    const int h = im.rows, w = im.cols;

    // the colour cues, each channel added to the sums
    gradients::tellStage(run, gradients::Stage::ColourCue);
    double gtheta[kNumOrient];
    std::vector<cv::Mat> sums(kNumOrient);
    std::vector<cv::Mat> spare;
    auto addChannel = [&](int channel, std::vector<cv::Mat>& maps) {
        cv::parallel_for_(cv::Range(0, kNumOrient), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                const double beta = kBeta[1 + channel];
                if (channel == 0)
                    sums[i].create(h, w, CV_64FC1);
                for (int y = 0; y < h; ++y) {
                    const float* g = maps[i].ptr<float>(y);
                    double* sum = sums[i].ptr<double>(y);
                    if (channel == 0) {
                        for (int x = 0; x < w; ++x) {
                            double tmpSum = kBeta[0];
                            tmpSum += beta * g[x];
                            sum[x] = tmpSum;
                        }
                    } else {
                        for (int x = 0; x < w; ++x)
                            sum[x] += beta * g[x];
                    }
                }
            }
        });
        if (channel == 2)
            spare = std::move(maps);
    };
    gradients::colourGradients(im, kNumOrient, gtheta, run, addChannel);

    // the texture cue in the colour maps' memory
    gradients::tellStage(run, gradients::Stage::TextureCue);
    std::vector<cv::Mat> tg = texture(im, kNumOrient, gtheta, std::move(spare));
    gradients::tellStage(run, gradients::Stage::CuesDone);

    // boundary probability of every orientation, written over its texture gradient (each pixel
    // is read before it is written)
    std::vector<cv::Mat> orientedPb(kNumOrient);
    cv::parallel_for_(cv::Range(0, kNumOrient), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            if (tg[i].isContinuous() && tg[i].type() == CV_32FC1 && tg[i].size() == cv::Size(w, h) &&
                tg[i].u != nullptr && tg[i].u->refcount == 1)
                orientedPb[i] = tg[i];
            else
                orientedPb[i].create(h, w, CV_32FC1);
            for (int y = 0; y < h; ++y) {
                const double* sum = sums[i].ptr<double>(y);
                const float* tgr = tg[i].ptr<float>(y);
                float* out = orientedPb[i].ptr<float>(y);
                for (int x = 0; x < w; ++x) {
                    double tmpSum = sum[x];
                    tmpSum += kBeta[4] * tgr[x];
                    out[x] = static_cast<float>(1.0 / (1.0 + std::exp(-tmpSum)));
                }
            }
            sums[i].release();
            tg[i].release();
        }
    });

    // hand over: assembled straight into the outputs, unless these share memory (then the
    // orientations are written last, as a copy would leave them)
    if (grad.rows < h || grad.cols < w || grad.type() != CV_32FC1)
        grad.create(h, w, CV_32FC1);
    if (ori.rows < h || ori.cols < w || ori.type() != CV_32FC1)
        ori.create(h, w, CV_32FC1);
    cv::Mat gradView = grad(cv::Rect(0, 0, w, h)), oriView = ori(cv::Rect(0, 0, w, h));
    const bool shared = grad.datastart < ori.dataend && ori.datastart < grad.dataend;
    if (!shared) {
        assembleOrientedPbInPlace(orientedPb, gtheta, thin, gradView, oriView);
        return;
    }
    cv::Mat pb, theta;
    assembleOrientedPbInPlace(orientedPb, gtheta, thin, pb, theta);
    pb.copyTo(gradView);
    theta.copyTo(oriView);
}

void colourTexturePb(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori, bool thin, const gradients::GradientRun& run,
                     const TextureBank& bank)
{
    colourTexturePb(im, grad, ori, thin, run,
                    [&](const cv::Mat& image, int norient, double* gtheta, std::vector<cv::Mat> buffers) {
                        return textureGradients(image, norient, gtheta, run, bank, std::move(buffers));
                    });
}

void brightnessPb(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori, const gradients::GradientRun& run)
{
    brightnessCombination(
        im, grad, ori,
        [&](const cv::Mat& image, int norient, double* gtheta) {
            return gradients::brightnessGradients(image, norient, gtheta, run);
        },
        [](const cv::Mat& z, double ra, double rb, double theta) { return gradients::parabolaFit(z, ra, rb, theta); },
        [](const cv::Mat& prob, double theta) { return nonMaxSuppression(prob, theta); },
        [](int n, const std::function<void(int)>& body) {
            cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
                for (int i = r.start; i < r.end; ++i)
                    body(i);
            });
        });
}

}  // namespace boundary
