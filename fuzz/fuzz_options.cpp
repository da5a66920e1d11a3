// Fuzz target: the command line of the headless command polarcut (option parsing only; nothing
// is computed). Each line of the input is one argument after the program's name.
#include <getopt.h>

#include <vector>

#include "cli/cliError.h"
#include "cli/polarcutOptions.h"
#include "fuzzCommon.h"

namespace {

// Arguments beyond this many are dropped.
constexpr size_t kMaxArgs = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args{"polarcut"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < kMaxArgs; ++i) {
        if (data[i] == '\n') {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty() && args.size() < kMaxArgs)
        args.push_back(current);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    optind = 0;  // getopt_long starts afresh
    try {
        const polarcutcli::Options o = polarcutcli::parseArgs(static_cast<int>(args.size()), argv.data());
        if (!o.help && !o.version && o.fixations.empty())
            std::abort();  // parsing promises at least one fixation point
        if (!o.help && !o.version && o.points.size() != o.fixations.size())
            std::abort();  // and the correction points of each
    } catch (const polarcutcli::CliError&) {  // bad input, refused with its message
    }
    return 0;
}
