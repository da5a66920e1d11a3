// imageInput: header facts, strict JPEG decoding, orientation and channel conversion (see
// imageInput.h).
#include "image/imageInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <jpeglib.h>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/error.h"
#include "image/pixelScale.h"
#include "misc/fileAccess.h"

namespace polarcut {

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// PNG colour type of a grey image with an alpha channel.
constexpr int kPngGreyAlpha = 4;

bool isPng(const Bytes& b) { return b.size() >= 8 && std::memcmp(b.data(), kPngSignature, 8) == 0; }
bool isJpeg(const Bytes& b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Calls `chunk(type, data, length)` for each complete PNG chunk until it returns false.
template <typename Visit>
void forEachPngChunk(const Bytes& b, Visit chunk)
{
    size_t pos = 8;
    while (pos + 12 <= b.size()) {
        const uint32_t length = be32(&b[pos]);
        if (length > b.size() - pos - 12)
            return;
        if (!chunk(std::string(reinterpret_cast<const char*>(&b[pos + 4]), 4), &b[pos + 8], length))
            return;
        pos += 12 + size_t(length);
    }
}

// Whether a chunk of the PNG `b`, up to its IEND, states more bytes than the file holds after it. Such a file is
// cut short or damaged and its decoding fails in any case, but only after libpng has set aside
// the stated length (up to 4 GB, from a file of a few hundred bytes), so it is refused first.
bool pngChunkRunsPastEnd(const Bytes& b)
{
    size_t pos = 8;
    while (pos + 8 <= b.size()) {
        const uint64_t end = uint64_t(pos) + 12 + be32(&b[pos]);
        if (end > b.size())
            return true;
        if (std::memcmp(&b[pos + 4], "IEND", 4) == 0)
            return false;  // what follows the image's end is not read
        pos = static_cast<size_t>(end);
    }
    return false;
}

// Calls `segment(marker, data, length)` for each JPEG marker segment before the scan data.
template <typename Visit>
void forEachJpegSegment(const Bytes& b, Visit segment)
{
    size_t pos = 2;
    while (pos + 4 <= b.size()) {
        if (b[pos] != 0xFF)
            return;
        const int marker = b[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)  // end of image, start of scan
            return;
        const size_t length = be16(&b[pos + 2]);
        if (length < 2 || pos + 2 + length > b.size())
            return;
        if (!segment(marker, &b[pos + 4], length - 2))
            return;
        pos += 2 + length;
    }
}

// Orientation tag of a TIFF structure (EXIF's body), or 1.
int tiffOrientation(const unsigned char* t, size_t n)
{
    constexpr uint16_t kOrientationTag = 0x0112;
    if (n < 8)
        return 1;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M'))
        return 1;
    auto u16 = [&](size_t at) -> uint32_t { return little ? t[at] | (t[at + 1] << 8) : (t[at] << 8) | t[at + 1]; };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
    };
    const uint32_t ifd = u32(4);
    if (ifd > n - 2)
        return 1;
    const uint32_t entries = u16(ifd);
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + size_t(12) * i;
        if (e + 12 > n)
            return 1;
        if (u16(e) == kOrientationTag) {
            const uint32_t v = u16(e + 8);
            return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
        }
    }
    return 1;
}

// ---- strict JPEG decoding ---------------------------------------------------------------------
//
// libjpeg reports fatal errors through error_exit (which must not return: it jumps back to the
// decoder's entry) and warnings through emit_message with a negative level. A warning means the
// data was not what the file claims (cut short, damaged), so it counts as an error here. Nothing
// is printed: output_message does nothing.

struct JpegErrors
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool warned;
};

void jpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }
void jpegEmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        reinterpret_cast<JpegErrors*>(cinfo->err)->warned = true;
}
void jpegOutputMessage(j_common_ptr) {}

// Decoded pixels in malloc'd memory, so that a jump out of libjpeg leaves nothing to destroy.
struct RawJpeg
{
    unsigned char* pixels;
    int width, height, channels;
    bool invertedCmyk;  // CMYK stored inverted, as Adobe's applications (and ImageMagick) write it
};

