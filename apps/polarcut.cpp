// polarcut: segments, without a display, the regions around given fixation points of an image.
//
//   polarcut [IMAGE] [--fix X,Y ...] [--fix-file FILE] [cue options] [--edges NAME] [--out DIR]
//
// For each fixation point in turn the region that contains it is segmented, as the interactive
// programs do after a click. Outputs, in the output folder, prefixed with the image's base name:
// one region mask per fixation that produced a region ("<name>_region_<k>.png", k the fixation's
// number from 1), an overlay of every contour and fixation on the image ("<name>_overlay.png"),
// the boundary map ("<name>_pbBoundary.png") and "<name>_result.json".
//
// Every input is checked before anything is computed and outputs are written into a temporary
// folder beside the final ones and moved into place only when all are complete, so bad input
// never leaves partial files. Exit status: 0 when every fixation produced a region, 2 when some
// did not, 1 for bad input.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cli/polarcutOptions.h"
#include "layer/segmentationLayer.h"

using namespace polarcutcli;

namespace {

// Bins per colour channel of the table-surface histogram, as the table program uses.
constexpr int kTableBins = 16;

bool readable(const std::string& path) { return unreadable(path).empty(); }


cv::Mat loadImage(const std::string& what, const std::string& path, int flags)
{
    const std::string why = unreadable(path);
    if (!why.empty())
        fail("cannot read " + what + " '" + path + "': " + why);
    const auto level = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::Mat m;
    try {
        m = cv::imread(path, flags);
    } catch (const cv::Exception&) {
        m.release();  // a file the decoder refuses by throwing is no image either
    }
    cv::utils::logging::setLogLevel(level);
    if (m.empty())
        fail("cannot decode " + what + " '" + path + "': not an image");
    return m;
}

// Checks the header and length of a .flo file against the image's size.
void checkFlo(const std::string& path, int width, int height)
{
    const std::string why = unreadable(path);
    if (!why.empty())
        fail("cannot read flow file '" + path + "': " + why);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const long long size = static_cast<long long>(in.tellg());
    in.seekg(0);
    float tag = 0;
    int32_t w = 0, h = 0;
    in.read(reinterpret_cast<char*>(&tag), 4);
    in.read(reinterpret_cast<char*>(&w), 4);
    in.read(reinterpret_cast<char*>(&h), 4);
    if (!in || tag != 202021.25f)
        fail("flow file '" + path + "' is not a .flo file");
    if (w != width || h != height)
        fail("flow file '" + path + "' is " + std::to_string(w) + "x" + std::to_string(h) + ", the image " +
             std::to_string(width) + "x" + std::to_string(height));
    if (size != 12 + 8LL * w * h)
        fail("flow file '" + path + "' has " + std::to_string(size) + " bytes, expected " +
             std::to_string(12 + 8LL * w * h));
}

// Counts the lines of a text cue file that hold `numbers` numbers.
void checkTextCue(const std::string& what, const std::string& path, int numbers, long long pixels)
{
    const std::string why = unreadable(path);
    if (!why.empty())
        fail("cannot read " + what + " file '" + path + "': " + why);
    std::ifstream in(path);
    long long count = 0;
    std::string line;
    while (count < pixels && std::getline(in, line)) {
        float a = 0, b = 0;
        const int got = numbers == 2 ? std::sscanf(line.c_str(), "%f%f", &a, &b) : std::sscanf(line.c_str(), "%f", &a);
        if (got != numbers)
            fail(what + " file '" + path + "', line " + std::to_string(count + 1) + ": expected " +
                 std::to_string(numbers) + (numbers == 2 ? " numbers" : " number"));
        ++count;
    }
    if (count < pixels)
        fail(what + " file '" + path + "' has " + std::to_string(count) + " lines, the image " +
             std::to_string(pixels) + " pixels");
}

// The folder exists and is writable, or can be made inside a writable folder.
void checkOutDir(const std::string& dir)
{
    std::string probe = dir;
    struct stat st;
    while (stat(probe.c_str(), &st) != 0) {
        const size_t slash = probe.find_last_of('/', probe.size() > 1 ? probe.size() - 2 : 0);
        probe = slash == std::string::npos ? "." : (slash == 0 ? "/" : probe.substr(0, slash));
    }
    if (!S_ISDIR(st.st_mode))
        fail("output folder '" + dir + "': '" + probe + "' is not a folder");
    if (access(probe.c_str(), W_OK | X_OK) != 0)
        fail("output folder '" + dir + "' cannot be written");
}

void makeDirs(const std::string& dir)
{
    std::string path;
    for (size_t pos = 0; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        path = dir.substr(0, pos);
        if (!path.empty() && mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            fail("cannot create output folder '" + dir + "': " + std::strerror(errno));
    }
}

std::string baseName(const std::string& path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name = name.substr(0, dot);
    return name.empty() ? "image" : name;
}

// A layer that lets the command read the contours it keeps.
class HeadlessLayer : public segLayer
{
public:
    size_t numContours() const { return allContours.size(); }
    const std::vector<cv::Point>& contour(size_t i) const { return *allContours[i]; }
    const cv::Mat& image() const { return img; }
};

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const Options opt = parseArgs(argc, argv);
    if (opt.help) {
        usage(stdout, argv[0]);
        return 0;
    }

    // ---- check every input before computing anything ---------------------------------------
    const cv::Mat probe = loadImage(opt.sample ? "bundled sample image" : "image", opt.image, cv::IMREAD_UNCHANGED);
    if (probe.channels() != 3)
        fail("image '" + opt.image + "' has " + std::to_string(probe.channels()) +
             " channel(s): a colour image is needed");
    const int width = probe.cols, height = probe.rows;
    for (size_t i = 0; i < opt.fixations.size(); ++i) {
        const cv::Point p = opt.fixations[i];
        if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height)
            fail("fixation " + std::to_string(i + 1) + " (" + std::to_string(p.x) + "," + std::to_string(p.y) +
                 ") lies outside the " + std::to_string(width) + "x" + std::to_string(height) + " image");
    }
    if (!opt.flo.empty())
        checkFlo(opt.flo, width, height);
    if (!opt.flowText.empty())
        checkTextCue("flow", opt.flowText, 2, static_cast<long long>(width) * height);
    if (!opt.disparity.empty())
        checkTextCue("disparity", opt.disparity, 1, static_cast<long long>(width) * height);
    if (!opt.table.empty()) {
        const cv::Mat table = loadImage("table image", opt.table, cv::IMREAD_UNCHANGED);
        if (table.channels() != 3 || table.depth() != CV_8U)
            fail("table image '" + opt.table + "' must be an 8-bit colour image");
    }
    cv::Mat mask_float;
    if (!opt.mask.empty()) {
        const cv::Mat m = loadImage("mask", opt.mask, cv::IMREAD_GRAYSCALE);
        if (m.cols != width || m.rows != height)
            fail("mask '" + opt.mask + "' is " + std::to_string(m.cols) + "x" + std::to_string(m.rows) +
                 ", the image " + std::to_string(width) + "x" + std::to_string(height));
        cv::Mat inside = m > 127;
        inside.convertTo(mask_float, CV_32F, 1.0 / 255);
    }
    checkOutDir(opt.outDir);

