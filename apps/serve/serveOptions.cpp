/*
 * Turns the argument vector of `polarcut serve` into one ServeOptions and builds the help text for
 * the same options. parseServeArgs starts from the defaults written in the struct and overwrites a
 * field when getopt_long reports its option, so of two --port options the last one wins. Counts go
 * through parseWhole. Names go through lookup functions of the library and of serveRequest, whose
 * exceptions are passed on to polarcutcli::fail, so a bad name is reported the same way as a bad
 * count.
 */
#include "serve/serveOptions.h"

#include <getopt.h>

#include <exception>
#include <string>

#include "cli/cliError.h"
#include "serve/serveRequest.h"

namespace polarcutserve {

namespace {

// A whole number from `min` to `max` for `option`, refused as the command refuses a bad count.
long long parseWhole(const std::string& option, const std::string& text, long long min, long long max)
{
    // std::stoll stores here how many characters it read: "80x" gives 2 against a length of 3 and
    // is refused below.
    size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(text, &used);
    } catch (const std::exception&) {
        // std::stoll throws both for text without a number and for one too large for long long; a
        // count of 0 sends either to the refusal below.
        used = 0;
    }
    // used == 0 is tested first and covers empty text, so text[0] is read only when there is a
    // character. The sign tests are needed because std::stoll accepts "+5", and "-0" would pass
    // the range check where min is 0.
    if (used == 0 || used != text.size() || v < min || v > max || text[0] == '+' || text[0] == '-' || text[0] == ' ')
        polarcutcli::fail("bad " + option + " '" + text + "': expected a whole number " +
                          (min == 1 && max >= (1LL << 40) ? std::string("of at least 1")
                                                          : "from " + std::to_string(min) + " to " + std::to_string(max)));
    return v;
}

}  // namespace

std::string serveUsage()
{
    return "usage: polarcut serve [--host ADDRESS] [--port N] [--open] [--edges cgtg|bg|sobel] [--method polar|refined]\n"
           "                      [--resolution auto|full] [--max-pixels N] [--max-upload BYTES] [--max-images N]\n"
           "                      [--max-regions N] [--jobs N] [--quiet]\n"
           "\n"
           "Serves a page at http://ADDRESS:N/ where images are uploaded and segmented by clicking.\n"
           "  --host ADDRESS      address to listen on (default 127.0.0.1: this machine only)\n"
           "  --port N            port (default 8080; 0: any free port)\n"
           "  --open              open the page in the desktop's browser (xdg-open)\n"
           "  --edges NAME        default edge detector of uploads (default cgtg)\n"
           "  --method NAME       polar or refined, as the headless command's --method (default " +
           std::string(polarcutcli::kDefaultMethod) +
           ")\n"
           "  --resolution R      auto or full, as the headless command's --resolution: auto takes the\n"
           "                      fast reduced-resolution path for images of more than " +
           std::to_string(polarcut::kAutoReducedAbovePixels) +
           " pixels\n"
           "                      (default auto)\n"
           "  --max-pixels N      refuse larger images (default " +
           std::to_string(polarcut::kDefaultMaxPixels) +
           ")\n"
           "  --max-upload BYTES  refuse larger request bodies (default 67108864)\n"
           "  --max-images N      images kept in memory (default 4): when a new one comes, the least recently\n"
           "                      used goes, unless its maps are being computed or it is being segmented\n"
           "  --max-regions N     regions kept per image (default " +
           std::to_string(kDefaultMaxRegions) +
           "; each keeps its mask and contour,\n"
           "                      some 40 kB on a 4000x3000 photo)\n"
           "  --jobs N            segmentations at once, the rest wait (default: the number of cores)\n"
           "  --quiet             print nothing but errors\n";
}

