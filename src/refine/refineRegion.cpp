// refineRegion: region models and boundary evidence in a minimum cut on the pixel grid (see
// refineRegion.h).
#include "refine/refineRegion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base/error.h"
#include "core/graph.h"
#include "refine/regionChoiceWeights.h"

namespace polarcut {
namespace {

constexpr int kColourBinsPerChannel = 8;                  ///< Lab: 8 x 8 x 8 joint bins
constexpr int kColourBins = kColourBinsPerChannel * kColourBinsPerChannel * kColourBinsPerChannel;
constexpr int kTextureWords = 32;                         ///< texture words learnt per image
constexpr int kTextureSamples = 6000;                     ///< pixels the words are learnt from
constexpr int kKMeansRounds = 10;
constexpr double kHistogramPrior = 0.05;                  ///< share of a histogram spread over all bins
constexpr double kEvidenceLimit = 4.0;                    ///< |log ratio| is clamped to this
constexpr int kFixationRadius = 2;                        ///< hard-constraint disc (working pixels)
constexpr double kStopFraction = 0.005;                   ///< fewer changed pixels: converged
constexpr int kMinBackgroundSample = 50;                  ///< pixels needed to learn a background
constexpr int kMinSide = 8;                               ///< smaller images keep the region as it is
constexpr double kFrameStrength = 20.0 / 255.0;           ///< boundary strength of the image frame
constexpr double kSealedGrowth = 0.05;                    ///< see withinBarrier
constexpr double kSealedMinShare = 0.04;
constexpr double kStrengthFloor = 0.01;                   ///< added to strengths before their log
constexpr double kCollapsed = 0.02;                       ///< share of the polar region below which a
                                                          ///< candidate has collapsed onto the point
constexpr uchar kFrameSample = 255;                       ///< background sample labels
constexpr uchar kBandSample = 128;
constexpr uchar kFrameInside = 200;                       ///< frame pixels the region holds

using GraphType = Graph<float, float, float>;

// Joint Lab bin of every pixel.
cv::Mat colourBins(const cv::Mat& bgr)
{
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    cv::Mat bins(bgr.size(), CV_32SC1);
    constexpr int shift = 5;  // 256 / 8 levels per channel
    for (int y = 0; y < lab.rows; ++y) {
        const cv::Vec3b* in = lab.ptr<cv::Vec3b>(y);
        int* out = bins.ptr<int>(y);
        for (int x = 0; x < lab.cols; ++x)
            out[x] = ((in[x][0] >> shift) * kColourBinsPerChannel + (in[x][1] >> shift)) * kColourBinsPerChannel +
                     (in[x][2] >> shift);
    }
    return bins;
}

// Texture words: every pixel is described by the local energy of first and second grey-level
// derivatives at two scales; the descriptors are clustered (k-means, deterministic start) into
// kTextureWords words and every pixel gets the nearest word.
cv::Mat textureWords(const cv::Mat& bgr)
{
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(grey, CV_32F, 1.0 / 255);
    std::vector<cv::Mat> feats;
    for (const double sigma : {1.0, 2.0}) {
        cv::Mat s;
        cv::GaussianBlur(grey, s, cv::Size(), sigma, sigma, cv::BORDER_REFLECT);
        const int dxy[5][2] = {{1, 0}, {0, 1}, {2, 0}, {0, 2}, {1, 1}};
        for (const auto& d : dxy) {
            cv::Mat r;
            cv::Sobel(s, r, CV_32F, d[0], d[1], 3, 1.0, 0.0, cv::BORDER_REFLECT);
            r = cv::abs(r);
            cv::GaussianBlur(r, r, cv::Size(), 1.5 * sigma, 1.5 * sigma, cv::BORDER_REFLECT);
            feats.push_back(r);
        }
    }
    const int dims = static_cast<int>(feats.size());
    // each dimension to unit spread over the image
    for (auto& f : feats) {
        cv::Scalar mean, dev;
        cv::meanStdDev(f, mean, dev);
        f = (f - mean[0]) / std::max(dev[0], 1e-6);
    }
    cv::Mat all;
    cv::merge(feats, all);
    all = all.reshape(1, static_cast<int>(all.total()));  // one row per pixel

    const int n = all.rows;
    cv::RNG rng(0x5eed);
    const int samples = std::min(n, kTextureSamples);
    cv::Mat data(samples, dims, CV_32F);
    for (int i = 0; i < samples; ++i)
        all.row(samples == n ? i : rng.uniform(0, n)).copyTo(data.row(i));

    // k-means++ start from the local generator, then Lloyd rounds
    const int k = std::min(kTextureWords, samples);
    cv::Mat centres(k, dims, CV_32F);
    std::vector<float> nearest(samples, std::numeric_limits<float>::max());
    data.row(rng.uniform(0, samples)).copyTo(centres.row(0));
    for (int c = 1; c < k; ++c) {
        double total = 0;
        for (int i = 0; i < samples; ++i) {
            nearest[i] = std::min(nearest[i], static_cast<float>(cv::norm(data.row(i), centres.row(c - 1), cv::NORM_L2SQR)));
            total += nearest[i];
        }
        double pick = rng.uniform(0.0, 1.0) * total;
        int chosen = samples - 1;
        for (int i = 0; i < samples; ++i) {
            pick -= nearest[i];
            if (pick <= 0) {
                chosen = i;
                break;
            }
        }
        data.row(chosen).copyTo(centres.row(c));
    }
    auto assign = [&](const cv::Mat& rows, std::vector<int>& label) {
        label.assign(rows.rows, 0);
        cv::parallel_for_(cv::Range(0, rows.rows), [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i) {
                const float* p = rows.ptr<float>(i);
                float best = std::numeric_limits<float>::max();
                for (int c = 0; c < k; ++c) {
                    const float* q = centres.ptr<float>(c);
                    float d = 0;
                    for (int j = 0; j < dims; ++j)
                        d += (p[j] - q[j]) * (p[j] - q[j]);
                    if (d < best) {
                        best = d;
                        label[i] = c;
                    }
                }
            }
        });
    };
    std::vector<int> label;
    for (int round = 0; round < kKMeansRounds; ++round) {
        assign(data, label);
        cv::Mat sum(k, dims, CV_64F, cv::Scalar(0));
        std::vector<int> count(k, 0);
        for (int i = 0; i < samples; ++i) {
            ++count[label[i]];
            const float* p = data.ptr<float>(i);
            double* s = sum.ptr<double>(label[i]);
            for (int j = 0; j < dims; ++j)
                s[j] += p[j];
        }
        for (int c = 0; c < k; ++c)
            if (count[c] > 0)
                for (int j = 0; j < dims; ++j)
                    centres.at<float>(c, j) = static_cast<float>(sum.at<double>(c, j) / count[c]);
    }
    assign(all, label);
    cv::Mat words(bgr.size(), CV_32SC1);
    std::copy(label.begin(), label.end(), words.ptr<int>(0));
    return words;
}

// Log ratio of the two normalised histograms for every bin. Each histogram gets a prior of
// kHistogramPrior of its own mass spread evenly over the bins, so that a bin neither side has
// seen is neutral whatever the sizes of the two samples.
std::vector<float> logRatio(const std::vector<double>& in, const std::vector<double>& out)
{
    const size_t bins = in.size();
    double nIn = 0, nOut = 0;
    for (size_t b = 0; b < bins; ++b) {
        nIn += in[b];
        nOut += out[b];
    }
    std::vector<float> ratio(bins, 0.0f);
    if (nIn <= 0 || nOut <= 0)
        return ratio;
    const double aIn = kHistogramPrior * nIn / bins, aOut = kHistogramPrior * nOut / bins;
    for (size_t b = 0; b < bins; ++b) {
        const double pIn = (in[b] + aIn) / (nIn * (1 + kHistogramPrior));
        const double pOut = (out[b] + aOut) / (nOut * (1 + kHistogramPrior));
        ratio[b] = static_cast<float>(std::log(pIn / pOut));
    }
    return ratio;
}

// Per-pixel evidence for "inside": the models' log ratios, averaged over a neighbourhood.
cv::Mat regionEvidence(const cv::Mat& colour, const cv::Mat& words, const cv::Mat& inside,
                       const cv::Mat& background, const RefineOptions& opt)
{
    std::vector<double> cIn(kColourBins, 0), cOut(kColourBins, 0), tIn(kTextureWords, 0), tOut(kTextureWords, 0);
    for (int y = 0; y < colour.rows; ++y) {
        const int* c = colour.ptr<int>(y);
        const int* t = words.ptr<int>(y);
        const uchar* in = inside.ptr<uchar>(y);
        const uchar* bg = background.ptr<uchar>(y);
        for (int x = 0; x < colour.cols; ++x) {
            if (bg[x] == kFrameInside) {
                cOut[c[x]] += opt.frameInside;
                tOut[t[x]] += opt.frameInside;
            } else if (in[x]) {
                cIn[c[x]] += 1;
                tIn[t[x]] += 1;
            } else if (bg[x]) {
                const double wgt = bg[x] == kFrameSample ? 1.0 : opt.bandWeight;
                cOut[c[x]] += wgt;
                tOut[t[x]] += wgt;
            }
        }
    }
    const std::vector<float> cRatio = logRatio(cIn, cOut);
    const std::vector<float> tRatio = logRatio(tIn, tOut);
    cv::Mat evidence(colour.size(), CV_32F);
    const float tw = static_cast<float>(opt.textureWeight);
    for (int y = 0; y < colour.rows; ++y) {
        const int* c = colour.ptr<int>(y);
        const int* t = words.ptr<int>(y);
        float* e = evidence.ptr<float>(y);
        for (int x = 0; x < colour.cols; ++x)
            e[x] = std::clamp(cRatio[c[x]] + tw * tRatio[t[x]], static_cast<float>(-kEvidenceLimit),
                              static_cast<float>(kEvidenceLimit));
    }
    if (opt.evidenceRadius > 0)
        cv::GaussianBlur(evidence, evidence, cv::Size(), opt.evidenceRadius, opt.evidenceRadius, cv::BORDER_REFLECT);
    return evidence;
}

// Background sample: the image frame (kFrameSample) and a band around the region (kBandSample),
// both outside the region.
cv::Mat backgroundSample(const cv::Mat& inside, const RefineOptions& opt)
{
    cv::Mat sample(inside.size(), CV_8UC1, cv::Scalar(0));
    const double area = cv::countNonZero(inside);
    const int band = static_cast<int>(std::lround(opt.bandFraction * std::sqrt(area)));
    if (band > 0) {
        cv::Mat grown;
        cv::dilate(inside, grown, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * band + 1, 2 * band + 1)));
        sample.setTo(kBandSample, grown);
    }
    const int frame = std::max(1, static_cast<int>(std::lround(opt.frameFraction * std::min(inside.rows, inside.cols))));
    const cv::Rect innerRect(frame, frame, std::max(0, inside.cols - 2 * frame), std::max(0, inside.rows - 2 * frame));
    cv::Mat frameMask(inside.size(), CV_8UC1, cv::Scalar(255));
    frameMask(innerRect).setTo(0);
    sample.setTo(kFrameSample, frameMask);
    if (opt.frameInside > 0) {
        const cv::Mat leaked = (sample == kFrameSample) & inside;
        sample.setTo(0, inside);
        sample.setTo(kFrameInside, leaked);
    } else {
        sample.setTo(0, inside);
    }
    return sample;
}