    // The layer and the detectors report progress on standard output: it goes to standard
    // error here (or nowhere with --quiet), so that standard output stays free.
    std::fflush(stdout);
    const int quietFd = opt.quiet ? open("/dev/null", O_WRONLY) : 2;
    dup2(quietFd, 1);
    auto progress = [&](const std::string& line) {
        if (!opt.quiet) {
            std::fflush(stdout);
            std::fprintf(stderr, "\npolarcut: %s\n", line.c_str());
        }
    };

    nlohmann::json result;
    result["image"] = {{"file", opt.image}, {"width", width}, {"height", height}};
    result["edges"] = opt.edges;
    nlohmann::json timings;

    HeadlessLayer layer;
    layer.readImage(opt.image.c_str());

    // ---- edge maps ------------------------------------------------------------------------
    progress("edge detection (" + opt.edges + ")");
    auto t0 = std::chrono::steady_clock::now();
    if (opt.edges == "cgtg")
        layer.edgeCGTG();
    else if (opt.edges == "bg")
        layer.edgeBG();
    else
        layer.edgeSobel();
    timings["edges"] = secondsSince(t0);

    // ---- cues and boundary map -------------------------------------------------------------
    t0 = std::chrono::steady_clock::now();
    nlohmann::json cues = nlohmann::json::object();
    if (!opt.flo.empty()) {
        progress("reading flow " + opt.flo);
        layer.readFlow_flo(opt.flo.c_str());
        cues["flow"] = opt.flo;
    }
    if (!opt.flowText.empty()) {
        progress("reading flow " + opt.flowText);
        layer.readFlow(opt.flowText.c_str());
        cues["flow"] = opt.flowText;
    }
    if (!opt.disparity.empty()) {
        progress("reading disparity " + opt.disparity);
        layer.readDisparity(opt.disparity.c_str());
        cues["disparity"] = opt.disparity;
    }
    if (!opt.table.empty()) {
        progress("learning the table surface from " + opt.table);
        layer.learnTableSurface(opt.table.c_str(), kTableBins, kTableBins, kTableBins);
        cues["table"] = opt.table;
    }
    timings["cues"] = secondsSince(t0);

    progress("boundary map");
    t0 = std::chrono::steady_clock::now();
    if (!mask_float.empty()) {
        cues["mask"] = opt.mask;
        layer.generatePbBoundary(mask_float);
    } else {
        layer.generatePbBoundary();
    }
    timings["boundary"] = secondsSince(t0);
    result["cues"] = cues;

