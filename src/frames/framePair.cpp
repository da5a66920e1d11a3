// framePair: input checks and grey conversion for the frame cues.
#include "frames/framePair.h"

#include <opencv2/imgproc.hpp>

namespace polarcut {

namespace {

std::string sizeText(const cv::Mat& m) { return std::to_string(m.cols) + "x" + std::to_string(m.rows); }

}  // namespace

cv::Mat greyForMatching(const cv::Mat& image, const std::string& what)
{
    if (image.empty())
        throw FrameCueError(what + " is empty");
    if (image.dims != 2)
        throw FrameCueError(what + " is not a 2-D image");
    if (image.depth() != CV_8U)
        throw FrameCueError(what + " is not an 8-bit image");
    switch (image.channels()) {
    case 1:
        return image;
    case 3: {
        cv::Mat grey;
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        return grey;
    }
    case 4: {
        cv::Mat grey;
        cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
        return grey;
    }
    default:
        throw FrameCueError(what + " has " + std::to_string(image.channels()) +
                            " channels; grey, colour or colour with alpha expected");
    }
}

void checkSameSize(const cv::Mat& first, const std::string& firstName, const cv::Mat& second,
                   const std::string& secondName)
{
    if (first.size() != second.size())
        throw FrameCueError(secondName + " is " + sizeText(second) + ", " + firstName + " " +
                            sizeText(first) + "; both must have the same size");
}

}  // namespace polarcut
