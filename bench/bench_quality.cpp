// bench_quality: segmentation quality from a point, over a folder of images with true masks.
//
//   bench_quality --set DIR [--method polar|refined] [--cache DIR] [--scores FILE] [--masks DIR]
//                 [--sheet FILE] [--only ID,ID,...] [--name NAME] [--param NAME=VALUE ...]
//                 [--candidates FILE]
//
// The folder holds NAME.png (8-bit colour), NAME_gt.png (0/255), cases.tsv (name, width, height,
// fix_x, fix_y, kind) and optionally meta.tsv (name, ..., difficulty, ...). A row's id is NAME, or
// NAME_off for a kind ending in "-offcentre". For every row the chosen method segments the region
// around the row's fixation and the mask is scored against the truth (foreground >= 128):
// precision, recall, F and IoU; an empty mask scores 0. Printed: mean F, mean IoU and median IoU
// over all rows, per kind and per difficulty, with the seconds per row (edge detection included),
// and the line of the set's results table.
//
// `polar` is what the headless command does with its defaults (colour-and-texture edges, no cue,
// the filled outer contour when the region has exactly one); `refined` hands that region to
// polarcut::refineRegion. The edge detector dominates the time: with --cache DIR each image's
// edge maps (and the seconds they took) are kept in DIR and read back on later runs. The polar
// plot's running normaliser is reset before every row, so that each row is segmented as by one
// run of the command, whatever rows came before.
//
// With --candidates FILE (refined only) every candidate region the refinement chooses from is
// scored too, and FILE gets one line per row and candidate: the row's id, the candidate's index
// and name, its F and IoU, and its evidence (the table tools/learnRegionChoice learns from).
//
// With --clicks N the robot user of the interactive-segmentation literature runs on each --set
// given (the option may be repeated): click 1 is the row's fixation, then correction clicks at
// most N in all, stopping once IoU >= 0.90 (bench/robotUser.h), for the watershed and GrabCut
// peers, each with its own clicks (bench/robotPeers.h), and for the chosen method through the
// library, the clicks after the first as the region's inside and outside points (the library's
// default settings: --param does not reach it); printed per set, the table of IoU@1, IoU@3,
// IoU@5, NoC@85 and NoC@90, and with --halves the same for the odd- and the even-numbered names
// (the number that ends the name). --no-peers runs the chosen method alone. --threads T runs T
// photos at once (the figures do not depend on it).
//
// This is a benchmark, not a test: it reads a folder outside the repository and takes minutes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <atomic>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/createPolarPlot.h"
#include "edgeDetection/pbCGTG.h"
#include "layer/segmentationLayer.h"
#include "polarcut/polarcut.h"
#include "refine/refineRegion.h"
#include "robotPeers.h"
#include "robotUser.h"

namespace {

FILE* report = stdout;  // the real standard output; the library's chatter goes to /dev/null

[[noreturn]] void die(const std::string& msg)
{
    std::fprintf(stderr, "bench_quality: %s\n", msg.c_str());
    std::exit(1);
}

struct Row
{
    std::string name, id, kind, difficulty = "-";
    int width = 0, height = 0;
    cv::Point fix;
    double precision = 0, recall = 0, F = 0, IoU = 0, seconds = 0;
};

std::vector<std::string> splitTabs(const std::string& line, char sep = '\t')
{
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, sep))
        out.push_back(item);
    return out;
}

