// reducedAgreement: does the reduced-resolution path give the same segmentation as the
// full-resolution path on large images?
//
// Every image of a development set (NAME.png with its true mask NAME_gt.png, rows of cases.tsv:
// name, width, height, fix_x, fix_y, kind) is enlarged `scale` times (cubic interpolation; the
// mask by nearest neighbour, the fixation to the centre of its enlarged pixel) and segmented with
// the default detector by both paths of the library (polarcut::edges and segment, with and
// without working-pixels budgets: the fast path's, kFastPathWorkingPixels for the edges and
// kFastPathCutPixels for the cut, unless told otherwise; with --as-command, the budgets the
// command's --resolution auto gives each enlarged image, so that an image below the fast path's
// threshold takes the full path and agrees by construction). Per row it prints the IoU of the reduced
// path's region with the full path's, and the F-measure of each against the true mask; at the
// end the means over the rows. A region is the filled outer contour, as the headless command
// writes it; a fixation that gives no single region gives an empty region (F = 0).
//
// Usage: reducedAgreement [DEV_DIR] [--scale N] [--budget PIXELS] [--cut-budget PIXELS] [--as-command]
//                         [--method refined|polar] [--max-width W] [--min-width W] [--cache DIR]
//                         [--full-only] [--dump DIR] [--fixation-shift DX,DY]
//                         [--compared-enlargement cubic|lanczos|linear] [--against-original]
// (defaults: /work/shared/quality-dev beside the project, scale 4, the command's budgets, the command's default method (refined),
// every image; --max-width 320 keeps the small images only, --min-width 640 the large ones). It takes long at full resolution
// (minutes per enlarged 640x480 image): it is a tool, not a test.
//
// --cache DIR keeps the full path's regions in DIR, one 0/255 PNG per row named by image, scale,
// method and fixation (NAME_xSCALE_METHOD_FX_FY.png), and the full path's edge strength of each
// enlarged image (NAME_xSCALE_strength.png, 16 bits, strength x 65535) for comparing edge maps;
// a later run reads the regions back instead of running the full path again when every row of an
// image has its file. --full-only runs (or reads) the full path alone, to fill the cache.
// --dump DIR writes the reduced path's regions and edge strength the same way, for a look at
// where the paths part.
//
// --fixation-shift DX,DY moves the compared path's fixations by DX, DY enlarged pixels from the
// centre of their enlarged pixel (the full path's stay there); with a shift smaller than half the
// scale the point stays within the same pixel of the original image, so it is as good a fixation
// as the centre. With --budget 0 the compared path is the full path itself: the figure is then how
// far the full path agrees with itself when the click moves by a pixel, the floor below which the
// figure says nothing about the reduced path. --dump names the moved regions after their rows'
// unmoved fixations, so that each sits beside the cached region it was compared with.
//
// --compared-enlargement lanczos (or linear) enlarges the image the compared path segments with
// that interpolation instead of the cubic one the full path's image is enlarged with (the true
// masks stay as they are). With --budget 0 the figure is then how far the full path's regions move
// when the same photograph is enlarged by a different, equally fair interpolation: cubic and
// Lanczos enlargements of one image differ by a fraction of a grey level.
//
// --against-original also segments every image at its own size (the full path, the fixation as
// the set gives it) and adds two columns: the IoU of the full path's and of the reduced path's
// region, each shrunk back to the image's own size (a pixel is in where at least half its enlarged
// block is), with that region. It tells how far the segmentation itself moves when the image is
// enlarged, against which the two paths' agreement can be read.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "polarcut/polarcut.h"

