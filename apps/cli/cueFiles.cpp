/*
 * Loads flow and disparity maps from files, throwing a CliError at the first thing that does not
 * fit the image's size. The two text formats share one line parser and differ only in how many
 * numbers it expects per line. The binary reader checks the header, then the byte count, then the
 * values, so the pixel buffer is allocated only for the size the caller asked for. Output maps are
 * assigned after the last check, so a refusal leaves the caller's maps as they were.
 */
#include "cli/cueFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cli/cliError.h"
#include "cli/polarcutOptions.h"

namespace polarcutcli {

namespace {

// The .flo format's tag (the bytes "PIEH") and the size of its header.
constexpr float kFloTag = 202021.25f;
constexpr long long kFloHeaderBytes = 12;

std::string sizeText(long long w, long long h) { return std::to_string(w) + "x" + std::to_string(h); }

void checkReadable(const std::string& what, const std::string& path)
{
    const std::string why = unreadable(path);
    if (!why.empty())
        throw CliError("cannot read " + what + " file '" + path + "': " + why);
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// Reads `numbers` finite numbers per line for every pixel of `size`, in order, into `maps`.
void readTextCue(const std::string& what, const std::string& path, cv::Size size, int numbers, cv::Mat* maps)
{
    checkReadable(what, path);
    // `maps` must have room for `numbers` matrices: two for flow, one for disparity.
    for (int k = 0; k < numbers; ++k)
        maps[k].create(size, CV_32FC1);
    const long long pixels = static_cast<long long>(size.width) * size.height;
    std::ifstream in(path);
    std::string line;
    long long count = 0;
    const std::string expected = std::to_string(numbers) + (numbers == 2 ? " numbers" : " number");
    // The count is tested first so that the line after the last pixel's is not consumed here but
    // left for the trailing check below.
    while (count < pixels && std::getline(in, line)) {
        const std::string where = what + " file '" + path + "', line " + std::to_string(count + 1) + ": ";
        const char* p = line.c_str();
        for (int k = 0; k < numbers; ++k) {
            char* end = nullptr;
            errno = 0;
            const float value = std::strtof(p, &end);
            // This also catches a short line: for "3.5" with two numbers expected, the second pass
            // starts at the end of the text and converts nothing.
            if (end == p)
                throw CliError(where + "expected " + expected);
            // strtof accepts the words nan and inf, and turns an overflow such as 1e50 into
            // infinity; all of these stop here.
            if (!std::isfinite(value))
                {
                std::string word(p, static_cast<size_t>(end - p));
                word.erase(0, word.find_first_not_of(" \t"));
                throw CliError(where + "'" + word + "' is not a finite number");
            }
            // Lines run row by row: with a width of 4, count 6 lands in row 1, column 2.
            maps[k].at<float>(static_cast<int>(count / size.width), static_cast<int>(count % size.width)) = value;
            p = end;
        }
        if (!blank(p))
            throw CliError(where + "unexpected text after the " + expected);
        ++count;
    }
    if (count < pixels)
        throw CliError(what + " file '" + path + "' has " + std::to_string(count) + " lines, the image " +
                       std::to_string(pixels) + " pixels");
    long long lineNo = count;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!blank(line))
            throw CliError(what + " file '" + path + "' has more lines than the image's " + std::to_string(pixels) +
                           " pixels (line " + std::to_string(lineNo) + ")");
    }
}

}  // namespace

void readFloStrict(const std::string& path, cv::Size size, cv::Mat& u, cv::Mat& v)
{
    checkReadable("flow", path);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const long long bytes = static_cast<long long>(in.tellg());
    in.seekg(0);
    float tag = 0;
    int32_t w = 0, h = 0;
    in.read(reinterpret_cast<char*>(&tag), 4);
    in.read(reinterpret_cast<char*>(&w), 4);
    in.read(reinterpret_cast<char*>(&h), 4);
    // A file shorter than 12 bytes fails the stream and gets the same message as a wrong tag.
    if (!in || tag != kFloTag)
        throw CliError("flow file '" + path + "' is not a .flo file");
    if (w != size.width || h != size.height)
        throw CliError("flow file '" + path + "' is " + sizeText(w, h) + ", the image " +
                       sizeText(size.width, size.height));
    // 8LL keeps the product in 64 bits. A 4x3 image needs 12 + 8 * 4 * 3 = 108 bytes.
    const long long expected = kFloHeaderBytes + 8LL * w * h;
    if (bytes != expected)
        throw CliError("flow file '" + path + "' has " + std::to_string(bytes) + " bytes, expected " +
                       std::to_string(expected));
    // The file interleaves u and v, as a two-channel float matrix does, so rows are read straight
    // in and split afterwards.
    cv::Mat uv(h, w, CV_32FC2);
    for (int y = 0; y < h; ++y)
        in.read(reinterpret_cast<char*>(uv.ptr<float>(y)), 8LL * w);
    if (!in)
        throw CliError("cannot read flow file '" + path + "': read error");
    cv::Mat parts[2];
    cv::split(uv, parts);
    for (const cv::Mat& part : parts) {
        cv::Point bad;
        // The quiet flag makes checkRange return false and fill `bad` instead of throwing an
        // OpenCV exception.
        if (!cv::checkRange(part, true, &bad))
            throw CliError("flow file '" + path + "' holds a NaN or an infinity at pixel (" + std::to_string(bad.x) +
                           "," + std::to_string(bad.y) + ")");
    }
    u = parts[0];
    v = parts[1];
}

void readFlowTextStrict(const std::string& path, cv::Size size, cv::Mat& u, cv::Mat& v)
{
    cv::Mat maps[2];
    readTextCue("flow", path, size, 2, maps);
    u = maps[0];
    v = maps[1];
}

cv::Mat readDisparityStrict(const std::string& path, cv::Size size)
{
    cv::Mat map;
    readTextCue("disparity", path, size, 1, &map);
    return map;
}

}  // namespace polarcutcli