// Rows of cases.tsv, and the difficulty of each name from meta.tsv when there is one.
std::vector<Row> readRows(const std::string& dir)
{
    std::ifstream in(dir + "/cases.tsv");
    if (!in)
        die("cannot read " + dir + "/cases.tsv");
    std::string line;
    std::getline(in, line);
    const auto head = splitTabs(line);
    auto col = [&](const std::vector<std::string>& h, const std::string& name) {
        const auto it = std::find(h.begin(), h.end(), name);
        if (it == h.end())
            die("cases.tsv has no column '" + name + "'");
        return static_cast<size_t>(it - h.begin());
    };
    const size_t cName = col(head, "name"), cW = col(head, "width"), cH = col(head, "height"),
                 cX = col(head, "fix_x"), cY = col(head, "fix_y"), cKind = col(head, "kind");
    std::vector<Row> rows;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        const auto f = splitTabs(line);
        if (f.size() < head.size())
            die("short line in cases.tsv: " + line);
        Row r;
        r.name = f[cName];
        r.kind = f[cKind];
        r.width = std::stoi(f[cW]);
        r.height = std::stoi(f[cH]);
        r.fix = cv::Point(std::stoi(f[cX]), std::stoi(f[cY]));
        const std::string off = "-offcentre";
        const bool isOff = r.kind.size() >= off.size() && r.kind.compare(r.kind.size() - off.size(), off.size(), off) == 0;
        r.id = r.name + (isOff ? "_off" : "");
        rows.push_back(r);
    }
    std::ifstream meta(dir + "/meta.tsv");
    if (meta && std::getline(meta, line)) {
        const auto mh = splitTabs(line);
        const size_t mName = col(mh, "name"), mDiff = col(mh, "difficulty");
        std::map<std::string, std::string> diff;
        while (std::getline(meta, line)) {
            const auto f = splitTabs(line);
            if (f.size() > std::max(mName, mDiff))
                diff[f[mName]] = f[mDiff];
        }
        for (auto& r : rows)
            if (diff.count(r.name))
                r.difficulty = diff[r.name];
    }
    return rows;
}

// Edge maps of one image, read from the cache or computed (and then cached).
struct Edges
{
    cv::Mat grad, ori;
    double seconds = 0;
};

bool readCache(const std::string& path, int w, int h, Edges& e)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    int32_t cw = 0, ch = 0;
    double s = 0;
    in.read(reinterpret_cast<char*>(&cw), 4);
    in.read(reinterpret_cast<char*>(&ch), 4);
    in.read(reinterpret_cast<char*>(&s), 8);
    if (!in || cw != w || ch != h)
        return false;
    e.grad.create(h, w, CV_32FC1);
    e.ori.create(h, w, CV_32FC1);
    in.read(reinterpret_cast<char*>(e.grad.data), static_cast<std::streamsize>(e.grad.total() * 4));
    in.read(reinterpret_cast<char*>(e.ori.data), static_cast<std::streamsize>(e.ori.total() * 4));
    e.seconds = s;
    return static_cast<bool>(in);
}

void writeCache(const std::string& path, const Edges& e)
{
    std::ofstream out(path, std::ios::binary);
    const int32_t w = e.grad.cols, h = e.grad.rows;
    out.write(reinterpret_cast<const char*>(&w), 4);
    out.write(reinterpret_cast<const char*>(&h), 4);
    out.write(reinterpret_cast<const char*>(&e.seconds), 8);
    out.write(reinterpret_cast<const char*>(e.grad.data), static_cast<std::streamsize>(e.grad.total() * 4));
    out.write(reinterpret_cast<const char*>(e.ori.data), static_cast<std::streamsize>(e.ori.total() * 4));
}

Edges edgesOf(const cv::Mat& img, const std::string& cacheDir, const std::string& name)
{
    Edges e;
    const std::string path = cacheDir.empty() ? "" : cacheDir + "/" + name + ".edges";
    if (!path.empty() && readCache(path, img.cols, img.rows, e))
        return e;
    const auto t0 = std::chrono::steady_clock::now();
    // as the layer's edgeCGTG: the detector on a float copy of the image
    cv::Mat im;
    img.convertTo(im, CV_32FC3);
    e.grad.create(img.rows, img.cols, CV_32FC1);
    e.ori.create(img.rows, img.cols, CV_32FC1);
    pbCGTG(im, e.grad, e.ori);
    e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!path.empty())
        writeCache(path, e);
    return e;
}

