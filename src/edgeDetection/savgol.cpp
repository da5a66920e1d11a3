// savgol: the programs' parabola fit and oriented gradients (tgso, tgmo and their worker entry,
// cgmo, detCG, detBG) over the gradients' one form (src/gradients): each calls it under the
// programs' run, whose events print today's progress, and turns its refusal into the programs'
// message and the end of the process; see savgol.h.
#include "edgeDetection/savgol.h"

#include <cmath>
#include <cstdio>
#include <typeinfo>

#include "base/error.h"
#include "gradients/parabolaFit.h"
#include "misc/misc.h"

// ---- parabola fit ----------------------------------------------------------------------------

cv::Mat fitparab(const cv::Mat& z, double ra, double rb, double theta)
{
    return gradients::parabolaFit(z, ra, rb, theta);
}

void fitparabInPlace(cv::Mat& z, double ra, double rb, double theta)
{
    gradients::parabolaFitInPlace(z, ra, rb, theta);
}

cv::Mat savgolFilter(const cv::Mat& z, double ra, double rb, double theta)
{
    return gradients::parabolaFit(z, ra, rb, theta);
}

namespace savgol {

double round(double x)
{
    const double up = std::ceil(x);
    return x + 0.5 > up ? up : std::floor(x);
}

}  // namespace savgol

// ---- oriented half-disc gradients ------------------------------------------------------------

namespace {

// The programs' progress, on standard output. Stateless: one instance serves every run.
class ProgramEvents final : public gradients::GradientEvents
{
public:
    void stageBegun(gradients::Stage stage) override
    {
        switch (stage) {
        case gradients::Stage::ColourL: channel('L'); break;
        case gradients::Stage::ColourA: channel('A'); break;
        case gradients::Stage::ColourB: channel('B'); break;
        case gradients::Stage::Brightness:
            std::printf("\n\tBrightness: ");
            std::fflush(stdout);
            break;
        case gradients::Stage::Texture: std::printf("\n\ttexture:"); break;
        case gradients::Stage::ColourCue: std::printf("\nCalculating Color gradient"); break;
        case gradients::Stage::TextureCue: std::printf("\nCalculating texture gradient"); break;
        case gradients::Stage::CuesDone: std::printf("\n"); break;
        }
    }
    // from the worker, as it finishes
    void orientationDone(int) override
    {
        std::fputs(" .", stdout);
        std::fflush(stdout);
    }
    void discImbalance(double, double) override { std::printf("Bug: imbalance\n"); }
    void coarseBins(int, double) override { std::printf("warning -- nbins < 1/sigmaSim is suspect\n"); }

private:
    static void channel(char letter)
    {
        std::printf("\n\tChannel %c:", letter);
        std::fflush(stdout);
    }
};

// Prints `message` (a printf format with at most one int) on standard output and ends the
// process with status 1. Several workers of threadFn_tgso may meet a fault at once (they read
// the same label map): each then prints its message and ends the process; no lock orders them,
// since endProcess flushes and leaves through _exit, which any number of threads may call.
[[noreturn]] void fatal(const char* message, int value = 0)
{
    std::printf(message, value);
    endProcess(1);
}

// The same end for a refusal of the one form: its message as it stands.
[[noreturn]] void fatalText(const char* message)
{
    std::fputs(message, stdout);
    endProcess(1);
}

}  // namespace

const gradients::GradientRun& programRun()
{
    static ProgramEvents events;
    static const gradients::GradientRun run{&events, pthread_create};
    return run;
}

cv::Mat tgso(const cv::Mat& tmap, int ntex, double sigma, double theta, const cv::Mat& tsim,
             int useChi2)
{
    try {
        return gradients::orientationGradient(tmap, ntex, sigma, theta, tsim, useChi2, programRun());
    } catch (const polarcut::Error& e) {
        fatalText(e.what());
    }
}

void* threadFn_tgso(void* arg)
{
    static const cv::Mat kNoSimilarity;
    threadArg* rec = static_cast<threadArg*>(arg);
    if (rec->tmap == nullptr)
        fatal("\n tmap not loaded properly..");
    cv::Mat tg;
    try {
        tg = gradients::orientationGradient(*rec->tmap, rec->ntex, rec->sigma, rec->ori,
                                            rec->tsim != nullptr ? *rec->tsim : kNoSimilarity, rec->useChi2,
                                            programRun(), rec->rawGradient);
    } catch (const polarcut::Error& e) {
        fatalText(e.what());
    }
    if (tg.data == nullptr && !rec->tmap->empty())
        fatal("\n Inside thread Fn: thread %d did not assign the pointer right", rec->thread_num);
    rec->tg = tg;
    std::fputs(" .", stdout);
    std::fflush(stdout);
    pthread_exit(nullptr);
}

void endOnGradientError(const std::exception& e, const char* lineEnd)
{
    if (dynamic_cast<const gradients::WorkerError*>(&e) != nullptr)
        std::printf("\n %s", e.what());
    else
        std::printf("%s%s", e.what(), lineEnd);
    std::fflush(stdout);
    fatalExit();
}

std::vector<cv::Mat> tgmo(const cv::Mat& tmap, int ntex, double sigma, double* theta,
                          int norient, const cv::Mat& tsim, int useChi2)
{
    try {
        return gradients::orientedGradients(tmap, ntex, sigma, theta, norient, tsim, useChi2, programRun());
    } catch (const polarcut::Error& e) {
        endOnGradientError(e, "");
    }
}

// ---- colour and brightness gradients ---------------------------------------------------------

std::vector<cv::Mat> detCG(const cv::Mat& im, int norient, double* gtheta)
{
    return cgmo(im, norient, gtheta);
}

std::vector<cv::Mat> cgmo(const cv::Mat& im, int norient, double* theta)
{
    try {
        return gradients::colourGradients(im, norient, theta, programRun());
    } catch (const polarcut::Error& e) {
        endOnGradientError(e, "\n");
    }
}

std::vector<cv::Mat> detBG(const cv::Mat& im, int norient, double* gtheta)
{
    try {
        return gradients::brightnessGradients(im, norient, gtheta, programRun());
    } catch (const polarcut::Error& e) {
        endOnGradientError(e, "");
    }
}
