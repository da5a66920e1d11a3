// segmentationLayer: state, colour image, edge-map copies and fixation points of segLayer; the
// other operations follow in the sections below, one per stage of the job.
#include "layer/segmentationLayer.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/segFixatedRegion.h"
#include "edgeDetection/pbBG.h"
#include "edgeDetection/pbCGTG.h"
#include "edgeDetection/sobelEdge.h"
#include "image/pixelScale.h"
#include "misc/fileAccess.h"
#include "misc/floFormat.h"
#include "misc/misc.h"
#include "cues/boundaryCues.h"
#include "pbBoundary/pbBoundary.h"

namespace {

// ---- pixel scale ------------------------------------------------------------------------------
//
// Every computation sees the colour image on the 0..255 scale of an 8-bit image, as
// image/pixelScale.h brings each depth onto it. Only a float image whose values all lie in [0, 1]
// has that meaning; other depths keep their values.

// 32-bit float copy of `img` on the 0..255 scale.
cv::Mat onByteScale_float(const cv::Mat& img) { return polarcut::onByteScale(img, CV_32F); }

// 8-bit version of `img` for showing and saving (rounded, clamped to 0..255); an 8-bit image is
// shared as it is.
cv::Mat asUchar(const cv::Mat& img)
{
    if (img.depth() == CV_8U)
        return img;
    return polarcut::onByteScale(img, CV_8U);
}

// A float image must hold finite values in [0, 1]; others are taken as they are.
[[noreturn]] void failFloatRange()
{
    std::fprintf(stderr, "\nerror: a floating-point image must hold finite values in [0, 1]");
    fatalExit();
}

void checkPixelRange(const cv::Mat& img)
{
    const polarcut::PixelValues values = polarcut::byteScale(img).values;
    if (values == polarcut::PixelValues::notFinite || values == polarcut::PixelValues::outsideUnitRange)
        failFloatRange();
}

// Title of the window in which the user clicks the fixation point.
constexpr const char* kFixationWindow = "Select a fixation point on this image";

// Radius and colour of the dot that marks a fixation point.
constexpr int kFixDotRadius = 5;
const cv::Scalar kFixDotColour(0, 255, 0);

// The image with a green dot on each point.
cv::Mat withDots(const cv::Mat& img, const std::vector<cv::Point>& points)
{
    cv::Mat shown = asUchar(img).clone();
    for (const cv::Point& p : points)
        cv::circle(shown, p, kFixDotRadius, kFixDotColour, cv::FILLED, cv::LINE_8, 0);
    return shown;
}

// Decodes the image file `name` as it is stored, or returns an empty image when it cannot. The
// reader's own warnings would come before ours, ours are the ones the user sees; a file the
// decoder refuses by throwing (a forged header, say) counts as unreadable like any other, and so
// does a DICOM file, whose decoder may abort the process on a malformed one.
cv::Mat decodeImageFile(const char* name)
{
    if (isDicomFile(name))
        return cv::Mat();
    const auto level = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    cv::Mat decoded;
    try {
        decoded = cv::imread(name, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        decoded.release();
    }
    cv::utils::logging::setLogLevel(level);
    return decoded;
}

[[noreturn]] void failColourOnly()
{
    std::fprintf(stderr, "\nerror: program accepts color images only");
    fatalExit();
}

// Copies `src` into `dst` (created when empty) when `src` is a 32-bit float, 1-channel map of
// width x height with finite values only; returns 1 without touching `dst` otherwise. A NaN or an
// infinity would reach the boundary map and the solver, whose cut is undefined on them.
int copyMapIn(const cv::Mat& src, cv::Mat& dst, int width, int height)
{
    if (src.empty() || src.cols != width || src.rows != height || src.type() != CV_32FC1)
        return 1;
    if (!cv::checkRange(src, true))
        return 1;
    if (dst.empty())
        dst.create(height, width, CV_32FC1);
    src.copyTo(dst);
    return 0;
}

// Copies the layer's `src` into the caller's `dst`, which must already match it.
int copyMapOut(const cv::Mat& src, cv::Mat& dst, int width, int height)
{
    if (src.empty() || dst.empty() || dst.cols != width || dst.rows != height ||
        dst.type() != src.type())
        return 1;
    src.copyTo(dst);
    return 0;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------

segLayer::segLayer() : currFixPt(INT_MAX, INT_MAX) {}

// Members release themselves; the contour storage goes with the layer even when the program did
// not release it.
segLayer::~segLayer() = default;

// ---- colour image ----------------------------------------------------------------------------

int segLayer::readImage(const char* imgFileName)
{
    cv::Mat loaded;
    if (imgFileName != nullptr)
        loaded = decodeImageFile(imgFileName);
    if (loaded.empty()) {
        std::fprintf(stderr, "\n unable to read %s", imgFileName ? imgFileName : "(null)");
        fatalExit();
    }
    if (loaded.channels() != 3)
        failColourOnly();
    checkPixelRange(loaded);
    img = loaded.clone();
    width = img.cols;
    height = img.rows;
    return 0;
}

int segLayer::setImage(const cv::Mat& tmp)
{
    if (tmp.empty()) {
        std::fprintf(stderr, "\n image is null");
        fatalExit();
    }
    if (tmp.channels() != 3)
        failColourOnly();
    checkPixelRange(tmp);
    img = tmp;
    width = img.cols;
    height = img.rows;
    return 0;
}

int segLayer::getImgWidth() const { return width; }
int segLayer::getImgHeight() const { return height; }

// ---- copies in and out of the edge maps and the object mask ----------------------------------

int segLayer::copyToEdgeGrad(const cv::Mat& tmp) { return copyMapIn(tmp, edgeGrad, width, height); }
int segLayer::copyToEdgeOri(const cv::Mat& tmp) { return copyMapIn(tmp, edgeOri, width, height); }
int segLayer::copyEdgeGrad(cv::Mat& tmp) const { return copyMapOut(edgeGrad, tmp, width, height); }
int segLayer::copyEdgeOri(cv::Mat& tmp) const { return copyMapOut(edgeOri, tmp, width, height); }

int segLayer::copyToMask(const cv::Mat& tmp)
{
    if (tmp.empty())
        return 1;
    const int ch = tmp.channels();
    if (tmp.cols != width || tmp.rows != height || tmp.depth() != CV_8U ||
        (ch != 1 && ch != 3 && ch != 4)) {
        std::printf("\n in setMask: either the mask is of wrong size or it is not uchar \n");
        std::fflush(stdout);
        return 1;
    }
    cv::Mat grey_uchar;
    if (ch == 3)
        cv::cvtColor(tmp, grey_uchar, cv::COLOR_BGR2GRAY);
    else if (ch == 4)
        cv::cvtColor(tmp, grey_uchar, cv::COLOR_BGRA2GRAY);
    else
        grey_uchar = tmp;
    mask.create(height, width, CV_8UC1);
    cv::threshold(grey_uchar, mask, 100, 255, cv::THRESH_BINARY);
    return 0;
}

// ---- fixation points -------------------------------------------------------------------------

int segLayer::assignFixPt(int x, int y)
{
    currFixPt = cv::Point(x, y);
    fixPts.push_back(currFixPt);
    return 0;
}

int segLayer::getNumFixPts() const { return static_cast<int>(fixPts.size()); }

int segLayer::getFixPt(cv::Point& fixPt, int ind) const
{
    if (static_cast<unsigned>(ind) < fixPts.size())
        fixPt = fixPts[ind];
    else
        std::fprintf(stderr, "\n getFixPt(): error index out of the range of possible fixation points");
    return 0;
}

cv::Point segLayer::getFixPt(int ind) const
{
    if (static_cast<unsigned>(ind) < fixPts.size())
        return fixPts[ind];
    std::fprintf(stderr, "\n getFixPt(): error index out of the range of possible fixation points");
    return cv::Point(-1, -1);
}

int segLayer::readFixPts(const char* /*fixTxtFile*/) { return 0; }

int segLayer::selectFixPt_interactive()
{
    // Show the image until a key press follows a click inside it; the last click wins.
    for (;;) {
        cv::imshow(kFixationWindow, img);
        cv::setMouseCallback(kFixationWindow, selectFixPt, &currFixPt);
        cv::waitKey(0);
        if (currFixPt.x >= 0 && currFixPt.y >= 0 && currFixPt.x < width && currFixPt.y < height)
            break;
    }

    // mark the chosen point
    cv::imshow(kFixationWindow, withDots(img, {currFixPt}));

    fixPts.push_back(currFixPt);
    return 0;
}

// ---- edge maps -------------------------------------------------------------------------------

namespace {

using EdgeDetector = void (*)(const cv::Mat&, cv::Mat&, cv::Mat&);

// Runs `detector` on a float copy of `img` into the two edge maps, created when absent.
int runEdgeDetector(const cv::Mat& img, cv::Mat& edgeGrad, cv::Mat& edgeOri, EdgeDetector detector)
{
    if (img.empty())
        return 1;
    // existing maps of the image's size are reused, others are replaced
    edgeGrad.create(img.rows, img.cols, CV_32FC1);
    edgeOri.create(img.rows, img.cols, CV_32FC1);
    detector(onByteScale_float(img), edgeGrad, edgeOri);
    return 0;
}

}  // namespace

int segLayer::edgeCGTG() { return runEdgeDetector(img, edgeGrad, edgeOri, pbCGTG); }

int segLayer::edgeBG() { return runEdgeDetector(img, edgeGrad, edgeOri, pbBG); }

// ---- edge maps: Sobel/Canny ------------------------------------------------------------------

namespace {

// 8-bit grey version of a colour image of any depth, on the 0..255 scale: the grey value is
// computed at the image's own depth (8 and 16 bits, 32-bit float; others as 32-bit float) and then
// brought to 8 bits.
cv::Mat greyForSobel(const cv::Mat& img)
{
    cv::Mat colour = img;
    if (img.depth() != CV_8U && img.depth() != CV_16U && img.depth() != CV_32F)
        img.convertTo(colour, CV_32F);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    if (grey.depth() != CV_8U)
        grey.convertTo(grey, CV_8U, polarcut::byteScaleFactor(img.depth()));
    return grey;
}

// Makes `map` a 32-bit float, 1-channel map of the image's size, keeping it when it is one.
void ensureSobelMap(cv::Mat& map, int width, int height)
{
    if (map.cols != width || map.rows != height || map.type() != CV_32FC1)
        map.create(height, width, CV_32FC1);
}

}  // namespace

int segLayer::edgeSobel()
{
    if (img.empty())
        return 1;
    ensureSobelMap(edgeGrad, width, height);
    ensureSobelMap(edgeOri, width, height);
    cv::Mat imgGray_uchar = greyForSobel(img);
    calcSobelEdge(imgGray_uchar, edgeGrad, edgeOri);
    return 0;
}

// ---- cue inputs ------------------------------------------------------------------------------
//
// The optical flow comes from a Middlebury .flo file (decoded by misc/floFormat.h) or from a text
// file with one "u v" line per pixel; disparity from a text file with one number per line. Text
// lines are read 89 characters at a time: a longer line is cut and its rest counts as the next
// pixel's line.

namespace {

// Longest text line, newline included, read as one pixel's line.
constexpr int kTextLineLimit = 89;

// Histogram bins per channel the layer accepts for the table surface.
constexpr int kMaxTableBins = 256;

const char* printableName(const char* name) { return name ? name : "(null)"; }

// Fatal end of the text readers and the .flo reader's unusable cases.
[[noreturn]] void endReading(std::FILE* f)
{
    if (f != nullptr)
        std::fclose(f);
    fatalExit();
}

// Reads width x height text lines from `fileName`, handing each line with its (x, y) to `store`.
template <typename Store>
void readTextLines(const char* fileName, int width, int height, Store store)
{
    std::FILE* f = fileName ? std::fopen(fileName, "r") : nullptr;
    if (f == nullptr) {
        std::fprintf(stderr, "\n error: could not load %s ", printableName(fileName));
        endReading(nullptr);
    }
    char line[kTextLineLimit + 1];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (std::fgets(line, sizeof line, f) == nullptr) {
                std::fprintf(stderr, "\n error: %s does not contain sufficient data", fileName);
                endReading(f);
            }
            store(line, x, y);
        }
    }
    std::fclose(f);
}

// Parses up to `count` decimal numbers (as "%f" reads them) from `line`; missing ones stay 0.
void parseNumbers(const char* line, float* out, int count)
{
    const char* p = line;
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        const float v = std::strtof(p, &end);
        if (end == p) {
            for (; i < count; ++i)
                out[i] = 0;
            return;
        }
        out[i] = v;
        p = end;
    }
}

// Learns the table histogram from an 8-bit 3-channel B, G, R image.
void learnHistogram(const cv::Mat& table_uchar, int nL, int na, int nb, std::vector<double>& hist)
{
    if (nL < 1 || na < 1 || nb < 1 || nL > kMaxTableBins || na > kMaxTableBins || nb > kMaxTableBins) {
        std::fprintf(stderr, "error: histogram bin counts should be between 1 and %d", kMaxTableBins);
        fatalExit();
    }
    try {
        hist = cues::learnSurfaceHistogram(table_uchar, nL, na, nb);
    } catch (const polarcut::Error& e) {
        cv::error(cv::Error::StsAssert, e.what(), "learnHistogram", __FILE__, __LINE__);
    }
}

}  // namespace