// A layer that lets the benchmark read its contours and boundary map.
class BenchLayer : public segLayer
{
public:
    size_t numContours() const { return allContours.size(); }
    const std::vector<cv::Point>& contour(size_t i) const { return *allContours[i]; }
    const cv::Mat& boundary() const { return pbBoundary; }
};

// The polar cut's region around `fix` (the filled contour when there is exactly one), with `layer`
// left holding the boundary map. The polar plot is scaled by the largest plot seen so far in the
// process: every row starts from a fresh process's state, as one run of the headless command does.
cv::Mat polarRegion(const cv::Mat& img, const Edges& e, cv::Point fix, BenchLayer& layer)
{
    resetMaxIntensityForTesting();
    layer.setImage(img);
    layer.copyToEdgeGrad(e.grad);
    layer.copyToEdgeOri(e.ori);
    layer.generatePbBoundary();
    layer.allocateMemForContours();
    layer.assignFixPt(fix.x, fix.y);
    layer.segmentCurrFix();
    cv::Mat mask(img.size(), CV_8UC1, cv::Scalar(0));
    if (layer.numContours() == 1) {
        const std::vector<std::vector<cv::Point>> one{layer.contour(0)};
        cv::drawContours(mask, one, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    }
    return mask;
}

struct Scores
{
    double precision, recall, F, IoU;
};

Scores score(const cv::Mat& pred, const cv::Mat& truth)
{
    const cv::Mat p = pred >= 128, t = truth >= 128;
    const double tp = cv::countNonZero(p & t), np = cv::countNonZero(p), nt = cv::countNonZero(t);
    Scores s{};
    s.precision = np > 0 ? tp / np : 0;
    s.recall = nt > 0 ? tp / nt : 0;
    s.F = s.precision + s.recall > 0 ? 2 * s.precision * s.recall / (s.precision + s.recall) : 0;
    const double uni = np + nt - tp;
    s.IoU = uni > 0 ? tp / uni : 0;
    return s;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Summary
{
    size_t n = 0;
    double F = 0, IoU = 0, medianIoU = 0, seconds = 0;
};

Summary summarise(const std::vector<const Row*>& rows)
{
    Summary s;
    s.n = rows.size();
    std::vector<double> ious;
    for (const Row* r : rows) {
        s.F += r->F;
        s.IoU += r->IoU;
        s.seconds += r->seconds;
        ious.push_back(r->IoU);
    }
    if (s.n > 0) {
        s.F /= s.n;
        s.IoU /= s.n;
        s.seconds /= s.n;
    }
    s.medianIoU = median(ious);
    return s;
}

// One tile of the contact sheet: the image with outlines drawn, reduced to `tile` width.
cv::Mat tileOf(const cv::Mat& img, const cv::Mat& outline, const cv::Scalar& colour, cv::Point fix, int tileW)
{
    cv::Mat t = img.clone();
    if (!outline.empty()) {
        std::vector<std::vector<cv::Point>> cs;
        cv::findContours(outline >= 128, cs, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
        cv::drawContours(t, cs, -1, colour, std::max(1, img.cols / 200), cv::LINE_8);
    }
    cv::circle(t, fix, std::max(3, img.cols / 80), cv::Scalar(0, 255, 255), cv::FILLED);
    const int tileH = tileW * img.rows / img.cols;
    cv::Mat out;
    cv::resize(t, out, cv::Size(tileW, tileH), 0, 0, cv::INTER_AREA);
    return out;
}

// --param NAME=VALUE: one setting of the refinement, for trying settings without rebuilding.
void setParam(polarcut::RefineOptions& o, const std::string& kv)
{
    const size_t eq = kv.find('=');
    if (eq == std::string::npos)
        die("--param wants NAME=VALUE");
    const std::string k = kv.substr(0, eq);
    const double v = std::stod(kv.substr(eq + 1));
    const std::map<std::string, double*> fields{
        {"regionWeight", &o.regionWeight}, {"smoothness", &o.smoothness}, {"boundaryScale", &o.boundaryScale},
        {"evidenceRadius", &o.evidenceRadius}, {"textureWeight", &o.textureWeight},
        {"frameFraction", &o.frameFraction}, {"bandFraction", &o.bandFraction}, {"bandWeight", &o.bandWeight},
        {"polarPrior", &o.polarPrior}, {"bias", &o.bias},
        {"cautiousBias", &o.cautiousBias}, {"barrier", &o.barrier}, {"cautiousTexture", &o.cautiousTexture}, {"finalRadius", &o.finalRadius}, {"frameInside", &o.frameInside}, {"keepPolar", &o.keepPolar}};
    if (k == "workingSize")
        o.workingSize = static_cast<int>(v);
    else if (k == "choose")
        o.choose = v != 0;
    else if (k == "iterations")
        o.iterations = static_cast<int>(v);
    else if (fields.count(k))
        *fields.at(k) = v;
    else
        die("unknown setting '" + k + "'");
}

// ---- the robot user ----------------------------------------------------------------------------

struct RobotSettings
{
    std::vector<std::string> sets, only;
    std::string method, name, cache;
    polarcut::RefineOptions refine;
    int clicks = 20, threads = 1;
    bool halves = false;
    bool peers = true;  // false (--no-peers): our method's rows alone
};

// The number that ends a name (horse017 -> 17), or -1.
int trailingNumber(const std::string& name)
{
    size_t i = name.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1])))
        --i;
    return i == name.size() ? -1 : std::stoi(name.substr(i));
}

