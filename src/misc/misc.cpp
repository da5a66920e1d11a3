#include "misc/misc.h"

#include <opencv2/highgui.hpp>

void selectFixPt(int event, int x, int y, int /*flags*/, void* fixPt)
{
    if (event != cv::EVENT_LBUTTONDOWN || fixPt == nullptr)
        return;
    cv::Point* pt = static_cast<cv::Point*>(fixPt);
    pt->x = x;
    pt->y = y;
}
