// fixatedRegion: frame marking, polar size, the two timed stages and the way back to the image
// (see fixatedRegion.h).
#include "polarCut/fixatedRegion.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

#include "polarCut/polarGraphCut.h"
#include "polarCut/polarPlot.h"

namespace polarplot {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFrameStrength = 20.0 / 255.0;  ///< weak closed boundary on the image frame
constexpr double kFrameOriRows = 0;              ///< first and last row: horizontal edge
constexpr double kFrameOriCols = kPi / 2;        ///< first and last column: vertical edge
constexpr int kAngleRows = 360;                  ///< one polar row per degree

// The wall-clock time of day to the microsecond, with which a stage is timed.
using TimeOfDay = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

TimeOfDay timeOfDay() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

double secondsBetween(TimeOfDay start, TimeOfDay end) { return double((end - start).count()) / 1000000; }

}  // namespace

int polarSize(int fixX, int fixY, int width, int height)
{
    const int cornerX[4] = {0, width, 0, width};
    const int cornerY[4] = {0, 0, height, height};
    long long largest = 0;
    for (int k = 0; k < 4; ++k) {
        long long dx = cornerX[k] - fixX;
        long long dy = cornerY[k] - fixY;
        if (dx * dx + dy * dy > largest)
            largest = dx * dx + dy * dy;
    }
    return int(std::ceil(std::sqrt(double(largest))) + 1);
}

void polarCellOf(int x, int y, int fixX, int fixY, int& row, int& col)
{
    const double dx = double(x - fixX), dy = double(y - fixY);
    col = int(std::sqrt(dx * dx + dy * dy));
    row = int(std::floor(std::atan2(-dy, dx) * 180 / kPi));
    if (row < 0)
        row += 360;
}

void polarToImage(const unsigned char* labels, unsigned char* out, int fixX, int fixY,
                  int width_cart, int height_cart, int width_polar)
{
    // every pixel reads the cell of its angle (whole degrees, rounded down) and radius
    cv::parallel_for_(cv::Range(0, height_cart), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            unsigned char* outRow = out + std::size_t(width_cart) * y;
            for (int x = 0; x < width_cart; ++x) {
                int t = 0, r = 0;
                polarCellOf(x, y, fixX, fixY, t, r);
                outRow[x] = labels[std::size_t(t) * width_polar + r];
            }
        }
    });
}

void segmentFixatedRegion(double* pb, double* ori, int fixX, int fixY, int width, int height,
                          unsigned char* out, const FixatedRegionRun& run)
{
    // mark the image frame: a weak closed boundary around the whole image
    for (int x = 0; x < width; ++x) {
        std::size_t top = std::size_t(x);
        std::size_t bottom = std::size_t(x) + std::size_t(width) * (height - 1);
        pb[top] = pb[bottom] = kFrameStrength;
        ori[top] = ori[bottom] = kFrameOriRows;
    }
    for (int y = 1; y < height - 1; ++y) {
        std::size_t left = std::size_t(width) * y;
        std::size_t right = left + width - 1;
        pb[left] = pb[right] = kFrameStrength;
        ori[left] = ori[right] = kFrameOriCols;
    }

    if (run.cut != nullptr && !run.outside.empty())
        throw std::invalid_argument("segmentFixatedRegion: points kept outside need the plain cut");
    const int widthPolar = polarSize(fixX, fixY, width, height);
    const int heightPolar = kAngleRows;
    std::vector<PolarCell> keptOutside;
    for (const auto& p : run.outside) {
        PolarCell cell;
        polarCellOf(p.first, p.second, fixX, fixY, cell.row, cell.col);
        if (cell.col > 0 && cell.col < widthPolar)
            keptOutside.push_back(cell);
    }
    const std::size_t cells = std::size_t(widthPolar) * heightPolar;

    // polar conversion
    std::vector<double> plot(cells);
    TimeOfDay start = timeOfDay();
    makePlot(pb, ori, plot.data(), fixX, fixY, widthPolar, heightPolar, width, height, *run.runningMax);
    TimeOfDay end = timeOfDay();
    if (run.stageDone)
        run.stageDone(PolarStage::Conversion, secondsBetween(start, end));

    // optimal closed contour
    start = timeOfDay();
    std::vector<unsigned char> labels(cells);
    if (run.cut != nullptr)
        run.cut(plot.data(), widthPolar, heightPolar, labels.data());
    else
        cutPlot(plot.data(), widthPolar, heightPolar, labels.data(), run.solverError, keptOutside.data(),
                int(keptOutside.size()));
    end = timeOfDay();
    if (run.stageDone)
        run.stageDone(PolarStage::Cut, secondsBetween(start, end));

    // back to the image
    polarToImage(labels.data(), out, fixX, fixY, width, height, widthPolar);
}

}  // namespace polarplot