struct RobotRow
{
    std::string id;
    int number = -1;
    double methodIoU = 0;                     // our method from the fixation alone, as the programs cut it
    robotuser::Run ours;                      // our method with its own clicks (the library's points)
    int refused = 0;                          // clicks of ours the library refused (left out)
    robotuser::Run watershed, grabCut;        // the peers, each with its own clicks
};

// Our method as the robot's segmenter: the clicks after the first are the region's inside and
// outside points, re-cut from the maps of the photo. A click the library refuses (a negative click
// beside an earlier positive one) is left out, and the region stays the one before it.
class OurMethod
{
public:
    OurMethod(const cv::Mat& img, const cv::Mat& boundary, const cv::Mat& ori, const RobotSettings& st, int& refused)
        : img_(img), boundary_(boundary), ori_(ori), st_(st), refused_(refused)
    {
    }

    cv::Mat operator()(const std::vector<robotuser::Click>& clicks)
    {
        polarcut::SegmentOptions o;
        o.method = st_.method == "refined" ? polarcut::Method::Refined : polarcut::Method::Polar;
        o.image = img_;
        for (size_t k = 1; k < clicks.size(); ++k)
            if (!refusedAt_.count(k))
                (clicks[k].positive ? o.inside : o.outside).push_back(clicks[k].at);
        try {
            const polarcut::Region r = polarcut::segment(boundary_, ori_, clicks.front().at, o);
            last_ = r.found ? polarcut::filledRegion(r.contour, img_.size()) : cv::Mat::zeros(img_.size(), CV_8UC1);
        } catch (const polarcut::Error&) {
            refusedAt_.insert(clicks.size() - 1);
            ++refused_;
        }
        return last_.clone();
    }

private:
    const cv::Mat& img_;
    const cv::Mat& boundary_;
    const cv::Mat& ori_;
    const RobotSettings& st_;
    int& refused_;
    std::set<size_t> refusedAt_;
    cv::Mat last_;
};

