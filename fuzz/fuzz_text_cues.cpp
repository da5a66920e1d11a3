// Fuzz target: the strict text readers of the optical flow (polarcut::readFlowText, one "u v" per
// line) and of the disparity (polarcut::readDisparityText, one number per line).
//
// Input: byte 0 picks the reader (even: flow, odd: disparity), bytes 1 and 2 the image's width and
// height (1 to 16), the rest is the file.
#include "polarcut/polarcut.h"
#include "fuzzCommon.h"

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
    try {
        const cv::Mat m = flow ? polarcut::readFlowText(path, w, h) : polarcut::readDisparityText(path, w, h);
        if (m.cols != w || m.rows != h || m.type() != (flow ? CV_32FC2 : CV_32FC1))
            std::abort();
    } catch (const polarcut::Error&) {  // bad input, refused with its message
    }
    return 0;
}
