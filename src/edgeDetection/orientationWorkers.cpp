// orientationWorkers: tgso, tgmo and their runs, one POSIX worker thread per orientation that
// smooths (or computes and smooths) one orientation's gradient; see savgol.h.
#include "edgeDetection/savgol.h"
#include "edgeDetection/halfDiscGradient.h"
#include "misc/misc.h"

// ---- orientation workers ---------------------------------------------------------------------

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <string>

#include <opencv2/core.hpp>

#include "base/error.h"

using namespace halfDisc;

namespace {

// Fatal errors may be met by several orientation workers at once (they all read the same label
// map); only the first ends the process, the others wait here until it is gone, so that the
// process is never torn down twice. A plain pthread mutex has no destructor to run at exit.
pthread_mutex_t gFatalLock = PTHREAD_MUTEX_INITIALIZER;

// Prints `message` (a printf format with at most one int) on standard output and ends the
// process with status 1.
[[noreturn]] void fatal(const char* message, int value = 0)
{
    pthread_mutex_lock(&gFatalLock);
    std::printf(message, value);
    endProcess(1);
}

// The same end for a refusal the shared computation threw: its message as it stands.
[[noreturn]] void fatalText(const char* message)
{
    pthread_mutex_lock(&gFatalLock);
    std::fputs(message, stdout);
    endProcess(1);
}

// Parabola fit across the line (sigma, sigma/4, theta), negative lobes dropped.
// The map is smoothed in place (it belongs to the caller alone) and handed back.
cv::Mat smoothGradient(cv::Mat& raw, double sigma, double theta)
{
    fitparabInPlace(raw, sigma, sigma / 4.0, theta);
    cv::max(raw, 0.0, raw);
    return raw;
}

// The sides of every disc are balanced; a disc that is not points at a fault in its geometry.
void warnImbalance(double sigma, double theta)
{
    const HalfDisc disc = buildHalfDisc(sigma, theta);
    if (disc.count1 != disc.count2)
        std::printf("Bug: imbalance\n");
}

cv::Mat tgsoWith(const cv::Mat& tmap, int ntex, double sigma, double theta, const cv::Mat& tsim,
                 int useChi2)
{
    const cv::Mat labels = floatLabels(tmap);
    checkLabels(labels, ntex);

    warnImbalance(sigma, theta);
    if (labels.empty())
        return cv::Mat(labels.size(), CV_32FC1);

    cv::Mat raw = gradientFast(labels, ntex, sigma, theta, tsim, useChi2);
    return smoothGradient(raw, sigma, theta);
}

// One orientation's work: the whole gradient, or only its smoothing when the unsmoothed map
// was computed for all orientations at once.
cv::Mat orientationGradient(const threadArg& a)
{
    static const cv::Mat kNoSimilarity;
    if (a.rawGradient != nullptr) {
        warnImbalance(a.sigma, a.ori);
        return smoothGradient(*a.rawGradient, a.sigma, a.ori);
    }
    return tgsoWith(*a.tmap, a.ntex, a.sigma, a.ori, a.tsim != nullptr ? *a.tsim : kNoSimilarity, a.useChi2);
}

}  // namespace

cv::Mat tgso(const cv::Mat& tmap, int ntex, double sigma, double theta, const cv::Mat& tsim,
             int useChi2)
{
    try {
        return tgsoWith(tmap, ntex, sigma, theta, tsim, useChi2);
    } catch (const polarcut::Error& e) {
        fatalText(e.what());
    }
}