void printRobotTable(const std::string& title, const std::vector<const RobotRow*>& rows, const RobotSettings& st)
{
    std::vector<const robotuser::Run*> ws, gc, ours;
    double methodIoU = 0;
    int refused = 0;
    for (const RobotRow* r : rows) {
        ws.push_back(&r->watershed);
        gc.push_back(&r->grabCut);
        ours.push_back(&r->ours);
        methodIoU += r->methodIoU;
        refused += r->refused;
    }
    methodIoU /= static_cast<double>(std::max<size_t>(1, rows.size()));
    std::fprintf(report, "\n%s: %zu rows, at most %d clicks, stop at IoU >= 0.90\n\n", title.c_str(), rows.size(), st.clicks);
    std::fprintf(report, "| method (seeds: discs of radius 3 at the clicks; GrabCut: OpenCV, 5 iterations, "
                         "`cv::setRNGSeed(0)` before each call) | IoU@1 | IoU@3 | IoU@5 | NoC@85 | NoC@90 |\n");
    std::fprintf(report, "|---|---|---|---|---|---|\n");
    auto line = [&](const char* label, const robotuser::Summary& s) {
        std::fprintf(report, "| %s | %.3f | %.3f | %.3f | %.2f | %.2f |\n", label, s.iouAt1, s.iouAt3, s.iouAt5, s.noc85,
                     s.noc90);
    };
    if (st.peers) {
        line("watershed (flooding) on the Sobel magnitude, negative seeds + the image frame", robotuser::summarise(ws));
        line("GrabCut from the clicks (positive discs and a probable-object disc of radius min(w,h)/8 around them, "
             "negative discs and the frame as background)",
             robotuser::summarise(gc));
    }
    const std::string ourLabel = "polarcut, `--method " + st.method + "` (" + st.name +
                                 "): clicks after the first as inside and outside points";
    line(ourLabel.c_str(), robotuser::summarise(ours));
    std::fprintf(report, "\nOur method's IoU@1 as the programs cut it (the layer, for comparison): %.3f; clicks of ours "
                         "refused and left out: %d\n",
                 methodIoU, refused);
}

void runRobotSet(const std::string& set, const RobotSettings& st)
{
    std::vector<Row> rows = readRows(set);
    if (!st.only.empty())
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const Row& r) { return std::find(st.only.begin(), st.only.end(), r.id) == st.only.end(); }),
                   rows.end());
    if (rows.empty())
        die("no rows to run in " + set);
    std::vector<RobotRow> out(rows.size());
    std::vector<cv::Mat> images(rows.size()), truths(rows.size()), boundaries(rows.size()), orientations(rows.size());

    // our method from the fixation, one row after another (the polar plot's scale is per process)
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        images[i] = cv::imread(set + "/" + r.name + ".png", cv::IMREAD_COLOR);
        truths[i] = cv::imread(set + "/" + r.name + "_gt.png", cv::IMREAD_GRAYSCALE);
        if (images[i].empty() || truths[i].empty() || truths[i].size() != images[i].size())
            die("cannot read " + r.name + ".png and its true mask of the same size");
        if (!cv::Rect(0, 0, images[i].cols, images[i].rows).contains(r.fix))
            die("fixation of " + r.id + " outside the image");
        const Edges e = edgesOf(images[i], st.cache, r.name);
        BenchLayer layer;
        cv::Mat mask = polarRegion(images[i], e, r.fix, layer);
        boundaries[i] = layer.boundary().clone();
        orientations[i] = e.ori.clone();
        if (st.method == "refined")
            mask = polarcut::refineRegion(images[i], layer.boundary(), e.ori, r.fix, mask, st.refine);
        out[i].id = r.id;
        out[i].number = trailingNumber(r.name);
        out[i].methodIoU = score(mask, truths[i]).IoU;
    }

    // the peers, each photo on its own (any number of photos at once)
    const robotuser::Options options{st.clicks, 0.90};
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        for (size_t i = next++; i < rows.size(); i = next++) {
            OurMethod ours(images[i], boundaries[i], orientations[i], st, out[i].refused);
            out[i].ours = robotuser::runProtocol(truths[i], rows[i].fix, std::ref(ours), options);
            if (!st.peers)
                continue;
            const robotuser::WatershedPeer watershed(images[i]);
            out[i].watershed = robotuser::runProtocol(truths[i], rows[i].fix, watershed, options);
            const cv::Mat& img = images[i];
            out[i].grabCut = robotuser::runProtocol(
                truths[i], rows[i].fix, [&](const std::vector<robotuser::Click>& c) { return robotuser::grabCutFromClicks(img, c); },
                options);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < st.threads; ++t)
        pool.emplace_back(worker);
    for (auto& t : pool)
        t.join();
    for (const RobotRow& r : out)
        if (st.peers)
            std::fprintf(stderr, "%-10s method %.3f | ours %zu clicks IoU %.3f | watershed %zu clicks IoU %.3f | GrabCut %zu clicks IoU %.3f\n",
                         r.id.c_str(), r.methodIoU, r.ours.clicks.size(), r.ours.iou.back(), r.watershed.clicks.size(),
                         r.watershed.iou.back(), r.grabCut.clicks.size(), r.grabCut.iou.back());
        else
            std::fprintf(stderr, "%-10s method %.3f | ours %zu clicks IoU@1 %.3f IoU@3 %.3f IoU %.3f\n", r.id.c_str(),
                         r.methodIoU, r.ours.clicks.size(), r.ours.iou[0], r.ours.iou[2], r.ours.iou.back());

    std::vector<const RobotRow*> all, odd, even;
    for (const RobotRow& r : out) {
        all.push_back(&r);
        if (st.halves && r.number < 0)
            die("--halves: the name of " + r.id + " does not end in a number");
        (r.number % 2 ? odd : even).push_back(&r);
    }
    printRobotTable(set + ", all", all, st);
    if (st.halves) {
        printRobotTable(set + ", odd-numbered half", odd, st);
        printRobotTable(set + ", even-numbered half", even, st);
    }
}

