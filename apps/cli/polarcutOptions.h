// polarcutOptions: the command line and the fixation file of the headless command polarcut.
//
// Parsing is apart from the program so that it can be exercised alone (the fuzzing harness feeds
// it arbitrary arguments and files). Bad input ends the process through fail: one line on
// standard error and exit status 1.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace polarcutcli {

// The bundled sample and the fixation on its red cup, used when no image is named.
constexpr const char* kSampleImage = "sample.png";
const cv::Point kSampleFixation(110, 150);

constexpr const char* kDefaultOutDir = "polarcut-out";
constexpr const char* kDefaultEdges = "cgtg";

/// Everything the command line asks for.
struct Options
{
    std::string image;
    bool sample = false;
    bool help = false;  ///< --help was met: nothing after it was read, nothing else is set
    std::vector<cv::Point> fixations;
    std::string fixFile;
    std::string flo, flowText, disparity, table, mask;
    std::string edges = kDefaultEdges;
    std::string outDir = kDefaultOutDir;
    bool quiet = false;
};

/// Ends the program for bad input: "polarcut: <message>" on standard error, status 1.
[[noreturn]] void fail(const std::string& message);

/// Why `path` cannot be read as a file, or an empty string when it can.
std::string unreadable(const std::string& path);

/// The help text, with `argv0` as the program's name.
void usage(FILE* to, const char* argv0);

/// The fixation points of `path`, one "X Y" per line (blank lines skipped); fails on anything
/// else, and on a file without points.
std::vector<cv::Point> readFixFile(const std::string& path);

/// Parses the arguments (getopt_long state: a caller that parses twice sets optind = 0 first)
/// and reads the fixation file; fails on bad input. Stops at --help with only `help` set.
Options parseArgs(int argc, char** argv);

}  // namespace polarcutcli
