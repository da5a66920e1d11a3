// polarcut: segments, without a display, the regions around given fixation points of an image.
//
//   polarcut [IMAGE] [--fix X,Y [--inside X,Y ...] [--outside X,Y ...] ...] [--fix-file FILE]
//            [cue options] [--edges NAME] [--out DIR]
//
// For each fixation point the region that contains it is segmented through the library API
// (polarcut/polarcut.h), each fixation on its own: its region does not depend on the others. A
// fixation may come with correction points, inside points its region must hold and outside points
// it must not (--inside and --outside after its --fix, "+X,Y" and "-X,Y" lines after its line in
// the fixation file). Outputs, in the output folder, prefixed with --prefix or the image's
// base name: one region mask per fixation that produced a region ("<name>_region_<k>.png", k the
// fixation's number from 1), an overlay of every contour, fixation and correction point on the
// image, each fixation's in its own colour with its number ("<name>_overlay.png"), the boundary
// map ("<name>_pbBoundary.png") and "<name>_result.json".
//
// Stages: every input is checked (image/imageInput, the library's cue file readers) and the output folder is prepared
// and locked (cli/outputSet) before anything is computed; the files are written into a staging
// folder and published together, replacing the earlier outputs of the same name. Standard error
// carries the command's own lines (one per stage with its seconds; a live fixation counter on a
// terminal); the library's progress reports only with --verbose. Exit status: 0 when every fixation
// produced a region, 2 when some did not, 1 for bad input or a failure.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "cli/cliError.h"
#include "cli/jsonText.h"
#include "cli/outputSet.h"
#include "cli/polarcutOptions.h"
#include "frames/cueImages.h"
#include "image/imageInput.h"
#include "image/pixelScale.h"
#include "polarcut/polarcut.h"
#include "serve/server.h"

using namespace polarcutcli;

namespace {

// Version of the JSON layout; raised whenever a key changes meaning or goes.
constexpr int kJsonFormatVersion = 2;

// Bins per colour channel of the table-surface histogram, as the table program uses.
constexpr int kTableBins = 16;

// Mask pixels above this grey level are inside the object.
constexpr int kMaskThreshold = 127;

// Overlay drawing: outline width, dot radius, the correction points' marks, and the colours given
// to fixations in turn (B, G, R).
constexpr int kOutlineWidth = 2;
constexpr int kDotRadius = 4;
constexpr int kMarkArm = 4;  // half the length of a correction point's + or -, in pixels
const cv::Scalar kPalette[] = {
    {0, 255, 0},   {0, 0, 255},   {255, 0, 0},   {0, 255, 255}, {255, 0, 255},
    {255, 255, 0}, {0, 128, 255}, {255, 0, 128}, {128, 255, 0}, {128, 128, 255},
};
constexpr size_t kPaletteSize = sizeof kPalette / sizeof kPalette[0];

// ---- what the user sees on standard error -----------------------------------------------------

class Progress
{
public:
    Progress(bool quiet, bool verbose) : quiet_(quiet), verbose_(verbose), tty_(isatty(2) == 1) {}

    /// A line of the command's own (nothing with --quiet).
    void line(const std::string& text)
    {
        if (!quiet_)
            print(text);
    }
    /// A failure's line, shown even with --quiet.
    void error(const std::string& text) { print(text); }
    /// The stage `name` took `seconds`.
    void stage(const std::string& name, double seconds)
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, ": %.2f s", seconds);
        line(name + buf);
    }
    /// On a terminal, the one updating counter line.
    void counter(size_t k, size_t n, double seconds)
    {
        if (quiet_ || !tty_ || verbose_)
            return;
        std::fprintf(stderr, "\r\033[Kpolarcut: fixation %zu/%zu, %.1f s", k, n, seconds);
        std::fflush(stderr);
        counting_ = true;
    }

