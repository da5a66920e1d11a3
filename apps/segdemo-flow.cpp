// segdemo-flow: segments, around a clicked fixation point, the region of a colour image whose
// boundary map is weighted by the optical flow of a Middlebury .flo file.
#include <cstdio>

#include "layer/segmentationLayer.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <image_1> <flowMap/disparity>", argv[0]);
        return 1;
    }
    segLayer layer;
    layer.readImage(argv[1]);
    layer.edgeCGTG();
    layer.readFlow_flo(argv[2]);
    layer.generatePbBoundary();
    layer.displayPbBoundary(-1);
    layer.allocateMemForContours();
    layer.selectFixPt_interactive();
    layer.segmentCurrFix();
    layer.displayCurrSegs(-1);
    layer.deallocateMemForContours();
    return 0;
}
