// serveOptions: the options of `polarcut serve`, their parsing and its --help text.
#pragma once

#include <string>

#include "image/imageInput.h"
#include "cli/polarcutOptions.h"
#include "polarcut/polarcut.h"

namespace polarcutserve {

/// Regions kept per image by default (--max-regions). Each keeps its mask as a PNG and its
/// contour: some 40 kB for regions of 3 million pixels on a 4000x3000 photo (26 kB of PNG, 1,200
/// contour points), so 500 regions hold about 20 MB an image. (The memory a server grows by while
/// segmenting large photos is mostly the allocator keeping each worker's freed maps, bounded by the
/// number of workers, not by the regions.)
constexpr int kDefaultMaxRegions = 500;

struct ServeOptions
{
    std::string host = "127.0.0.1";
    int port = 8080;  ///< 0: any free port (see Server::port)
    bool open = false;
    bool quiet = false;
    polarcut::Detector detector = polarcut::Detector::CGTG;
    polarcut::Method method = polarcut::methodNamed(polarcutcli::kDefaultMethod);  ///< as the command's
    polarcut::Resolution resolution = polarcut::Resolution::Auto;                  ///< as the command's
    long long maxPixels = polarcut::kDefaultMaxPixels;
    long long maxUpload = 64LL << 20;  ///< bytes of one request body
    int maxImages = 4;
    int maxRegions = kDefaultMaxRegions;
    int jobs = 0;                      ///< concurrent segmentations; 0: the number of cores
    double waitSeconds = 30;           ///< longest wait for a segmentation slot
    std::string dataDir;               ///< folder of the bundled sample; empty: beside the program
};

/// The options of `polarcut serve` (argv[0] is "serve"); throws polarcutcli::CliError on bad input.
/// Sets `help` when -h/--help was given.
ServeOptions parseServeArgs(int argc, char** argv, bool& help);

/// The help text of `polarcut serve`.
std::string serveUsage();

}  // namespace polarcutserve
