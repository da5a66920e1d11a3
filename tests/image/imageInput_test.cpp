// The front ends' image reader on bytes: orientation from EXIF (JPEG APP1, PNG eXIf), strict JPEG
// decoding, the header's size checked before decoding, float values, and the channel conversion
// with its sentence. Each case gives the bytes, and the image or the refusal that comes out.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image/imageInput.h"
#include "polarcut/error.h"
#include "testUtil.h"

namespace {

using Bytes = std::vector<unsigned char>;
using polarcut::ChannelPolicy;

// A 6 x 4 colour picture whose every pixel differs, so that a turn or a flip shows.
cv::Mat picture()
{
    cv::Mat img(4, 6, CV_8UC3);
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x)
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(40 * x), uchar(60 * y), uchar(10 + 20 * x + 50 * y));
    return img;
}

Bytes encoded(const char* ext, const cv::Mat& img, const std::vector<int>& params = {})
{
    Bytes b;
    cv::imencode(ext, img, b, params);
    return b;
}

// A little-endian TIFF structure (EXIF's body) whose one entry states `orientation`.
Bytes exifBody(int orientation)
{
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
            static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0, 0};
}

void putBe32(Bytes& b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<unsigned char>(v >> shift));
}

uint32_t crc32(const unsigned char* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The PNG `png` with a chunk of `type` holding `data` inserted just after its IHDR chunk.
Bytes withPngChunk(const Bytes& png, const char* type, const Bytes& data)
{
    Bytes chunk;
    putBe32(chunk, static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    putBe32(chunk, crc32(chunk.data() + 4, chunk.size() - 4));
    Bytes out = png;
    out.insert(out.begin() + 33, chunk.begin(), chunk.end());  // after the signature and IHDR
    return out;
}

// `png` cut after a text chunk that states `stated` bytes and holds a few: the chunk runs past the
// end of the file, as in a download cut short or a hostile upload.
Bytes withChunkPastTheEnd(const Bytes& png, uint32_t stated)
{
    Bytes out(png.begin(), png.end() - 12);  // without IEND
    putBe32(out, stated);
    const std::string rest = "tEXtdate:modify";
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// The JPEG `jpeg` with an EXIF APP1 segment stating `orientation`.
Bytes jpegWithOrientation(const Bytes& jpeg, int orientation)
{
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes body = exifBody(orientation);
    app1.insert(app1.end(), body.begin(), body.end());
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(0xE1);
    out.push_back(static_cast<unsigned char>((app1.size() + 2) >> 8));
    out.push_back(static_cast<unsigned char>(app1.size() + 2));
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

void putChunk(Bytes& png, const char* type, const Bytes& data)
{
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    putBe32(png, static_cast<uint32_t>(data.size()));
    png.insert(png.end(), body.begin(), body.end());
    putBe32(png, crc32(body.data(), body.size()));
}

// A PNG of `w` x `h` pixels of 8-bit `colourType` (0 grey, 2 colour, 4 grey with alpha) whose
// rows are `rows` (filter bytes included), in one stored zlib block; with empty `rows` only the
// header, no image data at all.
Bytes pngOf(uint32_t w, uint32_t h, unsigned char colourType, const Bytes& rows)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    putBe32(ihdr, w);
    putBe32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, colourType, 0, 0, 0});
    putChunk(png, "IHDR", ihdr);
    if (rows.empty())
        return png;
    Bytes z = {0x78, 0x01, 0x01, static_cast<unsigned char>(rows.size()), static_cast<unsigned char>(rows.size() >> 8),
               static_cast<unsigned char>(~rows.size()), static_cast<unsigned char>(~rows.size() >> 8)};
    z.insert(z.end(), rows.begin(), rows.end());
    uint32_t a = 1, b = 0;  // Adler-32
    for (unsigned char v : rows) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    putBe32(z, (b << 16) | a);
    putChunk(png, "IDAT", z);
    putChunk(png, "IEND", {});
    return png;
}

// `grey` (8-bit) with alpha 100 everywhere, as a grey-with-alpha PNG.
Bytes greyAlphaPng(const cv::Mat& grey)
{
    Bytes rows;
    for (int y = 0; y < grey.rows; ++y) {
        rows.push_back(0);  // no filter
        for (int x = 0; x < grey.cols; ++x) {
            rows.push_back(grey.at<uchar>(y, x));
            rows.push_back(100);
        }
    }
    return pngOf(static_cast<uint32_t>(grey.cols), static_cast<uint32_t>(grey.rows), 4, rows);
}

struct ReadCase
{
    const char* name;
    Bytes bytes;
    ChannelPolicy channels;
    long long maxPixels;
    cv::Mat expected;        ///< the pixels that come out, or empty for a refusal
    std::string message;     ///< the conversion's sentence, or the refusal's message
};

TEST(ImageInput, EachFileGivesItsUprightPixelsOrItsRefusal)
{
    const cv::Mat img = picture();
    const Bytes png = encoded(".png", img);
    const Bytes jpeg = encoded(".jpg", img, {cv::IMWRITE_JPEG_QUALITY, 100});
    const cv::Mat jpegPixels = cv::imdecode(jpeg, cv::IMREAD_UNCHANGED);
    cv::Mat turned, flipped, grey, greyColour, bgra, floatImg, float255;
    cv::rotate(img, turned, cv::ROTATE_90_CLOCKWISE);
    cv::flip(img, flipped, 1);
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, greyColour, cv::COLOR_GRAY2BGR);
    cv::cvtColor(img, bgra, cv::COLOR_BGR2BGRA);
    // grey: OpenCV writes 3-channel float TIFFs with a lossy compression
    grey.convertTo(floatImg, CV_32F, 1.0 / 255);
    grey.convertTo(float255, CV_32F);
    cv::Mat jpegTurned;
    cv::rotate(jpegPixels, jpegTurned, cv::ROTATE_90_CLOCKWISE);
    const long long any = polarcut::kDefaultMaxPixels;

    const ReadCase cases[] = {
        {"PNG", png, ChannelPolicy::toColour, any, img, ""},
        {"PNG, eXIf orientation 6", withPngChunk(png, "eXIf", exifBody(6)), ChannelPolicy::toColour, any, turned, ""},
        {"PNG, eXIf orientation 2", withPngChunk(png, "eXIf", exifBody(2)), ChannelPolicy::keep, any, flipped, ""},
        {"JPEG, APP1 orientation 6", jpegWithOrientation(jpeg, 6), ChannelPolicy::toColour, any, jpegTurned, ""},
        {"JPEG cut short", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3), ChannelPolicy::toColour, any,
         cv::Mat(), "image 'f': truncated or corrupt JPEG"},
        {"not an image", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 'x'}, ChannelPolicy::toColour, any, cv::Mat(),
         "cannot decode image 'f': not an image"},
        {"PNG with a chunk running past the end", withChunkPastTheEnd(png, 2000000000u), ChannelPolicy::toColour, any,
         cv::Mat(), "cannot decode image 'f': not an image"},
        {"PNG with bytes after its end", [&] { Bytes b = png; b.insert(b.end(), {0, 0, 0, 9, 'x'}); return b; }(),
         ChannelPolicy::toColour, any, img, ""},
        {"header too large, no data", pngOf(50000, 40000, 2, {}), ChannelPolicy::toColour, any, cv::Mat(),
         "image 'f' is 50000x40000 = 2000000000 pixels, more than --max-pixels 25000000"},
        {"decoded too large", png, ChannelPolicy::toColour, 23, cv::Mat(),
         "image 'f' is 6x4 = 24 pixels, more than --max-pixels 23"},
        {"grey", encoded(".png", grey), ChannelPolicy::toColour, any, greyColour,
         "is grey: used as colour with three equal channels"},
        {"grey kept", encoded(".png", grey), ChannelPolicy::keep, any, grey, ""},
        {"grey with alpha", greyAlphaPng(grey), ChannelPolicy::toColour, any, greyColour,
         "is grey with alpha: used as colour with three equal channels, alpha dropped"},
        {"colour with alpha", encoded(".png", bgra), ChannelPolicy::toColour, any, img, "has an alpha channel: dropped"},
        {"float in [0, 1]", encoded(".tiff", floatImg), ChannelPolicy::keep, any, floatImg, ""},
        {"float on 0..255", encoded(".tiff", float255), ChannelPolicy::keep, any, cv::Mat(),
         "image 'f' is a floating-point image with values outside [0, 1]"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected.empty()) {
            try {
                polarcut::decodeImage("image", "f", c.bytes, c.maxPixels, c.channels);
                ADD_FAILURE() << "not refused";
            } catch (const polarcut::Error& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
            continue;
        }
        const polarcut::LoadedImage loaded = polarcut::decodeImage("image", "f", c.bytes, c.maxPixels, c.channels);
        EXPECT_EQ(loaded.conversion, c.message);
        ASSERT_EQ(loaded.pixels.type(), c.expected.type());
        ASSERT_EQ(loaded.pixels.size(), c.expected.size());
        EXPECT_EQ(cv::norm(loaded.pixels, c.expected, cv::NORM_INF), 0.0);
    }
}