private:
    void print(const std::string& text)
    {
        std::fflush(stdout);  // the library's lines, when they go to standard error
        if (counting_)
            std::fputs("\r\033[K", stderr);
        else if (verbose_)
            std::fputs("\n", stderr);  // the library leaves its lines open
        counting_ = false;
        std::fprintf(stderr, "polarcut: %s\n", text.c_str());
        std::fflush(stderr);
    }

    bool quiet_, verbose_, tty_;
    bool counting_ = false;
};

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The image file `path` as every front end reads it (image/imageInput.h); a refusal ends the run
// with its line.
polarcut::LoadedImage readInput(const std::string& what, const std::string& path, long long maxPixels,
                                polarcut::ChannelPolicy channels)
{
    try {
        return polarcut::loadImage(what, path, maxPixels, channels);
    } catch (const polarcut::Error& e) {
        fail(e.what());
    }
}

// The image on the 8-bit scale, for drawing the overlay.
cv::Mat eightBit(const cv::Mat& img)
{
    if (img.depth() == CV_8U)
        return img.clone();
    return polarcut::onByteScale(img, CV_8U);
}

std::string hexColour(const cv::Scalar& bgr)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", int(bgr[2]), int(bgr[1]), int(bgr[0]));
    return buf;
}

// The 8-bit grey object mask of `m` (any depth, 1, 3 or 4 channels) on the 0..255 scale.
cv::Mat greyMask(const cv::Mat& m)
{
    cv::Mat grey = m;
    if (m.channels() == 3)
        cv::cvtColor(m, grey, cv::COLOR_BGR2GRAY);
    else if (m.channels() == 4)
        cv::cvtColor(m, grey, cv::COLOR_BGRA2GRAY);
    else if (m.channels() != 1)
        cv::extractChannel(m, grey, 0);
    if (grey.depth() != CV_8U)
        grey = polarcut::onByteScale(grey, CV_8U);
    return grey;
}

// Names of the files a run writes, and whether a file belongs to an earlier run of the same name.
struct OutputNames
{
    std::string prefix;
    std::string region(size_t k) const { return prefix + "_region_" + std::to_string(k) + ".png"; }
    std::string overlay() const { return prefix + "_overlay.png"; }
    std::string boundary() const { return prefix + "_pbBoundary.png"; }
    std::string json() const { return prefix + "_result.json"; }
    // the computed cues, with --save-cues
    std::string flowFile() const { return prefix + "_flow.flo"; }
    std::string flowPicture() const { return prefix + "_flow.png"; }
    std::string disparityFile() const { return prefix + "_disparity.png"; }
    std::string disparityPicture() const { return prefix + "_disparity_colour.png"; }
    bool isOutput(const std::string& name) const
    {
        if (name == overlay() || name == boundary() || name == json())
            return true;
        if (name == flowFile() || name == flowPicture() || name == disparityFile() || name == disparityPicture())
            return true;
        const std::string head = prefix + "_region_", tail = ".png";
        if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            return false;
        const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
        return digits.find_first_not_of("0123456789") == std::string::npos;
    }
};

// An image as the bytes of its PNG file (encoded in memory, so that a failing disk is reported by
// the writing with its reason, and no encoder message reaches the terminal).
std::string pngBytes(const cv::Mat& image)
{
    std::vector<uchar> buf;
    if (!cv::imencode(".png", image, buf))
        throw CliError("cannot encode a " + std::to_string(image.cols) + "x" + std::to_string(image.rows) + " PNG image");
    return std::string(buf.begin(), buf.end());
}

// With --verbose, the library's progress reports become lines of their own (it prints nothing).
void libraryLine(const Options& opt, const std::string& text)
{
    if (opt.verbose)
        std::fprintf(stderr, "%s\n", text.c_str());
}

// ---- the stages of a run: check, plan, compute, write -----------------------------------------
// Each stage takes what the ones before it produced and hands on a value of its own; any refusal
// ends the run with its line (CliError), before the output folder is touched when it comes from
// the checks.

// Every input read and checked, and the cues that take part.
struct Checked
{
    std::chrono::steady_clock::time_point start;  // of the checking, which the planning ends
    std::string imageWhat;
    polarcut::LoadedImage loaded;
    cv::Mat flow, disparity, table, mask_float;  // the cues read from files
    cv::Mat nextFrame, rightView;                // the second images of the cues computed from frames
    nlohmann::ordered_json cues;                 // the cues' part of the JSON
    bool computeFlow = false, computeDisparity = false;
};

