// Fuzz target: the strict Middlebury .flo reader (polarcut::readFlo), once with the size the
// header names when that is small (so that the reader gets past the size check and into the data)
// or else 3x2, and once without an expected size.
#include <cstring>

#include "polarcut/polarcut.h"
#include "fuzzCommon.h"

namespace {

// Largest side taken from the header, so that an input stays cheap.
constexpr int kMaxSide = 64;

// A flow the reader hands back must be CV_32FC2 of the size asked for (any size when none).
void checkFlow(const cv::Mat& flow, int w, int h)
{
    if (flow.empty() || flow.type() != CV_32FC2 || (w > 0 && (flow.cols != w || flow.rows != h)))
        std::abort();
}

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
    try {
        checkFlow(polarcut::readFlo(path, w, h), w, h);
    } catch (const polarcut::Error&) {  // bad input, refused with its message
    }
    try {
        checkFlow(polarcut::readFlo(path), 0, 0);
    } catch (const polarcut::Error&) {
    }
    return 0;
}
