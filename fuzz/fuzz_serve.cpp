// Fuzz target: the readers of `polarcut serve`'s requests (segment body, its inside and outside
// points, a point added to a region, detector name, path number, uploaded image, uploaded .flo,
// uploaded next frame or right view). Each must answer a bad input with a RequestError of a
// client-error status, never crash, and accept only what it documents.
//
// The first byte chooses the reader, the rest is the request's bytes. The image reader gets a
// limit of 4096 pixels, so that a forged header cannot make an input costly.
#include <cstdlib>
#include <string>

#include "fuzzCommon.h"
#include "serve/serveRequest.h"

namespace {

constexpr long long kMaxPixels = 4096;
const cv::Size kImageSize(7, 5);

void checkStatus(int status)
{
    if (status != 400 && status != 404 && status != 413 && status != 422)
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
    if (size == 0)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 8) {
        case 0: {
            const cv::Point p = polarcutserve::parseFixation(body, kImageSize);
            if (p.x < 0 || p.y < 0 || p.x >= kImageSize.width || p.y >= kImageSize.height)
                std::abort();
            break;
        }
        case 1: polarcutserve::parseDetector(body, polarcut::Detector::CGTG); break;
        case 2:
            if (polarcutserve::parseNumber(body) < 0)
                std::abort();
            break;
        case 3: {
            const cv::Mat m = polarcutserve::decodeUpload(body, kMaxPixels);
            if (m.channels() != 3 || static_cast<long long>(m.total()) > kMaxPixels)
                std::abort();
            break;
        }
        case 5: {
            const cv::Mat m = polarcutserve::decodeSecondImage(body, kMaxPixels, kImageSize, "next frame");
            if (m.size() != kImageSize || m.channels() != 3)
                std::abort();
            break;
        }
        case 6: {
            const polarcutserve::PointLists p = polarcutserve::parsePointLists(body);
            if (p.inside.size() + p.outside.size() > polarcutserve::kMaxPointsPerRegion)
                std::abort();
            break;
        }
        case 7: polarcutserve::parseCorrection(body); break;
        default: {
            const cv::Mat f = polarcutserve::decodeFlo(body, kImageSize);
            if (f.size() != kImageSize || f.type() != CV_32FC2)
                std::abort();
        }
        }
    } catch (const polarcutserve::RequestError& e) {
        checkStatus(e.status());
    }
    return 0;
}