// The connected part of `mask` that holds `p`, with its holes filled.
cv::Mat componentWithHolesFilled(const cv::Mat& mask, cv::Point p)
{
    cv::Mat padded;
    cv::copyMakeBorder(mask, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat part(padded.size(), CV_8UC1, cv::Scalar(0));
    if (padded.at<uchar>(p.y + 1, p.x + 1)) {
        cv::Mat fill = padded.clone();
        cv::floodFill(fill, cv::Point(p.x + 1, p.y + 1), cv::Scalar(128), nullptr, cv::Scalar(), cv::Scalar(), 4);
        part = fill == 128;
    }
    // everything the outside cannot reach is inside
    cv::Mat outside = part.clone();
    cv::floodFill(outside, cv::Point(0, 0), cv::Scalar(128), nullptr, cv::Scalar(), cv::Scalar(), 4);
    cv::Mat result = outside != 128;
    return result(cv::Rect(1, 1, mask.cols, mask.rows)).clone();
}

// Boundary map reduced to the working size keeping the strongest value of every block.
cv::Mat reduceBoundary(const cv::Mat& boundary, cv::Size size)
{
    if (boundary.size() == size)
        return boundary.clone();
    const double f = static_cast<double>(boundary.cols) / size.width;
    const int k = std::max(1, static_cast<int>(std::ceil(f)));
    cv::Mat widened;
    cv::dilate(boundary, widened, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
    cv::Mat reduced;
    cv::resize(widened, reduced, size, 0, 0, cv::INTER_AREA);
    return reduced;
}

// One minimum cut: region evidence as terminal capacities, boundary-weighted neighbour costs,
// the fixation disc tied to the source. Returns 255 for the source side.
// Where the refinement may go. When the polar cut's region is sealed by a boundary of strength
// `barrier` or more (in the map's 3 x 3 maximum: the pixels it reaches without crossing one add
// less than kSealedGrowth of its area), the refinement stays within them; otherwise, for a polar
// region of less than kSealedMinShare of the image, and when barrier >= 1, it goes anywhere.
cv::Mat withinBarrier(const cv::Mat& pb, const cv::Mat& polarRegion, double barrier)
{
    // a small sealed region is more often an inner part of the object (an eye, a patch) than
    // the object itself
    if (barrier >= 1.0 || cv::countNonZero(polarRegion) < kSealedMinShare * polarRegion.total())
        return cv::Mat(pb.size(), CV_8UC1, cv::Scalar(255));
    // a boundary line of the map may have gaps of a pixel that its 3 x 3 maximum closes
    cv::Mat near;
    cv::dilate(pb, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    cv::Mat open = (near < barrier) | polarRegion;
    cv::Mat labels;
    const int n = cv::connectedComponents(open, labels, 4, CV_32S);
    std::vector<uchar> reached(n, 0);
    for (int y = 0; y < labels.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        const uchar* p = polarRegion.ptr<uchar>(y);
        for (int x = 0; x < labels.cols; ++x)
            if (p[x])
                reached[l[x]] = 1;
    }
    cv::Mat allowed(pb.size(), CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < labels.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        uchar* a = allowed.ptr<uchar>(y);
        for (int x = 0; x < labels.cols; ++x)
            a[x] = l[x] > 0 && reached[l[x]] ? 255 : 0;
    }
    // only an outline closed all round holds: where the region can leave through a gap, the
    // refinement goes anywhere
    allowed |= polarRegion;
    if (cv::countNonZero(allowed) > (1.0 + kSealedGrowth) * cv::countNonZero(polarRegion))
        return cv::Mat(pb.size(), CV_8UC1, cv::Scalar(255));
    return allowed;
}

// Pixels outside `allowed` are tied to the sink.
cv::Mat cut(const cv::Mat& evidence, const cv::Mat& polar, const cv::Mat& boundary, const cv::Mat& allowed,
            cv::Point fix, const RefineOptions& opt)
{
    const int w = evidence.cols, h = evidence.rows;
    GraphType g(w * h, 2 * w * h);
    g.add_node(w * h);
    const float big = 1e9f;
    for (int y = 0; y < h; ++y) {
        const float* e = evidence.ptr<float>(y);
        const uchar* p = polar.ptr<uchar>(y);
        const uchar* a = allowed.ptr<uchar>(y);
        const float prior = static_cast<float>(opt.polarPrior), bias = static_cast<float>(opt.bias);
        for (int x = 0; x < w; ++x) {
            const float v = static_cast<float>(opt.regionWeight) * (e[x] + (p[x] ? prior : -prior) - bias);
            const bool pinned = (x - fix.x) * (x - fix.x) + (y - fix.y) * (y - fix.y) <= kFixationRadius * kFixationRadius;
            if (pinned)
                g.add_tweights(y * w + x, big, 0.0f);
            else if (!a[x])
                g.add_tweights(y * w + x, 0.0f, big);
            else
                g.add_tweights(y * w + x, std::max(v, 0.0f), std::max(-v, 0.0f));
        }
    }
    const float lambda = static_cast<float>(opt.smoothness);
    const float scale = static_cast<float>(1.0 / std::max(opt.boundaryScale, 1e-6));
    for (int y = 0; y < h; ++y) {
        const float* b = boundary.ptr<float>(y);
        const float* below = y + 1 < h ? boundary.ptr<float>(y + 1) : nullptr;
        for (int x = 0; x < w; ++x) {
            if (x + 1 < w) {
                const float c = lambda * std::exp(-scale * std::max(b[x], b[x + 1]));
                g.add_edge(y * w + x, y * w + x + 1, c, c);
            }
            if (below) {
                const float c = lambda * std::exp(-scale * std::max(b[x], below[x]));
                g.add_edge(y * w + x, (y + 1) * w + x, c, c);
            }
        }
    }
    g.maxflow();
    cv::Mat result(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y) {
        uchar* r = result.ptr<uchar>(y);
        for (int x = 0; x < w; ++x)
            r[x] = g.what_segment(y * w + x, GraphType::SINK_SIDE) == GraphType::SOURCE_SIDE ? 255 : 0;
    }
    return result;
}

// 1 - Bhattacharyya coefficient of two histograms (0: the same distribution, 1: disjoint); 0
// when either is empty.
double separation(const std::vector<double>& a, const std::vector<double>& b)
{
    double na = 0, nb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        na += a[i];
        nb += b[i];
    }
    if (na <= 0 || nb <= 0)
        return 0.0;
    double bc = 0;
    for (size_t i = 0; i < a.size(); ++i)
        bc += std::sqrt(a[i] / na * b[i] / nb);
    return std::max(0.0, 1.0 - bc);
}

// What the region choice weighs, for one region at working size (see RegionFeature).
std::array<double, kRegionFeatures> regionFeatures(const cv::Mat& region, const cv::Mat& polar, const cv::Mat& pb,
                                                   const cv::Mat& near, const cv::Mat& colour, const cv::Mat& words,
                                                   const RefineOptions& opt)
{
    std::array<double, kRegionFeatures> f{};
    const int w = region.cols, h = region.rows;
    const double total = static_cast<double>(region.total());
    const double area = std::max(1, cv::countNonZero(region));
    const double polarArea = std::max(1, cv::countNonZero(polar));

    // the outline: strength along it, its share on the image frame, its length
    double outline = 0;
    long outlinePixels = 0, framePixels = 0;
    for (int y = 0; y < h; ++y) {
        const uchar* r = region.ptr<uchar>(y);
        const uchar* up = y > 0 ? region.ptr<uchar>(y - 1) : nullptr;
        const uchar* down = y + 1 < h ? region.ptr<uchar>(y + 1) : nullptr;
        const float* s = near.ptr<float>(y);
        for (int x = 0; x < w; ++x) {
            if (!r[x])
                continue;
            if (!up || !down || x == 0 || x == w - 1) {
                outline += kFrameStrength;
                ++outlinePixels;
                ++framePixels;
            } else if (!up[x] || !down[x] || !r[x - 1] || !r[x + 1]) {
                outline += s[x];
                ++outlinePixels;
            }
        }
    }
    f[OutlineStrength] = std::log(kStrengthFloor + (outlinePixels > 0 ? outline / outlinePixels : 0.0));
    f[FrameShare] = outlinePixels > 0 ? static_cast<double>(framePixels) / outlinePixels : 0.0;
    f[Compactness] = std::log(std::max(1.0, static_cast<double>(outlinePixels * outlinePixels) / (4 * CV_PI * area)));

    // boundary strength inside, away from the outline
    cv::Mat core;
    cv::erode(region, core, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    f[InnerStrength] = std::log(kStrengthFloor + (cv::countNonZero(core) > 0 ? cv::mean(pb, core)[0] : 0.0));

    f[AreaShare] = std::log(area / total);
    f[GrowthOverPolar] = std::log(area / polarArea);
    const double inter = cv::countNonZero(region & polar), uni = cv::countNonZero(region | polar);
    f[PolarOverlap] = uni > 0 ? inter / uni : 0.0;

    // how the region's colours and textures differ from a ring around it and from the frame
    const int band = std::max(2, static_cast<int>(std::lround(opt.bandFraction * std::sqrt(area))));
    cv::Mat ring;
    cv::dilate(region, ring, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * band + 1, 2 * band + 1)));
    ring.setTo(0, region);
    const int frame = std::max(1, static_cast<int>(std::lround(opt.frameFraction * std::min(w, h))));
    cv::Mat frameMask(region.size(), CV_8UC1, cv::Scalar(255));
    frameMask(cv::Rect(frame, frame, std::max(0, w - 2 * frame), std::max(0, h - 2 * frame))).setTo(0);
    frameMask.setTo(0, region);
    std::vector<double> cIn(kColourBins, 0), cRing(kColourBins, 0), cFrame(kColourBins, 0);
    std::vector<double> tIn(kTextureWords, 0), tRing(kTextureWords, 0), tFrame(kTextureWords, 0);
    for (int y = 0; y < h; ++y) {
        const uchar* r = region.ptr<uchar>(y);
        const uchar* g = ring.ptr<uchar>(y);
        const uchar* fr = frameMask.ptr<uchar>(y);
        const int* c = colour.ptr<int>(y);
        const int* t = words.ptr<int>(y);
        for (int x = 0; x < w; ++x) {
            if (r[x]) {
                ++cIn[c[x]];
                ++tIn[t[x]];
                continue;
            }
            if (g[x]) {
                ++cRing[c[x]];
                ++tRing[t[x]];
            }
            if (fr[x]) {
                ++cFrame[c[x]];
                ++tFrame[t[x]];
            }
        }
    }
    f[ColourAgainstRing] = separation(cIn, cRing);
    f[TextureAgainstRing] = separation(tIn, tRing);
    f[ColourAgainstFrame] = separation(cIn, cFrame);
    f[TextureAgainstFrame] = separation(tIn, tFrame);
    return f;
}

// The region at working size brought back to the image's size as refineRegion returns it: a
// region within keepPolar of the polar cut's is the polar cut's own (drawn at full resolution,
// and as stable as the boundary map).
cv::Mat atImageSize(const cv::Mat& region, const cv::Mat& polarRegion, const cv::Mat& polarMask, cv::Point fixation,
                    const RefineOptions& opt)
{
    const double inter = cv::countNonZero(region & polarRegion), uni = cv::countNonZero(region | polarRegion);
    if (uni > 0 && inter / uni >= opt.keepPolar && polarMask.at<uchar>(fixation) > 0) {
        cv::Mat same = polarMask > 0;
        return same;
    }
    cv::Mat result;
    if (region.size() == polarMask.size()) {
        result = region;
    } else {
        cv::resize(region, result, polarMask.size(), 0, 0, cv::INTER_LINEAR);
        result = result >= 128;
    }
    result = componentWithHolesFilled(result, fixation);
    result.at<uchar>(fixation) = 255;
    return result;
}

}  // namespace

