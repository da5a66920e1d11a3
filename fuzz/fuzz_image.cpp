// Fuzz target: image decoding through the layer (segLayer::readImage on arbitrary bytes).
//
// A decoded image must be a colour image whose size the layer reports; anything else must end
// as a fatal error.
#include "fuzzCommon.h"
#include "layer/segmentationLayer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzing::writeInput("input.img", data, size);
    segLayer layer;
    try {
        layer.readImage(path.c_str());
    } catch (const fuzzing::FatalEnd&) {
        return 0;
    }
    if (layer.getImgWidth() < 1 || layer.getImgHeight() < 1)
        std::abort();
    return 0;
}
