#include "cli/polarcutOptions.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "misc/misc.h"

namespace polarcutcli {

// Ends the program for bad input: one line on standard error, status 1.
[[noreturn]] void fail(const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "polarcut: %s\n", message.c_str());
    fatalExit();
}

std::string unreadable(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a file";
    if (access(path.c_str(), R_OK) != 0)
        return std::strerror(errno);
    return "";
}

void usage(FILE* to, const char* argv0)
{
    std::fprintf(to,
                 "usage: %s [IMAGE] [--fix X,Y ...] [--fix-file FILE] [options]\n"
                 "Segments, around each fixation point, the region of IMAGE that contains it.\n"
                 "With no IMAGE, runs on the bundled sample image with its fixation (%d,%d).\n"
                 "\n"
                 "  --fix X,Y          a fixation point: column X, row Y (repeatable)\n"
                 "  --fix-file FILE    fixation points, one \"X Y\" per line\n"
                 "  --edges NAME       edge detector: cgtg (colour and texture), bg (brightness)\n"
                 "                     or sobel (fast Sobel/Canny); default %s\n"
                 "  --flow FILE.flo    optical flow (Middlebury .flo) of the image's size; default none\n"
                 "  --flow-text FILE   optical flow as text, one \"u v\" per pixel; default none\n"
                 "  --disparity FILE   disparity as text, one value per pixel; default none\n"
                 "  --table IMAGE      colour image of the table surface alone; default none\n"
                 "  --mask IMAGE       object mask (grey image, bright inside); replaces the other cues;\n"
                 "                     default none\n"
                 "  --out DIR          output folder, created if missing; default %s\n"
                 "  --quiet            no progress on standard error\n"
                 "  --help             this text\n"
                 "\n"
                 "Exit status: 0 every fixation gave a region, 2 some did not, 1 bad input.\n",
                 argv0, kSampleFixation.x, kSampleFixation.y, kDefaultEdges, kDefaultOutDir);
}

namespace {

// "X,Y" with two whole numbers and nothing else.
std::optional<cv::Point> parsePoint(const std::string& text)
{
    int x = 0, y = 0, used = 0;
    if (std::sscanf(text.c_str(), "%d,%d%n", &x, &y, &used) != 2 || used != static_cast<int>(text.size()))
        return std::nullopt;
    return cv::Point(x, y);
}

}  // namespace

std::vector<cv::Point> readFixFile(const std::string& path)
{
    const std::string why = unreadable(path);
    if (!why.empty())
        fail("cannot read fixation file '" + path + "': " + why);
    std::ifstream in(path);
    std::vector<cv::Point> points;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        int x = 0, y = 0, used = 0;
        if (std::sscanf(line.c_str(), " %d %d %n", &x, &y, &used) != 2 ||
            line.find_first_not_of(" \t\r", used) != std::string::npos)
            fail("fixation file '" + path + "', line " + std::to_string(lineNo) + ": expected \"X Y\"");
        points.emplace_back(x, y);
    }
    if (points.empty())
        fail("fixation file '" + path + "' holds no fixation point");
    return points;
}

namespace {

// Folder of the running program, where the bundled data lie.
std::string programDir()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = '\0';
    std::string path(buf);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

Options parseArgs(int argc, char** argv)
{
    enum { kFix = 1, kFixFile, kFlow, kFlowText, kDisparity, kTable, kMask, kEdges, kOut, kQuiet, kHelp };
    static const option longOptions[] = {
        {"fix", required_argument, nullptr, kFix},
        {"fix-file", required_argument, nullptr, kFixFile},
        {"flow", required_argument, nullptr, kFlow},
        {"flow-text", required_argument, nullptr, kFlowText},
        {"disparity", required_argument, nullptr, kDisparity},
        {"table", required_argument, nullptr, kTable},
        {"mask", required_argument, nullptr, kMask},
        {"edges", required_argument, nullptr, kEdges},
        {"out", required_argument, nullptr, kOut},
        {"quiet", no_argument, nullptr, kQuiet},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        const std::string arg = optarg ? optarg : "";
        switch (c) {
        case kFix: {
            auto p = parsePoint(arg);
            if (!p)
                fail("bad fixation point '" + arg + "': expected X,Y with whole numbers");
            o.fixations.push_back(*p);
            break;
        }
        case kFixFile: o.fixFile = arg; break;
        case kFlow: o.flo = arg; break;
        case kFlowText: o.flowText = arg; break;
        case kDisparity: o.disparity = arg; break;
        case kTable: o.table = arg; break;
        case kMask: o.mask = arg; break;
        case kEdges:
            if (arg != "cgtg" && arg != "bg" && arg != "sobel")
                fail("unknown edge detector '" + arg + "': use cgtg, bg or sobel");
            o.edges = arg;
            break;
        case kOut: o.outDir = arg; break;
        case kQuiet: o.quiet = true; break;
        case kHelp:
            o.help = true;
            return o;
        default:
            if (optopt != 0 && optopt < kFix)
                fail(std::string("unknown option '-") + static_cast<char>(optopt) + "' (see --help)");
            fail(std::string("bad option '") + argv[optind - 1] + "' (see --help)");
        }
    }
    if (optind < argc - 1)
        fail("more than one image given: '" + std::string(argv[optind]) + "' and '" + argv[optind + 1] + "'");
    if (optind == argc - 1) {
        o.image = argv[optind];
    } else {
        o.sample = true;
        o.image = programDir() + "/" + kSampleImage;
        if (o.fixations.empty() && o.fixFile.empty())
            o.fixations.push_back(kSampleFixation);
    }
    if (!o.fixFile.empty()) {
        auto more = readFixFile(o.fixFile);
        o.fixations.insert(o.fixations.end(), more.begin(), more.end());
    }
    if (o.fixations.empty())
        fail("no fixation point: give --fix X,Y or --fix-file FILE");
    if (!o.flo.empty() && !o.flowText.empty())
        fail("give the flow once: --flow or --flow-text");
    return o;
}

}  // namespace polarcutcli
