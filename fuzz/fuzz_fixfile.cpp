// Fuzz target: the fixation file of the headless command polarcut (one "X Y" per line, "+X Y" and
// "-X Y" lines the correction points of the fixation above).
#include "cli/cliError.h"
#include "cli/polarcutOptions.h"
#include "fuzzCommon.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzing::writeInput("fixations.txt", data, size);
    try {
        std::vector<polarcutcli::FixationPoints> corrections;
        const std::vector<cv::Point> points = polarcutcli::readFixFile(path, polarcutcli::kDefaultMaxFixations, &corrections);
        if (points.empty())
            std::abort();  // a file without points is refused, never returned
        if (corrections.size() != points.size())
            std::abort();  // each fixation comes with its correction points
    } catch (const polarcutcli::CliError&) {  // bad input, refused with its message
    }
    return 0;
}