// The output folder prepared and locked, and the path and budgets chosen.
struct Plan
{
    OutputNames names;
    std::unique_ptr<OutputSet> out;
    polarcut::WorkingPixels workingPixels;
    nlohmann::ordered_json seconds;  // each stage's seconds, as the JSON gives them
};

// The boundary map and each fixation's region.
struct Computed
{
    polarcut::Cues boundaryCues;
    polarcut::Boundary boundary;
    nlohmann::ordered_json fixations = nlohmann::ordered_json::array();
    std::vector<cv::Mat> regions;
    std::vector<std::vector<cv::Point>> contours;
    size_t missing = 0;  // fixations that gave no region
};

// Reads the image, the cue files and the second images, and checks them against the image and the
// options; notes on standard error the conversions and the cues that are not used.
Checked check(const Options& opt, Progress& shown)
{
    Checked c;
    c.start = std::chrono::steady_clock::now();
    c.imageWhat = opt.sample ? "bundled sample image" : "image";
    c.loaded = readInput(c.imageWhat, opt.image, opt.maxPixels, polarcut::ChannelPolicy::toColour);
    const cv::Mat& img = c.loaded.pixels;
    if (!c.loaded.conversion.empty())
        shown.line(c.imageWhat + " '" + opt.image + "' " + c.loaded.conversion);
    const int width = img.cols, height = img.rows;
    const cv::Size size(width, height);
    for (size_t i = 0; i < opt.fixations.size(); ++i) {
        const cv::Point p = opt.fixations[i];
        if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height)
            fail("fixation " + std::to_string(i + 1) + " (" + std::to_string(p.x) + "," + std::to_string(p.y) +
                 ") lies outside the " + std::to_string(width) + "x" + std::to_string(height) + " image");
    }
    // each fixation's correction points, refused in the library's words
    for (size_t i = 0; i < opt.fixations.size(); ++i) {
        const std::string refusal = pointsRefusal(size, opt.fixations[i], opt.points[i]);
        if (!refusal.empty())
            fail("fixation " + std::to_string(i + 1) + ": " + refusal);
    }
    try {
        if (!opt.flo.empty())
            c.flow = polarcut::readFlo(opt.flo, width, height);
        if (!opt.flowText.empty())
            c.flow = polarcut::readFlowText(opt.flowText, width, height);
        if (!opt.disparity.empty())
            c.disparity = polarcut::readDisparityText(opt.disparity, width, height);
    } catch (const polarcut::Error& e) {
        fail(e.what());
    }
    // the second images of the cues computed from frames: any image the command reads, of the image's size
    auto secondImage = [&](const std::string& what, const std::string& path) {
        const polarcut::LoadedImage second = readInput(what, path, opt.maxPixels, polarcut::ChannelPolicy::toColour);
        if (second.pixels.size() != size)
            fail(what + " '" + path + "' is " + std::to_string(second.pixels.cols) + "x" +
                 std::to_string(second.pixels.rows) + ", the image " + std::to_string(width) + "x" +
                 std::to_string(height));
        if (!second.conversion.empty())
            shown.line(what + " '" + path + "' " + second.conversion);
        return second.pixels;
    };
    if (!opt.nextFrame.empty())
        c.nextFrame = secondImage("next frame", opt.nextFrame);
    if (!opt.right.empty())
        c.rightView = secondImage("right view", opt.right);
    if (!opt.table.empty()) {
        c.table = readInput("table image", opt.table, opt.maxPixels, polarcut::ChannelPolicy::keep).pixels;
        if (c.table.channels() != 3 || c.table.depth() != CV_8U)
            fail("table image '" + opt.table + "' must be an 8-bit colour image");
    }
    if (!opt.mask.empty()) {
        const cv::Mat m = greyMask(readInput("mask", opt.mask, opt.maxPixels, polarcut::ChannelPolicy::keep).pixels);
        if (m.cols != width || m.rows != height)
            fail("mask '" + opt.mask + "' is " + std::to_string(m.cols) + "x" + std::to_string(m.rows) +
                 ", the image " + std::to_string(width) + "x" + std::to_string(height));
        cv::Mat inside = m > kMaskThreshold;
        inside.convertTo(c.mask_float, CV_32F, 1.0 / 255);
    }

    // the cues that take part: a mask replaces the others, a flow takes precedence over disparity
    nlohmann::ordered_json& cues = c.cues = nlohmann::ordered_json::object();
    // (flow and disparity either read from a file or computed from a second image)
    const std::string flowFile = !opt.flo.empty() ? opt.flo : !opt.flowText.empty() ? opt.flowText : opt.nextFrame;
    const std::string disparityFile = opt.disparity.empty() ? opt.right : opt.disparity;
    if (!c.mask_float.empty()) {
        cues["mask"] = pathJson(opt.mask);
        for (const std::string* f : {&flowFile, &disparityFile, &opt.table})
            if (!f->empty())
                shown.line("'" + *f + "' is not used: --mask replaces the other cues");
    } else {
        if (!flowFile.empty())
            cues["flow"] = pathJson(flowFile);
        if (!disparityFile.empty() && flowFile.empty())
            cues["disparity"] = pathJson(disparityFile);
        else if (!disparityFile.empty())
            shown.line("'" + disparityFile + "' is not used: the flow takes precedence over disparity");
        if (!c.table.empty())
            cues["table"] = pathJson(opt.table);
    }
    c.computeFlow = cues.contains("flow") && !opt.nextFrame.empty();
    c.computeDisparity = cues.contains("disparity") && !opt.right.empty();
    if (c.computeFlow)
        cues["flow"] = {{"next_frame", pathJson(opt.nextFrame)}};
    if (c.computeDisparity)
        cues["disparity"] = {{"right", pathJson(opt.right)}};
    if (opt.saveCues && !c.computeFlow && !c.computeDisparity)
        shown.line("--save-cues has nothing to write: no cue is computed");
    return c;
}