// A CMYK JPEG (as ImageMagick writes it: Adobe-marked, inks stored inverted) decodes to the colours
// OpenCV's own decoder gives it, and to the picture it was made from; one cut short is refused.
TEST(ImageInput, CmykJpegGivesItsColoursAndACutShortOneIsRefused)
{
    testutil::TempDir dir;
    cv::Mat smooth(48, 64, CV_8UC3);
    for (int y = 0; y < smooth.rows; ++y)
        for (int x = 0; x < smooth.cols; ++x)
            smooth.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(4 * x), uchar(5 * y), uchar(200 - 2 * x - y));
    cv::imwrite(dir.file("rgb.png"), smooth);
    int status = -1;
    const std::string out = testutil::shell("convert '" + dir.file("rgb.png") + "' -colorspace CMYK -quality 100 '" +
                                                dir.file("cmyk.jpg") + "' 2>&1 && identify -format %[colorspace] '" +
                                                dir.file("cmyk.jpg") + "'",
                                            &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(out, "CMYK");
    const std::string text = testutil::readFile(dir.file("cmyk.jpg"));
    const Bytes bytes(text.begin(), text.end());

    const polarcut::LoadedImage loaded = polarcut::decodeImage("image", "f", bytes, polarcut::kDefaultMaxPixels,
                                                               ChannelPolicy::toColour);
    ASSERT_EQ(loaded.pixels.type(), CV_8UC3);
    const cv::Mat opencv = cv::imdecode(bytes, cv::IMREAD_COLOR);
    ASSERT_EQ(opencv.size(), loaded.pixels.size());
    EXPECT_LE(cv::norm(loaded.pixels, opencv, cv::NORM_INF), 2.0);
    EXPECT_LE(cv::norm(loaded.pixels, smooth, cv::NORM_L1) / smooth.total() / 3, 3.0);

    try {
        polarcut::decodeImage("image", "f", Bytes(bytes.begin(), bytes.begin() + bytes.size() * 2 / 3),
                              polarcut::kDefaultMaxPixels, ChannelPolicy::toColour);
        ADD_FAILURE() << "a cut-short CMYK JPEG was not refused";
    } catch (const polarcut::Error& e) {
        EXPECT_EQ(std::string(e.what()), "image 'f': truncated or corrupt JPEG");
    }
}