int segLayer::readFlow(const char* flowTxtFile)
{
    flowFLAG = true;
    flowU = cv::Mat::zeros(height, width, CV_32FC1);
    flowV = cv::Mat::zeros(height, width, CV_32FC1);
    readTextLines(flowTxtFile, width, height, [this](const char* line, int x, int y) {
        float uv[2];
        parseNumbers(line, uv, 2);
        flowU.ptr<float>(y)[x] = uv[0];
        flowV.ptr<float>(y)[x] = uv[1];
    });
    return 0;
}

int segLayer::readFlow_flo(const char* filename)
{
    flowFLAG = true;
    // pixels a short file does not supply keep 0
    flowU = cv::Mat::zeros(height, width, CV_32FC1);
    flowV = cv::Mat::zeros(height, width, CV_32FC1);

    // name and header
    if (filename == nullptr) {
        std::fprintf(stderr, "ReadFlowFile: empty filename");
        endReading(nullptr);
    }
    const char* dot = std::strrchr(filename, '.');
    if (dot == nullptr || std::strcmp(dot, ".flo") != 0)
        std::fprintf(stderr, "ReadFlowFile (%s): extension .flo expected", filename);
    std::FILE* f = std::fopen(filename, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "ReadFlowFile: could not open %s", filename);
        endReading(nullptr);
    }
    FloContents flo = decodeFloFileHeader(f);
    if (!flo.hasHeader) {
        std::fprintf(stderr, "ReadFlowFile: problem reading file %s", filename);
        endReading(f);
    }
    if (!flo.tagOk)
        std::fprintf(stderr, "ReadFlowFile(%s): wrong tag (possibly due to big-endian machine?)", filename);
    bool illegal = false;
    if (flo.width < 1 || flo.width > kFloMaxSide) {
        std::fprintf(stderr, "ReadFlowFile(%s): illegal width %d", filename, flo.width);
        illegal = true;
    }
    if (flo.height < 1 || flo.height > kFloMaxSide) {
        std::fprintf(stderr, "ReadFlowFile(%s): illegal height %d", filename, flo.height);
        illegal = true;
    }
    if (illegal)
        endReading(f);
    // the data must fit the flow images exactly; nothing sized by the header is ever allocated
    if (flo.size() != flowU.size()) {
        std::fprintf(stderr, "image size in %s does not match the frame size", filename);
        endReading(f);
    }

    // the u, v pairs; pixels a short file lacks keep 0, each missing value is reported in turn
    decodeFloFilePairs(f, flo);
    cv::Mat uv[2];
    cv::split(flo.flow, uv);
    flowU = uv[0];
    flowV = uv[1];
    const long long values = 2LL * flo.width * flo.height;
    for (long long k = flo.valuesPresent; k < values; ++k) {
        if (k % 2 == 0)
            std::fprintf(stderr, "y=%d, ReadFlowFile(%s): file is too short\n", static_cast<int>(k / 2 / flo.width),
                         filename);
        else
            std::fprintf(stderr, "ReadFlowFile(%s): file is too short", filename);
    }
    if (flo.trailing)
        std::fprintf(stderr, "ReadFlowFile(%s): file is too long", filename);
    std::fclose(f);
    return 0;
}