namespace {

struct Row
{
    std::string name, kind;
    int width = 0, height = 0, fx = 0, fy = 0;
};

double fMeasure(const cv::Mat& pred, const cv::Mat& truth)
{
    const double inter = cv::countNonZero(pred & truth);
    const double p = cv::countNonZero(pred), t = cv::countNonZero(truth);
    if (p == 0 || t == 0 || inter == 0)
        return 0.0;
    const double precision = inter / p, recall = inter / t;
    return 2 * precision * recall / (precision + recall);
}

double iou(const cv::Mat& a, const cv::Mat& b)
{
    const double uni = cv::countNonZero(a | b);
    return uni == 0 ? 1.0 : cv::countNonZero(a & b) / uni;
}

// A region of an enlarged image brought to `size`: a pixel is in where at least half of its block is.
cv::Mat shrinkRegion(const cv::Mat& region, cv::Size size)
{
    cv::Mat share;
    cv::resize(region, share, size, 0, 0, cv::INTER_AREA);
    return share >= 128;
}

// Regions of every fixation of one image by one path (budget 0: the full-resolution path); the
// edge strength map in `strength` when it is given.
std::vector<cv::Mat> segmentAll(const cv::Mat& img, const std::vector<cv::Point>& points,
                                polarcut::WorkingPixels budget, polarcut::Method method,
                                cv::Mat* strength = nullptr)
{
    polarcut::EdgeOptions edgeOptions;
    edgeOptions.workingPixels = budget.edges;
    const polarcut::EdgeMaps maps = polarcut::edges(img, edgeOptions);
    if (strength)
        *strength = maps.strength.clone();
    const polarcut::Boundary b = polarcut::boundary(maps);
    polarcut::SegmentOptions segmentOptions;
    segmentOptions.workingPixels = budget.cut;
    segmentOptions.method = method;
    std::vector<cv::Mat> regions;
    for (const cv::Point& p : points) {
        const polarcut::Region r = polarcut::segment(b, p, segmentOptions);
        cv::Mat m(img.size(), CV_8UC1, cv::Scalar(0));
        if (r.found)
            cv::drawContours(m, std::vector<std::vector<cv::Point>>{r.contour}, 0, cv::Scalar(255), cv::FILLED);
        regions.push_back(m);
    }
    return regions;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string dir = "/work/shared/quality-dev";
    int scale = 4, maxWidth = 1 << 30, minWidth = 0;
    polarcut::WorkingPixels budget{polarcut::kFastPathWorkingPixels, polarcut::kFastPathCutPixels};
    polarcut::Method method = polarcut::Method::Refined;
    bool asCommand = false, fullOnly = false, againstOriginal = false;
    int comparedEnlargement = cv::INTER_CUBIC;
    std::string comparedEnlargementName = "cubic";
    int shiftX = 0, shiftY = 0;
    std::string cacheDir, dumpDir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scale" && i + 1 < argc)
            scale = std::atoi(argv[++i]);
        else if (a == "--compared-enlargement" && i + 1 < argc) {
            static const std::map<std::string, int> kEnlargements = {
                {"cubic", cv::INTER_CUBIC}, {"lanczos", cv::INTER_LANCZOS4}, {"linear", cv::INTER_LINEAR}};
            comparedEnlargementName = argv[++i];
            const auto found = kEnlargements.find(comparedEnlargementName);
            if (found == kEnlargements.end()) {
                std::fprintf(stderr, "--compared-enlargement takes cubic, lanczos or linear\n");
                return 1;
            }
            comparedEnlargement = found->second;
        }
        else if (a == "--budget" && i + 1 < argc)
            budget.edges = std::atoll(argv[++i]);
        else if (a == "--cut-budget" && i + 1 < argc)
            budget.cut = std::atoll(argv[++i]);
        else if (a == "--as-command")
            asCommand = true;
        else if (a == "--full-only")
            fullOnly = true;
        else if (a == "--against-original")
            againstOriginal = true;
        else if (a == "--cache" && i + 1 < argc)
            cacheDir = argv[++i];
        else if (a == "--dump" && i + 1 < argc)
            dumpDir = argv[++i];
        else if (a == "--method" && i + 1 < argc)
            method = polarcut::methodNamed(argv[++i]);
        else if (a == "--max-width" && i + 1 < argc)
            maxWidth = std::atoi(argv[++i]);
        else if (a == "--min-width" && i + 1 < argc)
            minWidth = std::atoi(argv[++i]);
        else if (a == "--fixation-shift" && i + 1 < argc) {
            char comma = 0;
            std::istringstream in(argv[++i]);
            if (!(in >> shiftX >> comma >> shiftY) || comma != ',') {
                std::fprintf(stderr, "--fixation-shift takes DX,DY\n");
                return 1;
            }
        } else if (!a.empty() && a[0] != '-')
            dir = a;
        else {
            std::fprintf(stderr, "usage: reducedAgreement [DEV_DIR] [--scale N] [--budget PIXELS] [--cut-budget PIXELS] [--as-command] [--method refined|polar] [--max-width W] [--min-width W] [--cache DIR] [--full-only] [--dump DIR] [--fixation-shift DX,DY] [--compared-enlargement cubic|lanczos|linear] [--against-original]\n");
            return 1;
        }
    }