// Checks, makes and locks the output folder before anything is computed, ends the checking's
// stage, and chooses the path: a large image takes the reduced-resolution path unless told otherwise.
Plan plan(const Options& opt, const Checked& checked, Progress& shown)
{
    Plan p;
    const cv::Size size = checked.loaded.pixels.size();
    p.names = OutputNames{opt.prefix.empty() ? baseName(opt.image) : opt.prefix};
    const OutputNames& names = p.names;
    std::vector<std::string> planned = {names.region(opt.fixations.size()), names.overlay(), names.boundary(),
                                        names.json()};
    if (opt.saveCues && checked.computeFlow)
        planned.insert(planned.end(), {names.flowFile(), names.flowPicture()});
    if (opt.saveCues && checked.computeDisparity)
        planned.insert(planned.end(), {names.disparityFile(), names.disparityPicture()});
    p.out = std::make_unique<OutputSet>(opt.outDir, planned, [names](const std::string& n) { return names.isOutput(n); });
    p.seconds["checking"] = secondsSince(checked.start);
    shown.stage("checked the input (" + std::to_string(size.width) + "x" + std::to_string(size.height) + ")",
                p.seconds["checking"].get<double>());

    p.workingPixels = polarcut::workingPixelsFor(size, opt.resolution);
    if (p.workingPixels.edges > 0) {
        const auto sizeText = [&](long long budget) {
            const cv::Size w = polarcut::workingSize(size, budget);
            return std::to_string(w.width) + "x" + std::to_string(w.height);
        };
        shown.line("reduced-resolution path: edge detection at " + sizeText(p.workingPixels.edges) + ", cut at " +
                   sizeText(p.workingPixels.cut));
    } else {
        shown.line("full-resolution path");
    }
    return p;
}

