// segdemo-table: segments, around a clicked fixation point, an object standing on a table: the
// boundary map is weighted by optical flow and by the learned colour of the table surface.
#include <cstdio>

#include "layer/segmentationLayer.h"

// Histogram bins per c1c2c3 channel of the table-surface model (4096 bins in all).
constexpr int kTableBins = 16;

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <image> <flowMap> <tableTopImg>", argv[0]);
        return 1;
    }
    segLayer layer;
    layer.readImage(argv[1]);
    layer.edgeCGTG();
    layer.readFlow_flo(argv[2]);
    layer.learnTableSurface(argv[3], kTableBins, kTableBins, kTableBins);
    layer.generatePbBoundary();
    layer.displayPbBoundary(-1);
    layer.allocateMemForContours();
    layer.selectFixPt_interactive();
    layer.segmentCurrFix();
    layer.displayCurrSegs(-1);
    layer.deallocateMemForContours();
    return 0;
}
