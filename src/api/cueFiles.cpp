// cueFiles: the library API's readers of the programs' cue files (see polarcut/polarcut.h).
//
// Formats: a Middlebury .flo file is little-endian, the float tag 202021.25, int32 width and
// height, then per pixel, row by row, the float pair u, v. A text flow file has one line "u v"
// per pixel, a text disparity file one number per line, rows top to bottom, each row left to
// right. Unlike the programs' readers (which take 89 characters per line, give 0 for a missing
// number and read on past a short .flo file), these take a line whole and refuse everything that
// is not exactly the format: a missing or unparsable number, anything but white space after the
// numbers, a value that is not finite, fewer or more lines than pixels, a .flo file of another
// length than its header says.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "polarcut/polarcut.h"

namespace polarcut {

namespace {

// The .flo format's tag (the bytes "PIEH") and largest legal width or height.
constexpr float kFloTag = 202021.25f;
constexpr int kFloMaxSide = 99999;

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Parses exactly `count` finite numbers from `line`, with nothing but white space after them.
// Returns an empty string on success, else what is wrong.
std::string parseLine(const std::string& line, float* out, int count)
{
    const char* p = line.c_str();
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        errno = 0;
        const float v = std::strtof(p, &end);
        if (end == p)
            return count == 1 ? "expected 1 number" : "expected " + std::to_string(count) + " numbers";
        if (!std::isfinite(v))
            return "a value that is not finite";
        out[i] = v;
        p = end;
    }
    for (; *p != '\0'; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)))
            return "unexpected characters after the number" + std::string(count == 1 ? "" : "s");
    return {};
}

bool blank(const std::string& line)
{
    for (char c : line)
        if (!std::isspace(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Reads a text cue file of width * height lines of `count` numbers into a float matrix of
// `count` channels.
cv::Mat readTextCue(const std::string& what, const std::string& path, int width, int height, int count)
{
    if (width < 1 || height < 1)
        throw Error(what + " file " + quoted(path) + ": the image size " + std::to_string(width) + "x" +
                    std::to_string(height) + " is not a size");
    std::ifstream in(path);
    if (!in)
        throw Error("error: could not load " + path);
    cv::Mat out(height, width, CV_32FC(count));
    const long long pixels = static_cast<long long>(width) * height;
    std::string line;
    long long n = 0;
    for (int y = 0; y < height; ++y) {
        float* row = out.ptr<float>(y);
        for (int x = 0; x < width; ++x, ++n) {
            if (!std::getline(in, line))
                throw Error(what + " file " + quoted(path) + " has " + std::to_string(n) + " lines, the image " +
                            std::to_string(pixels) + " pixels");
            const std::string why = parseLine(line, row + static_cast<size_t>(x) * count, count);
            if (!why.empty())
                throw Error(what + " file " + quoted(path) + ", line " + std::to_string(n + 1) + ": " + why);
        }
    }
    // only white space may follow the last pixel's line
    while (std::getline(in, line))
        if (!blank(line))
            throw Error(what + " file " + quoted(path) + " has more lines than the image's " +
                        std::to_string(pixels) + " pixels");
    return out;
}

}  // namespace

cv::Mat readFlo(const std::string& path, int width, int height)
{
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f)
        throw Error("ReadFlowFile: could not open " + path);

    // header
    float tag = 0;
    std::int32_t fileWidth = 0, fileHeight = 0;
    if (std::fread(&tag, sizeof tag, 1, f.get()) != 1 || std::fread(&fileWidth, sizeof fileWidth, 1, f.get()) != 1 ||
        std::fread(&fileHeight, sizeof fileHeight, 1, f.get()) != 1)
        throw Error("ReadFlowFile: problem reading file " + path);
    if (!(tag == kFloTag))
        throw Error("ReadFlowFile(" + path + "): wrong tag (possibly due to big-endian machine?)");
    if (fileWidth < 1 || fileWidth > kFloMaxSide)
        throw Error("ReadFlowFile(" + path + "): illegal width " + std::to_string(fileWidth));
    if (fileHeight < 1 || fileHeight > kFloMaxSide)
        throw Error("ReadFlowFile(" + path + "): illegal height " + std::to_string(fileHeight));
    if ((width > 0 || height > 0) && (fileWidth != width || fileHeight != height))
        throw Error("image size in " + path + " does not match the frame size (" + std::to_string(fileWidth) +
                    "x" + std::to_string(fileHeight) + ", the image " + std::to_string(width) + "x" +
                    std::to_string(height) + ")");

    // the length must be what the header says, before anything of that size is allocated
    const long long expected = 12 + 8LL * fileWidth * fileHeight;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        throw Error("ReadFlowFile: problem reading file " + path);
    const long long size = std::ftell(f.get());
    if (size < expected)
        throw Error("ReadFlowFile(" + path + "): file is too short");
    if (size > expected)
        throw Error("ReadFlowFile(" + path + "): file is too long");
    std::fseek(f.get(), 12, SEEK_SET);

    // the u, v pairs, row by row
    cv::Mat flow(fileHeight, fileWidth, CV_32FC2);
    for (int y = 0; y < fileHeight; ++y) {
        float* row = flow.ptr<float>(y);
        if (std::fread(row, sizeof(float), 2 * static_cast<size_t>(fileWidth), f.get()) !=
            2 * static_cast<size_t>(fileWidth))
            throw Error("ReadFlowFile(" + path + "): file is too short");
        for (int k = 0; k < 2 * fileWidth; ++k)
            if (!std::isfinite(row[k]))
                throw Error("ReadFlowFile(" + path + "): a value that is not finite at pixel (" +
                            std::to_string(k / 2) + "," + std::to_string(y) + ")");
    }
    return flow;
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
