// segFixatedRegion: the segmentation of polarCut/fixatedRegion.h with the program-wide running
// maximum of createPolarPlot, the cut of findTheCut and the timing lines (see segFixatedRegion.h).
#include "core/segFixatedRegion.h"

#include <cstdio>

#include "core/createPolarPlot.h"
#include "core/segPolarPlot.h"
#include "polarCut/fixatedRegion.h"

// By the formula in the header, a fixation at (320, 240) in a 640 x 480 image lies 400 from all
// four corners, giving 401 columns.
int largestRadius(int fixX, int fixY, int width, int height)
{
    return polarplot::polarSize(fixX, fixY, width, height);
}

// `height_polar` is ignored; `width_polar` is the row stride of `labels`.
void polarToCart(const unsigned char* labels, unsigned char* out, int fixX, int fixY,
                 int width_cart, int height_cart, int width_polar, int /*height_polar*/)
{
    polarplot::polarToImage(labels, out, fixX, fixY, width_cart, height_cart, width_polar);
}

void segFixatedRegion(double* pb, double* ori, int fixX, int fixY, int width, int height,
                      unsigned char* out)
{
    polarplot::FixatedRegionRun run;
    // A pointer to the shared maximum, not a copy: the scaling of a plot can depend on earlier
    // calls.
    run.runningMax = &programMaxIntensity();
    // Unlike findTheCutIn, this also stores the plot size that FindB reads.
    run.cut = findTheCut;
    // Any stage other than Conversion is reported as segmentation. Messages begin with a newline
    // and end without one.
    run.stageDone = [](polarplot::PolarStage stage, double seconds) {
        std::printf(stage == polarplot::PolarStage::Conversion ? "\n polar conversion took %f seconds"
                                                               : "\n polar segmentation took %f seconds",
                    seconds);
    };
    polarplot::segmentFixatedRegion(pb, ori, fixX, fixY, width, height, out, run);
}
