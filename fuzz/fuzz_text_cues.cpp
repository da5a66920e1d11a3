// Fuzz target: the text readers of the optical flow (segLayer::readFlow, one "u v" per line) and
// of the disparity (segLayer::readDisparity, one number per line).
//
// Input: byte 0 picks the reader (even: flow, odd: disparity), bytes 1 and 2 the image's width and
// height (1 to 16), the rest is the file.
#include "fuzzCommon.h"
#include "layer/segmentationLayer.h"

namespace {

constexpr size_t kHeaderBytes = 3;
constexpr int kMaxSide = 16;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeaderBytes)
        return 0;
    const bool flow = (data[0] & 1) == 0;
    const int w = 1 + data[1] % kMaxSide;
    const int h = 1 + data[2] % kMaxSide;
    const std::string path = fuzzing::writeInput("input.txt", data + kHeaderBytes, size - kHeaderBytes);
    segLayer layer;
    layer.setImage(cv::Mat(h, w, CV_8UC3, cv::Scalar(10, 20, 30)));
    try {
        if (flow)
            layer.readFlow(path.c_str());
        else
            layer.readDisparity(path.c_str());
    } catch (const fuzzing::FatalEnd&) {
    }
    return 0;
}