    std::ifstream cases(dir + "/cases.tsv");
    if (!cases) {
        std::fprintf(stderr, "cannot read %s/cases.tsv\n", dir.c_str());
        return 1;
    }
    std::map<std::string, std::vector<Row>> byImage;
    std::vector<std::string> order;
    std::string line;
    std::getline(cases, line);  // header
    while (std::getline(cases, line)) {
        std::istringstream in(line);
        Row r;
        if (!(in >> r.name >> r.width >> r.height >> r.fx >> r.fy >> r.kind))
            continue;
        if (r.width > maxWidth || r.width < minWidth)
            continue;
        if (!byImage.count(r.name))
            order.push_back(r.name);
        byImage[r.name].push_back(r);
    }

    FILE* out = stdout;

    std::fprintf(out, "row\tsize\tIoU_reduced_vs_full\tF_full\tF_reduced%s\n",
                 againstOriginal ? "\tIoU_full_vs_original\tIoU_reduced_vs_original" : "");
    double sumIoU = 0, sumFFull = 0, sumFReduced = 0, sumFullOriginal = 0, sumReducedOriginal = 0;
    int rows = 0;
    for (const std::string& name : order) {
        cv::Mat img = cv::imread(dir + "/" + name + ".png", cv::IMREAD_COLOR);
        cv::Mat gt = cv::imread(dir + "/" + name + "_gt.png", cv::IMREAD_GRAYSCALE);
        if (img.empty() || gt.empty()) {
            std::fprintf(stderr, "cannot read %s or its mask\n", name.c_str());
            return 1;
        }
        cv::Mat big, bigGt;
        cv::resize(img, big, cv::Size(img.cols * scale, img.rows * scale), 0, 0, cv::INTER_CUBIC);
        cv::resize(gt, bigGt, big.size(), 0, 0, cv::INTER_NEAREST);
        cv::Mat bigCompared = big;
        if (comparedEnlargement != cv::INTER_CUBIC)
            cv::resize(img, bigCompared, big.size(), 0, 0, comparedEnlargement);
        bigGt = bigGt > 127;

        std::vector<cv::Point> points, shifted, originalPoints;
        for (const Row& r : byImage[name]) {
            originalPoints.emplace_back(r.fx, r.fy);
            points.emplace_back(r.fx * scale + scale / 2, r.fy * scale + scale / 2);
            shifted.emplace_back(std::clamp(points.back().x + shiftX, 0, big.cols - 1),
                                 std::clamp(points.back().y + shiftY, 0, big.rows - 1));
        }
        const std::string stem = name + "_x" + std::to_string(scale);
        std::vector<std::string> regionFiles;
        for (const cv::Point& p : points)
            regionFiles.push_back(stem + "_" + polarcut::methodName(method) + "_" + std::to_string(p.x) + "_" +
                                  std::to_string(p.y) + ".png");
        const auto writeMaps = [&](const std::string& folder, const std::vector<cv::Mat>& regions,
                                   const cv::Mat& strength) {
            std::filesystem::create_directories(folder);
            for (size_t k = 0; k < regions.size(); ++k)
                cv::imwrite(folder + "/" + regionFiles[k], regions[k]);
            cv::Mat strength16;
            strength.convertTo(strength16, CV_16U, 65535.0);
            cv::imwrite(folder + "/" + stem + "_strength.png", strength16);
        };
        std::vector<cv::Mat> full;
        if (!cacheDir.empty()) {
            for (const std::string& regionFile : regionFiles) {
                const std::string file = cacheDir + "/" + regionFile;
                cv::Mat m;
                if (std::filesystem::exists(file))
                    m = cv::imread(file, cv::IMREAD_GRAYSCALE);
                if (m.size() != big.size()) {
                    full.clear();
                    break;
                }
                full.push_back(m > 127);
            }
        }
        if (full.empty()) {
            cv::Mat strength;
            full = segmentAll(big, points, {}, method, &strength);
            if (!cacheDir.empty())
                writeMaps(cacheDir, full, strength);
        }
        const polarcut::WorkingPixels imageBudget =
            asCommand ? polarcut::workingPixelsFor(big.size(), polarcut::Resolution::Auto) : budget;
        std::vector<cv::Mat> fast = full;
        if (!fullOnly) {
            cv::Mat strength;
            fast = segmentAll(bigCompared, shifted, imageBudget, method, &strength);
            if (!dumpDir.empty())
                writeMaps(dumpDir, fast, strength);
        }

        std::vector<cv::Mat> original;
        if (againstOriginal)
            original = segmentAll(img, originalPoints, {}, method);

        for (size_t k = 0; k < points.size(); ++k) {
            const Row& r = byImage[name][k];
            const std::string id = name + (r.kind == "composite-offcentre" ? "_off" : "");
            const double agreement = iou(fast[k], full[k]);
            const double fFull = fMeasure(full[k], bigGt), fFast = fMeasure(fast[k], bigGt);
            std::fprintf(out, "%s\t%dx%d\t%.4f\t%.4f\t%.4f", id.c_str(), big.cols, big.rows, agreement, fFull,
                         fFast);
            if (againstOriginal) {
                const double fullOriginal = iou(shrinkRegion(full[k], img.size()), original[k]);
                const double reducedOriginal = iou(shrinkRegion(fast[k], img.size()), original[k]);
                std::fprintf(out, "\t%.4f\t%.4f", fullOriginal, reducedOriginal);
                sumFullOriginal += fullOriginal;
                sumReducedOriginal += reducedOriginal;
            }
            std::fprintf(out, "\n");
            std::fflush(out);
            sumIoU += agreement;
            sumFFull += fFull;
            sumFReduced += fFast;
            ++rows;
        }
    }
    if (rows == 0) {
        std::fprintf(out, "no rows\n");
        return 1;
    }
    if (shiftX != 0 || shiftY != 0)
        std::fprintf(out, "the compared path's fixations shifted by (%d, %d) enlarged pixels\n", shiftX, shiftY);
    if (comparedEnlargement != cv::INTER_CUBIC)
        std::fprintf(out, "the compared path's images enlarged with %s interpolation\n",
                     comparedEnlargementName.c_str());
    std::fprintf(out,
                 "rows %d, scale %d, budgets %s, method %s: mean IoU reduced vs full %.4f; mean F full %.4f, "
                 "reduced %.4f (drop %.4f)\n",
                 rows, scale,
                 asCommand ? "as the command's --resolution auto gives them"
                           : (std::to_string(budget.edges) + " pixels (edges) and " + std::to_string(budget.cut) + " (cut)").c_str(), polarcut::methodName(method).c_str(), sumIoU / rows, sumFFull / rows, sumFReduced / rows,
                 (sumFFull - sumFReduced) / rows);
    if (againstOriginal)
        std::fprintf(out, "against the full path's regions at the images' own size: mean IoU full %.4f, reduced %.4f\n",
                     sumFullOriginal / rows, sumReducedOriginal / rows);
    return 0;
}