// The edge maps, the cues computed from second images and the boundary map, into `c`; adds the
// cues' methods and seconds to `checked.cues` and the stages' seconds to `plan.seconds`.
void computeBoundary(const Options& opt, Checked& checked, Plan& plan, Progress& shown, Computed& c)
{
    const cv::Mat& img = checked.loaded.pixels;
    nlohmann::ordered_json& cues = checked.cues;
    nlohmann::ordered_json& seconds = plan.seconds;

    // edge maps
    auto t0 = std::chrono::steady_clock::now();
    polarcut::EdgeOptions edgeOptions;
    edgeOptions.detector = polarcut::detectorNamed(opt.edges);
    edgeOptions.workingPixels = plan.workingPixels.edges;
    int lastPercent = -1;
    edgeOptions.progress = [&](const std::string& stage, double fraction) {
        const int percent = static_cast<int>(fraction * 100);
        if (percent / 25 != lastPercent / 25)
            libraryLine(opt, stage + ": " + std::to_string(percent) + "%");
        lastPercent = percent;
    };
    const polarcut::EdgeMaps edgeMaps = polarcut::edges(img, edgeOptions);
    seconds["edges"] = secondsSince(t0);
    shown.stage("edge detection (" + opt.edges + ")", seconds["edges"].get<double>());

    // cues and boundary map
    t0 = std::chrono::steady_clock::now();
    if (checked.mask_float.empty()) {
        // cues computed from a second image: which method, and how long it took
        if (checked.computeFlow) {
            const auto tc = std::chrono::steady_clock::now();
            c.boundaryCues.flow = polarcut::opticalFlowFromFrames(img, checked.nextFrame);
            cues["flow"]["computed"] = "DIS optical flow (OpenCV), preset FAST";
            cues["flow"]["seconds"] = secondsSince(tc);
            shown.stage("flow from the next frame", cues["flow"]["seconds"].get<double>());
        } else if (cues.contains("flow")) {
            c.boundaryCues.flow = checked.flow;
        }
        if (checked.computeDisparity) {
            const auto tc = std::chrono::steady_clock::now();
            c.boundaryCues.disparity = polarcut::disparityFromStereo(img, checked.rightView);
            cues["disparity"]["computed"] = "semi-global block matching (OpenCV StereoSGBM, 3-way), gaps filled";
            cues["disparity"]["seconds"] = secondsSince(tc);
            shown.stage("disparity from the right view", cues["disparity"]["seconds"].get<double>());
        } else if (cues.contains("disparity")) {
            c.boundaryCues.disparity = checked.disparity;
        }
        if (cues.contains("table"))
            c.boundaryCues.table = checked.table;
    } else {
        c.boundaryCues.mask = checked.mask_float;
    }
    seconds["cues"] = secondsSince(t0);
    t0 = std::chrono::steady_clock::now();
    c.boundary = polarcut::boundary(edgeMaps, c.boundaryCues);
    seconds["boundary"] = secondsSince(t0);
    shown.stage("boundary map" + std::string(cues.empty() ? "" : " with cues"), seconds["boundary"].get<double>());
}

// True when some fixation has correction points.
bool anyPoints(const Options& opt)
{
    return std::any_of(opt.points.begin(), opt.points.end(), [](const FixationPoints& p) { return !p.empty(); });
}

// Points as a JSON list of [x, y].
nlohmann::ordered_json pointsJson(const std::vector<cv::Point>& points)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const cv::Point& q : points)
        list.push_back({q.x, q.y});
    return list;
}

