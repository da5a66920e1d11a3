// The one .flo decoder: what it reports of a buffer and of a file, for every way a file can be
// wrong, and that the buffer and the file give the same report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "misc/floFormat.h"
#include "testUtil.h"

namespace {

// Checks the .flo decoder against a table of well-formed and damaged byte strings. floBytes builds
// a file image, withValue patches one float in it, and each Case pairs the bytes with the report
// they must give. The parameterized tests pass the same table through decodeFloBytes and
// decodeFloFile and compare both with expectReport, so the two routes have to agree. Separate
// tests cover reading header and pairs in two steps, input from a pipe, and the size arithmetic.
constexpr int W = 5;
constexpr int H = 3;
constexpr float kTag = 202021.25f;

// The bytes of a .flo file: header `tag`, `w`, `h`, then the pair (x + 10 y, -y) of each pixel of
// a W x H grid, with `cut` bytes removed from the end or `extra` zero bytes appended.
std::string floBytes(float tag = kTag, int32_t w = W, int32_t h = H, size_t cut = 0, size_t extra = 0)
{
    std::string b(kFloHeaderBytes, '\0');
    std::memcpy(&b[0], &tag, 4);
    std::memcpy(&b[4], &w, 4);
    std::memcpy(&b[8], &h, 4);
    // The loop uses the constants W and H, not the parameters, so a header can claim a size that
    // the data does not have. The complete file is 12 + 8 * 15 = 132 bytes.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float uv[2] = {static_cast<float>(x + 10 * y), static_cast<float>(-y)};
            b.append(reinterpret_cast<const char*>(uv), sizeof uv);
        }
    // The cut comes before the padding. `cut` must not exceed the length, because the unsigned
    // subtraction would wrap round to a huge size.
    b.resize(b.size() - cut);
    b.append(extra, '\0');
    return b;
}

std::string withValue(std::string b, int index, float value)
{
    // `index` counts floats, not pixels: the first value of pixel (x, y) is at 2 * (y * W + x) and
    // the second is one further.
    std::memcpy(&b[kFloHeaderBytes + 4 * index], &value, 4);
    return b;
}

struct Case
{
    const char* name;
    std::string bytes;
    // The size the caller demands of the file; an empty one means that no particular size is
    // expected.
    cv::Size expected;
    bool hasHeader, tagOk, decoded;
    int width, height;
    // Counts whole floats, not pairs or bytes, so a complete grid has 30.
    long long valuesPresent;
    bool trailing;
    // Pixel of the first NaN or infinity among the values present, or (-1, -1) if there is none.
    cv::Point nonFinite;
};

// Lets GoogleTest print a failing parameter by its name.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// These constants must stay above kCases, since objects in one source file are initialized in the
// order they are defined.
const cv::Size kImage(W, H);
const cv::Size kNone;
const cv::Point kFinite(-1, -1);
constexpr long long kAll = 2 * W * H;

// Given an expected size, short data is decoded as far as whole floats go: cutting 8 bytes leaves
// 28 values and cutting 2 leaves 29. Without one, short data is refused and the count stays 0. A
// wrong tag is reported but does not stop decoding. Index 2 * (5 + 2) + 1 = 15 is the second value
// of pixel (2, 1). In the last case the NaN is value 29, but the bytes end at 12 + 4 * 29 = 128,
// just before it, so it must not be reported.
const Case kCases[] = {
    {"complete", floBytes(), kImage, true, true, true, W, H, kAll, false, kFinite},
    {"complete, no size expected", floBytes(), kNone, true, true, true, W, H, kAll, false, kFinite},
    {"empty", "", kImage, false, false, false, 0, 0, 0, false, kFinite},
    {"header cut", floBytes().substr(0, 11), kImage, false, false, false, 0, 0, 0, false, kFinite},
    {"header only", floBytes().substr(0, 12), kImage, true, true, true, W, H, 0, false, kFinite},
    {"other tag", floBytes(1.0f), kImage, true, false, true, W, H, kAll, false, kFinite},
    {"NaN tag", floBytes(std::nanf("")), kImage, true, false, true, W, H, kAll, false, kFinite},
    {"last pair missing", floBytes(kTag, W, H, 8), kImage, true, true, true, W, H, kAll - 2, false, kFinite},
    {"last value cut in half", floBytes(kTag, W, H, 2), kImage, true, true, true, W, H, kAll - 1, false, kFinite},
    {"short, no size expected", floBytes(kTag, W, H, 8), kNone, true, true, false, W, H, 0, false, kFinite},
    {"one byte too many", floBytes(kTag, W, H, 0, 1), kImage, true, true, true, W, H, kAll, true, kFinite},
    {"long, no size expected", floBytes(kTag, W, H, 0, 9), kNone, true, true, true, W, H, kAll, true, kFinite},
    {"other size", floBytes(kTag, W - 1, H), kImage, true, true, false, W - 1, H, 0, false, kFinite},
    {"illegal width", floBytes(kTag, 0, H), kNone, true, true, false, 0, H, 0, false, kFinite},
    {"illegal height", floBytes(kTag, W, 100000), kNone, true, true, false, W, 100000, 0, false, kFinite},
    {"NaN at (2,1)", withValue(floBytes(), 2 * (W + 2) + 1, std::nanf("")), kImage, true, true, true, W, H, kAll,
     false, {2, 1}},
    {"infinity at (4,2)", withValue(floBytes(), 2 * (2 * W + 4), std::numeric_limits<float>::infinity()), kImage,
     true, true, true, W, H, kAll, false, {4, 2}},
    {"NaN beyond a short end", withValue(floBytes(), kAll - 1, std::nanf("")).substr(0, 12 + 4 * (kAll - 1)),
     kImage, true, true, true, W, H, kAll - 1, false, kFinite},
};