int segLayer::setU(const cv::Mat& u)
{
    flowFLAG = true;
    if (u.empty()) {
        std::fprintf(stderr, "\nNo optic flow \"u\" present");
        fatalExit();
    }
    if (u.cols != width || u.rows != height) {
        std::fprintf(stderr, "\nDimension mismatch between flow and rgb image");
        fatalExit();
    }
    flowU = u;
    return 0;
}

int segLayer::setV(const cv::Mat& v)
{
    flowFLAG = true;
    if (v.empty()) {
        std::fprintf(stderr, "\nNo optic flow \"v\" present");
        fatalExit();
    }
    if (v.cols != width || v.rows != height) {
        std::fprintf(stderr, "\nDimension mismatch between flow and rgb image");
        fatalExit();
    }
    flowV = v;
    return 0;
}

int segLayer::readDisparity(const char* dispTxtFile)
{
    disparityFLAG = true;
    dispMap = cv::Mat::zeros(height, width, CV_32FC1);
    readTextLines(dispTxtFile, width, height, [this](const char* line, int x, int y) {
        parseNumbers(line, dispMap.ptr<float>(y) + x, 1);
    });
    return 0;
}

int segLayer::setDisparity(const cv::Mat& inputDispMap)
{
    if (inputDispMap.empty() || inputDispMap.type() != CV_32FC1 || inputDispMap.cols != width ||
        inputDispMap.rows != height)
        return 1;
    disparityFLAG = true;
    dispMap = inputDispMap.clone();
    return 0;
}

