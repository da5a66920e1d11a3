/*
 * Stores mouse clicks, forwards the colour conversion with its polarcut::Error turned into a
 * cv::Exception, and gives fatal ends one common way out.
 */
#include "misc/misc.h"

#include <opencv2/highgui.hpp>

#include "base/error.h"
#include "cues/c1c2c3.h"

void selectFixPt(int event, int x, int y, int /*flags*/, void* fixPt)
{
    if (event != cv::EVENT_LBUTTONDOWN || fixPt == nullptr)
        return;
    cv::Point* pt = static_cast<cv::Point*>(fixPt);
    pt->x = x;
    pt->y = y;
}

void bgrToc1c2c3(const cv::Mat& bgrImg_float, cv::Mat& c1c2c3Img_float)
{
    try {
        cues::toC1C2C3(bgrImg_float, c1c2c3Img_float);
    } catch (const polarcut::Error& e) {
        cv::error(cv::Error::StsAssert, e.what(), "bgrToc1c2c3", __FILE__, __LINE__);
    }
}

// ---- fatal ends ------------------------------------------------------------------------------

#include <unistd.h>

#include <cstdio>
#include <iostream>

void fatalExit() { endProcess(1); }

void endProcess(int status)
{
    // The C++ streams go first: a synchronised std::cout passes its text to stdout's buffer, which
    // fflush then writes, as _exit flushes no stdio buffer.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(status);
}
