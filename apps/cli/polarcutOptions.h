// polarcutOptions: the command line and the fixation file of the headless command polarcut.
//
// Parsing is apart from the program so that it can be exercised alone (the fuzzing harness feeds
// it arbitrary arguments and files). Bad input throws CliError (cli/cliError.h) with the one line
// the user reads; the program prints it and ends with status 1. Numbers are parsed strictly: a
// value that does not fit, or text around it, is refused with the text quoted.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "image/imageInput.h"
#include "polarcut/polarcut.h"

namespace polarcutcli {

// The bundled sample and the fixation on its red cup, used when no image is named.
constexpr const char* kSampleImage = "sample.png";
const cv::Point kSampleFixation(110, 150);

/// The folder of the bundled data: the running program's (misc/programFolder.h), or "." when it
/// cannot be found.
std::string sampleFolder();

constexpr const char* kDefaultOutDir = "polarcut-out";
constexpr const char* kDefaultEdges = "cgtg";
constexpr const char* kDefaultMethod = "refined";
constexpr long long kDefaultMaxFixations = 10000;

/// The correction points of one fixation (x column, y row): points that belong to its region
/// (--inside, "+X,Y" lines) and points that do not (--outside, "-X,Y" lines).
struct FixationPoints
{
    std::vector<cv::Point> inside;
    std::vector<cv::Point> outside;

    bool empty() const { return inside.empty() && outside.empty(); }
};

/// Everything the command line asks for.
struct Options
{
    std::string image;
    bool sample = false;
    bool help = false;     ///< -h/--help was met: nothing after it was read, nothing else is set
    bool version = false;  ///< --version was met, likewise
    std::vector<cv::Point> fixations;
    std::vector<FixationPoints> points;  ///< one per fixation, in the same order
    std::string fixFile;
    std::string flo, flowText, disparity, table, mask;
    std::string nextFrame;   ///< --next-frame: the flow is computed from the image to this frame
    std::string right;       ///< --right: the disparity is computed with the image as the left view
    bool saveCues = false;   ///< --save-cues: write the computed flow/disparity and their pictures
    std::string edges = kDefaultEdges;
    std::string method = kDefaultMethod;  ///< "polar" or "refined"
    std::string outDir = kDefaultOutDir;
    std::string prefix;  ///< output base name; empty: the image's base name
    long long maxPixels = polarcut::kDefaultMaxPixels;
    polarcut::Resolution resolution = polarcut::Resolution::Auto;  ///< --resolution
    long long maxFixations = kDefaultMaxFixations;
    bool quiet = false;
    bool verbose = false;
};

/// The program's version, from the project's version.
const char* version();

/// Throws CliError(message): bad input.
[[noreturn]] void fail(const std::string& message);

/// The help text, with `argv0` as the program's name.
void usage(FILE* to, const char* argv0);

/// The fixation points of `path`, one "X Y" per line (blank lines skipped); fails on anything
/// else, on a file without points and on one with more than `limit` points. A line "+X Y" or
/// "-X Y" (or with a comma) is an inside or outside point of the fixation line above it, put into
/// `points` (one entry per fixation returned) when it is given; one before any fixation line fails.
std::vector<cv::Point> readFixFile(const std::string& path, long long limit = kDefaultMaxFixations,
                                   std::vector<FixationPoints>* points = nullptr);

/// The first reason for which `points` cannot be asked of the region of `fixation` in an image of
/// `size`, in the library's words (a point outside the image, an outside point on the fixation,
/// a point given on both sides, an outside point beside an inside point); empty when there is none.
/// The library's own check (regionPoints/regionPoints.h), made before any edge detection.
std::string pointsRefusal(cv::Size size, cv::Point fixation, const FixationPoints& points);

/// The base name of `path` without its extension ("image" when nothing is left): the default
/// output prefix.
std::string baseName(const std::string& path);

/// Parses the arguments (getopt_long state: a caller that parses twice sets optind = 0 first)
/// and reads the fixation file; fails on bad input. Stops at -h/--help or --version with only
/// that flag set.
Options parseArgs(int argc, char** argv);

}  // namespace polarcutcli
