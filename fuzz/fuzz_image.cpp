// Fuzz target: image decoding (polarcut::loadImage on arbitrary bytes, turned into colour).
//
// A decoded image must be a colour image of at least one pixel; anything else must be refused
// with polarcut::Error.
#include "polarcut/polarcut.h"
#include "fuzzCommon.h"
#include "image/imageInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzing::writeInput("input.img", data, size);
    polarcut::LoadedImage loaded;
    try {
        loaded = polarcut::loadImage("image", path, polarcut::kDefaultMaxPixels, polarcut::ChannelPolicy::toColour);
    } catch (const polarcut::Error&) {
        return 0;
    }
    if (loaded.pixels.cols < 1 || loaded.pixels.rows < 1 || loaded.pixels.channels() != 3)
        std::abort();
    return 0;
}
