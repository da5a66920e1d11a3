// framePair: input checks and grey conversion for the frame cues.
#include "frames/framePair.h"

#include <opencv2/imgproc.hpp>

namespace polarcut {

namespace {

std::string sizeText(const cv::Mat& m) { return std::to_string(m.cols) + "x" + std::to_string(m.rows); }

}  // namespace

cv::Mat greyForMatching(const cv::Mat& image, const std::string& what)
{
    // Tested first because a default-constructed Mat has 0 dimensions and would otherwise be
    // reported as not 2-D.
    if (image.empty())
        throw FrameCueError(what + " is empty");
    if (image.dims != 2)
        throw FrameCueError(what + " is not a 2-D image");
    const int channels = image.channels();
    if (channels != 1 && channels != 3 && channels != 4)
        throw FrameCueError(what + " has " + std::to_string(channels) +
                            " channels; grey, colour or colour with alpha expected");

    // 8 bits on the 0..255 scale
    cv::Mat image_uchar;
    switch (image.depth()) {
    case CV_8U:
        // Shares the pixels of `image`, so for 8-bit grey input, writing into the result would
        // change the caller's image.
        image_uchar = image;
        break;
    case CV_16U:
        // 65535 / 257 = 255, so the full 16-bit range lands exactly on 0..255; 32896 becomes 128.
        image.convertTo(image_uchar, CV_8U, 1.0 / 257.0);
        break;
    case CV_32F:
    case CV_64F:
        image.convertTo(image_uchar, CV_8U, 255.0);
        break;
    default:
        throw FrameCueError(what + " has signed integer pixels; 8-bit, 16-bit or float expected");
    }

    // grey
    if (channels == 1)
        return image_uchar;
    cv::Mat grey;
    // Needs the depth switch above to have run, as cvtColor takes no 64-bit float images.
    cv::cvtColor(image_uchar, grey, channels == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    return grey;
}

void checkSameSize(const cv::Mat& first, const std::string& firstName, const cv::Mat& second,
                   const std::string& secondName)
{
    // Compares width and height, not the pixel count: 100x80 against 80x100 is refused. Depth and
    // channels may differ.
    if (first.size() != second.size())
        throw FrameCueError(secondName + " is " + sizeText(second) + ", " + firstName + " " +
                            sizeText(first) + "; both must have the same size");
}

}  // namespace polarcut