// Decoding such a file would set aside the stated 2 GB (and touch it) before failing; it is refused
// first. The child reports how much its peak memory grew.
TEST(ImageInputDeath, AChunkRunningPastTheEndIsRefusedBeforeItsLengthIsSetAside)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes bytes = withChunkPastTheEnd(encoded(".png", picture()), 2000000000u);
    EXPECT_EXIT(
        {
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            try {
                polarcut::decodeImage("image", "f", bytes, polarcut::kDefaultMaxPixels, ChannelPolicy::toColour);
            } catch (const polarcut::Error& e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            const long grownKb = after.ru_maxrss - before.ru_maxrss;
            std::fprintf(stderr, "peak memory grew %s\n", grownKb < 256 * 1024 ? "little" : "by a gigabyte or more");
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^cannot decode image 'f': not an image\npeak memory grew little\n$");
}

TEST(ImageInput, AFileIsReadAsItsBytesAreDecoded)
{
    testutil::TempDir dir;
    const std::string path = dir.path() + "/turned";  // no extension: the bytes tell the format
    const Bytes jpeg = jpegWithOrientation(encoded(".jpg", picture()), 8);
    testutil::writeFile(path, std::string(jpeg.begin(), jpeg.end()));
    const cv::Mat fromFile = polarcut::loadImage("image", path, 1000, ChannelPolicy::toColour).pixels;
    const cv::Mat fromBytes = polarcut::decodeImage("image", path, jpeg, 1000, ChannelPolicy::toColour).pixels;
    EXPECT_EQ(fromFile.size(), cv::Size(4, 6));
    EXPECT_EQ(cv::norm(fromFile, fromBytes, cv::NORM_INF), 0.0);
    try {
        polarcut::loadImage("next frame", dir.path() + "/missing.png", 1000, ChannelPolicy::toColour);
        ADD_FAILURE() << "not refused";
    } catch (const polarcut::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read next frame '" + dir.path() + "/missing.png': No such file or directory");
    }
}

}  // namespace
