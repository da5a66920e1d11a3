// polarcut: the library API (see polarcut/polarcut.h) over the detectors, the cue maps and the
// polar cut, run without output, without module state and with refusals thrown.
//
// Every entry point validates its input first, so that the computation below it never meets a
// case that would end the process; the computations are the ones the programs run (the boundary
// detectors' colourTexturePb, brightnessPb and sobelCannyEdges, cueWeightedBoundary,
// polarplot::segmentFixatedRegion), called under a run that prints nothing.
#include "polarcut/polarcut.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>

#include <opencv2/imgproc.hpp>

#include "boundaryDetectors/orientedPb.h"
#include "boundaryDetectors/pbDetectors.h"
#include "boundaryDetectors/sobelCanny.h"
#include "gradients/orientedGradients.h"
#include "image/pixelScale.h"
#include "image/reducedResolution.h"
#include "polarCut/fixatedRegion.h"
#include "cues/boundaryCues.h"
#include "refine/refineRegion.h"
#include "regionPoints/regionPoints.h"
#include "texture/textons.h"

namespace polarcut {

namespace {

// Orientation bins of the cue maps, as the programs use them.
constexpr int kNumOri = 8;
// Bins per c1c2c3 channel of the table-surface histogram, as the table program uses.
constexpr int kTableBins = 16;
// Orientation workers of each detector: 3 colour channels and texture, or brightness alone.
constexpr int kCGTGOrientations = 4 * 8;
constexpr int kBGOrientations = 8;

std::string sizeText(const cv::Size& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// "1 channel", "4 channels".
std::string channelsText(int n) { return std::to_string(n) + (n == 1 ? " channel" : " channels"); }

// True when every value of `m` is finite and, when `lo` < `hi`, within [lo, hi].
bool valuesWithin(const cv::Mat& m, double lo, double hi)
{
    if (!cv::checkRange(m, true))
        return false;
    if (lo >= hi)
        return true;
    double minVal = 0, maxVal = 0;
    cv::minMaxLoc(m.reshape(1), &minVal, &maxVal);
    return minVal >= lo && maxVal <= hi;
}

// `bgr` (3 channels, 8 bits, 16 bits or float/double in [0, 1]) as CV_32FC3 on 0..255 (see
// image/pixelScale.h). `what` names it in the messages.
cv::Mat toFloat255(const cv::Mat& bgr, const std::string& what)
{
    if (bgr.empty())
        throw Error(what + " is empty");
    if (bgr.channels() != 3)
        throw Error(what + " has " + channelsText(bgr.channels()) + "; a colour image with 3 channels is needed");
    switch (byteScale(bgr).values) {
    case PixelValues::onScale:
        break;
    case PixelValues::notFinite:
    case PixelValues::outsideUnitRange:
        throw Error(what + ": a float image needs finite values in [0, 1]");
    case PixelValues::unscaledDepth:
        throw Error(what + ": only 8-bit, 16-bit and float images are accepted");
    }
    return onByteScale(bgr, CV_32F);
}

void report(const Progress& progress, const char* stage, double fraction)
{
    if (progress)
        progress(stage, fraction);
}

// The solver's "Not enough memory!" is an exhausted allocation.
void solverOutOfMemory(char*) { throw std::bad_alloc(); }

// A 1-channel map of `size` as CV_32FC1 with finite values; `what` names it in the messages.
cv::Mat finiteMap(const cv::Mat& m, const cv::Size& size, const std::string& what)
{
    if (m.channels() != 1)
        throw Error(what + " must have 1 channel, not " + std::to_string(m.channels()));
    if (m.size() != size)
        throw Error(what + " is " + sizeText(m.size()) + ", the image " + sizeText(size));
    cv::Mat out;
    m.convertTo(out, CV_32F);
    if (!cv::checkRange(out, true))
        throw Error(what + " holds a value that is not finite");
    return out;
}

}  // namespace

// ---- detectors ----------------------------------------------------------------------------------

TextureData::TextureData() : bank_(&builtinTextureBank(), [](const ::TextureBank*) {}) {}

const ::TextureBank& TextureData::bank() const { return *bank_; }

TextureData TextureData::fromFolder(const std::string& folder)
{
    TextureData data;
    data.bank_ = std::make_shared<const ::TextureBank>(loadTextureBank(folder));
    return data;
}

EdgeMaps edges(const cv::Mat& bgr, Detector detector) { return edges(bgr, EdgeOptions{detector, {}, {}}); }

cv::Size workingSize(cv::Size size, long long workingPixels)
{
    return reduced::workingSize(size.width, size.height, workingPixels);
}

WorkingPixels workingPixelsFor(cv::Size size, Resolution r)
{
    const long long pixels = static_cast<long long>(size.width) * size.height;
    if (r == Resolution::Full || pixels <= kAutoReducedAbovePixels)
        return {};
    return {kFastPathWorkingPixels, kFastPathCutPixels};
}

EdgeMaps edges(const cv::Mat& bgr, const EdgeOptions& options)
{
    EdgeMaps out;
    out.detector = options.detector;
    out.image = toFloat255(bgr, "image");

    // the fast path: the detector on a shrunk copy, its maps brought back to the image's size
    const cv::Size working = workingSize(bgr.size(), options.workingPixels);
    if (working != bgr.size()) {
        cv::Mat small;
        cv::resize(bgr, small, working, 0, 0, cv::INTER_AREA);
        if (small.depth() == CV_32F || small.depth() == CV_64F) {
            // averages of values in [0, 1] stay there, up to rounding
            cv::min(small, 1.0, small);
            cv::max(small, 0.0, small);
        }
        EdgeOptions fullOptions = options;
        fullOptions.workingPixels = 0;
        EdgeMaps smallMaps = edges(small, fullOptions);
        cv::Mat strength;
        cv::resize(smallMaps.strength, strength, bgr.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(smallMaps.orientation, out.orientation, bgr.size(), 0, 0, cv::INTER_NEAREST);
        out.strength = boundary::nonMaxSuppressionOriented(strength, out.orientation);
        return out;
    }

    // progress: one step per finished orientation worker
    const int steps = options.detector == Detector::CGTG ? kCGTGOrientations : kBGOrientations;
    // (told on this thread, once each orientation's worker is joined)
    class Progress final : public gradients::GradientEvents
    {
    public:
        Progress(const EdgeOptions& options, int steps) : options_(options), steps_(steps) {}
        void orientationJoined(int) override
        {
            options_.progress("edges", std::min(1.0, double(++done_) / steps_));
        }

    private:
        const EdgeOptions& options_;
        int steps_;
        int done_ = 0;
    };
    Progress progress(options, steps);
    gradients::GradientRun run;
    if (options.progress)
        run.events = &progress;

    switch (options.detector) {
    case Detector::CGTG:
        boundary::colourTexturePb(out.image, out.strength, out.orientation, true, run, options.texture.bank());
        break;
    case Detector::BG:
        boundary::brightnessPb(out.image, out.strength, out.orientation, run);
        break;
    case Detector::Sobel: {
        // the 8-bit grey image the detector works on, as the layer makes it: grey at the image's
        // own depth (double as float), then onto 0..255 in 8 bits
        cv::Mat colour = bgr, grey;
        if (bgr.depth() == CV_64F)
            bgr.convertTo(colour, CV_32F);
        cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
        cv::Mat grey_uchar = grey.depth() == CV_8U ? grey : onByteScale(grey, CV_8U);
        out.strength.create(bgr.size(), CV_32FC1);
        out.orientation.create(bgr.size(), CV_32FC1);
        boundary::sobelCannyEdges(grey_uchar, out.strength, out.orientation);
        report(options.progress, "edges", 1.0);
        break;
    }
    }
    return out;
}

// ---- boundary map ---------------------------------------------------------------------------

Boundary boundary(const EdgeMaps& edges, const Cues& cues)
{
    const cv::Size size = edges.strength.size();
    if (edges.strength.empty() || edges.orientation.empty() || edges.strength.type() != CV_32FC1 ||
        edges.orientation.type() != CV_32FC1 || edges.orientation.size() != size)
        throw Error("the edge maps are missing: compute them before the boundary map");

    Boundary out;
    out.orientation = edges.orientation;
    // the image on the 8-bit scale, for the refined method and the cues from frames
    if (edges.image.size() == size && edges.image.type() == CV_32FC3)
        edges.image.convertTo(out.image, CV_8U);
    if (!cues.flow.empty() && !cues.nextFrame.empty())
        throw Error("give the flow or the next frame, not both");
    if (!cues.disparity.empty() && !cues.right.empty())
        throw Error("give the disparity or the right view, not both");

    // an object mask replaces every other cue
    if (!cues.mask.empty()) {
        if (cues.mask.channels() != 1)
            throw Error("mask has " + channelsText(cues.mask.channels()) + "; a grey mask with 1 channel is needed");
        if (cues.mask.size() != size)
            throw Error("mask is " + sizeText(cues.mask.size()) + ", the image " + sizeText(size));
        cv::Mat mask_float;
        if (cues.mask.depth() == CV_8U) {
            cv::Mat inside = cues.mask > 127;
            inside.convertTo(mask_float, CV_32F, 1.0 / 255);
        } else if (cues.mask.depth() == CV_32F || cues.mask.depth() == CV_64F) {
            if (!valuesWithin(cues.mask, 0.0, 1.0))
                throw Error("mask: a float mask needs finite values in [0, 1]");
            cues.mask.convertTo(mask_float, CV_32F);
        } else {
            throw Error("mask: only 8-bit and float masks are accepted");
        }
        out.map = edges.strength.clone();
        cv::Mat bdOwnership_float = cv::Mat::zeros(size, CV_32FC1);
        cues::weightByMask(out.map, edges.orientation, mask_float, bdOwnership_float, kNumOri);
        out.motionOrDepthCue = true;
        report(cues.progress, "boundary", 1.0);
        return out;
    }

    // the cues computed from a second image see the image on the 0..255 scale, as the detectors did
    if ((!cues.nextFrame.empty() || !cues.right.empty()) && out.image.empty())
        throw Error("the cues from frames need the image of the edge maps");
    if (!cues.nextFrame.empty())
        out.flow = opticalFlowFromFrames(out.image, cues.nextFrame);
    if (!cues.right.empty())
        out.disparity = disparityFromStereo(out.image, cues.right);
    const cv::Mat& flow = cues.nextFrame.empty() ? cues.flow : out.flow;
    const cv::Mat& disparity = cues.right.empty() ? cues.disparity : out.disparity;

    cues::CueMaps maps;
    if (!flow.empty()) {
        if (flow.channels() != 2)
            throw Error("flow must have 2 channels (u, v), not " + std::to_string(flow.channels()));
        if (flow.size() != size)
            throw Error("flow is " + sizeText(flow.size()) + ", the image " + sizeText(size));
        cv::Mat uv[2];
        cv::split(flow, uv);
        maps.flowU = finiteMap(uv[0], size, "flow u");
        maps.flowV = finiteMap(uv[1], size, "flow v");
    }
    if (!disparity.empty())
        maps.disparity = finiteMap(disparity, size, "disparity");
    std::vector<double> tableHist;
    if (!cues.table.empty()) {
        tableHist = cues::learnSurfaceHistogram(toFloat255(cues.table, "table image"), kTableBins, kTableBins, kTableBins);
        maps.surfaceHist = &tableHist;
        maps.nL = maps.na = maps.nb = kTableBins;
        if (edges.image.size() != size || edges.image.type() != CV_32FC3)
            throw Error("the table cue needs the image of the edge maps");
        maps.image = edges.image;
    }
    out.map = cues::cueWeightedBoundary(edges.strength, edges.orientation, maps, kNumOri);
    out.motionOrDepthCue = !flow.empty() || !disparity.empty();
    report(cues.progress, "boundary", 1.0);
    return out;
}

// ---- segmentation ---------------------------------------------------------------------------

namespace {

// The region's outer contour, when it is one piece, and its areas: the pixels of the region the
// programs save (the contour filled) and the polygon's. A contour that encloses no pixel (a point,
// a line) is no region. Returns that filled region (empty when there is none).
cv::Mat outerContour(Region& region)
{
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(region.mask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    region.found = false;
    region.contour.clear();
    region.area = 0;
    region.contourArea = 0;
    if (contours.size() != 1)
        return cv::Mat();
    cv::Mat filled = filledRegion(contours.front(), region.mask.size());
    if (filled.empty())
        return filled;
    region.found = true;
    region.contour = std::move(contours.front());
    region.area = cv::countNonZero(filled);
    region.contourArea = cv::contourArea(region.contour);
    return filled;
}

// The points of `points` at the working size of the fast path, in `small`'s inside and outside:
// points that meet there (an outside point on the fixation or beside an inside point) are left
// to the image's own size, where they are met.
void workingPoints(const regionpoints::RegionPoints& points, cv::Size full, cv::Size working, SegmentOptions& small)
{
    const cv::Point fix = reduced::workingPoint(points.fixation, full, working);
    small.inside.clear();
    small.outside.clear();
    for (const cv::Point& p : points.inside)
        small.inside.push_back(reduced::workingPoint(p, full, working));
    for (const cv::Point& p : points.outside) {
        const cv::Point q = reduced::workingPoint(p, full, working);
        const bool meets = q == fix || std::any_of(small.inside.begin(), small.inside.end(), [&](cv::Point i) {
                               return std::abs(i.x - q.x) <= 1 && std::abs(i.y - q.y) <= 1;
                           });
        if (!meets)
            small.outside.push_back(q);
    }
}

}  // namespace

Region segment(const Boundary& b, cv::Point fixation, const SegmentOptions& options)
{
    if (options.method != Method::Refined)
        return segment(b.map, b.orientation, fixation, options);
    SegmentOptions refined = options;
    if (b.motionOrDepthCue)
        refined.method = Method::Polar;
    else if (refined.image.empty())
        refined.image = b.image;
    return segment(b.map, b.orientation, fixation, refined);
}

Region segment(const cv::Mat& boundaryMap, const cv::Mat& orientation, cv::Point fixation,
               const SegmentOptions& options)
{
    if (boundaryMap.empty() || orientation.empty())
        throw Error("boundary map or orientation map missing: nothing to segment");
    if (boundaryMap.type() != CV_32FC1 || orientation.type() != CV_32FC1)
        throw Error("the boundary and orientation maps must be 1-channel 32-bit float");
    if (boundaryMap.size() != orientation.size())
        throw Error("the boundary map is " + sizeText(boundaryMap.size()) + ", the orientation map " +
                    sizeText(orientation.size()));
    if (!cv::checkRange(boundaryMap, true) || !cv::checkRange(orientation, true))
        throw Error("the boundary or orientation map holds a value that is not finite");
    const int width = boundaryMap.cols, height = boundaryMap.rows;
    if (fixation.x < 0 || fixation.y < 0 || fixation.x >= width || fixation.y >= height)
        throw Error("fixation (" + std::to_string(fixation.x) + "," + std::to_string(fixation.y) +
                    ") lies outside the " + sizeText(boundaryMap.size()) + " image");
    const regionpoints::RegionPoints points{fixation, options.inside, options.outside};
    regionpoints::checkPoints(boundaryMap.size(), points);
    if (options.method == Method::Refined &&
        (options.image.type() != CV_8UC3 || options.image.size() != boundaryMap.size()))
        throw Error("the refined method needs the 8-bit colour image of the maps' size");
    if (!options.fixationRegion.empty() &&
        (options.fixationRegion.type() != CV_8UC1 || options.fixationRegion.size() != boundaryMap.size()))
        throw Error("the fixation's region must be an 8-bit mask of the maps' size");

    // the fast path: the cut on a shrunk copy of the maps, the region brought back
    const cv::Size working = workingSize(boundaryMap.size(), options.workingPixels);
    if (working != boundaryMap.size()) {
        cv::Mat pbSmall, oriSmall;
        reduced::shrinkBoundary(boundaryMap, orientation, working, pbSmall, oriSmall);
        SegmentOptions fullOptions = options;
        fullOptions.workingPixels = 0;
        fullOptions.fixationRegion.release();
        if (options.method == Method::Refined)  // the refinement learns from the shrunk image
            cv::resize(options.image, fullOptions.image, working, 0, 0, cv::INTER_AREA);
        const cv::Point fixSmall = reduced::workingPoint(fixation, boundaryMap.size(), working);
        workingPoints(points, boundaryMap.size(), working, fullOptions);
        const Region small = segment(pbSmall, oriSmall, fixSmall, fullOptions);
        Region region;
        region.timings = small.timings;
        region.mask = reduced::enlargeMask(small.mask, boundaryMap.size());
        if (points.any())  // the points are met at the image's own size
            region.mask = regionpoints::meetPoints(region.mask, boundaryMap, points);
        region.inside = options.inside;
        region.outside = options.outside;
        outerContour(region);
        return region;
    }

    // the maps as row-major doubles (the core marks the frame in them)
    const size_t n = static_cast<size_t>(width) * height;
    std::vector<double> pb(n), ori(n);
    for (int y = 0; y < height; ++y) {
        const float* p = boundaryMap.ptr<float>(y);
        const float* o = orientation.ptr<float>(y);
        std::copy(p, p + width, pb.begin() + static_cast<std::ptrdiff_t>(y) * width);
        std::copy(o, o + width, ori.begin() + static_cast<std::ptrdiff_t>(y) * width);
    }

    // the cut, scaled by the caller's running maximum or by its own
    Region region;
    region.inside = options.inside;
    region.outside = options.outside;
    region.mask.create(height, width, CV_8UC1);
    double ownMaximum = 0;
    polarplot::FixatedRegionRun run;
    run.runningMax = options.scale != nullptr ? options.scale->data() : &ownMaximum;
    run.solverError = solverOutOfMemory;
    run.stageDone = [&](polarplot::PolarStage stage, double seconds) {
        if (stage == polarplot::PolarStage::Conversion) {
            region.timings.polarConversion += seconds;
            report(options.progress, "polar conversion", 0.5);
        } else {
            region.timings.cut += seconds;
            report(options.progress, "cut", 1.0);
        }
    };
    if (!options.fixationRegion.empty()) {
        // the region from the fixation alone, cut before
        region.mask = options.fixationRegion != 0;
        region.fixationRegion = outerContour(region);
    } else {
        // the fixation's cut keeps the outside points out of its rays
        for (const cv::Point& p : options.outside)
            run.outside.emplace_back(p.x, p.y);
        polarplot::segmentFixatedRegion(pb.data(), ori.data(), fixation.x, fixation.y, width, height,
                                        region.mask.ptr<unsigned char>(), run);
        // the refinement starts from the region inside the polar contour
        region.fixationRegion = outerContour(region);
        if (options.method == Method::Refined && region.found && region.contourArea > 0) {
            const auto t0 = std::chrono::steady_clock::now();
            region.mask = refineRegion(options.image, boundaryMap, orientation, fixation, region.fixationRegion);
            region.fixationRegion = outerContour(region);
            region.timings.refinement = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            report(options.progress, "refinement", 1.0);
        }
    }
    // (the region outerContour filled: none when it found no region)
    if (region.fixationRegion.empty())
        region.fixationRegion = cv::Mat::zeros(height, width, CV_8UC1);
    if (!points.any())
        return region;

    // corrected by the points: each flips what is nearer to it than to the other side, within its
    // own polar cut; the refined method settles the colours after
    auto cutAbout = [&](cv::Point centre, const std::vector<cv::Point>& keptOut) {
        // (the caller's running maximum is the fixation's: a point's plot does not change it)
        double pointMaximum = *run.runningMax;
        polarplot::FixatedRegionRun own = run;
        own.runningMax = &pointMaximum;
        own.outside.clear();
        // (their time counts with the fixation's stages; progress was told once)
        own.stageDone = [&](polarplot::PolarStage stage, double seconds) {
            (stage == polarplot::PolarStage::Conversion ? region.timings.polarConversion : region.timings.cut) += seconds;
        };
        for (const cv::Point& q : keptOut)
            if (q != centre)
                own.outside.emplace_back(q.x, q.y);
        cv::Mat m(height, width, CV_8UC1);
        polarplot::segmentFixatedRegion(pb.data(), ori.data(), centre.x, centre.y, width, height,
                                        m.ptr<unsigned char>(), own);
        return m;
    };
    cv::Mat corrected = regionpoints::correctedRegion(region.fixationRegion, boundaryMap, points, cutAbout);
    if (options.method == Method::Refined)
        corrected = regionpoints::colourSettled(options.image, corrected, points);
    region.mask = regionpoints::meetPoints(corrected, boundaryMap, points);
    outerContour(region);
    return region;
}

}  // namespace polarcut