void* threadFn_tgso(void* arg)
{
    threadArg* rec = static_cast<threadArg*>(arg);
    if (rec->tmap == nullptr)
        fatal("\n tmap not loaded properly..");
    cv::Mat tg;
    try {
        tg = orientationGradient(*rec);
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

namespace {

// One orientation worker of tgmoRun: like threadFn_tgso, but a failure is kept in the record
// for the calling thread instead of ending the process, and only the programs' run prints.
struct RunRecord
{
    threadArg arg;
    bool printProgress = true;
    std::exception_ptr error;
};

void* runOrientation(void* p)
{
    RunRecord* rec = static_cast<RunRecord*>(p);
    try {
        rec->arg.tg = orientationGradient(rec->arg);
    } catch (...) {
        rec->error = std::current_exception();
        return nullptr;
    }
    if (rec->printProgress) {
        std::fputs(" .", stdout);
        std::fflush(stdout);
    }
    return nullptr;
}

// The refusal of a worker that left no result, told apart from the label checks' refusals when
// the programs print it.
class WorkerError : public polarcut::Error
{
public:
    explicit WorkerError(int o)
        : polarcut::Error("outside thread Fn: thead " + std::to_string(o) + " did not assign the pointer right")
    {
    }
};

}  // namespace

void endOnGradientError(const std::exception& e, const char* lineEnd)
{
    if (dynamic_cast<const WorkerError*>(&e) != nullptr)
        std::printf("\n %s", e.what());
    else
        std::printf("%s%s", e.what(), lineEnd);
    std::fflush(stdout);
    fatalExit();
}

GradientRun programRun()
{
    GradientRun run;
    run.printProgress = true;
    return run;
}

std::vector<cv::Mat> tgmoRun(const cv::Mat& tmap, int ntex, double sigma, double* theta, int norient,
                             const cv::Mat& tsim, int useChi2, const GradientRun& run)
{
    return tgmoRunInto(tmap, ntex, sigma, theta, norient, tsim, useChi2, run, {});
}

std::vector<cv::Mat> tgmoRunInto(const cv::Mat& tmap, int ntex, double sigma, double* theta, int norient,
                                 const cv::Mat& tsim, int useChi2, const GradientRun& run,
                                 std::vector<cv::Mat> buffers)
{
    if (norient < 1)
        norient = 1;
    if (sigma < 1)
        sigma = 1;

    std::vector<cv::Mat> tg(norient);
    std::vector<pthread_t> handles(norient);
    std::vector<RunRecord> records(norient);
    std::vector<char> started(norient, 0);
    for (int o = 0; o < norient; ++o)
        theta[o] = (static_cast<double>(o) / norient) * M_PI;

    // The unsmoothed gradients of all orientations are computed in one pass over the rows (the
    // labels are checked first, as every worker would before counting anything); the workers then
    // smooth one orientation each.
    std::vector<cv::Mat> raw;
    if (!tmap.empty()) {
        const cv::Mat labels = floatLabels(tmap);
        checkLabels(labels, ntex);
        raw = std::move(buffers);
        gradientRows(labels, ntex, sigma, theta, norient, tsim, useChi2, raw);
    }
    buffers.clear();

    // start one worker per orientation, all before any join
    for (int o = 0; o < norient; ++o) {
        RunRecord& rec = records[o];
        rec.arg.tmap = &tmap;
        rec.arg.ntex = ntex;
        rec.arg.sigma = sigma;
        rec.arg.ori = theta[o];
        rec.arg.tsim = &tsim;
        rec.arg.useChi2 = useChi2;
        rec.arg.thread_num = o;
        rec.arg.rawGradient = raw.empty() ? nullptr : &raw[o];
        rec.printProgress = run.printProgress;
        started[o] = pthread_create(&handles[o], nullptr, runOrientation, &rec) == 0;
    }

    // join the workers that run, in order; one that never started has no result. A progress
    // callback that throws is reported only once every worker has been joined.
    std::exception_ptr callbackError;
    for (int o = 0; o < norient; ++o) {
        if (!started[o])
            continue;
        pthread_join(handles[o], nullptr);
        if (run.orientationDone && !records[o].error && !callbackError) {
            try {
                run.orientationDone();
            } catch (...) {
                callbackError = std::current_exception();
            }
        }
    }

    // collect the results; the first failure in orientation order is the one reported
    for (int o = 0; o < norient; ++o)
        if (records[o].error)
            std::rethrow_exception(records[o].error);
    if (callbackError)
        std::rethrow_exception(callbackError);
    for (int o = 0; o < norient; ++o) {
        if (!started[o] || records[o].arg.tg.data == nullptr) {
            tg[o].create(tmap.rows, tmap.cols, CV_32FC1);
            if (started[o] && tmap.empty())
                continue;
            throw WorkerError(o);
        }
        // the worker's map is new and of the map's size: handed over as it is
        tg[o] = records[o].arg.tg;
        records[o].arg.tg.release();
    }
    return tg;
}

std::vector<cv::Mat> tgmo(const cv::Mat& tmap, int ntex, double sigma, double* theta,
                          int norient, const cv::Mat& tsim, int useChi2)
{
    return tgmoInto(tmap, ntex, sigma, theta, norient, tsim, useChi2, {});
}

std::vector<cv::Mat> tgmoInto(const cv::Mat& tmap, int ntex, double sigma, double* theta, int norient,
                              const cv::Mat& tsim, int useChi2, std::vector<cv::Mat> buffers)
{
    try {
        return tgmoRunInto(tmap, ntex, sigma, theta, norient, tsim, useChi2, programRun(), std::move(buffers));
    } catch (const polarcut::Error& e) {
        endOnGradientError(e, "");
    }
}