// B, G, R of a CMYK picture: each colour channel is what its ink leaves of white, times what the
// black ink leaves. Adobe-marked files store every ink inverted (255 = no ink).
cv::Mat bgrFromCmyk(const cv::Mat& cmyk, bool inverted)
{
    cv::Mat bgr(cmyk.size(), CV_8UC3);
    for (int y = 0; y < cmyk.rows; ++y) {
        const uchar* in = cmyk.ptr<uchar>(y);
        uchar* out = bgr.ptr<uchar>(y);
        for (int x = 0; x < cmyk.cols; ++x, in += 4, out += 3) {
            const int c = inverted ? in[0] : 255 - in[0];
            const int m = inverted ? in[1] : 255 - in[1];
            const int yel = inverted ? in[2] : 255 - in[2];
            const int k = inverted ? in[3] : 255 - in[3];
            out[0] = static_cast<uchar>((yel * k + 127) / 255);
            out[1] = static_cast<uchar>((m * k + 127) / 255);
            out[2] = static_cast<uchar>((c * k + 127) / 255);
        }
    }
    return bgr;
}

// Decodes `data` into `out` (grey, B, G, R, or C, M, Y, K as stored); false for anything libjpeg
// calls an error or a warning, and for colour spaces other than grey, YCbCr/RGB and CMYK/YCCK.
bool decodeJpeg(const unsigned char* data, size_t size, RawJpeg* out)
{
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpegErrorExit;
    errors.mgr.emit_message = jpegEmitMessage;
    errors.mgr.output_message = jpegOutputMessage;
    errors.warned = false;
    out->pixels = nullptr;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(out->pixels);
        out->pixels = nullptr;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || errors.warned)
        jpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    if (cinfo.num_components == 1)
        cinfo.out_color_space = JCS_GRAYSCALE;
    else if (cinfo.num_components == 3)
        cinfo.out_color_space = JCS_EXT_BGR;
    else if (cinfo.num_components == 4 &&
             (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK))
        cinfo.out_color_space = JCS_CMYK;  // YCCK is brought to CMYK by libjpeg
    else
        jpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    out->invertedCmyk = cinfo.saw_Adobe_marker != 0;
    jpeg_start_decompress(&cinfo);
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    out->channels = cinfo.output_components;
    const size_t stride = size_t(out->width) * out->channels;
    out->pixels = static_cast<unsigned char*>(std::malloc(stride * out->height));
    if (out->pixels == nullptr)
        jpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->pixels + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    if (errors.warned || errors.mgr.num_warnings != 0)
        jpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    jpeg_destroy_decompress(&cinfo);
    return true;
}

cv::Mat decodeJpegStrict(const Bytes& bytes, const std::string& what, const std::string& path)
{
    RawJpeg raw{};
    if (!decodeJpeg(bytes.data(), bytes.size(), &raw))
        throw Error(what + " '" + path + "': truncated or corrupt JPEG");
    cv::Mat wrapped(raw.height, raw.width, CV_MAKETYPE(CV_8U, raw.channels), raw.pixels);
    cv::Mat img = raw.channels == 4 ? bgrFromCmyk(wrapped, raw.invertedCmyk) : wrapped.clone();
    std::free(raw.pixels);
    return img;
}

// Any other format but DICOM, through OpenCV with its own messages silenced. The format libraries print
// some complaints themselves (libpng: "libpng error: IHDR: CRC error", without a newline), so
// standard error is closed to them while they decode.
cv::Mat decodeOther(const Bytes& bytes)
{
    if (isDicomHeader(bytes.data(), bytes.size()))
        return cv::Mat();  // its decoder may abort the process on a malformed file
    const auto level = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    std::fflush(stderr);
    const int savedErr = dup(2);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (savedErr >= 0 && devNull >= 0)
        dup2(devNull, 2);
    cv::Mat m;
    try {
        m = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        m.release();  // a file the decoder refuses by throwing is no image either
    }
    std::fflush(stderr);
    if (savedErr >= 0 && devNull >= 0)
        dup2(savedErr, 2);
    if (savedErr >= 0)
        close(savedErr);
    if (devNull >= 0)
        close(devNull);
    cv::utils::logging::setLogLevel(level);
    return m;
}

std::string sizeText(long long w, long long h) { return std::to_string(w) + "x" + std::to_string(h); }

void checkPixels(const std::string& what, const std::string& path, long long w, long long h, long long maxPixels)
{
    if (w * h > maxPixels)
        throw Error(what + " '" + path + "' is " + sizeText(w, h) + " = " + std::to_string(w * h) +
                       " pixels, more than --max-pixels " + std::to_string(maxPixels));
}

}  // namespace

cv::Size headerSize(const Bytes& bytes)
{
    cv::Size size;
    if (isPng(bytes)) {
        forEachPngChunk(bytes, [&](const std::string& type, const unsigned char* d, uint32_t n) {
            if (type == "IHDR" && n >= 8 && be32(d) <= INT32_MAX && be32(d + 4) <= INT32_MAX)
                size = cv::Size(static_cast<int>(be32(d)), static_cast<int>(be32(d + 4)));
            return false;  // IHDR comes first
        });
    } else if (isJpeg(bytes)) {
        forEachJpegSegment(bytes, [&](int marker, const unsigned char* d, size_t n) {
            const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (sof && n >= 5) {
                size = cv::Size(be16(d + 3), be16(d + 1));
                return false;
            }
            return true;
        });
    }
    return size;
}

