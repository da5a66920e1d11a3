/*
 * Turns the command line into one checked Options value and prints the help text. parseArgs drives
 * the work: it walks the arguments with getopt_long, hands each value to a small parser that
 * accepts the whole text or refuses it, then settles what depends on several options together,
 * such as the image, the fixation file and cue options that exclude each other. Refusals found
 * here go through fail, so a caller sees a CliError rather than a half-filled result. Fixations
 * and their correction points travel in two lists that grow together, entry k of one belonging to
 * entry k of the other, both from the command line and from a fixation file.
 */
#include "cli/polarcutOptions.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <utility>

#include "cli/cliError.h"
#include "image/pixelScale.h"
#include "misc/fileAccess.h"
#include "misc/programFolder.h"
#include "polarcut/polarcut.h"
#include "regionPoints/regionPoints.h"

namespace polarcutcli {

#ifndef POLARCUT_VERSION
// A definition given by the build wins; a build without one still compiles and reports this text.
#define POLARCUT_VERSION "unknown"
#endif

const char* version() { return POLARCUT_VERSION; }

// Because it is [[noreturn]], code after a guarded call may rely on the condition: parsePoint
// dereferences its optional right after such checks.
[[noreturn]] void fail(const std::string& message) { throw CliError(message); }

void usage(FILE* to, const char* argv0)
{
    // The arguments after the text must match its conversions in order and in type (%lld needs
    // long long, %g a floating value), so an option added with a default needs its argument at the
    // same place in the list. A literal percent sign would have to be doubled; the text writes
    // "per cent" instead.
    std::fprintf(to,
                 "usage: %s [IMAGE] [--fix X,Y ...] [--fix-file FILE] [options]\n"
                 "Segments, around each fixation point, the region of IMAGE that contains it.\n"
                 "With no IMAGE, runs on the bundled sample image with its fixation (%d,%d).\n"
                 "\n"
                 "IMAGE is shown and segmented upright: a JPEG's or PNG's EXIF orientation is applied,\n"
                 "as an image viewer does, and fixation points are in upright co-ordinates (X the\n"
                 "column, Y the row). Grey, grey+alpha and 4-channel images are converted to colour\n"
                 "(grey into three equal channels, alpha dropped), with a line saying so. 16-bit\n"
                 "images are taken as value/%d, float images as [0, 1]: values within %g of it are\n"
                 "clamped to it (lossy float formats such as OpenCV's float TIFFs stray that far),\n"
                 "others are refused, as are NaNs and infinities.\n"
                 "\n"
                 "  --fix X,Y          a fixation point: column X, row Y (repeatable)\n"
                 "  --fix-file FILE    fixation points, one \"X Y\" or \"X,Y\" per line (# begins a comment)\n"
                 "  --inside X,Y       a point that belongs to the region of the nearest --fix before it\n"
                 "                     (repeatable); in a fixation file, a line \"+X,Y\" after its fixation\n"
                 "  --outside X,Y      a point that does not (repeatable); in a fixation file, \"-X,Y\"\n"
                 "  --max-fixations N  refuse more than N fixation points; default %lld\n"
                 "  --edges NAME       edge detector: cgtg (colour and texture), bg (brightness)\n"
                 "                     or sobel (fast Sobel/Canny); default %s\n"
                 "  --method NAME      polar (the polar cut's region) or refined (that region refined\n"
                 "                     with colour and texture models and the boundary map in a cut\n"
                 "                     on the pixel grid); default %s, since on our development images\n"
                 "                     it finds the region better (mean F 0.833 against 0.689) for\n"
                 "                     a few per cent more time; with a flow, disparity or mask cue\n"
                 "                     the polar cut's region is kept, as the cue separates the object\n"
                 "  --flow FILE.flo    optical flow (Middlebury .flo) of the image's size; default none\n"
                 "  --flow-text FILE   optical flow as text, one \"u v\" per pixel; default none\n"
                 "  --next-frame IMAGE2\n"
                 "                     the following frame, of the image's size: the flow from IMAGE\n"
                 "                     to it is computed (DIS optical flow); not with --flow or\n"
                 "                     --flow-text; default none\n"
                 "  --disparity FILE   disparity as text, one value per pixel; default none\n"
                 "                     (not used when a flow is given: the flow takes precedence)\n"
                 "  --right IMAGE2     the right view of a rectified stereo pair whose left view is\n"
                 "                     IMAGE, of the image's size: the disparity is computed\n"
                 "                     (semi-global matching, gaps filled); not with --disparity;\n"
                 "                     default none\n"
                 "  --save-cues        also write the computed cues: NAME_flow.flo and NAME_flow.png\n"
                 "                     (colour: hue the direction, saturation the length), or\n"
                 "                     NAME_disparity.png (16-bit, disparity x 16) and\n"
                 "                     NAME_disparity_colour.png; needs --next-frame or --right\n"
                 "  --table IMAGE      colour image of the table surface alone; default none\n"
                 "  --mask IMAGE       object mask (grey image, bright inside); replaces the other cues;\n"
                 "                     default none\n"
                 "  --resolution R     auto: an image of more than %lld pixels (1920x1080 and up;\n"
                 "                     the full path takes 8 s at 2000x1500 on two cores) takes the\n"
                 "                     fast reduced-resolution path: edges found on a copy\n"
                 "                     shrunk to %lld pixels and brought back, the cut made at\n"
                 "                     full size up to %lld pixels (as good against true masks on\n"
                 "                     our development images, but not the same segmentation:\n"
                 "                     regions differ a little from the full path's); smaller\n"
                 "                     images take the full-resolution path; full: always the\n"
                 "                     full-resolution path; default auto\n"
                 "  --max-pixels N     refuse images of more than N pixels, before decoding where the\n"
                 "                     header tells the size (PNG, JPEG); default %lld, which keeps\n"
                 "                     the full-resolution path within 8 GB of memory (the reduced\n"
                 "                     path needs 0.71 GB at 12 Mpx and 1.4 GB at 25 Mpx, measured)\n"
                 "  --out DIR          output folder, created if missing; default %s\n"
                 "  --prefix NAME      base name of the outputs (a plain name); default the image's\n"
                 "                     base name\n"
                 "  --quiet            nothing on standard error but a failure's one line\n"
                 "  --verbose          also the library's own progress lines\n"
                 "  -h, --help         this text\n"
                 "  --version          the program's version\n"
                 "\n"
                 "Outputs, written together into DIR or not at all (an earlier run's outputs of the\n"
                 "same name are replaced as a whole): NAME_region_K.png for each fixation K that gave\n"
                 "a region, NAME_overlay.png, NAME_pbBoundary.png, NAME_result.json and, with\n"
                 "--save-cues, the computed cues' files. While a run writes into DIR it holds a lock\n"
                 "on it: a second run into the same DIR is refused.\n"
                 "\n"
                 "Exit status: 0 every fixation gave a region, 2 some did not, 1 bad input or failure.\n"
                 "\n"
                 "polarcut serve [--host ADDRESS] [--port N] [--open] ...: the same in a browser page\n"
                 "(see polarcut serve --help); an image file named serve is given as ./serve.\n",
                 argv0, kSampleFixation.x, kSampleFixation.y, polarcut::kSixteenBitDivisor, polarcut::kUnitRangeTolerance, kDefaultMaxFixations, kDefaultEdges,
                 kDefaultMethod, polarcut::kAutoReducedAbovePixels, polarcut::kFastPathWorkingPixels, polarcut::kFastPathCutPixels,
                 polarcut::kDefaultMaxPixels,
                 kDefaultOutDir);
}

namespace {

// A whole number in `text` and nothing else, or nullopt; `outOfRange` is set when it is one but
// does not fit.
std::optional<long long> parseWhole(const std::string& text, long long lo, long long hi, bool* outOfRange)
{
    *outOfRange = false;
    // std::from_chars does the work since it skips no white space, ignores the locale and reports
    // where it stopped: " 5", "5 " and "5x" are all refused.
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes a leading '-' but no '+', so one '+' is stepped over here; a lone "+" then
    // leaves nothing to read and is refused below.
    if (first != last && *first == '+')
        ++first;
    long long value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // An overflowing number still has all its digits consumed, so it passes this test and is
    // reported as out of range, while the same digits followed by a letter are simply not a
    // number.
    if (end != last || first == last || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return std::nullopt;
    // On overflow from_chars leaves `value` at 0, which may lie between lo and hi, so the error
    // code has to be tested as well as the bounds.
    if (ec == std::errc::result_out_of_range || value < lo || value > hi) {
        *outOfRange = true;
        return std::nullopt;
    }
    return value;
}

// The argument in which getopt met the unknown short option `letter`: the one it stands at while
// letters of it remain, else the one before.
std::string shortOptionArgument(int argc, char** argv, int letter)
{
    // getopt moves optind on only after the last letter of a cluster. For "-xh" with x unknown,
    // optind still points at "-xh"; for "-x" alone it has already passed it, and the argument
    // before is the one. `letter` must not be 0, as strchr would then find the terminator;
    // parseArgs calls this only with a non-zero optopt.
    if (optind < argc && argv[optind][0] == '-' && std::strcmp(argv[optind], "--") != 0 &&
        std::strchr(argv[optind] + 1, letter) != nullptr)
        return argv[optind];
    return argv[optind - 1];
}

// "X,Y" with two whole numbers that fit an int and nothing else; `what` names the point in the
// refusal ("fixation point", "inside point", ...).
cv::Point parsePoint(const std::string& text, const std::string& what = "fixation point")
{
    // The split is at the first comma, so a further one lands in the second part and is refused
    // there: "1,2,3" gives "1" and "2,3". Spaces are refused too, unlike in a fixation file.
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        fail("bad " + what + " '" + text + "': expected X,Y with whole numbers");
    const std::string parts[2] = {text.substr(0, comma), text.substr(comma + 1)};
    int xy[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        bool outOfRange = false;
        const auto v = parseWhole(parts[k], INT_MIN, INT_MAX, &outOfRange);
        // parseWhole returns nullopt for both kinds of refusal, so the flag must be looked at
        // first or a too large number would be called malformed.
        if (outOfRange)
            fail("bad " + what + " '" + text + "': " + parts[k] + " is out of range");
        if (!v)
            fail("bad " + what + " '" + text + "': expected X,Y with whole numbers");
        xy[k] = static_cast<int>(*v);
    }
    return cv::Point(xy[0], xy[1]);
}

// A whole number of at least 1 for the option `name`.
long long parseCount(const std::string& name, const std::string& text)
{
    // The flag is not consulted: 0, a negative number, an overflow and plain text all get the same
    // message.
    bool outOfRange = false;
    const auto v = parseWhole(text, 1, LLONG_MAX, &outOfRange);
    if (!v)
        fail("bad " + name + " '" + text + "': expected a whole number of at least 1");
    return *v;
}

}  // namespace

std::string baseName(const std::string& path)
{
    // With no '/' in the path find_last_of gives npos, and npos + 1 wraps to 0, which keeps the
    // whole text. "photos/cat.tar.png" becomes "cat.tar".
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    // A dot at position 0 is not taken as the start of an extension, so ".hidden" stays whole
    // instead of becoming empty.
    if (dot != std::string::npos && dot > 0)
        name = name.substr(0, dot);
    // A path ending in '/' leaves nothing, and ".." has just been cut to "."; neither can serve as
    // a base for file names, so both become "image".
    return name.empty() || name == "." || name == ".." ? "image" : name;
}

namespace {

constexpr const char* kUtf8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

// Reads fixations and, where `points` is not null, the corrections of each, in lists of equal
// length. `limit` is how many fixations the file may hold, which is what --max-fixations leaves
// after the --fix options; it can be 0, and then the first fixation line is refused. One bad line
// refuses the whole file.
std::vector<cv::Point> readFixFile(const std::string& path, long long limit, std::vector<FixationPoints>* points)
{
    // Asked before opening, because a failed ifstream would not say why.
    const std::string why = whyUnreadable(path);
    if (!why.empty())
        fail("cannot read fixation file '" + path + "': " + why);
    std::ifstream in(path);
    std::vector<cv::Point> fixations;
    std::vector<FixationPoints> corrections;
    std::string line;
    long long lineNo = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number in a refusal is the one a text editor
        // shows.
        ++lineNo;
        const std::string where = "fixation file '" + path + "', line " + std::to_string(lineNo) + ": ";
        // a byte-order mark before the first line, and comments from '#' to the line's end
        if (lineNo == 1 && line.rfind(kUtf8ByteOrderMark, 0) == 0)
            line.erase(0, std::strlen(kUtf8ByteOrderMark));
        // Without a '#', find gives npos and the line stays whole; "10 20 # nose" becomes "10 20
        // ".
        line = line.substr(0, line.find('#'));
        // a correction point: '+' (inside) or '-' (outside) first, then the point as a fixation's
        const size_t first = line.find_first_not_of(" \t\r");
        const char sign = first == std::string::npos ? ' ' : line[first];
        // The first sign of a line is a marker, never part of X: "-3,4" is an outside point at
        // (3,4), not a fixation at column -3, and "+-3,4" is an inside point at (-3,4).
        const bool isPoint = sign == '+' || sign == '-';
        if (isPoint)
            line.erase(0, first + 1);
        const std::string expected = isPoint ? std::string("expected \"") + sign + "X Y\" or \"" + sign + "X,Y\""
                                             : "expected \"X Y\" or \"X,Y\"";
        // the two numbers, apart by white space or by one comma (white space around it allowed)
        const size_t comma = line.find(',');
        // The comma becomes a space so that "10,20" and "10 , 20" split alike. `comma` keeps its
        // old position, and the blank-line test below still needs it.
        if (comma != std::string::npos) {
            if (line.find(',', comma + 1) != std::string::npos)
                fail(where + expected);
            line[comma] = ' ';
        }
        std::vector<std::string> words;
        // Carriage returns count as white space, so files with CRLF line ends read the same. When
        // a word runs to the end of the line, `end` is npos, and searching on from npos gives npos
        // again, which ends the loop.
        for (size_t pos = line.find_first_not_of(" \t\r"); pos != std::string::npos;
             pos = line.find_first_not_of(" \t\r", pos)) {
            const size_t end = line.find_first_of(" \t\r", pos);
            words.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
            pos = end;
        }
        // Only a line with nothing on it is skipped. A lone "," or a lone sign also has no words,
        // but goes on to be refused as a broken point.
        if (words.empty() && comma == std::string::npos && !isPoint)
            continue;
        if (words.size() != 2)
            fail(where + expected);
        int xy[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            bool outOfRange = false;
            const auto v = parseWhole(words[k], INT_MIN, INT_MAX, &outOfRange);
            if (outOfRange)
                fail(where + "'" + words[k] + "' is out of range");
            if (!v)
                fail(where + expected);
            xy[k] = static_cast<int>(*v);
        }
        if (isPoint) {
            const std::string side = sign == '+' ? "inside" : "outside";
            // The two lists grow together, so this test also guards corrections.back() below. Only
            // this file's fixations count: a correction on the first line is refused even when
            // --fix was given on the command line.
            if (fixations.empty())
                fail(where + "an " + side + " point before any fixation line (it belongs to the fixation above it)");
            (sign == '+' ? corrections.back().inside : corrections.back().outside).emplace_back(xy[0], xy[1]);
            // Corrections end here and so do not count towards `limit`.
            continue;
        }
        // Tested before the append, so reading stops at the first fixation too many, however long
        // the file is.
        if (static_cast<long long>(fixations.size()) >= limit)
            fail("fixation file '" + path + "' holds more than " + std::to_string(limit) +
                 " fixation points (see --max-fixations)");
        fixations.emplace_back(xy[0], xy[1]);
        corrections.emplace_back();
    }
    // A file of comments alone is refused, even when --fix has already supplied a point.
    if (fixations.empty())
        fail("fixation file '" + path + "' holds no fixation point");
    // Written only once the whole file has been accepted; after a refusal the caller's list is as
    // it was.
    if (points != nullptr)
        *points = std::move(corrections);
    return fixations;
}

// Gives the message of the library's own check instead of letting its exception out; exceptions
// other than polarcut::Error still pass through. parseArgs does not call it, since the check needs
// the image's size, which is not known while parsing.
std::string pointsRefusal(cv::Size size, cv::Point fixation, const FixationPoints& points)
{
    try {
        regionpoints::checkPoints(size, {fixation, points.inside, points.outside});
    } catch (const polarcut::Error& e) {
        return e.what();
    }
    return "";
}

namespace {

// The match is exact, including case.
bool isOneOf(const std::string& name, const std::vector<std::string>& names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// When the program's folder cannot be found, the sample image is looked for in the current folder.
std::string sampleFolder()
{
    try {
        return programFolder();
    } catch (const polarcut::Error&) {
        return ".";
    }
}

// Options are read first, then the image, then the fixation file, then the exclusions, so the
// first problem in that order is the one reported. getopt keeps its position in globals that are
// not reset here, so scanning starts wherever optind stands.
Options parseArgs(int argc, char** argv)
{
    // The codes run from 1 to 23, clear of getopt's -1 and '?' and of printable letters such as
    // 'h'. The default case below recognises a long option's code by the range kFix to kOutside,
    // so these two must stay first and last when a code is added.
    enum {
        kFix = 1, kFixFile, kFlow, kFlowText, kDisparity, kTable, kMask, kEdges, kOut, kQuiet, kHelp,
        kPrefix, kMaxPixels, kMaxFixations, kVerbose, kVersion, kNextFrame, kRight, kSaveCues, kMethod, kResolution,
        kInside, kOutside
    };
    // GNU getopt_long also takes unambiguous abbreviations, such as --disp for --disparity, while
    // an exact name wins over a longer one: --fix is not confused with --fix-file. The all-null
    // entry ends the table.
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
        {"prefix", required_argument, nullptr, kPrefix},
        {"max-pixels", required_argument, nullptr, kMaxPixels},
        {"max-fixations", required_argument, nullptr, kMaxFixations},
        {"quiet", no_argument, nullptr, kQuiet},
        {"verbose", no_argument, nullptr, kVerbose},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {"next-frame", required_argument, nullptr, kNextFrame},
        {"right", required_argument, nullptr, kRight},
        {"save-cues", no_argument, nullptr, kSaveCues},
        {"method", required_argument, nullptr, kMethod},
        {"resolution", required_argument, nullptr, kResolution},
        {"inside", required_argument, nullptr, kInside},
        {"outside", required_argument, nullptr, kOutside},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    // Keeps getopt from printing its own message, which would come in addition to the one line
    // thrown here.
    opterr = 0;
    int c;
    // By default GNU getopt moves plain arguments behind the options, so the image may stand
    // anywhere on the line and is found at optind afterwards.
    while ((c = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1) {
        // optarg is null for options that take no value, and a std::string must not be built from
        // null.
        const std::string arg = optarg ? optarg : "";
        switch (c) {
        case kFix:
            o.fixations.push_back(parsePoint(arg));
            // An empty entry is added with each fixation, even if no correction follows, to keep
            // the two lists in step.
            o.points.emplace_back();
            break;
        case kInside:
        case kOutside: {
            // a correction of the nearest --fix before it
            const std::string side = c == kInside ? "inside" : "outside";
            const cv::Point p = parsePoint(arg, side + " point");
            // A fixation from --fix-file does not count here, as that file is read only after the
            // loop: "--fix-file f --inside 3,4" is refused. The test also makes the back() below
            // valid.
            if (o.fixations.empty())
                fail("--" + side + " " + arg + " comes before any --fix: give it after the fixation it corrects");
            (c == kInside ? o.points.back().inside : o.points.back().outside).push_back(p);
            break;
        }
        case kFixFile: o.fixFile = arg; break;
        case kFlow: o.flo = arg; break;
        case kFlowText: o.flowText = arg; break;
        case kDisparity: o.disparity = arg; break;
        case kTable: o.table = arg; break;
        case kMask: o.mask = arg; break;
        case kEdges:
            // The check and the choices in the message come from the library's list; the help text
            // names the detectors by hand and has to be kept in step with it.
            if (!isOneOf(arg, polarcut::detectorNames()))
                fail("unknown edge detector '" + arg + "': use " + polarcut::choiceList(polarcut::detectorNames()));
            o.edges = arg;
            break;
        case kMethod:
            if (!isOneOf(arg, polarcut::methodNames()))
                fail("unknown method '" + arg + "': use " + polarcut::choiceList(polarcut::methodNames()));
            o.method = arg;
            break;
        case kOut:
            if (arg.empty())
                fail("empty output folder name: give --out DIR");
            o.outDir = arg;
            break;
        case kPrefix:
            // The prefix begins the names of the output files, so "a/b" would point into another
            // folder, as in a/b_overlay.png.
            if (arg.empty() || arg == "." || arg == ".." || arg.find('/') != std::string::npos)
                fail("bad --prefix '" + arg + "': a plain file name is needed (no '/', not '.' or '..')");
            o.prefix = arg;
            break;
        case kMaxPixels: o.maxPixels = parseCount("--max-pixels", arg); break;
        case kResolution:
            try {
                o.resolution = polarcut::resolutionNamed(arg);
            } catch (const polarcut::Error& e) {
                // Rethrown as a CliError, so that callers meet the command's own error type for a
                // bad value here too.
                fail(e.what());
            }
            break;
        case kMaxFixations: o.maxFixations = parseCount("--max-fixations", arg); break;
        case kNextFrame:
            // The checks after the loop read an empty name as "option not given", so an empty
            // value would otherwise be dropped without a word.
            if (arg.empty())
                fail("empty --next-frame: give the following frame's file");
            o.nextFrame = arg;
            break;
        case kRight:
            if (arg.empty())
                fail("empty --right: give the right view's file");
            o.right = arg;
            break;
        case kSaveCues: o.saveCues = true; break;
        case kQuiet: o.quiet = true; break;
        case kVerbose: o.verbose = true; break;
        case 'h':
        case kHelp: {
            // A fresh Options drops what was parsed so far, and returning at once skips the later
            // checks, so --help needs no fixation. A bad option before it is still refused first.
            Options help;
            help.help = true;
            return help;
        }
        case kVersion: {
            Options v;
            v.version = true;
            return v;
        }
        default:
            // a long option without its value: getopt reports the option's own code
            if (optopt >= kFix && optopt <= kOutside)
                fail(std::string("option '") + argv[optind - 1] + "' needs a value (see --help)");
            // An unknown short letter is left in optopt. This has to come after the range test,
            // because a long option's code is non-zero as well.
            if (optopt != 0)
                fail("unknown option '" + shortOptionArgument(argc, argv, optopt) +
                     "' (see --help; a file whose name begins with '-' is given as ./NAME or after --)");
            // With optopt 0 the argument is an unknown or ambiguous long option, which getopt has
            // already stepped past, hence optind - 1.
            fail(std::string("bad option '") + argv[optind - 1] + "' (see --help)");
        }
    }
    if (o.quiet && o.verbose)
        fail("give --quiet or --verbose, not both");
    // From optind on only plain arguments remain: two or more are refused here, exactly one is the
    // image, and none selects the sample.
    if (optind < argc - 1)
        fail("more than one image given: '" + std::string(argv[optind]) + "' and '" + argv[optind + 1] + "'");
    if (optind == argc - 1) {
        o.image = argv[optind];
    } else {
        o.sample = true;
        o.image = sampleFolder() + "/" + kSampleImage;
        // The sample's own fixation is used only when the user gave none, so --fix without an
        // image tries other points on the sample.
        if (o.fixations.empty() && o.fixFile.empty()) {
            o.fixations.push_back(kSampleFixation);
            o.points.emplace_back();
        }
    }
    // Done before the file is read, so that the limit handed to readFixFile cannot be negative:
    // with a maximum of 5 and three --fix options, the file may hold 2.
    if (static_cast<long long>(o.fixations.size()) > o.maxFixations)
        fail(std::to_string(o.fixations.size()) + " fixation points, more than --max-fixations " +
             std::to_string(o.maxFixations));
    if (!o.fixFile.empty()) {
        std::vector<FixationPoints> morePoints;
        auto more = readFixFile(o.fixFile, o.maxFixations - static_cast<long long>(o.fixations.size()), &morePoints);
        // The file's points follow all --fix points, wherever --fix-file stood on the line. Both
        // lists are extended by the same number of entries, which keeps the pairing by index.
        o.fixations.insert(o.fixations.end(), more.begin(), more.end());
        o.points.insert(o.points.end(), morePoints.begin(), morePoints.end());
    }
    // This can only happen when an image was named: the sample brings its own fixation, and a
    // fixation file without any has already been refused.
    if (o.fixations.empty())
        fail("no fixation point: give --fix X,Y or --fix-file FILE");
    if (!o.flo.empty() && !o.flowText.empty())
        fail("give the flow once: --flow or --flow-text");
    // The check above leaves at most one of the two flow files set, so naming --flow-text when
    // --flow is absent is exact.
    if (!o.nextFrame.empty() && (!o.flo.empty() || !o.flowText.empty()))
        fail(std::string("give the flow once: --next-frame computes it, ") + (o.flo.empty() ? "--flow-text" : "--flow") +
             " reads it");
    // Only two sources for the same cue exclude each other; a flow and a disparity may be given
    // together.
    if (!o.right.empty() && !o.disparity.empty())
        fail("give the disparity once: --right computes it, --disparity reads it");
    if (o.saveCues && o.nextFrame.empty() && o.right.empty())
        fail("--save-cues writes computed cues: give --next-frame or --right");
    // Past this point there is at least one fixation and no more than maxFixations, with one entry
    // in points for each. The early returns for --help and --version promise none of this, so a
    // caller has to look at those flags first.
    return o;
}

}  // namespace polarcutcli