// Each fixation's region on `c.boundary`, one fixation at a time and each on its own, into `c`.
void segmentEach(const Options& opt, const Checked& checked, Plan& plan, Progress& shown, Computed& c)
{
    const cv::Mat& img = checked.loaded.pixels;
    nlohmann::ordered_json& seconds = plan.seconds;
    c.regions.resize(opt.fixations.size());
    c.contours.resize(opt.fixations.size());
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < opt.fixations.size(); ++i) {
        const cv::Point p = opt.fixations[i];
        shown.counter(i + 1, opt.fixations.size(), secondsSince(t0));
        const auto ts = std::chrono::steady_clock::now();
        // each fixation on its own: the polar plot is scaled by its own maximum
        libraryLine(opt, "segmenting for the fixation point = (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
        polarcut::SegmentOptions segmentOptions;
        segmentOptions.method = polarcut::methodNamed(opt.method);
        segmentOptions.workingPixels = plan.workingPixels.cut;
        segmentOptions.inside = opt.points[i].inside;
        segmentOptions.outside = opt.points[i].outside;
        polarcut::Region found;
        try {
            found = polarcut::segment(c.boundary, p, segmentOptions);
        } catch (const polarcut::Error& e) {
            // only points the checks let through can be refused here
            if (opt.points[i].empty())
                throw;
            fail("fixation " + std::to_string(i + 1) + ": " + e.what());
        }
        char timing[96];
        std::snprintf(timing, sizeof timing, "polar conversion took %f seconds, polar segmentation took %f seconds",
                      found.timings.polarConversion, found.timings.cut);
        libraryLine(opt, timing);
        if (segmentOptions.method == polarcut::Method::Refined) {
            std::snprintf(timing, sizeof timing, "refinement took %f seconds", found.timings.refinement);
            libraryLine(opt, timing);
        }
        const cv::Scalar colour = kPalette[i % kPaletteSize];
        nlohmann::ordered_json f = {{"number", i + 1}, {"point", {p.x, p.y}}};
        // the correction points, on every fixation of a run that gives any
        if (anyPoints(opt)) {
            f["inside"] = pointsJson(opt.points[i].inside);
            f["outside"] = pointsJson(opt.points[i].outside);
        }
        f["colour"] = hexColour(colour);
        const cv::Mat region = found.found ? polarcut::filledRegion(found.contour, img.size()) : cv::Mat();
        f["seconds"] = secondsSince(ts);
        if (!region.empty()) {
            const auto& contour = found.contour;
            const cv::Rect box = cv::boundingRect(contour);
            nlohmann::ordered_json pts = nlohmann::ordered_json::array();
            for (const auto& q : contour)
                pts.push_back({q.x, q.y});
            f["region"] = true;
            f["area"] = cv::countNonZero(region);
            f["contour_area"] = cv::contourArea(contour);
            f["bbox"] = {{"x", box.x}, {"y", box.y}, {"width", box.width}, {"height", box.height}};
            f["mask"] = pathJson(plan.names.region(i + 1));
            f["contour"] = pts;
            c.regions[i] = region;
            c.contours[i] = contour;
        } else {
            ++c.missing;
            f["region"] = false;
            shown.line("fixation " + std::to_string(i + 1) + " (" + std::to_string(p.x) + "," + std::to_string(p.y) +
                       ") gave no single closed region");
        }
        c.fixations.push_back(f);
    }
    seconds["segmentation"] = secondsSince(t0);
    shown.stage("segmented " + std::to_string(opt.fixations.size()) + " fixation" +
                    (opt.fixations.size() == 1 ? "" : "s") + ", " + std::to_string(opt.fixations.size() - c.missing) +
                    " with a region",
                seconds["segmentation"].get<double>());
}

// The boundary map, then each fixation's region.
Computed compute(const Options& opt, Checked& checked, Plan& plan, Progress& shown)
{
    Computed c;
    computeBoundary(opt, checked, plan, shown, c);
    segmentEach(opt, checked, plan, shown, c);
    return c;
}

// The overlay of every contour and fixation on the image, each in its own colour with its number.
cv::Mat overlayPicture(const Options& opt, const cv::Mat& img, const Computed& computed)
{
    cv::Mat overlay = eightBit(img);
    const double textScale = std::max(0.4, std::min(img.cols, img.rows) / 600.0);
    for (size_t i = 0; i < opt.fixations.size(); ++i)
        if (!computed.regions[i].empty())
            cv::drawContours(overlay, std::vector<std::vector<cv::Point>>{computed.contours[i]}, 0,
                             kPalette[i % kPaletteSize], kOutlineWidth, cv::LINE_8);
    // each fixation's number beside its dot, then the dots over everything
    for (size_t i = 0; i < opt.fixations.size(); ++i) {
        const cv::Scalar colour = kPalette[i % kPaletteSize];
        const cv::Point p = opt.fixations[i];
        const std::string number = std::to_string(i + 1);
        // above and to the right of the dot, kept inside the picture
        int baseline = 0;
        const cv::Size textSize = cv::getTextSize(number, cv::FONT_HERSHEY_SIMPLEX, textScale, 3, &baseline);
        cv::Point at(p.x + kDotRadius + 2, p.y - kDotRadius - 2);
        at.x = std::max(0, std::min(at.x, img.cols - textSize.width));
        at.y = std::max(textSize.height, at.y);
        cv::putText(overlay, number, at, cv::FONT_HERSHEY_SIMPLEX, textScale, cv::Scalar(0, 0, 0), 3, cv::LINE_AA);
        cv::putText(overlay, number, at, cv::FONT_HERSHEY_SIMPLEX, textScale, colour, 1, cv::LINE_AA);
    }
    for (size_t i = 0; i < opt.fixations.size(); ++i)
        cv::circle(overlay, opt.fixations[i], kDotRadius, kPalette[i % kPaletteSize], cv::FILLED, cv::LINE_8);
    // the correction points over everything: a + for each inside point, a - for each outside
    // point, in the fixation's colour on a dark edge
    const auto mark = [&](cv::Point p, bool inside, const cv::Scalar& colour) {
        const cv::Point across(kMarkArm, 0), down(0, kMarkArm);
        for (const auto& [ink, width] : {std::pair<cv::Scalar, int>{cv::Scalar(0, 0, 0), 3}, {colour, 1}}) {
            cv::line(overlay, p - across, p + across, ink, width, cv::LINE_8);
            if (inside)
                cv::line(overlay, p - down, p + down, ink, width, cv::LINE_8);
        }
    };
    for (size_t i = 0; i < opt.fixations.size(); ++i) {
        for (const cv::Point& p : opt.points[i].inside)
            mark(p, true, kPalette[i % kPaletteSize]);
        for (const cv::Point& p : opt.points[i].outside)
            mark(p, false, kPalette[i % kPaletteSize]);
    }
    return overlay;
}