int segLayer::learnTableSurface(const char* tableImgName, int nL, int na, int nb)
{
    cv::Mat table;
    if (tableImgName != nullptr)
        table = decodeImageFile(tableImgName);
    if (table.empty() || table.depth() != CV_8U || table.channels() != 3) {
        std::fprintf(stderr, "error: table image should be uint8 and 3-channels");
        fatalExit();
    }
    this->nL = nL;
    this->na = na;
    this->nb = nb;
    learnHistogram(table, nL, na, nb, groundColorHist_3D);
    surfaceFLAG = true;
    return 0;
}

int segLayer::learnTableSurface(const cv::Mat& tableImg, int nL, int na, int nb)
{
    if (tableImg.empty() || tableImg.depth() != CV_8U) {
        std::fprintf(stderr, "error: table image should be uint8");
        fatalExit();
    }
    // the colour conversion needs B, G, R
    if (tableImg.channels() != 3) {
        std::fprintf(stderr, "error: table image should be uint8 and 3-channels");
        fatalExit();
    }
    this->nL = nL;
    this->na = na;
    this->nb = nb;
    learnHistogram(tableImg, nL, na, nb, groundColorHist_3D);
    surfaceFLAG = true;
    return 0;
}

// ---- boundary map ----------------------------------------------------------------------------

