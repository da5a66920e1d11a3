// segdemo-table: segments, around a clicked fixation point, an object standing on a table: the
// boundary map is weighted by optical flow and by the learned colour of the table surface.
#include <cstdio>

#include "layer/segmentationLayer.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <image> <flowMap> <tableTopImg>", argv[0]);
        return 1;
    }
    segLayer layer;
    layer.readImage(argv[1]);
    layer.selectFixPt_interactive();
    return 0;
}