// Stages the pictures and the JSON one by one, then publishes them together; returns the exit
// status (0 when every fixation produced a region, 2 when some did not).
int write(const Options& opt, Checked& checked, Plan& plan, const Computed& computed, Progress& shown,
          std::chrono::steady_clock::time_point tStart)
{
    const auto t0 = std::chrono::steady_clock::now();
    const cv::Mat& img = checked.loaded.pixels;
    const OutputNames& names = plan.names;
    OutputSet& out = *plan.out;
    nlohmann::ordered_json& cues = checked.cues;
    nlohmann::ordered_json& seconds = plan.seconds;
    for (size_t i = 0; i < opt.fixations.size(); ++i)
        if (!computed.regions[i].empty())
            out.stageBytes(names.region(i + 1), pngBytes(computed.regions[i]));
    out.stageBytes(names.overlay(), pngBytes(overlayPicture(opt, img, computed)));
    cv::Mat boundary_uchar;
    computed.boundary.map.convertTo(boundary_uchar, CV_8U, 255.0, 0.0);
    out.stageBytes(names.boundary(), pngBytes(boundary_uchar));
    // the computed cues: flow as .flo and a colour picture, disparity x 16 as a 16-bit PNG and a
    // colour picture
    size_t cueFiles = 0;
    if (opt.saveCues && checked.computeFlow) {
        const cv::Mat& flow = computed.boundaryCues.flow;
        out.stage(names.flowFile(), [&](const std::string& path) { return cv::writeOpticalFlow(path, flow); });
        out.stageBytes(names.flowPicture(), pngBytes(polarcut::flowPicture(flow)));
        cues["flow"]["files"] = {pathJson(names.flowFile()), pathJson(names.flowPicture())};
        cueFiles += 2;
    }
    if (opt.saveCues && checked.computeDisparity) {
        const cv::Mat& d = computed.boundaryCues.disparity;
        out.stageBytes(names.disparityFile(), pngBytes(polarcut::disparityFixedPoint(d)));
        out.stageBytes(names.disparityPicture(), pngBytes(polarcut::disparityPicture(d)));
        cues["disparity"]["files"] = {pathJson(names.disparityFile()), pathJson(names.disparityPicture())};
        cueFiles += 2;
    }

    nlohmann::ordered_json radii = nlohmann::ordered_json::object();
    for (const polarcut::DiscRadius& r : polarcut::discRadii(polarcut::detectorNamed(opt.edges), img.size()))
        radii[r.name] = r.pixels;
    nlohmann::ordered_json image = pathJson(opt.image);
    image["width"] = img.cols;
    image["height"] = img.rows;
    if (!checked.loaded.conversion.empty())
        image["conversion"] = checked.loaded.conversion;
    seconds["writing"] = secondsSince(t0);
    seconds["total"] = secondsSince(tStart);
    const nlohmann::ordered_json result = {
        {"format_version", kJsonFormatVersion},
        {"polarcut_version", version()},
        {"image", image},
        {"parameters",
         {{"edges", opt.edges},
          {"method", opt.method},
          {"disc_radii_pixels", radii},
          {"cues", cues},
          {"prefix", pathJson(names.prefix)},
          {"max_pixels", opt.maxPixels},
          {"resolution", polarcut::resolutionName(opt.resolution)},
          {"max_fixations", opt.maxFixations}}},
        {"fixations", computed.fixations},
        {"seconds", seconds},
    };
    const std::string text = readableJson(result);
    out.stageBytes(names.json(), text);
    out.commit();
    const size_t written = opt.fixations.size() - computed.missing + 3 + cueFiles;
    shown.stage("wrote " + std::to_string(written) + " files into " + out.dir() + "/", secondsSince(t0));
    return computed.missing == 0 ? 0 : 2;
}