void usage()
{
    std::fputs("usage: bench_quality --set DIR [--method polar|refined] [--cache DIR] [--scores FILE]\n"
               "                     [--masks DIR] [--sheet FILE] [--only ID,ID,...] [--name NAME]\n"
               "                     [--param NAME=VALUE ...]  (settings of the refinement)\n"
               "                     [--candidates FILE]  (every candidate's scores and evidence)\n"
               "       bench_quality --clicks N --set DIR [--set DIR ...] [--halves] [--threads T] [--no-peers]\n"
               "                     [--method polar|refined] [--cache DIR] [--only ID,...] [--param NAME=VALUE ...]\n",
               stderr);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    polarcut::RefineOptions refine;
    std::string set, method = "polar", cache, scoresFile, masksDir, sheetFile, name, candidatesFile;
    std::vector<std::string> only, sets;
    int clicks = 0, threads = 1;
    bool halves = false, peers = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--set")
            sets.push_back(value());
        else if (a == "--clicks")
            clicks = std::stoi(value());
        else if (a == "--halves")
            halves = true;
        else if (a == "--no-peers")
            peers = false;
        else if (a == "--threads")
            threads = std::stoi(value());
        else if (a == "--method")
            method = value();
        else if (a == "--cache")
            cache = value();
        else if (a == "--scores")
            scoresFile = value();
        else if (a == "--masks")
            masksDir = value();
        else if (a == "--sheet")
            sheetFile = value();
        else if (a == "--only")
            only = splitTabs(value(), ',');
        else if (a == "--name")
            name = value();
        else if (a == "--candidates")
            candidatesFile = value();
        else if (a == "--param")
            setParam(refine, value());
        else
            usage();
    }
    if (sets.empty() || (method != "polar" && method != "refined"))
        usage();
    if (name.empty())
        name = method;
    if (clicks == 0 && (sets.size() > 1 || halves || threads != 1 || !peers))
        usage();
    if (clicks != 0 && (clicks < 5 || threads < 1 || !scoresFile.empty() || !masksDir.empty() || !sheetFile.empty() ||
                        !candidatesFile.empty()))
        usage();
    set = sets.front();

    std::vector<Row> rows = readRows(set);
    if (!only.empty())
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const Row& r) { return std::find(only.begin(), only.end(), r.id) == only.end(); }),
                   rows.end());
    if (rows.empty())
        die("no rows to run");

    // the library reports progress on standard output: keep it for the results only
    std::fflush(stdout);
    report = fdopen(dup(1), "w");
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);

    if (clicks != 0) {
        RobotSettings st;
        st.sets = sets;
        st.only = only;
        st.method = method;
        st.name = name;
        st.cache = cache;
        st.refine = refine;
        st.clicks = clicks;
        st.threads = threads;
        st.halves = halves;
        st.peers = peers;
        for (const auto& dir : st.sets)
            runRobotSet(dir, st);
        std::fclose(report);
        return 0;
    }

    std::ofstream candidatesOut;
    if (!candidatesFile.empty()) {
        if (method != "refined")
            die("--candidates wants --method refined");
        candidatesOut.open(candidatesFile);
        candidatesOut << "id\tindex\tcandidate\tF\tIoU";
        for (int i = 0; i < polarcut::kRegionFeatures; ++i)
            candidatesOut << '\t' << polarcut::regionFeatureName(i);
        candidatesOut << '\n';
    }

    cv::Mat sheet;
    constexpr int kTileW = 240;
    std::map<std::string, Edges> edgeMemo;
    for (auto& r : rows) {
        const cv::Mat img = cv::imread(set + "/" + r.name + ".png", cv::IMREAD_COLOR);
        const cv::Mat truth = cv::imread(set + "/" + r.name + "_gt.png", cv::IMREAD_GRAYSCALE);
        if (img.empty() || truth.empty() || truth.size() != img.size())
            die("cannot read " + r.name + ".png and its true mask of the same size");
        if (!cv::Rect(0, 0, img.cols, img.rows).contains(r.fix))
            die("fixation of " + r.id + " outside the image");
        if (!edgeMemo.count(r.name)) {
            edgeMemo.clear();
            edgeMemo[r.name] = edgesOf(img, cache, r.name);
        }
        const Edges& e = edgeMemo[r.name];

        const auto t0 = std::chrono::steady_clock::now();
        BenchLayer layer;
        cv::Mat mask = polarRegion(img, e, r.fix, layer);
        if (method == "refined") {
            if (candidatesOut.is_open()) {
                const auto candidates = polarcut::refineCandidates(img, layer.boundary(), e.ori, r.fix, mask, refine);
                for (size_t i = 0; i < candidates.size(); ++i) {
                    const Scores s = score(candidates[i].mask, truth);
                    char buf[64];
                    candidatesOut << r.id << '\t' << i << '\t' << candidates[i].name;
                    std::snprintf(buf, sizeof buf, "\t%.4f\t%.4f", s.F, s.IoU);
                    candidatesOut << buf;
                    for (const double v : candidates[i].features) {
                        std::snprintf(buf, sizeof buf, "\t%.6g", v);
                        candidatesOut << buf;
                    }
                    candidatesOut << '\n';
                }
            }
            mask = polarcut::refineRegion(img, layer.boundary(), e.ori, r.fix, mask, refine);
        }
        r.seconds = e.seconds + std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        const Scores s = score(mask, truth);
        r.precision = s.precision;
        r.recall = s.recall;
        r.F = s.F;
        r.IoU = s.IoU;
        std::fprintf(stderr, "%-10s F %.3f IoU %.3f (%.2f s)\n", r.id.c_str(), r.F, r.IoU, r.seconds);

        if (!masksDir.empty() && !cv::imwrite(masksDir + "/" + r.id + ".png", mask))
            die("cannot write into " + masksDir);
        if (!sheetFile.empty()) {
            std::vector<cv::Mat> tiles{tileOf(img, cv::Mat(), cv::Scalar(), r.fix, kTileW),
                                       tileOf(img, truth, cv::Scalar(0, 0, 255), r.fix, kTileW),
                                       tileOf(img, mask, cv::Scalar(0, 255, 0), r.fix, kTileW)};
            cv::Mat line;
            cv::hconcat(tiles, line);
            char label[128];
            std::snprintf(label, sizeof label, "%s %s F %.2f IoU %.2f", r.id.c_str(), r.difficulty.c_str(), r.F, r.IoU);
            cv::putText(line, label, cv::Point(5, 16), cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(0, 0, 0), 3);
            cv::putText(line, label, cv::Point(5, 16), cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(255, 255, 255), 1);
            if (sheet.empty())
                sheet = line;
            else
                cv::vconcat(sheet, line, sheet);
        }
    }

    if (!scoresFile.empty()) {
        std::ofstream out(scoresFile);
        out << "id\tkind\tdifficulty\tprecision\trecall\tF\tIoU\tseconds\n";
        char buf[256];
        for (const auto& r : rows) {
            std::snprintf(buf, sizeof buf, "%s\t%s\t%s\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\n", r.id.c_str(), r.kind.c_str(),
                          r.difficulty.c_str(), r.precision, r.recall, r.F, r.IoU, r.seconds);
            out << buf;
        }
        if (!out)
            die("cannot write " + scoresFile);
    }
    if (!sheetFile.empty() && !cv::imwrite(sheetFile, sheet))
        die("cannot write " + sheetFile);

    // ---- the summary -----------------------------------------------------------------------
    std::vector<std::pair<std::string, std::vector<const Row*>>> subsets{{"all", {}}};
    std::vector<std::string> kinds, difficulties;
    for (const auto& r : rows) {
        subsets[0].second.push_back(&r);
        if (std::find(kinds.begin(), kinds.end(), r.kind) == kinds.end())
            kinds.push_back(r.kind);
        if (std::find(difficulties.begin(), difficulties.end(), r.difficulty) == difficulties.end())
            difficulties.push_back(r.difficulty);
    }
    std::sort(difficulties.begin(), difficulties.end());
    auto pick = [&](auto pred) {
        std::vector<const Row*> v;
        for (const auto& r : rows)
            if (pred(r))
                v.push_back(&r);
        return v;
    };
    for (const auto& k : kinds)
        subsets.push_back({k, pick([&](const Row& r) { return r.kind == k; })});
    for (const auto& d : difficulties)
        subsets.push_back({"difficulty " + d, pick([&](const Row& r) { return r.difficulty == d; })});

    std::fprintf(report, "| method | subset | n | mean F | mean IoU | median IoU | s/case |\n");
    std::fprintf(report, "|---|---|---|---|---|---|---|\n");
    for (const auto& [label, members] : subsets) {
        const Summary s = summarise(members);
        std::fprintf(report, "| %s | %s | %zu | %.3f | %.3f | %.3f | %.3f |\n", name.c_str(), label.c_str(), s.n, s.F,
                     s.IoU, s.medianIoU, s.seconds);
    }
    // the line of the set's results table
    const Summary all = summarise(subsets[0].second);
    std::fprintf(report, "\n| method | mean F | mean IoU | median IoU |");
    for (const auto& d : difficulties)
        std::fprintf(report, " %s IoU / F |", d.c_str());
    std::fprintf(report, "\n| %s | %.3f | %.3f | %.3f |", name.c_str(), all.F, all.IoU, all.medianIoU);
    for (const auto& d : difficulties) {
        const Summary s = summarise(pick([&](const Row& r) { return r.difficulty == d; }));
        std::fprintf(report, " %.3f / %.3f |", s.IoU, s.F);
    }
    std::fprintf(report, "\n");
    std::fclose(report);
    return 0;
}
