// calcSobelEdge: the programs' name for the Sobel/Canny edges (boundaryDetectors/sobelCanny.h).
#include "edgeDetection/sobelEdge.h"

#include "boundaryDetectors/sobelCanny.h"

// Checks that the caller has already allocated both float outputs at the size of the 8-bit grey
// input, then hands all three to boundary::sobelCannyEdges; a mismatch throws before that call.
void calcSobelEdge(cv::Mat& imgGray_uchar, cv::Mat& edgeGrad_float, cv::Mat& edgeOri_float)
{
    CV_Assert(imgGray_uchar.type() == CV_8UC1);
    CV_Assert(edgeGrad_float.type() == CV_32FC1 && edgeOri_float.type() == CV_32FC1);
    CV_Assert(edgeGrad_float.size() == imgGray_uchar.size() &&
              edgeOri_float.size() == imgGray_uchar.size());
    boundary::sobelCannyEdges(imgGray_uchar, edgeGrad_float, edgeOri_float);
}