const char* regionFeatureName(int feature)
{
    static const char* const names[kRegionFeatures] = {
        "outline",      "inner",        "frameShare",    "compactness",   "areaShare",     "growth",
        "polarOverlap", "colourRing",   "textureRing",   "colourFrame",   "textureFrame"};
    return feature >= 0 && feature < kRegionFeatures ? names[feature] : "";
}

std::vector<RegionCandidate> refineCandidates(const cv::Mat& bgr, const cv::Mat& boundary, const cv::Mat& orientation,
                                              cv::Point fixation, const cv::Mat& polarMask, const RefineOptions& opt)
{
    if (bgr.empty() || bgr.type() != CV_8UC3)
        throw Error("refineRegion: the image must be 8-bit with 3 channels");
    if (boundary.size() != bgr.size() || boundary.type() != CV_32FC1)
        throw Error("refineRegion: the boundary map must be 32-bit float of the image's size");
    if (!orientation.empty() && orientation.size() != bgr.size())
        throw Error("refineRegion: the orientation map must have the image's size");
    if (polarMask.size() != bgr.size() || polarMask.type() != CV_8UC1)
        throw Error("refineRegion: the region must be an 8-bit mask of the image's size");
    if (!cv::Rect(0, 0, bgr.cols, bgr.rows).contains(fixation))
        throw Error("refineRegion: the fixation lies outside the image");
    if (opt.workingSize < 16 || opt.iterations < 1)
        throw Error("refineRegion: working size below 16 or no iteration");

    // working size
    const double f = std::min(1.0, static_cast<double>(opt.workingSize) / std::max(bgr.cols, bgr.rows));
    const cv::Size size(std::max(1, static_cast<int>(std::lround(bgr.cols * f))),
                        std::max(1, static_cast<int>(std::lround(bgr.rows * f))));
    cv::Mat image, region;
    if (size == bgr.size()) {
        image = bgr;
        region = polarMask > 0;
    } else {
        cv::resize(bgr, image, size, 0, 0, cv::INTER_AREA);
        cv::resize(polarMask > 0, region, size, 0, 0, cv::INTER_NEAREST);
    }
    const cv::Point fix(std::min(size.width - 1, static_cast<int>(fixation.x * f)),
                        std::min(size.height - 1, static_cast<int>(fixation.y * f)));
    cv::Mat pb = reduceBoundary(boundary, size);
    cv::patchNaNs(pb, 0.0);
    pb = cv::max(cv::min(pb, 1.0), 0.0);

    // the polar cut's region, as the first candidate and as the answer when there is nothing to
    // learn from
    std::vector<RegionCandidate> candidates(1);
    candidates[0].name = "polar";
    candidates[0].mask = polarMask > 0;
    candidates[0].mask.at<uchar>(fixation) = 255;
    if (std::min(size.width, size.height) < kMinSide || cv::countNonZero(backgroundSample(region, opt)) < kMinBackgroundSample)
        return candidates;

    const cv::Mat polarRegion = region.clone();
    const cv::Mat allowed = withinBarrier(pb, polarRegion, opt.barrier);
    const cv::Mat colour = colourBins(image);
    const cv::Mat words = textureWords(image);
    // Learns and cuts until the region settles, from the polar region.
    auto settle = [&](const RefineOptions& o) {
        cv::Mat r = polarRegion.clone();
        for (int round = 0; round < o.iterations; ++round) {
            const cv::Mat background = backgroundSample(r, o);
            if (cv::countNonZero(background) < kMinBackgroundSample)
                break;
            const cv::Mat evidence = regionEvidence(colour, words, r, background, o);
            const cv::Mat next = componentWithHolesFilled(cut(evidence, polarRegion, pb, allowed, fix, o), fix);
            cv::Mat changed;
            cv::bitwise_xor(next, r, changed);
            r = next;
            if (cv::countNonZero(changed) < kStopFraction * r.total())
                break;
        }
        if (o.finalRadius >= 0) {
            // a last cut with the settled models and evidence averaged over a smaller
            // neighbourhood puts the outline where the colours change
            const cv::Mat background = backgroundSample(r, o);
            if (cv::countNonZero(background) >= kMinBackgroundSample) {
                RefineOptions last = o;
                last.evidenceRadius = o.finalRadius;
                const cv::Mat evidence = regionEvidence(colour, words, r, background, last);
                r = componentWithHolesFilled(cut(evidence, polarRegion, pb, allowed, fix, last), fix);
            }
        }
        return r;
    };

    // the refinements: with and without the band around the region in the background model
    // (the band guards against leaks, and costs an object whose polar region is a small inner
    // part), each with the given models and with cautious ones (pixels the models cannot tell
    // apart stay outside, colour counts more than texture)
    struct Variant
    {
        const char* name;
        bool band, cautious;
    };
    const Variant variants[] = {{"plain", false, false}, {"banded", true, false},
                                {"cautious", false, true}, {"cautious banded", true, true}};
    cv::Mat near;
    cv::dilate(pb, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    std::vector<cv::Mat> settled{polarRegion};
    for (const Variant& v : variants) {
        if (!opt.choose && (!v.band || v.cautious))
            continue;
        RefineOptions o = opt;
        o.bandWeight = v.band ? opt.bandWeight : 0.0;
        if (v.cautious) {
            o.bias = opt.cautiousBias;
            o.textureWeight = opt.cautiousTexture;
        }
        RegionCandidate c;
        c.name = v.name;
        settled.push_back(settle(o));
        c.mask = atImageSize(settled.back(), polarRegion, polarMask, fixation, opt);
        candidates.push_back(std::move(c));
    }
    for (size_t i = 0; i < candidates.size(); ++i)
        candidates[i].features = regionFeatures(settled[i], polarRegion, pb, near, colour, words, opt);
    // a refinement that kept next to nothing of the polar cut's region (the models could not
    // tell anything from the background, and the cut shrank onto the fixation disc) is no answer
    candidates.erase(std::remove_if(candidates.begin() + 1, candidates.end(),
                                    [](const RegionCandidate& c) {
                                        return c.features[GrowthOverPolar] < std::log(kCollapsed);
                                    }),
                     candidates.end());
    return candidates;
}

double regionChoiceScore(const RegionCandidate& candidate)
{
    double s = 0;
    for (int i = 0; i < kRegionFeatures; ++i)
        s += kRegionChoiceWeights[i] * candidate.features[i];
    return s;
}

cv::Mat refineRegion(const cv::Mat& bgr, const cv::Mat& boundary, const cv::Mat& orientation, cv::Point fixation,
                     const cv::Mat& polarMask, const RefineOptions& opt)
{
    const std::vector<RegionCandidate> candidates = refineCandidates(bgr, boundary, orientation, fixation, polarMask, opt);
    if (candidates.size() == 1)
        return candidates[0].mask;
    if (!opt.choose)
        return candidates.back().mask;
    // the candidate the evidence favours
    size_t best = 0;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < candidates.size(); ++i) {
        const double s = regionChoiceScore(candidates[i]);
        if (s > bestScore) {
            best = i;
            bestScore = s;
        }
    }
    return candidates[best].mask;
}

}  // namespace polarcut