namespace {

// Refusal of generatePbBoundary: a message on standard output, flushed, and status 1.
int refuseBoundary(const char* what)
{
    std::printf("\n generatePbBoundary(): %s", what);
    std::fflush(stdout);
    return 1;
}

}  // namespace

int segLayer::generatePbBoundary()
{
    if (edgeGrad.empty() || edgeOri.empty())
        return refuseBoundary("the edge maps are missing");
    if ((flowFLAG && (flowU.empty() || flowV.empty())) || (surfaceFLAG && groundColorHist_3D.empty()) ||
        (disparityFLAG && dispMap.empty()))
        return refuseBoundary("the data of a cue is missing");

    cues::CueMaps maps;
    if (flowFLAG) {
        maps.flowU = flowU;
        maps.flowV = flowV;
    }
    if (surfaceFLAG) {
        maps.surfaceHist = &groundColorHist_3D;
        maps.nL = nL;
        maps.na = na;
        maps.nb = nb;
        maps.image = onByteScale_float(img);
    }
    if (disparityFLAG)
        maps.disparity = dispMap;
    try {
        pbBoundary = cues::cueWeightedBoundary(edgeGrad, edgeOri, maps, numOri);
    } catch (const cues::DiscImbalance& e) {
        endOnDiscImbalance(e.count1, e.count2);
    } catch (const polarcut::Error& e) {
        cv::error(cv::Error::StsAssert, e.what(), "generatePbBoundary", __FILE__, __LINE__);
    }
    return 0;
}

