// segPolarPlot: building and cutting the polar graph (see segPolarPlot.h).
//
// The graph is announced with its final size (width * height nodes, 2 * width * height edges),
// so its arrays never grow while it is built. Node indices equal the cells' row-major indices.
#include "core/segPolarPlot.h"

#include <cmath>
#include <vector>

#include "core/graph.h"

namespace {

typedef Graph<float, float, float> PolarGraph;

constexpr double kEvidenceThreshold = 5.0 / 255.0; ///< mean plot value below this: no evidence
constexpr double kNoEvidenceCap = 50;              ///< capacity of an edge without evidence
constexpr double kEuler = 2.718281828459045;
constexpr double kEvidenceDecay = -20;             ///< capacity e^(-20 m) across evidence
constexpr float kTerminalCap = 100;                ///< ties of the centre and the rim
constexpr int kRimColumns = 9;                     ///< columns > width - 10 go to the sink
constexpr unsigned char kInside = 255;
constexpr unsigned char kOutside = 0;

// Plot size of the current call.
int width = 0;
int height = 0;

}  // namespace

namespace {

// Capacity between two cells of the plot `width` columns wide.
double capacity(const double* plot, int width, int rowA, int colA, int rowB, int colB)
{
    double m = (plot[rowA * width + colA] + plot[rowB * width + colB]) / 2;
    // written so that a mean that is not a number also counts as no evidence
    if (!(m >= kEvidenceThreshold))
        return kNoEvidenceCap;
    return std::pow(kEuler, kEvidenceDecay * m);
}

}  // namespace

void FindB(double* plot, int rowA, int colA, int rowB, int colB, double* result)
{
    *result = capacity(plot, width, rowA, colA, rowB, colB);
}

void findTheCut(double* plot, int _width, int _height, unsigned char* labels)
{
    width = _width;
    height = _height;
    findTheCutIn(plot, _width, _height, labels, nullptr);
}

void findTheCutIn(const double* plot, int width, int height, unsigned char* labels,
                  void (*err_function)(char*))
{
    // one node per cell, row-major
    PolarGraph g(width * height, 2 * width * height, err_function);
    std::vector<std::vector<int>> nodeOf(height, std::vector<int>(width));
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            nodeOf[row][col] = g.add_node();

    // tie the centre to the source and the rim to the sink
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            if (col == 0)
                g.add_tweights(nodeOf[row][col], kTerminalCap, 0);
            else if (col > width - 1 - kRimColumns)
                g.add_tweights(nodeOf[row][col], 0, kTerminalCap);
            else
                g.add_tweights(nodeOf[row][col], 0, 0);
        }

    // join each cell to its next radius and its next angle (the last row to the first)
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            double cap;
            if (col + 1 < width) {
                cap = capacity(plot, width, row, col, row, col + 1);
                g.add_edge(nodeOf[row][col], nodeOf[row][col + 1], float(cap), float(cap));
            }
            int nextRow = row + 1 < height ? row + 1 : 0;
            if (nextRow == row)
                continue;  // a single row has no angular neighbour
            cap = capacity(plot, width, row, col, nextRow, col);
            g.add_edge(nodeOf[row][col], nodeOf[nextRow][col], float(cap), float(cap));
        }

    g.maxflow();

    // label the fixation side; free nodes count as inside
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            labels[row * width + col] =
                g.what_segment(nodeOf[row][col], PolarGraph::SOURCE_SIDE) == PolarGraph::SOURCE_SIDE
                    ? kInside
                    : kOutside;
}
