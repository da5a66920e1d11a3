// segdemo-image: segments, around a clicked fixation point, the region of one colour image.
#include <cstdio>

#include "layer/segmentationLayer.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <image> ", argv[0]);
        return 1;
    }
    segLayer layer;
    layer.readImage(argv[1]);
    layer.edgeCGTG();
    layer.generatePbBoundary();
    layer.displayPbBoundary(-1);
    layer.selectFixPt_interactive();
    layer.allocateMemForContours();
    layer.segmentCurrFix();
    layer.displayCurrSegs(-1);
    layer.deallocateMemForContours();
    return 0;
}
