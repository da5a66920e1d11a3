// Fuzz target: the Middlebury .flo reader of the layer (segLayer::readFlow_flo).
//
// The input is the file. The layer's image takes the size the header names when that is small,
// so that the reader gets past the size check and into the data; otherwise a 3x2 image.
#include <cstring>

#include "fuzzCommon.h"
#include "layer/segmentationLayer.h"

namespace {

// Largest side the image takes from the header, so that an input stays cheap.
constexpr int kMaxSide = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int32_t w = 3, h = 2;
    if (size >= 12) {
        int32_t hw = 0, hh = 0;
        std::memcpy(&hw, data + 4, 4);
        std::memcpy(&hh, data + 8, 4);
        if (hw >= 1 && hw <= kMaxSide && hh >= 1 && hh <= kMaxSide) {
            w = hw;
            h = hh;
        }
    }
    const std::string path = fuzzing::writeInput("input.flo", data, size);
    segLayer layer;
    layer.setImage(cv::Mat(h, w, CV_8UC3, cv::Scalar(10, 20, 30)));
    try {
        layer.readFlow_flo(path.c_str());
    } catch (const fuzzing::FatalEnd&) {
    }
    return 0;
}