int segLayer::generatePbBoundary(const cv::Mat& objMask)
{
    if (objMask.empty() || objMask.channels() > 1) {
        std::fprintf(stderr, "mask is empty or is not a gray image");
        fatalExit();
    }
    if (objMask.cols != width || objMask.rows != height) {
        std::fprintf(stderr, "mask size does not match the image size");
        fatalExit();
    }
    if (edgeGrad.empty() || edgeOri.empty())
        return refuseBoundary("the edge maps are missing");

    cv::Mat weighted = edgeGrad.clone();
    cv::Mat bdOwnership_float = cv::Mat::zeros(edgeGrad.size(), CV_32FC1);
    calcPbBoundaryWtObjMask(weighted, edgeOri, objMask, bdOwnership_float, numOri);
    pbBoundary = weighted;
    return 0;
}

// ---- segmentation and contours ---------------------------------------------------------------

namespace {

// Scratch buffers of one segmentation: the maps as row-major doubles and the region mask the
// core writes.
struct SegBuffers
{
    std::vector<double> pb_ptr;
    std::vector<double> ori_ptr;
    std::vector<unsigned char> fg_ptr;
    cv::Mat fgMap_uchar;

    SegBuffers(const cv::Mat& pbBoundary, const cv::Mat& edgeOri)
        : pb_ptr(pbBoundary.total()), ori_ptr(edgeOri.total()), fg_ptr(pbBoundary.total(), 0),
          fgMap_uchar(pbBoundary.size(), CV_8UC1, cv::Scalar(0))
    {
        const int w = pbBoundary.cols;
        for (int y = 0; y < pbBoundary.rows; ++y) {
            const float* pb = pbBoundary.ptr<float>(y);
            const float* ori = edgeOri.ptr<float>(y);
            for (int x = 0; x < w; ++x) {
                pb_ptr[static_cast<size_t>(y) * w + x] = pb[x];
                ori_ptr[static_cast<size_t>(y) * w + x] = ori[x];
            }
        }
    }

