// framePair: input checks and grey conversion for the frame cues.
#include "frames/framePair.h"

#include <opencv2/imgproc.hpp>

#include "image/pixelScale.h"

namespace polarcut {

namespace {

// Width comes first: a matrix of 120 rows and 160 columns gives "160x120".
std::string sizeText(const cv::Mat& m) { return std::to_string(m.cols) + "x" + std::to_string(m.rows); }

}  // namespace

cv::Mat greyForMatching(const cv::Mat& image, const std::string& what)
{
    if (image.empty())
        throw FrameCueError(what + " is empty");
    // A cv::Mat with more than two dimensions has rows and cols of -1, so it must be refused
    // before its size is used.
    if (image.dims != 2)
        throw FrameCueError(what + " is not a 2-D image");
    const int channels = image.channels();
    if (channels != 1 && channels != 3 && channels != 4)
        throw FrameCueError(what + " has " + std::to_string(channels) +
                            " channels; grey, colour or colour with alpha expected");

    // 8 bits on the 0..255 scale
    switch (byteScale(image).values) {
    case PixelValues::onScale:
        break;
    case PixelValues::notFinite:
    case PixelValues::outsideUnitRange:
        throw FrameCueError(what + ": a float image needs finite values in [0, 1]");
    case PixelValues::unscaledDepth:
        throw FrameCueError(what + " has signed integer pixels; 8-bit, 16-bit or float expected");
    }
    // An 8-bit input is shared, not copied: for a grey one the result refers to the caller's own
    // pixels, and writing to it would change them.
    const cv::Mat image_uchar = image.depth() == CV_8U ? image : onByteScale(image, CV_8U);

    // grey
    if (channels == 1)
        return image_uchar;
    cv::Mat grey;
    // The weights act on values already rounded to 8 bits, so 16-bit and float colour images are
    // rounded twice.
    cv::cvtColor(image_uchar, grey, channels == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    return grey;
}

// Two empty images would pass as equal; the flow and disparity functions call greyForMatching on
// both first, which refuses them.
void checkSameSize(const cv::Mat& first, const std::string& firstName, const cv::Mat& second,
                   const std::string& secondName)
{
    if (first.size() != second.size())
        throw FrameCueError(secondName + " is " + sizeText(second) + ", " + firstName + " " +
                            sizeText(first) + "; both must have the same size");
}

}  // namespace polarcut
