// floFormat: one decoder of .flo data for a buffer and for a file (see floFormat.h).
#include "misc/floFormat.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The .flo tag, 202021.25: the little-endian float of the bytes "PIEH".
constexpr float kFloTag = 202021.25f;

// The bytes of a buffer, handed out in order.
struct BufferSource
{
    const unsigned char* p;
    std::size_t left;

    std::size_t read(void* out, std::size_t n)
    {
        const std::size_t k = n < left ? n : left;
        std::memcpy(out, p, k);
        p += k;
        left -= k;
        return k;
    }
};

// The bytes of an open file, from its position on.
struct FileSource
{
    std::FILE* f;

    std::size_t read(void* out, std::size_t n) { return std::fread(out, 1, n, f); }
};

// Length of what is left of `f`, or -1 when it is not a regular file.
long long fileBytesLeft(std::FILE* f)
{
    struct stat st;
    const long pos = std::ftell(f);
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || pos < 0)
        return -1;
    return static_cast<long long>(st.st_size) - pos;
}

// The first pixel of `flow` (rows top to bottom) with a value that is not finite, among its first
// `values` values.
cv::Point firstNonFinite(const cv::Mat& flow, long long values)
{
    const long long rowValues = 2LL * flow.cols;
    for (int y = 0; y < flow.rows && values > 0; ++y) {
        const float* row = flow.ptr<float>(y);
        const long long n = values < rowValues ? values : rowValues;
        for (long long k = 0; k < n; ++k)
            if (!std::isfinite(row[k]))
                return {static_cast<int>(k / 2), y};
        values -= n;
    }
    return {-1, -1};
}

template <typename Source>
FloContents decodeHeader(Source& src, long long length)
{
    FloContents c;
    c.bytes = length;
    unsigned char header[kFloHeaderBytes];
    if (src.read(header, sizeof header) != sizeof header)
        return c;
    c.hasHeader = true;
    float tag = 0;
    std::int32_t w = 0, h = 0;
    std::memcpy(&tag, header, 4);
    std::memcpy(&w, header + 4, 4);
    std::memcpy(&h, header + 8, 4);
    c.tagOk = tag == kFloTag;
    c.width = w;
    c.height = h;
    return c;
}

// Reads the pairs after the header into c.flow, row by row, and looks for one byte beyond them.
template <typename Source>
void decodePairs(Source& src, FloContents& c)
{
    CV_Assert(c.hasHeader && c.width > 0 && c.height > 0);
    c.flow = cv::Mat::zeros(c.height, c.width, CV_32FC2);
    c.valuesPresent = 0;
    const std::size_t rowBytes = 8 * static_cast<std::size_t>(c.width);
    bool complete = true;
    for (int y = 0; y < c.height && complete; ++y) {
        const std::size_t got = src.read(c.flow.ptr<float>(y), rowBytes);
        c.valuesPresent += static_cast<long long>(got / 4);
        complete = got == rowBytes;
    }
    // a value read only in part is not a value: clear what the short read left of it
    if (!complete)
        c.flow.ptr<float>(0)[c.valuesPresent] = 0;
    unsigned char extra;
    c.trailing = complete && src.read(&extra, 1) == 1;
    c.firstNonFinite = firstNonFinite(c.flow, c.valuesPresent);
}

// The pairs are wanted of a size the caller expects, or of a legal size the source holds whole.
bool pairsWanted(const FloContents& c, cv::Size expected)
{
    if (!c.hasHeader)
        return false;
    if (!expected.empty())
        return c.size() == expected;
    return c.legalSize() && c.bytes >= c.expectedBytes();
}

template <typename Source>
FloContents decode(Source& src, long long length, cv::Size expected)
{
    FloContents c = decodeHeader(src, length);
    if (pairsWanted(c, expected))
        decodePairs(src, c);
    return c;
}

}  // namespace

std::string floTagText()
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(kFloTag));
    return text;
}

FloContents decodeFloBytes(const void* bytes, std::size_t size, cv::Size expected)
{
    BufferSource src{static_cast<const unsigned char*>(bytes), size};
    return decode(src, static_cast<long long>(size), expected);
}

FloContents decodeFloFile(std::FILE* f, cv::Size expected)
{
    FileSource src{f};
    return decode(src, fileBytesLeft(f), expected);
}

FloContents decodeFloFileHeader(std::FILE* f)
{
    FileSource src{f};
    return decodeHeader(src, fileBytesLeft(f));
}

void decodeFloFilePairs(std::FILE* f, FloContents& c)
{
    FileSource src{f};
    decodePairs(src, c);
}
