// pbBoundary: the programs' entries to the half-disc filters, colour histograms and cue-weighted
// boundary maps of cues/boundaryCues.h. Each is a call of the silent form; a disc whose halves
// differ ends the process with the programs' message, and a refused argument is raised as the
// cv::Exception the programs have always seen.
#include "pbBoundary/pbBoundary.h"

#include <cstdio>

#include <opencv2/core.hpp>

#include "cues/boundaryCues.h"
#include "misc/misc.h"

namespace {

// Runs `body`; a disc imbalance ends the process, any other refusal becomes a cv::Exception.
template <typename Body>
void programsCall(const char* function, const Body& body)
{
    try {
        body();
    } catch (const cues::DiscImbalance& e) {
        endOnDiscImbalance(e.count1, e.count2);
    } catch (const polarcut::Error& e) {
        cv::error(cv::Error::StsAssert, e.what(), function, __FILE__, __LINE__);
    }
}

}  // namespace

void endOnDiscImbalance(int count1, int count2)
{
    std::printf("Discs imBalance: count1 %d count2 %d\n", count1, count2);
    std::fflush(stdout);
    fatalExit();
}

// ---- colour histograms and disc filters -------------------------------------------------------

void getColorHist(const std::vector<cv::Mat>& imgc1c2c3_float, const int numImg, double* hist_c1c2c3,
                  const int nbins_L, const int nbins_a, const int nbins_b)
{
    programsCall("getColorHist", [&] {
        cues::colourHistogram(imgc1c2c3_float, numImg, hist_c1c2c3, nbins_L, nbins_a, nbins_b);
    });
}

void createDiscFilters(int numOri, int wr, int gap, std::vector<cv::Mat>& leftDisc,
                       std::vector<cv::Mat>& rightDisc)
{
    programsCall("createDiscFilters", [&] { cues::halfDiscFilters(numOri, wr, gap, leftDisc, rightDisc); });
}

void calcHistOfDisc(const cv::Mat& imgc1c2c3_float, cv::Rect bdBox, const cv::Mat& leftMask_float,
                    const cv::Mat& rightMask_float, double* leftHist, double* rightHist, int nL,
                    int na, int nb)
{
    programsCall("calcHistOfDisc", [&] {
        cues::discHistograms(imgc1c2c3_float, bdBox, leftMask_float, rightMask_float, leftHist, rightHist, nL, na,
                             nb);
    });
}

double chiSquareDist(const double* h1, const double* h2, const int len) { return cues::chiSquare(h1, h2, len); }

double sigmoid(double x, double beta1, double beta2) { return cues::logistic(x, beta1, beta2); }

// ---- cue-weighted boundary maps -----------------------------------------------------------------

void calcPbBoundaryWtSurface(const cv::Mat& imgLab_uchar, cv::Mat& edgeMap_float,
                             const cv::Mat& edgeOri_float, cv::Mat& bdOwnership_float,
                             const double* surfaceHist, const int numOri, const int nL,
                             const int na, const int nb)
{
    programsCall("calcPbBoundaryWtSurface", [&] {
        cues::weightBySurface(imgLab_uchar, edgeMap_float, edgeOri_float, bdOwnership_float, surfaceHist, numOri,
                              nL, na, nb);
    });
}

void calcPbBoundaryWtDisparity(cv::Mat& edgeMap, const cv::Mat& edgeOri, const cv::Mat& disparity,
                               int numOri)
{
    programsCall("calcPbBoundaryWtDisparity",
                 [&] { cues::weightByDisparity(edgeMap, edgeOri, disparity, numOri); });
}

void calcPbBoundaryWtObjMask(cv::Mat& edgeMap, const cv::Mat& edgeOri, const cv::Mat& objMask,
                             cv::Mat& bdOwnership_float, int numOri)
{
    programsCall("calcPbBoundaryWtObjMask",
                 [&] { cues::weightByMask(edgeMap, edgeOri, objMask, bdOwnership_float, numOri); });
}

void calcPbBoundaryWtFlow(cv::Mat& edgeMap, const cv::Mat& edgeOri, cv::Mat& bdOwnership_float,
                          const cv::Mat& flow_u, const cv::Mat& flow_v, int numOri)
{
    programsCall("calcPbBoundaryWtFlow",
                 [&] { cues::weightByFlow(edgeMap, edgeOri, bdOwnership_float, flow_u, flow_v, numOri); });
}
