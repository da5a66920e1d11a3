// makeCuePictures: the pictures of the README's section on cues computed from a second image, from
// real pairs of OpenCV's sample data (package opencv-doc):
//
//   rubberwhale1/2.png   two colour frames (Middlebury's RubberWhale), flow
//   basketball1/2.png    two grey frames (Middlebury's Basketball), flow
//   aloeL/aloeR.jpg      a rectified stereo pair (Middlebury's Aloe), disparity, at half size;
//                        aloeGT.png, its true disparity, checks the computed map
//
// For each pair it writes OUTDIR/<pair>.png: the image with the fixation point, the cue map's
// colour picture, the region found without the cue and the region found with it, side by side;
// and prints what it measured (times, region areas and, for Aloe, the agreement with the true
// disparity). Grey frames are made colour (the layer segments colour images) by repeating the grey.
//
//   makeCuePictures OUTDIR [PAIR=X,Y ...]     (PAIR = rubberwhale, basketball or aloe; X,Y a
//                                              fixation replacing the pair's own)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "frames/cueImages.h"
#include "frames/opticalFlow.h"
#include "frames/stereoDisparity.h"
#include "layer/segmentationLayer.h"
#include "polarcut/polarcut.h"

namespace {

const std::string kData = "/usr/share/doc/opencv-doc/examples/data/";

// Width of one panel of a picture; four panels side by side.
constexpr int kPanelWidth = 240;
// Aloe is matched at half its size (641 x 555), as the other pairs' sizes.
constexpr double kAloeScale = 0.5;

class PictureLayer : public segLayer
{
public:
    cv::Mat region() const
    {
        cv::Mat m(height, width, CV_8UC1, cv::Scalar(0));
        if (!allContours.empty()) {
            const std::vector<std::vector<cv::Point>> one{*allContours.back()};
            cv::drawContours(m, one, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8);
        }
        return m;
    }
    const cv::Mat& flowUMap() const { return flowU; }
    const cv::Mat& flowVMap() const { return flowV; }
    const cv::Mat& disparityMap() const { return dispMap; }
};

struct Pair
{
    std::string name, first, second;
    bool stereo;
    cv::Point fixation;  // in the image as segmented
};

cv::Mat load(const std::string& file, double scale)
{
    cv::Mat m = cv::imread(kData + file, cv::IMREAD_COLOR);  // grey frames come as three equal channels
    if (m.empty()) {
        std::fprintf(stderr, "makeCuePictures: cannot read %s%s (package opencv-doc)\n", kData.c_str(), file.c_str());
        std::exit(1);
    }
    if (scale != 1.0)
        cv::resize(m, m, cv::Size(), scale, scale, cv::INTER_AREA);
    return m;
}

double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The image with the region's outline (green) and its inside lightened, and the fixation.
cv::Mat regionPanel(const cv::Mat& image, const cv::Mat& region, cv::Point fixation)
{
    cv::Mat panel = image.clone();
    cv::Mat light;
    cv::addWeighted(image, 0.5, cv::Mat(image.size(), image.type(), cv::Scalar(255, 255, 255)), 0.5, 0, light);
    light.copyTo(panel, region);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(region.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    cv::drawContours(panel, contours, -1, cv::Scalar(0, 255, 0), 3, cv::LINE_AA);
    cv::circle(panel, fixation, 7, cv::Scalar(0, 0, 255), cv::FILLED, cv::LINE_AA);
    return panel;
}

cv::Mat labelled(const cv::Mat& panel, const std::string& text)
{
    cv::Mat small;
    cv::resize(panel, small, cv::Size(kPanelWidth, panel.rows * kPanelWidth / panel.cols), 0, 0, cv::INTER_AREA);
    cv::Mat out;
    cv::copyMakeBorder(small, out, 18, 0, 0, 0, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
    cv::putText(out, text, cv::Point(4, 13), cv::FONT_HERSHEY_SIMPLEX, 0.4, cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
    return out;
}

// Share of the pixels that Aloe's true disparity knows (not 0) where the computed map, in the
// true map's pixels, is within 1 level of it. The true map stores disparity x `scale`.
double shareWithinOneLevel(const cv::Mat& computed, const cv::Mat& truth, double scale, int* known)
{
    int good = 0;
    *known = 0;
    for (int y = 0; y < truth.rows; ++y)
        for (int x = 0; x < truth.cols; ++x) {
            const int t = truth.at<uchar>(y, x);
            if (t == 0)
                continue;
            ++*known;
            good += std::abs(computed.at<float>(y, x) - t / scale) <= 1.0;
        }
    return *known ? static_cast<double>(good) / *known : 0.0;
}

// The scale of the true disparity file, read from the pair itself: the factor s for which the
// left view's known pixels best match the right view's pixels at x - value / s.
double trueDisparityScale(const cv::Mat& left, const cv::Mat& right, const cv::Mat& truth)
{
    double best = 0, bestError = 1e300;
    cv::Mat lg, rg;
    cv::cvtColor(left, lg, cv::COLOR_BGR2GRAY);
    cv::cvtColor(right, rg, cv::COLOR_BGR2GRAY);
    for (double s : {0.5, 1.0, 2.0, 3.0, 4.0}) {
        double error = 0;
        long long n = 0;
        for (int y = 0; y < truth.rows; ++y)
            for (int x = 0; x < truth.cols; ++x) {
                const int t = truth.at<uchar>(y, x);
                const int xr = x - cvRound(t / s);
                if (t == 0 || xr < 0)
                    continue;
                error += std::abs(lg.at<uchar>(y, x) - rg.at<uchar>(y, xr));
                ++n;
            }
        error = n ? error / n : 1e300;
        std::fprintf(stderr, "  true disparity scale %.1f: mean grey difference %.2f\n", s, error);
        if (error < bestError) {
            bestError = error;
            best = s;
        }
    }
    return best;
}

void makePicture(const Pair& p, const std::string& outDir)
{
    const double scale = p.stereo ? kAloeScale : 1.0;
    const cv::Mat image = load(p.first, scale), second = load(p.second, scale);
    std::fprintf(stderr, "%s: %dx%d, fixation (%d,%d)\n", p.name.c_str(), image.cols, image.rows, p.fixation.x,
                p.fixation.y);

    // the edges, shared by both runs
    PictureLayer plain;
    plain.setImage(image);
    auto t0 = std::chrono::steady_clock::now();
    plain.edgeCGTG();
    std::fprintf(stderr, "  edges %.2f s\n", seconds(t0));
    cv::Mat grad(image.size(), CV_32FC1), ori(image.size(), CV_32FC1);
    plain.copyEdgeGrad(grad);
    plain.copyEdgeOri(ori);

    // with the cue
    PictureLayer cued;
    cued.setImage(image);
    cued.copyToEdgeGrad(grad);
    cued.copyToEdgeOri(ori);
    t0 = std::chrono::steady_clock::now();
    if (p.stereo)
        cued.disparityFromRight(second);
    else
        cued.flowFromFrame(second);
    std::fprintf(stderr, "  %s %.3f s\n", p.stereo ? "disparity" : "flow", seconds(t0));

    cv::Mat regions[2];
    PictureLayer* layers[2] = {&plain, &cued};
    for (int i = 0; i < 2; ++i) {
        layers[i]->generatePbBoundary();
        layers[i]->allocateMemForContours();
        layers[i]->assignFixPt(p.fixation.x, p.fixation.y);
        layers[i]->segmentCurrFix();
        regions[i] = layers[i]->region();
        std::fprintf(stderr, "  region %s the cue: %d pixels\n", i ? "with" : "without", cv::countNonZero(regions[i]));
    }

    cv::Mat cueMap;
    if (p.stereo) {
        cueMap = polarcut::disparityPicture(cued.disparityMap());
    } else {
        cv::Mat uv[2] = {cued.flowUMap(), cued.flowVMap()}, flow;
        cv::merge(uv, 2, flow);
        cueMap = polarcut::flowPicture(flow);
    }

    cv::Mat withDot = image.clone();
    cv::circle(withDot, p.fixation, 7, cv::Scalar(0, 0, 255), cv::FILLED, cv::LINE_AA);
    const std::vector<cv::Mat> panels = {
        labelled(withDot, "image and fixation"),
        labelled(cueMap, p.stereo ? "disparity (SGBM, filled)" : "flow (DIS)"),
        labelled(regionPanel(image, regions[0], p.fixation), "region without the cue"),
        labelled(regionPanel(image, regions[1], p.fixation), p.stereo ? "region with disparity" : "region with flow"),
    };
    cv::Mat strip;
    cv::hconcat(panels, strip);
    const std::string file = outDir + "/" + p.name + ".png";
    if (!cv::imwrite(file, strip, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
        std::fprintf(stderr, "makeCuePictures: cannot write %s\n", file.c_str());
        std::exit(1);
    }
    std::fprintf(stderr, "  wrote %s\n", file.c_str());

    // Aloe: the computed map against the true one, at full size
    if (p.stereo) {
        const cv::Mat truth = cv::imread(kData + "aloeGT.png", cv::IMREAD_GRAYSCALE);
        const cv::Mat left = load(p.first, 1.0), right = load(p.second, 1.0);
        if (truth.empty() || truth.size() != left.size()) {
            std::fprintf(stderr, "makeCuePictures: cannot read aloeGT.png of the views' size\n");
            std::exit(1);
        }
        const double s = trueDisparityScale(left, right, truth);
        t0 = std::chrono::steady_clock::now();
        const cv::Mat full = polarcut::disparityFromStereo(left, right);
        const double fullSeconds = seconds(t0);
        int known = 0;
        const double share = shareWithinOneLevel(full, truth, s, &known);
        std::fprintf(stderr, "  true disparity = value / %.1f; %d of %d pixels known\n", s, known, truth.rows * truth.cols);
        std::fprintf(stderr, "  full size (%dx%d, range %d, %.3f s): %.1f %% of the known pixels within 1 level\n",
                    left.cols, left.rows, polarcut::defaultDisparityRange(left.cols), fullSeconds, 100 * share);
        // the half-size map against the true map brought to half size (values halved)
        cv::Mat truthHalf;
        cv::resize(truth, truthHalf, image.size(), 0, 0, cv::INTER_NEAREST);
        const double shareHalf = shareWithinOneLevel(cued.disparityMap(), truthHalf, 2 * s, &known);
        std::fprintf(stderr, "  half size (as segmented): %.1f %% of the known pixels within 1 level\n", 100 * shareHalf);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [PAIR=X,Y ...]\n", argv[0]);
        return 1;
    }
    std::vector<Pair> pairs = {
        {"rubberwhale", "rubberwhale1.png", "rubberwhale2.png", false, {150, 230}},
        {"basketball", "basketball1.png", "basketball2.png", false, {550, 70}},
        {"aloe", "aloeL.jpg", "aloeR.jpg", true, {330, 300}},
    };
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        int x = 0, y = 0;
        const size_t eq = arg.find('=');
        bool known = false;
        for (Pair& p : pairs)
            if (eq != std::string::npos && arg.substr(0, eq) == p.name &&
                std::sscanf(arg.c_str() + eq + 1, "%d,%d", &x, &y) == 2) {
                p.fixation = {x, y};
                known = true;
            }
        if (!known) {
            std::fprintf(stderr, "makeCuePictures: '%s' is not PAIR=X,Y\n", arg.c_str());
            return 1;
        }
    }
    for (const Pair& p : pairs)
        makePicture(p, argv[1]);
    return 0;
}
