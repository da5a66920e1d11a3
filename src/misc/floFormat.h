// floFormat: the Middlebury .flo optical-flow format, decoded in one place for every reader.
//
// A .flo file is little-endian: a 32-bit float tag (the bytes "PIEH"; floTagText() gives its
// value as the messages print it), the width and the height as 32-bit signed integers, then per
// pixel, rows top to bottom and each row left to right, the float pair u (horizontal), v
// (vertical). Nothing follows the last pair. Legal sides are 1 to kFloMaxSide.
//
// The decoder reads what is there and reports what it found: whether the header is complete,
// the tag, the stated size, how many of the values the data supply, whether bytes follow them and
// the first pixel that is not finite. It refuses nothing; each caller decides what to refuse or
// to warn about (the layer warns and reads on, the library API and the server refuse). Values are
// read in the host's byte order, as .flo files are read everywhere.
//
// Memory: the pairs are decoded into a matrix of the header's size only when the caller expects
// that size, or, without an expected size, when the size is legal and the source holds all the
// pairs; a header alone never makes the decoder allocate more than its source holds.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>

/// Bytes of the .flo header (tag, width, height).
constexpr std::size_t kFloHeaderBytes = 12;
/// Largest legal width or height of a .flo file.
constexpr int kFloMaxSide = 99999;

/// The .flo tag as messages print it.
std::string floTagText();

/// What a .flo source holds, as far as it could be read.
struct FloContents
{
    /// More pairs than any file can hold: their length would not fit a long long.
    static constexpr long long kMaxPairs = 1LL << 59;

    bool hasHeader = false;  ///< the 12 header bytes are there; nothing else is set without them
    bool tagOk = false;      ///< the tag is the .flo tag (a NaN tag is not)
    int width = 0;           ///< as the header states it
    int height = 0;          ///< as the header states it
    long long bytes = -1;    ///< length of the source in bytes; -1 for a file whose length is unknown
    /// The pairs, height x width CV_32FC2 (u, v), when they were decoded (see above); values the
    /// data do not supply are 0. Empty otherwise.
    cv::Mat flow;
    long long valuesPresent = 0;  ///< complete 4-byte values the data supply, at most 2 * width * height
    bool trailing = false;        ///< bytes follow the last pair
    /// The first pixel, rows top to bottom, whose u or v is a NaN or an infinity; (-1, -1) when
    /// every value present is finite.
    cv::Point firstNonFinite{-1, -1};

    bool legalSize() const { return width >= 1 && width <= kFloMaxSide && height >= 1 && height <= kFloMaxSide; }
    cv::Size size() const { return {width, height}; }
    /// Length of a complete file of this header's size; -1 for sides below 1 or too large to count.
    long long expectedBytes() const
    {
        if (width < 1 || height < 1 || static_cast<long long>(width) * height > kMaxPairs)
            return -1;
        return static_cast<long long>(kFloHeaderBytes) + 8LL * width * height;
    }
    /// The pairs were decoded and the data supply every value.
    bool allValues() const { return !flow.empty() && valuesPresent == 2LL * static_cast<long long>(flow.total()); }
    bool finite() const { return firstNonFinite.x < 0; }
};

/// Decodes the `size` bytes at `bytes`. The pairs are decoded when the header's size equals
/// `expected`, or, with an empty `expected`, when that size is legal and the bytes hold every pair.
FloContents decodeFloBytes(const void* bytes, std::size_t size, cv::Size expected = cv::Size());

/// Decodes the open file `f` from its current position, as decodeFloBytes does; reads no further
/// than one byte past the last pair. A file that is not a regular file has an unknown length, so
/// without `expected` its pairs are not decoded. Does not close `f`.
FloContents decodeFloFile(std::FILE* f, cv::Size expected = cv::Size());

/// The header alone of the open file `f`, as decodeFloFile reports it, for a caller that checks it
/// before it lets the pairs be read; c.flow stays empty.
FloContents decodeFloFileHeader(std::FILE* f);
/// Reads the pairs that follow the header `c` (from decodeFloFileHeader on the same `f`, a positive
/// size) into c.flow and sets what decodeFloFile reports of them.
void decodeFloFilePairs(std::FILE* f, FloContents& c);