    // Runs the core at (x, y) and returns the outer contours of the region it marks.
    std::vector<std::vector<cv::Point>> segment(int x, int y)
    {
        segFixatedRegion(pb_ptr.data(), ori_ptr.data(), x, y, fgMap_uchar.cols, fgMap_uchar.rows,
                         fg_ptr.data());
        for (int r = 0; r < fgMap_uchar.rows; ++r)
            std::copy_n(fg_ptr.data() + static_cast<size_t>(r) * fgMap_uchar.cols, fgMap_uchar.cols,
                        fgMap_uchar.ptr<unsigned char>(r));
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(fgMap_uchar, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        return contours;
    }
};

bool inside(const cv::Point& p, int width, int height)
{
    return p.x >= 0 && p.y >= 0 && p.x < width && p.y < height;
}

// "<prefix>_<name>" or "<name>" for a null prefix. Names are never cut short, so a long prefix
// cannot turn into another file's name.
std::string prefixed(const char* prefixTag, const std::string& name)
{
    return prefixTag ? std::string(prefixTag) + "_" + name : name;
}

void refuse(const char* message)
{
    std::printf("%s", message);
    std::fflush(stdout);
}

}  // namespace

int segLayer::allocateMemForContours()
{
    if (!storage)
        storage = std::make_unique<ContourStorage>();
    return 0;
}

int segLayer::deallocateMemForContours()
{
    storage.reset();
    allContours.clear();
    return 0;
}

int segLayer::clearAllContours()
{
    allContours.clear();
    return 0;
}

void segLayer::keepIfSingle(std::vector<std::vector<cv::Point>>& contours)
{
    if (contours.size() != 1)
        return;
    storage->contours.push_back(std::move(contours.front()));
    allContours.push_back(&storage->contours.back());
}

int segLayer::segmentCurrFix()
{
    if (!storage) {
        refuse("\n allocate memory before segmenting");
        return 1;
    }
    if (!inside(currFixPt, width, height)) {
        refuse("\n the fixation point outside of the image!");
        return 1;
    }
    if (pbBoundary.empty() || edgeOri.empty()) {
        refuse("\n boundary map or orientation map missing: nothing to segment");
        return 1;
    }

    SegBuffers buf(pbBoundary, edgeOri);
    std::printf("\n segmenting for the fixation point = (%d, %d)\n", currFixPt.x, currFixPt.y);
    auto contours = buf.segment(currFixPt.x, currFixPt.y);
    keepIfSingle(contours);
    return 0;
}

int segLayer::segmentAllFixs()
{
    if (!storage) {
        refuse("\n allocate memory before segmenting");
        return 1;
    }
    if (pbBoundary.empty() || edgeOri.empty()) {
        refuse("\n boundary map or orientation map missing: nothing to segment");
        return 1;
    }

    // The buffers are filled once; the core only rewrites their frame, the same for every point.
    SegBuffers buf(pbBoundary, edgeOri);
    for (size_t i = 0; i < fixPts.size(); ++i) {
        const cv::Point p = fixPts[i];
        if (!inside(p, width, height)) {
            std::printf("\n %dth fixation point outside of the image!", static_cast<int>(i + 1));
            std::fflush(stdout);
            continue;
        }
        std::printf("\n segmenting fixNo.%d", static_cast<int>(i + 1));
        auto contours = buf.segment(p.x, p.y);
        keepIfSingle(contours);
    }
    return 0;
}

int segLayer::saveRegions(const char* prefixTag)
{
    cv::Mat region_uchar(height, width, CV_8UC1);
    for (size_t i = 0; i < allContours.size(); ++i) {
        region_uchar.setTo(0);
        const std::vector<std::vector<cv::Point>> one{*allContours[i]};
        cv::drawContours(region_uchar, one, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8);
        cv::imwrite(prefixed(prefixTag, "region_" + std::to_string(i + 1) + ".png"), region_uchar);
    }
    return 0;
}

// ---- output images and display windows -------------------------------------------------------

namespace {

constexpr const char* kNoImage = "\nWarning: no image assigned yet";
constexpr const char* kNoMask = "\nWarning: no mask assigned yet";
constexpr const char* kNoEdge = "\nWarning: no edge assigned yet";
constexpr const char* kNoBoundary = "\nWarning: probabilistic boundary not calculated yet";
constexpr const char* kNoFlow = "\nWarning: no flow assigned yet";

// Width of the outline drawn around the latest segmented region.
constexpr int kContourThickness = 5;

int show(const char* title, const cv::Mat& m, int delay)
{
    cv::imshow(title, m);
    cv::waitKey(delay > 0 ? delay : 0);
    return 0;
}

int saveAs8Bit(const cv::Mat& map_float, const std::string& fileName)
{
    cv::Mat map_uchar;
    map_float.convertTo(map_uchar, CV_8U, 255.0, 0.0);
    cv::imwrite(fileName, map_uchar);
    return 0;
}

}  // namespace

int segLayer::displayImg(int delay)
{
    if (img.empty()) {
        refuse(kNoImage);
        return 1;
    }
    return show("RGB image", asUchar(img), delay);
}

int segLayer::displayMask(int delay)
{
    if (mask.empty()) {
        refuse(kNoMask);
        return 1;
    }
    return show("object mask", mask, delay);
}

int segLayer::displayEdge(int delay)
{
    if (edgeGrad.empty()) {
        refuse(kNoEdge);
        return 1;
    }
    return show("edge", edgeGrad, delay);
}

int segLayer::displayPbBoundary(int delay)
{
    if (pbBoundary.empty()) {
        refuse(kNoBoundary);
        return 1;
    }
    return show("final probabilistic boundary", pbBoundary, delay);
}

int segLayer::displayFlowMag(int delay)
{
    if (flowU.empty() || flowV.empty()) {
        refuse(kNoFlow);
        return 1;
    }
    cv::Mat u2, v2, mag;
    cv::pow(flowU, 2, u2);
    cv::pow(flowV, 2, v2);
    cv::add(u2, v2, mag);
    cv::pow(mag, 0.5, mag);

    double minVal = 0, maxVal = 0;
    cv::minMaxLoc(mag, &minVal, &maxVal);
    // A constant magnitude has no range to stretch: it shows black.
    const double scale = maxVal > minVal ? 255.0 / (maxVal - minVal) : 0.0;
    cv::Mat mag_uchar;
    mag.convertTo(mag_uchar, CV_8U, scale, -minVal * scale);
    return show("flow magnitude", mag_uchar, delay);
}

int segLayer::displayCurrSegs(int delay)
{
    if (img.empty()) {
        refuse(kNoImage);
        return 1;
    }
    cv::Mat shown = asUchar(img).clone();
    if (!allContours.empty()) {
        const std::vector<std::vector<cv::Point>> latest{*allContours.back()};
        cv::drawContours(shown, latest, 0, cv::Scalar(0, 255, 0), kContourThickness, cv::LINE_8);
    }
    return show("segmented object mask", shown, delay);
}

int segLayer::displayCurrFixPt(int delay)
{
    if (img.empty()) {
        refuse(kNoImage);
        return 1;
    }
    return show("image with fixation", withDots(img, {currFixPt}), delay);
}

int segLayer::displayAllFixPts(int delay)
{
    if (img.empty()) {
        refuse(kNoImage);
        return 1;
    }
    return show("image with fixations", withDots(img, fixPts), delay);
}

int segLayer::saveEdgeMap(const char* prefixTag)
{
    if (edgeGrad.empty()) {
        refuse(kNoEdge);
        return 1;
    }
    return saveAs8Bit(edgeGrad, prefixed(prefixTag, "gradientMap.png"));
}

int segLayer::savePbBoundary(const char* prefixTag)
{
    if (pbBoundary.empty()) {
        refuse(kNoBoundary);
        return 1;
    }
    return saveAs8Bit(pbBoundary, prefixed(prefixTag, "pbBoundary.png"));
}

int segLayer::saveFixPtsImage(const char* prefixTag)
{
    std::printf("\n inside saveFixPtsImage function : number of fixation points= %d",
                static_cast<int>(fixPts.size()));
    std::fflush(stdout);
    if (img.empty()) {
        refuse(kNoImage);
        return 1;
    }
    cv::imwrite(prefixed(prefixTag, "fixPts.png"), withDots(img, fixPts));
    return 0;
}
