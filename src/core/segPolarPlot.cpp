// segPolarPlot: building and cutting the polar graph (see segPolarPlot.h). The cut is
// polarplot::cutPlot's (polarCut/polarGraphCut.h); this file keeps the plot size of the current
// findTheCut call, which FindB reads.
#include "core/segPolarPlot.h"

#include <cmath>

#include "polarCut/polarGraphCut.h"

namespace {

constexpr double kEuler = 2.718281828459045;

// Plot size of the current call.
int width = 0;
int height = 0;

// Capacity between two cells of the plot `width` columns wide.
double capacity(const double* plot, int width, int rowA, int colA, int rowB, int colB)
{
    double m = (plot[rowA * width + colA] + plot[rowB * width + colB]) / 2;
    // written so that a mean that is not a number also counts as no evidence
    if (!(m >= polarplot::kEvidenceThreshold))
        return polarplot::kNoEvidenceCap;
    return std::pow(kEuler, polarplot::kEvidenceDecay * m);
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
    polarplot::cutPlot(plot, _width, _height, labels, nullptr);
}

void findTheCutIn(const double* plot, int width, int height, unsigned char* labels,
                  void (*err_function)(char*))
{
    polarplot::cutPlot(plot, width, height, labels, err_function);
}
