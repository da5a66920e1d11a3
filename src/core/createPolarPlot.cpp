// createPolarPlot: the polar boundary plot with the program-wide running maximum (see
// createPolarPlot.h). The votes and the scaling are polarplot's (polarCut/polarPlot.h); this file
// holds the maximum that every plot of the process is divided by.
#include "core/createPolarPlot.h"

#include "polarCut/polarPlot.h"

namespace {

// The running normalising maximum: the largest value any plot element has reached in the process.
double maxIntensity = 0;

}  // namespace

void calc2DHist(int fixX, int fixY, int x, int y, double strength, double orientation,
                int width_polar, int height_polar, double* plot)
{
    const double touchedMax =
        polarplot::addPixelVote(fixX, fixY, x, y, strength, orientation, width_polar, height_polar, plot);
    if (touchedMax > maxIntensity)
        maxIntensity = touchedMax;
}

void genRThetaPlot(double* pb, double* ori, double* plot, int fixX, int fixY, int width_polar,
                   int height_polar, int width_cart, int height_cart)
{
    polarplot::makePlot(pb, ori, plot, fixX, fixY, width_polar, height_polar, width_cart, height_cart,
                        maxIntensity);
}

double getMaxIntensity()
{
    return maxIntensity;
}

double& programMaxIntensity()
{
    return maxIntensity;
}

void resetMaxIntensityForTesting()
{
    maxIntensity = 0;
}
