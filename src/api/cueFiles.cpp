// cueFiles: the readers of the motion and depth cue files (see polarcut/polarcut.h).
//
// Formats: a Middlebury .flo file as misc/floFormat.h decodes it. A text flow file has one line
// "u v" per pixel, a text disparity file one number per line, rows top to bottom, each row left
// to right. A text line holds exactly its numbers (decimal or exponent notation, spaces or tabs
// between and around them, a final carriage return allowed); after the last pixel's line only
// blank lines may follow.
//
// Unlike the layer's readers (which take 89 characters per line, give 0 for a missing number and
// read on past a short .flo file), these refuse everything that is not exactly the format, each
// refusal naming the file and, for text, the line:
//  - a path that is not a readable file (missing, a folder, a pipe, no permission);
//  - .flo: a header that is not one (too short, another tag), an illegal width or height, a size
//    other than the one asked for, a length other than the header says, a value that is not finite;
//  - text: a line without its numbers, a number that is not finite (one beyond float's range
//    included), anything else on the line, fewer lines than pixels, more lines that are not blank.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "misc/fileAccess.h"
#include "misc/floFormat.h"
#include "polarcut/polarcut.h"

namespace polarcut {

namespace {

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string sizeText(long long w, long long h) { return std::to_string(w) + "x" + std::to_string(h); }

// "flow file '<path>'": how every message names the file.
std::string named(const std::string& what, const std::string& path) { return what + " file '" + path + "'"; }

void checkReadable(const std::string& what, const std::string& path)
{
    const std::string why = whyUnreadable(path);
    if (!why.empty())
        throw Error("cannot read " + named(what, path) + ": " + why);
}

[[noreturn]] void readError(const std::string& what, const std::string& path)
{
    throw Error("cannot read " + named(what, path) + ": read error");
}

// Whether [p, end) holds nothing but spaces, tabs and carriage returns.
bool blank(const char* p, const char* end)
{
    for (; p != end; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r')
            return false;
    return true;
}
bool blank(const std::string& line) { return blank(line.data(), line.data() + line.size()); }

// Parses the `numbers` finite numbers of `line` into `out`; throws naming `where` (the file and
// line) for anything else.
void parseLine(const std::string& where, const std::string& line, int numbers, float* out)
{
    const std::string expected = std::to_string(numbers) + (numbers == 1 ? " number" : " numbers");
    const char* p = line.c_str();
    for (int k = 0; k < numbers; ++k) {
        char* end = nullptr;
        errno = 0;
        const float value = std::strtof(p, &end);
        if (end == p)
            throw Error(where + "expected " + expected);
        if (!std::isfinite(value)) {
            std::string word(p, static_cast<size_t>(end - p));
            word.erase(0, word.find_first_not_of(" \t\r\f\v"));
            throw Error(where + "'" + word + "' is not a finite number");
        }
        out[k] = value;
        p = end;
    }
    // the whole rest of the line, a NUL byte in it included
    if (!blank(p, line.data() + line.size()))
        throw Error(where + "unexpected text after the " + expected);
}

// Reads a text cue file of width * height lines of `numbers` numbers into a float matrix of
// `numbers` channels.
cv::Mat readTextCue(const std::string& what, const std::string& path, int width, int height, int numbers)
{
    if (width < 1 || height < 1)
        throw Error(named(what, path) + ": the image size " + sizeText(width, height) + " is not a size");
    checkReadable(what, path);
    std::ifstream in(path);
    if (!in)
        readError(what, path);
    cv::Mat out(height, width, CV_32FC(numbers));
    const long long pixels = static_cast<long long>(width) * height;
    std::string line;
    long long n = 0;
    for (int y = 0; y < height; ++y) {
        float* row = out.ptr<float>(y);
        for (int x = 0; x < width; ++x, ++n) {
            if (!std::getline(in, line)) {
                if (in.bad())
                    readError(what, path);
                throw Error(named(what, path) + " has " + std::to_string(n) + " lines, the image " +
                            std::to_string(pixels) + " pixels");
            }
            parseLine(named(what, path) + ", line " + std::to_string(n + 1) + ": ", line, numbers,
                      row + static_cast<size_t>(x) * numbers);
        }
    }
    // only blank lines may follow the last pixel's line
    long long lineNo = n;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!blank(line))
            throw Error(named(what, path) + " has more lines than the image's " + std::to_string(pixels) +
                        " pixels (line " + std::to_string(lineNo) + ")");
    }
    if (in.bad())
        readError(what, path);
    return out;
}

}  // namespace

cv::Mat readFlo(const std::string& path, int width, int height)
{
    checkReadable("flow", path);
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f)
        readError("flow", path);

    const FloContents flo = decodeFloFile(f.get(), width > 0 && height > 0 ? cv::Size(width, height) : cv::Size());
    if (!flo.hasHeader || !flo.tagOk)
        throw Error(named("flow", path) + " is not a .flo file");
    if ((width > 0 || height > 0) && (flo.width != width || flo.height != height))
        throw Error(named("flow", path) + " is " + sizeText(flo.width, flo.height) + ", the image " +
                    sizeText(width, height));
    if (!flo.legalSize())
        throw Error(named("flow", path) + " has the illegal size " + sizeText(flo.width, flo.height));
    // the length must be what the header says (the decoder allocated no more than the image's
    // size or the file's length)
    if (flo.bytes < 0)
        readError("flow", path);
    if (flo.bytes != flo.expectedBytes())
        throw Error(named("flow", path) + " has " + std::to_string(flo.bytes) + " bytes, expected " +
                    std::to_string(flo.expectedBytes()));
    if (!flo.allValues())
        readError("flow", path);
    if (!flo.finite())
        throw Error(named("flow", path) + " holds a NaN or an infinity at pixel (" +
                    std::to_string(flo.firstNonFinite.x) + "," + std::to_string(flo.firstNonFinite.y) + ")");
    return flo.flow;
}

cv::Mat readFlowText(const std::string& path, int width, int height)
{
    return readTextCue("flow", path, width, height, 2);
}

cv::Mat readDisparityText(const std::string& path, int width, int height)
{
    return readTextCue("disparity", path, width, height, 1);
}

}  // namespace polarcut