void expectReport(const Case& c, const FloContents& f)
{
    EXPECT_EQ(f.hasHeader, c.hasHeader);
    EXPECT_EQ(f.tagOk, c.tagOk);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    // The length covers the whole input, header and trailing bytes included.
    EXPECT_EQ(f.bytes, static_cast<long long>(c.bytes.size()));
    EXPECT_EQ(!f.flow.empty(), c.decoded);
    EXPECT_EQ(f.valuesPresent, c.valuesPresent);
    EXPECT_EQ(f.trailing, c.trailing);
    EXPECT_EQ(f.firstNonFinite, c.nonFinite);
    if (f.flow.empty())
        return;
    ASSERT_EQ(f.flow.type(), CV_32FC2);
    ASSERT_EQ(f.flow.size(), cv::Size(c.width, c.height));
    // the values present are the file's, the others 0
    for (long long k = 0; k < 2LL * c.width * c.height; ++k) {
        // The pixels are read as one flat run of floats from row 0, which relies on the matrix
        // having no gaps between rows.
        const float got = f.flow.ptr<float>(0)[k];
        if (k >= c.valuesPresent) {
            EXPECT_EQ(got, 0.0f) << "value " << k;
            continue;
        }
        float want;
        // memcpy reads the float from the byte string without needing it to be aligned.
        std::memcpy(&want, &c.bytes[kFloHeaderBytes + 4 * k], 4);
        // NaN is unequal even to itself, so it needs its own test; infinity compares normally.
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(got)) << "value " << k;
        else
            EXPECT_EQ(got, want) << "value " << k;
    }
}

class FloDecoder : public ::testing::TestWithParam<Case>
{
};

TEST_P(FloDecoder, ReportsWhatTheBufferHolds)
{
    const Case& c = GetParam();
    expectReport(c, decodeFloBytes(c.bytes.data(), c.bytes.size(), c.expected));
}

TEST_P(FloDecoder, ReportsTheSameOfAFile)
{
    const Case& c = GetParam();
    testutil::TempDir dir;
    const std::string path = dir.file("f.flo");
    testutil::writeFile(path, c.bytes);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The report must match the buffer's in full, including the byte count, which for a regular
    // file is its length.
    const FloContents contents = decodeFloFile(f, c.expected);
    std::fclose(f);
    expectReport(c, contents);
}

INSTANTIATE_TEST_SUITE_P(Cases, FloDecoder, ::testing::ValuesIn(kCases));

TEST(FloDecoderFile, HeaderAloneThenPairsGiveTheWholeReport)
{
    testutil::TempDir dir;
    const std::string path = dir.file("f.flo");
    // Removing 6 of the 120 data bytes leaves 114, which is 28 whole floats and half of another.
    testutil::writeFile(path, floBytes(kTag, W, H, 6));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    FloContents c = decodeFloFileHeader(f);
    EXPECT_TRUE(c.hasHeader);
    EXPECT_EQ(c.size(), kImage);
    // After the first call the size is known but no pixels exist; the second call fills in the
    // same report.
    EXPECT_TRUE(c.flow.empty());
    decodeFloFilePairs(f, c);
    std::fclose(f);
    EXPECT_EQ(c.valuesPresent, kAll - 2);
    EXPECT_FALSE(c.allValues());
    // Pixel (3, 2) is the last one complete in the file and holds (23, -2). The next has lost both
    // its values and must read as zeros.
    EXPECT_EQ(c.flow.at<cv::Vec2f>(H - 1, W - 2), cv::Vec2f(W - 2 + 10 * (H - 1), -(H - 1)));
    EXPECT_EQ(c.flow.at<cv::Vec2f>(H - 1, W - 1), cv::Vec2f(0, 0));
}

TEST(FloDecoderFile, APipeHasNoKnownLengthSoNothingIsDecodedWithoutAnExpectedSize)
{
    testutil::TempDir dir;
    const std::string path = dir.file("f.flo");
    testutil::writeFile(path, floBytes());
    // A pipe cannot be seeked, so its length cannot be found in advance. The quotes keep a path
    // with spaces in one piece.
    std::FILE* f = popen(("cat '" + path + "'").c_str(), "r");
    ASSERT_NE(f, nullptr);
    const FloContents c = decodeFloFile(f, kNone);
    pclose(f);
    EXPECT_TRUE(c.hasHeader);
    // -1 stands for an unknown length. With no expected size either, nothing can confirm the size
    // in the header, so the flow stays empty.
    EXPECT_EQ(c.bytes, -1);
    EXPECT_TRUE(c.flow.empty());
}

TEST(FloFormat, TagTextAndSizes)
{
    EXPECT_EQ(floTagText(), "202021.25");
    FloContents c;
    c.width = W;
    c.height = H;
    EXPECT_EQ(c.expectedBytes(), 12 + 8 * W * H);
    EXPECT_TRUE(c.legalSize());
    c.width = kFloMaxSide + 1;
    EXPECT_FALSE(c.legalSize());
    // The byte count is still given for a side over the limit: legality and size are separate
    // questions.
    EXPECT_EQ(c.expectedBytes(), 12 + 8LL * (kFloMaxSide + 1) * H);
    c.width = std::numeric_limits<int32_t>::max();
    c.height = std::numeric_limits<int32_t>::max();
    // The largest sides would need about 3.7e19 bytes, more than a signed 64-bit integer can hold,
    // so -1 is returned instead of a wrapped number.
    EXPECT_EQ(c.expectedBytes(), -1);
    c.width = -3;
    EXPECT_EQ(c.expectedBytes(), -1);
}

}  // namespace