ServeOptions parseServeArgs(int argc, char** argv, bool& help)
{
    // These values share one switch with 'h' (104) and with the '?' (63) that getopt_long returns
    // for an error, so they must stay clear of both; counting from 1 they end at 13.
    enum { kHost = 1, kPort, kOpen, kEdges, kMaxPixels, kMaxUpload, kMaxImages, kJobs, kQuiet, kHelp, kMethod, kResolution, kMaxRegions };
    static const option longOptions[] = {
        {"host", required_argument, nullptr, kHost},
        {"port", required_argument, nullptr, kPort},
        {"open", no_argument, nullptr, kOpen},
        {"edges", required_argument, nullptr, kEdges},
        {"max-pixels", required_argument, nullptr, kMaxPixels},
        {"max-upload", required_argument, nullptr, kMaxUpload},
        {"max-images", required_argument, nullptr, kMaxImages},
        {"max-regions", required_argument, nullptr, kMaxRegions},
        {"jobs", required_argument, nullptr, kJobs},
        {"quiet", no_argument, nullptr, kQuiet},
        {"help", no_argument, nullptr, kHelp},
        {"method", required_argument, nullptr, kMethod},
        {"resolution", required_argument, nullptr, kResolution},
        {nullptr, 0, nullptr, 0},
    };
    ServeOptions o;
    help = false;
    // getopt keeps its position in globals. With glibc, 0 restarts the scan at argv[1] and resets
    // the internal state, so a second call in one process works; two threads must not parse at
    // once.
    optind = 0;
    // Silences getopt's own messages, leaving the wording to polarcutcli::fail.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1) {
        // optarg is null for an option without a value, and a std::string must not be built from
        // null.
        const std::string arg = optarg ? optarg : "";
        switch (c) {
        case kHost:
            if (arg.empty())
                polarcutcli::fail("empty --host: give an address such as 127.0.0.1");
            o.host = arg;
            break;
        // parseWhole checks the range before the cast, so the value fits an int; the same holds
        // for the other casts below.
        case kPort: o.port = static_cast<int>(parseWhole("--port", arg, 0, 65535)); break;
        case kOpen: o.open = true; break;
        case kEdges:
            try {
                // An empty value, as in `--edges=`, returns the fallback, which is the detector
                // set so far.
                o.detector = parseDetector(arg, o.detector);
            } catch (const RequestError& e) {
                // The HTTP status carried by the RequestError has no use on a command line; only
                // its text is kept.
                polarcutcli::fail(e.what());
            }
            break;
        case kMethod:
            try {
                o.method = polarcut::methodNamed(arg);
            } catch (const polarcut::Error& e) {
                polarcutcli::fail(e.what());
            }
            break;
        case kResolution:
            try {
                o.resolution = polarcut::resolutionNamed(arg);
            } catch (const polarcut::Error& e) {
                polarcutcli::fail(e.what());
            }
            break;
        case kMaxPixels: o.maxPixels = parseWhole("--max-pixels", arg, 1, 1LL << 40); break;
        case kMaxUpload: o.maxUpload = parseWhole("--max-upload", arg, 1, 1LL << 40); break;
        case kMaxImages: o.maxImages = static_cast<int>(parseWhole("--max-images", arg, 1, 1000)); break;
        case kMaxRegions: o.maxRegions = static_cast<int>(parseWhole("--max-regions", arg, 1, 100000)); break;
        case kJobs: o.jobs = static_cast<int>(parseWhole("--jobs", arg, 1, 256)); break;
        case kQuiet: o.quiet = true; break;
        case 'h':
        // Returns at once: arguments after --help are not looked at, while a bad option before it
        // has already been refused.
        case kHelp: help = true; return o;
        default:
            if (optopt >= kHost)
                polarcutcli::fail(std::string("option '") + argv[optind - 1] + "' needs a value (see serve --help)");
            polarcutcli::fail(std::string("bad option '") + argv[optind - 1] + "' (see serve --help)");
        }
    }
    // By default glibc moves words that are not options behind the options, so a stray word is
    // found here wherever it stood.
    if (optind < argc)
        polarcutcli::fail(std::string("serve takes no file: '") + argv[optind] + "' (see serve --help)");
    return o;
}

}  // namespace polarcutserve