    // ---- segmentation, one fixation at a time -----------------------------------------------
    layer.allocateMemForContours();
    nlohmann::json fixations = nlohmann::json::array();
    std::vector<int> contourOf(opt.fixations.size(), -1);
    int missing = 0;
    t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < opt.fixations.size(); ++i) {
        const cv::Point p = opt.fixations[i];
        progress("segmenting fixation " + std::to_string(i + 1) + " of " + std::to_string(opt.fixations.size()) +
                 " at (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")");
        const auto ts = std::chrono::steady_clock::now();
        const size_t before = layer.numContours();
        layer.assignFixPt(p.x, p.y);
        layer.segmentCurrFix();
        nlohmann::json f = {{"point", {p.x, p.y}}, {"seconds", secondsSince(ts)}};
        if (layer.numContours() > before) {
            contourOf[i] = static_cast<int>(layer.numContours() - 1);
            const auto& c = layer.contour(contourOf[i]);
            const cv::Rect box = cv::boundingRect(c);
            nlohmann::json pts = nlohmann::json::array();
            for (const auto& q : c)
                pts.push_back({q.x, q.y});
            f["region"] = true;
            f["area"] = cv::contourArea(c);
            f["bbox"] = {{"x", box.x}, {"y", box.y}, {"width", box.width}, {"height", box.height}};
            f["contour"] = pts;
        } else {
            ++missing;
            f["region"] = false;
            std::fflush(stdout);
            std::fprintf(stderr, "polarcut: fixation %zu (%d,%d) gave no single closed region\n", i + 1, p.x, p.y);
        }
        fixations.push_back(f);
    }
    timings["segmentation"] = secondsSince(t0);

    // ---- outputs, written aside and moved into place when complete -------------------------
    makeDirs(opt.outDir);
    char tmpl[4096];
    std::snprintf(tmpl, sizeof tmpl, "%s/.polarcut-XXXXXX", opt.outDir.c_str());
    if (mkdtemp(tmpl) == nullptr)
        fail("cannot write into output folder '" + opt.outDir + "': " + std::strerror(errno));
    const std::string tmpDir = tmpl;
    const std::string name = baseName(opt.image);
    std::vector<std::string> files;

    auto abandon = [&](const std::string& why) {
        for (const auto& f : files)
            std::remove((tmpDir + "/" + f).c_str());
        rmdir(tmpDir.c_str());
        fail(why);
    };
    auto write = [&](const std::string& file, const cv::Mat& m) {
        files.push_back(file);
        if (!cv::imwrite(tmpDir + "/" + file, m))
            abandon("cannot write '" + opt.outDir + "/" + file + "'");
    };

    cv::Mat overlay = layer.image().clone();
    for (size_t i = 0; i < opt.fixations.size(); ++i) {
        if (contourOf[i] < 0)
            continue;
        const std::vector<std::vector<cv::Point>> one{layer.contour(contourOf[i])};
        cv::Mat region(height, width, CV_8UC1, cv::Scalar(0));
        cv::drawContours(region, one, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8);
        const std::string file = name + "_region_" + std::to_string(i + 1) + ".png";
        write(file, region);
        fixations[i]["mask"] = file;
        cv::drawContours(overlay, one, 0, cv::Scalar(0, 255, 0), 2, cv::LINE_8);
    }
    for (const auto& p : opt.fixations)
        cv::circle(overlay, p, 5, cv::Scalar(0, 255, 0), cv::FILLED, cv::LINE_8);
    write(name + "_overlay.png", overlay);

    files.push_back(name + "_pbBoundary.png");
    layer.savePbBoundary((tmpDir + "/" + name).c_str());

    result["fixations"] = fixations;
    result["timings"] = timings;
    const std::string jsonFile = name + "_result.json";
    files.push_back(jsonFile);
    {
        std::ofstream out(tmpDir + "/" + jsonFile);
        out << result.dump(2) << "\n";
        if (!out)
            abandon("cannot write '" + opt.outDir + "/" + jsonFile + "'");
    }
    for (const auto& f : files) {
        if (!readable(tmpDir + "/" + f))
            abandon("cannot write '" + opt.outDir + "/" + f + "'");
    }
    for (const auto& f : files)
        if (std::rename((tmpDir + "/" + f).c_str(), (opt.outDir + "/" + f).c_str()) != 0)
            abandon("cannot move '" + f + "' into '" + opt.outDir + "'");
    rmdir(tmpDir.c_str());

    progress("wrote " + std::to_string(files.size()) + " files into " + opt.outDir + "/ (" + jsonFile + ", " +
             name + "_overlay.png, ...)");
    return missing == 0 ? 0 : 2;
}