int exifOrientation(const Bytes& bytes)
{
    int orientation = 1;
    if (isJpeg(bytes)) {
        forEachJpegSegment(bytes, [&](int marker, const unsigned char* d, size_t n) {
            if (marker == 0xE1 && n > 6 && std::memcmp(d, "Exif\0\0", 6) == 0) {
                orientation = tiffOrientation(d + 6, n - 6);
                return false;
            }
            return true;
        });
    } else if (isPng(bytes)) {
        forEachPngChunk(bytes, [&](const std::string& type, const unsigned char* d, uint32_t n) {
            if (type == "eXIf") {
                orientation = tiffOrientation(d, n);
                return false;
            }
            return type != "IDAT";  // eXIf precedes the image data
        });
    }
    return orientation;
}

cv::Mat applyOrientation(const cv::Mat& img, int orientation)
{
    cv::Mat out;
    switch (orientation) {
    case 2: cv::flip(img, out, 1); break;
    case 3: cv::flip(img, out, -1); break;
    case 4: cv::flip(img, out, 0); break;
    case 5: cv::transpose(img, out); break;
    case 6: cv::transpose(img, out); cv::flip(out, out, 1); break;
    case 7: cv::transpose(img, out); cv::flip(out, out, -1); break;
    case 8: cv::transpose(img, out); cv::flip(out, out, 0); break;
    default: out = img; break;
    }
    return out;
}

LoadedImage loadImage(const std::string& what, const std::string& path, long long maxPixels, ChannelPolicy channels)
{
    const std::string why = whyUnreadable(path);
    if (!why.empty())
        throw Error("cannot read " + what + " '" + path + "': " + why);
    Bytes bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            throw Error("cannot read " + what + " '" + path + "': read error");
    }
    return decodeImage(what, path, bytes, maxPixels, channels);
}

LoadedImage decodeImage(const std::string& what, const std::string& path, const Bytes& bytes, long long maxPixels,
                        ChannelPolicy channels)
{
    // the size, from the header where the format states it
    const cv::Size stated = headerSize(bytes);
    if (!stated.empty())
        checkPixels(what, path, stated.width, stated.height, maxPixels);

    // decode
    if (isPng(bytes) && pngChunkRunsPastEnd(bytes))
        throw Error("cannot decode " + what + " '" + path + "': not an image");
    LoadedImage result;
    cv::Mat m = isJpeg(bytes) ? decodeJpegStrict(bytes, what, path) : decodeOther(bytes);
    if (m.empty())
        throw Error("cannot decode " + what + " '" + path + "': not an image");
    checkPixels(what, path, m.cols, m.rows, maxPixels);

    // upright, as a viewer shows it
    m = applyOrientation(m, exifOrientation(bytes));

    // pixel values
    switch (byteScale(m).values) {
    case PixelValues::notFinite:
        throw Error(what + " '" + path + "' holds a NaN or an infinity");
    case PixelValues::outsideUnitRange:
        throw Error(what + " '" + path + "' is a floating-point image with values outside [0, 1]");
    default:
        break;
    }

    // channels
    if (channels == ChannelPolicy::toColour && m.channels() != 3) {
        bool greyAlpha = m.channels() == 2;
        if (isPng(bytes) && bytes.size() > 25)
            greyAlpha = greyAlpha || bytes[25] == kPngGreyAlpha;  // IHDR's colour type
        cv::Mat colour;
        if (m.channels() == 1) {
            cv::cvtColor(m, colour, cv::COLOR_GRAY2BGR);
            result.conversion = "is grey: used as colour with three equal channels";
        } else if (m.channels() == 2) {
            cv::Mat grey;
            cv::extractChannel(m, grey, 0);
            cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
            result.conversion = "is grey with alpha: used as colour with three equal channels, alpha dropped";
        } else if (m.channels() == 4) {
            cv::cvtColor(m, colour, cv::COLOR_BGRA2BGR);
            result.conversion = greyAlpha ? "is grey with alpha: used as colour with three equal channels, alpha dropped"
                                          : "has an alpha channel: dropped";
        } else {
            throw Error(what + " '" + path + "' has " + std::to_string(m.channels()) +
                           " channels: a colour image is needed");
        }
        m = colour;
    }
    result.pixels = m;
    return result;
}

}  // namespace polarcut