int run(int argc, char** argv, Progress*& progress)
{
    const Options opt = parseArgs(argc, argv);
    if (opt.help) {
        usage(stdout, argv[0]);
        return 0;
    }
    if (opt.version) {
        std::printf("polarcut %s\n", version());
        return 0;
    }
    // a run that segments and ends: freed maps are reused, not mapped afresh (not for serve)
    polarcut::keepFreedMemoryForReuse();
    installOutputCleanup();
    static Progress shown(opt.quiet, opt.verbose);
    progress = &shown;
    const auto tStart = std::chrono::steady_clock::now();

    Checked checked = check(opt, shown);
    Plan planned = plan(opt, checked, shown);
    const Computed computed = compute(opt, checked, planned, shown);
    return write(opt, checked, planned, computed, shown, tStart);
}

// A worker thread whose stack could not be had (pthread_create's EAGAIN, as the thread pool under
// OpenCV reports it) means that the memory ran out, like a failed allocation.
bool threadsOutOfMemory(const std::exception& e)
{
    return std::strstr(e.what(), "pthread_create has failed: Resource temporarily unavailable") != nullptr;
}
bool outOfMemory(const cv::Exception& e) { return e.code == cv::Error::StsNoMem || threadsOutOfMemory(e); }

// The last resort: an exception that escaped a worker thread (memory exhaustion inside a parallel
// loop, say) ends the process here rather than in an abort. The first thread to arrive reports and
// exits; any other waits for it.
[[noreturn]] void onTerminate()
{
    static std::atomic<bool> ending{false};
    if (ending.exchange(true))
        for (;;)
            pause();
    std::string text = "failed for an unknown reason";
    try {
        if (const auto e = std::current_exception())
            std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        text = "out of memory (see --max-pixels)";
    } catch (const cv::Exception& e) {
        text = outOfMemory(e) ? "out of memory (see --max-pixels)" : "failed: " + e.err;
    } catch (const std::exception& e) {
        text = threadsOutOfMemory(e) ? "out of memory (see --max-pixels)" : std::string("failed: ") + e.what();
    } catch (...) {
    }
    abandonOutputs();
    std::fflush(stdout);
    std::fprintf(stderr, "%spolarcut: %s\n", isatty(2) ? "\r\033[K" : "", text.c_str());
    _exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    std::set_terminate(onTerminate);
    Progress* progress = nullptr;
    auto report = [&](const std::string& text) {
        if (progress != nullptr) {
            progress->error(text);
        } else {
            std::fflush(stdout);
            std::fprintf(stderr, "polarcut: %s\n", text.c_str());
        }
    };
    try {
        // `polarcut serve ...`: the browser front end (an image file named serve is ./serve)
        if (argc >= 2 && std::strcmp(argv[1], "serve") == 0)
            return polarcutserve::serveMain(argc - 1, argv + 1);
        return run(argc, argv, progress);
    } catch (const CliError& e) {
        report(e.what());
    } catch (const std::bad_alloc&) {
        report("out of memory (see --max-pixels)");
    } catch (const cv::Exception& e) {
        report(outOfMemory(e) ? "out of memory (see --max-pixels)" : "failed: " + e.err);
    } catch (const std::exception& e) {
        report(threadsOutOfMemory(e) ? "out of memory (see --max-pixels)" : std::string("failed: ") + e.what());
    } catch (...) {
        report("failed for an unknown reason");
    }
    return 1;
}
