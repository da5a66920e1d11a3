// polarcut: segments, without a display, the regions around given fixation points of an image.
//
//   polarcut [IMAGE] [--fix X,Y ...] [--fix-file FILE] [cue options] [--edges NAME] [--out DIR]
//
// For each fixation point the region that contains it is segmented through the library API
// (polarcut/polarcut.h), each fixation on its own: its region does not depend on the others. Outputs, in the output folder, prefixed with --prefix or the image's
// base name: one region mask per fixation that produced a region ("<name>_region_<k>.png", k the
// fixation's number from 1), an overlay of every contour and fixation on the image, each in its own
// colour with its number ("<name>_overlay.png"), the boundary map ("<name>_pbBoundary.png") and
// "<name>_result.json".
//
// Stages: every input is checked (image/imageInput, the library's cue file readers) and the output folder is prepared
// and locked (cli/outputSet) before anything is computed; the files are written into a staging
// folder and published together, replacing the earlier outputs of the same name. Standard error
// carries the command's own lines (one per stage with its seconds; a live fixation counter on a
// terminal); the library's progress reports only with --verbose. Exit status: 0 when every fixation
// produced a region, 2 when some did not, 1 for bad input or a failure.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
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

// Overlay drawing: outline width, dot radius, and the colours given to fixations in turn (B, G, R).
constexpr int kOutlineWidth = 2;
constexpr int kDotRadius = 4;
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

    // The library prints nothing; with --verbose its progress reports become lines of their own.
    auto libraryLine = [&](const std::string& text) {
        if (opt.verbose)
            std::fprintf(stderr, "%s\n", text.c_str());
    };

    // ---- check every input before computing anything ---------------------------------------
    auto t0 = std::chrono::steady_clock::now();
    const std::string imageWhat = opt.sample ? "bundled sample image" : "image";
    const polarcut::LoadedImage loaded = readInput(imageWhat, opt.image, opt.maxPixels, polarcut::ChannelPolicy::toColour);
    const cv::Mat& img = loaded.pixels;
    if (!loaded.conversion.empty())
        shown.line(imageWhat + " '" + opt.image + "' " + loaded.conversion);
    const int width = img.cols, height = img.rows;
    const cv::Size size(width, height);
    for (size_t i = 0; i < opt.fixations.size(); ++i) {
        const cv::Point p = opt.fixations[i];
        if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height)
            fail("fixation " + std::to_string(i + 1) + " (" + std::to_string(p.x) + "," + std::to_string(p.y) +
                 ") lies outside the " + std::to_string(width) + "x" + std::to_string(height) + " image");
    }
    cv::Mat flow, disparity, table, mask_float;
    try {
        if (!opt.flo.empty())
            flow = polarcut::readFlo(opt.flo, width, height);
        if (!opt.flowText.empty())
            flow = polarcut::readFlowText(opt.flowText, width, height);
        if (!opt.disparity.empty())
            disparity = polarcut::readDisparityText(opt.disparity, width, height);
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
    cv::Mat nextFrame, rightView;
    if (!opt.nextFrame.empty())
        nextFrame = secondImage("next frame", opt.nextFrame);
    if (!opt.right.empty())
        rightView = secondImage("right view", opt.right);
    if (!opt.table.empty()) {
        table = readInput("table image", opt.table, opt.maxPixels, polarcut::ChannelPolicy::keep).pixels;
        if (table.channels() != 3 || table.depth() != CV_8U)
            fail("table image '" + opt.table + "' must be an 8-bit colour image");
    }
    if (!opt.mask.empty()) {
        const cv::Mat m = greyMask(readInput("mask", opt.mask, opt.maxPixels, polarcut::ChannelPolicy::keep).pixels);
        if (m.cols != width || m.rows != height)
            fail("mask '" + opt.mask + "' is " + std::to_string(m.cols) + "x" + std::to_string(m.rows) +
                 ", the image " + std::to_string(width) + "x" + std::to_string(height));
        cv::Mat inside = m > kMaskThreshold;
        inside.convertTo(mask_float, CV_32F, 1.0 / 255);
    }

    // the cues that take part: a mask replaces the others, a flow takes precedence over disparity
    nlohmann::ordered_json cues = nlohmann::ordered_json::object();
    // (flow and disparity either read from a file or computed from a second image)
    const std::string flowFile = !opt.flo.empty() ? opt.flo : !opt.flowText.empty() ? opt.flowText : opt.nextFrame;
    const std::string disparityFile = opt.disparity.empty() ? opt.right : opt.disparity;
    if (!mask_float.empty()) {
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
        if (!table.empty())
            cues["table"] = pathJson(opt.table);
    }
    const bool computeFlow = cues.contains("flow") && !opt.nextFrame.empty();
    const bool computeDisparity = cues.contains("disparity") && !opt.right.empty();
    if (computeFlow)
        cues["flow"] = {{"next_frame", pathJson(opt.nextFrame)}};
    if (computeDisparity)
        cues["disparity"] = {{"right", pathJson(opt.right)}};
    if (opt.saveCues && !computeFlow && !computeDisparity)
        shown.line("--save-cues has nothing to write: no cue is computed");

    // ---- the output folder: checked, made and locked before computing ----------------------
    const OutputNames names{opt.prefix.empty() ? baseName(opt.image) : opt.prefix};
    std::vector<std::string> planned = {names.region(opt.fixations.size()), names.overlay(), names.boundary(),
                                        names.json()};
    if (opt.saveCues && computeFlow)
        planned.insert(planned.end(), {names.flowFile(), names.flowPicture()});
    if (opt.saveCues && computeDisparity)
        planned.insert(planned.end(), {names.disparityFile(), names.disparityPicture()});
    OutputSet out(opt.outDir, planned, [&](const std::string& n) { return names.isOutput(n); });
    nlohmann::ordered_json seconds;
    seconds["checking"] = secondsSince(t0);
    shown.stage("checked the input (" + std::to_string(width) + "x" + std::to_string(height) + ")",
                seconds["checking"].get<double>());

    // ---- which path: a large image takes the reduced-resolution path unless told otherwise ----
    const polarcut::WorkingPixels workingPixels = polarcut::workingPixelsFor(cv::Size(width, height), opt.resolution);
    if (workingPixels.edges > 0) {
        const auto sizeText = [&](long long budget) {
            const cv::Size w = polarcut::workingSize(cv::Size(width, height), budget);
            return std::to_string(w.width) + "x" + std::to_string(w.height);
        };
        shown.line("reduced-resolution path: edge detection at " + sizeText(workingPixels.edges) + ", cut at " +
                   sizeText(workingPixels.cut));
    } else {
        shown.line("full-resolution path");
    }

    // ---- edge maps ------------------------------------------------------------------------
    t0 = std::chrono::steady_clock::now();
    polarcut::EdgeOptions edgeOptions;
    edgeOptions.detector = polarcut::detectorNamed(opt.edges);
    edgeOptions.workingPixels = workingPixels.edges;
    int lastPercent = -1;
    edgeOptions.progress = [&](const std::string& stage, double fraction) {
        const int percent = static_cast<int>(fraction * 100);
        if (percent / 25 != lastPercent / 25)
            libraryLine(stage + ": " + std::to_string(percent) + "%");
        lastPercent = percent;
    };
    const polarcut::EdgeMaps edgeMaps = polarcut::edges(img, edgeOptions);
    seconds["edges"] = secondsSince(t0);
    shown.stage("edge detection (" + opt.edges + ")", seconds["edges"].get<double>());

    // ---- cues and boundary map -------------------------------------------------------------
    t0 = std::chrono::steady_clock::now();
    polarcut::Cues boundaryCues;
    if (mask_float.empty()) {
        // cues computed from a second image: which method, and how long it took
        if (computeFlow) {
            const auto tc = std::chrono::steady_clock::now();
            boundaryCues.flow = polarcut::opticalFlowFromFrames(img, nextFrame);
            cues["flow"]["computed"] = "DIS optical flow (OpenCV), preset FAST";
            cues["flow"]["seconds"] = secondsSince(tc);
            shown.stage("flow from the next frame", cues["flow"]["seconds"].get<double>());
        } else if (cues.contains("flow")) {
            boundaryCues.flow = flow;
        }
        if (computeDisparity) {
            const auto tc = std::chrono::steady_clock::now();
            boundaryCues.disparity = polarcut::disparityFromStereo(img, rightView);
            cues["disparity"]["computed"] = "semi-global block matching (OpenCV StereoSGBM, 3-way), gaps filled";
            cues["disparity"]["seconds"] = secondsSince(tc);
            shown.stage("disparity from the right view", cues["disparity"]["seconds"].get<double>());
        } else if (cues.contains("disparity")) {
            boundaryCues.disparity = disparity;
        }
        if (cues.contains("table"))
            boundaryCues.table = table;
    } else {
        boundaryCues.mask = mask_float;
    }
    seconds["cues"] = secondsSince(t0);
    t0 = std::chrono::steady_clock::now();
    const polarcut::Boundary boundary = polarcut::boundary(edgeMaps, boundaryCues);
    seconds["boundary"] = secondsSince(t0);
    shown.stage("boundary map" + std::string(cues.empty() ? "" : " with cues"), seconds["boundary"].get<double>());

    // ---- segmentation, one fixation at a time -----------------------------------------------
    nlohmann::ordered_json fixations = nlohmann::ordered_json::array();
    std::vector<cv::Mat> regions(opt.fixations.size());
    std::vector<std::vector<cv::Point>> contours(opt.fixations.size());
    size_t missing = 0;
    t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < opt.fixations.size(); ++i) {
        const cv::Point p = opt.fixations[i];
        shown.counter(i + 1, opt.fixations.size(), secondsSince(t0));
        const auto ts = std::chrono::steady_clock::now();
        // each fixation on its own: the polar plot is scaled by its own maximum
        libraryLine("segmenting for the fixation point = (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
        polarcut::SegmentOptions segmentOptions;
        segmentOptions.method = polarcut::methodNamed(opt.method);
        segmentOptions.workingPixels = workingPixels.cut;
        const polarcut::Region found = polarcut::segment(boundary, p, segmentOptions);
        char timing[96];
        std::snprintf(timing, sizeof timing, "polar conversion took %f seconds, polar segmentation took %f seconds",
                      found.timings.polarConversion, found.timings.cut);
        libraryLine(timing);
        if (segmentOptions.method == polarcut::Method::Refined) {
            std::snprintf(timing, sizeof timing, "refinement took %f seconds", found.timings.refinement);
            libraryLine(timing);
        }
        const cv::Scalar colour = kPalette[i % kPaletteSize];
        nlohmann::ordered_json f = {{"number", i + 1}, {"point", {p.x, p.y}}, {"colour", hexColour(colour)}};
        const cv::Mat region = found.found ? polarcut::filledRegion(found.contour, cv::Size(width, height)) : cv::Mat();
        f["seconds"] = secondsSince(ts);
        if (!region.empty()) {
            const auto& c = found.contour;
            const cv::Rect box = cv::boundingRect(c);
            nlohmann::ordered_json pts = nlohmann::ordered_json::array();
            for (const auto& q : c)
                pts.push_back({q.x, q.y});
            f["region"] = true;
            f["area"] = cv::countNonZero(region);
            f["contour_area"] = cv::contourArea(c);
            f["bbox"] = {{"x", box.x}, {"y", box.y}, {"width", box.width}, {"height", box.height}};
            f["mask"] = pathJson(names.region(i + 1));
            f["contour"] = pts;
            regions[i] = region;
            contours[i] = c;
        } else {
            ++missing;
            f["region"] = false;
            shown.line("fixation " + std::to_string(i + 1) + " (" + std::to_string(p.x) + "," + std::to_string(p.y) +
                       ") gave no single closed region");
        }
        fixations.push_back(f);
    }
    seconds["segmentation"] = secondsSince(t0);
    shown.stage("segmented " + std::to_string(opt.fixations.size()) + " fixation" +
                    (opt.fixations.size() == 1 ? "" : "s") + ", " + std::to_string(opt.fixations.size() - missing) +
                    " with a region",
                seconds["segmentation"].get<double>());

    // ---- outputs: staged one by one, then published together ---------------------------------
    t0 = std::chrono::steady_clock::now();
    cv::Mat overlay = eightBit(img);
    const double textScale = std::max(0.4, std::min(width, height) / 600.0);
    for (size_t i = 0; i < opt.fixations.size(); ++i) {
        const cv::Scalar colour = kPalette[i % kPaletteSize];
        if (!regions[i].empty()) {
            out.stageBytes(names.region(i + 1), pngBytes(regions[i]));
            cv::drawContours(overlay, std::vector<std::vector<cv::Point>>{contours[i]}, 0, colour, kOutlineWidth,
                             cv::LINE_8);
        }
    }
    // each fixation's number beside its dot, then the dots over everything
    for (size_t i = 0; i < opt.fixations.size(); ++i) {
        const cv::Scalar colour = kPalette[i % kPaletteSize];
        const cv::Point p = opt.fixations[i];
        const std::string number = std::to_string(i + 1);
        // above and to the right of the dot, kept inside the picture
        int baseline = 0;
        const cv::Size textSize = cv::getTextSize(number, cv::FONT_HERSHEY_SIMPLEX, textScale, 3, &baseline);
        cv::Point at(p.x + kDotRadius + 2, p.y - kDotRadius - 2);
        at.x = std::max(0, std::min(at.x, width - textSize.width));
        at.y = std::max(textSize.height, at.y);
        cv::putText(overlay, number, at, cv::FONT_HERSHEY_SIMPLEX, textScale, cv::Scalar(0, 0, 0), 3, cv::LINE_AA);
        cv::putText(overlay, number, at, cv::FONT_HERSHEY_SIMPLEX, textScale, colour, 1, cv::LINE_AA);
    }
    for (size_t i = 0; i < opt.fixations.size(); ++i)
        cv::circle(overlay, opt.fixations[i], kDotRadius, kPalette[i % kPaletteSize], cv::FILLED, cv::LINE_8);
    out.stageBytes(names.overlay(), pngBytes(overlay));
    cv::Mat boundary_uchar;
    boundary.map.convertTo(boundary_uchar, CV_8U, 255.0, 0.0);
    out.stageBytes(names.boundary(), pngBytes(boundary_uchar));
    // the computed cues: flow as .flo and a colour picture, disparity x 16 as a 16-bit PNG and a
    // colour picture
    size_t cueFiles = 0;
    if (opt.saveCues && computeFlow) {
        const cv::Mat& flow = boundaryCues.flow;
        out.stage(names.flowFile(), [&](const std::string& path) { return cv::writeOpticalFlow(path, flow); });
        out.stageBytes(names.flowPicture(), pngBytes(polarcut::flowPicture(flow)));
        cues["flow"]["files"] = {pathJson(names.flowFile()), pathJson(names.flowPicture())};
        cueFiles += 2;
    }
    if (opt.saveCues && computeDisparity) {
        const cv::Mat& d = boundaryCues.disparity;
        out.stageBytes(names.disparityFile(), pngBytes(polarcut::disparityFixedPoint(d)));
        out.stageBytes(names.disparityPicture(), pngBytes(polarcut::disparityPicture(d)));
        cues["disparity"]["files"] = {pathJson(names.disparityFile()), pathJson(names.disparityPicture())};
        cueFiles += 2;
    }

    nlohmann::ordered_json radii = nlohmann::ordered_json::object();
    for (const polarcut::DiscRadius& r : polarcut::discRadii(polarcut::detectorNamed(opt.edges), cv::Size(width, height)))
        radii[r.name] = r.pixels;
    nlohmann::ordered_json image = pathJson(opt.image);
    image["width"] = width;
    image["height"] = height;
    if (!loaded.conversion.empty())
        image["conversion"] = loaded.conversion;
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
        {"fixations", fixations},
        {"seconds", seconds},
    };
    const std::string text = readableJson(result);
    out.stageBytes(names.json(), text);
    out.commit();
    shown.stage("wrote " + std::to_string(opt.fixations.size() - missing + 3 + cueFiles) + " files into " + out.dir() + "/",
                secondsSince(t0));
    return missing == 0 ? 0 : 2;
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
